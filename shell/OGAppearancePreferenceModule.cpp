/*
 * Builds the fonts pane and keeps its wells in step with two separate stores. The list and note
 * wells are tied to user-defaults keys and store their own fonts, while the two web wells pass
 * family and size to the shared WebPreferences and are refilled from it by syncWebFontUI(). First
 * use of the class, through moduleDefaults() or a constructor, drops stored fonts that no longer
 * convert; the defaults are then computed once and kept. A flag set during a web well's action
 * stops the change notice from refilling the wells halfway.
 */
#include "shell/OGAppearancePreferenceModule.h"

#include "appkit/controls/OGFontWell.h"
#include "appkit/transformers/OGFontFromFontDescriptorDataValueTransformer.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/Actions.h"
#include "platform/ui/Strings.h"
#include "platform/webarchive/WebPreferences.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <optional>

namespace {

const QString StringsTable = QStringLiteral("OGPreferences");

QString text(const char* english)
{
    return ui::localizedString(QString::fromUtf8(english), StringsTable);
}

// State shared by every instance of the pane: whether the first-use check has run, and the
// defaults once computed. An empty optional means "not computed yet", which a plain map could not
// tell from an empty result.
struct ClassState
{
    bool initialized = false;
    std::optional<QVariantMap> defaults;
};

ClassState& classState()
{
    static ClassState state;
    return state;
}

// The defaults hold fonts in the form this transformer writes, the same one
// validateStoredFontSettings() reads back, so a default and a stored choice can be handled alike.
QByteArray storedForm(const QFont& font)
{
    return OGFontFromFontDescriptorDataValueTransformer().reverseTransformedValue(QVariant(font)).toByteArray();
}

// Without a size the application font keeps its own; with one, only the size changes, so 12 gives
// the desktop family at 12 points.
QFont generalFontAt(std::optional<qreal> points)
{
    QFont font = QApplication::font();
    if (points)
        font.setPointSizeF(*points);
    return font;
}

// QFont refuses a point size of zero or less, so a stored size of 0 becomes 1 here rather than
// leaving the font at its default size.
QFont webFont(const QString& family, int points)
{
    QFont font(family);
    font.setPointSize(std::max(points, 1));
    return font;
}

} // namespace

void OGAppearancePreferenceModule::registerModuleClass()
{
    OGPreferenceModule::registerModuleClass(
        ClassName,
        {[](const QVariantMap& configuration) { return std::make_unique<OGAppearancePreferenceModule>(configuration); },
         [] { return moduleDefaults(); }});
}

void OGAppearancePreferenceModule::initializeClass()
{
    // Runs its work once per process, or once more after resetClassForTesting(). Both
    // moduleDefaults() and the constructor call it, so whichever comes first does the check.
    ClassState& state = classState();
    if (state.initialized)
        return;
    state.initialized = true;
    // No earlier version of the program stored a note font of its own, so
    // there is nothing to convert; fonts whose family went away are dropped.
    validateStoredFontSettings();
}

void OGAppearancePreferenceModule::resetClassForTesting()
{
    classState() = ClassState();
}

void OGAppearancePreferenceModule::validateStoredFontSettings()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const OGFontFromFontDescriptorDataValueTransformer transformer; // no fallback: an unusable form gives nothing
    for (const QString& key : {CollectionsFontKey, ItemsFontKey, NoteFontKey}) {
        // Only a font really stored is judged; a key without a stored value is left alone, as
        // there is nothing to remove.
        if (!defaults.persistentContains(key))
            continue;
        if (transformer.transformedValue(defaults.objectForKey(key)).typeId() != QMetaType::QFont)
            defaults.removeObject(key);
    }
}

QVariantMap OGAppearancePreferenceModule::moduleDefaults()
{
    // The check of the stored fonts must come before the defaults are first handed out. Later
    // calls return the kept map, so a change of the desktop font during the run does not alter it.
    initializeClass();
    ClassState& state = classState();
    if (!state.defaults) {
        state.defaults = QVariantMap{
            {CollectionsFontKey, storedForm(generalFontAt(12))},
            {ItemsFontKey, storedForm(generalFontAt(11))},
            {NoteFontKey, storedForm(generalFontAt(std::nullopt))},
        };
    }
    return *state.defaults;
}

OGAppearancePreferenceModule::OGAppearancePreferenceModule(const QVariantMap& configuration, QObject* parent)
    : OGPreferenceModule(configuration, parent), m_webPreferences(WebPreferences::standardPreferences())
{
    initializeClass();
    connect(&m_webPreferences, &WebPreferences::changed, this, &OGAppearancePreferenceModule::webPreferencesChanged);
}

OGAppearancePreferenceModule::~OGAppearancePreferenceModule() = default;

QWidget* OGAppearancePreferenceModule::loadView()
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("appearancePreferences"));
    auto* grid = new QGridLayout(view);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(10);

    int row = 0;
    // Adds one row of label, well and button and moves `row` on, so the order of the calls below
    // is the order on screen. The button takes the well's object name plus "Button", as in
    // "itemsListFontWellButton".
    auto addWell = [&](const char* title, const QString& objectName) {
        auto* label = new QLabel(text(title), view);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* well = new OGFontWell(view);
        well->setObjectName(objectName);
        well->setMinimumSize(240, 26);
        auto* choose = new QPushButton(text("Select…"), view);
        choose->setObjectName(objectName + QStringLiteral("Button"));
        connect(choose, &QPushButton::clicked, well, &OGFontWell::chooseFont);
        label->setBuddy(choose);
        grid->addWidget(label, row, 0);
        grid->addWidget(well, row, 1);
        grid->addWidget(choose, row, 2);
        ++row;
        return well;
    };
    m_collectionsListFontWell = addWell("Collections list font:", QStringLiteral("collectionsListFontWell"));
    m_itemsListFontWell = addWell("Items list font:", QStringLiteral("itemsListFontWell"));
    m_defaultNoteFontWell = addWell("Default note font:", QStringLiteral("defaultNoteFontWell"));
    grid->setRowMinimumHeight(row++, 10);
    m_standardWebFontWell = addWell("Standard web font:", QStringLiteral("standardWebFontWell"));
    m_fixedWidthWebFontWell = addWell("Fixed-width web font:", QStringLiteral("fixedWidthWebFontWell"));

    auto* reset = new QPushButton(text("Restore Defaults"), view);
    reset->setObjectName(QStringLiteral("resetButton"));
    // Goes through the action by name rather than calling resetToDefaults() directly, so the
    // button takes the same path as any other sender of that action.
    connect(reset, &QPushButton::clicked, this,
            [this] { performAction(QStringLiteral("resetToModuleDefaults:"), nullptr); });
    grid->setRowMinimumHeight(row++, 6);
    grid->addWidget(reset, row, 1, 1, 2, Qt::AlignRight);

    // The wells store the three list and note fonts themselves.
    m_collectionsListFontWell->setFontUserDefaultsKey(CollectionsFontKey);
    m_itemsListFontWell->setFontUserDefaultsKey(ItemsFontKey);
    m_defaultNoteFontWell->setFontUserDefaultsKey(NoteFontKey);
    // Size and family only: web pages have no bold or italic standard font.
    m_standardWebFontWell->setFontPanelValidModesMask(6);
    m_fixedWidthWebFontWell->setFontPanelValidModesMask(6);
    connect(m_standardWebFontWell, &OGFontWell::actionTriggered, this,
            &OGAppearancePreferenceModule::changeStandardWebFont);
    connect(m_fixedWidthWebFontWell, &OGFontWell::actionTriggered, this,
            &OGAppearancePreferenceModule::changeFixedWidthWebFont);
    // The web wells have no defaults key, so they show nothing of the web preferences until they
    // are filled here.
    syncWebFontUI();

    view->setFixedSize(view->sizeHint());
    return view;
}

void OGAppearancePreferenceModule::changeStandardWebFont()
{
    if (!m_standardWebFontWell)
        return;
    // Family and size are set by two calls. If the first one's change notice were let through,
    // syncWebFontUI() would put the new family with the old size into the well. The font is also
    // copied before either call.
    m_handlingFontWellAction = true;
    const QFont font = m_standardWebFontWell->targetFont();
    m_webPreferences.setStandardFontFamily(font.family());
    // The web preferences take whole points, so the fraction is cut off: 12.5 becomes 12.
    m_webPreferences.setDefaultFontSize(int(font.pointSizeF()));
    m_handlingFontWellAction = false;
}

void OGAppearancePreferenceModule::changeFixedWidthWebFont()
{
    if (!m_fixedWidthWebFontWell)
        return;
    m_handlingFontWellAction = true;
    const QFont font = m_fixedWidthWebFontWell->targetFont();
    m_webPreferences.setFixedFontFamily(font.family());
    m_webPreferences.setDefaultFixedFontSize(int(font.pointSizeF()));
    m_handlingFontWellAction = false;
}

void OGAppearancePreferenceModule::syncWebFontUI()
{
    // The wells exist only once loadView() has run and may be gone again with the view; the
    // QPointers are then null and the well is skipped.
    if (m_standardWebFontWell)
        m_standardWebFontWell->setTargetFont(
            webFont(m_webPreferences.standardFontFamily(), m_webPreferences.defaultFontSize()));
    if (m_fixedWidthWebFontWell)
        m_fixedWidthWebFontWell->setTargetFont(
            webFont(m_webPreferences.fixedFontFamily(), m_webPreferences.defaultFixedFontSize()));
}

void OGAppearancePreferenceModule::moduleDidInstallView()
{
    OGPreferenceModule::moduleDidInstallView();
    // The web engine tells its own fonts once its first page is made, which
    // may be after the pane was last shown.
    syncWebFontUI();
}

void OGAppearancePreferenceModule::webPreferencesChanged()
{
    // Changes made elsewhere refill both web wells; those made by a web well's own action are
    // ignored, as the well already shows that font.
    if (!m_handlingFontWellAction)
        syncWebFontUI();
}

void OGAppearancePreferenceModule::resetToDefaults()
{
    OGPreferenceModule::resetToDefaults();
    // The web preferences keep their values under these keys; removing them
    // brings back the engine's own fonts.
    m_webPreferences.reset();
    // Refills the wells directly, so they are right whether or not the reset above sent a change
    // notice.
    syncWebFontUI();
}
