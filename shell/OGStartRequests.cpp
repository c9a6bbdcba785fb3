/*
 * Keeps a queue of jobs and feeds them to the event loop. enqueue() appends an entry,
 * scheduleNext() posts runNext(), and that starts the front job with a callback that leads to
 * finished(), which reports the outcome and schedules the next entry. The queue moves on only
 * through that callback, so a job has to call it on every path, at once or later. The factories at
 * the end build such jobs around OGServiceProvider.
 */
#include "shell/OGStartRequests.h"

#include "shell/OGServiceProvider.h"

#include "mainwindow/OGMainWindowController.h"
#include "platform/core/Clock.h"
#include "platform/objectstore/ManagedObjectID.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Strings.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <expected>

OGStartRequests::OGStartRequests(QObject* parent) : QObject(parent) {}

OGStartRequests::~OGStartRequests() = default;

void OGStartRequests::enqueue(Job job, bool terminal, Reply reply)
{
    m_queue.push_back({std::move(job), terminal, std::move(reply)});
    scheduleNext();
}

void OGStartRequests::showFailure(const QString& failure)
{
    ui::Alert alert(ui::localizedString(QStringLiteral("Error")), ui::localizedFormat(QStringLiteral("%@"), failure));
    alert.setStyle(ui::Alert::Style::Critical);
    alert.addButton(ui::localizedString(QStringLiteral("OK")));
    ui::runModalAlert(alert);
}

void OGStartRequests::scheduleNext()
{
    // Three jobs enqueued in one turn post a single runNext(): the first sets m_scheduled and the
    // others return here. The second and third are started later through finished().
    if (m_running || m_scheduled || m_queue.empty())
        return;
    // From the event loop, never from inside the job that just ended.
    m_scheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_scheduled = false;
            runNext();
        },
        Qt::QueuedConnection);
}

void OGStartRequests::runNext()
{
    if (m_running || m_queue.empty())
        return;
    m_running = true;
    Entry entry = std::move(m_queue.front());
    m_queue.pop_front();
    auto called = std::make_shared<bool>(false);
    // A copy, because the entry moves into the callback below: the function being run must not be
    // the one moved from.
    Job job = entry.job;
    job([weakSelf = std::weak_ptr<OGStartRequests*>(m_self), entry = std::move(entry),
         called](std::optional<QString> failure) {
        if (*called)
            return;
        *called = true;
        // m_self goes with the queue. A late end then still answers the start, but shows no alert
        // and touches no member.
        if (const auto self = weakSelf.lock())
            (*self)->finished(entry, failure);
        else if (entry.reply)
            entry.reply(failure);
    });
}

void OGStartRequests::finished(const Entry& entry, const std::optional<QString>& failure)
{
    // The start hears first: it need not wait for the alert to be closed.
    if (entry.reply)
        entry.reply(failure);
    if (failure && !entry.terminal)
        showFailure(*failure);
    // Cleared only after the alert closes, so a job enqueued while it is open waits instead of
    // starting behind it.
    m_running = false;
    scheduleNext();
}

namespace {

std::optional<QString> outcome(const std::expected<objectstore::ManagedObjectID, QString>& made)
{
    if (made)
        return std::nullopt;
    return made.error();
}

// Hands the clipboard's content to the services, as a drop on the icon would.
std::optional<QString> addClipboard()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    const QList<OGServiceProvider::Content> contents =
        data ? OGServiceProvider::contentsOfPasteboard(*data) : QList<OGServiceProvider::Content>{};
    if (contents.isEmpty())
        return ui::localizedString(QStringLiteral("No service handler found for data in event."));
    // Has to live until handleOpenContents() returns, since the services look at the flag while
    // they run.
    const OGServiceProvider::UserRequestScope user;
    const auto result = OGServiceProvider::sharedServiceProvider().handleOpenContents(contents);
    return result.failure;
}

} // namespace

OGStartRequests::Job OGStartRequests::serviceJob(const QString& option, const QString& value)
{
    // The job runs in a later turn, so it keeps its own copies of both strings.
    return [option, value](Done done) {
        QMimeData pasteboard;
        pasteboard.setText(value);
        OGServiceProvider& provider = OGServiceProvider::sharedServiceProvider();
        const OGServiceProvider::UserRequestScope user;
        if (option == QLatin1String("--new-note"))
            done(outcome(provider.performImportTextAsNoteService(pasteboard)));
        else if (option == QLatin1String("--add-url"))
            done(outcome(provider.performImportURLService(pasteboard)));
        else if (option == QLatin1String("--new-bookmark"))
            done(outcome(provider.performImportTextAsBookmark(pasteboard)));
        else if (option == QLatin1String("--new-web-archive"))
            done(outcome(provider.performImportTextAsWebArchiveService(pasteboard)));
        else
            done(QStringLiteral("Unknown option “%1”.").arg(option));
    };
}

OGStartRequests::Job OGStartRequests::clipboardJob(std::shared_ptr<Clock> clock)
{
    return [clock = std::move(clock)](Done done) {
        auto* controller = OGMainWindowController::sharedMainWindowController();
        QWidget* window = controller ? controller->window() : nullptr;
        const QString unreadable = ui::localizedString(QStringLiteral("The clipboard could not be read."));
        if (!window) {
            done(unreadable);
            return;
        }
        controller->showWindow();
        window->raise();
        window->activateWindow();
        // A window that is already active may bring no focus change to wait for, so the clipboard
        // is read at once.
        if (window->isActiveWindow()) {
            done(addClipboard());
            return;
        }
        // Whichever comes first: the window's activation or the end of the wait.
        struct Wait
        {
            QMetaObject::Connection activation;
            std::unique_ptr<Timer> timer;
            bool ended = false;
        };
        auto wait = std::make_shared<Wait>();
        // Shared by the focus handler and the timer. The flag is set before done() runs, because
        // done() can open an alert whose event loop would let the other one fire.
        const auto end = [wait, done](std::optional<QString> failure) {
            if (wait->ended)
                return;
            wait->ended = true;
            QObject::disconnect(wait->activation);
            // The timer may be the caller: it goes once this turn is over.
            QMetaObject::invokeMethod(
                qApp, [wait] { wait->timer.reset(); }, Qt::QueuedConnection);
            done(std::move(failure));
        };
        QPointer<QWidget> guarded(window);
        // Both on the application, so that the job ends even when the window goes first.
        wait->activation = QObject::connect(qApp, &QGuiApplication::focusWindowChanged, qApp, [guarded, end] {
            // Focus moving to another window leaves the wait running; if the library window is
            // destroyed, only the timer can end it.
            if (guarded && guarded->isActiveWindow())
                end(addClipboard());
        });
        wait->timer = clock->createTimer(Clock::TimerKind::SingleShot, qApp, [end, unreadable] { end(unreadable); });
        wait->timer->start(ClipboardActivationMs);
    };
}
