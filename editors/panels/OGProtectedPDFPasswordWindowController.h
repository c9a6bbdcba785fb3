#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>

class PDFView;
class QLabel;
class QLineEdit;
class QPushButton;

// The sheet that asks for a protected PDF's owner password when copying or
// printing is not permitted. OK reopens the view's document with the
// password; when that permits what was asked the sheet ends with 1,
// otherwise the field is cleared, the sheet beeps and stays up. Cancel ends
// it with 0.
class OGProtectedPDFPasswordWindowController : public QDialog
{
    Q_OBJECT

public:
    enum Reason { CopyReason = 0, PrintReason = 1 };
    using DidEnd = std::function<void(int code)>;

    static OGProtectedPDFPasswordWindowController* protectedPDFPasswordWindowControllerForPDFView(PDFView* view,
                                                                                                  Reason reason);
    OGProtectedPDFPasswordWindowController(PDFView* view, Reason reason);

    // Runs as the sheet of the view's window; the sheet deletes itself once
    // it has ended and `didEnd` heard the code.
    void runSheet(DidEnd didEnd);

    Reason reason() const { return m_reason; }
    QLabel* messageTextField() const { return m_messageTextField; }
    QLineEdit* passwordField() const { return m_passwordField; }
    QPushButton* okButton() const { return m_okButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }

    void ok();
    void cancel();

private:
    QPointer<PDFView> m_view;
    Reason m_reason;
    QLabel* m_messageTextField = nullptr;
    QLineEdit* m_passwordField = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
};
