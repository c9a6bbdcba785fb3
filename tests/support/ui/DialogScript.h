#pragma once

#include "platform/ui/DialogHook.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>

class QDialog;
class QObject;
class QWidget;

// Answers the alerts, sheets and modal dialogs a test opens, in the order they
// open, and records each of them. While it lives it is the dialog hook.
//
//     DialogScript dialogs;
//     dialogs.answer("Move to Trash").answer(ui::Sheet::Cancel).answer([](QDialog* d) { QTest::keyClick(d,
//     Qt::Key_Escape); });
//     ... open the dialogs ...; QCOMPARE(dialogs.records().at(0).message, "...");
//
// Answers are given at the next turn of the event loop after the dialog shows.
// A dialog still open after its answer (a button that opened another dialog,
// or a driver that typed without closing) takes the next answer as well. A
// dialog with no answer left is a failure of the test and is cancelled (as
// Escape would), so that no test waits on a dialog; so is an answer left
// unused when the script goes away.
class DialogScript
{
public:
    enum class Unscripted {
        FailsTest, // reported to QTest as it happens
        IsRecorded // only listed in failures(), for tests of the script itself
    };
    using Driver = std::function<void(QDialog*)>;

    struct Record
    {
        ui::DialogKind kind = ui::DialogKind::ModalDialog;
        QPointer<QDialog> dialog;
        QPointer<QWidget> window; // the window of a sheet; null when modal
        QString title;
        QString message;
        QString informativeText;
        QStringList buttons;
        QStringList texts;
    };

    explicit DialogScript(Unscripted unscripted = Unscripted::FailsTest);
    ~DialogScript();
    DialogScript(const DialogScript&) = delete;
    DialogScript& operator=(const DialogScript&) = delete;

    // Clicks the button with that title.
    DialogScript& answer(const QString& buttonTitle);
    DialogScript& answer(const char* buttonTitle) { return answer(QString::fromUtf8(buttonTitle)); }
    // Checks the alert's suppression box, then clicks the button.
    DialogScript& answerSuppressing(const QString& buttonTitle);
    // Ends the dialog with that code (an alert's code chooses its button).
    DialogScript& answer(int code);
    // Hands the shown dialog to a function that drives it, with QTest input.
    DialogScript& answer(Driver drive);
    // Hands the shown dialog to the test, which drives and ends it itself
    // (a sheet that stays up while the test works through its buttons); the
    // script gives it no further answer.
    DialogScript& handOver(Driver take);
    // Chooses `path` in a file panel, typed into its name field (a name
    // alone stays in the folder shown), and accepts it as the accept button
    // would. A dialog that is no file panel is a failure and is cancelled.
    DialogScript& answerWithPath(const QString& path);
    // Prints into the PDF file `path` as a person would: chooses the print
    // dialog's print-to-file destination, types the file name and presses
    // its Print button. A dialog that is no print dialog is a failure and is
    // cancelled.
    DialogScript& answerPrintingToPdf(const QString& path);

    const QList<Record>& records() const { return m_records; }
    const QStringList& failures() const { return m_failures; }
    qsizetype unusedAnswers() const { return qsizetype(m_answers.size()); }
    // Runs the event loop until `count` dialogs have opened in all; false when
    // they do not within `timeoutMs` (a guard against hanging, not a measure).
    bool waitForDialogs(qsizetype count, int timeoutMs = 5000);

private:
    struct Answer
    {
        enum class Kind { Button, Code, Drive, HandOver } kind = Kind::Code;
        QString title;
        std::optional<bool> suppress;
        int code = 0;
        Driver drive;
    };

    QString describe(const QDialog* dialog) const;
    void opened(const ui::OpeningDialog& opening);
    void answerLater(QDialog* dialog);
    void apply(QDialog* dialog, const Answer& answer);
    void fail(const QString& message, QDialog* dialog);

    Unscripted m_unscripted;
    ui::DialogHook m_previousHook;
    std::unique_ptr<QObject> m_timers; // owns the pending answers, dropped with the script
    std::deque<Answer> m_answers;
    QList<Record> m_records;
    QStringList m_failures;
};
