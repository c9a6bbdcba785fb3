/*
 * Runs the separate windows that edit one library item each, from opening to the question about
 * unsaved changes. A controller is found or made by object ID, UUID or stub file; it reads the
 * item into an object context of its own, so edits stay apart from the library's main context
 * until they are saved. The window loads lazily: the editor pane is built first, then gets the
 * item as its content, and changes in the context drive the title, the flag label and the edited
 * mark. A table by object ID keeps one open window for each item, and a list in activation order
 * serves the quit review. Closing, quitting and script commands all decide through the same pair
 * of tests, whether there is something to save and whether it may be saved without asking.
 */
#include "editors/OGEditWindowController.h"
#include "editors/OGWebBookmarkEditViewController.h"

#include "editors/OGEditViewController.h"
#include "editors/OGEditorWindow.h"

#include "appkit/controls/OGLabelMenu.h"
#include "appkit/extensions/WindowExtensions.h"
#include "appkit/windows/OGPopUpToolbarItem.h"
#include "appkit/windows/OGToolbarItem.h"
#include "model/OGItem.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGManagedObjectContextListener.h"
#include "platform/core/PropertyList.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/Predicate.h"
#include "platform/objectstore/UndoManager.h"
#include "platform/ui/Actions.h"
#include "platform/ui/Alert.h"
#include "platform/ui/CommitEditing.h"
#include "platform/ui/DeferredCall.h"
#include "platform/ui/ErrorPresentation.h"
#include "platform/ui/Marker.h"
#include "platform/ui/ObjectController.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/Strings.h"
#include "platform/ui/ValidatedItem.h"
#include "platform/ui/WindowFrameAutosave.h"
#include "platform/ui/WindowPlacement.h"
#include "store/OGPersistentStoreManager.h"
#include "store/OGStateManager.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QLoggingCategory>
#include <QMenuBar>
#include <QScreen>
#include <QToolBar>

#include <algorithm>
#include <limits>

using namespace objectstore;

Q_LOGGING_CATEGORY(lcEditWindows, "varnoth.editors.windows")

namespace {

// These hooks are shared by the whole process and are empty until the application sets them. Each
// is tested before it is called: without a context provider no item is found by UUID, without a
// menu bar factory the window has no menu bar, and without a reply handler the end of a review is
// told to nobody.
OGEditWindowController::MainContextProvider mainContextProvider;
OGEditWindowController::MenuBarFactory menuBarFactory;
OGEditWindowController::TerminateReplyHandler terminateReplyHandler;
bool reviewing = false;

// The open controllers, most recently active first: the order the review
// walks them in, as the desktop's stacking order would have it.
QList<OGEditWindowController*>& activationOrder()
{
    // Built on first use. Entries are plain pointers the list does not own, so a controller must
    // take itself out when it closes or is destroyed.
    static QList<OGEditWindowController*> order;
    return order;
}

QString text(const char* english)
{
    return ui::localizedString(QString::fromUtf8(english));
}

// Null when the context has no coordinator; callers treat that as the item not being found.
const EntityDescription* itemEntity(const ManagedObjectContext& context)
{
    return context.coordinator() ? context.coordinator()->model()->entity(u"Item") : nullptr;
}

// Stands in for a store error when a field refuses to end its editing: the commit call only
// answers yes or no, and save() has to return an error.
Error commitEditingError()
{
    return Error::withDescription(OGErrorDomain, OGEditWindowController::CommitEditingErrorCode,
                                  text("An unknown error occurred while committing pending edits."));
}

// The width at which the window's menu bar and toolbars show every item:
// their own hints, with the window's margins around them.
int barsWidth(QMainWindow* window)
{
    // For example, a menu bar that wants 480 and a toolbar that wants 620, with margins of 1 on
    // both sides, give 622. Bars stack on top of each other, so the widest one counts and not the
    // sum.
    int width = 0;
    if (QWidget* menus = window->menuWidget(); menus && !menus->isHidden())
        width = menus->sizeHint().width();
    for (QToolBar* bar : window->findChildren<QToolBar*>(Qt::FindDirectChildrenOnly)) {
        const Qt::ToolBarArea area = window->toolBarArea(bar);
        // isHidden() is asked and not isVisible(), because this runs before the window is shown,
        // when nothing in it is visible yet. Bars at the left or right edge do not share the width
        // and are passed over.
        if (!bar->isHidden() && (area == Qt::TopToolBarArea || area == Qt::BottomToolBarArea))
            width = std::max(width, bar->sizeHint().width());
    }
    // With no bars the answer is 0 and not the margins alone, so the caller's maximum leaves its
    // own width as it is.
    if (width == 0)
        return 0;
    const QMargins margins = window->contentsMargins();
    return width + margins.left() + margins.right();
}

} // namespace

// The one window for each item rests on this table: the constructor enters the controller, and
// closing or destruction removes it. The pointers are not owned.
QHash<ManagedObjectID, OGEditWindowController*>& OGEditWindowController::table()
{
    static QHash<ManagedObjectID, OGEditWindowController*> controllers;
    return controllers;
}

void OGEditWindowController::registerDefaults()
{
    // Every constructor calls this, so the flag keeps the default and the handler from being
    // installed again with each window.
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    UserDefaults::standardUserDefaults().registerDefaults({{AutosaveSeparateEditorsKey, true}});
    // A bookmark trashed once opened leaves its own window: saved (a failed
    // save is presented and keeps the window), then closed.
    OGWebBookmarkEditViewController::setSaveAndCloseOwnWindowHandler([](OGEditViewController* editor) {
        // Walks a copy of the list, since closing changes the list itself. An editor that belongs
        // to no edit window, such as one embedded in the library window, matches no controller and
        // nothing happens.
        for (OGEditWindowController* controller : openControllers()) {
            if (controller->editViewController() != editor)
                continue;
            if (auto saved = controller->save(); !saved) {
                ui::presentError(saved.error());
                return;
            }
            controller->closeWithoutAsking();
            return;
        }
    });
}

void OGEditWindowController::setMainContextProvider(MainContextProvider provider)
{
    mainContextProvider = std::move(provider);
}

void OGEditWindowController::setMenuBarFactory(MenuBarFactory factory)
{
    menuBarFactory = std::move(factory);
}

void OGEditWindowController::setTerminateReplyHandler(TerminateReplyHandler handler)
{
    terminateReplyHandler = std::move(handler);
}

// Look-ups

OGEditWindowController* OGEditWindowController::openControllerForObjectID(const ManagedObjectID& id)
{
    return table().value(id);
}

// Returns a copy, so callers can close or raise windows, which both reorder or shorten the list,
// while they walk the result.
QList<OGEditWindowController*> OGEditWindowController::openControllers()
{
    return activationOrder();
}

// Every way of opening an item ends here. An open window is returned even when createIfNecessary
// is false; null means there is no object, no window was wanted, the item is not saved yet, or no
// editor serves its class.
OGEditWindowController* OGEditWindowController::editWindowControllerWithObject(const ObjectRef& object,
                                                                               bool createIfNecessary)
{
    if (!object)
        return nullptr;
    const ManagedObjectID id = object->objectID();
    if (auto* open = openControllerForObjectID(id))
        return open;
    // A temporary ID means the caller did not save the new item: the
    // window's context could not read it.
    if (!createIfNecessary || id.isTemporary())
        return nullptr;
    // A window with nothing in it helps nobody: items no editor serves stay
    // in the library window.
    const QString kind = OGEditViewController::editViewControllerKindForObject(object);
    if (kind.isEmpty() || OGEditViewController::editViewConfigurationDictionaryForKind(kind).isEmpty()) {
        qCInfo(lcEditWindows) << "no editor for an item of class" << object->entity()->className();
        return nullptr;
    }
    // No parent is given: the controller enters itself in the table and deletes itself once its
    // window has closed. It keeps only the ID, so the object passed in may go away with its
    // context.
    return new OGEditWindowController(id);
}

// Looks the item up in the main context, so an item that exists only there is found as well. It
// may therefore have to save the library first, and returns null if that fails.
OGEditWindowController* OGEditWindowController::editWindowControllerForItemWithUUID(const QString& uuid)
{
    ManagedObjectContext* context = mainContextProvider ? mainContextProvider() : nullptr;
    const EntityDescription* entity = context ? itemEntity(*context) : nullptr;
    if (!entity || uuid.isEmpty())
        return nullptr;
    FetchRequest request(entity, Predicate::fromFormat(QStringLiteral("uuid == %@"), {uuid}));
    request.fetchLimit = 1;
    auto found = context->fetchObjects(request);
    if (!found || found->isEmpty())
        return nullptr;
    const ObjectRef item = found->first();
    // The window's context reads the store: what the main context has not
    // saved yet would be missing there, or be lost when it saves later.
    if (item->isInserted() || item->isUpdated()) {
        // Open fields are committed first, or the save would miss what is still being typed. A
        // field that refuses its value stops the opening. The save also has to come before the ID
        // is used, because an unsaved item with a temporary ID is turned down.
        if (!ui::commitEditingAndRestoreFirstResponder(*context))
            return nullptr;
        if (auto saved = context->save(); !saved) {
            qCWarning(lcEditWindows) << "the library could not be saved before opening an item:"
                                     << saved.error().debugDescription();
            return nullptr;
        }
    }
    return editWindowControllerWithObject(item, true);
}

// Needs no main context: a short-lived one on the same store answers the query. An open window is
// looked for before that, which spares the fetch.
OGEditWindowController* OGEditWindowController::editWindowControllerForItemWithObjectID(const ManagedObjectID& id)
{
    if (auto* open = openControllerForObjectID(id))
        return open;
    auto coordinator = OGPersistentStoreManager::sharedManager().persistentStoreCoordinator();
    if (!coordinator || id.isTemporary())
        return nullptr;
    OGManagedObjectContext context(coordinator);
    const EntityDescription* entity = itemEntity(context);
    if (!entity)
        return nullptr;
    // Fetching by ID, and not just making an object for it, shows that the item still exists in
    // the store; an empty result gives null.
    FetchRequest request(entity, Predicate::fromFormat(QStringLiteral("SELF == %@"), {QVariant::fromValue(id)}));
    request.fetchLimit = 1;
    auto found = context.fetchObjectIDs(request);
    if (!found || found->isEmpty())
        return nullptr;
    return editWindowControllerWithObject(context.objectWithID(found->first()), true);
}

OGEditWindowController* OGEditWindowController::editWindowControllerForMetadataStubFile(const QString& path)
{
    auto read = PropertyList::readFile(path);
    // The root has to be a dictionary. A property list that holds only an array or a string is
    // turned away here, before toMap() could make an empty map of it.
    if (!read || read->metaType().id() != QMetaType::QVariantMap) {
        qCInfo(lcEditWindows) << "not a metadata stub file:" << path;
        return nullptr;
    }
    const QString uuid = read->toMap().value(QStringLiteral("uuid")).toString();
    if (uuid.isEmpty())
        return nullptr;
    return editWindowControllerForItemWithUUID(uuid);
}

// Creation

OGEditWindowController::OGEditWindowController(const ManagedObjectID& objectID, QObject* parent)
    : OGToolbarWindowController(parent), m_objectID(objectID)
{
    // Has to run before the autosave default is read further down, or a setting the user has never
    // touched would read as false and not as the registered true.
    registerDefaults();
    declareActions(
        {QStringLiteral("saveDocument"), QStringLiteral("revertDocumentToSaved"), QStringLiteral("performZoom")});
    m_context = std::make_unique<OGManagedObjectContext>(
        OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    m_context->setMergePolicy(OGPersistentStoreManager::defaultMergePolicy());
    m_undoManager = std::make_unique<UndoManager>();
    // The window has its own undo stack along with its own context, so undoing here does not take
    // back changes made in another window.
    m_context->setUndoManager(m_undoManager.get());
    m_listener = std::make_unique<OGManagedObjectContextListener>(m_context.get(), this);
    table().insert(m_objectID, this);
    activationOrder().prepend(this);
    // Read once: a later change of the default reaches an open window only through setAutosaves().
    m_autosaves = UserDefaults::standardUserDefaults().boolForKey(AutosaveSeparateEditorsKey);
    m_editedStatusUpdate =
        std::make_unique<ui::DeferredCall>(this, [this] { updateDocumentEditedStatusWithDelay(false); });

    // Saves of every context, workers' included: the one that deletes this
    // item closes the window, on the main thread.
    const void* ownContext = m_context.get();
    // The callback can run on the thread of whichever context saved. It therefore works with
    // captured copies of the ID and of the context's address, which is compared but never
    // dereferenced.
    m_didSaveObserver = ManagedObjectContext::addDidSaveObserver(
        [this, ownContext, id = m_objectID](const SaveNotificationRef& notification) {
            if (!notification || notification->context == ownContext || !notification->deletedIDs.contains(id))
                return;
            // Queued with this controller as the receiver, so the work moves to the controller's
            // thread, and Qt drops the call if the controller is destroyed before it is delivered.
            QMetaObject::invokeMethod(
                this, [this] { itemWasDeletedElsewhere(); }, Qt::QueuedConnection);
        });
}

// The order matters. Notifications and observations stop first, as their callbacks use this
// object; then the window lets go of its controller; the editor goes before the context whose item
// it shows, and the listener before the context it was built on.
OGEditWindowController::~OGEditWindowController()
{
    m_didSaveObserver.reset();
    m_observations.clear();
    // The entry may already belong to another controller: after closing, this object lives on
    // until its deferred deletion, and the same item can be opened again in between. Removing
    // without the comparison would make that new window unfindable.
    if (table().value(m_objectID) == this)
        table().remove(m_objectID);
    activationOrder().removeAll(this);
    // Asked first because window() on a controller without a window would load one, in the middle
    // of destruction.
    if (isWindowLoaded())
        if (auto* window = qobject_cast<OGEditorWindow*>(this->window()))
            window->detachController();
    // The editor is next in the responder chain, so the link is cut before it is deleted.
    setNextResponder(nullptr);
    delete m_editViewController.data();
    m_listener.reset();
    m_context.reset();
}

// Creates the editor on first use and keeps it. A failure is not remembered, so a later call tries
// again. After closing nothing new is created, and the answer is whatever editor is left.
OGEditViewController* OGEditWindowController::editViewController()
{
    if (m_editViewController || m_closed)
        return m_editViewController;
    auto found = m_context->existingObjectWithID(m_objectID);
    if (!found) {
        qCWarning(lcEditWindows) << "the item of an edit window cannot be read:" << found.error().debugDescription();
        return nullptr;
    }
    const QString kind = OGEditViewController::editViewControllerKindForObject(*found);
    m_editViewController = OGEditViewController::editViewControllerWithKind(kind);
    if (!m_editViewController)
        qCWarning(lcEditWindows) << "no editor for an item of class" << (*found)->entity()->className();
    else
        m_editViewController->setParent(this);
    return m_editViewController;
}

OGEditorWindow* OGEditWindowController::editorWindow()
{
    return qobject_cast<OGEditorWindow*>(window());
}

QObject* OGEditWindowController::containerView() const
{
    return m_containerView;
}

// Prefers the object already registered in the window's context and goes to the store only when
// there is none or it is marked deleted. Null once the window is closed, which also empties
// objectsForInspector().
ObjectRef OGEditWindowController::item() const
{
    if (!m_context || m_closed)
        return nullptr;
    const ObjectRef registered = m_context->objectRegisteredForID(m_objectID);
    if (registered && !registered->isDeleted())
        return registered;
    auto found = m_context->existingObjectWithID(m_objectID);
    return found ? *found : nullptr;
}

QList<ObjectRef> OGEditWindowController::objectsForInspector() const
{
    if (const ObjectRef edited = item())
        return {edited};
    return {};
}

// Empty until the editor exists, and asking does not create it. This is why loadWindow() builds
// the editor before the toolbar is set up.
QString OGEditWindowController::toolbarConfigurationName() const
{
    return m_editViewController ? m_editViewController->toolbarConfigurationName() : QString();
}

OGTextFinderTarget* OGEditWindowController::textFinderTarget() const
{
    return m_editViewController ? m_editViewController->textFinderTarget() : nullptr;
}

void OGEditWindowController::highlightSearchTermsFromSearchString(const QString& searchString)
{
    if (m_editViewController)
        m_editViewController->highlightSearchTermsFromSearchString(searchString);
}

void OGEditWindowController::clearHighlightedSearchTerms()
{
    if (m_editViewController)
        m_editViewController->clearHighlightedSearchTerms();
}

// The window

QMainWindow* OGEditWindowController::loadWindow()
{
    // The base class calls this when the window is first needed. Without an editor the container
    // stays empty, but the window is still returned.
    auto* window = new OGEditorWindow(this);
    m_containerView = window->containerView();
    if (menuBarFactory) {
        if (QMenuBar* bar = menuBarFactory())
            window->setMenuBar(bar);
    }
    // The editor's view first: the toolbar's configuration is the editor's.
    if (OGEditViewController* editor = editViewController()) {
        if (QWidget* view = editor->view()) {
            view->setGeometry(m_containerView->rect());
            m_containerView->layout()->addWidget(view);
        }
    }
    return window;
}

// Completes the window after loadWindow(): content first, then the title and label that read it,
// then the observers, and the geometry last, because the size hints depend on the views and bars
// already being in place.
void OGEditWindowController::windowDidLoad()
{
    QMainWindow* window = this->window();
    OGEditViewController* editor = m_editViewController;
    if (editor) {
        // Editor commands reach it right after the window's own.
        editor->setNextResponder(nextResponder());
        setNextResponder(editor);
        if (const ObjectRef edited = item()) {
            // This UUID is the key of the saved window frame. Without one the frame is neither
            // restored nor stored.
            if (const QVariant uuid = edited->value(u"uuid"); uuid.isValid())
                m_itemUUID = uuid.toString();
            editor->setControllerContent(edited);
        }
    }
    updateTitle();
    updateFlagToolbarItem();
    observe();
    if (editor) {
        if (QWidget* first = editor->initialFirstResponder(); first && !first->isHidden())
            first->setFocus();
        if (editor->isViewResizable()) {
            const QSizeF minimum = editor->viewMinSize();
            if (!minimum.isEmpty())
                m_containerView->setMinimumSize(minimum.toSize());
            const QSizeF maximum = editor->viewMaxSize();
            const double unlimited = std::numeric_limits<double>::max();
            // Applied only when both dimensions are below Qt's own limit, so an editor bounded in
            // just one direction sets no maximum at all.
            if (maximum.isValid() && maximum != QSizeF(unlimited, unlimited) && maximum.width() < QWIDGETSIZE_MAX
                && maximum.height() < QWIDGETSIZE_MAX)
                m_containerView->setMaximumSize(maximum.toSize());
        }
    }
    // A window opens at its editor's ideal size (a default one without),
    // within the screen, cascaded from the window the user works in, unless
    // the item has a frame of its own.
    const QSize chrome(0, window->sizeHint().height() - m_containerView->sizeHint().height());
    QSize size = DefaultWindowSize;
    if (editor && !editor->idealFrameSize().isEmpty())
        size = window->sizeHint().expandedTo(editor->idealFrameSize().toSize() + chrome);
    // Never narrower than the menus and the toolbar (a small image or page
    // would give a window whose commands fold behind "»"); the screen still
    // bounds it.
    size.setWidth(std::max(size.width(), barsWidth(window)));
    window->setGeometry(initialWindowGeometry(window, size, ui::mainWindow()));
    // Overrides the size and cascade just set if the item has a stored frame. The window is then
    // kept on the screen in either case.
    restoreSavedFrame();
    ui::keepWindowOnScreen(window);
    updateDocumentEditedStatusWithDelay(false);
}

// Changes and saves update the edited mark through the deferred call, while the start or end of
// editing updates it at once. Name and flag are observed through the object controller; those
// observations call back into this object and are therefore cleared on closing.
void OGEditWindowController::observe()
{
    connect(m_context.get(), &ManagedObjectContext::objectsDidChange, this,
            [this] { updateDocumentEditedStatusWithDelay(true); });
    connect(m_context.get(), &ManagedObjectContext::didSave, this,
            [this] { updateDocumentEditedStatusWithDelay(true); });
    connect(m_context.get(), &ManagedObjectContext::isEditingChanged, this,
            [this] { updateDocumentEditedStatusWithDelay(false); });
    if (m_editViewController && m_editViewController->objectController()) {
        const QVariant controller = ui::KeyValue::fromObject(m_editViewController->objectController());
        m_observations.push_back(ui::KeyValue::observe(controller, u"selection.name", [this] { updateTitle(); }));
        m_observations.push_back(
            ui::KeyValue::observe(controller, u"selection.flagged", [this] { updateFlagToolbarItem(); }));
    }
}

void OGEditWindowController::updateTitle()
{
    QMainWindow* window = isWindowLoaded() ? this->window() : nullptr;
    if (!window)
        return;
    QString name;
    if (m_editViewController && m_editViewController->objectController()) {
        const QVariant value = ui::KeyValue::value(m_editViewController->objectController(), u"selection.name");
        // A marker stands in for a value when the selection has no single one, for instance when
        // it is empty; it must not be shown as a name, so the title stays blank.
        if (!ui::isMarker(value))
            name = value.toString();
    }
    // "[*]" is where the desktop shows the edited mark.
    window->setWindowTitle(name + QStringLiteral("[*]"));
}

QString OGEditWindowController::flagToolbarItemLabel() const
{
    bool flagged = false;
    if (m_editViewController && m_editViewController->objectController()) {
        const QVariant value = ui::KeyValue::value(m_editViewController->objectController(), u"selection.flagged");
        flagged = !ui::isMarker(value) && value.toBool();
    }
    return flagged ? text("Unflag") : text("Flag");
}

// Called when the flag changes and when the item enters the toolbar; without such an item in the
// toolbar it does nothing.
void OGEditWindowController::updateFlagToolbarItem()
{
    if (m_flagToolbarItem)
        m_flagToolbarItem->setLabel(flagToolbarItemLabel());
}

void OGEditWindowController::initializeToolbarItem(OGToolbarItem* item, const QVariantMap& configuration)
{
    OGToolbarWindowController::initializeToolbarItem(item, configuration);
    if (item->itemIdentifier() == LabelPopUpToolbarItemIdentifier) {
        // An icon that came from the toolbar's configuration is kept; the label image only fills
        // the gap.
        if (item->icon().isNull())
            item->setIcon(OGLabelMenu::labelToolbarImage());
        if (auto* popUp = qobject_cast<OGPopUpToolbarItem*>(item)) {
            OGLabelMenu* menu = OGLabelMenu::labelMenu(isWindowLoaded() ? window() : nullptr);
            menu->setObjectName(QStringLiteral("labelMenu"));
            popUp->setPopUpMenu(menu);
        }
    }
}

void OGEditWindowController::toolbarWillAddItem(OGToolbarItem* item)
{
    if (item->itemIdentifier() == MarkAsFlaggedToolbarItemIdentifier) {
        m_flagToolbarItem = item;
        updateFlagToolbarItem();
    }
}

// Forgets the item only if it is the remembered one, so removing some other item does not stop the
// flag label from following.
void OGEditWindowController::toolbarDidRemoveItem(OGToolbarItem* item)
{
    if (item == m_flagToolbarItem)
        m_flagToolbarItem = nullptr;
}

// Also loads the window if need be, and moves the controller to the front of the activation order
// itself, without waiting for the desktop to report the activation.
void OGEditWindowController::showWindow()
{
    QMainWindow* window = this->window();
    if (!window)
        return;
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
    activationOrder().removeAll(this);
    activationOrder().prepend(this);
}

void OGEditWindowController::restoreSavedFrame()
{
    if (m_itemUUID.isEmpty())
        return;
    const QString saved = OGStateManager::sharedStateManager()
                              .attributeForKey(OGStateStandaloneEditorWindowFrameAttribute, m_itemUUID)
                              .toString();
    const std::optional<QRect> frame = ui::WindowFrameAutosave::frameFromString(saved);
    // A missing or unreadable frame leaves the geometry that windowDidLoad() has chosen.
    if (!frame)
        return;
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.append(screen->availableGeometry());
    // A frame stored on a screen that is no longer there, or that has shrunk, is fitted to the
    // present ones. Only when Qt reports no screen is it used as stored.
    window()->setGeometry(screens.isEmpty()
                              ? *frame
                              : ui::WindowFrameAutosave::fittedFrame(
                                  *frame, screens, ui::WindowFrameAutosave::expectedFrameMargins(window())));
}

void OGEditWindowController::windowDidMoveOrResize()
{
    QMainWindow* window = isWindowLoaded() ? this->window() : nullptr;
    // Moves and resizes before the window is shown come from its own set-up and are not stored, so
    // opening an item does not overwrite its saved frame.
    if (!window || !window->isVisible() || m_itemUUID.isEmpty() || m_closed)
        return;
    const QScreen* screen = window->screen();
    OGStateManager::sharedStateManager().setAttribute(
        ui::WindowFrameAutosave::frameString(window->geometry(), screen ? screen->availableGeometry() : QRect()),
        OGStateStandaloneEditorWindowFrameAttribute, m_itemUUID);
}

QRect OGEditWindowController::standardFrame(const QRect& defaultFrame)
{
    QMainWindow* window = this->window();
    const QSizeF ideal = m_editViewController ? m_editViewController->idealFrameSize() : QSizeF();
    // Without an editor the ideal size is the invalid QSizeF, which counts as empty; that test
    // therefore also guards the editor's use after it.
    if (!window || ideal.isEmpty() || !m_editViewController->view())
        return defaultFrame;
    const QSize current = m_editViewController->view()->size();
    QRect frame = window->geometry();
    // Grows or shrinks the window by what the view lacks. A window 800 by 700 around a view of 780
    // by 600 with an ideal of 900 by 1000 becomes 800 + 900 - 780 = 920 wide and 700 + 1000 - 600
    // = 1100 high.
    frame.setWidth(frame.width() + qRound(ideal.width()) - current.width());
    // The top edge stays: the bottom edge moves by the height difference.
    frame.setHeight(frame.height() + qRound(ideal.height()) - current.height());
    return frame;
}

void OGEditWindowController::zoom()
{
    QMainWindow* window = this->window();
    if (!window)
        return;
    const QScreen* screen = window->screen();
    const QRect available = screen ? screen->availableGeometry() : window->geometry();
    // A document taller than the screen zooms to the screen's height.
    window->setGeometry(ui::WindowFrameAutosave::fittedFrame(standardFrame(available), {available},
                                                             ui::WindowFrameAutosave::expectedFrameMargins(window)));
}

// Saving

void OGEditWindowController::setAutosaves(bool autosaves)
{
    if (m_autosaves == autosaves)
        return;
    m_autosaves = autosaves;
    // The edited mark depends on the setting: with autosaving on, unsaved changes are not marked,
    // as they will be saved without a question.
    updateDocumentEditedStatusWithDelay(false);
}

// An edit still open in a field counts as something to save, even before it has reached the
// object.
bool OGEditWindowController::canSave() const
{
    return m_context && (m_context->isEditing() || m_context->hasChanges());
}

// Tells whether saving needs no question, not whether there is something to save: it is true for
// an unchanged item too, so callers combine it with canSave(). With the setting off, changes
// qualify only if the editor accepts every changed property.
bool OGEditWindowController::shouldAutosave() const
{
    if (!m_context)
        return false;
    // The user is being asked: nothing is saved behind the sheet.
    if (isWindowLoaded() && ui::Sheet::attachedSheet(const_cast<OGEditWindowController*>(this)->window()))
        return false;
    if (m_autosaves)
        return true;
    if (m_context->isEditing())
        return false;
    if (!m_context->hasChanges())
        return true;
    // Adding or removing objects is more than a change of properties, so it is put to the user.
    if (!m_context->insertedObjects().isEmpty() || !m_context->deletedObjects().isEmpty())
        return false;
    for (const ObjectRef& object : m_context->updatedObjects()) {
        const QString entity = object->entity() ? object->entity()->name() : QString();
        for (const QString& key : object->changedValues().keys()) {
            // One property the editor does not accept is enough. With the base editor, a change of
            // dateModified alone is saved silently, while dateModified together with name leads to
            // the question.
            if (!m_editViewController || !m_editViewController->shouldAutosaveForModifiedPropertyName(key, entity))
                return false;
        }
    }
    return true;
}

// Open fields are committed before the context is saved, as their text is not in the objects until
// then. If one refuses, nothing is saved and the caller gets the commit error.
std::expected<void, Error> OGEditWindowController::save()
{
    if (!ui::commitEditingAndRestoreFirstResponder(*m_context))
        return std::unexpected(commitEditingError());
    m_context->processPendingChanges();
    return m_context->save();
}

bool OGEditWindowController::saveAndPresentError()
{
    auto saved = save();
    if (saved)
        return true;
    ui::presentError(saved.error());
    return false;
}

void OGEditWindowController::saveDocument()
{
    if (auto saved = save(); !saved) {
        qCWarning(lcEditWindows).noquote() << QStringLiteral("Error saving: %1").arg(saved.error().debugDescription());
        ui::presentError(saved.error());
    }
}

void OGEditWindowController::revertDocumentToSaved()
{
    // Open edits go first: left in place, they could be committed on top of the values the
    // rollback has just restored.
    m_context->discardEditing();
    m_context->rollback();
}

void OGEditWindowController::updateDocumentEditedStatusWithDelay(bool delay)
{
    // An immediate update cancels a scheduled one, which would only repeat it.
    if (delay) {
        m_editedStatusUpdate->schedule();
        return;
    }
    m_editedStatusUpdate->cancel();
    if (!isWindowLoaded() || m_closed)
        return;
    // The mark means that closing would ask. Changes that are going to be saved silently do not
    // set it.
    window()->setWindowModified(!shouldAutosave() && canSave());
}

// Shows the sheet and returns at once; the answer arrives in answerSaveSheet(). The callback is
// told whether the caller may go on, and is null for an ordinary close, which has nothing to
// continue.
void OGEditWindowController::askToSave(AskCallback callback)
{
    QMainWindow* window = this->window();
    if (!window)
        return;
    // Minimised and hidden windows too: nobody can answer for a window they
    // cannot see.
    showWindow();
    const ui::Alert alert = ui::Alert::defaultAlternateOther(
        text("Do you want to save changes to this item before closing?"), text("Save"), text("Don't Save"),
        text("Cancel"),
        ui::formatString(QStringLiteral("%@"), {text("If you don't save, your changes will be lost.")}));
    // The controller can be destroyed while the sheet is up. The guard turns null then, and the
    // callback still hears true so that a quit review moves on to the next window instead of
    // waiting for ever.
    QPointer<OGEditWindowController> guard(this);
    ui::beginAlertSheet(alert, window, [guard, callback](const ui::AlertReply& reply) {
        if (guard)
            guard->answerSaveSheet(reply.code, callback);
        else if (callback)
            callback(true);
    });
}

void OGEditWindowController::answerSaveSheet(int code, AskCallback callback)
{
    if (code == ui::Alert::AlternateReturn) {
        // Closed before the callback runs: a review that goes on from there finds this window
        // closed and does not ask about it again.
        closeWithoutAsking();
        if (callback)
            callback(true);
        finishSuspendedCommand(std::nullopt, false);
        return;
    }
    if (code == ui::Alert::DefaultReturn) {
        auto saved = save();
        if (saved)
            closeWithoutAsking();
        // With a script command waiting, the error goes back to the script through
        // finishSuspendedCommand() and no alert is shown.
        if (!saved && !m_suspendedCloseCommand) {
            // The window stays open: a review asks about it again.
            ui::presentError(saved.error());
        }
        if (callback)
            callback(true);
        finishSuspendedCommand(saved ? std::nullopt : std::optional<Error>(saved.error()), false);
        return;
    }
    if (callback)
        callback(false);
    finishSuspendedCommand(std::nullopt, true);
}

void OGEditWindowController::finishSuspendedCommand(const std::optional<Error>& error, bool cancelled)
{
    if (!m_suspendedCloseCommand)
        return;
    // Taken out of the member before its completion is called, so a completion that starts another
    // close command does not have its new suspended command wiped out.
    SuspendedCloseCommand command = std::move(*m_suspendedCloseCommand);
    m_suspendedCloseCommand.reset();
    if (cancelled) {
        command.errorNumber = UserCanceledScriptError;
        command.errorString = text("User canceled.");
    } else if (error) {
        command.errorNumber = GenericScriptError;
        command.errorString = error->localizedDescription();
    }
    if (command.completion)
        command.completion(command.errorNumber, command.errorString);
}

// Closing

void OGEditWindowController::closeWithoutAsking()
{
    if (m_closed)
        return;
    // Without a window there is no close event to lead to windowWillClose(), so the clean-up is
    // called directly.
    if (!isWindowLoaded()) {
        windowWillClose();
        return;
    }
    // Makes windowShouldClose() agree without asking or saving. Resetting the flag after close()
    // is sound because windowWillClose() only schedules the deletion, so this object still exists.
    m_closingWithoutAsking = true;
    window()->close();
    m_closingWithoutAsking = false;
}

// An autosaving window closes only if its save succeeds; after a failure it stays open with the
// error shown. Otherwise unsaved changes refuse this close, and the answer to the sheet closes the
// window later.
bool OGEditWindowController::windowShouldClose()
{
    if (m_closed || m_closingWithoutAsking)
        return true;
    if (shouldAutosave())
        return saveAndPresentError();
    if (!canSave())
        return true;
    askToSave(nullptr);
    return false;
}

void OGEditWindowController::windowWillClose()
{
    if (m_closed)
        return;
    // Set before the editor is emptied: from here on item() answers null, and calls that come back
    // during the clean-up return early.
    m_closed = true;
    m_observations.clear();
    m_editedStatusUpdate->cancel();
    // The item's edits are committed and its decrypted caches dropped.
    if (m_editViewController)
        m_editViewController->setControllerContent(nullptr);
    // Done now and not in the destructor, so the item can be opened in a new window before this
    // controller is deleted.
    if (table().value(m_objectID) == this)
        table().remove(m_objectID);
    activationOrder().removeAll(this);
    // Alive until the end of the current event: the window is still inside
    // its close event.
    deleteLater();
}

// Leaving the window is a moment for autosaving; changes that need a question stay unsaved and
// wait for the close.
void OGEditWindowController::windowDidResignMain()
{
    if (m_closed || !canSave() || !shouldAutosave())
        return;
    saveAndPresentError();
}

void OGEditWindowController::windowDidBecomeMain()
{
    activationOrder().removeAll(this);
    activationOrder().prepend(this);
}

void OGEditWindowController::itemWasDeletedElsewhere()
{
    if (m_closed)
        return;
    // The item is gone, so there is nothing to commit. The editor is emptied before the context is
    // reset, because the reset takes away the object it shows.
    if (m_editViewController)
        m_editViewController->clearControllerContent();
    m_context->discardEditing();
    m_context->reset();
    emit objectsForInspectorChanged();
    closeWithoutAsking();
}

// Quitting

OGEditWindowController::TerminateReply OGEditWindowController::applicationShouldTerminate(Error* error)
{
    int unsaved = 0;
    for (OGEditWindowController* controller : openControllers()) {
        if (controller->shouldAutosave()) {
            if (!controller->canSave())
                continue;
            if (auto saved = controller->save(); !saved) {
                if (error)
                    *error = saved.error();
                return TerminateReply::TerminateCancel;
            }
        } else if (controller->canSave()) {
            ++unsaved;
        }
    }
    if (unsaved == 0)
        return TerminateReply::TerminateNow;
    // A single unsaved window skips this alert and gets its own sheet straight away, which asks
    // the same thing. Discarding here quits without closing the windows one by one.
    if (unsaved > 1) {
        const ui::Alert alert = ui::Alert::defaultAlternateOther(
            ui::formatString(text("You have %d items with unsaved changes. Do you want to review these changes "
                                  "before quitting?"),
                             {unsaved}),
            text("Review Changes..."), text("Discard Changes"), text("Cancel"),
            text("If you don't review your edited items, all your changes will be lost."));
        const int code = ui::runModalAlert(alert).code;
        if (code == ui::Alert::AlternateReturn)
            return TerminateReply::TerminateNow;
        if (code != ui::Alert::DefaultReturn)
            return TerminateReply::TerminateCancel;
    }
    reviewing = true;
    reviewChangesAndQuit(true);
    // The reply handler hears the end, even one reached before this returns.
    return TerminateReply::TerminateLater;
}

bool OGEditWindowController::isReviewingChanges()
{
    return reviewing;
}

// One step of the review: it asks about the first window with something to save and passes itself
// as the callback, so each answer starts the next step. The list is read afresh every time, as
// windows have closed or come to the front since. It ends when no window is left or one is
// cancelled.
void OGEditWindowController::reviewChangesAndQuit(bool shouldContinue)
{
    if (shouldContinue) {
        for (OGEditWindowController* controller : openControllers()) {
            if (!controller->m_closed && controller->canSave()) {
                controller->askToSave(&OGEditWindowController::reviewChangesAndQuit);
                return;
            }
        }
    }
    reviewing = false;
    if (terminateReplyHandler)
        terminateReplyHandler(shouldContinue);
}

void OGEditWindowController::closeAllWindowsWithoutAsking()
{
    // The controllers are deleted at once and not at the end of the event, so their contexts are
    // gone when this returns. Qt discards the deferred deletion that closing has scheduled.
    const QList<OGEditWindowController*> open = openControllers();
    for (OGEditWindowController* controller : open) {
        controller->closeWithoutAsking();
        delete controller;
    }
}

// Scripting

void OGEditWindowController::handleCloseScriptCommand(std::optional<SaveOptions> saveOptions,
                                                      CloseCompletion completion)
{
    int errorNumber = 0;
    QString errorString;
    if (isWindowLoaded() && ui::Sheet::attachedSheet(window())) {
        errorNumber = GenericScriptError;
        errorString = text("The window is showing a sheet.");
    }
    // A script that names no option gets the behaviour of a close by hand: a silent save where
    // that is allowed, the question otherwise.
    const SaveOptions option = saveOptions.value_or(shouldAutosave() ? SaveOptions::Yes : SaveOptions::Ask);
    switch (option) {
    case SaveOptions::Yes:
        if (canSave()) {
            if (auto saved = save(); !saved) {
                // A failed save leaves the window open, and only the script hears the error.
                if (completion)
                    completion(GenericScriptError, saved.error().localizedDescription());
                return;
            }
        }
        closeWithoutAsking();
        break;
    case SaveOptions::No:
        closeWithoutAsking();
        break;
    case SaveOptions::Ask:
        if (canSave()) {
            // The completion moves into the suspended command and is called once the sheet is
            // answered: by saving, by discarding or, with the cancel error, by cancelling.
            m_suspendedCloseCommand = SuspendedCloseCommand{std::move(completion), errorNumber, errorString};
            askToSave(nullptr);
            return;
        }
        closeWithoutAsking();
        break;
    }
    if (completion)
        completion(errorNumber, errorString);
}

// Responder

bool OGEditWindowController::performAction(const QString& action, QObject* sender)
{
    if (action == QLatin1String("saveDocument")) {
        saveDocument();
        return true;
    }
    if (action == QLatin1String("revertDocumentToSaved")) {
        revertDocumentToSaved();
        return true;
    }
    if (action == QLatin1String("performZoom")) {
        zoom();
        return true;
    }
    return OGToolbarWindowController::performAction(action, sender);
}

bool OGEditWindowController::validateItem(ui::ValidatedItem& item)
{
    if (item.action == QLatin1String("saveDocument") || item.action == QLatin1String("revertDocumentToSaved")) {
        // Save and revert share one test: both need an open edit or a changed object to act on.
        item.enabled = canSave();
        return true;
    }
    if (item.action == QLatin1String("performZoom")) {
        item.enabled = true;
        return true;
    }
    return OGToolbarWindowController::validateItem(item);
}

UndoManager* OGEditWindowController::undoManager() const
{
    return m_undoManager.get();
}
