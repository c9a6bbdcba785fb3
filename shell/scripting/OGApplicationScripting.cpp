/*
 * Answers script requests about the running application by plugging callbacks into a
 * SpecifierEvaluator: application properties, window lists, window properties and the quick input
 * panel's visibility. A window is passed to scripts as a path such as ".../editorWindows/2", built
 * by windowReference and turned back into a widget by windowForReference; both count positions in
 * orderedWindows, so they agree as long as the order stands. That order starts from
 * m_activationOrder, which the application-wide event filter updates and the const readers prune
 * of destroyed windows. In the callbacks an empty optional means a key not handled here.
 */
#include "shell/scripting/OGApplicationScripting.h"

#include "editors/OGEditorWindow.h"
#include "mainwindow/OGMainWindow.h"
#include "mainwindow/OGMainWindowController.h"
#include "model/ManagedScriptElementDescriptionExtensions.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGCollection.h"
#include "model/OGItem.h"
#include "model/OGLibrary.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGTrash.h"

#include "platform/scripting/OGManagedScriptContainer.h"
#include "shell/scripting/OGQuickInputPanelScriptingProxy.h"

#include <QApplication>
#include <QEvent>
#include <QUuid>
#include <QWidget>

using objectstore::ObjectRef;
using scripting::ScriptError;
using scripting::ScriptList;
using scripting::ScriptObjectReference;
using scripting::ScriptValue;

namespace {

const char* const UniqueIDProperty = "uniqueID";

ScriptError noSuchObject(const QString& path)
{
    return ScriptError(ScriptError::NoSuchObject, QStringLiteral("Can't get %1.").arg(path), ScriptValue(path));
}

// An empty input gives an empty list, which differs from the missing value windowSelection returns
// when no selection applies.
ScriptValue references(const QList<ObjectRef>& objects)
{
    ScriptList list;
    for (const ObjectRef& object : objects)
        list.append(ScriptValue(object));
    return ScriptValue(list);
}

bool isBrowserWindow(const QWidget* window)
{
    return qobject_cast<const OGMainWindow*>(window) != nullptr;
}

bool isEditorWindow(const QWidget* window)
{
    return qobject_cast<const OGEditorWindow*>(window) != nullptr;
}

} // namespace

OGApplicationScripting::OGApplicationScripting(OGManagedObjectContext* context, QObject* parent)
    : QObject(parent), m_context(context)
{
    m_container = std::make_unique<OGManagedScriptContainer>(
        ManagedScriptElementDescriptionExtensions::applicationScriptContainerDescription(), context);
    m_evaluator = std::make_unique<scripting::SpecifierEvaluator>(classRegistry(), *m_container);
    m_access.installOn(*m_evaluator);
    m_evaluator->setApplicationPropertyProvider([this](const QString& key) { return applicationProperty(key); });
    m_evaluator->setApplicationPropertyWriter(
        [this](const QString& key, const ScriptValue& value) -> std::optional<std::expected<void, ScriptError>> {
            if (key == u"selection")
                return setSelection(value);
            return std::nullopt;
        });
    m_evaluator->setReferencePropertyWriter(
        [](const QString& path, const QString& key,
           const ScriptValue& value) -> std::optional<std::expected<void, ScriptError>> {
            // The quick input panel's visibility is the one property written through a reference;
            // for other paths or keys this writer declines.
            if (path != OGQuickInputPanelScriptingProxy::referencePath()
                || key != OGQuickInputPanelScriptingProxy::VisibleKey)
                return std::nullopt;
            // A value that does not convert to a boolean returns the conversion error and leaves
            // the panel as it was.
            auto visible = value.toBoolean();
            if (!visible)
                return std::expected<void, ScriptError>(std::unexpected(visible.error()));
            OGQuickInputPanelScriptingProxy::quickInputPanelScriptingProxy().setVisible(*visible);
            return std::expected<void, ScriptError>();
        });
    m_evaluator->setApplicationElementsProvider([this](const QString& containerKey) -> std::optional<ScriptList> {
        // The lists are asked for as "orderedEditorWindows" and "orderedBrowserWindows", but the
        // references in them are written with EditorWindowsKey and BrowserWindowsKey, the
        // spellings windowForReference accepts.
        const bool editors = containerKey == u"orderedEditorWindows";
        if (!editors && containerKey != u"orderedBrowserWindows")
            return std::nullopt;
        ScriptList list;
        // windowReference looks each window up in a freshly made list of the same order, so the
        // first entry ends in "/1" and the second in "/2".
        for (QWidget* window : orderedWindows(editors))
            list.append(ScriptValue(ScriptObjectReference{nullptr, windowReference(window)}));
        return list;
    });
    m_evaluator->setReferenceResolver([this](const QString& path) { return resolveReference(path); });
    m_evaluator->setReferencePropertyProvider(
        [this](const QString& path, const QString& key) { return windowProperty(path, key); });

    // The order of the windows is the order they were last active in.
    qApp->installEventFilter(this);
    // The provider is set through a static function, so it is not tied to this object's lifetime;
    // the guarded pointer makes it answer with an empty string once the object is gone.
    QPointer<OGApplicationScripting> self(this);
    OGItem::setEditorWindowReferenceProvider([self](const OGItem& item) -> QString {
        if (!self)
            return {};
        for (QWidget* window : self->editorWindows()) {
            // The cast holds because editorWindows returns only widgets that passed
            // isEditorWindow. Matching goes by uuid, so the item and the window's object need not
            // be the same instance.
            const ObjectRef shown = static_cast<OGEditorWindow*>(window)->scriptingDatabaseItem();
            if (shown && shown->value(u"uuid").toString() == item.uuid())
                return self->windowReference(window);
        }
        return {};
    });
}

OGApplicationScripting::~OGApplicationScripting()
{
    // Teardown starts with the callbacks that reach this object, then drops the evaluator, and
    // invalidates the container last because the evaluator was built on it.
    OGItem::setEditorWindowReferenceProvider({});
    if (qApp)
        qApp->removeEventFilter(this);
    m_evaluator.reset();
    if (m_container)
        m_container->invalidate();
}

const scripting::ScriptClassRegistry& OGApplicationScripting::classRegistry() const
{
    return m_access.dictionary().registry();
}

objectstore::ManagedObjectContext* OGApplicationScripting::managedObjectContext() const
{
    return m_context.data();
}

bool OGApplicationScripting::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sees events of objects throughout the application, so the type is checked before
    // the cast. Windows of any kind are recorded; orderedWindows and frontWindow pick out the
    // scriptable ones.
    if (event->type() == QEvent::WindowActivate && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow()) {
            // Dropping the old entry before prepending keeps one entry per window: with A, B, C
            // recorded, activating C gives C, A, B. Entries of destroyed windows leave in the same
            // pass.
            m_activationOrder.removeIf(
                [widget](const QPointer<QWidget>& window) { return !window || window == widget; });
            m_activationOrder.prepend(widget);
        }
    }
    return QObject::eventFilter(watched, event);
}

QList<QWidget*> OGApplicationScripting::orderedWindows(bool editors) const
{
    // Has to run before the loop below, because the test there calls isVisible without checking
    // for null.
    m_activationOrder.removeIf([](const QPointer<QWidget>& window) { return !window; });
    QList<QWidget*> ordered;
    auto wanted = [editors](const QWidget* window) {
        return window->isVisible() && (editors ? isEditorWindow(window) : isBrowserWindow(window));
    };
    for (const QPointer<QWidget>& window : std::as_const(m_activationOrder)) {
        if (wanted(window))
            ordered.append(window);
    }
    // Windows that were never activated are missing from the recorded order; they follow here, and
    // the contains test keeps the others from appearing twice.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (wanted(window) && !ordered.contains(window))
            ordered.append(window);
    }
    return ordered;
}

QList<QWidget*> OGApplicationScripting::browserWindows() const
{
    return orderedWindows(false);
}

QList<QWidget*> OGApplicationScripting::editorWindows() const
{
    return orderedWindows(true);
}

QString OGApplicationScripting::windowReference(QWidget* window) const
{
    const bool editor = isEditorWindow(window);
    if (!editor && !isBrowserWindow(window))
        return {};
    // A hidden window is not in the list, so its reference is empty even though it is of the right
    // kind.
    const qsizetype index = orderedWindows(editor).indexOf(window);
    if (index < 0)
        return {};
    // Scripts count from 1: the window at list index 0 becomes ".../browserWindows/1". The number
    // is a position, so a later activation can make the same path name another window.
    return QStringLiteral("%1/%2/%3")
        .arg(ScriptObjectReference::RootPath, editor ? EditorWindowsKey : BrowserWindowsKey)
        .arg(index + 1);
}

QString OGApplicationScripting::uniqueIDOfWindow(QWidget* window)
{
    if (!window)
        return {};
    if (auto* editor = qobject_cast<OGEditorWindow*>(window))
        return editor->uniqueID();
    QString id = window->property(UniqueIDProperty).toString();
    if (id.isEmpty()) {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        window->setProperty(UniqueIDProperty, id);
    }
    return id;
}

QWidget* OGApplicationScripting::windowForReference(const QString& path) const
{
    const QString prefix = ScriptObjectReference::RootPath + QLatin1Char('/');
    if (!path.startsWith(prefix))
        return nullptr;
    // Exactly a key and a number may follow the root, so ".../editorWindows/1/item" names no
    // window here.
    const QStringList parts = path.mid(prefix.size()).split(QLatin1Char('/'));
    if (parts.size() != 2)
        return nullptr;
    bool ok = false;
    const qsizetype number = parts.at(1).toLongLong(&ok);
    if (!ok || number < 1)
        return nullptr;
    // An unknown key leaves this list empty, and a number from 1 up is then out of range and gives
    // null.
    QList<QWidget*> windows;
    if (parts.at(0) == BrowserWindowsKey)
        windows = browserWindows();
    else if (parts.at(0) == EditorWindowsKey)
        windows = editorWindows();
    return number <= windows.size() ? windows.at(number - 1) : nullptr;
}

std::expected<ScriptValue, ScriptError> OGApplicationScripting::resolveReference(const QString& path) const
{
    if (path == OGQuickInputPanelScriptingProxy::referencePath())
        return ScriptValue(OGQuickInputPanelScriptingProxy::quickInputPanelScriptingProxy().objectSpecifier());
    if (!windowForReference(path))
        return std::unexpected(noSuchObject(path));
    return ScriptValue(ScriptObjectReference{nullptr, path});
}

std::optional<std::expected<ScriptValue, ScriptError>> OGApplicationScripting::windowProperty(const QString& path,
                                                                                              const QString& key) const
{
    if (path == OGQuickInputPanelScriptingProxy::referencePath()) {
        if (key != OGQuickInputPanelScriptingProxy::VisibleKey)
            return std::nullopt;
        return ScriptValue(OGQuickInputPanelScriptingProxy::quickInputPanelScriptingProxy().isVisible());
    }
    QWidget* window = windowForReference(path);
    // A path whose window has gone is an error whatever the key is, because the window is looked
    // up before the key.
    if (!window)
        return std::expected<ScriptValue, ScriptError>(std::unexpected(noSuchObject(path)));
    if (key == u"id")
        return ScriptValue(uniqueIDOfWindow(window));
    if (key == u"name")
        return ScriptValue(window->windowTitle());
    // The path has resolved by now, so its last part is known to be a number of at least 1; for
    // ".../editorWindows/3" the index is 3.
    if (key == u"index")
        return ScriptValue(qint64(path.section(QLatin1Char('/'), -1).toLongLong()));
    if (key == u"visible")
        return ScriptValue(window->isVisible());
    if (auto* editor = qobject_cast<OGEditorWindow*>(window); editor && key == u"item") {
        // The reference carries both the object and the path through the window, so the item stays
        // named as this window's item.
        const ObjectRef item = editor->scriptingDatabaseItem();
        if (!item)
            return std::expected<ScriptValue, ScriptError>(
                std::unexpected(noSuchObject(path + QStringLiteral("/item"))));
        return ScriptValue(ScriptObjectReference{item, path + QStringLiteral("/item")});
    }
    if (key == u"selection")
        return windowSelection(window);
    // What the library window shows selected, whichever list has the focus.
    if (isBrowserWindow(window) && (key == u"selectedCollections" || key == u"selectedItems")) {
        OGMainWindowController* controller = OGMainWindowController::sharedMainWindowController();
        if (!controller)
            return ScriptValue(ScriptList{});
        if (key == u"selectedItems")
            return references(controller->selectedItems());
        QList<ObjectRef> collections;
        for (const auto& collection : controller->selectedCollections())
            collections.append(collection);
        return references(collections);
    }
    return std::nullopt;
}

std::optional<std::expected<ScriptValue, ScriptError>>
OGApplicationScripting::applicationProperty(const QString& key) const
{
    if (key == u"name")
        return ScriptValue(QCoreApplication::applicationName());
    if (key == u"version")
        return ScriptValue(QCoreApplication::applicationVersion());
    if (key == u"library" || key == u"trash") {
        // The context is held by a guarded pointer and may be gone; scripts then get the same
        // error as when the collection is not found.
        if (!m_context)
            return std::expected<ScriptValue, ScriptError>(std::unexpected(noSuchObject(key)));
        const ObjectRef collection =
            key == u"library" ? ObjectRef(OGBuiltInSmartCollectionManager::libraryInManagedObjectContext(m_context))
                              : ObjectRef(OGBuiltInSmartCollectionManager::trashInManagedObjectContext(m_context));
        if (!collection)
            return std::expected<ScriptValue, ScriptError>(std::unexpected(noSuchObject(key)));
        return ScriptValue(collection);
    }
    if (key == u"selection")
        return selection();
    if (key == OGQuickInputPanelScriptingProxy::ScriptingKey)
        return ScriptValue(OGQuickInputPanelScriptingProxy::quickInputPanelScriptingProxy().objectSpecifier());
    return std::nullopt;
}

QWidget* OGApplicationScripting::frontWindow() const
{
    m_activationOrder.removeIf([](const QPointer<QWidget>& window) { return !window; });
    auto scriptable = [](const QWidget* window) {
        return window->isVisible() && (isEditorWindow(window) || isBrowserWindow(window));
    };
    // The window with the keyboard wins over the order, which a window that
    // came up without being activated (offscreen, or refused by the window
    // manager) never entered.
    if (QWidget* active = QApplication::activeWindow(); active && scriptable(active))
        return active;
    // An active window of another kind, such as a dialog, is not scriptable. The search then goes
    // through the recorded order, and the scriptable window used last still counts as the front
    // one.
    for (const QPointer<QWidget>& window : std::as_const(m_activationOrder)) {
        if (scriptable(window))
            return window;
    }
    // Last resort for a visible library window that was never activated; editor windows in that
    // state are not looked for.
    const QList<QWidget*> browsers = browserWindows();
    return browsers.isEmpty() ? nullptr : browsers.first();
}

std::expected<ScriptValue, ScriptError> OGApplicationScripting::selection() const
{
    return windowSelection(frontWindow());
}

ScriptValue OGApplicationScripting::windowSelection(QWidget* window) const
{
    if (!window)
        return ScriptValue();
    // An edit window's selection is the item it shows.
    if (auto* editor = qobject_cast<OGEditorWindow*>(window)) {
        const ObjectRef item = editor->scriptingDatabaseItem();
        return item ? references({item}) : ScriptValue();
    }
    OGMainWindowController* controller = OGMainWindowController::sharedMainWindowController();
    if (!controller || !isBrowserWindow(window))
        return ScriptValue();
    // focusWidget keeps the window's focus even while another window is active, so the answer does
    // not depend on the library window being in front.
    QWidget* focus = window->focusWidget();
    // Focus can sit on a child of a table, such as the editor of a cell, so descendants count as
    // well.
    auto holds = [focus](QWidget* view) { return focus && view && (view == focus || view->isAncestorOf(focus)); };
    if (holds(controller->collectionsTableView())) {
        QList<ObjectRef> collections;
        for (const auto& collection : controller->selectedCollections())
            collections.append(collection);
        return references(collections);
    }
    if (holds(controller->itemsTableView()))
        return references(controller->selectedItems());
    return ScriptValue();
}

std::expected<void, ScriptError> OGApplicationScripting::setSelection(const ScriptValue& value)
{
    Q_UNUSED(value);
    return std::unexpected(
        ScriptError(ScriptError::NoSuchObject, QStringLiteral("The front window has no selection a script can set.")));
}
