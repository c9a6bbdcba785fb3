#pragma once

#include <QWidget>

// The Quick Input panel's window: frameless, above other windows, and able
// to take the focus although it has no frame.
class OGQuickInputPanel : public QWidget
{
    Q_OBJECT

public:
    explicit OGQuickInputPanel(QWidget* parent = nullptr);

signals:
    void escapePressed();
    // Return or Enter that no field took (one-line fields leave it to
    // the window): the panel's Create button answers it, as a dialog's
    // default button would.
    void defaultButtonPressed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
