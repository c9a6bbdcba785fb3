/*
 * Opens alerts, sheets and modal dialogs with nobody at the keyboard and checks the codes, texts
 * and windows that come of it. A test queues its answers in a DialogScript, then opens the dialog;
 * the script answers it while it is open and keeps a record, which the test compares afterwards.
 * The script therefore has to exist, with its answers queued, before the dialog opens. Sheets
 * finish later, through a completion, so those tests spin the event loop, while application-modal
 * runs return their code directly. The cases share the small builders at the top but no state,
 * since the test class has no fields.
 */
#include "platform/core/Error.h"
#include "platform/ui/Alert.h"
#include "platform/ui/DialogHook.h"
#include "platform/ui/ErrorPresentation.h"
#include "platform/ui/Sheet.h"
#include "support/TestPrograms.h"
#include "support/ui/DialogScript.h"
#include "support/ui/Screenshot.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <optional>

using ui::Alert;
using ui::AlertReply;
using ui::DialogKind;
using ui::Sheet;

namespace {

// A code no button answers: the alert stayed open after the key.
constexpr int StaysOpen = 4242;

// Builds the same alert through either of two interfaces, which number their buttons differently:
// the three-button form answers 1, 0 and -1, the other one 1000, 1001, 1002 in the order the
// buttons were added.
Alert makeAlert(bool threeButtonForm, const QStringList& titles, const QString& message = QStringLiteral("Message"))
{
    // value() yields an empty title for an index past the end of the list, so a row may give fewer
    // than three titles; {"Save", "Cancel"} passes an empty third one.
    if (threeButtonForm)
        return Alert::defaultAlternateOther(message, titles.value(0), titles.value(1), titles.value(2),
                                            QStringLiteral("Informative"));
    Alert alert(message, QStringLiteral("Informative"));
    for (const QString& title : titles)
        alert.addButton(title);
    return alert;
}

// Runs the alert as a sheet on `window` (or application-modal without one)
// and answers what its completion heard.
AlertReply runAlert(const Alert& alert, QWidget* window)
{
    // The modal run blocks until it is answered and returns the reply itself, so there is no
    // completion to wait for.
    if (!window)
        return ui::runModalAlert(alert);
    // Kept empty until the completion runs, because 0 is a real code (the alternate button) and
    // could not stand for "no answer yet".
    std::optional<AlertReply> heard;
    ui::beginAlertSheet(alert, window, [&heard](const AlertReply& reply) { heard = reply; });
    // Waiting here runs the event loop, which the sheet needs to show and end. If the wait times
    // out, the made-up code matches no expected one, so the caller's comparison fails and the
    // empty optional is not read.
    if (!QTest::qWaitFor([&heard] { return heard.has_value(); }))
        return AlertReply{-99999, false};
    return *heard;
}

// A dialog of the usual shape: a line of text over OK and Cancel.
QDialog* makeDialog(const QString& text)
{
    // The dialog has no parent, so its lifetime depends on how it is used: a dialog begun as a
    // sheet is deleted after its end, while one given to runModal() stays with the caller, who
    // holds it in a unique_ptr.
    auto* dialog = new QDialog;
    // A layout installed on the dialog makes it the parent of the widgets added below, so the
    // label and the buttons are deleted with it.
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(text));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // The button box only emits signals; without these two connections a click on OK or Cancel
    // would leave the dialog open.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return dialog;
}

// Returns a window already on screen. Its central widget gives tests a child to begin a sheet
// from, and its height of 400 is what the largest offset in aWindowMovesItsSheetsDown is limited
// to.
std::unique_ptr<QMainWindow> makeWindow()
{
    auto window = std::make_unique<QMainWindow>();
    window->setWindowTitle(QStringLiteral("Library"));
    window->setCentralWidget(new QLabel(QStringLiteral("The items of the library")));
    window->resize(640, 400);
    window->show();
    return window;
}

// Sends the key where a real key press would go, to the widget holding the focus within the
// dialog; a key it ignores travels up to its parents. With no focus widget the dialog gets the key
// itself.
void pressKeys(QDialog* dialog, int key, Qt::KeyboardModifiers modifiers)
{
    QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
    QTest::keyClick(target, Qt::Key(key), modifiers);
}

} // namespace

// Qt Test runs a slot once for every row that the slot of the same name ending in _data has added,
// and gives each row its own pass or failure.
class TestUiDialogs : public QObject
{
    Q_OBJECT

private slots:
    void alertCodes_data();
    void alertCodes();
    void suppression_data();
    void suppression();
    void keyEquivalents_data();
    void keyEquivalents();
    void sheetCodes_data();
    void sheetCodes();
    void aSecondSheetWaits();
    void aDialogStillOpenTakesTheNextAnswer();
    void unscriptedDialogsAreCancelledAndRecorded();
    void anUnscriptedDialogFailsTheTest();
    void presentError();
    void screenshotOfAnAlertSheet();
    void aWindowMovesItsSheetsDown_data();
    void aWindowMovesItsSheetsDown();
};

// Each row names the titles put in, the button the script presses, the buttons that must really
// appear and the code that must come back.
void TestUiDialogs::alertCodes_data()
{
    QTest::addColumn<bool>("threeButtonForm");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("shownButtons");
    QTest::addColumn<int>("expected");

    // "Cancel" is the second title here and answers 1001. In the three-button rows below it is the
    // alternate button and answers 0, so the code follows from the form and the position.
    const QStringList save{"Save", "Cancel", "Don't Save"};
    QTest::newRow("first button") << false << save << "Save" << save << 1000;
    QTest::newRow("second button") << false << save << "Cancel" << save << 1001;
    QTest::newRow("third button") << false << save << "Don't Save" << save << 1002;
    const QStringList trash{"Move to Trash", "Cancel", "Remove from Collection"};
    QTest::newRow("default") << true << trash << "Move to Trash" << trash << 1;
    QTest::newRow("alternate") << true << trash << "Cancel" << trash << 0;
    QTest::newRow("other") << true << trash << "Remove from Collection" << trash << -1;
    // With no titles the default button still appears, called OK, and the other two are left out.
    QTest::newRow("untitled default is OK") << true << QStringList{} << "OK" << QStringList{"OK"} << 1;
    // An empty alternate title drops that button without renumbering the rest: "Quit" is the
    // second button shown, yet it answers -1 as the other button, not 0.
    QTest::newRow("default and other only")
        << true << QStringList{"Continue", "", "Quit"} << "Quit" << QStringList{"Continue", "Quit"} << -1;
}

// Runs one and the same Alert first application-modal and then as a sheet. The code, texts and
// buttons must agree; only the recorded kind and window may differ.
void TestUiDialogs::alertCodes()
{
    QFETCH(bool, threeButtonForm);
    QFETCH(QStringList, titles);
    QFETCH(QString, answer);
    QFETCH(QStringList, shownButtons);
    QFETCH(int, expected);

    const Alert alert = makeAlert(threeButtonForm, titles);
    const auto window = makeWindow();
    // The casts give both elements one type; a bare nullptr beside a QMainWindow pointer would
    // leave the list's type undeducible.
    for (QWidget* on : {static_cast<QWidget*>(nullptr), static_cast<QWidget*>(window.get())}) {
        // A new script for each pass starts with no records, which is what lets the count below be
        // exactly one.
        DialogScript dialogs;
        dialogs.answer(answer);
        QCOMPARE(runAlert(alert, on).code, expected);
        QCOMPARE(dialogs.records().size(), 1);
        const DialogScript::Record& record = dialogs.records().first();
        QCOMPARE(record.kind, on ? DialogKind::AlertSheet : DialogKind::ModalAlert);
        QCOMPARE(record.window.data(), on);
        QCOMPARE(record.message, QStringLiteral("Message"));
        QCOMPARE(record.informativeText, QStringLiteral("Informative"));
        QCOMPARE(record.buttons, shownButtons);
    }
}

// The expected value is the state of the box when the alert closes, whoever set it, provided the
// alert shows a box at all.
void TestUiDialogs::suppression_data()
{
    QTest::addColumn<bool>("showsBox");
    QTest::addColumn<bool>("checkedBefore");
    QTest::addColumn<bool>("personChecks");
    QTest::addColumn<bool>("suppressed");

    QTest::newRow("checked by the person") << true << false << true << true;
    QTest::newRow("left alone") << true << false << false << false;
    QTest::newRow("checked beforehand") << true << true << false << true;
    // The script asks for the box to be checked although the alert has none, and the reply must
    // still say not suppressed.
    QTest::newRow("no box") << false << false << true << false;
}

void TestUiDialogs::suppression()
{
    QFETCH(bool, showsBox);
    QFETCH(bool, checkedBefore);
    QFETCH(bool, personChecks);
    QFETCH(bool, suppressed);

    Alert alert(QStringLiteral("Move to Applications folder?"),
                QStringLiteral("I can move myself to the Applications folder if you'd like."));
    alert.addButton(QStringLiteral("Move to Applications Folder"));
    alert.addButton(QStringLiteral("Do Not Move"));
    alert.setShowsSuppressionButton(showsBox);
    alert.setSuppressionButtonChecked(checkedBefore);

    const auto window = makeWindow();
    for (QWidget* on : {static_cast<QWidget*>(nullptr), static_cast<QWidget*>(window.get())}) {
        DialogScript dialogs;
        if (personChecks)
            dialogs.answerSuppressing(QStringLiteral("Do Not Move"));
        else
            dialogs.answer(QStringLiteral("Do Not Move"));
        const AlertReply reply = runAlert(alert, on);
        // The box is reported beside the code, not through it: the second button answers 1001
        // whether or not the box is checked.
        QCOMPARE(reply.code, Alert::SecondButtonReturn);
        QCOMPARE(reply.suppressed, suppressed);
        // The label of the box must be among the dialog's texts exactly when the box was asked
        // for. value(0) gives an empty record when nothing was recorded, where at(0) would be out
        // of range.
        QCOMPARE(dialogs.records().value(0).texts.contains(QStringLiteral("Do not show this message again")), showsBox);
    }
}

// A row presses one key and gives the code it must produce, or StaysOpen when the key must do
// nothing. keyedButton is an index into titles, counted from 0.
void TestUiDialogs::keyEquivalents_data()
{
    QTest::addColumn<bool>("threeButtonForm");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<int>("keyedButton"); // -1: the alert's own key equivalents only
    QTest::addColumn<QKeySequence>("keyedKeys");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("expected");

    const QStringList okCancel{"OK", "Cancel"};
    const QStringList save{"Save", "Cancel", "Don't Save"};
    const QStringList trash{"Move to Trash", "Cancel", "Remove from Collection"};
    const QStringList lock{"Continue", "Quit"};
    const int none = Qt::NoModifier;
    const int ctrl = Qt::ControlModifier;
    QTest::newRow("Escape answers Cancel")
        << false << okCancel << -1 << QKeySequence() << int(Qt::Key_Escape) << none << 1001;
    // The same key and the same button as above, but this form numbers its buttons differently, so
    // Cancel gives 0 where it gave 1001.
    QTest::newRow("Escape answers Cancel, three-button form")
        << true << save << -1 << QKeySequence() << int(Qt::Key_Escape) << none << 0;
    QTest::newRow("Return chooses the first")
        << false << okCancel << -1 << QKeySequence() << int(Qt::Key_Return) << none << 1000;
    // The Enter key of the number pad is a key of its own in Qt and arrives with the keypad
    // modifier, so it needs a row apart from Return.
    QTest::newRow("Enter is Return") << false << okCancel << -1 << QKeySequence() << int(Qt::Key_Enter)
                                     << int(Qt::KeypadModifier) << 1000;
    // No key is set for this row, so the alert itself has to give "Don't Save" its Ctrl+D; the
    // third button then answers -1.
    QTest::newRow("Don't Save is Ctrl+D") << true << save << -1 << QKeySequence() << int(Qt::Key_D) << ctrl << -1;
    QTest::newRow("Escape without Cancel stays")
        << false << QStringList{"OK"} << -1 << QKeySequence() << int(Qt::Key_Escape) << none << StaysOpen;
    // An empty sequence set on button 0 takes away the Return that the first button otherwise has,
    // so the key must leave the alert open.
    QTest::newRow("cleared Return chooses nothing")
        << false << lock << 0 << QKeySequence() << int(Qt::Key_Return) << none << StaysOpen;
    QTest::newRow("Ctrl+R removes") << true << trash << 2 << QKeySequence(Qt::CTRL | Qt::Key_R) << int(Qt::Key_R)
                                    << ctrl << -1;
    // The counterpart of the row above: the same button keeps its Ctrl+R, and the letter without
    // the modifier must not trigger it.
    QTest::newRow("R alone chooses nothing")
        << true << trash << 2 << QKeySequence(Qt::CTRL | Qt::Key_R) << int(Qt::Key_R) << none << StaysOpen;
}

void TestUiDialogs::keyEquivalents()
{
    QFETCH(bool, threeButtonForm);
    QFETCH(QStringList, titles);
    QFETCH(int, keyedButton);
    QFETCH(QKeySequence, keyedKeys);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, expected);

    Alert alert = makeAlert(threeButtonForm, titles);
    if (keyedButton >= 0)
        alert.setKeyEquivalent(keyedButton, keyedKeys);
    const auto window = makeWindow();
    for (QWidget* on : {static_cast<QWidget*>(nullptr), static_cast<QWidget*>(window.get())}) {
        DialogScript dialogs;
        dialogs.answer([key, modifiers](QDialog* dialog) { pressKeys(dialog, key, Qt::KeyboardModifiers(modifiers)); });
        // When the key closes nothing, the alert is still open and takes the next queued answer,
        // 4242. Getting that code back proves that the key was ignored, and it also ends the
        // alert, which would otherwise have no answer left.
        if (expected == StaysOpen)
            dialogs.answer(StaysOpen);
        QCOMPARE(runAlert(alert, on).code, expected);
        QVERIFY(dialogs.failures().isEmpty());
    }
}

// The code column matters only in the row with an empty button; the 0 beside "OK" and "Cancel" is
// a filler.
void TestUiDialogs::sheetCodes_data()
{
    QTest::addColumn<QString>("button"); // empty: answered with `code`
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("expected");

    QTest::newRow("OK") << "OK" << 0 << int(Sheet::OK);
    QTest::newRow("Cancel") << "Cancel" << 0 << int(Sheet::Cancel);
    // A code that belongs to no button must reach the caller unchanged: 7 in, 7 out.
    QTest::newRow("own code") << QString() << 7 << 7;
}

// Shows the same kind of dialog twice, first as a sheet on a window and then application-modal,
// and expects the same code from both.
void TestUiDialogs::sheetCodes()
{
    QFETCH(QString, button);
    QFETCH(int, code);
    QFETCH(int, expected);

    const auto window = makeWindow();
    {
        DialogScript dialogs;
        // These facts hold only while the sheet is up, so they are gathered inside the answer and
        // checked after the end, when the window has no attached sheet any more.
        bool modalWhileShown = false;
        dialogs.answer([&](QDialog* dialog) {
            modalWhileShown = dialog->windowModality() == Qt::WindowModal && dialog->isVisible()
                              && Sheet::attachedSheet(window.get()) == dialog
                              && Sheet::attachedSheet(window->centralWidget()) == dialog;
            if (button.isEmpty())
                Sheet::end(dialog, code);
            else
                QVERIFY(ui::answerDialogWithButton(dialog, button));
        });
        // The QPointer turns null when the dialog is deleted, which lets the test tell "still
        // alive in the completion" from "gone afterwards" without owning the dialog.
        QPointer<QDialog> sheet = makeDialog(QStringLiteral("Name the collection"));
        std::optional<int> ended;
        bool aliveInDidEnd = false;
        // Begun from the central widget, not from the window: the sheet must attach to the window
        // that contains the widget, as the record's window confirms below.
        Sheet::begin(sheet, window->centralWidget(), [&](int answered) {
            ended = answered;
            aliveInDidEnd = !sheet.isNull();
        });
        QVERIFY(!ended); // never from inside begin()
        QTRY_VERIFY(ended.has_value());
        QCOMPARE(*ended, expected);
        QVERIFY(modalWhileShown);
        QVERIFY(aliveInDidEnd);
        QCOMPARE(Sheet::attachedSheet(window.get()), nullptr);
        QTRY_VERIFY(sheet.isNull()); // deleted after its end
        QCOMPARE(dialogs.records().value(0).kind, DialogKind::Sheet);
        QCOMPARE(dialogs.records().value(0).window.data(), window.get());
        QCOMPARE(dialogs.records().value(0).message, QStringLiteral("Name the collection"));
        QCOMPARE(dialogs.records().value(0).buttons, (QStringList{"OK", "Cancel"}));
    }
    {
        DialogScript dialogs;
        bool applicationModal = false;
        dialogs.answer([&](QDialog* dialog) {
            applicationModal = dialog->windowModality() == Qt::ApplicationModal && dialog->isVisible();
            if (button.isEmpty())
                ui::answerDialog(dialog, code);
            else
                QVERIFY(ui::answerDialogWithButton(dialog, button));
        });
        std::unique_ptr<QDialog> panel(makeDialog(QStringLiteral("Set the password")));
        QCOMPARE(ui::runModal(panel.get()), expected);
        QVERIFY(applicationModal);
        QVERIFY(!panel->isVisible()); // the caller keeps it, to read it
        QCOMPARE(dialogs.records().value(0).kind, DialogKind::ModalDialog);
        QCOMPARE(dialogs.records().value(0).window.data(), nullptr);
    }
}

// Follows three sheets through one window's queue: a sheet begun while another shows must wait its
// turn, unseen but counted as open.
void TestUiDialogs::aSecondSheetWaits()
{
    const auto window = makeWindow();
    QPointer<QDialog> first = makeDialog(QStringLiteral("First"));
    QPointer<QDialog> second = makeDialog(QStringLiteral("Second"));
    QPointer<QDialog> third = makeDialog(QStringLiteral("Third"));
    QList<QPair<QString, int>> ended;

    DialogScript dialogs;
    bool secondWaited = false;
    // The answers are used in the order the sheets show, so the codes 5, 7 and 9 also prove which
    // sheet came when.
    dialogs
        .answer([&](QDialog* dialog) {
            secondWaited = dialog == first && !second->isVisible() && Sheet::attachedSheet(window.get()) == first
                           && ui::isDialogOpen(second);
            Sheet::end(dialog, 5);
        })
        .answer(7)
        .answer(9);
    // The third sheet is begun from inside the first one's completion, while the second still
    // waits. The expected order First, Second, Third shows that it does not jump the queue.
    Sheet::begin(first, window.get(), [&](int code) {
        ended.append({QStringLiteral("First"), code});
        // A sheet begun as one ends comes after those already waiting.
        Sheet::begin(third, window.get(), [&](int code) { ended.append({QStringLiteral("Third"), code}); });
    });
    Sheet::begin(second, window.get(), [&](int code) { ended.append({QStringLiteral("Second"), code}); });
    QVERIFY(!second->isVisible());

    QTRY_COMPARE(ended.size(), 3);
    QVERIFY(secondWaited);
    QCOMPARE(ended, (QList<QPair<QString, int>>{{"First", 5}, {"Second", 7}, {"Third", 9}}));
    QCOMPARE(dialogs.records().size(), 3);
    QCOMPARE(dialogs.records().at(1).message, QStringLiteral("Second"));
    QCOMPARE(dialogs.records().at(2).message, QStringLiteral("Third"));
    QTRY_VERIFY(first.isNull() && second.isNull() && third.isNull());

    // Ending a sheet that still waits: it never shows, and its didEnd hears the code.
    DialogScript more;
    // One answer is enough for two sheets here, because the second is ended before it is ever
    // shown and so never asks for one.
    more.answer(Sheet::OK);
    QPointer<QDialog> shown = makeDialog(QStringLiteral("Shown"));
    QPointer<QDialog> waiting = makeDialog(QStringLiteral("Waiting"));
    std::optional<int> waitingEnded;
    Sheet::begin(shown, window.get());
    Sheet::begin(waiting, window.get(), [&](int code) { waitingEnded = code; });
    // The completion runs inside this call: the next line reads its code without any turn of the
    // event loop in between.
    Sheet::end(waiting, Sheet::Cancel);
    QCOMPARE(waitingEnded, std::optional<int>(Sheet::Cancel));
    QTRY_VERIFY(shown.isNull() && waiting.isNull());
    QCOMPARE(more.records().size(), 1);
}

// Three answers serve two dialogs. "wrong" makes the panel put up an error sheet, "OK" closes that
// sheet, and the panel, open again by itself, takes "secret" and accepts.
void TestUiDialogs::aDialogStillOpenTakesTheNextAnswer()
{
    // A password panel that keeps itself open over a wrong password and says
    // so in a sheet of its own.
    QDialog panel;
    auto* layout = new QVBoxLayout(&panel);
    auto* password = new QLineEdit;
    auto* ok = new QPushButton(QStringLiteral("OK"));
    layout->addWidget(new QLabel(QStringLiteral("Your password is needed for decryption.")));
    layout->addWidget(password);
    layout->addWidget(ok);
    QObject::connect(ok, &QPushButton::clicked, &panel, [&] {
        if (password->text() == QStringLiteral("secret")) {
            panel.accept();
            return;
        }
        ui::presentError(Error::withDescription(QStringLiteral("test"), 1,
                                                QStringLiteral("Sorry, you entered an invalid password."),
                                                QStringLiteral("Please try again.")),
                         &panel);
    });

    // Makes an answer that types a password and clicks OK. The text is captured by value because
    // the answer runs long after this call has returned; the widgets outlive it and are taken by
    // reference.
    const auto typeAndConfirm = [&](const QString& text) {
        return [&, text](QDialog*) {
            // The first attempt is still in the field the second time; without clearing it the
            // panel would read "wrongsecret" and never accept.
            password->clear();
            QTest::keyClicks(password, text);
            QTest::mouseClick(ok, Qt::LeftButton);
        };
    };
    DialogScript dialogs;
    dialogs.answer(typeAndConfirm(QStringLiteral("wrong")))
        .answer("OK")
        .answer(typeAndConfirm(QStringLiteral("secret")));
    QCOMPARE(ui::runModal(&panel), int(Sheet::OK));
    QCOMPARE(dialogs.failures(), QStringList());
    // The panel is recorded once although it was answered twice, which puts the error sheet at
    // index 1.
    QCOMPARE(dialogs.records().size(), 2);
    QCOMPARE(dialogs.records().at(1).kind, DialogKind::AlertSheet);
    QCOMPARE(dialogs.records().at(1).window.data(), &panel);
    QCOMPARE(dialogs.records().at(1).message, QStringLiteral("Sorry, you entered an invalid password."));
}

void TestUiDialogs::unscriptedDialogsAreCancelledAndRecorded()
{
    const auto window = makeWindow();
    // In this mode the script keeps its complaints in failures() for the test to examine, where
    // the default mode fails the running test.
    DialogScript dialogs(DialogScript::Unscripted::IsRecorded);

    // Cancelled as Escape would: the Cancel button where there is one.
    QCOMPARE(ui::runModalAlert(makeAlert(false, {"OK", "Cancel"}, QStringLiteral("Nobody expects this"))).code,
             Alert::SecondButtonReturn);
    QCOMPARE(dialogs.failures().size(), 1);
    QVERIFY(dialogs.failures().at(0).contains(QStringLiteral("unscripted modal alert")));
    QVERIFY(dialogs.failures().at(0).contains(QStringLiteral("Nobody expects this")));

    // No button for Escape: aborted, and the completion still hears it.
    QCOMPARE(runAlert(makeAlert(false, {"OK"}), window.get()).code, Alert::AbortedReturn);

    // A sheet ends with Cancel; a modal dialog likewise.
    std::optional<int> ended;
    Sheet::begin(makeDialog(QStringLiteral("Unexpected sheet")), window.get(), [&](int code) { ended = code; });
    QTRY_VERIFY(ended.has_value());
    QCOMPARE(*ended, int(Sheet::Cancel));
    std::unique_ptr<QDialog> panel(makeDialog(QStringLiteral("Unexpected panel")));
    QCOMPARE(ui::runModal(panel.get()), int(Sheet::Cancel));

    // An answer naming a button the dialog lacks is a failure too.
    dialogs.answer("Nope");
    // The unknown title presses nothing; the alert is then cancelled like an unscripted one, and
    // Cancel is the alternate button, so the code is 0.
    QCOMPARE(ui::runModalAlert(makeAlert(true, {"Save", "Cancel"})).code, Alert::AlternateReturn);

    // One failure for each of the five dialogs, in the order they opened: modal alert, alert
    // sheet, sheet, modal dialog, and the missing title. The indices below rely on that order.
    QCOMPARE(dialogs.failures().size(), 5);
    QVERIFY(dialogs.failures().at(2).contains(QStringLiteral("unscripted sheet")));
    QVERIFY(dialogs.failures().at(3).contains(QStringLiteral("unscripted modal dialog")));
    QVERIFY(dialogs.failures().at(4).contains(QStringLiteral("no button titled \"Nope\"")));
    QCOMPARE(dialogs.records().size(), 5);
}

void TestUiDialogs::anUnscriptedDialogFailsTheTest()
{
    DialogScript dialogs; // as every other test uses it
    // The alert runs while the arguments of the next QCOMPARE are worked out, so the expectation
    // is met by the failure the script raises there, and the comparison of codes must still hold.
    // Continue lets the count after it be checked.
    QEXPECT_FAIL("", "an unscripted alert is a failure of the test that opened it", Continue);
    QCOMPARE(ui::runModalAlert(makeAlert(false, {"OK", "Cancel"})).code, Alert::SecondButtonReturn);
    QCOMPARE(dialogs.failures().size(), 1);
}

// Presents one error on a window and one without, since the completion comes at different times:
// later for the sheet, before presentError() returns for the modal alert.
void TestUiDialogs::presentError()
{
    const Error error =
        Error(QStringLiteral("test"), 3,
              {{Error::LocalizedDescriptionKey, QStringLiteral("The file could not be saved.")},
               {Error::LocalizedFailureReasonKey, QStringLiteral("The disk is full.")},
               {Error::LocalizedRecoverySuggestionKey, QStringLiteral("Empty the Trash and try again.")}});
    const auto window = makeWindow();
    {
        DialogScript dialogs;
        dialogs.answer("OK");
        bool presented = false;
        ui::presentError(error, window.get(), [&presented] { presented = true; });
        QVERIFY(!presented);
        QTRY_VERIFY(presented);
        const DialogScript::Record& record = dialogs.records().value(0);
        QCOMPARE(record.kind, DialogKind::AlertSheet);
        QCOMPARE(record.window.data(), window.get());
        QCOMPARE(record.message, QStringLiteral("The file could not be saved."));
        // The failure reason and the recovery suggestion are joined by an empty line; the
        // description stays apart as the message.
        QCOMPARE(record.informativeText, QStringLiteral("The disk is full.\n\nEmpty the Trash and try again."));
        QCOMPARE(record.buttons, QStringList{"OK"});
    }
    {
        DialogScript dialogs;
        dialogs.answer("OK");
        bool presented = false;
        ui::presentError(Error::withDescription(QStringLiteral("test"), 4, QStringLiteral("No window to show it on.")),
                         nullptr, [&presented] { presented = true; });
        // No waiting here: the modal alert has already been answered when presentError() returns.
        QVERIFY(presented);
        QCOMPARE(dialogs.records().value(0).kind, DialogKind::ModalAlert);
        // With neither a reason nor a suggestion the informative text stays empty and does not
        // repeat the description.
        QCOMPARE(dialogs.records().value(0).informativeText, QString());
    }
}

void TestUiDialogs::screenshotOfAnAlertSheet()
{
    const auto window = makeWindow();
    Alert alert = Alert::defaultAlternateOther(
        QStringLiteral(
            "Do you want to move the selected items to the Trash, or remove them from the selected collections?"),
        QStringLiteral("Move to Trash"), QStringLiteral("Cancel"), QStringLiteral("Remove from Collections"),
        QStringLiteral("Items removed from the selected collections remain in the Library.\n"));
    alert.setShowsSuppressionButton(true);

    DialogScript dialogs;
    QRect sheetFrame;
    QString written;
    // The frame and the picture have to be taken before the answer closes the sheet, so both
    // happen inside it, ahead of the press on Cancel.
    dialogs.answer([&](QDialog* sheet) {
        sheetFrame = sheet->frameGeometry();
        written = Screenshot::writeWindow(window.get(), QStringLiteral("alert-sheet"));
        QVERIFY(ui::answerDialogWithButton(sheet, QStringLiteral("Cancel")));
    });
    QCOMPARE(runAlert(alert, window.get()).code, Alert::AlternateReturn);
    // It drops from the middle of the window's top edge.
    const QRect frame = window->geometry();
    QCOMPARE(sheetFrame.top(), frame.top());
    // A few pixels are allowed because halving an odd and an even width rounds differently. The
    // four numbers are printed on failure to show which of the two frames was off.
    QVERIFY2(qAbs(sheetFrame.center().x() - frame.center().x()) <= 3, qPrintable(QStringLiteral("%1 %2 %3 %4")
                                                                                     .arg(sheetFrame.x())
                                                                                     .arg(sheetFrame.width())
                                                                                     .arg(frame.x())
                                                                                     .arg(frame.width())));
    // The picture must exist only when a directory for it is named in the environment; otherwise
    // the test checks just the position and the code.
    if (!qEnvironmentVariableIsEmpty("VARNOTH_SCREENSHOT_DIR"))
        QVERIFY(QFile::exists(written));
}

void TestUiDialogs::aWindowMovesItsSheetsDown_data()
{
    // A QVariant column can hold "nothing" as well as a number: setting a dynamic property to an
    // invalid QVariant leaves it unset, which is the first row's case.
    QTest::addColumn<QVariant>("offset");
    QTest::addColumn<int>("expected");
    QTest::newRow("no offset") << QVariant() << 0;
    QTest::newRow("below a header") << QVariant(40) << 40;
    // Offsets are limited to between 0 and the window's height: -30 becomes 0, 40 stays 40, and
    // 5000 becomes 400 in the row below.
    QTest::newRow("never above the top edge") << QVariant(-30) << 0;
    QTest::newRow("never below the window") << QVariant(5000) << 400;
}

// A window may ask for its sheets lower than its top edge (below a header of
// its own), within its height; they stay centred across it.
void TestUiDialogs::aWindowMovesItsSheetsDown()
{
    QFETCH(QVariant, offset);
    QFETCH(int, expected);
    const auto window = makeWindow();
    // Set before the alert begins, so that the offset is there when the sheet is placed.
    window->setProperty(ui::Sheet::TopOffsetProperty, offset);
    // Guards the last row, whose expected 400 is the height of the window; a window given another
    // size would make that number wrong.
    QCOMPARE(window->height(), 400);
    DialogScript dialogs;
    QRect sheetFrame;
    dialogs.answer([&](QDialog* sheet) {
        sheetFrame = sheet->frameGeometry();
        QVERIFY(ui::answerDialogWithButton(sheet, QStringLiteral("OK")));
    });
    QCOMPARE(runAlert(makeAlert(false, {"OK"}), window.get()).code, Alert::FirstButtonReturn);
    const QRect frame = window->geometry();
    // Compares global coordinates: for the offset 40 the sheet's top must lie exactly 40 pixels
    // below the top of the window's contents.
    QCOMPARE(sheetFrame.top(), frame.top() + expected);
    QVERIFY(qAbs(sheetFrame.center().x() - frame.center().x()) <= 3);
}

VARNOTH_TEST_MAIN(TestUiDialogs)
#include "tst_UiDialogs.moc"
