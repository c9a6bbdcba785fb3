#pragma once

#include "appkit/windows/OGViewController.h"

#include "platform/core/Clock.h"
#include "platform/objectstore/Value.h"
#include "platform/ui/ObjectController.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>

class OGTextFinderTarget;

// The base of every item editor pane. Which pane edits which objects is not
// written in code but in the editor registry, the property list
// "OGEditorRegistry" among the resources: an ordered list of entries, each
// naming a kind, the classes it edits, the controller class that builds it and
// a few sizes and runtime attributes. The same controllers serve embedded in
// the library window's editor pane and inside an edit window of their own.
//
// The pane binds the edited object to its object controllers (every one
// registered follows setControllerContent()), answers the item commands
// ("markAsFlagged", "changeLabel", "export", "openInExternalViewer",
// "copyURIRepresentation", "printDocument", "clearHighlightedSearchTerms")
// and prepares search terms for highlighting.
class OGEditViewController : public OGViewController
{
    Q_OBJECT

public:
    // Builds a controller of one class from its registry entry. Each editor
    // class registers its factory under its class name (the registry's
    // "ControllerClassname"); an entry without a class name builds the base.
    using Factory = std::function<OGEditViewController*(const QVariantMap& configuration)>;
    static void registerControllerClass(const QString& className, Factory factory);
    // A class whose code is in a plug-in (platform/core/PlugIns.h): the first
    // controller of the class loads it, and the plug-in registers the class.
    // A plug-in that cannot be loaded is shown to the person once; its
    // controllers are then never made.
    static void registerControllerClassInPlugIn(const QString& className, const QString& plugIn);

    // The registry: read once from the resources, kept for the process.
    // Tests may put a registry of their own in its place (an empty list
    // restores the shipped one).
    static QVariantList registry();
    static void setRegistryForTesting(const QVariantList& entries);

    // "NoSelection" for none, "MultipleSelection" for several, else the kind
    // of the first entry whose "EditableClasses" lists the object's exact
    // class name; empty when none does.
    static QString editViewControllerKindForObjects(const QList<objectstore::ObjectRef>& objects);
    static QString editViewControllerKindForObject(const objectstore::ObjectRef& object);
    static QVariantMap editViewConfigurationDictionaryForKind(const QString& kind);
    // A new controller for a kind (owned by the caller), or nullptr when the
    // kind has no entry or its class is unknown (with a log line).
    static OGEditViewController* editViewControllerWithKind(const QString& kind);
    // One controller for each entry, in registry order (owned by the caller).
    static QList<OGEditViewController*> loadAllRegisteredEditViewControllers();

    // Splits a search string into the terms to highlight, longest first.
    static QStringList searchTermsFromSearchString(const QString& searchString, int minimumTermLength,
                                                   bool diacriticInsensitive);

    explicit OGEditViewController(const QVariantMap& configuration, QObject* parent = nullptr);
    // Sets the entry's "RuntimeAttributes" on the controller by key path
    // (localised where marked so); the registry does it once the controller
    // is built, so that the paths may name the subclass's properties.
    void applyRuntimeAttributes(const QVariantMap& configuration);
    OGEditViewController(const QString& kind, QObject* parent = nullptr);
    ~OGEditViewController() override;

    // The edited object, and making another one the edited object.
    objectstore::ObjectRef controllerContent() const;
    virtual void setControllerContent(const objectstore::ObjectRef& object);
    // Empties every registered controller with none of the usual steps: the
    // object was deleted elsewhere.
    void clearControllerContent();
    void registerObjectController(ui::ObjectController* controller);
    void unregisterObjectController(ui::ObjectController* controller);
    QList<ui::ObjectController*> objectControllers() const;

    QString kind() const { return m_editorKind; }
    QString toolbarConfigurationName() const { return m_toolbarConfigurationName; }
    bool isEmbeddedEditor() const { return m_isEmbeddedEditor; }
    virtual void setIsEmbeddedEditor(bool embedded) { m_isEmbeddedEditor = embedded; }
    ui::ObjectController* objectController() const { return m_objectController; }
    void setObjectController(ui::ObjectController* controller);
    bool hasHighlightedSearchTerms() const { return m_hasHighlightedSearchTerms; }
    void setHasHighlightedSearchTerms(bool has) { m_hasHighlightedSearchTerms = has; }
    bool supportsPrinting() const { return m_supportsPrinting; }
    void setSupportsPrinting(bool supports) { m_supportsPrinting = supports; }
    virtual QSizeF idealFrameSize() const { return m_initialViewSize; }

    // Commands (also reachable by name through the responder chain).
    void markAsFlagged();
    void changeLabel(QObject* sender);
    void exportItem();
    void openInExternalViewer();
    void copyURIRepresentation();
    virtual void printDocument();
    void clearHighlightedSearchTermsAction();

    virtual bool canPrint() const { return supportsPrinting(); }
    bool canExport() const;
    bool canOpenInExternalViewer() const;
    bool canCopyURIRepresentation() const;
    bool canClearHighlightedSearchTerms() const { return m_hasHighlightedSearchTerms; }

    // Highlighting: the window passes its content search string here.
    virtual void highlightSearchTermsFromSearchString(const QString& searchString);

    // What subclasses answer or do; the base answers as noted.
    virtual QWidget* initialFirstResponder() const { return nullptr; }
    virtual OGTextFinderTarget* textFinderTarget() const { return nullptr; }
    virtual void highlightSearchTerms(const QStringList& terms) { Q_UNUSED(terms); }
    virtual void clearHighlightedSearchTerms() {}
    virtual bool supportsDiacriticInsensitiveSearchTermHighlighting() const { return false; }
    virtual int minimumSearchTermLengthForHighlighting() const { return 1; }
    virtual void willChangeContent(const objectstore::ObjectRef& content, ui::ObjectController* controller);
    virtual void didChangeContentForController(ui::ObjectController* controller);
    // Whether an edit window may save a change of this property without
    // asking: only "dateModified" here.
    virtual bool shouldAutosaveForModifiedPropertyName(const QString& propertyName, const QString& entityName) const;

    bool performAction(const QString& action, QObject* sender) override;
    bool validateItem(ui::ValidatedItem& item) override;

    // The clock the pane's timers run on: the system's, or in tests a manual
    // one. Timers armed when it changes carry on on the new clock.
    const std::shared_ptr<Clock>& clock() const { return m_clock; }
    void setClock(std::shared_ptr<Clock> clock);

protected:
    void viewDidLoad() override;
    // The clock changed: a subclass moves its timers onto it.
    virtual void clockDidChange() {}
    QSizeF initialViewSize() const { return m_initialViewSize; }
    void setInitialViewSize(const QSizeF& size) { m_initialViewSize = size; }

private:
    void applyConfiguration(const QVariantMap& configuration);
    void registerCommands();
    void validateCommand(ui::ValidatedItem& item);

    std::shared_ptr<Clock> m_clock = Clock::system();
    QPointer<ui::ObjectController> m_objectController;
    QList<QPointer<ui::ObjectController>> m_objectControllers;
    QString m_editorKind;
    QString m_toolbarConfigurationName;
    bool m_isEmbeddedEditor = false;
    bool m_supportsPrinting = false;
    QSizeF m_initialViewSize{0, 0};
    bool m_hasHighlightedSearchTerms = false;
};
