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

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
