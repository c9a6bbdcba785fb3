#include "platform/webarchive/WebPreferences.h"

#include "platform/core/UserDefaults.h"

#include <QPointer>
#include <memory>
#include <optional>

namespace {

const QString StandardFontKey = QStringLiteral("WebKitStandardFont");
const QString FixedFontKey = QStringLiteral("WebKitFixedFont");
const QString DefaultFontSizeKey = QStringLiteral("WebKitDefaultFontSize");
const QString DefaultFixedFontSizeKey = QStringLiteral("WebKitDefaultFixedFontSize");
const QString PrintBackgroundsKey = QStringLiteral("WebKitShouldPrintBackgrounds");

std::optional<WebPreferences::Fonts>& installedEngineDefaults()
{
    static std::optional<WebPreferences::Fonts> fonts;
    return fonts;
}

bool isOwnKey(const QString& key)
{
    return key == StandardFontKey || key == FixedFontKey || key == DefaultFontSizeKey || key == DefaultFixedFontSizeKey
           || key == PrintBackgroundsKey;
}

} // namespace

WebPreferences& WebPreferences::standardPreferences()
{
    // Tests replace the standard defaults; the shared preferences follow them.
    static std::unique_ptr<WebPreferences> shared;
    static QPointer<UserDefaults> sharedDefaults;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    if (!shared || sharedDefaults != &defaults) {
        shared = std::make_unique<WebPreferences>(defaults);
        sharedDefaults = &defaults;
    }
    return *shared;
}

WebPreferences::WebPreferences(UserDefaults& defaults, QObject* parent) : QObject(parent), m_defaults(defaults)
{
    connect(&defaults, &UserDefaults::valueChanged, this, [this](const QString& key) {
        if (isOwnKey(key))
            emit changed();
    });
}

QString WebPreferences::standardFontFamily() const
{
    const QString stored = m_defaults.stringForKey(StandardFontKey);
    return stored.isEmpty() ? engineDefaults().standardFamily : stored;
}

void WebPreferences::setStandardFontFamily(const QString& family)
{
    m_defaults.setString(StandardFontKey, family);
}

QString WebPreferences::fixedFontFamily() const
{
    const QString stored = m_defaults.stringForKey(FixedFontKey);
    return stored.isEmpty() ? engineDefaults().fixedFamily : stored;
}

void WebPreferences::setFixedFontFamily(const QString& family)
{
    m_defaults.setString(FixedFontKey, family);
}

int WebPreferences::defaultFontSize() const
{
    const qint64 stored = m_defaults.integerForKey(DefaultFontSizeKey);
    return stored > 0 ? int(stored) : engineDefaults().defaultFontSize;
}

void WebPreferences::setDefaultFontSize(int points)
{
    m_defaults.setInteger(DefaultFontSizeKey, points);
}

int WebPreferences::defaultFixedFontSize() const
{
    const qint64 stored = m_defaults.integerForKey(DefaultFixedFontSizeKey);
    return stored > 0 ? int(stored) : engineDefaults().defaultFixedFontSize;
}

void WebPreferences::setDefaultFixedFontSize(int points)
{
    m_defaults.setInteger(DefaultFixedFontSizeKey, points);
}

bool WebPreferences::shouldPrintBackgrounds() const
{
    return m_defaults.boolForKey(PrintBackgroundsKey);
}

void WebPreferences::setShouldPrintBackgrounds(bool print)
{
    m_defaults.setBool(PrintBackgroundsKey, print);
}

void WebPreferences::setEngineDefaults(const Fonts& fonts)
{
    installedEngineDefaults() = fonts;
}

WebPreferences::Fonts WebPreferences::engineDefaults()
{
    if (const auto& installed = installedEngineDefaults())
        return *installed;
    return Fonts{QStringLiteral("serif"), QStringLiteral("monospace"), 16, 13};
}

void WebPreferences::reset()
{
    for (const QString& key : {StandardFontKey, FixedFontKey, DefaultFontSizeKey, DefaultFixedFontSizeKey})
        m_defaults.removeObject(key);
}
