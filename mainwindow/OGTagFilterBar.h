#pragma once

#include "platform/objectstore/KeyValueChange.h"
#include "platform/objectstore/Value.h"

#include <QList>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

class OGTagFilterButton;
class QMenu;

// The chevron at the right of the tag filter bar that opens the menu of the
// tags whose pills do not fit: a small borderless pull-down without arrow.
class OGTagFilterOverflowPopUpButton : public QToolButton
{
    Q_OBJECT

public:
    explicit OGTagFilterOverflowPopUpButton(QWidget* parent = nullptr);
    // The chevron, drawn once.
    static const QImage& chevronImage();

signals:
    void willPopUp();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

// The strip above the items list that shows the filter tags as pills, in
// their order, each removable by its cross. Pills that do not fit go behind
// the chevron, whose menu lists them under "Remove Tag From Filter"; with no
// tags the bar reads "No Filter". Removing sends the action to the target
// with the pill (or the overflow menu's item, whose data is the tag) as the
// sender; the bar itself never changes its content.
class OGTagFilterBar : public QWidget
{
    Q_OBJECT

public:
    static constexpr qreal ButtonY = 5.0;
    static constexpr qreal ButtonSpacing = 3.0;
    static constexpr qreal OverflowButtonSize = 16.0;

    explicit OGTagFilterBar(QWidget* parent = nullptr);
    ~OGTagFilterBar() override;

    const QList<objectstore::ObjectRef>& content() const { return m_content; }
    // The same tags again change nothing (the pills are not made again).
    void setContent(const QList<objectstore::ObjectRef>& tags);

    // `member` of `target` is invoked with the sender as its QObject* argument.
    void setTarget(QObject* target, const char* member);
    QObject* target() const { return m_target; }

    const QList<OGTagFilterButton*>& buttons() const { return m_buttons; }
    const QList<objectstore::ObjectRef>& overflowTags() const { return m_overflowTags; }
    OGTagFilterOverflowPopUpButton* overflowPopUpButton() const { return m_overflowPopUpButton; }

    // From x = 0, each pill sized to fit and placed 3 points after the last.
    void layoutButtons();
    // Pills whose right edge passes the width less the chevron and a gap are
    // hidden and listed in the overflow; the chevron stands where the first
    // hidden pill would.
    void adjustButtonVisibility();
    // How many times the pills were made (tests).
    quint64 rebuildCount() const { return m_rebuildCount; }

    // The overflow menu, made as the chevron is about to open: a blank title
    // entry, the disabled heading, then one indented entry per hidden tag.
    // Emptied again on the next turn of the event loop.
    void overflowPopUpButtonWillPopUp();
    void clearOverflowPopUpMenu();
    QMenu* overflowMenu() const;

    // Where a pill stands in Qt's top-down coordinates for the bar's "5
    // points above the bottom".
    qreal buttonTop(qreal buttonHeight) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void stopObservingTags();
    void tagNameChanged();

    QList<objectstore::ObjectRef> m_content;
    QList<std::pair<objectstore::ObjectRef, objectstore::ObservationToken>> m_observations;
    QPointer<QObject> m_target;
    QByteArray m_member;
    QList<OGTagFilterButton*> m_buttons;
    QList<objectstore::ObjectRef> m_overflowTags;
    OGTagFilterOverflowPopUpButton* m_overflowPopUpButton = nullptr;
    QPointer<QMenu> m_overflowMenu;
    quint64 m_rebuildCount = 0;
};
