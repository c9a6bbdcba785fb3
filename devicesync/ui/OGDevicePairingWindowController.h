#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <functional>
#include <memory>

class OGDevicePairing;

// The pairing sheet: shows the passkey the user types on the device and
// runs one pairing attempt (OGDevicePairing) while it is up. It ends with 1
// once a device is recorded, with 0 when cancelled. The class keeps the
// controller of the running sheet until the sheet ends.
class OGDevicePairingWindowController : public QObject
{
    Q_OBJECT

public:
    static constexpr int PairedCode = 1;
    static constexpr int CancelledCode = 0;

    using DidEnd = std::function<void(int code)>;
    // Creates the controller, remembers it and runs the sheet on `window`.
    static void beginDevicePairingSheet(QWidget* window, DidEnd didEnd = {});
    // The controller of the sheet that runs now, or null.
    static OGDevicePairingWindowController* runningController();

    OGDevicePairingWindowController();
    ~OGDevicePairingWindowController() override;

    QDialog* window();
    OGDevicePairing& pairing() const { return *m_pairing; }
    QLineEdit* passkeyField() const { return m_devicePasskeyEditField; }
    QLabel* statusField() const { return m_statusField; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QPushButton* helpButton() const { return m_helpButton; }

    void runSheet(QWidget* window, DidEnd didEnd = {});
    void cancel();
    // There is no help book: the button only beeps.
    void showPanelHelp();

private:
    void showPasskey();
    void gaveUp();
    void paired();
    void sheetDidEnd(int code);

    std::unique_ptr<OGDevicePairing> m_pairing;
    QPointer<QDialog> m_window;
    QPointer<QLineEdit> m_devicePasskeyEditField;
    QPointer<QLabel> m_statusField;
    QPointer<QPushButton> m_cancelButton;
    QPointer<QPushButton> m_helpButton;
    DidEnd m_didEnd;
};
