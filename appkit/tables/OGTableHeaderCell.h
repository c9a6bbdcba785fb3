#pragma once

#include <QRect>
#include <QString>

class QFontMetrics;
class QHeaderView;
class QPainter;
class QStyleOptionHeader;

// How one column's header is painted (see OGTableHeaderView). This one draws
// the title, or a shorter alternate title when the full one does not fit
// beside the sort indicator, in the font of the full title.
class OGTableHeaderCell
{
public:
    OGTableHeaderCell() = default;
    virtual ~OGTableHeaderCell() = default;

    // The title in place of the model's header text; empty: the model's.
    QString title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }
    QString alternateTitle() const { return m_alternateTitle; }
    void setAlternateTitle(const QString& title) { m_alternateTitle = title; }

    // What the cell shows in a title rectangle of that width: the full title,
    // unless it is too wide and an alternate title is set.
    QString titleForTitleRect(const QString& fullTitle, const QRect& titleRect, const QFontMetrics& metrics) const;

    // Paints the whole section: the header's background, then the interior.
    virtual void draw(QPainter* painter, QStyleOptionHeader option, const QHeaderView* header) const;
    // The title in the room the sort indicator leaves, then the indicator.
    void drawInterior(QPainter* painter, const QStyleOptionHeader& option, const QHeaderView* header) const;
    // The rectangle the title is drawn in.
    static QRect titleRect(const QStyleOptionHeader& option, const QHeaderView* header);

private:
    QString m_title;
    QString m_alternateTitle;
};
