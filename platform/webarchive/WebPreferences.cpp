/*
 * Reads and writes the web views' fonts and print flag directly in UserDefaults and keeps no copy,
 * so getters follow changes made elsewhere. Each font getter falls back on its own from a usable
 * stored value to the engine defaults, which are shared by the whole process. Setters only write
 * to the store; changed() is emitted in answer to the store's own signal.
 */
#include "platform/webarchive/WebPreferences.h"

#include "platform/core/SharedInstance.h"
#include "platform/core/UserDefaults.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <memory>
#include <optional>

namespace {

const QString StandardFontKey = QStringLiteral("WebKitStandardFont");
const QString FixedFontKey = QStringLiteral("WebKitFixedFont");
const QString DefaultFontSizeKey = QStringLiteral("WebKitDefaultFontSize");
const QString DefaultFixedFontSizeKey = QStringLiteral("WebKitDefaultFixedFontSize");
const QString PrintBackgroundsKey = QStringLiteral("WebKitShouldPrintBackgroundsPreferenceKey");

// Guards installedEngineDefaults, which stays empty until setEngineDefaults() first runs.
QMutex engineDefaultsMutex;
std::optional<WebPreferences::Fonts> installedEngineDefaults;

// Sizes below 1 point or absurdly large ones would make the page unreadable;
// such a stored value counts as not stored.
std::optional<int> storedSize(const UserDefaults& defaults, const QString& key)
{
    // Asked first, since integerForKey() has to return some number even when nothing is stored.
    if (!defaults.persistentContains(key))
        return std::nullopt;
    const qint64 size = defaults.integerForKey(key);
    // The range is checked on the 64-bit value, before narrowing: 4294967308 would otherwise turn
    // into 12 as a 32-bit int and pass.
    if (size < 1 || size > 288)
        return std::nullopt;
    return int(size);
}

QString storedFamily(const UserDefaults& defaults, const QString& key)
{
    // A missing value and one made of spaces both come out empty, so the getters need a single
    // test.
    return defaults.persistentContains(key) ? defaults.stringForKey(key).trimmed() : QString();
}

} // namespace

namespace {
// constinit demands initialization at compile time, so use during another file's static
// initialization finds it ready.
constinit SharedInstance<WebPreferences> sharedPreferences;
} // namespace

WebPreferences& WebPreferences::standardPreferences()
{
    // Tests replace the standard defaults; the shared preferences follow them.
    // Followed by a guarded pointer: defaults made where others were deleted count as new.
    static QPointer<UserDefaults> sharedDefaults;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // An instance holds a reference to the defaults it was built with; if it were kept, it would
    // go on using the old object.
    if (sharedDefaults != &defaults)
        sharedPreferences.reset();
    sharedDefaults = &defaults;
    return *sharedPreferences.get([&defaults] { return std::make_unique<WebPreferences>(defaults); });
}

WebPreferences::WebPreferences(UserDefaults& defaults, QObject* parent) : QObject(parent), m_defaults(defaults)
{
    // Passing this as the context ends the connection when the preferences are destroyed, before
    // the lambda could use a dead object.
    connect(&m_defaults, &UserDefaults::valueChanged, this, [this](const QString& key) {
        if (key == StandardFontKey || key == FixedFontKey || key == DefaultFontSizeKey || key == DefaultFixedFontSizeKey
            || key == PrintBackgroundsKey)
            emit changed();
    });
}

QString WebPreferences::standardFontFamily() const
{
    const QString family = storedFamily(m_defaults, StandardFontKey);
    return family.isEmpty() ? engineDefaults().standardFamily : family;
}

void WebPreferences::setStandardFontFamily(const QString& family)
{
    // Storing an empty family makes the getter answer the engine's family again.
    m_defaults.setString(StandardFontKey, family);
}

QString WebPreferences::fixedFontFamily() const
{
    const QString family = storedFamily(m_defaults, FixedFontKey);
    return family.isEmpty() ? engineDefaults().fixedFamily : family;
}

void WebPreferences::setFixedFontFamily(const QString& family)
{
    m_defaults.setString(FixedFontKey, family);
}

int WebPreferences::defaultFontSize() const
{
    return storedSize(m_defaults, DefaultFontSizeKey).value_or(engineDefaults().defaultFontSize);
}

void WebPreferences::setDefaultFontSize(int points)
{
    // Stored as given; the range of 1 to 288 is applied on reading, so after storing 300 the
    // getter answers the engine's size.
    m_defaults.setInteger(DefaultFontSizeKey, points);
}

int WebPreferences::defaultFixedFontSize() const
{
    return storedSize(m_defaults, DefaultFixedFontSizeKey).value_or(engineDefaults().defaultFixedFontSize);
}

void WebPreferences::setDefaultFixedFontSize(int points)
{
    m_defaults.setInteger(DefaultFixedFontSizeKey, points);
}

bool WebPreferences::shouldPrintBackgrounds() const
{
    // Pages print as they look unless the user turned backgrounds off.
    return !m_defaults.persistentContains(PrintBackgroundsKey) || m_defaults.boolForKey(PrintBackgroundsKey);
}

void WebPreferences::setShouldPrintBackgrounds(bool print)
{
    m_defaults.setBool(PrintBackgroundsKey, print);
}

void WebPreferences::setEngineDefaults(const Fonts& fonts)
{
    QMutexLocker locker(&engineDefaultsMutex);
    // This emits no changed(), so a view that has already read its fonts is not told.
    installedEngineDefaults = fonts;
}

// Returns a copy, so that the caller holds nothing that needs the lock once it is released.
WebPreferences::Fonts WebPreferences::engineDefaults()
{
    QMutexLocker locker(&engineDefaultsMutex);
    if (installedEngineDefaults)
        return *installedEngineDefaults;
    return Fonts{QStringLiteral("serif"), QStringLiteral("monospace"), 16, 13};
}

void WebPreferences::reset()
{
    // The print flag is not among these keys, so the user's choice about backgrounds outlasts a
    // reset.
    for (const QString& key : {StandardFontKey, FixedFontKey, DefaultFontSizeKey, DefaultFixedFontSizeKey})
        m_defaults.removeObject(key);
}
