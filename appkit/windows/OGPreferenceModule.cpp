/*
 * Turns a property list of preference panes into pane objects and their default values. The kept
 * configuration array supplies the entries; an entry's class name leads through the class table to
 * a factory and to defaults computed in code, which are merged with those of a defaults file.
 * Registration and reset for all panes walk the same entries without creating a pane. Pane classes
 * must have joined the table before that walk, or their defaults are skipped. A pane itself keeps
 * a copy of its entry and tracks whether its view is installed.
 */
#include "appkit/windows/OGPreferenceModule.h"

#include "foundation/OGLog.h"
#include "platform/core/CoreLogging.h"
#include "platform/core/PropertyList.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/Images.h"
#include "platform/ui/UserDefaultsController.h"
#include "platform/ui/ValidatedItem.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <optional>

namespace {

VARNOTH_LOGGING_CATEGORY(lcPreferences, "varnoth.preferences")

const QString ResetAction = QStringLiteral("resetToModuleDefaults:");

// The table is made on first use, and the base class is put back whenever it is missing, which is
// why resetClassTableForTesting() can simply clear the table. The base entry's second function is
// left empty, so callers test it before calling.
QHash<QString, OGPreferenceModule::ModuleClass>& classTable()
{
    static QHash<QString, OGPreferenceModule::ModuleClass> table;
    if (!table.contains(OGPreferenceModule::BaseClassName)) {
        table.insert(
            OGPreferenceModule::BaseClassName,
            {[](const QVariantMap& configuration) { return std::make_unique<OGPreferenceModule>(configuration); }, {}});
    }
    return table;
}

// Empty stands for the built-in folder, so setting an empty folder goes back to ":/preferences".
QString& resourceFolderSetting()
{
    static QString folder;
    return folder;
}

// The optional tells "not read yet" from "read, but no panes". A failed read is therefore kept as
// an empty list and not tried again until setResourceFolder() or the test reset clears it.
std::optional<QVariantList>& keptConfiguration()
{
    static std::optional<QVariantList> configuration;
    return configuration;
}

QString resourcePath(const QString& fileName)
{
    return QDir(OGPreferenceModule::resourceFolder()).filePath(fileName);
}

// An entry without the key, or with a value that yields no boolean, counts as enabled.
bool isDisabled(const QVariantMap& entry)
{
    return UserDefaults::boolValue(entry.value(OGPreferenceModule::DisabledKey)).value_or(false);
}

// Calls `apply` with the defaults of every enabled entry whose class exists.
template <typename Apply> void forEachModuleDefaults(Apply apply)
{
    for (const QVariant& value : OGPreferenceModule::modulesConfigurationArray()) {
        const QVariantMap entry = value.toMap();
        if (isDisabled(entry))
            continue;
        const QString className = OGPreferenceModule::principalClassName(entry);
        // Tested before moduleDefaults(), which would still return the file's values for an
        // unknown class.
        if (!OGPreferenceModule::isModuleClassRegistered(className)) {
            OGLog(lcPreferences(),
                  QStringLiteral("No preference pane class named %1; its defaults are left out").arg(className));
            continue;
        }
        apply(OGPreferenceModule::moduleDefaults(
            className, entry.value(OGPreferenceModule::DefaultsDictionaryNameKey).toString()));
    }
}

} // namespace

void OGPreferenceModule::registerModuleClass(const QString& className, ModuleClass moduleClass)
{
    // A second registration under the same name replaces the first.
    classTable().insert(className, std::move(moduleClass));
}

bool OGPreferenceModule::isModuleClassRegistered(const QString& className)
{
    return classTable().contains(className);
}

void OGPreferenceModule::resetClassTableForTesting()
{
    classTable().clear();
    keptConfiguration().reset();
}

QString OGPreferenceModule::resourceFolder()
{
    const QString& folder = resourceFolderSetting();
    return folder.isEmpty() ? QStringLiteral(":/preferences") : folder;
}

void OGPreferenceModule::setResourceFolder(const QString& folder)
{
    resourceFolderSetting() = folder;
    keptConfiguration().reset();
}

QVariantList OGPreferenceModule::readModulesConfiguration()
{
    // With the built-in folder this gives ":/preferences/OGPreferencesConfiguration.plist". A file
    // that cannot be read or holds no array gives an empty list, while a bad entry costs only
    // itself and the others keep their order.
    const QString path = resourcePath(ConfigurationFilename + QStringLiteral(".plist"));
    const auto read = PropertyList::readFile(path);
    if (!read) {
        OGLog(
            lcPreferences(),
            QStringLiteral("Cannot read the preference panes from %1: %2").arg(path, read.error().debugDescription()));
        return {};
    }
    if (read->typeId() != QMetaType::QVariantList) {
        OGLog(lcPreferences(), QStringLiteral("The preference panes in %1 are not an array").arg(path));
        return {};
    }
    QVariantList entries;
    for (const QVariant& entry : read->toList()) {
        // An entry without an identifier could never be shown or chosen.
        if (entry.typeId() != QMetaType::QVariantMap || entry.toMap().value(IdentifierKey).toString().isEmpty()) {
            OGLog(lcPreferences(), QStringLiteral("A preference pane entry without an identifier is left out"));
            continue;
        }
        entries.append(entry);
    }
    return entries;
}

QVariantList OGPreferenceModule::modulesConfigurationArray()
{
    auto& kept = keptConfiguration();
    if (!kept)
        kept = readModulesConfiguration();
    return *kept;
}

QString OGPreferenceModule::principalClassName(const QVariantMap& configuration)
{
    const QString className = configuration.value(PrincipalClassKey).toString();
    return className.isEmpty() ? BaseClassName : className;
}

std::unique_ptr<OGPreferenceModule>
OGPreferenceModule::preferenceModuleWithConfigurationDictionary(const QVariantMap& configuration)
{
    const QString className = principalClassName(configuration);
    const auto found = classTable().constFind(className);
    // A class registered with an empty factory passes isModuleClassRegistered() but cannot be
    // made, so it is treated here like an unknown one.
    if (found == classTable().cend() || !found->make) {
        OGLog(lcPreferences(), QStringLiteral("No preference pane class named %1; the pane \"%2\" is left out")
                                   .arg(className, configuration.value(IdentifierKey).toString()));
        return nullptr;
    }
    return found->make(configuration);
}

QVariantMap OGPreferenceModule::moduleDefaults(const QString& className, const QString& defaultsDictionaryName)
{
    QVariantMap defaults;
    if (!defaultsDictionaryName.isEmpty()) {
        const QString path = resourcePath(defaultsDictionaryName + QStringLiteral(".defaults"));
        // A missing file is normal and passes silently; one that exists but holds no dictionary is
        // logged. Either way the class's own values below still apply, as they do with an empty
        // dictionary name.
        if (QFileInfo::exists(path)) {
            const auto read = PropertyList::readFile(path);
            if (read && read->typeId() == QMetaType::QVariantMap)
                defaults = read->toMap();
            else
                OGLog(lcPreferences(),
                      QStringLiteral("The defaults in %1 cannot be read; only the pane's own apply").arg(path));
        }
    }
    const auto found = classTable().constFind(className);
    if (found != classTable().cend() && found->moduleDefaults) {
        const QVariantMap own = found->moduleDefaults();
        // insert() overwrites: a file with a=1 and b=2 and a class with b=3 and c=4 give a=1, b=3,
        // c=4.
        for (auto it = own.cbegin(); it != own.cend(); ++it)
            defaults.insert(it.key(), it.value());
    }
    return defaults;
}

void OGPreferenceModule::registerDefaults(const QVariantMap& defaults)
{
    if (!defaults.isEmpty())
        UserDefaults::standardUserDefaults().registerDefaults(defaults);
}

void OGPreferenceModule::resetToDefaults(const QVariantMap& defaults)
{
    UserDefaults& stored = UserDefaults::standardUserDefaults();
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
        stored.removeObject(it.key());
}

void OGPreferenceModule::registerDefaultsForAllModules()
{
    forEachModuleDefaults([](const QVariantMap& defaults) { registerDefaults(defaults); });
}

void OGPreferenceModule::resetToDefaultsForAllModules()
{
    // Calls the static overload for each entry, so a subclass's override of the virtual
    // resetToDefaults() does not run here.
    forEachModuleDefaults([](const QVariantMap& defaults) { resetToDefaults(defaults); });
}

OGPreferenceModule::OGPreferenceModule(const QVariantMap& configuration, QObject* parent)
    : OGViewController(parent), m_configuration(configuration)
{
    setIdentifier(configuration.value(IdentifierKey).toString());
    declareActions({ResetAction});
    const QString icon = configuration.value(IconKey).toString();
    if (!icon.isEmpty())
        setImage(ui::Images::named(icon));
}

OGPreferenceModule::~OGPreferenceModule() = default;

QString OGPreferenceModule::name() const
{
    return m_configuration.value(NameKey).toString();
}

QString OGPreferenceModule::defaultsDictionaryName() const
{
    return m_configuration.value(DefaultsDictionaryNameKey).toString();
}

QString OGPreferenceModule::helpAnchorString() const
{
    return m_configuration.value(HelpAnchorKey).toString();
}

QString OGPreferenceModule::helpQueryString() const
{
    return m_configuration.value(HelpQueryStringKey).toString();
}

void OGPreferenceModule::resetToDefaults()
{
    // Without a dictionary name nothing is reset, not even the values the class computes in code.
    const QString defaultsName = defaultsDictionaryName();
    if (!defaultsName.isEmpty())
        resetToDefaults(moduleDefaults(className(), defaultsName));
}

void OGPreferenceModule::moduleDidInstallView()
{
    m_viewInstalled = true;
}

void OGPreferenceModule::moduleWillRemoveView()
{
    // Runs while the pane still counts as installed; moduleDidRemoveView() clears that afterwards.
    // The call is virtual, so a subclass's override gets to commit its own fields too.
    commitEditing();
}

void OGPreferenceModule::moduleDidRemoveView()
{
    m_viewInstalled = false;
}

bool OGPreferenceModule::commitEditing()
{
    // The base commits the shared controller's edits alone; further editors are up to an override.
    return ui::UserDefaultsController::shared().commitEditing();
}

bool OGPreferenceModule::performAction(const QString& action, QObject* sender)
{
    if (action == ResetAction) {
        resetToDefaults();
        return true;
    }
    return OGViewController::performAction(action, sender);
}

bool OGPreferenceModule::validateItem(ui::ValidatedItem& item)
{
    if (item.action == ResetAction) {
        // The same test as in resetToDefaults(), so the item is disabled exactly when the base
        // implementation would do nothing for lack of a dictionary name.
        item.enabled = !defaultsDictionaryName().isEmpty();
        return true;
    }
    return OGViewController::validateItem(item);
}
