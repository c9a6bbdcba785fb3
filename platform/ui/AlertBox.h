#pragma once

#include "platform/ui/Alert.h"

#include <QHash>
#include <QMessageBox>

class QAbstractButton;

namespace ui {

// The message box that shows an Alert. It answers the alert's own codes and
// chooses buttons by the alert's key equivalents alone: Return and Escape do
// nothing unless a button claims them.
class AlertBox : public QMessageBox
{
    Q_OBJECT

public:
    explicit AlertBox(const Alert& alert, QWidget* parent = nullptr);

    const Alert& alert() const { return m_alert; }
    AlertReply reply() const;

    QAbstractButton* buttonAt(int index) const { return m_buttons.value(index); }
    QAbstractButton* buttonWithTitle(const QString& title) const;
    // Ends the alert with `code`, as its button with that code does, or with
    // that code alone when no button has it.
    void answer(int code);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QAbstractButton* buttonForKeys(const QKeyEvent* event) const;

    Alert m_alert;
    QList<QAbstractButton*> m_buttons;
    int m_code = Alert::AbortedReturn;
    bool m_ending = false;
};

} // namespace ui
