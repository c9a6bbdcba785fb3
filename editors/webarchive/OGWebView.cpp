/*
 * Shows a saved page on the shared archive profile and hands the engine's decisions to a delegate:
 * navigations and new windows through the page, context menus through the view. View and page each
 * hold the delegate as a plain pointer they don't own, so setDelegate() sets both, and the owner
 * has to clear it before the delegate dies. The view also filters the events of its child widgets
 * to remember when the user last pressed something.
 */
#include "editors/webarchive/OGWebView.h"

#include "editors/webarchive/OGWebArchiveProfile.h"
#include "platform/core/Clock.h"
#include "platform/ui/MenuMnemonics.h"
#include "platform/webarchive/WebPreferences.h"

#include <QChildEvent>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QMenu>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineFindTextResult>
#include <algorithm>
#include <cmath>

OGWebViewDelegate::~OGWebViewDelegate() = default;

namespace {

// Catches the address a new-window request would load, and goes away. It is
// on the archive profile, so even this first request never leaves the machine.
class NewWindowCatcherPage : public QWebEnginePage
{
public:
    NewWindowCatcherPage(QWebEngineProfile* profile, std::function<void(const QUrl&)> caught, QObject* parent)
        : QWebEnginePage(profile, parent), m_caught(std::move(caught))
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        // std::exchange empties the callback before calling it, so another navigation arriving
        // before the deferred deletion isn't reported twice. An empty address or "about:blank"
        // names nothing to open and is dropped.
        if (m_caught && !url.isEmpty() && url != QUrl(QStringLiteral("about:blank")))
            std::exchange(m_caught, {})(url);
        // Deferred because the engine is still inside a call on this page.
        deleteLater();
        return false;
    }

private:
    std::function<void(const QUrl&)> m_caught;
};

// Holds the view weakly: once the view is gone, searches answer false, the selection is empty and
// view() is null.
class WebViewFinderTarget : public OGTextFinderTarget
{
public:
    explicit WebViewFinderTarget(OGWebView* view) : m_view(view) {}

    bool respondsTo(Operation operation) const override
    {
        return operation == Operation::Find || operation == Operation::FindWithCompletion
               || operation == Operation::SelectedString;
    }
    bool findString(const QString&, int, bool, bool, bool) override
    {
        // The answer comes from the renderer; the finder asks with a completion.
        return false;
    }
    void findString(const QString& string, int, bool caseInsensitive, bool backwards, bool,
                    const FindCompletion& completion) override
    {
        if (!m_view) {
            // Answered even without a view, so a finder waiting for its completion isn't left
            // hanging.
            if (completion)
                completion(false);
            return;
        }
        QWebEnginePage::FindFlags flags;
        // The engine ignores case by default, so the flag is the reverse of the argument.
        if (!caseInsensitive)
            flags |= QWebEnginePage::FindCaseSensitively;
        if (backwards)
            flags |= QWebEnginePage::FindBackward;
        // The callback captures only the completion, so it doesn't depend on this target still
        // existing when the result comes.
        m_view->page()->findText(string, flags, [completion](const QWebEngineFindTextResult& result) {
            if (completion)
                completion(result.numberOfMatches() > 0);
        });
    }
    QString selectedString() const override { return m_view ? m_view->selectedText() : QString(); }
    QWidget* view() const override { return m_view; }

private:
    QPointer<OGWebView> m_view;
};

} // namespace

OGWebArchivePage::OGWebArchivePage(QObject* parent) : QWebEnginePage(OGWebArchiveProfile::sharedProfile(), parent)
{
    // The page's own settings, not only the profile's: a page keeps what it
    // read from the profile when it was made.
    WebPreferences& preferences = WebPreferences::standardPreferences();
    OGWebArchiveProfile::applyPreferences(settings(), preferences);
    connect(&preferences, &WebPreferences::changed, this,
            [this, &preferences] { OGWebArchiveProfile::applyPreferences(settings(), preferences); });
}

bool OGWebArchivePage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    // Without a delegate every navigation is accepted, so a delegate that is to judge the first
    // load must be set before it.
    return m_delegate ? m_delegate->webViewShouldNavigate(url, type, isMainFrame) : true;
}

QWebEnginePage* OGWebArchivePage::createWindow(WebWindowType)
{
    // The address comes after this call has returned, hence the guarded pointer. The catcher is a
    // child of this page, so one that never receives a navigation goes when the page does.
    QPointer<OGWebArchivePage> self(this);
    return new NewWindowCatcherPage(
        profile(),
        [self](const QUrl& url) {
            if (self && self->m_delegate)
                self->m_delegate->webViewRequestsNewWindow(url);
        },
        this);
}

OGWebView::OGWebView(QWidget* parent) : QWebEngineView(parent), m_finderTarget(new WebViewFinderTarget(this))
{
    m_page = new OGWebArchivePage(this);
    setPage(m_page);
    setAcceptDrops(false);
    setTextFinderTarget(this, m_finderTarget.get());
}

OGWebView::~OGWebView()
{
    // Withdrawn first, since the target itself is destroyed with the members after this body.
    setTextFinderTarget(this, nullptr);
    // The page goes before the view, so the engine never paints into a
    // view that is half gone.
    if (m_page) {
        // Cleared first so that nothing the engine does during the teardown reaches the owner.
        m_page->setDelegate(nullptr);
        setPage(nullptr);
        delete m_page;
    }
}

void OGWebView::setDelegate(OGWebViewDelegate* delegate)
{
    m_delegate = delegate;
    m_page->setDelegate(delegate);
}

void OGWebView::setAllowsUndo(bool allows)
{
    m_allowsUndo = allows;
    for (auto action : {QWebEnginePage::Undo, QWebEnginePage::Redo})
        if (QAction* undo = m_page->action(action))
            undo->setVisible(allows);
}

bool OGWebView::canMakeTextLarger() const
{
    // Tests the size after the step, not the present one. From 1.0 eight steps reach about 4.30; a
    // ninth would give 5.16 and is refused, not cut to 5.0. The small margin keeps rounding from
    // refusing a step that lands on the limit.
    return zoomFactor() * ZoomStep <= MaximumZoom + 1e-9;
}

bool OGWebView::canMakeTextSmaller() const
{
    // From 1.0 seven steps down reach about 0.279; the eighth would give 0.233, below 0.25.
    return zoomFactor() / ZoomStep >= MinimumZoom - 1e-9;
}

void OGWebView::makeTextLarger()
{
    if (canMakeTextLarger())
        setZoomFactor(zoomFactor() * ZoomStep);
}

void OGWebView::makeTextSmaller()
{
    if (canMakeTextSmaller())
        setZoomFactor(zoomFactor() / ZoomStep);
}

QMenu* OGWebView::contextMenuForRequest(const QWebEngineContextMenuRequest& request)
{
    auto* menu = new QMenu(this);
    if (m_delegate)
        m_delegate->webViewFillContextMenu(menu, request);
    // Of the engine's items only the copying ones: a saved page is read, not browsed.
    QList<QAction*> kept;
    if (!request.linkUrl().isEmpty())
        kept << m_page->action(QWebEnginePage::CopyLinkToClipboard);
    if (!request.mediaUrl().isEmpty() && request.mediaType() == QWebEngineContextMenuRequest::MediaTypeImage)
        kept << m_page->action(QWebEnginePage::CopyImageToClipboard);
    if (!request.selectedText().isEmpty())
        kept << m_page->action(QWebEnginePage::Copy);
    // Nulls go before the emptiness test, so a separator is added only when items stand on both
    // sides of it.
    kept.removeAll(nullptr);
    if (!kept.isEmpty() && !menu->actions().isEmpty())
        menu->addSeparator();
    menu->addActions(kept);
    return menu;
}

void OGWebView::contextMenuEvent(QContextMenuEvent* event)
{
    QWebEngineContextMenuRequest* request = lastContextMenuRequest();
    if (!request)
        return;
    QMenu* menu = contextMenuForRequest(*request);
    // popup() returns at once, so the menu deletes itself on closing. An empty menu is never shown
    // and never closes, which is why it is deleted by hand below.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (menu->actions().isEmpty()) {
        delete menu;
        return;
    }
    ui::MenuMnemonics::manage(menu);
    menu->popup(event->globalPos());
}

bool OGWebView::hadUserInputJustNow() const
{
    // A negative time means no input yet. A press at 10000 counts up to and including 12000.
    return m_lastUserInput >= 0 && Clock::system()->monotonicMSecs() - m_lastUserInput <= UserInputMomentMs;
}

void OGWebView::childEvent(QChildEvent* event)
{
    // The engine takes its input in a widget of its own inside the view,
    // made (and made again) as pages load.
    if (event->added() && event->child()->isWidgetType())
        event->child()->installEventFilter(this);
    QWebEngineView::childEvent(event);
}

bool OGWebView::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::KeyPress:
    case QEvent::TouchBegin:
        // Only the time is noted; the event goes on to the base class. Mouse movement doesn't
        // count as input.
        m_lastUserInput = Clock::system()->monotonicMSecs();
        break;
    default:
        break;
    }
    return QWebEngineView::eventFilter(watched, event);
}

void OGWebView::dragEnterEvent(QDragEnterEvent* event)
{
    // The base class is deliberately not called, so its own drag handling doesn't run.
    event->ignore();
}

void OGWebView::dropEvent(QDropEvent* event)
{
    event->ignore();
}
