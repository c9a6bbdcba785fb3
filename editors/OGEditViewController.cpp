/*
 * Chooses, builds and feeds the editor pane for a selection. The selected objects give a kind, the
 * kind finds an entry in the registry, and the entry's class name finds a factory, loading a
 * plug-in if need be; the finished controller then takes the entry's runtime attributes. Content
 * is handed to the object controllers registered with the pane, which its own one becomes when the
 * view loads. Commands read the content back from that main controller each time they are
 * validated or performed, so they follow whatever it shows.
 */
#include "editors/OGEditViewController.h"

#include "appkit/extensions/SizeStringExtensions.h"
#include "editors/ControllerRegistry.h"
#include "editors/OGEditorClasses.h"
#include "editors/OGExternalViewer.h"
#include "editors/OGWriteObjectURIRepresentationsToPasteboard.h"
#include "foundation/OGLog.h"
#include "foundation/StringExtensions.h"
#include "interchange/OGFileExporter.h"
#include "model/OGBlob.h"
#include "model/OGEncryptableItem.h"
#include "model/OGItem.h"
#include "model/OGPassword.h"
#include "platform/core/PlugIns.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/UndoManager.h"
#include "platform/textindex/TextFolding.h"
#include "platform/ui/Actions.h"
#include "platform/ui/ErrorPresentation.h"
#include "platform/ui/ObjectController.h"
#include "platform/ui/Sound.h"
#include "platform/ui/Strings.h"
#include "platform/ui/ValidatedItem.h"

#include <QCoreApplication>
#include <QHash>
#include <QWidget>

#include <algorithm>

namespace {

const QString RegistryResource = QStringLiteral(":/editors/OGEditorRegistry.plist");

// A static inside the function is built at first use, so classes can register even while other
// static objects are still being initialized.
QHash<QString, OGEditViewController::Factory>& factories()
{
    static QHash<QString, OGEditViewController::Factory> table;
    return table;
}

// The plug-in each class of code not yet loaded is in.
QHash<QString, QString>& plugInClasses()
{
    static QHash<QString, QString> table;
    return table;
}

// The factory of a class, loading the plug-in it is in the first time.
OGEditViewController::Factory factoryOfClass(const QString& className)
{
    // Registered factories win over plug-ins, so a class that is already available causes no
    // loading.
    if (const auto factory = factories().constFind(className); factory != factories().constEnd())
        return *factory;
    const QString plugIn = plugInClasses().value(className);
    // An empty factory tells the caller that the class is unknown; it also is the answer for a
    // plug-in that failed to load before.
    if (plugIn.isEmpty())
        return {};
    if (auto loaded = PlugIns::load(plugIn); !loaded) {
        OGLog(QStringLiteral("ERROR -- %1"), loaded.error().localizedDescription());
        // Said once: the person asked for an item this copy cannot show.
        plugInClasses().remove(className);
        // Queued, so the error appears once control is back in the event loop and not in the
        // middle of building a pane. The error is copied into the call because the local result is
        // gone by then.
        if (QCoreApplication* application = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                application, [error = loaded.error()] { ui::presentError(error); }, Qt::QueuedConnection);
        return {};
    }
    // Loading is expected to have registered the class. If it did not, this yields an empty
    // factory, which the caller logs.
    return factories().value(className);
}

// The editor classes register themselves the first time a class is looked
// up, so that a factory registered earlier by a test stays in place.
void registerEditorClassesOnce()
{
    // The initializer of a local static runs once, so repeated calls cost nothing.
    static const bool registered = [] {
        OGRegisterEditorClasses();
        return true;
    }();
    Q_UNUSED(registered);
}

// While this list is empty the shipped registry is in force.
QVariantList& testingRegistry()
{
    static QVariantList entries;
    return entries;
}

QString text(const char* english)
{
    return ui::localizedString(QString::fromUtf8(english));
}

std::shared_ptr<OGItem> itemOf(const objectstore::ObjectRef& object)
{
    // Gives null both for no object and for an object that is not an item, so one test in the
    // commands covers both.
    return std::dynamic_pointer_cast<OGItem>(object);
}

// Builds the controller of one registry entry, or none (logged) when its
// class is unknown.
OGEditViewController* controllerForEntry(const QVariantMap& entry)
{
    const QString className = entry.value(QStringLiteral("ControllerClassname")).toString();
    OGEditViewController* controller = nullptr;
    // An entry without a class name is served by the base class itself, with no factory involved.
    if (className.isEmpty()) {
        controller = new OGEditViewController(entry);
    } else {
        registerEditorClassesOnce();
        const OGEditViewController::Factory factory = factoryOfClass(className);
        if (!factory) {
            OGLog(QStringLiteral("No editor class %1 for the editor kind %2"), className,
                  entry.value(QStringLiteral("ControllerKind")).toString());
            return nullptr;
        }
        controller = factory(entry);
    }
    // Attributes are applied here and not in a constructor, when the subclass's properties exist.
    // A factory may also return null, which is passed on.
    if (controller)
        controller->applyRuntimeAttributes(entry);
    return controller;
}

} // namespace

// ---- The registry

void OGEditViewController::registerControllerClass(const QString& className, Factory factory)
{
    // A second registration under the same name replaces the first.
    factories().insert(className, std::move(factory));
}

void OGEditViewController::registerControllerClassInPlugIn(const QString& className, const QString& plugIn)
{
    // Only notes where the class is to be found; the plug-in is loaded when factoryOfClass first
    // needs it.
    plugInClasses().insert(className, plugIn);
}

QVariantList OGEditViewController::registry()
{
    if (!testingRegistry().isEmpty())
        return testingRegistry();
    // Read once per process, at the first call without test entries. An empty result after a
    // failed read is kept too, so the log line is not repeated.
    static const QVariantList shipped = readControllerRegistry(RegistryResource, QStringLiteral("editor"));
    return shipped;
}

void OGEditViewController::setRegistryForTesting(const QVariantList& entries)
{
    // Passing an empty list brings the shipped registry back.
    testingRegistry() = entries;
}

QString OGEditViewController::editViewControllerKindForObjects(const QList<objectstore::ObjectRef>& objects)
{
    // The number of objects decides before their class does: none gives "NoSelection", and two or
    // more give "MultipleSelection" even when all are of one class. Only a single object is looked
    // up by class, and an empty kind means that no entry serves it.
    if (objects.isEmpty())
        return QStringLiteral("NoSelection");
    if (objects.size() > 1)
        return QStringLiteral("MultipleSelection");
    const objectstore::ObjectRef& object = objects.first();
    if (!object || !object->entity())
        return {};
    // The exact class: an object of a subclass of a listed class is not served.
    const QString className = object->entity()->className();
    // The first entry that lists the class wins, so the order of the registry matters.
    for (const QVariant& element : registry()) {
        const QVariantMap entry = element.toMap();
        if (entry.value(QStringLiteral("EditableClasses")).toStringList().contains(className))
            return entry.value(QStringLiteral("ControllerKind")).toString();
    }
    return {};
}

QString OGEditViewController::editViewControllerKindForObject(const objectstore::ObjectRef& object)
{
    // A null object still makes a list of one, so it gives an empty kind and not "NoSelection".
    return editViewControllerKindForObjects({object});
}

QVariantMap OGEditViewController::editViewConfigurationDictionaryForKind(const QString& kind)
{
    // If several entries share a kind, the first is used; an unknown kind gives an empty map.
    for (const QVariant& entry : registry())
        if (entry.toMap().value(QStringLiteral("ControllerKind")).toString() == kind)
            return entry.toMap();
    return {};
}

OGEditViewController* OGEditViewController::editViewControllerWithKind(const QString& kind)
{
    // Callers must expect null, either for an unregistered kind or from controllerForEntry. The
    // controller is not kept here.
    const QVariantMap entry = editViewConfigurationDictionaryForKind(kind);
    if (entry.isEmpty()) {
        OGLog(QStringLiteral("No editor is registered for the kind %1"), kind);
        return nullptr;
    }
    return controllerForEntry(entry);
}

QList<OGEditViewController*> OGEditViewController::loadAllRegisteredEditViewControllers()
{
    // Builds a pane for each entry, which also loads the plug-ins they need. Entries whose class
    // cannot be had are skipped, so the result may be shorter than the registry.
    QList<OGEditViewController*> controllers;
    for (const QVariant& entry : registry())
        if (OGEditViewController* controller = controllerForEntry(entry.toMap()))
            controllers.append(controller);
    return controllers;
}

// ---- Construction

OGEditViewController::OGEditViewController(const QVariantMap& configuration, QObject* parent)
    : OGEditViewController(configuration.value(QStringLiteral("ControllerKind")).toString(), parent)
{
    // The kind was needed first, for the identifier; the rest of the entry is applied once the
    // base parts stand.
    applyConfiguration(configuration);
}

OGEditViewController::OGEditViewController(const QString& kind, QObject* parent)
    : OGViewController(parent), m_editorKind(kind)
{
    setIdentifier(QStringLiteral("com.orlenwick.varnoth.OGEditViewController.%1").arg(kind));
    // The pane's own object controller; a subclass may put another in its place.
    m_objectController = new ui::ObjectController(this);
    m_objectController->setObjectName(QStringLiteral("objectController"));
    registerCommands();
}

OGEditViewController::~OGEditViewController() = default;

void OGEditViewController::setClock(std::shared_ptr<Clock> clock)
{
    // A null clock means the system clock, so m_clock is set whatever is passed. The hook runs
    // afterwards and can already use the new one.
    m_clock = clock ? std::move(clock) : Clock::system();
    clockDidChange();
}

void OGEditViewController::applyConfiguration(const QVariantMap& configuration)
{
    m_supportsPrinting = false;
    // A missing or unreadable size leaves the present limit in place.
    if (const auto size = OGSizeFromString(configuration.value(QStringLiteral("ViewMinSize")).toString()))
        setViewMinSize(*size);
    if (const auto size = OGSizeFromString(configuration.value(QStringLiteral("ViewMaxSize")).toString()))
        setViewMaxSize(*size);
    if (configuration.contains(QStringLiteral("SupportsPrinting")))
        m_supportsPrinting = configuration.value(QStringLiteral("SupportsPrinting")).toBool();
    // A zero size marks the initial size as not yet taken; viewDidLoad fills it in.
    m_initialViewSize = QSizeF(0, 0);
    m_toolbarConfigurationName = configuration.value(QStringLiteral("ToolbarConfigurationName")).toString();
}

// Set once the controller is complete: a key path may name a property of the
// subclass, which does not exist while the base is being built.
void OGEditViewController::applyRuntimeAttributes(const QVariantMap& configuration)
{
    const QVariantList attributes = configuration.value(QStringLiteral("RuntimeAttributes")).toList();
    for (const QVariant& element : attributes) {
        const QVariantMap attribute = element.toMap();
        const QString keyPath = attribute.value(QStringLiteral("KeyPath")).toString();
        if (keyPath.isEmpty())
            continue;
        QVariant value = attribute.value(QStringLiteral("Value"));
        // Only strings are translated; a number or a list marked as localized is set as it stands.
        if (attribute.value(QStringLiteral("Localized")).toBool() && value.metaType() == QMetaType::fromType<QString>())
            value = ui::localizedString(value.toString());
        ui::KeyValue::setValue(ui::KeyValue::fromObject(this), keyPath, value);
    }
}

// ---- Content

objectstore::ObjectRef OGEditViewController::controllerContent() const
{
    // Speaks for the main object controller alone; others that are registered may hold different
    // content.
    return m_objectController ? ui::KeyValue::toStored(m_objectController->content()) : nullptr;
}

void OGEditViewController::setControllerContent(const objectstore::ObjectRef& object)
{
    // A copy: a hook may register or unregister controllers.
    const QList<QPointer<ui::ObjectController>> controllers = m_objectControllers;
    for (const QPointer<ui::ObjectController>& controller : controllers) {
        // The pointers are guarded because a hook run for one controller may have deleted another
        // that is still to come in the copied list.
        if (!controller)
            continue;
        const objectstore::ObjectRef old = ui::KeyValue::toStored(controller->content());
        // A controller already showing the object keeps its edits, caches and state.
        if (old == object)
            continue;
        // A deleted object takes neither edits nor cache handling.
        if (old && !old->isDeleted()) {
            // Pending edits are committed while the controller still holds the old object; after
            // the switch they could no longer reach it.
            if (controller->isEditing())
                controller->commitEditing();
            // Cleartext that was cached for viewing goes when the object leaves the pane. The
            // matching step for the new object is at the end of the loop.
            if (auto encryptable = std::dynamic_pointer_cast<OGEncryptableItem>(old)) {
                if (auto blob = encryptable->blob())
                    blob->discardCleartextDataCache();
            } else if (auto password = std::dynamic_pointer_cast<OGPassword>(old)) {
                password->discardCleartextPasswordCache();
            }
        }
        willChangeContent(object, controller);
        // Tested again, since the hook just called may have deleted this controller.
        if (!controller)
            continue;
        // The context is set before the content, so the controller already has the context the new
        // object lives in. Without an object, both become null.
        controller->setManagedObjectContext(object ? object->context() : nullptr);
        controller->setContentObject(object);
        didChangeContentForController(controller);
        // Decryption comes last, after the controller and the hook have seen the new object.
        if (auto encryptable = std::dynamic_pointer_cast<OGEncryptableItem>(object))
            encryptable->autodecryptForViewing();
        else if (auto password = std::dynamic_pointer_cast<OGPassword>(object))
            password->autocacheCleartextPassword();
    }
}

void OGEditViewController::clearControllerContent()
{
    // Empties the controllers directly, without the commit, the hooks and the cache handling of
    // setControllerContent.
    for (const QPointer<ui::ObjectController>& controller : m_objectControllers)
        if (controller)
            controller->setContent({});
}

void OGEditViewController::registerObjectController(ui::ObjectController* controller)
{
    // Null and repeated registrations are ignored, so viewDidLoad may register a controller that a
    // subclass has already added.
    if (controller && !m_objectControllers.contains(controller))
        m_objectControllers.append(controller);
}

void OGEditViewController::unregisterObjectController(ui::ObjectController* controller)
{
    m_objectControllers.removeAll(controller);
}

QList<ui::ObjectController*> OGEditViewController::objectControllers() const
{
    QList<ui::ObjectController*> controllers;
    // Controllers deleted without being unregistered leave null entries in the list, which are
    // skipped here.
    for (const QPointer<ui::ObjectController>& controller : m_objectControllers)
        if (controller)
            controllers.append(controller);
    return controllers;
}

void OGEditViewController::setObjectController(ui::ObjectController* controller)
{
    if (controller == m_objectController)
        return;
    // The old one follows the content no longer; the new one does once the
    // view is loaded (at once when it already is).
    if (m_objectController) {
        unregisterObjectController(m_objectController);
        // Only a controller owned by this pane is deleted, and not until the event loop runs, so
        // code still working with it can finish.
        if (m_objectController->parent() == this)
            m_objectController->deleteLater();
    }
    // The old content is not carried over: the new controller gets its object with the next
    // setControllerContent that finds it registered.
    m_objectController = controller;
    if (controller && isViewLoaded())
        registerObjectController(controller);
}

void OGEditViewController::viewDidLoad()
{
    // Only the first load records the size; a later one keeps what was measured then.
    if (m_initialViewSize.isNull() && view())
        m_initialViewSize = view()->size();
    // Until this point setControllerContent passes the main controller by, unless it was
    // registered separately.
    registerObjectController(m_objectController);
}

void OGEditViewController::willChangeContent(const objectstore::ObjectRef& content, ui::ObjectController* controller)
{
    // Hook for subclasses, called for each controller that is about to change, while it still
    // holds the old object.
    Q_UNUSED(content);
    Q_UNUSED(controller);
}

void OGEditViewController::didChangeContentForController(ui::ObjectController* controller)
{
    // Hook for subclasses, called when the controller has its new object but before that object is
    // decrypted for viewing.
    Q_UNUSED(controller);
}

bool OGEditViewController::shouldAutosaveForModifiedPropertyName(const QString& propertyName,
                                                                 const QString& entityName) const
{
    Q_UNUSED(entityName);
    // The modification date alone asks for an autosave, whatever the entity.
    return propertyName == QLatin1String("dateModified");
}

// ---- Search terms

QStringList OGEditViewController::searchTermsFromSearchString(const QString& searchString, int minimumTermLength,
                                                              bool diacriticInsensitive)
{
    if (searchString.isEmpty())
        return {};
    const QString collapsed = stringByCollapsingWhitespaceRunsWithOptions(searchString, CollapseWhitespaceTrimEnds);
    // Only white space: nothing to mark, whatever the minimum.
    if (collapsed.isEmpty() || collapsed.size() < minimumTermLength)
        return {};
    QStringList terms;
    for (const QString& word : componentsSeparatedByWhitespace(collapsed)) {
        // Short words are dropped one by one, though they stay part of the whole phrase. With a
        // minimum of 3, "café au lait" gives "café" and "lait" but not "au".
        if (word.isEmpty() || word.size() < minimumTermLength)
            continue;
        terms.append(word);
        // A pane that cannot match "cafe" in "café" by itself is given both spellings.
        if (!diacriticInsensitive) {
            const QString stripped = TextFolding::removingDiacritics(word);
            if (stripped != word)
                terms.append(stripped);
        }
    }
    // The whole phrase is a term as well. For the example above, a pane that needs both spellings
    // ends up with "café au lait", "café", "cafe", "lait".
    terms.append(collapsed);
    // Longest first, so a phrase comes before the words within it; the stable sort keeps terms of
    // equal length in the order they were typed.
    std::stable_sort(terms.begin(), terms.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return terms;
}

void OGEditViewController::highlightSearchTermsFromSearchString(const QString& searchString)
{
    // Old marks go first, even when the new string yields no terms, so those of an earlier search
    // do not linger.
    if (m_hasHighlightedSearchTerms)
        clearHighlightedSearchTerms();
    const QStringList terms = searchTermsFromSearchString(searchString, minimumSearchTermLengthForHighlighting(),
                                                          supportsDiacriticInsensitiveSearchTermHighlighting());
    if (!terms.isEmpty())
        highlightSearchTerms(terms);
}

void OGEditViewController::clearHighlightedSearchTermsAction()
{
    if (!m_hasHighlightedSearchTerms)
        return;
    clearHighlightedSearchTerms();
    m_hasHighlightedSearchTerms = false;
}

// ---- Commands

void OGEditViewController::registerCommands()
{
    // All commands share one validator, which tells them apart by the action's name.
    const auto validate = [this](ui::ValidatedItem& item) { validateCommand(item); };
    // Wraps the commands that have no use for the sender. changeLabel is registered by itself
    // because it reads the chosen label from the sender.
    const auto command = [&](const QString& action, std::function<void()> perform) {
        handleAction(
            action, [perform = std::move(perform)](QObject*) { perform(); }, validate);
    };
    command(QStringLiteral("markAsFlagged"), [this] { markAsFlagged(); });
    handleAction(
        QStringLiteral("changeLabel"), [this](QObject* sender) { changeLabel(sender); }, validate);
    command(QStringLiteral("export"), [this] { exportItem(); });
    command(QStringLiteral("openInExternalViewer"), [this] { openInExternalViewer(); });
    command(QStringLiteral("copyURIRepresentation"), [this] { copyURIRepresentation(); });
    command(QStringLiteral("printDocument"), [this] { printDocument(); });
    command(QStringLiteral("clearHighlightedSearchTerms"), [this] { clearHighlightedSearchTermsAction(); });
}

void OGEditViewController::markAsFlagged()
{
    const auto item = itemOf(controllerContent());
    if (!item) {
        ui::beep();
        return;
    }
    // Worked out once and used for both the change and its name: an unflagged item gives true and
    // "Mark as Flagged".
    const bool flagged = !item->isFlagged();
    item->setFlagged(flagged);
    if (objectstore::ManagedObjectContext* context = item->context()) {
        // The change is processed before the name is set, so that the name belongs to the undo
        // step of this change.
        context->processPendingChanges();
        if (objectstore::UndoManager* undo = context->undoManager())
            undo->setActionName(text(flagged ? "Mark as Flagged" : "Mark as Unflagged"));
    }
}

void OGEditViewController::changeLabel(QObject* sender)
{
    const auto item = itemOf(controllerContent());
    if (!item) {
        ui::beep();
        return;
    }
    // No represented object (or a null one) is "None"; a label's object ID
    // is looked up in the item's own context.
    item->setLabelObjectID(ui::representedObject(sender));
    // An item without a context still gets its label; there is just no undo step to name.
    if (objectstore::ManagedObjectContext* context = item->context()) {
        context->processPendingChanges();
        if (objectstore::UndoManager* undo = context->undoManager())
            undo->setActionName(text("Change Label"));
    }
}

void OGEditViewController::exportItem()
{
    const auto item = itemOf(controllerContent());
    if (!item)
        return;
    OGFileExporter::sharedFileExporter().exportItem(item, isViewLoaded() ? view()->window() : nullptr);
}

void OGEditViewController::openInExternalViewer()
{
    const auto item = itemOf(controllerContent());
    if (!item) {
        ui::beep();
        return;
    }
    QWidget* window = isViewLoaded() ? view()->window() : nullptr;
    auto folder = OGMakeExternalViewerExportFolder();
    // If no folder could be made, its error stands in for the export's, so both failures are
    // handled by the same code below.
    std::expected<QString, Error> exported =
        folder ? OGFileExporter::sharedFileExporter().exportItemToDirectory(item, *folder)
               : std::expected<QString, Error>(std::unexpected(folder.error()));
    if (!exported) {
        Error error = exported.error();
        // A refused master password has nothing to report.
        if (error.domain() == Error::CocoaDomain && error.code() == 3072)
            return;
        // An error without a domain is given one before it is shown.
        if (error.domain().isEmpty())
            error = Error(Error::CocoaDomain, 512);
        ui::presentError(error, window);
        return;
    }
    // The two lists go together by position: one item and the file exported from it.
    if (!OGOpenFilesWithExternalViewers({item}, {QUrl::fromLocalFile(*exported)}))
        ui::beep();
}

void OGEditViewController::copyURIRepresentation()
{
    const objectstore::ObjectRef content = controllerContent();
    // The null test comes first, so a list holding a null object is not handed on.
    if (!content || !OGWriteObjectURIRepresentationsToPasteboard({content}))
        ui::beep();
}

void OGEditViewController::printDocument()
{
    // Reaching the base is a programming error: the pane said it prints but
    // its class does not. Said in the log, and refused like any command that
    // cannot act; never an exception through the event loop.
    ui::beep();
    OGLog(QStringLiteral("Error: %1 must be overriden by subclasses."),
          QStringLiteral("%1::printDocument").arg(QString::fromLatin1(metaObject()->className())));
}

bool OGEditViewController::canExport() const
{
    return controllerContent() != nullptr;
}

bool OGEditViewController::canOpenInExternalViewer() const
{
    const auto item = itemOf(controllerContent());
    // The item itself decides; no content, or content that is not an item, gives false.
    return item && item->canOpenInExternalViewer();
}

bool OGEditViewController::canCopyURIRepresentation() const
{
    return controllerContent() != nullptr;
}

void OGEditViewController::validateCommand(ui::ValidatedItem& item)
{
    // Null when the content is not an item, in which case the texts below fall back to their
    // neutral wording.
    const auto content = itemOf(controllerContent());
    if (item.action == u"printDocument") {
        item.enabled = canPrint();
    } else if (item.action == u"export") {
        item.enabled = canExport();
    } else if (item.action == u"openInExternalViewer") {
        item.enabled = canOpenInExternalViewer();
        // The viewer is looked up only for an enabled command, so a disabled one shows the general
        // title and no icon.
        const auto viewer = item.enabled && content ? OGExternalViewerForItem(*content) : std::nullopt;
        if (viewer && !viewer->name.isEmpty())
            item.text = ui::localizedFormat(QStringLiteral("View with %@"), viewer->name);
        else
            item.text = text("View with External Viewer");
        // The menu bar's menus show no icons.
        item.icon = viewer && !item.inMainMenu ? viewer->icon : QIcon();
    } else if (item.action == u"markAsFlagged") {
        item.enabled = content != nullptr;
        // The title names what a click would do, not the present state: a flagged item shows "Mark
        // as Unflagged".
        item.text = text(content && content->isFlagged() ? "Mark as Unflagged" : "Mark as Flagged");
    } else if (item.action == u"changeLabel") {
        item.enabled = true;
        const QVariant represented = item.representedObject;
        const auto label = content ? content->labelObjectID() : std::nullopt;
        bool on = false;
        // With a label set, the entry carrying the same object ID is checked and "None" is not.
        // Without one, the entry with no represented object is checked. With no item, nothing is.
        if (content && label)
            on = represented.metaType() == QMetaType::fromType<objectstore::ManagedObjectID>()
                 && represented.value<objectstore::ManagedObjectID>() == *label;
        else if (content)
            on = ui::KeyValue::isNil(represented);
        // Set in both cases, because a menu entry may still carry the check mark of the item shown
        // before.
        item.state = on ? Qt::Checked : Qt::Unchecked;
    } else if (item.action == u"copyURIRepresentation") {
        item.enabled = canCopyURIRepresentation();
        item.text = text("Copy Item Link");
    } else if (item.action == u"clearHighlightedSearchTerms") {
        item.enabled = canClearHighlightedSearchTerms();
    }
}

bool OGEditViewController::performAction(const QString& action, QObject* sender)
{
    // Adds nothing to the base class's handling.
    return OGViewController::performAction(action, sender);
}

bool OGEditViewController::validateItem(ui::ValidatedItem& item)
{
    return OGViewController::validateItem(item);
}
