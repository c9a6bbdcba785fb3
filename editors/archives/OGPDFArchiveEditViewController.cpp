/*
 * Shows a PDF archive's pages under a bar of commands, or a message when its bytes cannot be read.
 * New content, changed blob bytes, cloud polls and locking or unlocking all lead to
 * updateDocument, which chooses between pages, message and waiting. The bar, the history buttons
 * and the validation methods keep no state of their own: they ask the view what is possible and
 * pass commands on to it. Search matches gather in m_foundSelections while m_findInProgress is set
 * and are drawn together at the end. Nothing is shown before loadContentView has made the view, so
 * viewDidLoad calls updateDocument to catch up.
 */
#include "editors/archives/OGPDFArchiveEditViewController.h"

#include "appkit/extensions/ColorExtensions.h"
#include "editors/panels/OGProtectedPDFPasswordWindowController.h"
#include "model/OGPDFArchive.h"
#include "model/OGPDFArchiveBlob.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/Actions.h"
#include "platform/ui/Strings.h"
#include "platform/ui/ValidatedItem.h"

#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QMenu>
#include <QRandomGenerator>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

Q_LOGGING_CATEGORY(lcPDFArchiveEditor, "varnoth.editors.pdfarchive")

namespace {

// The debug setting that pretends content is late: one pretended delay at a
// time, process-wide.
struct FakeDelay
{
    // Stays true after `until` has passed, up to the next fakesMissingDocument call that notices
    // the time. updateDocument reads this flag alone, without looking at the clock.
    bool running = false;
    QDateTime until;
};

// Made at the first call and shared by all editors, so while the debug setting is on, a delay
// begun for one archive holds back the others as well.
FakeDelay& fakeDelay()
{
    static FakeDelay delay;
    return delay;
}

} // namespace

void OGPDFArchiveEditViewController::registerClass()
{
    // The factory gives the new controller no parent, so nothing in this class frees it.
    OGEditViewController::registerControllerClass(
        ClassName, [](const QVariantMap& configuration) { return new OGPDFArchiveEditViewController(configuration); });
}

void OGPDFArchiveEditViewController::registerDefaults()
{
    // Mode 1 is single pages in a continuous column. The same starting options go under both
    // names, and the view then saves each viewer's changes under its own key.
    const QVariantMap options{{QStringLiteral("scaleFactor"), 1.0}, {QStringLiteral("displayMode"), 1}};
    UserDefaults::standardUserDefaults().registerDefaults(
        {{OGPDFView::DisplayOptionsKeyFormat.arg(EmbeddedAutosaveName), options},
         {OGPDFView::DisplayOptionsKeyFormat.arg(WindowAutosaveName), options}});
}

OGPDFArchiveEditViewController::OGPDFArchiveEditViewController(const QVariantMap& configuration, QObject* parent)
    : OGEncryptableEditViewController(configuration, parent)
{
    // Has to come before viewDidLoad names the view, because naming it is what reads the stored
    // options.
    registerDefaults();
    // The base constructor may have set one already. One is needed in any case, since
    // didChangeContentForController reacts to this controller alone.
    if (!objectController())
        setObjectController(new ui::ObjectController(this));
    // The sender's tag is the segment, so a single action serves both directions: 0 goes back,
    // anything else forward.
    handleAction(QStringLiteral("PDFViewGoBackOrForward"),
                 [this](QObject* sender) { PDFViewGoBackOrForward(ui::actionTag(sender)); });
}

OGPDFArchiveEditViewController::~OGPDFArchiveEditViewController()
{
    // The find and the observations end first, while the members they use still exist.
    cancelAsyncHighlight();
    observeArchive(nullptr);
    if (m_pdfView) {
        // The view may still emit signals while it is torn down, and QObject's own disconnecting
        // would come only after this class's members are gone.
        disconnect(m_pdfView, nullptr, this, nullptr);
        // The view outlives this part of the controller; its target does not.
        setTextFinderTarget(m_pdfView, nullptr);
        // The delegate holds a bare `this`, which a context menu opened later would follow into a
        // destroyed controller.
        m_pdfView->setMenuDelegate({});
    }
}

// MARK: the view

QWidget* OGPDFArchiveEditViewController::loadContentView()
{
    // The stack has two pages, the view with its bar and the message label. updateDocument
    // switches between them.
    m_stack = new QStackedWidget;
    m_pdfPage = new QWidget;
    // Made before the bar, because makeToolbar connects to the view's signals and asks it at once
    // for the state of each command.
    m_pdfView = new OGPDFView;
    m_pdfView->setObjectName(QStringLiteral("PDFView"));
    auto* column = new QVBoxLayout(m_pdfPage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeToolbar());
    column->addWidget(m_pdfView, 1);
    m_pdfView->installEventFilter(this);
    m_unreadableLabel = new QLabel;
    m_unreadableLabel->setObjectName(QStringLiteral("unreadablePDFMessage"));
    m_unreadableLabel->setAlignment(Qt::AlignCenter);
    m_unreadableLabel->setWordWrap(true);
    m_unreadableLabel->setMargin(24);
    m_stack->addWidget(m_pdfPage);
    m_stack->addWidget(m_unreadableLabel);
    // Owned here and only lent to the view, which is why the destructor takes it back before this
    // member goes.
    m_finderTarget = std::make_unique<OGPDFViewFinderTarget>(m_pdfView);
    setTextFinderTarget(m_pdfView, m_finderTarget.get());

    m_pdfView->setMenuDelegate([this](OGPDFView* view, QMenu* menu, QContextMenuEvent* event) {
        return PDFViewMenuForEvent(view, menu, event);
    });
    connect(m_pdfView, &PDFView::copyPermissionDenied, this, &OGPDFArchiveEditViewController::copyPermissionDenied);
    connect(m_pdfView, &PDFView::printPermissionDenied, this, &OGPDFArchiveEditViewController::printPermissionDenied);
    connect(m_pdfView, &PDFView::historyChanged, this, &OGPDFArchiveEditViewController::updateHistoryControl);
    // A match that arrives after the find was cancelled is dropped. The others are coloured and
    // gathered, but not drawn yet.
    connect(m_pdfView, &PDFView::didFindMatch, this, [this](const PDFSelection& match) {
        if (!m_findInProgress)
            return;
        PDFSelection coloured = match;
        coloured.color = highlightedMatchBackgroundColor();
        m_foundSelections.append(coloured);
        // Set with the first match, though drawing waits for the end, so
        // clearHighlightedSearchTerms knows there is something to remove.
        setHasHighlightedSearchTerms(true);
    });
    connect(m_pdfView, &PDFView::didEndFind, this, [this] {
        if (!m_findInProgress)
            return;
        // Every match at once, when the find is over.
        m_pdfView->setHighlightedSelections(m_foundSelections);
        m_findInProgress = false;
        m_foundSelections.clear();
    });
    return m_stack;
}

void OGPDFArchiveEditViewController::viewDidLoad()
{
    OGEncryptableEditViewController::viewDidLoad();
    // Naming the view loads its display options, so they are in force before the first document
    // arrives.
    m_pdfView->setAutosaveName(isEmbeddedEditor() ? EmbeddedAutosaveName : WindowAutosaveName);
    // Content set before the view existed had no effect, because updateDocument returns at once
    // without a view. This call makes up for it.
    updateDocument();
}

void OGPDFArchiveEditViewController::setIsEmbeddedEditor(bool embedded)
{
    OGEncryptableEditViewController::setIsEmbeddedEditor(embedded);
    // Before the view is loaded the choice is only remembered by the base class, and viewDidLoad
    // picks the name. Afterwards the switch loads the other viewer's options at once.
    if (m_pdfView)
        m_pdfView->setAutosaveName(embedded ? EmbeddedAutosaveName : WindowAutosaveName);
}

QWidget* OGPDFArchiveEditViewController::initialFirstResponder() const
{
    return m_pdfView;
}

OGTextFinderTarget* OGPDFArchiveEditViewController::textFinderTarget() const
{
    // Null until loadContentView has run.
    return m_finderTarget.get();
}

QSizeF OGPDFArchiveEditViewController::idealContentFrameSize() const
{
    if (!m_pdfView)
        return OGEncryptableEditViewController::idealContentFrameSize();
    const QSize document = m_pdfView->documentViewSize();
    // Without a laid out document there is no ideal size, and an empty one is returned rather than
    // the size of the bar alone.
    if (document.isEmpty())
        return QSizeF(0, 0);
    // As wide as the bar above the pages needs, so that none of its
    // commands folds behind its extension button.
    const QSize bar = m_toolbar ? m_toolbar->sizeHint() : QSize();
    // A document view of 600 by 800 with a scroll bar 15 wide and a bar of 500 by 30 gives 615 by
    // 830. If the bar needed 700, the width would be 700.
    return QSizeF(
        std::max(document.width() + QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent), bar.width()),
        document.height() + bar.height());
}

bool OGPDFArchiveEditViewController::eventFilter(QObject* watched, QEvent* event)
{
    // The fitting scale follows the view's size, and with it whether the fit
    // command has anything to do.
    if (watched == m_pdfView && event->type() == QEvent::Resize)
        updateToolbar();
    // The resize is only watched here. Whether the event goes on to the view is left to the base
    // class.
    return OGEncryptableEditViewController::eventFilter(watched, event);
}

// MARK: history control

QWidget* OGPDFArchiveEditViewController::toolbarHistoryControl()
{
    // The pointer turns null when the widget is deleted, for instance along with its bar, and the
    // control is then built again with new buttons.
    if (m_historyControl)
        return m_historyControl;
    m_historyControl = new QWidget;
    m_historyControl->setObjectName(HistoryControlIdentifier);
    auto* layout = new QHBoxLayout(m_historyControl);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Makes one button whose index is the segment it passes to PDFViewGoBackOrForward. The style's
    // arrow stands in when the icon theme has no such icon.
    const auto segment = [this, layout](const char* icon, QStyle::StandardPixmap fallback, const char* tip, int index) {
        auto* button = new QToolButton(m_historyControl);
        button->setIcon(QIcon::fromTheme(QString::fromLatin1(icon), QApplication::style()->standardIcon(fallback)));
        button->setToolTip(ui::localizedString(QString::fromLatin1(tip), OGPDFView::StringTable));
        button->setAutoRaise(false);
        connect(button, &QToolButton::clicked, this, [this, index] { PDFViewGoBackOrForward(index); });
        layout->addWidget(button);
        return button;
    };
    m_backButton = segment("go-previous", QStyle::SP_ArrowLeft, "BACK", 0);
    m_forwardButton = segment("go-next", QStyle::SP_ArrowRight, "FORWARD", 1);
    updateHistoryControl();
    return m_historyControl;
}

// MARK: the bar above the pages

QToolBar* OGPDFArchiveEditViewController::makeToolbar()
{
    m_toolbar = new QToolBar;
    m_toolbar->setObjectName(QStringLiteral("PDFToolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toolbar->setIconSize(QSize(16, 16));
    m_toolbar->addWidget(toolbarHistoryControl());
    m_toolbar->addSeparator();
    // A row without an action makes a separator. A row without an icon shows its title, since a
    // tool button with no icon falls back to its text even in the icon-only style.
    struct Command
    {
        const char* action;
        const char* title;
        const char* icon;
        bool checkable;
    };
    // The bar's commands act on this editor's own view, whichever window has
    // the keyboard: they are not sent down the responder chain.
    static const Command commands[] = {
        {"zoomOut", "ZOOM_OUT", "zoom-out", false},
        {"zoomIn", "ZOOM_IN", "zoom-in", false},
        {"zoomToActualSize", "ACTUAL_SIZE", "zoom-original", false},
        {"zoomToFit", "ZOOM_TO_FIT", "zoom-fit-best", false},
        {nullptr, nullptr, nullptr, false},
        {"setSinglePages", "SINGLE_PAGE", nullptr, true},
        {"setFacingPages", "FACING_PAGES", nullptr, true},
        {"toggleContinuousPage", "CONTINUOUS", nullptr, true},
        {"togglePageBreaks", "PAGE_BREAKS", nullptr, true},
    };
    for (const Command& command : commands) {
        if (!command.action) {
            m_toolbar->addSeparator();
            continue;
        }
        const QString title = ui::localizedString(QString::fromLatin1(command.title), OGPDFView::StringTable);
        QAction* action = m_toolbar->addAction(title);
        // The object name is the key for everything later: toolbarAction finds the action by it,
        // and the view validates and performs it by it.
        action->setObjectName(QString::fromLatin1(command.action));
        action->setToolTip(title);
        action->setCheckable(command.checkable);
        if (command.icon)
            action->setIcon(QIcon::fromTheme(QString::fromLatin1(command.icon)));
        connect(action, &QAction::triggered, this, [this, action] {
            if (!m_pdfView)
                return;
            ui::ValidatedItem item;
            item.action = action->objectName();
            item.item = action;
            item.kind = ui::ValidatedItem::Kind::ToolbarItem;
            // Asked again at the click, because the view may have changed since the bar was last
            // updated.
            if (m_pdfView->validateItem(item) && item.enabled)
                m_pdfView->performAction(item.action, action);
            // Qt flips a checkable action by itself when it is clicked. Clicking Single Page while
            // single pages are already shown would leave it unchecked, so the view's real state is
            // put back here.
            updateToolbar();
        });
        m_toolbarActions.append(action);
    }
    // Takes up the free width and so pushes the page number to the far end of the bar.
    auto* spring = new QWidget;
    spring->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolbar->addWidget(spring);
    m_pageLabel = new QLabel;
    m_pageLabel->setObjectName(QStringLiteral("pageNumber"));
    m_pageLabel->setContentsMargins(6, 0, 6, 0);
    m_toolbar->addWidget(m_pageLabel);

    // Each of these signals can change which commands are possible, which are checked, or the page
    // number, so each refreshes the whole bar.
    connect(m_pdfView, &PDFView::documentChanged, this, &OGPDFArchiveEditViewController::updateToolbar);
    connect(m_pdfView, &PDFView::historyChanged, this, &OGPDFArchiveEditViewController::updateToolbar);
    connect(m_pdfView, &PDFView::pageChanged, this, &OGPDFArchiveEditViewController::updateToolbar);
    connect(m_pdfView, &PDFView::scaleChanged, this, &OGPDFArchiveEditViewController::updateToolbar);
    connect(m_pdfView, &PDFView::displayModeChanged, this, &OGPDFArchiveEditViewController::updateToolbar);
    connect(m_pdfView, &OGPDFView::displayOptionsChanged, this, &OGPDFArchiveEditViewController::updateToolbar);
    // The first refresh must come after the label is made, because updateToolbar uses m_pageLabel
    // without testing it.
    updateToolbar();
    return m_toolbar;
}

QAction* OGPDFArchiveEditViewController::toolbarAction(const QString& action) const
{
    for (QAction* candidate : m_toolbarActions)
        if (candidate->objectName() == action)
            return candidate;
    // Separators are not in the list, and a name the bar does not carry gives null, so callers
    // must test the result.
    return nullptr;
}

void OGPDFArchiveEditViewController::updateToolbar()
{
    if (!m_pdfView || !m_toolbar)
        return;
    const bool hasPages = m_pdfView->pageCount() > 0;
    for (QAction* action : std::as_const(m_toolbarActions)) {
        ui::ValidatedItem item;
        item.action = action->objectName();
        item.item = action;
        item.kind = ui::ValidatedItem::Kind::ToolbarItem;
        const bool answered = m_pdfView->validateItem(item);
        // A command needs three things: the view knows it, allows it now, and has pages. An open
        // document with no pages therefore turns off the layout commands too.
        action->setEnabled(answered && item.enabled && hasPages);
        // setChecked does not emit triggered, so showing the state here does not perform the
        // command again.
        if (action->isCheckable())
            action->setChecked(item.state == Qt::Checked);
    }
    // The page index counts from 0: index 4 of 12 pages is shown as 5 and 12. Without pages the
    // label is empty.
    m_pageLabel->setText(
        hasPages ? ui::formatString(
            ui::localizedString(QStringLiteral("PAGE_OF_PAGES"), OGPDFView::StringTable),
            {QString::number(m_pdfView->currentPageIndex() + 1), QString::number(m_pdfView->pageCount())})
                 : QString());
    updateHistoryControl();
}

void OGPDFArchiveEditViewController::PDFViewGoBackOrForward(int segment)
{
    if (!m_pdfView)
        return;
    if (segment == 0)
        m_pdfView->goBack();
    else
        m_pdfView->goForward();
}

void OGPDFArchiveEditViewController::updateHistoryControl()
{
    // The buttons exist only once toolbarHistoryControl has run, while this may be called earlier,
    // from validateItem for example.
    if (m_backButton)
        m_backButton->setEnabled(m_pdfView && m_pdfView->canGoBack());
    if (m_forwardButton)
        m_forwardButton->setEnabled(m_pdfView && m_pdfView->canGoForward());
}

// MARK: validation

bool OGPDFArchiveEditViewController::isPDFViewShown() const
{
    if (!m_pdfView)
        return false;
    // When the stack shows the message, the page around the view is hidden and not the view
    // itself, so the parents have to be asked as well.
    for (const QWidget* widget = m_pdfView; widget; widget = widget->parentWidget())
        if (widget->isHidden())
            return false;
    return true;
}

bool OGPDFArchiveEditViewController::validateItem(ui::ValidatedItem& item)
{
    // Answered here before the view is asked. The item stands for both directions, so it is
    // enabled when either is possible, while the two buttons are set one by one.
    if (item.action == QLatin1String("PDFViewGoBackOrForward")) {
        updateHistoryControl();
        item.enabled = m_pdfView && (m_pdfView->canGoBack() || m_pdfView->canGoForward());
        return true;
    }
    if (isPDFViewShown()) {
        // The view works on a copy, so an item it does not know reaches the base class unchanged.
        ui::ValidatedItem probe = item;
        if (m_pdfView->validateItem(probe)) {
            item = probe;
            return true;
        }
    }
    return OGEncryptableEditViewController::validateItem(item);
}

bool OGPDFArchiveEditViewController::performAction(const QString& action, QObject* sender)
{
    // The view comes first while it is shown. Printing is the exception and goes to the base class
    // even when the view would take it.
    if (isPDFViewShown() && action != QLatin1String("printDocument")) {
        ui::ValidatedItem probe;
        probe.action = action;
        // The result says only whether the view knows the action. Other actions fall through to
        // the base class.
        if (m_pdfView->validateItem(probe))
            return m_pdfView->performAction(action, sender);
    }
    return OGEncryptableEditViewController::performAction(action, sender);
}

QMenu* OGPDFArchiveEditViewController::PDFViewMenuForEvent(OGPDFView*, QMenu* menu, QContextMenuEvent*)
{
    if (!menu || !canOpenInExternalViewer())
        return menu;
    // The editor's menu validation gives the item its real title.
    auto* open = new QAction(QStringLiteral("<DO NOT LOCALIZE>"), menu);
    ui::setActionName(open, QStringLiteral("openInExternalViewer"));
    // Null for an empty menu, and insertAction then appends. Otherwise the new item goes above the
    // old first one.
    QAction* first = menu->actions().value(0);
    menu->insertAction(first, open);
    // Counted after the insertion, so more than one means there were items before. The order
    // becomes the new item, a separator, then the old first item.
    if (menu->actions().size() > 1)
        menu->insertSeparator(first);
    // Titles and states are settled each time the menu opens. Separators carry no action name and
    // are passed over, and the connection ends with the menu.
    connect(menu, &QMenu::aboutToShow, menu, [menu] {
        for (QAction* action : menu->actions())
            if (!ui::actionName(action).isEmpty())
                ui::validateAction(action);
    });
    return menu;
}

// MARK: the document

void OGPDFArchiveEditViewController::didChangeContentForController(ui::ObjectController* controller)
{
    OGEncryptableEditViewController::didChangeContentForController(controller);
    if (controller != objectController())
        return;
    // The find belongs to the old document. Left running, it would add that document's matches to
    // the new one.
    cancelAsyncHighlight();
    // Content of another type casts to null, which only ends the old observation.
    observeArchive(std::dynamic_pointer_cast<OGPDFArchive>(controllerContent()));
    updateDocument();
}

void OGPDFArchiveEditViewController::observeArchive(const std::shared_ptr<OGPDFArchive>& archive)
{
    // The archive is held weakly, so observing does not keep it alive. If it is already gone,
    // there is no observer left to remove.
    if (const auto observed = m_observedArchive.lock())
        for (const objectstore::ObservationToken token : m_archiveObservations)
            observed->removeObserver(token);
    m_archiveObservations.clear();
    m_observedArchive = archive;
    if (!archive)
        return;
    QPointer<OGPDFArchiveEditViewController> self(this);
    m_archiveObservations.push_back(archive->observe(
        u"blob.bytes",
        [self](const objectstore::KeyValueChange&) {
            // Put off to the event loop, so the document is not read again in the middle of the
            // change being reported. With the controller as its context, the timer is dropped if
            // the controller is destroyed first.
            if (self)
                QTimer::singleShot(0, self, [self] {
                    if (self)
                        self->updateDocument();
                });
        },
        objectstore::KeyValueChange::New));
}

void OGPDFArchiveEditViewController::prepareContentForShowing(bool showContent)
{
    // Read while locked, the view has no document; locked again, it lets go
    // of the one it shows.
    const bool hasDocument = m_pdfView && m_pdfView->document();
    // With content allowed and a document shown, or neither, nothing is done. An unreadable or
    // awaited document is missing although content is allowed, and without the last two tests each
    // call would load it again.
    if (showContent != hasDocument && !m_unreadable && !isWaitingForCloudStall())
        updateDocument();
}

void OGPDFArchiveEditViewController::pollForCloudData()
{
    // Takes the same path as a real change: if the bytes are still missing it ends in waiting
    // again, and if they have come it shows them.
    updateDocument();
}

bool OGPDFArchiveEditViewController::fakesMissingDocument()
{
    if (!UserDefaults::standardUserDefaults().boolForKey(SimulateDelayedBlobDataDefaultsKey))
        return false;
    FakeDelay& delay = fakeDelay();
    // While the time runs, every call answers true. The call that finds it over clears the flag
    // and answers false without drawing lots again, so the document gets its turn.
    if (delay.running) {
        if (QDateTime::currentDateTimeUtc() < delay.until)
            return true;
        delay.running = false;
        qCInfo(lcPDFArchiveEditor).noquote() << QStringLiteral("Clearing fake PDF delay");
        return false;
    }
    // The number is 0 to 9. 5 to 9 let the document through and 0 to 4 start a delay, so about
    // half the calls do.
    if (QRandomGenerator::global()->bounded(10) > 4)
        return false;
    delay.running = true;
    delay.until = QDateTime::currentDateTimeUtc().addMSecs(5000);
    qCInfo(lcPDFArchiveEditor).noquote() << QStringLiteral("Faking a missing PDF for %1 seconds").arg(5.0, 0, 'f', 6);
    return true;
}

// The cases are tested in a fixed order: no archive, a readable document, locked content,
// unreadable bytes, and last nothing there yet. Each one settles the cloud wait, the view's
// document and the visible page for itself.
void OGPDFArchiveEditViewController::updateDocument()
{
    if (!m_pdfView)
        return;
    const auto archive = std::dynamic_pointer_cast<OGPDFArchive>(controllerContent());
    // Reset before any return, so a message about earlier bytes does not outlive them.
    m_unreadable = false;
    if (!archive) {
        doneWithCloudStall(m_stack);
        m_pdfView->setDocument(nullptr);
        m_stack->setCurrentWidget(m_pdfPage);
        return;
    }
    // New bytes: the view's drawing threads open them and draw the first
    // page while this thread parses them too.
    const auto pdfBlob = archive->PDFBlob();
    // An encrypted blob is read ahead only if its cleartext is already cached. A running pretended
    // delay also forbids it, or the view would load the very document that is meant to be missing.
    if (pdfBlob && (!pdfBlob->isEncrypted() || pdfBlob->isCachingCleartextData()) && !fakeDelay().running) {
        const QByteArray bytes = pdfBlob->data();
        const auto shown = m_pdfView->document();
        if (!bytes.isEmpty() && (!shown || shown->data() != bytes))
            m_pdfView->beginLoadingDocumentData(bytes);
    }
    auto document = archive->document();
    // Asked only when there is a real document, because the call itself may start a delay.
    if (document && fakesMissingDocument())
        document = std::unexpected(Error(PDFDocument::ErrorDomain, PDFDocument::NotAPDFError));
    if (document) {
        doneWithCloudStall(m_stack);
        // The same bytes again (a poll, a save of the name): keep the view's
        // place, selection and any password given in it.
        const auto current = m_pdfView->document();
        if (!current || current->data() != (*document)->data())
            m_pdfView->setDocument(*document);
        m_stack->setCurrentWidget(m_pdfPage);
        return;
    }
    // No document could be had, so the pages of the previous one are let go before the reason is
    // sorted out.
    m_pdfView->setDocument(nullptr);
    m_stack->setCurrentWidget(m_pdfPage);
    if (isContentLocked())
        return; // the encryption placeholder stands in
    const auto blob = archive->PDFBlob();
    // During a pretended delay the bytes count as absent. The error made up above then leads to
    // waiting and not to the unreadable message.
    const bool hasBytes = blob && !blob->data().isEmpty() && !fakeDelay().running;
    if (hasBytes) {
        // Present but unreadable: it will not get better by waiting.
        doneWithCloudStall(m_stack);
        m_unreadable = true;
        const Error& error = document.error();
        QString problem = error.localizedDescription();
        if (!error.localizedFailureReason().isEmpty())
            problem += QLatin1Char(' ') + error.localizedFailureReason();
        m_unreadableLabel->setText(
            ui::formatString(ui::localizedString(QStringLiteral("UNREADABLE_PDF"), OGPDFView::StringTable), {problem}));
        m_stack->setCurrentWidget(m_unreadableLabel);
        return;
    }
    // No bytes have arrived. The pollForCloudData calls during the wait come back through this
    // method.
    prepareForCloudStall(m_stack);
}

// MARK: find

void OGPDFArchiveEditViewController::highlightSearchTerms(const QStringList& terms)
{
    if (!m_pdfView)
        return;
    // The old find is stopped and its highlights are removed before the terms are looked at, so an
    // empty list simply clears the view.
    cancelAsyncHighlight();
    m_pdfView->setHighlightedSelections({});
    if (terms.isEmpty() || !m_pdfView->displayedDocument())
        return;
    // The terms of a search string may name a word twice (as the phrase
    // and as its word); each is looked for once, so no match is drawn twice.
    QStringList distinct;
    // The first spelling is kept: "Cat", "cat" and "dog" leave "Cat" and "dog".
    for (const QString& term : terms)
        if (!distinct.contains(term, Qt::CaseInsensitive))
            distinct.append(term);
    // Set before the find begins, since the match handler drops whatever arrives while the flag is
    // false.
    m_findInProgress = true;
    m_foundSelections.clear();
    m_pdfView->beginFindStrings(distinct, true);
}

// Drops a running find together with the matches gathered so far. Highlights already drawn stay,
// and after a finished find this does nothing.
void OGPDFArchiveEditViewController::cancelAsyncHighlight()
{
    if (!m_findInProgress)
        return;
    if (m_pdfView)
        m_pdfView->cancelFind();
    m_findInProgress = false;
    m_foundSelections.clear();
}

void OGPDFArchiveEditViewController::clearHighlightedSearchTerms()
{
    cancelAsyncHighlight();
    // The find is cancelled first, so no late match can set the flag again after it is cleared
    // below.
    if (hasHighlightedSearchTerms() && m_pdfView)
        m_pdfView->setHighlightedSelections({});
    setHasHighlightedSearchTerms(false);
}

// MARK: permissions and printing

void OGPDFArchiveEditViewController::copyPermissionDenied()
{
    auto* sheet = OGProtectedPDFPasswordWindowController::protectedPDFPasswordWindowControllerForPDFView(
        m_pdfView, OGProtectedPDFPasswordWindowController::CopyReason);
    // The controller or its view may be gone by the time the sheet ends, so both are tested in the
    // callback.
    QPointer<OGPDFArchiveEditViewController> self(this);
    sheet->runSheet([self](int code) {
        // Only code 1 tries again. The view checks the permission anew, so a copy that is still
        // forbidden brings the sheet back.
        if (code == 1 && self && self->m_pdfView)
            self->m_pdfView->copy();
    });
}

void OGPDFArchiveEditViewController::printPermissionDenied()
{
    auto* sheet = OGProtectedPDFPasswordWindowController::protectedPDFPasswordWindowControllerForPDFView(
        m_pdfView, OGProtectedPDFPasswordWindowController::PrintReason);
    QPointer<OGPDFArchiveEditViewController> self(this);
    sheet->runSheet([self](int code) {
        // The retry goes through this controller's printDocument and not straight to the view.
        if (code == 1 && self)
            self->printDocument();
    });
}

bool OGPDFArchiveEditViewController::canPrint() const
{
    // A document that still waits for its password cannot be printed, nor can one hidden behind
    // the message.
    return m_pdfView && m_pdfView->displayedDocument() && !m_pdfView->isLocked() && isPDFViewShown();
}

void OGPDFArchiveEditViewController::printDocument()
{
    if (m_pdfView)
        m_pdfView->printDocument(true);
}
