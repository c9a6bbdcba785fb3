#pragma once

#include "editors/OGEncryptableEditViewController.h"
#include "editors/webarchive/OGWebView.h"
#include "platform/core/NotificationCenter.h"
#include "platform/objectstore/KeyValueChange.h"

#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

class OGColorBackgroundView;
class OGWebArchive;
class WebArchive;
namespace ui {
struct PrintTarget;
}

// The editor of web archives: the saved page in a browser view of its own
// under a status bar, shown offline from the archive's own resources.
// Page zoom, the source URL's commands, printing with or without
// backgrounds, highlighted search terms inside the page, a placeholder page
// while the page is still downloading, and the cloud wait while the content
// has not arrived. Links that leave the page open on the desktop.
class OGWebArchiveEditViewController : public OGEncryptableEditViewController, public OGWebViewDelegate
{
    Q_OBJECT

public:
    static inline const QString ClassName = QStringLiteral("OGWebArchiveEditViewController");
    static inline const QString StatusBarHiddenDefaultsKey = QStringLiteral("OGWebArchiveStatusBarHidden");
    static inline const QString HighlightClass = QStringLiteral("com_orlenwick_varnoth_search_highlight");
    static inline const QString StringsTable = QStringLiteral("OGWebArchiveEditor");

    // Registers the class with the editor registry. The program calls it at
    // start-up: the editors library does not link the browser engine.
    static void registerClass();

    explicit OGWebArchiveEditViewController(const QVariantMap& configuration, QObject* parent = nullptr);
    ~OGWebArchiveEditViewController() override;

    OGWebView* webView() const { return m_webView; }
    QWidget* statusBarView() const;
    QLabel* statusTextField() const { return m_statusTextField; }
    // The message shown in place of a page whose stored bytes are no web archive.
    QLabel* unreadableMessageLabel() const { return m_unreadableLabel; }
    bool isShowingUnreadableArchive() const { return m_unreadable; }
    bool isDisplayingDownloadInProgressPlaceholderContent() const { return m_displayingPlaceholder; }
    bool isReloadPending() const { return m_reloadPending; }
    bool isWebViewLoading() const { return m_loading; }
    // How many reloads ran (tests count coalescing with it).
    quint64 reloadCount() const { return m_reloadCount; }
    QStringList searchTermsForDeferredHighlightSearchTerms() const { return m_deferredTerms.value_or(QStringList()); }

    bool isStatusBarHidden() const;
    void setStatusBarHidden(bool hidden);
    void toggleStatusBarHidden();
    void resetStatusText();

    void zoomIn();
    void zoomOut();
    void makeTextSmallerOrLarger(int segment);
    void openSourceURL();
    void copySourceURL();

    bool canPrint() const override;
    void printDocument() override;
    // Prints the page into a PDF file through the engine (text stays text);
    // `done` hears whether it was written.
    void printToPdfFile(const QString& path, const std::function<void(bool)>& done);

    QSizeF idealFrameSize() const override;
    QSizeF idealContentFrameSize() const override;
    QWidget* initialFirstResponder() const override;
    OGTextFinderTarget* textFinderTarget() const override;

    void highlightSearchTerms(const QStringList& terms) override;
    void clearHighlightedSearchTerms() override;
    bool supportsDiacriticInsensitiveSearchTermHighlighting() const override { return true; }
    int minimumSearchTermLengthForHighlighting() const override { return 2; }
    // The scripts that do it, run in the application's own script world.
    static QString highlightScript(const QStringList& terms);
    static QString removeHighlightsScript();

    void pollForCloudData() override;
    void setIsEmbeddedEditor(bool embedded) override;
    void didChangeContentForController(ui::ObjectController* controller) override;

    // Where a link goes. Whether a link opens on the desktop rather than in
    // the page, from the link and the page or frame it is in (both original
    // URLs, not the scheme's).
    static bool shouldOpenLinkExternally(const QUrl& link, const QUrl& frameURL, bool isMainFrame);
    // Whether a URL taken from an archive's content may go to the desktop:
    // http, https, ftp and mailto, and file URLs only for an archive whose
    // own page was a local file.
    static bool mayOpenURLFromArchiveContent(const QUrl& url, const QUrl& archivePageURL);
    // The status text for a link under the pointer.
    QString statusTextForLink(const QUrl& link) const;

    bool webViewShouldNavigate(const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame) override;
    void webViewRequestsNewWindow(const QUrl& url) override;
    void webViewFillContextMenu(QMenu* menu, const QWebEngineContextMenuRequest& request) override;

    bool performAction(const QString& action, QObject* sender) override;
    bool validateItem(ui::ValidatedItem& item) override;

signals:
    // The page (or placeholder) finished loading, and deferred highlighting ran.
    void webViewDidFinishLoading(bool ok);
    // A highlighting pass ended with this many new highlights.
    void highlightingFinished(int count);

protected:
    QWidget* loadContentView() override;
    void viewDidLoad() override;

private:
    std::shared_ptr<OGWebArchive> currentArchive() const;
    void observeArchive(const std::shared_ptr<OGWebArchive>& archive);
    void scheduleReload();
    void reload();
    void loadFinished(bool ok);
    void runDeferredHighlighting();
    void highlightNow(const QStringList& terms);
    void runInOwnWorld(const QString& script, const std::function<void(const QVariant&)>& result = {});
    void openURLFromArchiveContent(const QUrl& url);
    QUrl archivePageURL() const;
    void downloadProgressChanged(QObject* task);
    void downloadStateChanged(QObject* task);
    bool isDownloadOfEditedArchive(QObject* task) const;
    void linkHovered(const QString& url);
    bool renderForPrinting(const ui::PrintTarget& target);
    void afterSettingsApplied(const std::function<void(bool alive)>& then);
    void settingsRound(int left, const std::function<void(bool alive)>& then);

    QPointer<OGWebView> m_webView;
    QPointer<QStackedWidget> m_stack;
    QPointer<QLabel> m_unreadableLabel;
    QPointer<OGColorBackgroundView> m_statusBar;
    QPointer<QLabel> m_statusTextField;
    double m_statusBarHeight = 0;
    bool m_displayingPlaceholder = false;
    bool m_reloadPending = false;
    bool m_loading = false;
    bool m_unreadable = false;
    quint64 m_reloadCount = 0;
    std::optional<QStringList> m_deferredTerms;
    std::weak_ptr<objectstore::ManagedObject> m_observedArchive;
    std::vector<objectstore::ObservationToken> m_archiveObservations;
    std::weak_ptr<objectstore::ManagedObject> m_observedBlob;
    std::vector<objectstore::ObservationToken> m_blobObservations;
    NotificationCenter::Token m_progressObserver;
    NotificationCenter::Token m_stateObserver;
};
