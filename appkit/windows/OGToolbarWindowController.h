#pragma once

#include "appkit/windows/OGToolbarItem.h"

#include "platform/ui/Responder.h"

#include <QHash>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>

#include <QToolBar>

// A window controller whose window's toolbar is described by a property list
// among the resources, "<name>.toolbar", rather than built in code. The
// controller is its window's responder; items send their actions down the
// chain, and their custom views, pop-up menus and validation delegates are
// key paths on the controller (Qt properties of the subclass).
//
// Customisation: with "AllowsUserCustomization" the toolbar's context menu
// shows or hides the allowed items and switches the display mode; with
// "AutoSavesConfig" the result is kept under "NSToolbar Configuration
// <identifier>" and restored with the toolbar.
class OGToolbarWindowController : public QObject, public ui::Responder
{
    Q_OBJECT

public:
    // Cocoa's display modes, as the configuration numbers them.
    enum DisplayMode {
        DisplayModeDefault = 0,
        DisplayModeIconAndLabel = 1,
        DisplayModeIconOnly = 2,
        DisplayModeLabelOnly = 3
    };
    enum SizeMode { SizeModeDefault = 0, SizeModeRegular = 1, SizeModeSmall = 2 };

    explicit OGToolbarWindowController(QObject* parent = nullptr);
    ~OGToolbarWindowController() override;

    // The window, made by loadWindow() on first use; its toolbar is set up then.
    QMainWindow* window();
    bool isWindowLoaded() const { return m_window != nullptr; }

    // The configuration's name; subclasses must override it (the base raises),
    // and one that answers an empty name gets no toolbar.
    virtual QString toolbarConfigurationName() const;

    // The configuration of that name, read once per process; nullopt when it
    // is missing or unreadable.
    static std::optional<QVariantMap> configurationForName(const QString& name);
    // Where "<name>.toolbar" files are read from (":/toolbars" by default);
    // tests point it at their own folder. Changing it empties the cache.
    static void setConfigurationFolder(const QString& folder);
    static QString configurationFolder();
    // How many configuration files were read so far (for tests of the cache).
    static int configurationReadCount();

    // Item classes by the name a configuration gives under "ToolbarItemClassname".
    using ItemFactory = std::function<OGToolbarItem*(const QString& identifier, QObject* parent)>;
    static void registerToolbarItemClass(const QString& className, ItemFactory factory);

    QToolBar* toolbar() const { return m_toolbar; }
    const QVariantMap& toolbarConfiguration() const { return m_toolbarConfiguration; }
    QVariantMap toolbarItemConfigurationForIdentifier(const QString& identifier) const;

    QStringList defaultItemIdentifiers() const;
    QStringList allowedItemIdentifiers() const;
    QStringList selectableItemIdentifiers() const;
    // The items in the toolbar now, in order.
    QStringList itemIdentifiers() const;
    OGToolbarItem* itemWithIdentifier(const QString& identifier) const;
    // Adds the item at `index` (-1: at the end) or removes it, as the
    // customisation menu does.
    void insertItemWithIdentifier(const QString& identifier, int index = -1);
    void removeItemWithIdentifier(const QString& identifier);

    int displayMode() const { return m_displayMode; }
    void setDisplayMode(int mode);
    bool allowsUserCustomization() const;
    bool autosavesConfiguration() const;
    // The customisation menu of the toolbar's context menu.
    QMenu* makeCustomizationMenu(QWidget* parent);

    // Validates the items that have a delegate; called with every validation
    // of the shown actions.
    void validateToolbarItems();

protected:
    // Makes the window; the default is an empty main window.
    virtual QMainWindow* loadWindow();
    // After the window is made and its toolbar set up.
    virtual void windowDidLoad() {}
    // Builds the toolbar once, when the window loads.
    void setupToolbar();
    // Finishes an item from its configuration; subclasses call the base first.
    virtual void initializeToolbarItem(OGToolbarItem* item, const QVariantMap& configuration);
    // The item is about to join the toolbar / has left it.
    virtual void toolbarWillAddItem(OGToolbarItem* item);
    virtual void toolbarDidRemoveItem(OGToolbarItem* item);

private:
    OGToolbarItem* makeItem(const QString& identifier);
    void placeItem(const QString& identifier, int index);
    void applyDisplayMode();
    void saveConfiguration() const;
    QString autosaveKey() const;

    QPointer<QMainWindow> m_window;
    QPointer<QToolBar> m_toolbar;
    QVariantMap m_toolbarConfiguration;
    // Shown items by identifier, in toolbar order; separators and spaces
    // are QActions of the toolbar without an item.
    QStringList m_identifiers;
    QList<QAction*> m_shownActions;
    QHash<QString, OGToolbarItem*> m_items;
    int m_displayMode = DisplayModeDefault;
    int m_sizeMode = SizeModeDefault;
    bool m_settingUp = false;
};
