#pragma once

#include "model/OGScriptingAccess.h"

#include "platform/scripting/ScriptCommand.h"
#include "platform/scripting/SpecifierEvaluator.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <memory>

class OGManagedObjectContext;
class OGManagedScriptContainer;
class QWidget;

// What scripts see of the running library: the classes of the scripting
// definition, the application's script container over the main context
// (its items, labels, tags and collections), the application's own
// properties ("library", "trash", "selection", its name and version, and
// "scriptingQuickInputPanel", whose "visible" scripts read and set) and its
// windows, front to back: "browserWindows" (the library window) and
// "editorWindows" (items opened on their own), each with an ID, a name, an
// index and whether it is visible; each has a selection, and an editor
// window its item. Main thread only.
//
// An item shown in an editor window of its own is named as that window's
// item (".../editorWindows/<n>/item") for as long as this object lives.
class OGApplicationScripting : public QObject, public scripting::ScriptingEnvironment
{
    Q_OBJECT

public:
    static inline const QString BrowserWindowsKey = QStringLiteral("browserWindows");
    static inline const QString EditorWindowsKey = QStringLiteral("editorWindows");

    explicit OGApplicationScripting(OGManagedObjectContext* context, QObject* parent = nullptr);
    ~OGApplicationScripting() override;

    const scripting::ScriptClassRegistry& classRegistry() const override;
    scripting::SpecifierEvaluator& evaluator() override { return *m_evaluator; }
    objectstore::ManagedObjectContext* managedObjectContext() const override;
    OGManagedScriptContainer* scriptContainerProxy() const { return m_container.get(); }
    const OGScriptingAccess& access() const { return m_access; }

    // The application's windows of each kind, front to back: the most
    // recently active first, then the others as the desktop lists them.
    QList<QWidget*> browserWindows() const;
    QList<QWidget*> editorWindows() const;
    // ".../browserWindows/<n>" or ".../editorWindows/<n>" (1-based, front
    // to back); empty for a window of neither kind.
    QString windowReference(QWidget* window) const;
    // The window a reference (".../browserWindows/<n>", ".../editorWindows/<n>") names; none when it names none.
    QWidget* windowForReference(const QString& path) const;
    // The library window's scripting ID, made on first use and kept with the window.
    static QString uniqueIDOfWindow(QWidget* window);

    // The selection of the front window (the library window or an edit
    // window, whichever was active last): see windowSelection.
    std::expected<scripting::ScriptValue, scripting::ScriptError> selection() const;
    // The library window's references of its selected collections while the
    // collections list has the focus, of its selected items while the items
    // list has it; an edit window's, the item it shows; missing otherwise.
    scripting::ScriptValue windowSelection(QWidget* window) const;
    // The library or edit window in front: the active one, else the one
    // active last, else the library window; null without a visible one.
    QWidget* frontWindow() const;
    // No window takes a selection from a script: -1728.
    std::expected<void, scripting::ScriptError> setSelection(const scripting::ScriptValue& value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::optional<std::expected<scripting::ScriptValue, scripting::ScriptError>>
    applicationProperty(const QString& key) const;
    std::expected<scripting::ScriptValue, scripting::ScriptError> resolveReference(const QString& path) const;
    std::optional<std::expected<scripting::ScriptValue, scripting::ScriptError>>
    windowProperty(const QString& path, const QString& key) const;
    QList<QWidget*> orderedWindows(bool editors) const;

    QPointer<OGManagedObjectContext> m_context;
    OGScriptingAccess m_access;
    std::unique_ptr<OGManagedScriptContainer> m_container;
    std::unique_ptr<scripting::SpecifierEvaluator> m_evaluator;
    // Top-level windows, the most recently activated first.
    mutable QList<QPointer<QWidget>> m_activationOrder;
};
