/*
 * Scripted answers wait in one queue, and a dialog hook feeds it. When a dialog opens, the hook
 * records it and takes the front answer at once, but that answer is carried out by a zero timer at
 * a later turn of the event loop. A dialog that survives its answer goes back to the queue for
 * another. Problems from every stage end in one place, which notes them, cancels the dialog if
 * there is one and, depending on the mode, fails the test.
 */
#include "support/ui/DialogScript.h"

#include "platform/ui/UiLogging.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

DialogScript::DialogScript(Unscripted unscripted) : m_unscripted(unscripted), m_timers(std::make_unique<QObject>())
{
    m_previousHook = ui::setDialogHook([this](const ui::OpeningDialog& opening) { opened(opening); });
}

DialogScript::~DialogScript()
{
    // The hook captured `this`, so it is replaced before the members go. Scripts that overlap must
    // therefore end in reverse order of their construction.
    ui::setDialogHook(std::move(m_previousHook));
    if (!m_answers.empty())
        fail(QStringLiteral("%1 scripted answer(s) left unused: the dialogs they were for never opened")
                 .arg(m_answers.size()),
             nullptr);
}

DialogScript& DialogScript::answer(const QString& buttonTitle)
{
    m_answers.push_back({Answer::Kind::Button, buttonTitle, std::nullopt, 0, {}});
    return *this;
}

DialogScript& DialogScript::answerSuppressing(const QString& buttonTitle)
{
    m_answers.push_back({Answer::Kind::Button, buttonTitle, true, 0, {}});
    return *this;
}

DialogScript& DialogScript::answer(int code)
{
    m_answers.push_back({Answer::Kind::Code, {}, std::nullopt, code, {}});
    return *this;
}

DialogScript& DialogScript::answer(Driver drive)
{
    m_answers.push_back({Answer::Kind::Drive, {}, std::nullopt, 0, std::move(drive)});
    return *this;
}

DialogScript& DialogScript::handOver(Driver take)
{
    m_answers.push_back({Answer::Kind::HandOver, {}, std::nullopt, 0, std::move(take)});
    return *this;
}

DialogScript& DialogScript::answerWithPath(const QString& path)
{
    return answer([this, path](QDialog* dialog) {
        auto* panel = qobject_cast<QFileDialog*>(dialog);
        if (!panel) {
            fail(QStringLiteral("a path was scripted for a dialog that is no file panel"), dialog);
            return;
        }
        // Typed as a person types it: the folder, then the name in the name field.
        const QFileInfo info(path);
        // For "/tmp/out/a.txt" the panel is moved to "/tmp/out" and "a.txt" goes into the name
        // field.
        panel->setDirectory(info.absolutePath());
        if (auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setText(info.fileName());
        else
            panel->selectFile(path);
        // What its Save or Open button does (the slot is not public).
        QMetaObject::invokeMethod(panel, "accept", Qt::DirectConnection);
    });
}

DialogScript& DialogScript::answerPrintingToPdf(const QString& path)
{
    return answer([this, path](QDialog* dialog) {
        auto* panel = qobject_cast<QPrintDialog*>(dialog);
        if (!panel) {
            fail(QStringLiteral("a PDF file was scripted for a dialog that is no print dialog"), dialog);
            return;
        }
        // The destination list ends with the file destination; the name field is the output file.
        auto* destinations = panel->findChild<QComboBox*>(QStringLiteral("printers"));
        auto* name = panel->findChild<QLineEdit*>(QStringLiteral("filename"));
        // -1 stands for a missing list as well as for a list without a PDF entry, so one check
        // covers both.
        const int file = destinations ? destinations->findText(QStringLiteral("PDF"), Qt::MatchContains) : -1;
        if (file < 0 || !name) {
            fail(QStringLiteral("the print dialog offers no PDF file destination"), dialog);
            return;
        }
        // The destination comes first, so that anything the dialog does to the name field on the
        // change is overwritten by the path.
        destinations->setCurrentIndex(file);
        name->setText(path);
        const auto* buttons = panel->findChild<QDialogButtonBox*>();
        // Without a button box the loop runs over an empty list and the dialog is accepted by slot
        // name below.
        for (QAbstractButton* button : buttons ? buttons->buttons() : QList<QAbstractButton*>()) {
            if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) {
                button->click();
                return;
            }
        }
        QMetaObject::invokeMethod(panel, "accept", Qt::DirectConnection);
    });
}

bool DialogScript::waitForDialogs(qsizetype count, int timeoutMs)
{
    // The count covers the script's whole life: with 2 dialogs already recorded, waiting for one
    // more takes a count of 3.
    return QTest::qWaitFor([&] { return m_records.size() >= count; }, timeoutMs);
}

QString DialogScript::describe(const QDialog* dialog) const
{
    // Newest first, so a dialog shown twice is described by its latest opening.
    for (auto record = m_records.crbegin(); record != m_records.crend(); ++record) {
        if (record->dialog == dialog)
            return QStringLiteral("%1 \"%2\" with buttons [%3]")
                .arg(ui::dialogKindName(record->kind), record->message, record->buttons.join(QStringLiteral(", ")));
    }
    return QStringLiteral("dialog");
}

void DialogScript::opened(const ui::OpeningDialog& opening)
{
    // Recorded before an answer is sought, since the failure for an unscripted dialog is worded
    // from this record.
    m_records.append(Record{opening.kind, opening.dialog, opening.window, opening.title, opening.message,
                            opening.informativeText, opening.buttons, opening.texts});
    answerLater(opening.dialog);
}

void DialogScript::answerLater(QDialog* dialog)
{
    if (m_answers.empty()) {
        fail(QStringLiteral("unscripted ") + describe(dialog), dialog);
        return;
    }
    // Taken now rather than when the timer fires, so two dialogs opening in the same turn get the
    // first and second answers in that order.
    Answer next = std::move(m_answers.front());
    m_answers.pop_front();
    QPointer<QDialog> target = dialog;
    QTimer::singleShot(0, m_timers.get(), [this, target, next = std::move(next)] {
        if (!target || !ui::isDialogOpen(target)) {
            fail(QStringLiteral("a dialog ended before its scripted answer"), nullptr);
            return;
        }
        apply(target, next);
    });
}

void DialogScript::apply(QDialog* dialog, const Answer& answer)
{
    // An answer may delete the dialog, which turns this pointer null.
    QPointer<QDialog> target = dialog;
    switch (answer.kind) {
    case Answer::Kind::Button:
        if (!ui::answerDialogWithButton(dialog, answer.title, answer.suppress)) {
            fail(QStringLiteral("no button titled \"%1\" in ").arg(answer.title) + describe(dialog), dialog);
            // Returns without asking for another answer, since fail() has already scheduled the
            // cancellation.
            return;
        }
        break;
    case Answer::Kind::Code:
        ui::answerDialog(dialog, answer.code);
        break;
    case Answer::Kind::Drive:
        answer.drive(dialog);
        break;
    case Answer::Kind::HandOver:
        answer.drive(dialog);
        return;
    }
    // With a typing driver followed by "OK", the driver leaves the dialog open and "OK" is then
    // queued for it.
    if (target && ui::isDialogOpen(target))
        answerLater(target);
}

void DialogScript::fail(const QString& message, QDialog* dialog)
{
    m_failures.append(message);
    qCWarning(lcUi).noquote() << "DialogScript:" << message;
    if (dialog) {
        // Cancelled at the next turn, as a person pressing Escape would, so the
        // test goes on; never from inside the hook that saw it open.
        QPointer<QDialog> target = dialog;
        QTimer::singleShot(0, m_timers.get(), [target] {
            if (target && ui::isDialogOpen(target))
                ui::cancelDialog(target);
        });
    }
    // qFail() marks the test as failed but does not leave the test function, so execution
    // continues after it.
    if (m_unscripted == Unscripted::FailsTest)
        QTest::qFail(qPrintable(QStringLiteral("DialogScript: ") + message), __FILE__, __LINE__);
}
