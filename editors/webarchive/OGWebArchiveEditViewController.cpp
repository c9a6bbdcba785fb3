/*
 * Shows a stored web archive in a web view above a status bar. Changes of the content, its blob,
 * the bytes, the decryption state and downloads all lead to scheduleReload(), which folds them
 * into one reload(); that picks the page, a download placeholder, a damage message or an empty
 * page. Printing is refused and highlighting deferred while a load is running or pending, and
 * loadFinished() picks up the deferred terms. Links the user follows out of the page go to the
 * desktop after a check of their scheme.
 */
#include "editors/webarchive/OGWebArchiveEditViewController.h"

#include "appkit/extensions/ColorExtensions.h"
#include "appkit/views/OGColorBackgroundView.h"
#include "editors/webarchive/OGWebArchiveLoadDelegate.h"
#include "editors/webarchive/OGWebArchivePrintAccessory.h"
#include "foundation/URLExtensions.h"
#include "interchange/OGDownloadManager.h"
#include "interchange/OGWebArchiveDownloadTask.h"
#include "model/OGWebArchive.h"
#include "model/OGWebArchiveBlob.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/DesktopApplications.h"
#include "platform/ui/PrintOperation.h"
#include "platform/ui/Sound.h"
#include "platform/ui/Strings.h"
#include "platform/ui/ValidatedItem.h"
#include "platform/webarchive/WebPreferences.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMenu>
#include <QMimeData>
#include <QPrinter>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineScript>
#include <cmath>

Q_LOGGING_CATEGORY(lcWebArchiveEditor, "varnoth.editors.webarchive")

namespace {

QString text(const char* english)
{
    return ui::localizedString(QString::fromUtf8(english), OGWebArchiveEditViewController::StringsTable);
}

// The arguments travel as variants and fill the placeholders of the localized text, so a
// translation is looked up by the unfilled English format.
template <typename... Arguments> QString format(const char* english, const Arguments&... arguments)
{
    return ui::formatString(text(english), QVariantList{QVariant::fromValue(arguments)...});
}

// Turns text into a quoted JavaScript literal. QJsonDocument takes an array or an object but no
// bare string, so the value is wrapped in an array and the brackets are cut off again: a"b becomes
// ["a\"b"] and then "a\"b". The quotes are part of the result, so scripts must not add their own.
QString jsonString(const QString& value)
{
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// The highlight's CSS, computed once: the matched-text colour, black text,
// and a little room above and below.
const QString& highlightStyle()
{
    static const QString style = [] {
        const QColor colour = highlightedMatchBackgroundColor().toRgb();
        // Rounds up to whole CSS components: 0.5 gives 127.5 and so 128.
        auto component = [](double value) { return std::ceil(value * 255); };
        return QStringLiteral("background-color: rgb(%1, %2, %3); color: black; padding: 3pt 0 1pt 0;")
            .arg(component(colour.redF()))
            .arg(component(colour.greenF()))
            .arg(component(colour.blueF()));
    }();
    return style;
}

// A resource that cannot be opened gives an empty string, so the placeholder is then an empty
// page; the scripts that fill it check for their elements first.
QString placeholderPage()
{
    QFile file(
        QStringLiteral(":/webarchive/OGWebArchiveEditorDownloadProgress/OGWebArchiveEditorDownloadProgress.html"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The placeholder page's own functions, defined in our script world with
// every call: the page's scripts do not run.
const QString PlaceholderFunctions =
    QStringLiteral("function setProgressValue(value) {"
                   "  var bar = document.getElementById('progress'); if (!bar) return;"
                   "  bar.max = 1; bar.value = Math.max(0, Math.min(1, Number(value) || 0));"
                   "  var percent = document.getElementById('percent');"
                   "  if (percent) percent.textContent = Math.round(bar.value * 100) + '\u2009%';"
                   "}"
                   "function setStatusString(text) {"
                   "  var status = document.getElementById('status'); if (status) status.textContent = text;"
                   "}");

QUrl withoutFragment(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveFragment);
}

} // namespace

// Makes the editor creatable by name from a configuration. The factory passes no parent, so
// whoever asks for the controller has to see to its lifetime.
void OGWebArchiveEditViewController::registerClass()
{
    OGEditViewController::registerControllerClass(
        ClassName, [](const QVariantMap& configuration) { return new OGWebArchiveEditViewController(configuration); });
}

OGWebArchiveEditViewController::OGWebArchiveEditViewController(const QVariantMap& configuration, QObject* parent)
    : OGEncryptableEditViewController(configuration, parent)
{
    // A controller that the base class has already set is kept. One must exist, because
    // didChangeContentForController() reacts only to the controller that objectController()
    // returns.
    if (!objectController())
        setObjectController(new ui::ObjectController(this));
    UserDefaults::standardUserDefaults().registerDefaults({{StatusBarHiddenDefaultsKey, false}});
    // The names have to agree with the branches in performAction() and validateItem(); a new
    // command needs an entry in all three places.
    declareActions({QStringLiteral("toggleStatusBarHidden"), QStringLiteral("zoomIn"), QStringLiteral("zoomOut"),
                    QStringLiteral("makeTextSmallerOrLarger"), QStringLiteral("openSourceURL"),
                    QStringLiteral("copySourceURL"), QStringLiteral("openWebArchiveInSafari")});

    NotificationCenter& center = NotificationCenter::defaultCenter();
    // No sender is named in either registration, so the handlers must be ready for tasks of other
    // archives. They sort those out with isDownloadOfEditedArchive().
    m_progressObserver = center.addObserver(
        OGDownloadManager::TaskDidChangeEstimatedProgressNotification, nullptr,
        [this](const Notification& notification) {
            downloadProgressChanged(notification.userInfo.value(OGDownloadManager::DownloadTaskKey).value<QObject*>());
        });
    m_stateObserver = center.addObserver(
        OGDownloadManager::TaskDidChangeStateNotification, nullptr, [this](const Notification& notification) {
            downloadStateChanged(notification.userInfo.value(OGDownloadManager::DownloadTaskKey).value<QObject*>());
        });
}

OGWebArchiveEditViewController::~OGWebArchiveEditViewController()
{
    // The notification callbacks capture this without a guard, so they are dropped before anything
    // they use is taken down.
    m_progressObserver.reset();
    m_stateObserver.reset();
    observeArchive(nullptr);
    // The view and its page can still emit signals or ask their delegate while the editor is being
    // destroyed. Loading is stopped and both ways back to the editor are cut; the load delegate is
    // shared between views and therefore has to be told to forget this one.
    if (m_webView) {
        m_webView->stop();
        m_webView->setDelegate(nullptr);
        disconnect(m_webView->page(), nullptr, this, nullptr);
        OGWebArchiveLoadDelegate::sharedDelegate()->setWebArchive(std::nullopt, m_webView);
    }
}

// --- The view --------------------------------------------------------------------------------------

QWidget* OGWebArchiveEditViewController::loadContentView()
{
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The stack shows either the web view or the damage message; reload() makes the choice each
    // time it runs.
    m_stack = new QStackedWidget;
    m_webView = new OGWebView;
    m_webView->setObjectName(QStringLiteral("webView"));
    m_unreadableLabel = new QLabel;
    m_unreadableLabel->setObjectName(QStringLiteral("unreadableWebArchiveMessage"));
    m_unreadableLabel->setAlignment(Qt::AlignCenter);
    m_unreadableLabel->setWordWrap(true);
    m_unreadableLabel->setMargin(24);
    m_stack->addWidget(m_webView);
    m_stack->addWidget(m_unreadableLabel);
    layout->addWidget(m_stack, 1);

    m_statusBar = new OGColorBackgroundView;
    m_statusBar->setObjectName(QStringLiteral("statusBar"));
    m_statusBar->setBackgroundColor(whiteColour(0.93));
    auto* statusLayout = new QHBoxLayout(m_statusBar);
    statusLayout->setContentsMargins(8, 2, 8, 2);
    m_statusTextField = new QLabel;
    m_statusTextField->setObjectName(QStringLiteral("statusTextField"));
    // Addresses come from stored pages, and plain text keeps any markup in them from being
    // interpreted by the label.
    m_statusTextField->setTextFormat(Qt::PlainText);
    QFont small = m_statusTextField->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_statusTextField->setFont(small);
    // Without a small minimum, a long address would force its full text width on the label and so
    // on the whole editor.
    m_statusTextField->setMinimumWidth(1);
    statusLayout->addWidget(m_statusTextField);
    layout->addWidget(m_statusBar);
    return content;
}

void OGWebArchiveEditViewController::viewDidLoad()
{
    OGEncryptableEditViewController::viewDidLoad();
    m_webView->setAllowsUndo(false);
    m_webView->setDelegate(this);
    QWebEnginePage* page = m_webView->page();
    // reload() sets the same flag itself when it starts a page; this catches loads that begin in
    // other ways, such as a followed link.
    connect(page, &QWebEnginePage::loadStarted, this, [this] { m_loading = true; });
    connect(page, &QWebEnginePage::loadFinished, this, &OGWebArchiveEditViewController::loadFinished);
    connect(page, &QWebEnginePage::linkHovered, this, &OGWebArchiveEditViewController::linkHovered);
    m_statusBar->setBorderMask(isEmbeddedEditor() ? quint64(0) : quint64(OGColorBackgroundView::TopEdge));
    // The size hint is taken because the bar need not have been laid out yet. The ideal sizes add
    // this height whenever the bar is showing.
    m_statusBarHeight = m_statusBar->sizeHint().height();
    m_statusBar->setHidden(UserDefaults::standardUserDefaults().boolForKey(StatusBarHiddenDefaultsKey));
    resetStatusText();
}

// This can be called before the view is loaded. Then only the base class records the state, and
// viewDidLoad() draws the border from it.
void OGWebArchiveEditViewController::setIsEmbeddedEditor(bool embedded)
{
    OGEncryptableEditViewController::setIsEmbeddedEditor(embedded);
    if (m_statusBar)
        m_statusBar->setBorderMask(embedded ? quint64(0) : quint64(OGColorBackgroundView::TopEdge));
}

QWidget* OGWebArchiveEditViewController::statusBarView() const
{
    return m_statusBar;
}

// Before the view exists, the answer comes from the user default, which is also what viewDidLoad()
// will apply to the bar.
bool OGWebArchiveEditViewController::isStatusBarHidden() const
{
    return m_statusBar ? m_statusBar->isHidden()
                       : UserDefaults::standardUserDefaults().boolForKey(StatusBarHiddenDefaultsKey);
}

// Changes this editor's bar only and leaves the stored default alone; toggleStatusBarHidden() is
// where the choice is saved.
void OGWebArchiveEditViewController::setStatusBarHidden(bool hidden)
{
    if (!m_statusBar || m_statusBar->isHidden() == hidden)
        return;
    m_statusBar->setHidden(hidden);
}

void OGWebArchiveEditViewController::toggleStatusBarHidden()
{
    // The new state is worked out before anything changes. If the bar does not exist yet,
    // setStatusBarHidden() does nothing, but the default is still written and viewDidLoad() takes
    // it up.
    const bool hidden = !isStatusBarHidden();
    setStatusBarHidden(hidden);
    UserDefaults::standardUserDefaults().setBool(StatusBarHiddenDefaultsKey, hidden);
}

void OGWebArchiveEditViewController::resetStatusText()
{
    if (!m_statusTextField)
        return;
    QString status;
    if (const auto archive = currentArchive()) {
        const auto blob = archive->webArchiveBlob();
        // A locked archive's address is part of what is locked.
        if (!(blob && blob->isEncrypted() && !blob->isCachingCleartextData()))
            status = archive->sourceURLString();
    }
    m_statusTextField->setText(status);
}

QSizeF OGWebArchiveEditViewController::idealFrameSize() const
{
    QSizeF size = OGEncryptableEditViewController::idealFrameSize();
    if (m_statusBar && !m_statusBar->isHidden())
        size.rheight() += m_statusBarHeight;
    return size;
}

QSizeF OGWebArchiveEditViewController::idealContentFrameSize() const
{
    if (!m_webView)
        return {};
    // Scales the page's contents by the zoom: 800 by 1000 at a factor of 1.25 gives 1000 by 1250.
    // On a screen with 1200 available that is too tall, so the width grows by a scroll bar. The
    // status bar is added afterwards and plays no part in that comparison.
    QSizeF size = m_webView->page()->contentsSize() * m_webView->zoomFactor();
    // An empty size is passed on as empty, before the additions below could make it look like a
    // real measurement.
    if (size.isEmpty())
        return {};
    // A page taller than the screen will get a scroll bar.
    const QScreen* screen = m_webView->screen();
    if (screen && size.height() > screen->availableGeometry().height())
        size.rwidth() += QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    if (m_statusBar && !m_statusBar->isHidden())
        size.rheight() += m_statusBarHeight;
    return size;
}

QWidget* OGWebArchiveEditViewController::initialFirstResponder() const
{
    return m_webView;
}

OGTextFinderTarget* OGWebArchiveEditViewController::textFinderTarget() const
{
    return m_webView ? m_webView->finderTarget() : nullptr;
}

// --- The content -----------------------------------------------------------------------------------

std::shared_ptr<OGWebArchive> OGWebArchiveEditViewController::currentArchive() const
{
    return std::dynamic_pointer_cast<OGWebArchive>(controllerContent());
}

void OGWebArchiveEditViewController::didChangeContentForController(ui::ObjectController* controller)
{
    OGEncryptableEditViewController::didChangeContentForController(controller);
    // Changes in other controllers are left to the base class; only the edited content moves the
    // observations and reloads the page.
    if (controller != objectController())
        return;
    observeArchive(currentArchive());
    scheduleReload();
}

// Moves all observations to the given archive and its present blob; null only removes them. The
// old ones are always taken off first, so calling this again for the same archive leaves no
// duplicates. The old objects are held weakly, since they may be gone by now, and then there is
// nothing to remove.
void OGWebArchiveEditViewController::observeArchive(const std::shared_ptr<OGWebArchive>& archive)
{
    if (const auto observed = m_observedArchive.lock())
        for (const objectstore::ObservationToken token : m_archiveObservations)
            observed->removeObserver(token);
    m_archiveObservations.clear();
    if (const auto observed = m_observedBlob.lock())
        for (const objectstore::ObservationToken token : m_blobObservations)
            observed->removeObserver(token);
    m_blobObservations.clear();
    m_observedArchive = archive;
    m_observedBlob.reset();
    if (!archive)
        return;
    // A download or a merge fills the blob; decrypting for viewing opens it.
    // The blob is observed on itself: a path through "blob" would compute
    // "cachingCleartextData" at every change.
    QPointer<OGWebArchiveEditViewController> self(this);
    // The callback only schedules. The observations on the former blob stay until reload() sees
    // that the blob differs from m_observedBlob and calls observeArchive() again.
    m_archiveObservations.push_back(archive->observe(
        u"blob",
        [self](const objectstore::KeyValueChange&) {
            // The reload follows the new blob.
            if (self)
                self->scheduleReload();
        },
        0));
    const auto blob = archive->webArchiveBlob();
    // Recorded even when null, so that reload() finds an archive without a blob unchanged and does
    // not register the observers anew.
    m_observedBlob = blob;
    if (!blob)
        return;
    for (const QString& key : {QStringLiteral("bytes"), QStringLiteral("cachingCleartextData")})
        m_blobObservations.push_back(blob->observe(
            key,
            [self](const objectstore::KeyValueChange&) {
                if (self)
                    self->scheduleReload();
            },
            0));
}

// Folds any number of changes within one turn of the event loop into a single reload. If the
// content, the bytes and the decryption state all change together, the first call starts the timer
// and the others return at once. While the flag is set, printing and highlighting treat the shown
// page as outdated.
void OGWebArchiveEditViewController::scheduleReload()
{
    if (m_reloadPending)
        return;
    m_reloadPending = true;
    // With the editor as the timer's context, a pending reload is dropped when the editor is
    // destroyed.
    QTimer::singleShot(0, this, [this] {
        // Cleared before reloading, so that a change signalled during reload() schedules another
        // run and is not lost.
        m_reloadPending = false;
        reload();
    });
}

// Tries the possible displays in a fixed order: a readable archive, a running download, bytes that
// do not decode, and last an empty page. A readable archive comes first, so a download in progress
// does not hide content that is already there.
void OGWebArchiveEditViewController::reload()
{
    if (!m_webView)
        return;
    ++m_reloadCount;
    m_displayingPlaceholder = false;
    m_unreadable = false;
    const auto item = currentArchive();
    const auto blob = item ? item->webArchiveBlob() : nullptr;
    // The blob has been exchanged since the last registration, so the observers are moved to the
    // new one before its data is read.
    if (item && m_observedBlob.lock() != std::static_pointer_cast<objectstore::ManagedObject>(blob))
        observeArchive(item);
    const std::optional<WebArchive> archive = item ? item->webArchive() : std::nullopt;
    QWebEnginePage* page = m_webView->page();
    OGWebArchiveLoadDelegate* loader = OGWebArchiveLoadDelegate::sharedDelegate();

    if (archive) {
        // The loader gets the archive before the page is loaded, because it supplies the address
        // to load and answers for the page's resources.
        const QUrl pageURL = loader->setWebArchive(archive, m_webView);
        m_stack->setCurrentWidget(m_webView);
        // Set here without waiting for loadStarted, so that a print or highlight request made
        // right after this call already finds the page loading.
        m_loading = true;
        if (pageURL.isValid() && !pageURL.isEmpty()) {
            page->load(pageURL);
        } else {
            // A page without an address to serve it from ("about:blank").
            QByteArray type = archive->mainResource().mimeType().toLatin1();
            // A MIME type of text/html with the encoding utf-8 gives "text/html; charset=utf-8";
            // without a named encoding the type stands alone.
            if (!archive->mainResource().textEncodingName().isEmpty())
                type += "; charset=" + archive->mainResource().textEncodingName().toLatin1();
            page->setContent(archive->mainResource().data(), QString::fromLatin1(type));
        }
        doneWithCloudStall(m_webView);
        resetStatusText();
        return;
    }
    // From here on there is no archive to show. The loader drops the previous one, so that
    // archivePageURL() does not go on naming a page that is no longer displayed.
    loader->setWebArchive(std::nullopt, m_webView);

    if (item && OGDownloadManager::sharedManager().isDownloadInProgressForWebArchiveID(item->objectID())) {
        m_stack->setCurrentWidget(m_webView);
        m_loading = true;
        // Tells loadFinished() to fill in the status and the progress, which can be done only once
        // the placeholder's elements exist.
        m_displayingPlaceholder = true;
        page->setHtml(placeholderPage());
        doneWithCloudStall(m_webView);
        resetStatusText();
        return;
    }

    // Bytes that are there but are no web archive will not turn into one by
    // waiting: say what is wrong with them instead.
    if (blob && blob->isCachingCleartextData() && !blob->data().isEmpty()) {
        // The bytes are decoded a second time for the error text alone, since webArchive() tells
        // only that there is no archive.
        const auto decoded = WebArchive::fromData(blob->data());
        const QString problem = decoded ? QString() : decoded.error().localizedDescription();
        m_unreadable = true;
        m_unreadableLabel->setText(format("This web archive cannot be shown: its content is damaged (%@). The item "
                                          "is kept unchanged and can still be exported.",
                                          problem));
        m_stack->setCurrentWidget(m_unreadableLabel);
        // The label covers the web view but does not stop it, so the former page is replaced by an
        // empty one.
        page->setHtml(QString());
        doneWithCloudStall(m_webView);
        resetStatusText();
        return;
    }

    m_stack->setCurrentWidget(m_webView);
    page->setHtml(QString());
    // An unlocked item with nothing to show may still get its data, and pollForCloudData() then
    // leads back to reload(). A locked item is not waited for, because it needs unlocking first.
    if (item && !isContentLocked())
        prepareForCloudStall(m_webView);
    resetStatusText();
}

void OGWebArchiveEditViewController::pollForCloudData()
{
    reload();
}

void OGWebArchiveEditViewController::loadFinished(bool ok)
{
    // Cleared before anything else, so that a listener of webViewDidFinishLoading can highlight or
    // print at once. The deferred terms are handled before that signal, and both happen for a
    // failed load as well.
    m_loading = false;
    if (m_displayingPlaceholder) {
        // The download may have advanced while the placeholder was loading, and progress reported
        // in that time was skipped. The current value is therefore read from the task; without a
        // matching task the bar starts at 0.
        double progress = 0;
        for (OGDownloadTask* task : OGDownloadManager::sharedManager().tasks())
            if (isDownloadOfEditedArchive(task))
                progress = task->estimatedProgress();
        runInOwnWorld(PlaceholderFunctions
                      + QStringLiteral("setStatusString(%1); setProgressValue(%2);")
                            .arg(jsonString(text("Downloading...")))
                            .arg(progress));
    }
    runDeferredHighlighting();
    emit webViewDidFinishLoading(ok);
}

// Runs a script in a world that shares the document with the page's scripts but not their
// variables or functions. The result arrives later through the callback. Without a web view the
// method returns and the callback is not called, so a caller that depends on an answer has to test
// the view first, as settingsRound() does.
void OGWebArchiveEditViewController::runInOwnWorld(const QString& script,
                                                   const std::function<void(const QVariant&)>& result)
{
    if (!m_webView)
        return;
    m_webView->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [result](const QVariant& value) {
        if (result)
            result(value);
    });
}

// --- Downloads -------------------------------------------------------------------------------------

bool OGWebArchiveEditViewController::isDownloadOfEditedArchive(QObject* task) const
{
    // Null, a task of another kind and an editor without content all answer false. Callers rely on
    // this check when they cast the task statically afterwards.
    const auto* download = qobject_cast<OGWebArchiveDownloadTask*>(task);
    const auto item = currentArchive();
    return download && item && download->webArchiveID() == item->objectID();
}

void OGWebArchiveEditViewController::downloadProgressChanged(QObject* task)
{
    // Until the placeholder has loaded there is no bar to set; loadFinished() supplies the value
    // at that point.
    if (!m_displayingPlaceholder || m_loading || !isDownloadOfEditedArchive(task))
        return;
    const double progress = static_cast<OGWebArchiveDownloadTask*>(task)->estimatedProgress();
    runInOwnWorld(PlaceholderFunctions + QStringLiteral("setProgressValue(%1);").arg(progress));
}

void OGWebArchiveEditViewController::downloadStateChanged(QObject* task)
{
    // Unlike progress, a change of state matters even when no placeholder is showing: a download
    // that starts brings it up, and one that ends replaces it.
    if (isDownloadOfEditedArchive(task))
        scheduleReload();
}

// --- Commands --------------------------------------------------------------------------------------

void OGWebArchiveEditViewController::zoomIn()
{
    if (m_webView)
        m_webView->makeTextLarger();
}

void OGWebArchiveEditViewController::zoomOut()
{
    if (m_webView)
        m_webView->makeTextSmaller();
}

void OGWebArchiveEditViewController::makeTextSmallerOrLarger(int segment)
{
    // Segment 0 makes the text smaller and any other number makes it larger.
    if (segment == 0)
        zoomOut();
    else
        zoomIn();
}

// Prefers the archive that the view really shows, because the current content can already be a
// different one while a reload is pending. The address matters beyond display: it decides whether
// file links may be opened.
QUrl OGWebArchiveEditViewController::archivePageURL() const
{
    if (m_webView)
        if (const auto shown = OGWebArchiveLoadDelegate::sharedDelegate()->webArchiveForWebView(m_webView))
            return shown->mainResource().url();
    const auto item = currentArchive();
    return item ? QUrl(item->sourceURLString()) : QUrl();
}

void OGWebArchiveEditViewController::openURLFromArchiveContent(const QUrl& url)
{
    // A saved page is foreign content: one click must not start a local
    // program or one of this program's own commands.
    if (!url.isValid() || !mayOpenURLFromArchiveContent(url, archivePageURL()) || !QDesktopServices::openUrl(url))
        ui::beep();
}

void OGWebArchiveEditViewController::openSourceURL()
{
    const auto item = currentArchive();
    if (!item || item->sourceURLString().isEmpty())
        return;
    const auto url = URLWithString(item->sourceURLString(), true);
    if (url)
        openURLFromArchiveContent(*url);
    else
        ui::beep();
}

void OGWebArchiveEditViewController::copySourceURL()
{
    const auto item = currentArchive();
    if (!item)
        return;
    // The clipboard takes ownership of the data object, so it is not deleted here.
    auto* data = new QMimeData;
    data->setText(item->sourceURLString());
    QApplication::clipboard()->setMimeData(data);
}

// Commands arrive by name. The zoom control is read through its selectedSegment property, and a
// call without a sender counts as segment 1, which is larger. Names not listed here go to the base
// class.
bool OGWebArchiveEditViewController::performAction(const QString& action, QObject* sender)
{
    if (action == u"toggleStatusBarHidden")
        toggleStatusBarHidden();
    else if (action == u"zoomIn")
        zoomIn();
    else if (action == u"zoomOut")
        zoomOut();
    else if (action == u"makeTextSmallerOrLarger")
        makeTextSmallerOrLarger(sender ? sender->property("selectedSegment").toInt() : 1);
    else if (action == u"openSourceURL")
        openSourceURL();
    else if (action == u"copySourceURL")
        copySourceURL();
    else if (action == u"openWebArchiveInSafari")
        openInExternalViewer();
    else
        return OGEncryptableEditViewController::performAction(action, sender);
    return true;
}

bool OGWebArchiveEditViewController::validateItem(ui::ValidatedItem& item)
{
    const auto archive = currentArchive();
    // The browser engine gives the focus to a widget inside the view, so comparing with the view
    // alone would not be enough.
    const bool webViewHasFocus =
        m_webView && QApplication::focusWidget()
        && (QApplication::focusWidget() == m_webView || m_webView->isAncestorOf(QApplication::focusWidget()));
    if (item.action == u"toggleStatusBarHidden") {
        item.text = text(isStatusBarHidden() ? "Show Status Bar" : "Hide Status Bar");
        item.enabled = !isDisplayingPlaceholderView();
    } else if (item.action == u"zoomIn") {
        item.enabled = webViewHasFocus && m_webView->canMakeTextLarger();
    } else if (item.action == u"zoomOut") {
        item.enabled = webViewHasFocus && m_webView->canMakeTextSmaller();
    } else if (item.action == u"makeTextSmallerOrLarger") {
        item.enabled = m_webView != nullptr;
    } else if (item.action == u"openSourceURL" || item.action == u"copySourceURL") {
        item.enabled = archive && !archive->sourceURLString().isEmpty();
    } else if (item.action == u"openWebArchiveInSafari") {
        item.enabled = canOpenInExternalViewer();
    } else {
        return OGEncryptableEditViewController::validateItem(item);
    }
    return true;
}

// --- Printing --------------------------------------------------------------------------------------

bool OGWebArchiveEditViewController::canPrint() const
{
    // A page that is still loading, or is about to be replaced, would be printed incomplete or out
    // of date.
    if (m_loading || m_reloadPending || !m_webView)
        return false;
    return OGEncryptableEditViewController::canPrint();
}

// Makes an asynchronous print look synchronous: it connects to the finish signal, starts the print
// once the settings have arrived, and waits in a nested event loop. Other events are handled
// during that wait, so the view can vanish in the middle, and the result then is false.
bool OGWebArchiveEditViewController::renderForPrinting(const ui::PrintTarget& target)
{
    // Into a file the browser engine writes its own PDF; onto paper it draws
    // on the printer itself, and it takes only Qt's printer, which is what
    // the print engine hands out.
    const QString path = target.pdfFile;
    auto* printer = path.isEmpty() ? dynamic_cast<QPrinter*>(target.device) : nullptr;
    if (!m_webView || (path.isEmpty() && !printer))
        return false;
    // The engine prints in its own time; the printer must live until it is
    // done. What outlives this call (a late answer) reaches only the shared state.
    struct State
    {
        QEventLoop loop;
        bool finished = false;
        bool success = false;
        void finish(bool ok)
        {
            finished = true;
            success = ok;
            loop.quit();
        }
    };
    auto state = std::make_shared<State>();
    const QMetaObject::Connection done =
        path.isEmpty() ? connect(m_webView.get(), &QWebEngineView::printFinished, &state->loop,
                                 [state](bool ok) { state->finish(ok); })
                       // Into a file: the engine's own PDF keeps the text as text.
                       : connect(m_webView->page(), &QWebEnginePage::pdfPrintingFinished, &state->loop,
                                 [state](const QString&, bool ok) { state->finish(ok); });
    // If the view goes while the loop is waiting, no finish signal will come, and this is what
    // ends the wait.
    connect(m_webView.get(), &QObject::destroyed, &state->loop, [state] { state->finish(false); });
    const QPageLayout layout = target.pageLayout();
    afterSettingsApplied([this, state, path, layout, printer](bool alive) {
        // The view's destruction may have settled the result before the print could start.
        if (state->finished)
            return;
        if (!alive)
            state->finish(false);
        else if (!path.isEmpty())
            m_webView->page()->printToPdf(path, layout);
        else
            m_webView->print(printer);
    });
    // Calling quit() on a loop that is not running has no effect, so a result that is already in
    // must be noticed here, or exec() would wait for good.
    if (!state->finished)
        state->loop.exec();
    // The connection belongs to this one print; a later print must not report to this state.
    disconnect(done);
    return state->success;
}

void OGWebArchiveEditViewController::afterSettingsApplied(const std::function<void(bool alive)>& then)
{
    // The engine hands a change of its settings (print backgrounds) to the
    // renderer later: the profile's change reaches the page's settings on a
    // later turn of the event loop, and those go to the renderer on a turn
    // after that. A script's round trip through the renderer comes after
    // what was sent before it, so two rounds of a turn and a round trip let
    // a print started then see the new value, however busy the machine is.
    settingsRound(2, then);
}

// One round is a turn of the event loop followed by a script's round trip. Starting with 2, the
// first answer calls this again with 1, and the second answer calls then(true). If the editor or
// its view has gone by the time a step runs, then(false) is called, so the callback must check its
// argument before touching the editor.
void OGWebArchiveEditViewController::settingsRound(int left, const std::function<void(bool alive)>& then)
{
    QPointer<OGWebArchiveEditViewController> self(this);
    // The application as the timer's context: the answer comes even when
    // the editor went meanwhile.
    QTimer::singleShot(0, QCoreApplication::instance(), [self, left, then] {
        if (!self || !self->m_webView) {
            then(false);
            return;
        }
        self->runInOwnWorld(QStringLiteral("0"), [self, left, then](const QVariant&) {
            if (left > 1 && self && self->m_webView)
                self->settingsRound(left - 1, then);
            else
                then(self && self->m_webView);
        });
    });
}

void OGWebArchiveEditViewController::printToPdfFile(const QString& path, const std::function<void(bool)>& done)
{
    if (!m_webView) {
        if (done)
            done(false);
        return;
    }
    // The margins are in points: 18, a quarter of an inch, on three sides and 40 at the bottom,
    // the same figures that printDocument() uses.
    QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(18, 18, 18, 40), QPageLayout::Point);
    // The slot has to cut its own connection so that it answers for one print only. The handle is
    // shared because the slot is created before connect() returns it.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(m_webView->page(), &QWebEnginePage::pdfPrintingFinished, this,
                          [connection, done](const QString&, bool ok) {
                              QObject::disconnect(*connection);
                              if (done)
                                  done(ok);
                          });
    afterSettingsApplied([this, path, layout, connection, done](bool alive) {
        if (alive) {
            m_webView->page()->printToPdf(path, layout);
        } else {
            // No print was started, so no finish signal is due; the connection is cut and the
            // failure reported directly.
            QObject::disconnect(*connection);
            if (done)
                done(false);
        }
    });
}

void OGWebArchiveEditViewController::printDocument()
{
    // The command can be called without validation, so the state is checked again here.
    if (!canPrint())
        return;
    const auto item = currentArchive();
    ui::PrintOperation::Options options;
    options.jobTitle = item ? item->name() : QString();
    options.margins = QMarginsF(18, 18, 18, 40);
    auto* accessory = new OGWebArchivePrintAccessory(WebPreferences::standardPreferences());
    options.optionTabs = {accessory};
    QPointer<OGWebArchiveEditViewController> self(this);
    // The sheet asks for the rendering later, when the editor may already be gone; the print then
    // fails through the guarded pointer.
    ui::PrintOperation::runSheet(view()->window(), options, [self](const ui::PrintTarget& target, double) {
        return self && self->renderForPrinting(target);
    });
}

// --- Highlighting ----------------------------------------------------------------------------------

QString OGWebArchiveEditViewController::highlightScript(const QStringList& terms)
{
    // The terms are passed as a JSON array, so quotes and backslashes in them reach the script as
    // text and not as code.
    QJsonArray array;
    for (const QString& term : terms)
        array.append(term);
    // Wraps matches in styled spans and returns their number, or -1 without a body. Text nodes are
    // listed before any is replaced, as changing the tree would disturb the walker. In "Café", the
    // term "CAFE" folds to "cafe", matches at 0 and maps back to characters 0 to 4. A ligature "ﬁ"
    // folds to two letters from one character, so finding "i" marks the whole ligature. Searching
    // resumes behind each match. The three values are filled in by one arg() call, so a "%2"
    // inside a term is left alone.
    return QStringLiteral(R"JS((function (terms, highlightClass, style) {
  var body = document.body;
  if (!body) return -1;
  // Case, accents and width do not count: each character folds on its own, and
  // every folded character remembers the characters it came from.
  function fold(text) {
    var folded = '', starts = [], ends = [];
    for (var i = 0; i < text.length;) {
      var code = text.codePointAt(i), length = code > 0xffff ? 2 : 1;
      var part = text.substr(i, length).normalize('NFKD').replace(/\p{M}/gu, '').toLowerCase();
      for (var k = 0; k < part.length; ++k) { folded += part[k]; starts.push(i); ends.push(i + length); }
      i += length;
    }
    return {text: folded, starts: starts, ends: ends};
  }
  var count = 0;
  for (var t = 0; t < terms.length; ++t) {
    var term = fold(terms[t]).text;
    if (!term.length) continue;
    var walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
    var nodes = [];
    while (walker.nextNode()) nodes.push(walker.currentNode);
    for (var n = 0; n < nodes.length; ++n) {
      var node = nodes[n], parent = node.parentNode;
      if (!parent) continue;
      var name = parent.nodeName.toUpperCase();
      if (name === 'SCRIPT' || name === 'TEXTAREA') continue;
      if (name === 'SPAN' && parent.getAttribute('class') === highlightClass) continue;
      while (node) {
        var data = node.data, folded = fold(data), at = folded.text.indexOf(term);
        if (at < 0) break;
        var start = folded.starts[at], end = folded.ends[at + term.length - 1];
        var before = document.createTextNode(data.substring(0, start));
        var span = document.createElement('span');
        span.setAttribute('class', highlightClass);
        span.setAttribute('style', style);
        span.appendChild(document.createTextNode(data.substring(start, end)));
        var after = document.createTextNode(data.substring(end));
        parent.insertBefore(before, node);
        parent.insertBefore(span, node);
        parent.insertBefore(after, node);
        parent.removeChild(node);
        ++count;
        node = after;
      }
    }
  }
  return count;
})(%1, %2, %3))JS")
        .arg(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)), jsonString(HighlightClass),
             jsonString(highlightStyle()));
}

QString OGWebArchiveEditViewController::removeHighlightsScript()
{
    // Undoes the highlighting and joins the text around each span, because the search works node
    // by node and would miss a term split across nodes. With both halves of "abab" marked, the
    // first span becomes "ab" and the second is joined to it, giving "abab" in one node. The
    // elements are copied to an array first, since the live list shrinks as spans go. Spans that
    // hold anything but a single text are left alone.
    return QStringLiteral(R"JS((function (highlightClass) {
  var elements = Array.prototype.slice.call(document.getElementsByTagName('*'));
  for (var i = 0; i < elements.length; ++i) {
    var span = elements[i];
    if (span.nodeName.toUpperCase() !== 'SPAN' || span.getAttribute('class') !== highlightClass) continue;
    if (span.childNodes.length !== 1 || span.firstChild.nodeType !== Node.TEXT_NODE || !span.parentNode) continue;
    var child = span.firstChild, next = span.nextSibling, previous = span.previousSibling;
    if (next && next.nodeType === Node.TEXT_NODE) { child.appendData(next.data); next.parentNode.removeChild(next); }
    if (previous && previous.nodeType === Node.TEXT_NODE) {
      child.insertData(0, previous.data);
      previous.parentNode.removeChild(previous);
    }
    span.parentNode.replaceChild(child, span);
  }
  return true;
})(%1))JS")
        .arg(jsonString(HighlightClass));
}

void OGWebArchiveEditViewController::highlightSearchTerms(const QStringList& terms)
{
    // Marks set now would be lost with the page, so the terms wait for loadFinished(). A later
    // request replaces the earlier one; they are not added together.
    if (m_loading || m_reloadPending) {
        m_deferredTerms = terms;
        return;
    }
    highlightNow(terms);
}

void OGWebArchiveEditViewController::highlightNow(const QStringList& terms)
{
    QPointer<OGWebArchiveEditViewController> self(this);
    runInOwnWorld(highlightScript(terms), [self](const QVariant& result) {
        if (!self)
            return;
        // The script's -1 still reaches highlightingFinished, so a listener can tell a page
        // without a body from one without matches.
        const int count = result.toInt();
        // No body: the highlighted state stays as it was.
        if (count >= 0)
            self->setHasHighlightedSearchTerms(count > 0);
        emit self->highlightingFinished(count);
    });
}

void OGWebArchiveEditViewController::clearHighlightedSearchTerms()
{
    // The marks are removed asynchronously, while the flag changes at once. A highlighting script
    // sent after this one finds the page already cleaned, which runDeferredHighlighting() relies
    // on.
    runInOwnWorld(removeHighlightsScript());
    setHasHighlightedSearchTerms(false);
}

void OGWebArchiveEditViewController::runDeferredHighlighting()
{
    if (!m_deferredTerms)
        return;
    // The terms are taken out before use, so the next finished load does not apply them again.
    const QStringList terms = *std::exchange(m_deferredTerms, std::nullopt);
    clearHighlightedSearchTerms();
    highlightNow(terms);
}

// --- Links -----------------------------------------------------------------------------------------

bool OGWebArchiveEditViewController::shouldOpenLinkExternally(const QUrl& link, const QUrl& frameURL, bool isMainFrame)
{
    // Decides whether a link leaves the page. From a.html, a link to a.html#top stays, because the
    // addresses agree without their fragments, while b.html#top goes outside. A link without a
    // fragment goes outside even when it names the same page; only a local file that links to
    // itself is exempt.
    if (link.isLocalFile() && frameURL.isLocalFile() && link.toLocalFile() == frameURL.toLocalFile())
        return false;
    // A link that fills an embedded frame stays inside it.
    if (!isMainFrame)
        return false;
    if (!link.hasFragment() || link.fragment().isEmpty())
        return true;
    return withoutFragment(link) != withoutFragment(frameURL);
}

bool OGWebArchiveEditViewController::mayOpenURLFromArchiveContent(const QUrl& url, const QUrl& archivePageURL)
{
    // Local files may be opened only from a page that was itself a local file. Any other scheme
    // not listed is refused, which openURLFromArchiveContent() answers with a beep.
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https" || scheme == u"ftp" || scheme == u"mailto")
        return true;
    return scheme == u"file" && archivePageURL.isLocalFile();
}

bool OGWebArchiveEditViewController::webViewShouldNavigate(const QUrl& url, QWebEnginePage::NavigationType type,
                                                           bool isMainFrame)
{
    const bool followed =
        type == QWebEnginePage::NavigationTypeLinkClicked || type == QWebEnginePage::NavigationTypeFormSubmitted;
    // A click or a submitted form counts as the user's only if the view has just had input;
    // otherwise a script could pass its own click off as one.
    const bool byThePage = type == QWebEnginePage::NavigationTypeRedirect || type == QWebEnginePage::NavigationTypeOther
                           || (followed && !(m_webView && m_webView->hadUserInputJustNow()));
    if (byThePage) {
        // Not the user: a refresh in a meta element, a script setting the
        // location or clicking a link. A stored page stays a stored page:
        // its frame goes only where its archive answers.
        if (isMainFrame && !OGWebArchiveLoadDelegate::sharedDelegate()->webViewArchiveHolds(m_webView, url)) {
            qCDebug(lcWebArchiveEditor) << "The page wanted to leave for" << url;
            return false;
        }
        return true;
    }
    // What remains, such as going back, going forward or reloading, is neither the page's doing
    // nor a followed link and is let through.
    if (!followed)
        return true;
    // Both addresses go through originalURL(), so that the link and the page are compared in the
    // same form.
    const QUrl link = OGWebArchiveLoadDelegate::originalURL(url);
    const QUrl frameURL = OGWebArchiveLoadDelegate::originalURL(m_webView ? m_webView->url() : QUrl());
    if (!shouldOpenLinkExternally(link, frameURL, isMainFrame))
        return true;
    // The view is told not to navigate in either case, whether the desktop takes the link or the
    // scheme check turns it down.
    openURLFromArchiveContent(link);
    return false;
}

void OGWebArchiveEditViewController::webViewRequestsNewWindow(const QUrl& url)
{
    // No second window is opened; the address takes the same checked way to the desktop as a
    // followed link.
    openURLFromArchiveContent(OGWebArchiveLoadDelegate::originalURL(url));
}

QString OGWebArchiveEditViewController::statusTextForLink(const QUrl& link) const
{
    const QUrl frameURL = OGWebArchiveLoadDelegate::originalURL(m_webView ? m_webView->url() : QUrl());
    const QString shown = link.toString();
    // The hover signal carries only the address and no frame, so the text is worked out as for the
    // main frame.
    if (!shouldOpenLinkExternally(link, frameURL, true))
        return format("Go to \"%@\"", shown);
    // A file is matched to an application by the file itself, any other link by its scheme: a mail
    // link looks up "x-scheme-handler/mailto". If none is found, the text leaves the application
    // out.
    const auto application =
        link.isLocalFile()
            ? desktop::defaultApplicationForFile(link.toLocalFile())
            : desktop::defaultApplicationForContentType(QStringLiteral("x-scheme-handler/") + link.scheme().toLower());
    if (application && !application->name.isEmpty())
        return format("Open \"%@\" in %@", shown, application->name);
    return format("Open \"%@\"", shown);
}

void OGWebArchiveEditViewController::linkHovered(const QString& url)
{
    if (!m_statusTextField)
        return;
    // An empty address means that the pointer has left the link, so the archive's own address
    // comes back.
    if (url.isEmpty()) {
        resetStatusText();
        return;
    }
    m_statusTextField->setText(statusTextForLink(OGWebArchiveLoadDelegate::originalURL(QUrl(url))));
}

void OGWebArchiveEditViewController::webViewFillContextMenu(QMenu* menu, const QWebEngineContextMenuRequest&)
{
    const auto item = currentArchive();
    // Without a source address both commands would have nothing to work on, so the menu stays as
    // it is.
    if (!item || item->sourceURLString().isEmpty())
        return;
    QAction* open = menu->addAction(text("Open Web Archive URL"));
    open->setObjectName(QStringLiteral("openSourceURL"));
    connect(open, &QAction::triggered, this, [this] { openSourceURL(); });
    QAction* copy = menu->addAction(text("Copy Web Archive URL"));
    copy->setObjectName(QStringLiteral("copySourceURL"));
    connect(copy, &QAction::triggered, this, [this] { copySourceURL(); });
}
