#pragma once

#include <QPointer>
#include <QWidget>

// The Quick Input panel's window: frameless, above other windows, and able
// to take the focus although it has no frame.
class OGQuickInputPanel : public QWidget
{
    Q_OBJECT
    // Read by ui::Sheet (its TopOffsetProperty) when it places a sheet.
    Q_PROPERTY(int sheetTopOffset READ sheetTopOffset)

public:
    explicit OGQuickInputPanel(QWidget* parent = nullptr);

    // Sheets on the panel drop from below this view (the header), not from
    // the window's top edge.
    void setSheetAnchor(QWidget* view) { m_sheetAnchor = view; }
    int sheetTopOffset() const;

signals:
    void escapePressed();
    // Return or Enter that no field took (one-line fields leave it to
    // the window): the panel's Create button answers it, as a dialog's
    // default button would.
    void defaultButtonPressed();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPointer<QWidget> m_sheetAnchor;
};
