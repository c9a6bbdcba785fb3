#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class OGStackViewDataSource;
class QAbstractScrollArea;
class QScrollArea;

// A column of row widgets from a data source (the downloads window's list):
// each row takes the full width and its own height, one below the other.
// Inside a scroll area the stack is as wide as the visible area and at least
// as high, and with alternating colours it paints a background behind each
// row and goes on in rows of the last row's height down to the bottom.
//
// Rows come and go only through the data source (reloadSubviews()). A widget
// added to or taken from the stack any other way is refused with a logged
// assertion: an added one is hidden and left out, a removed one dropped.
class OGStackView : public QWidget
{
    Q_OBJECT

public:
    static inline const QString DidLayoutSubviewsNotification =
        QStringLiteral("OGStackViewDidLayoutSubviewsNotification");
    static constexpr double StandardRowHeight = 40;

    explicit OGStackView(QWidget* parent = nullptr);
    ~OGStackView() override;

    // Not owned.
    OGStackViewDataSource* dataSource() const { return m_dataSource; }
    void setDataSource(OGStackViewDataSource* dataSource);

    bool usesAlternatingRowBackgroundColors() const { return m_useAlternatingRowColors; }
    void setUsesAlternatingRowBackgroundColors(bool uses);
    double defaultRowHeight() const { return m_defaultRowHeight; }
    void setDefaultRowHeight(double height);

    // Asks the data source again, lays out and repaints.
    void reloadSubviews();
    // A row changed its height.
    void subviewSizeChanged();
    void setLayoutEnabled(bool enabled, bool display);

    // The rows in order, after any pending reload.
    QList<QWidget*> rows();
    // The bottom of the last row (0 without rows), after any pending reload or layout.
    int totalSubviewHeight();
    void scrollSubviewAtIndexToVisible(int index);
    QColor backgroundColorForSubviewAtIndex(int index) const;

    // The nearest stack view above `widget`, or null.
    static OGStackView* enclosingStackView(const QWidget* widget);

    bool needsReload() const { return m_needsReload; }
    bool needsLayout() const { return m_needsLayout; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void childEvent(QChildEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadSubviews();
    void layoutSubviews();
    void adjustHeight();
    void performPendingWork();
    void scheduleWork();
    void observeSuperview();
    static int rowHeight(const QWidget* row);
    // The scroll area whose viewport holds the stack, if any.
    QAbstractScrollArea* enclosingScrollArea() const;
    void refuse(const QString& reason);

    OGStackViewDataSource* m_dataSource = nullptr;
    QList<QWidget*> m_rows;
    QPointer<QWidget> m_observedSuperview;
    bool m_useAlternatingRowColors = true;
    double m_defaultRowHeight = StandardRowHeight;
    bool m_needsReload = false;
    bool m_needsLayout = false;
    bool m_layoutDisabled = false;
    bool m_reloadInProgress = false;
};
