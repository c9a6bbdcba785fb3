#pragma once

#include "mainwindow/OGMetadataEditor.h"
#include "platform/ui/Responder.h"

#include <QHash>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QToolBar>
#include <functional>

class QActionGroup;
class QWidget;

// The small tool window in which the library's tags and labels are edited,
// one module at a time, chosen in a toolbar of small icons. The modules come
// from the registry "OGMetadataEditorRegistry" among the resources, in
// toolbar order; the window is made the first time someone needs it and
// lives as long as the application.
class OGMetadataWindowController : public QObject, public ui::Responder
{
    Q_OBJECT

public:
    static inline const QString TagsEditorIdentifier = QStringLiteral("OGTagsEditor");
    static inline const QString LabelsEditorIdentifier = QStringLiteral("OGLabelsEditor");
    static inline const QString ToolbarIdentifier = QStringLiteral("OGMetadataConfigurationPanelToolbar");
    static inline const QString FrameAutosaveName = QStringLiteral("OGMetadataEditorWindow");
    static inline const QString RegistryPath = QStringLiteral(":/metadata/OGMetadataEditorRegistry.plist");

    // Makes a module of a registry entry's "Classname" from its "NibName".
    using ModuleFactory = std::function<OGMetadataEditor*(const QString& nibName)>;
    // The classes the registry may name: the two editors unless a test
    // registers others under their names before the window loads.
    static void registerModuleClass(const QString& className, ModuleFactory factory);
    static void resetModuleClasses();

    static OGMetadataWindowController* sharedMetadataWindowController();
    // The controller if it was made, else none: asking does not make it.
    static OGMetadataWindowController* existingMetadataWindowController();
    // The application's end; tests.
    static void destroySharedMetadataWindowController();

    OGMetadataWindowController();
    ~OGMetadataWindowController() override;

    // The window, loaded (with its modules) on first use.
    QMainWindow* window();
    bool isWindowLoaded() const { return m_window != nullptr; }
    bool isWindowVisible() const;
    void showWindow();
    void close();

    bool isTagsEditorSelected() const { return selectedModuleIdentifier() == TagsEditorIdentifier; }
    bool isLabelsEditorSelected() const { return selectedModuleIdentifier() == LabelsEditorIdentifier; }
    void selectTagsEditor() { selectModuleWithIdentifier(TagsEditorIdentifier); }
    void selectLabelsEditor() { selectModuleWithIdentifier(LabelsEditorIdentifier); }
    void selectModuleWithIdentifier(const QString& identifier);
    QString selectedModuleIdentifier() const;
    // The toolbar's action: the module its item stands for.
    void switchToModule(const QString& identifier);

    OGMetadataEditor* currentModule() const { return m_currentModule; }
    OGMetadataEditor* moduleWithIdentifier(const QString& identifier) const
    {
        return m_modulesByIdentifier.value(identifier);
    }
    const QStringList& toolbarItemIdentifiers() const { return m_toolbarItemIdentifiers; }
    QToolBar* toolbar() const { return m_toolbar; }
    // The identifier of the toolbar's checked item.
    QString selectedToolbarItemIdentifier() const;
    bool needsToAdjustFirstResponder() const { return m_needsToAdjustFirstResponder; }
    void adjustFirstResponder();

    // Undo and redo in the window act on the context of the module shown.
    objectstore::UndoManager* undoManager() const override;

signals:
    // The window is about to close (the modules end what they edit in it).
    void windowWillClose();
    // The window stopped being the active window.
    void windowDidResignKey();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void windowDidLoad();
    void loadModules();
    void setupToolbar();

    QPointer<QMainWindow> m_window;
    QPointer<QWidget> m_contentView;
    QPointer<QToolBar> m_toolbar;
    QPointer<QActionGroup> m_toolbarGroup;
    QHash<QString, OGMetadataEditor*> m_modulesByIdentifier;
    QStringList m_toolbarItemIdentifiers;
    QPointer<OGMetadataEditor> m_currentModule;
    bool m_needsToAdjustFirstResponder = false;
};
