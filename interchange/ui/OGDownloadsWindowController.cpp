/*
 * Shows the download manager's tasks as progress rows in one window. The manager's task list is
 * the model: the stack view asks for its count and rows through the data source methods, while
 * m_rows only caches the widget built for a task. The manager's add and remove notifications both
 * lead to tasksChanged(), which drops stale rows before it reloads the stack and the status text.
 * The window is built hidden; showWindow(), called directly or through the hooks, brings it up.
 */
#include "interchange/ui/OGDownloadsWindowController.h"

#include "interchange/OGDownloadManager.h"
#include "interchange/OGWebArchiveDownloadTask.h"
#include "interchange/ui/OGWebArchiveDownloadProgressView.h"
#include "platform/core/SharedInstance.h"

#include "appkit/extensions/WindowExtensions.h"
#include "appkit/views/OGStackView.h"

#include "platform/core/NotificationCenter.h"
#include "platform/ui/Strings.h"
#include "platform/ui/WindowFrameAutosave.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {
// Constant-initialized, so it is ready whatever the order in which other static objects are set
// up.
constinit SharedInstance<OGDownloadsWindowController> sharedController;
} // namespace

OGDownloadsWindowController& OGDownloadsWindowController::sharedDownloadsWindowController()
{
    // The constructor is private, which std::make_unique could not reach; a lambda inside a member
    // function can.
    return *sharedController.get(
        [] { return std::unique_ptr<OGDownloadsWindowController>(new OGDownloadsWindowController); });
}

void OGDownloadsWindowController::resetShared()
{
    sharedController.reset();
}

OGDownloadManager::WindowHooks OGDownloadsWindowController::windowHooks()
{
    return {[] {
                // Looks for the controller without making one, so asking about visibility has no
                // side effect.
                OGDownloadsWindowController* controller = sharedController.existing();
                return controller && controller->m_window->isVisible();
            },
            [] { sharedDownloadsWindowController().showWindow(); },
            [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }};
}

OGDownloadsWindowController::OGDownloadsWindowController()
{
    m_window = std::make_unique<QWidget>(nullptr, Qt::Window);
    m_window->setObjectName(QStringLiteral("OGDownloadsWindow"));
    m_window->setWindowTitle(ui::localizedString(QStringLiteral("Downloads")));

    m_scrollView = new QScrollArea(m_window.get());
    m_scrollView->setWidgetResizable(true);
    m_scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_stackView = new OGStackView;
    m_stackView->setDefaultRowHeight(OGWebArchiveDownloadProgressView::RowHeight);
    // The scroll area takes ownership of the stack view, which is why that is made without a
    // parent.
    m_scrollView->setWidget(m_stackView);
    m_stackView->setDataSource(this);

    m_clearButton = new QPushButton(ui::localizedString(QStringLiteral("Clear")), m_window.get());
    m_clearButton->setObjectName(QStringLiteral("clearButton"));
    connect(m_clearButton, &QPushButton::clicked, this, &OGDownloadsWindowController::clearCompletedTasks);
    m_statusField = new QLabel(m_window.get());
    m_statusField->setObjectName(QStringLiteral("statusTextField"));
    m_statusField->setAlignment(Qt::AlignCenter);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(6, 2, 6, 4);
    bottom->addWidget(m_clearButton);
    bottom->addWidget(m_statusField, 1);
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_scrollView, 1);
    layout->addLayout(bottom);

    // First at the bottom right of the screen; a saved frame wins.
    m_window->resize(340, 300);
    moveWindowToScreenCorner(m_window.get(), Qt::BottomRightCorner);
    new ui::WindowFrameAutosave(m_window.get(), FrameAutosaveName);

    auto& center = NotificationCenter::defaultCenter();
    m_addObservation = center.addObserver(OGDownloadManager::DidAddDownloadTaskNotification, nullptr,
                                          [this](const Notification&) { tasksChanged(true); });
    m_removeObservation = center.addObserver(OGDownloadManager::DidRemoveDownloadTaskNotification, nullptr,
                                             [this](const Notification&) { tasksChanged(false); });
    // Tasks added before the window was made were announced when nobody here was listening, so the
    // first fill is done by hand.
    m_stackView->reloadSubviews();
    updateStatusText();
}

OGDownloadsWindowController::~OGDownloadsWindowController()
{
    // The observers go first, as their callbacks capture this. The data source is cleared before
    // the rows are deleted because the stack view lives on until m_window is destroyed, after this
    // body, and must not call back into the controller by then.
    m_addObservation.reset();
    m_removeObservation.reset();
    m_stackView->setDataSource(nullptr);
    // A row already deleted elsewhere reads as null through its QPointer, and deleting null does
    // nothing.
    for (const auto& row : std::as_const(m_rows))
        delete row.data();
}

void OGDownloadsWindowController::showWindow()
{
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void OGDownloadsWindowController::clearCompletedTasks()
{
    OGDownloadManager::sharedManager().clearCompletedTasks();
}

int OGDownloadsWindowController::numberOfViewsInStackView(OGStackView*)
{
    return int(OGDownloadManager::sharedManager().tasks().size());
}

QWidget* OGDownloadsWindowController::stackView(OGStackView*, int index)
{
    const auto& tasks = OGDownloadManager::sharedManager().tasks();
    return index >= 0 && index < tasks.size() ? rowForTask(tasks.at(index)) : nullptr;
}

QWidget* OGDownloadsWindowController::rowForTask(OGDownloadTask* task)
{
    // The lookup inserts a null entry for an unknown task, so a null row means never built or
    // deleted since, and both are built anew. A task that is not a web archive download keeps a
    // null row, which the stack view then receives.
    QPointer<QWidget>& row = m_rows[task];
    if (!row) {
        if (auto* archiveTask = qobject_cast<OGWebArchiveDownloadTask*>(task))
            row = new OGWebArchiveDownloadProgressView(archiveTask);
    }
    return row;
}

void OGDownloadsWindowController::tasksChanged(bool added)
{
    // Rows of tasks that are gone go with them.
    const auto& tasks = OGDownloadManager::sharedManager().tasks();
    // Keys are compared as pointers and not followed, so it does not matter here whether a removed
    // task still exists.
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (!tasks.contains(it.key())) {
            // The row stays alive until control is back in the event loop: past the reload below,
            // and past a handler of the row itself if that led here.
            if (it.value())
                it.value()->deleteLater();
            // erase() returns the next entry, so only the other branch advances.
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }
    m_stackView->reloadSubviews();
    updateStatusText();
    // Only an addition scrolls, to the last row: with 4 tasks, index 3.
    if (added && !tasks.isEmpty())
        m_stackView->scrollSubviewAtIndexToVisible(int(tasks.size()) - 1);
}

void OGDownloadsWindowController::updateStatusText()
{
    const qsizetype count = OGDownloadManager::sharedManager().tasks().size();
    if (count == 0) {
        m_statusField->clear();
        return;
    }
    // Before localization, 1 task reads "1 Download" and 3 read "3 Downloads"; with none the field
    // stays empty.
    const QString word = ui::localizedString(count == 1 ? QStringLiteral("Download") : QStringLiteral("Downloads"));
    m_statusField->setText(ui::localizedFormat(QStringLiteral("%lu %@"), quint64(count), word));
}

QRect OGDownloadsWindowController::zoomedFrame()
{
    const qsizetype count = OGDownloadManager::sharedManager().tasks().size();
    // An empty list is sized like a single task.
    const int contentHeight = count > 1 ? m_stackView->totalSubviewHeight() : ZoomedSingleTaskHeight;
    // The scroll view's frame around that content: its border and the
    // vertical scroller it shows now.
    const int frame = 2 * m_scrollView->frameWidth();
    const int scroller =
        m_scrollView->verticalScrollBar()->isVisible() ? m_scrollView->verticalScrollBar()->width() : 0;
    // Only the scroll view's difference is applied to the window, so the button row keeps its
    // height. With a 1 pixel border, no scroller and one task, 287 by 100 is wanted; a scroll view
    // of 340 by 260 in a window of 340 by 300 then gives a window of 287 by 140.
    const QSize wanted(ZoomedContentWidth + frame + scroller, contentHeight + frame);
    const QSize current = m_scrollView->size();
    const QRect window = m_window->geometry();
    return QRect(window.topLeft(), window.size() + (wanted - current));
}

void OGDownloadsWindowController::zoom()
{
    // zoomedFrame() starts from geometry(), which leaves out the title bar, so setGeometry() is
    // its counterpart.
    m_window->setGeometry(zoomedFrame());
}
