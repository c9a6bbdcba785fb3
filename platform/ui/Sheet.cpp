#include "platform/ui/Sheet.h"

#include "platform/ui/AlertBox.h"
#include "platform/ui/DialogHook.h"
#include "platform/ui/UiLogging.h"

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <deque>
#include <exception>

namespace ui {

namespace {

struct Waiting
{
    QPointer<QDialog> dialog;
    Sheet::DidEnd didEnd;
};

// The sheets of one top-level window: the one shown and those waiting their turn.
struct WindowSheets
{
    QPointer<QDialog> current;
    Sheet::DidEnd didEnd;
    // While the ended sheet's didEnd runs, a sheet it begins waits behind
    // those that were waiting already.
    bool ending = false;
    std::deque<Waiting> waiting;
};

QHash<QWidget*, WindowSheets>& windows()
{
    static QHash<QWidget*, WindowSheets> sheets;
    return sheets;
}

QSet<const QDialog*>& modalDialogs()
{
    static QSet<const QDialog*> running;
    return running;
}

// No exception from a completion crosses the event loop.
void callDidEnd(const Sheet::DidEnd& didEnd, int code)
{
    if (!didEnd)
        return;
    try {
        didEnd(code);
    } catch (const std::exception& e) {
        qCCritical(lcUi, "a sheet's completion raised: %s", e.what());
    } catch (...) {
        qCCritical(lcUi, "a sheet's completion raised an unknown exception");
    }
}

int replyCode(QDialog* dialog, int result)
{
    if (auto* box = qobject_cast<AlertBox*>(dialog))
        return box->reply().code;
    return result;
}

// Where a sheet drops from: the middle of the window's top edge, or as much
// lower as the window asks, within its height.
void place(QDialog* dialog, QWidget* window)
{
    dialog->adjustSize();
    const QRect frame = window->geometry();
    const int offset = qBound(0, window->property(Sheet::TopOffsetProperty).toInt(), frame.height());
    dialog->move(frame.x() + (frame.width() - dialog->width()) / 2, frame.y() + offset);
}

void showNext(QWidget* window);

void finished(QWidget* window, QDialog* dialog, int result)
{
    auto found = windows().find(window);
    if (found == windows().end() || found->current != dialog)
        return;
    const int code = replyCode(dialog, result);
    const Sheet::DidEnd didEnd = std::move(found->didEnd);
    found->current = nullptr;
    found->didEnd = {};
    found->ending = true;

    QPointer<QWidget> alive = window;
    callDidEnd(didEnd, code);
    dialog->deleteLater();
    if (!alive)
        return;
    found = windows().find(window);
    if (found == windows().end())
        return;
    found->ending = false;
    showNext(window);
}

void show(QWidget* window, QDialog* dialog, Sheet::DidEnd didEnd)
{
    WindowSheets& sheets = windows()[window];
    sheets.current = dialog;
    sheets.didEnd = std::move(didEnd);
    QObject::connect(dialog, &QDialog::finished, window,
                     [window, dialog](int result) { finished(window, dialog, result); });
    // A sheet deleted while shown ends without a code; the next one still comes.
    QObject::connect(dialog, &QObject::destroyed, window, [window] {
        auto found = windows().find(window);
        if (found != windows().end() && found->current.isNull() && !found->ending) {
            found->didEnd = {};
            showNext(window);
        }
    });
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    // Placed once shown: message boxes settle their size as they show.
    place(dialog, window);
    detail::dialogOpened(qobject_cast<AlertBox*>(dialog) ? DialogKind::AlertSheet : DialogKind::Sheet, dialog, window);
}

void showNext(QWidget* window)
{
    auto found = windows().find(window);
    if (found == windows().end() || found->current)
        return;
    while (!found->waiting.empty()) {
        Waiting next = std::move(found->waiting.front());
        found->waiting.pop_front();
        if (next.dialog) {
            show(window, next.dialog, std::move(next.didEnd));
            return;
        }
    }
}

} // namespace

void Sheet::begin(QDialog* dialog, QWidget* window, DidEnd didEnd)
{
    if (!dialog)
        return;
    if (!window) {
        const int code = runModal(dialog);
        callDidEnd(didEnd, code);
        dialog->deleteLater();
        return;
    }
    QWidget* top = window->window();
    // Owned by the window and kept above it; a dialog of ours never outlives its window.
    dialog->setParent(top, (dialog->windowFlags() & ~Qt::WindowType_Mask) | Qt::Dialog);
    if (!windows().contains(top))
        QObject::connect(top, &QObject::destroyed, [top] { windows().remove(top); });
    WindowSheets& sheets = windows()[top];
    if (sheets.current || sheets.ending || !sheets.waiting.empty()) {
        sheets.waiting.push_back({dialog, std::move(didEnd)});
        return;
    }
    show(top, dialog, std::move(didEnd));
}

void Sheet::end(QDialog* dialog, int code)
{
    if (!dialog)
        return;
    for (auto sheets = windows().begin(); sheets != windows().end(); ++sheets) {
        if (sheets->current == dialog)
            break; // ended below, through the dialog, as its own buttons end it
        for (auto waiting = sheets->waiting.begin(); waiting != sheets->waiting.end(); ++waiting) {
            if (waiting->dialog == dialog) {
                const DidEnd didEnd = std::move(waiting->didEnd);
                sheets->waiting.erase(waiting);
                callDidEnd(didEnd, code);
                dialog->deleteLater();
                return;
            }
        }
    }
    if (auto* box = qobject_cast<AlertBox*>(dialog))
        box->answer(code);
    else
        dialog->done(code);
}

QDialog* Sheet::attachedSheet(QWidget* window)
{
    if (!window)
        return nullptr;
    const auto found = windows().constFind(window->window());
    return found == windows().cend() ? nullptr : found->current.data();
}

int runModal(QDialog* dialog)
{
    if (!dialog)
        return Sheet::Cancel;
    modalDialogs().insert(dialog);
    dialog->setWindowModality(Qt::ApplicationModal);
    const DialogKind kind = qobject_cast<AlertBox*>(dialog) ? DialogKind::ModalAlert : DialogKind::ModalDialog;
    // The hook hears of the dialog from inside its modal loop, where it is shown.
    QPointer<QDialog> opened = dialog;
    QTimer::singleShot(0, dialog, [opened, kind] {
        if (opened && opened->isVisible())
            detail::dialogOpened(kind, opened, nullptr);
    });
    const int result = dialog->exec();
    modalDialogs().remove(dialog);
    if (!opened)
        return Sheet::Cancel; // deleted with its parent while it ran
    return replyCode(dialog, result);
}

bool isDialogOpen(const QDialog* dialog)
{
    if (!dialog)
        return false;
    // A modal dialog that was ended is hidden at once; its loop returns later.
    if (modalDialogs().contains(dialog))
        return dialog->isVisible();
    for (const WindowSheets& sheets : std::as_const(windows())) {
        if (sheets.current.data() == dialog)
            return true;
        for (const Waiting& waiting : sheets.waiting) {
            if (waiting.dialog.data() == dialog)
                return true;
        }
    }
    return false;
}

} // namespace ui
