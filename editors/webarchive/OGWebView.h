#pragma once

#include "appkit/text/OGTextFinderTarget.h"

#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

class QMenu;
class QWebEngineContextMenuRequest;

// What an archive view asks its owner (the web archive editor).
class OGWebViewDelegate
{
public:
    virtual ~OGWebViewDelegate();
    // A navigation of `url` (still the scheme URL the engine asks with);
    // false keeps the page where it is.
    virtual bool webViewShouldNavigate(const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame) = 0;
    // A link that asks for a window of its own.
    virtual void webViewRequestsNewWindow(const QUrl& url) = 0;
    // Fills the context menu for what was clicked.
    virtual void webViewFillContextMenu(QMenu* menu, const QWebEngineContextMenuRequest& request) = 0;
};

// The page of an archive view: on the archive profile, asking its view's
// delegate about every navigation, and catching new-window requests on a
// throwaway page instead of making windows.
class OGWebArchivePage : public QWebEnginePage
{
    Q_OBJECT

public:
    explicit OGWebArchivePage(QObject* parent = nullptr);
    void setDelegate(OGWebViewDelegate* delegate) { m_delegate = delegate; }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}

private:
    OGWebViewDelegate* m_delegate = nullptr;
};

// A read-only browser view of one saved page. Undo of the page's text
// fields is off unless asked for; nothing can be dropped into the page.
class OGWebView : public QWebEngineView
{
    Q_OBJECT

public:
    explicit OGWebView(QWidget* parent = nullptr);
    ~OGWebView() override;

    OGWebArchivePage* archivePage() const { return m_page; }
    void setDelegate(OGWebViewDelegate* delegate);

    bool allowsUndo() const { return m_allowsUndo; }
    void setAllowsUndo(bool allows);

    // Page zoom in steps, within the engine's limits.
    static constexpr double ZoomStep = 1.2;
    static constexpr double MinimumZoom = 0.25;
    static constexpr double MaximumZoom = 5.0;
    bool canMakeTextLarger() const;
    bool canMakeTextSmaller() const;
    void makeTextLarger();
    void makeTextSmaller();

    // The context menu the view shows for `request` (the caller owns it).
    QMenu* contextMenuForRequest(const QWebEngineContextMenuRequest& request);

    // The find panel's target: the engine's find, answered by its callback.
    OGTextFinderTarget* finderTarget() const { return m_finderTarget.get(); }

    // Whether the user pressed a button or a key in the view a moment ago.
    // A link the engine says was clicked without that was followed by a
    // script, not by the user.
    static constexpr qint64 UserInputMomentMs = 2000;
    bool hadUserInputJustNow() const;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void childEvent(QChildEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    OGWebArchivePage* m_page = nullptr;
    OGWebViewDelegate* m_delegate = nullptr;
    bool m_allowsUndo = true;
    qint64 m_lastUserInput = -1; // on the system clock's monotonic time
    std::unique_ptr<OGTextFinderTarget> m_finderTarget;
};
