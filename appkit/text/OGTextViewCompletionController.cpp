/*
 * Lets the user pick a completion from a floating panel while the candidate already stands in the
 * client's text. displayCompletions() records the client, the range and the typed word, fills and
 * places the panel, then blocks in a nested event loop that an application-wide event filter
 * steers. Up and Down move the selection, and each move puts another candidate into the client;
 * finishLoop() notes how the choice ended, and displayCompletions() then makes the final
 * insertion. Input that ended the list but was meant for something else is queued and delivered
 * last, when a new list may be opened again.
 */
#include "appkit/text/OGTextViewCompletionController.h"

#include "appkit/text/OGTextViewCompletionWindow.h"
#include "platform/core/Clock.h"
#include "platform/core/SharedInstance.h"

#include <QApplication>
#include <QEventLoop>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScreen>
#include <QStringListModel>
#include <QTableView>
#include <QWindow>
#include <cmath>

namespace {

// Room around a candidate's text in its cell.
constexpr int CellTextMargin = 6;
// The panel stays visible for this long after a key that cancels by being typed, so a client that
// completes again on that key reuses the panel without a flicker.
constexpr qint64 DelayedEndMSecs = 100;

// Pressed alone, these keys must not end the list: Shift comes before the capital it produces, and
// only the letter itself should count.
bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return true;
    default:
        return false;
    }
}

// Without a widget the primary screen counts; without a screen, a fixed rectangle keeps the size
// and position arithmetic meaningful.
QRect availableGeometryFor(const QWidget* widget)
{
    if (QScreen* screen = widget ? widget->screen() : QGuiApplication::primaryScreen())
        return screen->availableGeometry();
    return {0, 0, 1024, 768};
}

} // namespace

namespace {
constinit SharedInstance<OGTextViewCompletionController> sharedCompletionController;
} // namespace

OGTextViewCompletionController& OGTextViewCompletionController::sharedController()
{
    // Its window ends with the other shared services, before the application object.
    return *sharedCompletionController.get(
        [] { return std::unique_ptr<OGTextViewCompletionController>(new OGTextViewCompletionController); });
}

// setModel() gives the table a new selection model, so selectionChanged can be connected only
// after it. setClock() creates the timer that displayCompletions() and endDisplay() use without a
// null check, so it has to run before either of them.
OGTextViewCompletionController::OGTextViewCompletionController()
    : m_window(std::make_unique<OGTextViewCompletionWindow>()), m_model(new QStringListModel(this))
{
    QTableView* table = m_window->tableView();
    table->setModel(m_model);
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { reactToSelectionDidChange(); });
    connect(table, &QAbstractItemView::doubleClicked, this, [this] { tableViewDoubleAction(); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive)
            applicationWillResignActive();
    });
    setClock(Clock::system());
}

// Defined here because the header only forward-declares types held by its unique_ptr members, and
// deleting them needs the full types.
OGTextViewCompletionController::~OGTextViewCompletionController() = default;

QTableView* OGTextViewCompletionController::tableView() const
{
    return m_window->tableView();
}

// A timer comes from one clock, so a new clock needs a new timer. A pause already under way starts
// again at its full length; otherwise nothing would take the panel down.
void OGTextViewCompletionController::setClock(std::shared_ptr<Clock> clock)
{
    const bool pending = m_delayedEnd && m_delayedEnd->isActive();
    m_clock = std::move(clock);
    m_delayedEnd = m_clock->createTimer(Clock::TimerKind::SingleShot, this, [this] { endDisplay(); });
    if (pending)
        m_delayedEnd->start(DelayedEndMSecs);
}

// Also true during the pause after a cancelling key, since client and panel are kept until
// endDisplay().
bool OGTextViewCompletionController::isVisibleForClient(const OGTextViewCompletionClient* client) const
{
    return client && m_client == client && m_window->isVisible();
}

QString OGTextViewCompletionController::currentCompletionString() const
{
    const QModelIndexList rows = tableView()->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return m_originalString;
    return m_completions.value(rows.first().row(), m_originalString);
}

void OGTextViewCompletionController::displayCompletions(const QStringList& completions, int indexOfSelectedItem,
                                                        const TextRange& partialWordRange,
                                                        OGTextViewCompletionClient* client)
{
    // m_running turns away a nested call, such as one from a client that completes again inside
    // insertCompletion() while browsing: there is a single loop and a single set of state.
    if (!client || !client->completionWidget() || m_running)
        return;
    QWidget* widget = client->completionWidget();
    // A panel still up from the pause is kept for the same client in the same window; for another
    // client or window the old session is cleared first.
    if (m_window->isVisible() && (m_client != client || m_clientWindow != widget->window()))
        endDisplay();

    // A pause left from the previous list would otherwise run out and hide the new one.
    m_delayedEnd->stop();
    QTableView* table = tableView();
    {
        // Silenced because clearing the selection would call reactToSelectionDidChange() while the
        // client and range may still be those of the previous list.
        const QSignalBlocker blocker(table->selectionModel());
        table->clearSelection();
        m_completions = completions;
        m_model->setStringList(completions);
    }
    m_completionRange = partialWordRange;
    // Read before the first candidate is shown: from then on the client's text holds a candidate
    // where the typed word was.
    m_originalString = client->completionText().mid(partialWordRange.location, partialWordRange.length);
    m_client = client;
    m_clientWidget = widget;
    m_clientWindow = widget->window();

    m_textMovement = OGTextMovement::Other;
    if (!completions.isEmpty()) {
        // With three candidates, -1 gives row 0 and 7 gives row 2.
        const int row = std::clamp(indexOfSelectedItem < 0 ? 0 : indexOfSelectedItem, 0, int(completions.size()) - 1);
        const QSignalBlocker blocker(table->selectionModel());
        table->selectRow(row);
        table->scrollTo(m_model->index(row));
    }
    // The row was selected with signals blocked, so the first candidate is inserted by this direct
    // call, exactly once and with the movement Other.
    reactToSelectionDidChange();
    if (!m_clientWidget) // the client may go away while it shows the first candidate
        return endDisplay();

    resizeCompletionWindow();
    repositionCompletionWindow();
    m_window->show();
    m_window->raise();

    runEventLoop();

    // Tested before m_client is used again, as that is a plain pointer and may dangle once the
    // client has gone.
    if (m_clientWentAway || !m_clientWidget) {
        // Nothing is inserted into a view that is gone or no longer shown.
        endDisplay();
    } else if (m_textMovement == OGTextMovement::Cancel) {
        // Browsing has replaced the typed word, so cancelling has to put it back. Escape, a click
        // elsewhere or losing the application closes the panel at once; an ordinary key leaves it
        // up for the pause.
        m_client->insertCompletion(m_originalString, m_completionRange, OGTextMovement::Cancel, true);
        if (m_endDisplayImmediately)
            endDisplay();
        else
            m_delayedEnd->start(DelayedEndMSecs);
    } else {
        m_client->insertCompletion(currentCompletionString(), m_completionRange, m_textMovement, true);
        endDisplay();
    }
    // Comes last because a delivered key may make the client call displayCompletions() again,
    // which needs this session to be finished.
    deliverRepostedEvents();
}

// Leaves m_repostedEvents alone, since displayCompletions() still has to deliver them after this
// call.
void OGTextViewCompletionController::endDisplay()
{
    m_delayedEnd->stop();
    m_window->hide();
    m_textMovement = OGTextMovement::Other;
    m_eventLoopDone = m_endDisplayImmediately = m_shouldRepostCurrentEvent = m_clientWentAway = false;
    m_client = nullptr;
    m_clientWidget.clear();
    m_clientWindow.clear();
    m_completions.clear();
    {
        const QSignalBlocker blocker(tableView()->selectionModel());
        m_model->setStringList({});
    }
    m_originalString.clear();
    m_completionRange = {NotFound, 0};
}

// Inserts a preview, not a final choice. The range stays the one from the opening of the list,
// however long the candidate shown before was.
void OGTextViewCompletionController::reactToSelectionDidChange()
{
    const QModelIndexList rows = tableView()->selectionModel()->selectedRows();
    if (rows.isEmpty() || !m_client || !m_clientWidget)
        return;
    m_client->insertCompletion(m_completions.value(rows.first().row()), m_completionRange, m_textMovement, false);
}

void OGTextViewCompletionController::tableViewDoubleAction()
{
    if (m_running && !m_eventLoopDone)
        finishLoop(OGTextMovement::Return, false, false);
}

QSize OGTextViewCompletionController::completionWindowSize(int widestCellWidth, int rowHeight, int rowCount,
                                                           const QRect& availableScreen)
{
    // The lower bound of 100 is applied after the third of the screen, so it wins on a narrow
    // screen until the last line limits the width to the screen itself.
    const int width = std::max(std::min(widestCellWidth + 15, availableScreen.width() / 3), 100);
    int height = 0;
    if (rowHeight > 0) {
        const double limited = std::min(double(rowHeight) * rowCount, availableScreen.height() / 3.0);
        // Rounding up shows whole rows and may exceed a third of the screen by less than one row:
        // 30 rows of 18 on a height of 900 are limited to 300, which gives 17 rows or 306.
        height = rowHeight * int(std::ceil(limited / rowHeight));
    }
    return {std::min(width, availableScreen.width()), std::min(height, availableScreen.height())};
}

QPoint OGTextViewCompletionController::completionWindowOrigin(const QRect& wordRect, const QSize& windowSize,
                                                              const QRect& availableScreen)
{
    const int x = wordRect.x() - 2;
    const int below = wordRect.y() + wordRect.height();
    // For a word at y 700 with height 16 and a panel of 306, the bottom would be at 1022; on a
    // screen ending at 900 the panel therefore goes above, at 394.
    if (below + windowSize.height() <= availableScreen.y() + availableScreen.height())
        return {x, below};
    return {x, wordRect.y() - windowSize.height()};
}

void OGTextViewCompletionController::resizeCompletionWindow()
{
    QTableView* table = tableView();
    const QFontMetrics metrics(table->font());
    int widest = 0;
    for (const QString& completion : std::as_const(m_completions))
        widest = std::max(widest, metrics.horizontalAdvance(completion) + CellTextMargin);
    const QSize size = completionWindowSize(widest, table->verticalHeader()->defaultSectionSize(),
                                            int(m_completions.size()), availableGeometryFor(m_clientWidget));
    // An empty list has height 0, so the size is raised to at least one pixel each way.
    m_window->setFixedSize(size.expandedTo(QSize(1, 1)));
}

void OGTextViewCompletionController::repositionCompletionWindow()
{
    const QRect available = availableGeometryFor(m_clientWidget);
    const std::optional<QRect> rect = m_client->completionRectForRange(m_completionRange);
    if (!rect) {
        QRect frame(QPoint(), m_window->size());
        frame.moveCenter(available.center());
        m_window->move(frame.topLeft());
        return;
    }
    const QRect global(m_clientWidget->mapToGlobal(rect->topLeft()), rect->size());
    m_window->move(completionWindowOrigin(global, m_window->size(), available));
}

void OGTextViewCompletionController::runEventLoop()
{
    m_textMovement = OGTextMovement::Other;
    // Flags and queued events of an earlier run must not decide the outcome of this one.
    m_eventLoopDone = m_endDisplayImmediately = m_shouldRepostCurrentEvent = m_clientWentAway = false;
    m_repostedEvents.clear();

    QEventLoop loop;
    m_loop = &loop;
    m_running = true;
    // Dropped again after the loop, so that repeated completions in one widget do not pile up
    // connections.
    const QMetaObject::Connection gone =
        connect(m_clientWidget, &QObject::destroyed, this, [this] { endLoopWithoutCompleting(); });
    // A filter on the application sees events before their receivers do, which lets the list take
    // keys although the focus stays in the client.
    qApp->installEventFilter(this);
    loop.exec();
    qApp->removeEventFilter(this);
    disconnect(gone);
    m_running = false;
    m_loop = nullptr;
}

// exit() only asks the loop to return, and further events may still arrive before it does.
// m_eventLoopDone marks that interval, in which eventFilter() queues input instead of acting on
// it.
void OGTextViewCompletionController::finishLoop(OGTextMovement movement, bool endImmediately, bool repost)
{
    m_textMovement = movement;
    m_endDisplayImmediately = endImmediately;
    m_shouldRepostCurrentEvent = repost;
    m_eventLoopDone = true;
    if (m_loop)
        m_loop->exit();
}

void OGTextViewCompletionController::endLoopWithoutCompleting()
{
    if (!m_running)
        return;
    // Set even if the loop has already been told to finish: a candidate accepted just before the
    // client vanished must not be inserted either.
    m_clientWentAway = true;
    if (!m_eventLoopDone)
        finishLoop(OGTextMovement::Cancel, true, false);
}

// Unlike a vanished client, this one is still there and gets its typed word back. The state signal
// and the deactivation event can both lead here; the second finds the loop done and does nothing.
void OGTextViewCompletionController::applicationWillResignActive()
{
    if (m_running && !m_eventLoopDone)
        finishLoop(OGTextMovement::Cancel, true, false);
}

// Qt delivers input to the native window object as well as to widgets, so both kinds have to be
// recognised.
bool OGTextViewCompletionController::belongsToWindow(const QObject* object) const
{
    if (auto* window = qobject_cast<const QWindow*>(object))
        return window == m_window->windowHandle();
    auto* widget = qobject_cast<const QWidget*>(object);
    return widget && widget->window() == m_window.get();
}

// Ancestors count because hiding or moving one of them takes the client out of view too.
bool OGTextViewCompletionController::isClientOrAncestor(const QObject* object) const
{
    for (const QWidget* widget = m_clientWidget; widget; widget = widget->parentWidget()) {
        if (widget == object)
            return true;
    }
    return m_clientWidget && m_clientWidget->window()->windowHandle() == object;
}

bool OGTextViewCompletionController::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_running)
        return false;
    switch (event->type()) {
    case QEvent::Hide:
    case QEvent::ParentChange:
    case QEvent::Close:
        // The list belongs to a view that is shown in its window; once it is
        // hidden or moved elsewhere, nothing more goes into it.
        if (isClientOrAncestor(watched))
            endLoopWithoutCompleting();
        return false;
    case QEvent::ApplicationDeactivate:
        applicationWillResignActive();
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
        break;
    default:
        return false;
    }
    // Clicks and scrolling inside the panel work as usual, and so do the arrow keys that
    // handleKeyPress() forwards to the table.
    if (belongsToWindow(watched))
        return false;
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys go to the list, not to shortcuts, while it is up.
        event->accept();
        return true;
    }
    if (m_eventLoopDone) {
        // Input that arrives before the loop has unwound follows the event
        // that ended it, in order, once the list has done its work.
        m_repostedEvents.emplace_back(watched, event->clone());
        return true;
    }
    switch (event->type()) {
    case QEvent::KeyPress:
        return handleKeyPress(watched, static_cast<QKeyEvent*>(event));
    case QEvent::KeyRelease:
        return false;
    case QEvent::MouseButtonRelease:
        return false;
    case QEvent::MouseMove:
        // Moving the pointer with no button held is mere hovering and leaves the list open; a drag
        // cancels it.
        if (static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton)
            return false;
        break;
    default:
        break;
    }
    // A press, drag or scroll outside the list cancels it and then reaches
    // what it was aimed at.
    finishLoop(OGTextMovement::Cancel, true, true);
    // Qt owns the event only for the length of this call, so the queue keeps a clone.
    m_repostedEvents.emplace_back(watched, event->clone());
    return true;
}

bool OGTextViewCompletionController::handleKeyPress(QObject* receiver, QKeyEvent* event)
{
    const int key = event->key();
    if (isModifierKey(key))
        return false;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        finishLoop(OGTextMovement::Return, false, false);
        return true;
    case Qt::Key_Tab:
        // Both outcomes accept the candidate and swallow the key; only the movement told to the
        // client differs.
        finishLoop(m_client && m_client->acceptsTabMovement() ? OGTextMovement::Tab : OGTextMovement::Return, false,
                   false);
        return true;
    case Qt::Key_Escape:
        finishLoop(OGTextMovement::Cancel, true, false);
        return true;
    case Qt::Key_Period:
        // Control with a period cancels like Escape, while a plain period falls through and counts
        // as typed text.
        if (event->modifiers() & Qt::ControlModifier) {
            finishLoop(OGTextMovement::Cancel, true, false);
            return true;
        }
        break;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        // Set before the key is sent, because the table changes its selection inside sendEvent()
        // and reactToSelectionDidChange() passes this value on.
        m_textMovement = key == Qt::Key_Up ? OGTextMovement::Up : OGTextMovement::Down;
        std::unique_ptr<QEvent> copy(event->clone());
        QCoreApplication::sendEvent(tableView(), copy.get());
        return true;
    }
    case Qt::Key_Left:
        finishLoop(OGTextMovement::Left, false, false);
        return true;
    case Qt::Key_Right:
        finishLoop(OGTextMovement::Right, false, false);
        return true;
    default:
        break;
    }
    // Any other key gives the typed word back and then acts as typed.
    finishLoop(OGTextMovement::Cancel, false, true);
    m_repostedEvents.emplace_back(receiver, event->clone());
    return true;
}

void OGTextViewCompletionController::deliverRepostedEvents()
{
    // Taken out of the member first, as a delivered event can open a new list, whose loop clears
    // and refills that queue.
    auto events = std::move(m_repostedEvents);
    m_repostedEvents.clear();
    for (auto& [receiver, event] : events) {
        // An earlier event in the queue may have destroyed this receiver, in which case its event
        // is dropped.
        if (receiver)
            QCoreApplication::sendEvent(receiver, event.get());
    }
}
