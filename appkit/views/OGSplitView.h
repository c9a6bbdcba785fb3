#pragma once

#include <QColor>
#include <QSplitter>
#include <optional>

class QPainter;

// The program's split view: a splitter whose divider can be thicker than
// the platform's, drawn with a grey gradient, a knob and two border lines,
// or in a colour of its own. With an autosave name its divider positions are
// kept in the user defaults under "NSSplitView Subview Frames <name>", one
// "x, y, width, height, hidden, flipped" text per pane, and restored when the
// view gets its name or, if its panes come later, when it is first shown.
class OGSplitView : public QSplitter
{
    Q_OBJECT

public:
    explicit OGSplitView(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);
    explicit OGSplitView(QWidget* parent);

    // Panes side by side, with upright dividers between them.
    bool isVertical() const { return orientation() == Qt::Horizontal; }

    double dividerThickness() const;
    void setDividerThickness(double thickness);
    bool hasCustomDividerThickness() const { return m_customThickness.has_value(); }
    bool drawsDividerUsingGradient() const { return m_drawsDividerUsingGradient; }
    void setDrawsDividerUsingGradient(bool draws);
    // An invalid colour returns to the platform's divider.
    QColor dividerColor() const { return m_dividerColor; }
    void setDividerColor(const QColor& colour);

    // How the divider between two panes looks in `rect` of its handle.
    void drawDividerInRect(QPainter& painter, const QRect& rect, bool& drawnByPlatform) const;

    // True while the user drags a divider.
    bool isHandlingMouseDownEvent() const { return m_handlingMouseDownEvent; }
    void setHandlingMouseDownEvent(bool handling) { m_handlingMouseDownEvent = handling; }

    QString autosaveName() const { return m_autosaveName; }
    void setAutosaveName(const QString& name);
    static QString autosaveKey(const QString& name);
    void saveDividerPositions() const;
    // False when nothing usable is saved for the panes the view has now.
    bool restoreDividerPositions();

signals:
    // Around a change of the panes' sizes by a resize of the view or a drag
    // of a divider, so that a pane can note what it shows before and put it
    // back after.
    void willResizeSubviews();
    void didResizeSubviews();

protected:
    QSplitterHandle* createHandle() override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::optional<double> m_customThickness;
    bool m_drawsDividerUsingGradient = false;
    QColor m_dividerColor;
    bool m_handlingMouseDownEvent = false;
    QString m_autosaveName;
    bool m_restorePending = false;
};
