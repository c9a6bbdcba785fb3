/*
 * Builds a window's toolbar from a property list and lets the user rearrange it. The first call to
 * window() loads the window, reads the configuration through a process-wide cache and places the
 * default or saved identifiers one by one; items are created on first placement and kept for reuse
 * after removal. Later changes, from callers or the customization menu, go through the same
 * placing and removing code, which keeps the identifier list and the list of shown actions
 * parallel and then saves the arrangement if the configuration asks for that.
 */
#include "appkit/windows/OGToolbarWindowController.h"

#include "appkit/windows/OGPopUpToolbarItem.h"

#include "platform/core/OGException.h"
#include "platform/core/PropertyList.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/ActionRouter.h"
#include "platform/ui/Actions.h"
#include "platform/ui/Images.h"
#include "platform/ui/KeyValue.h"
#include "platform/ui/Strings.h"
#include "platform/ui/UiLogging.h"

#include <QActionGroup>
#include <QMenu>
#include <QRegularExpression>
#include <QToolBar>

namespace {

const QString SeparatorItemIdentifier = QStringLiteral("NSToolbarSeparatorItem");
const QString SpaceItemIdentifier = QStringLiteral("NSToolbarSpaceItem");
const QString FlexibleSpaceItemIdentifier = QStringLiteral("NSToolbarFlexibleSpaceItem");

// These identifiers need no entry under ToolbarItems and may occur several times in one toolbar,
// unlike configured items.
bool isStandardIdentifier(const QString& identifier)
{
    return identifier == SeparatorItemIdentifier || identifier == SpaceItemIdentifier
           || identifier == FlexibleSpaceItemIdentifier;
}

// Expects an identifier that passed isStandardIdentifier(): whatever is neither separator nor
// space gets the flexible space's label.
QString standardLabel(const QString& identifier)
{
    if (identifier == SeparatorItemIdentifier)
        return ui::localizedString(QStringLiteral("Separator"));
    if (identifier == SpaceItemIdentifier)
        return ui::localizedString(QStringLiteral("Space"));
    return ui::localizedString(QStringLiteral("Flexible Space"));
}

struct ConfigurationCache
{
    QString folder = QStringLiteral(":/toolbars");
    // An empty optional records a file that could not be used, which differs from a name not
    // looked up yet.
    QHash<QString, std::optional<QVariantMap>> configurations;
    int reads = 0;
};

ConfigurationCache& cache()
{
    static ConfigurationCache shared;
    return shared;
}

// Maps the class names used in configurations to factories. The OGToolbarItem entry doubles as the
// fallback in makeItem(), so replacing it also changes what unknown class names produce.
QHash<QString, OGToolbarWindowController::ItemFactory>& itemClasses()
{
    static QHash<QString, OGToolbarWindowController::ItemFactory> classes{
        {QStringLiteral("OGToolbarItem"),
         [](const QString& identifier, QObject* parent) { return new OGToolbarItem(identifier, parent); }},
        {QStringLiteral("OGPopUpToolbarItem"),
         [](const QString& identifier, QObject* parent) { return new OGPopUpToolbarItem(identifier, parent); }},
    };
    return classes;
}

// "{width, height}", as sizes are written in the configurations.
std::optional<QSizeF> sizeFromString(const QString& text)
{
    // Signs, decimals and exponents are accepted: "{120, 22.5}" gives a width of 120 and a height
    // of 22.5. Text without the braces and comma, including the empty string of an absent key,
    // gives no size.
    static const QRegularExpression pattern(QStringLiteral(R"(^\s*\{\s*([-+0-9.eE]+)\s*,\s*([-+0-9.eE]+)\s*\}\s*$)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return QSizeF(match.captured(1).toDouble(), match.captured(2).toDouble());
}

QStringList stringList(const QVariant& value)
{
    QStringList list;
    for (const QVariant& element : value.toList())
        list.append(element.toString());
    return list;
}

} // namespace

OGToolbarWindowController::OGToolbarWindowController(QObject* parent) : QObject(parent)
{
    // Items with a delegate are outside the router's own validation, so they are checked again
    // whenever it reports a finished pass.
    connect(ui::ActionRouter::instance(), &ui::ActionRouter::shownActionsValidated, this,
            &OGToolbarWindowController::validateToolbarItems);
}

OGToolbarWindowController::~OGToolbarWindowController()
{
    if (m_window) {
        // The window must stop naming this object as its responder before the object is gone,
        // because a window with a parent is left to that parent and can live on.
        ui::setResponder(m_window, nullptr);
        if (!m_window->parent())
            delete m_window.data();
    }
}

QMainWindow* OGToolbarWindowController::window()
{
    if (!m_window) {
        m_window = loadWindow();
        if (!m_window)
            return nullptr;
        // m_window is already set here, which setupToolbar() requires, and the responder is in
        // place before any item is built or validated. windowDidLoad() comes last so that
        // subclasses find the toolbar ready.
        ui::setResponder(m_window, this);
        setupToolbar();
        windowDidLoad();
    }
    return m_window;
}

QMainWindow* OGToolbarWindowController::loadWindow()
{
    return new QMainWindow;
}

// Subclasses must override this, as setupToolbar() calls it for each window. An empty name is a
// valid answer and means a window without a toolbar.
QString OGToolbarWindowController::toolbarConfigurationName() const
{
    throw OGException(QStringLiteral("NSInternalInconsistencyException"),
                      QStringLiteral("Error: toolbarConfigurationName must be overriden by subclasses."));
}

std::optional<QVariantMap> OGToolbarWindowController::configurationForName(const QString& name)
{
    ConfigurationCache& shared = cache();
    const auto found = shared.configurations.constFind(name);
    if (found != shared.configurations.cend())
        return found.value();
    ++shared.reads;
    std::optional<QVariantMap> configuration;
    const QString path = shared.folder + QLatin1Char('/') + name + QStringLiteral(".toolbar");
    if (auto read = PropertyList::readFile(path); !read) {
        qCWarning(lcUi) << "toolbar configuration" << path << "cannot be read:" << read.error().debugDescription();
    } else if (read->metaType().id() != QMetaType::QVariantMap) {
        qCWarning(lcUi) << "toolbar configuration" << path << "is not a dictionary";
    } else {
        configuration = read->toMap();
    }
    // Failures are stored too, so a missing or malformed file is read and logged once per name
    // rather than for each new window.
    shared.configurations.insert(name, configuration);
    return configuration;
}

void OGToolbarWindowController::setConfigurationFolder(const QString& folder)
{
    cache().folder = folder;
    // Entries are keyed by name without the folder, so results from the old folder would otherwise
    // be returned for the new one. The read count carries on.
    cache().configurations.clear();
}

QString OGToolbarWindowController::configurationFolder()
{
    return cache().folder;
}

int OGToolbarWindowController::configurationReadCount()
{
    return cache().reads;
}

void OGToolbarWindowController::registerToolbarItemClass(const QString& className, ItemFactory factory)
{
    itemClasses().insert(className, std::move(factory));
}

QVariantMap OGToolbarWindowController::toolbarItemConfigurationForIdentifier(const QString& identifier) const
{
    // A missing key at either level turns into an empty map, so callers get an empty configuration
    // instead of an error.
    return m_toolbarConfiguration.value(QStringLiteral("ToolbarItems")).toMap().value(identifier).toMap();
}

QStringList OGToolbarWindowController::defaultItemIdentifiers() const
{
    return stringList(m_toolbarConfiguration.value(QStringLiteral("DefaultItemIdentifiers")));
}

QStringList OGToolbarWindowController::allowedItemIdentifiers() const
{
    return stringList(m_toolbarConfiguration.value(QStringLiteral("AllowedItemIdentifiers")));
}

QStringList OGToolbarWindowController::selectableItemIdentifiers() const
{
    return stringList(m_toolbarConfiguration.value(QStringLiteral("SelectableItemIdentifiers")));
}

QStringList OGToolbarWindowController::itemIdentifiers() const
{
    return m_identifiers;
}

OGToolbarItem* OGToolbarWindowController::itemWithIdentifier(const QString& identifier) const
{
    // m_items also holds items that were removed from the toolbar, hence the check against the
    // shown identifiers. Separators and spaces are not in m_items and give null.
    return m_identifiers.contains(identifier) ? m_items.value(identifier) : nullptr;
}

bool OGToolbarWindowController::allowsUserCustomization() const
{
    return m_toolbarConfiguration.value(QStringLiteral("AllowsUserCustomization")).toBool();
}

bool OGToolbarWindowController::autosavesConfiguration() const
{
    return m_toolbarConfiguration.value(QStringLiteral("AutoSavesConfig")).toBool();
}

// The key depends on ToolbarIdentifier alone, so windows whose configurations share that
// identifier also share one saved arrangement.
QString OGToolbarWindowController::autosaveKey() const
{
    return QStringLiteral("NSToolbar Configuration ")
           + m_toolbarConfiguration.value(QStringLiteral("ToolbarIdentifier")).toString();
}

void OGToolbarWindowController::setupToolbar()
{
    // A second call does nothing, which keeps an existing toolbar and its items from being built
    // twice.
    if (m_toolbar || !m_window)
        return;
    const QString name = toolbarConfigurationName();
    if (name.isEmpty())
        return;
    const std::optional<QVariantMap> configuration = configurationForName(name);
    if (!configuration)
        return;
    m_toolbarConfiguration = *configuration;

    m_toolbar = new QToolBar(m_window);
    m_toolbar->setObjectName(m_toolbarConfiguration.value(QStringLiteral("ToolbarIdentifier")).toString());
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_displayMode = m_toolbarConfiguration.value(QStringLiteral("DisplayMode")).toInt();
    m_sizeMode = m_toolbarConfiguration.value(QStringLiteral("SizeMode")).toInt();

    QStringList identifiers = defaultItemIdentifiers();
    if (autosavesConfiguration()) {
        const QVariantMap saved = UserDefaults::standardUserDefaults().dictionaryForKey(autosaveKey());
        // A saved list replaces the defaults entirely, even when it is empty, since the user may
        // have removed everything. Identifiers that the configuration no longer allows are
        // dropped, so an old arrangement cannot bring back a retired item.
        if (saved.contains(QStringLiteral("TB Item Identifiers"))) {
            const QStringList allowed = allowedItemIdentifiers();
            identifiers.clear();
            for (const QString& identifier : stringList(saved.value(QStringLiteral("TB Item Identifiers")))) {
                if (allowed.contains(identifier) || isStandardIdentifier(identifier))
                    identifiers.append(identifier);
            }
        }
        if (saved.contains(QStringLiteral("TB Display Mode")))
            m_displayMode = saved.value(QStringLiteral("TB Display Mode")).toInt();
    }

    if (allowsUserCustomization()) {
        m_toolbar->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(m_toolbar, &QToolBar::customContextMenuRequested, this, [this](const QPoint& position) {
            // The menu is built anew for each request so that its check marks match the current
            // toolbar. It is a child of the toolbar, so without deletion on close each request
            // would leave another menu behind.
            QMenu* menu = makeCustomizationMenu(m_toolbar);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(m_toolbar->mapToGlobal(position));
        });
    } else {
        // This policy also stops the request from passing to the main window, whose standard
        // context menu offers to hide toolbars.
        m_toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    }

    // While this flag is set, placeItem() does not save. Otherwise each step would overwrite the
    // stored arrangement with a partial list, and the defaults would be stored as if the user had
    // chosen them.
    m_settingUp = true;
    for (const QString& identifier : std::as_const(identifiers))
        placeItem(identifier, -1);
    m_settingUp = false;
    // Runs after the items exist, because it hands the button style to each of them as well as to
    // the toolbar.
    applyDisplayMode();
    m_window->addToolBar(Qt::TopToolBarArea, m_toolbar);
    validateToolbarItems();
}

OGToolbarItem* OGToolbarWindowController::makeItem(const QString& identifier)
{
    const QVariantMap configuration = toolbarItemConfigurationForIdentifier(identifier);
    QString className = configuration.value(QStringLiteral("ToolbarItemClassname")).toString();
    if (className.isEmpty())
        className = QStringLiteral("OGToolbarItem");
    ItemFactory factory = itemClasses().value(className);
    if (!factory) {
        qCWarning(lcUi) << "toolbar item" << identifier << "names an unknown class" << className;
        factory = itemClasses().value(QStringLiteral("OGToolbarItem"));
    }
    // The controller is the parent, not the toolbar, so an item survives its removal from the
    // toolbar and can be shown again.
    OGToolbarItem* item = factory(identifier, this);
    initializeToolbarItem(item, configuration);
    return item;
}

void OGToolbarWindowController::initializeToolbarItem(OGToolbarItem* item, const QVariantMap& configuration)
{
    const auto string = [&configuration](const char* key) {
        return configuration.value(QLatin1String(key)).toString();
    };
    const auto has = [&configuration](const char* key) { return configuration.contains(QLatin1String(key)); };
    // Key paths in the configuration are resolved from this controller, so views, menus and
    // delegates must be reachable from it by the time the toolbar is set up.
    const auto objectAt = [this](const QString& keyPath) {
        return ui::KeyValue::toObject(ui::KeyValue::value(this, keyPath));
    };

    // The label serves as palette label too, until an explicit PaletteLabel below replaces it; the
    // order of the two steps matters.
    if (has("Label")) {
        item->setLabel(ui::localizedString(string("Label")));
        item->setPaletteLabel(item->label());
    }
    if (has("PaletteLabel"))
        item->setPaletteLabel(ui::localizedString(string("PaletteLabel")));
    if (has("ToolTip"))
        item->setToolTip(ui::localizedString(string("ToolTip")));
    const QString action = string("Action");
    if (has("Image"))
        item->setIcon(ui::Images::named(string("Image")));
    if (has("CustomView")) {
        auto* view = qobject_cast<QWidget*>(objectAt(string("CustomView")));
        item->setView(view);
        // The view's present size becomes both limits, which fixes it unless the configuration
        // says otherwise further down. A view of 200 by 22 with a MinimumSize of "{100, 22}" and
        // no MaximumSize can shrink to 100 but not grow past 200.
        const QSizeF size = view ? QSizeF(view->size()) : QSizeF(0, 0);
        item->setMinSize(size);
        item->setMaxSize(size);
    }
    if (has("PopUpMenu")) {
        if (auto* popUp = qobject_cast<OGPopUpToolbarItem*>(item))
            popUp->setPopUpMenu(qobject_cast<QMenu*>(objectAt(string("PopUpMenu"))));
    }
    if (const auto size = sizeFromString(string("MinimumSize")))
        item->setMinSize(*size);
    if (const auto size = sizeFromString(string("MaximumSize")))
        item->setMaxSize(*size);
    // An object that does not implement the delegate interface casts to null, and the item then
    // counts as one without a delegate.
    if (has("Delegate"))
        item->setDelegate(dynamic_cast<OGToolbarItemDelegate*>(objectAt(string("Delegate"))));
    if (has("VisibilityPriority"))
        item->setVisibilityPriority(configuration.value(QStringLiteral("VisibilityPriority")).toInt());
    if (has("TextModeLabel"))
        item->setTextModeLabel(ui::localizedString(string("TextModeLabel")));

    // Must follow the delegate step, since the delegate's presence decides how the action is
    // wired. Setting the action name as well would let the responder chain compete over the
    // enabled state.
    if (!action.isEmpty()) {
        if (item->delegate()) {
            // Its delegate, not the responder chain, decides whether it is
            // enabled; the action still goes down the chain.
            connect(item, &QAction::triggered, item, [item, action] { ui::sendAction(action, item); });
        } else {
            ui::setActionName(item, action);
        }
    }
}

// Hook for subclasses, called before each insertion, including when a kept item returns to the
// toolbar.
void OGToolbarWindowController::toolbarWillAddItem(OGToolbarItem*) {}

// Hook for subclasses, called once the item has left the toolbar; the item itself still exists and
// may be placed again.
void OGToolbarWindowController::toolbarDidRemoveItem(OGToolbarItem*) {}

// Inserts one identifier at a position in the shown order; a negative or too large index appends.
// A configured item that is already shown is left where it is, while separators and spaces may
// repeat.
void OGToolbarWindowController::placeItem(const QString& identifier, int index)
{
    if (!m_toolbar || (m_identifiers.contains(identifier) && !isStandardIdentifier(identifier)))
        return;
    if (index < 0 || index > m_identifiers.size())
        index = m_identifiers.size();
    // Qt inserts in front of an action and appends when given null. With three entries shown,
    // index 1 inserts before the second, and index 3 finds no action and appends.
    QAction* before = index < m_shownActions.size() ? m_shownActions.at(index) : nullptr;
    QAction* shown = nullptr;
    if (identifier == SeparatorItemIdentifier) {
        shown = m_toolbar->insertSeparator(before);
    } else if (isStandardIdentifier(identifier)) {
        auto* spacer = new QWidget;
        if (identifier == FlexibleSpaceItemIdentifier)
            spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        else
            spacer->setFixedWidth(16);
        shown = m_toolbar->insertWidget(before, spacer);
    } else {
        if (!m_toolbarConfiguration.value(QStringLiteral("ToolbarItems")).toMap().contains(identifier)) {
            qCWarning(lcUi) << "toolbar" << m_toolbar->objectName() << "has no item" << identifier;
            return;
        }
        // A kept item is reused, so its state and any custom view survive being removed and shown
        // again.
        OGToolbarItem* item = m_items.value(identifier);
        if (!item) {
            item = makeItem(identifier);
            m_items.insert(identifier, item);
        }
        toolbarWillAddItem(item);
        m_toolbar->insertAction(before, item);
        // The toolbar's style does not reach the caption under a custom view by itself, and an
        // item made after applyDisplayMode() has not been told the style yet.
        item->setToolButtonStyle(m_toolbar->toolButtonStyle());
        shown = item;
    }
    shown->setObjectName(identifier);
    // Both lists change at the same index. Their positions must keep matching, as removal finds
    // the action through the identifier's index.
    m_identifiers.insert(index, identifier);
    m_shownActions.insert(index, shown);
    if (!m_settingUp)
        saveConfiguration();
}

void OGToolbarWindowController::insertItemWithIdentifier(const QString& identifier, int index)
{
    placeItem(identifier, index);
    // Gives a new item its proper enabled state at once instead of waiting for the router's next
    // pass.
    validateToolbarItems();
}

void OGToolbarWindowController::removeItemWithIdentifier(const QString& identifier)
{
    // Takes the first match, so for a repeated separator or space the leftmost one goes.
    const int index = m_identifiers.indexOf(identifier);
    if (!m_toolbar || index < 0)
        return;
    QAction* shown = m_shownActions.takeAt(index);
    m_identifiers.removeAt(index);
    m_toolbar->removeAction(shown);
    // Configured items stay in m_items for later reuse, so they are reported to the subclass but
    // not deleted.
    if (auto* item = qobject_cast<OGToolbarItem*>(shown)) {
        toolbarDidRemoveItem(item);
    } else {
        // Separators and spaces are made anew each time.
        shown->deleteLater();
    }
    saveConfiguration();
}

void OGToolbarWindowController::setDisplayMode(int mode)
{
    m_displayMode = mode;
    applyDisplayMode();
    saveConfiguration();
}

void OGToolbarWindowController::applyDisplayMode()
{
    if (!m_toolbar)
        return;
    switch (m_displayMode) {
    case DisplayModeIconOnly:
        m_toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
        break;
    case DisplayModeLabelOnly:
        m_toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
        break;
    // Covers the default mode, icon with label, and any unknown number found in the configuration
    // or the saved settings.
    default:
        m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        break;
    }
    for (OGToolbarItem* item : std::as_const(m_items))
        item->setToolButtonStyle(m_toolbar->toolButtonStyle());
    // Any other size mode leaves the toolbar's icon size as it is.
    if (m_sizeMode == SizeModeSmall)
        m_toolbar->setIconSize(QSize(24, 24));
    else if (m_sizeMode == SizeModeRegular)
        m_toolbar->setIconSize(QSize(32, 32));
}

void OGToolbarWindowController::saveConfiguration() const
{
    if (!m_toolbar || !autosavesConfiguration())
        return;
    // Stored as a list of variants, the form that stringList() turns back into identifiers in
    // setupToolbar().
    QVariantList identifiers;
    for (const QString& identifier : m_identifiers)
        identifiers.append(identifier);
    UserDefaults::standardUserDefaults().setObject(autosaveKey(),
                                                   QVariantMap{
                                                       {QStringLiteral("TB Display Mode"), m_displayMode},
                                                       {QStringLiteral("TB Size Mode"), m_sizeMode},
                                                       {QStringLiteral("TB Item Identifiers"), identifiers},
                                                   });
}

QMenu* OGToolbarWindowController::makeCustomizationMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    const QStringList allowed = allowedItemIdentifiers();
    for (const QString& identifier : allowed) {
        const bool standard = isStandardIdentifier(identifier);
        QString label = standard ? standardLabel(identifier) : QString();
        if (!standard) {
            const QVariantMap configuration = toolbarItemConfigurationForIdentifier(identifier);
            // Falls back from the palette label to the label and then to the bare identifier, so
            // each entry has some text even for an item with a sparse configuration.
            label = configuration
                        .value(QStringLiteral("PaletteLabel"), configuration.value(QStringLiteral("Label"), identifier))
                        .toString();
            label = ui::localizedString(label);
        }
        QAction* toggle = menu->addAction(label);
        if (standard) {
            // Spaces and separators can appear more than once: this adds one more.
            connect(toggle, &QAction::triggered, this, [this, identifier] { insertItemWithIdentifier(identifier); });
            continue;
        }
        toggle->setCheckable(true);
        // The check mark is set before the connection below is made; the other way round, building
        // the menu would itself try to insert the items already shown.
        toggle->setChecked(m_identifiers.contains(identifier));
        connect(toggle, &QAction::toggled, this, [this, identifier, allowed](bool shown) {
            if (!shown) {
                removeItemWithIdentifier(identifier);
                return;
            }
            // Back where the allowed order puts it: after the last shown item
            // that comes before it there (spaces and separators stay put).
            const int rank = allowed.indexOf(identifier);
            int index = 0;
            for (int shownIndex = 0; shownIndex < m_identifiers.size(); ++shownIndex) {
                const QString& shownIdentifier = m_identifiers.at(shownIndex);
                // With A, B, C, D allowed and A, space, C shown, B has rank 1: A moves the index
                // to 1, the space is skipped and C ranks higher, giving A, B, space, C. A shown
                // item absent from the allowed list ranks -1 and so counts as coming before.
                if (!isStandardIdentifier(shownIdentifier) && allowed.indexOf(shownIdentifier) < rank)
                    index = shownIndex + 1;
            }
            insertItemWithIdentifier(identifier, index);
        });
    }
    menu->addSeparator();
    auto* modes = new QActionGroup(menu);
    const QList<std::pair<QString, int>> choices{
        {QStringLiteral("Icon and Text"), DisplayModeIconAndLabel},
        {QStringLiteral("Icon Only"), DisplayModeIconOnly},
        {QStringLiteral("Text Only"), DisplayModeLabelOnly},
    };
    // The default mode looks the same as icon and text, so that entry is checked for it; otherwise
    // no choice would appear selected.
    const int current = m_displayMode == DisplayModeDefault ? DisplayModeIconAndLabel : m_displayMode;
    for (const auto& [title, mode] : choices) {
        QAction* choice = menu->addAction(ui::localizedString(title));
        choice->setCheckable(true);
        choice->setChecked(mode == current);
        modes->addAction(choice);
        // Listens to triggered rather than toggled, because the exclusive group also toggles the
        // choice being switched off, which would set and save that mode too.
        connect(choice, &QAction::triggered, this, [this, mode = mode] { setDisplayMode(mode); });
    }
    return menu;
}

void OGToolbarWindowController::validateToolbarItems()
{
    for (const QString& identifier : std::as_const(m_identifiers)) {
        // Separators and spaces yield null here, and items without a delegate are left to the
        // responder chain through their action name.
        if (OGToolbarItem* item = m_items.value(identifier); item && item->delegate())
            item->validate();
    }
}
