#pragma once

#include "appkit/windows/OGViewController.h"

#include <QSizeF>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>

// The base of every pane of the preferences window. Which panes exist, in
// which order, with which names, icons and default values, is read from the
// property list "OGPreferencesConfiguration.plist" among the application's
// resources: an array with one dictionary per pane. A pane's defaults come
// from "<DefaultsDictionaryName>.defaults" (a property-list dictionary)
// merged with the values its class computes in code.
//
// Pane classes live in several folders above this one, so they are reached
// by name through a table that each of them joins (registerModuleClass).
// The base class itself is always there under "OGPreferenceModule".
//
// Main thread only.
class OGPreferenceModule : public OGViewController
{
    Q_OBJECT

public:
    static inline const QString ConfigurationFilename = QStringLiteral("OGPreferencesConfiguration");
    static inline const QString BaseClassName = QStringLiteral("OGPreferenceModule");
    // Keys of a configuration entry.
    static inline const QString IdentifierKey = QStringLiteral("Identifier");
    static inline const QString NameKey = QStringLiteral("Name");
    static inline const QString IconKey = QStringLiteral("Icon");
    static inline const QString PrincipalClassKey = QStringLiteral("PrincipalClass");
    static inline const QString NibNameKey = QStringLiteral("NibName");
    static inline const QString DefaultsDictionaryNameKey = QStringLiteral("DefaultsDictionaryName");
    static inline const QString HelpAnchorKey = QStringLiteral("HelpAnchor");
    static inline const QString HelpQueryStringKey = QStringLiteral("HelpQueryString");
    static inline const QString DisabledKey = QStringLiteral("Disabled");

    // What the window and the registration need of a pane class.
    struct ModuleClass
    {
        std::function<std::unique_ptr<OGPreferenceModule>(const QVariantMap& configuration)> make;
        // The class's own default values (none for the base).
        std::function<QVariantMap()> moduleDefaults;
    };
    static void registerModuleClass(const QString& className, ModuleClass moduleClass);
    static bool isModuleClassRegistered(const QString& className);

    // The configuration array, read once and kept for the process.
    static QVariantList modulesConfigurationArray();
    // The configuration as the file holds it now.
    static QVariantList readModulesConfiguration();
    // Where the configuration and the ".defaults" files are read from
    // (":/preferences" unless set); setting it forgets the kept configuration.
    static QString resourceFolder();
    static void setResourceFolder(const QString& folder);

    // The class an entry names ("PrincipalClass", else the base).
    static QString principalClassName(const QVariantMap& configuration);
    // A new pane of the entry's class; null (and a log line) for a class
    // nobody registered.
    static std::unique_ptr<OGPreferenceModule>
    preferenceModuleWithConfigurationDictionary(const QVariantMap& configuration);

    // The values of "<name>.defaults" (none when it is missing or damaged)
    // with the class's own values over them: the class's win.
    static QVariantMap moduleDefaults(const QString& className, const QString& defaultsDictionaryName);
    // Into the registration domain of the standard defaults.
    static void registerDefaults(const QVariantMap& defaults);
    // Removes every key of `defaults` from the stored preferences, so the
    // registered values apply again.
    static void resetToDefaults(const QVariantMap& defaults);
    // For every enabled entry whose class is known. Registration must run at
    // start-up, before any preference is read.
    static void registerDefaultsForAllModules();
    static void resetToDefaultsForAllModules();

    explicit OGPreferenceModule(const QVariantMap& configuration, QObject* parent = nullptr);
    ~OGPreferenceModule() override;

    const QVariantMap& configuration() const { return m_configuration; }
    QString className() const { return principalClassName(m_configuration); }
    QString name() const;
    QString defaultsDictionaryName() const;
    QString helpAnchorString() const;
    QString helpQueryString() const;

    virtual bool isResizeable() const { return false; }
    virtual QSizeF minSize() const { return {}; }
    virtual QSizeF maxSize() const { return {}; }

    // Removes the stored values of this pane's defaults.
    virtual void resetToDefaults();

    // Around every switch of the window.
    virtual void moduleWillInstallView() {}
    virtual void moduleDidInstallView();
    virtual void moduleWillRemoveView();
    virtual void moduleDidRemoveView();
    bool isViewInstalled() const { return m_viewInstalled; }

    // The shared user defaults controller's edits first, then the pane's.
    virtual bool commitEditing();

    // "resetToModuleDefaults:".
    bool performAction(const QString& action, QObject* sender) override;
    bool validateItem(ui::ValidatedItem& item) override;

    // For tests: empties the class table and forgets the configuration
    // (the base class stays registered).
    static void resetClassTableForTesting();

private:
    QVariantMap m_configuration;
    bool m_viewInstalled = false;
};
