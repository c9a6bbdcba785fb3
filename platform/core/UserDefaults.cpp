/*
 * Answers preference reads from two maps in memory, with stored values ahead of registered ones,
 * and keeps the stored map in step with a property-list file. The setters end in update(), which
 * re-reads the file, applies the change, saves if needed and announces the keys that now read
 * differently. Changes from outside arrive through the file watcher, which leads to synchronize().
 * Both paths compare the merged values before and after while holding m_mutex, and emit only once
 * it is released. The typed getters convert the copy that objectForKey() returns, so they hold no
 * lock while converting.
 */
#include "platform/core/UserDefaults.h"

#include "platform/core/CoreLogging.h"
#include "platform/core/OGException.h"
#include "platform/core/PropertyList.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <memory>

namespace {

// With XDG_CONFIG_HOME set to /tmp/cfg this gives /tmp/cfg/Varnoth; with it unset, or set to a
// relative value such as cfg, it gives .config/Varnoth under the home directory.
QString defaultDirectory()
{
    // Relative values are invalid by the XDG rules and are ignored like an unset variable.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Varnoth");
}

// The leading number of a string ("12 apples" reads as 12), as string-to-number
// conversions of the preferences have always read it.
std::optional<double> leadingNumber(const QString& text)
{
    // The exponent counts only when digits follow it: "1e3x" reads as 1000, but "1e" as 1. Text
    // that does not begin with a number, such as "abc", does not match at all.
    static const QRegularExpression number(QStringLiteral(R"(^\s*([+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?))"));
    const QRegularExpressionMatch match = number.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // A match can still fail to convert: "1e999" is too large for a double, so it gives no number
    // rather than infinity.
    bool ok = false;
    const double value = match.captured(1).toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// Bool counts as a number here, which is what lets a stored true read as 1 through integerForKey()
// and doubleForKey().
bool isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

bool isString(const QVariant& value)
{
    return value.typeId() == QMetaType::QString;
}

// The first loop finds keys that went away or got another value, the second those that are new, so
// no key is listed twice. From {a:1, b:2} to {b:3, c:4} the result is a, b, c.
QStringList changedKeys(const QVariantMap& before, const QVariantMap& after)
{
    QStringList keys;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()) || after.value(it.key()) != it.value())
            keys << it.key();
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            keys << it.key();
    }
    return keys;
}

// The value as it reads back from the file: ints become 64-bit integers, string
// lists become arrays, dates lose what an XML property list cannot keep. Storing
// the normalised value keeps a re-read of our own file from looking like a change.
QVariant normalized(const QString& key, const QVariant& value)
{
    // The value makes the round trip inside a dictionary with one key, because the file's top
    // level is a dictionary too.
    auto data = PropertyList::toData(QVariantMap{{key, value}}, PropertyList::Format::XML);
    if (data) {
        auto back = PropertyList::fromData(*data);
        if (back && back->typeId() == QMetaType::QVariantMap)
            return back->toMap().value(key);
    }
    // Reached when the value cannot be written as a property list or does not come back as a
    // dictionary. The setters call this before update(), so the exception leaves both the memory
    // and the file as they were.
    throw OGException(OGException::InvalidArgumentException,
                      QStringLiteral("Attempt to insert non-property list object %1 for key %2")
                          .arg(QString::fromUtf8(value.typeName() ? value.typeName() : "(invalid)"), key));
}

// The mutex covers making and resetting the instance; the instance guards its own values with
// m_mutex.
struct Shared
{
    QMutex mutex;
    std::unique_ptr<UserDefaults> instance;
};

Shared& shared()
{
    static Shared s;
    return s;
}

} // namespace

UserDefaults& UserDefaults::standardUserDefaults()
{
    Shared& s = shared();
    QMutexLocker lock(&s.mutex);
    if (!s.instance) {
        // Made without a parent, since an object that has one cannot be moved to another thread.
        // The move below has to come from the thread the object lives on, which is the current one
        // just after it is made; its watcher is a child and moves with it.
        s.instance = std::make_unique<UserDefaults>(ApplicationDomain);
        // Changes from other processes are announced from the main loop, whichever
        // thread asked first.
        if (QCoreApplication* app = QCoreApplication::instance(); app && app->thread() != QThread::currentThread())
            s.instance->moveToThread(app->thread());
    }
    return *s.instance;
}

// References handed out earlier by standardUserDefaults() are dangling after this, so nobody may
// still be using one.
void UserDefaults::resetStandardUserDefaults()
{
    Shared& s = shared();
    QMutexLocker lock(&s.mutex);
    s.instance.reset();
}

UserDefaults::UserDefaults(const QString& domain, const QString& directory, QObject* parent)
    : QObject(parent), m_domain(domain)
{
    const QString folder = directory.isEmpty() ? defaultDirectory() : directory;
    m_path = QDir(folder).absoluteFilePath(domain + QStringLiteral(".plist"));
    // The folder must exist to be watched for the file's arrival.
    QDir().mkpath(folder);
    // Nothing is announced for this first read, as no receiver can be connected yet. load() and
    // watch() both work from m_path, so it has to be set before them.
    load();
    watch();
}

UserDefaults::~UserDefaults() = default;

// ---------------------------------------------------------------------------
// Registration domain

void UserDefaults::registerDefaults(const QVariantMap& values)
{
    // New values are merged into those registered before. Only keys whose effective value changes
    // are announced: registering theme as "light" while "dark" is stored announces nothing.
    QStringList changed;
    {
        QMutexLocker lock(&m_mutex);
        const QVariantMap before = effectiveLocked();
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            m_registered.insert(it.key(), it.value());
        changed = changedKeys(before, effectiveLocked());
    }
    announce(changed);
}

QVariantMap UserDefaults::registeredDefaults() const
{
    QMutexLocker lock(&m_mutex);
    return m_registered;
}

// ---------------------------------------------------------------------------
// Reading

QVariant UserDefaults::objectForKey(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    auto it = m_persistent.constFind(key);
    if (it != m_persistent.cend())
        return it.value();
    // Gives an invalid QVariant when the key is not registered either; the typed getters turn that
    // into their empty value.
    return m_registered.value(key);
}

bool UserDefaults::contains(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_persistent.contains(key) || m_registered.contains(key);
}

bool UserDefaults::persistentContains(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_persistent.contains(key);
}

std::optional<bool> UserDefaults::boolValue(const QVariant& value)
{
    if (isNumber(value))
        return value.toDouble() != 0;
    if (isString(value)) {
        const QString text = value.toString().trimmed();
        if (text.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0
            || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (text.compare(QLatin1String("NO"), Qt::CaseInsensitive) == 0
            || text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return false;
        // "1" and "2 items" give true, "0" and "0.0" give false, and "maybe" has no leading number
        // and falls through to no answer.
        if (const auto number = leadingNumber(text))
            return *number != 0;
    }
    return std::nullopt;
}

bool UserDefaults::boolForKey(const QString& key) const
{
    return boolValue(objectForKey(key)).value_or(false);
}

qint64 UserDefaults::integerForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        // The cast cuts off the fraction, so 2.9 gives 2 and -2.9 gives -2, where QVariant's own
        // conversion to an integer would round.
        return qint64(value.toDouble());
    case QMetaType::QString: {
        // Whole numbers keep all their digits; others go through double.
        bool ok = false;
        // A double holds whole numbers exactly only up to 2^53: "9007199254740993" would come back
        // ending in 2. Text such as "3.7" or "12 apples" fails here and is read below as 3 and 12.
        const qint64 whole = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            return whole;
        const auto number = leadingNumber(value.toString());
        return number ? qint64(*number) : 0;
    }
    default:
        return isNumber(value) ? value.toLongLong() : 0;
    }
}

double UserDefaults::doubleForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    if (isNumber(value))
        return value.toDouble();
    if (isString(value))
        return leadingNumber(value.toString()).value_or(0.0);
    return 0.0;
}

QString UserDefaults::stringForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    if (isString(value))
        return value.toString();
    // Tested before isNumber(), which accepts bools too: QVariant would turn them into "true" and
    // "false" instead of "1" and "0".
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    if (isNumber(value))
        return value.toString();
    return {};
}

QStringList UserDefaults::stringArrayForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    // A registered list keeps the type it was given, while a stored one has become a QVariantList
    // through normalized(), so both types have to be accepted.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() != QMetaType::QVariantList)
        return {};
    QStringList strings;
    for (const QVariant& element : value.toList()) {
        // An array with anything but strings is not a string array at all.
        if (!isString(element))
            return {};
        strings << element.toString();
    }
    return strings;
}

QVariantList UserDefaults::arrayForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList)
        return value.toList();
    return {};
}

QVariantMap UserDefaults::dictionaryForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    // A registered value may still be a hash, as registerDefaults() does not normalise what it is
    // given.
    if (value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantHash)
        return value.toMap();
    return {};
}

QByteArray UserDefaults::dataForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    return value.typeId() == QMetaType::QByteArray ? value.toByteArray() : QByteArray();
}

QStringList UserDefaults::persistentKeys() const
{
    QMutexLocker lock(&m_mutex);
    return m_persistent.keys();
}

QStringList UserDefaults::allKeys() const
{
    QMutexLocker lock(&m_mutex);
    // The merged map holds a key once even if it is both stored and registered.
    return effectiveLocked().keys();
}

QVariantMap UserDefaults::persistentDomain() const
{
    QMutexLocker lock(&m_mutex);
    return m_persistent;
}

// ---------------------------------------------------------------------------
// Writing

void UserDefaults::setObject(const QString& key, const QVariant& value)
{
    if (!value.isValid()) {
        removeObject(key);
        return;
    }
    // Converted before update() takes the lock, so that neither the work nor a possible exception
    // happens while it is held.
    const QVariant stored = normalized(key, value);
    update([&](QVariantMap& domain) { domain.insert(key, stored); });
}

void UserDefaults::removeObject(const QString& key)
{
    update([&](QVariantMap& domain) { domain.remove(key); });
}

void UserDefaults::setPersistentDomain(const QVariantMap& values)
{
    // The new domain is built completely before the old one is touched, so one unsuitable value
    // rejects the whole call. Keys with invalid values are left out and so end up removed.
    QVariantMap stored;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (it.value().isValid())
            stored.insert(it.key(), normalized(it.key(), it.value()));
    }
    update([&](QVariantMap& domain) { domain = stored; });
}

void UserDefaults::update(const std::function<void(QVariantMap&)>& change)
{
    QStringList changed;
    {
        QMutexLocker lock(&m_mutex);
        // Taken before the file is read again, so that what another process changed is announced
        // along with our own change. With a=1 in memory and a=2 on disk, setting b to 3 writes a=2
        // and b=3 and announces both keys.
        const QVariantMap before = effectiveLocked();
        // Start from what is on disk, so that a key another process changed
        // since we last looked is neither lost nor written back stale.
        readFileLocked();
        const QVariantMap onDisk = m_persistent;
        change(m_persistent);
        // A change that alters nothing is not written, which spares the watchers a needless
        // signal. A damaged file is replaced even then, as its contents cannot be relied on to
        // match the memory.
        if (m_persistent != onDisk || m_unreadable)
            save();
        changed = changedKeys(before, effectiveLocked());
    }
    announce(changed);
}

void UserDefaults::save()
{
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder)) {
        qCWarning(lcCore, "UserDefaults: cannot create %s", qPrintable(folder));
        return;
    }
    auto written = PropertyList::writeFile(m_path, m_persistent, PropertyList::Format::XML);
    if (!written) {
        qCWarning(lcCore, "UserDefaults: cannot write %s: %s", qPrintable(m_path),
                  qPrintable(written.error().localizedDescription()));
        return;
    }
    // Cleared only after a successful write, so that damage found later is copied aside again.
    m_unreadable = false;
}

// ---------------------------------------------------------------------------
// The file

void UserDefaults::load()
{
    QMutexLocker lock(&m_mutex);
    // If the file is damaged at this first read, the stored map stays empty and registered values
    // answer.
    readFileLocked();
}

// Returns false only when the file exists but does not hold a readable dictionary; a missing file
// is a valid, empty domain.
bool UserDefaults::readFileLocked()
{
    if (!QFileInfo::exists(m_path)) {
        // Removed by another process (or never written): nothing is stored.
        m_persistent.clear();
        m_unreadable = false;
        return true;
    }
    auto contents = PropertyList::readFile(m_path);
    if (contents && contents->typeId() == QMetaType::QVariantMap) {
        m_persistent = contents->toMap();
        m_unreadable = false;
        return true;
    }
    // A damaged file keeps what we hold in memory; a copy of it is kept aside
    // before our next write replaces it, so nothing is lost to the damage.
    const QString reason =
        contents ? QStringLiteral("the top level is not a dictionary") : contents.error().localizedDescription();
    // Only the first failed read in a row makes a copy and a warning; update() and synchronize()
    // may meet the same damaged file many times.
    if (!m_unreadable) {
        const QString aside = m_path + QStringLiteral(".corrupt");
        // QFile::copy() does not overwrite, so an older copy has to go first.
        QFile::remove(aside);
        QFile::copy(m_path, aside);
        qCWarning(lcCore, "UserDefaults: cannot read %s (%s); kept a copy as %s", qPrintable(m_path),
                  qPrintable(reason), qPrintable(aside));
    }
    m_unreadable = true;
    return false;
}

void UserDefaults::synchronize()
{
    QStringList changed;
    {
        QMutexLocker lock(&m_mutex);
        const QVariantMap before = effectiveLocked();
        readFileLocked();
        // Re-reading a file that we wrote ourselves finds equal values, so the watcher's signal
        // after our own save announces nothing.
        changed = changedKeys(before, effectiveLocked());
    }
    announce(changed);
}

void UserDefaults::watch()
{
    // The watcher is made and connected once; later calls only add the paths it has lost.
    if (!m_watcher) {
        m_watcher = new QFileSystemWatcher(this);
        const auto reread = [this] {
            // The watch is renewed before the file is read, so that a change made after the read
            // still raises a signal.
            watch();
            synchronize();
        };
        connect(m_watcher, &QFileSystemWatcher::fileChanged, this, reread);
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, reread);
    }
    // An atomic replacement is a new file: the watch on the old one is gone
    // with it, so the file is added again whenever it is back.
    const QString folder = QFileInfo(m_path).absolutePath();
    // Watching the folder is what reveals a file that does not exist yet or has been replaced,
    // since a path can be added only while it exists.
    if (!m_watcher->directories().contains(folder) && QFileInfo::exists(folder))
        m_watcher->addPath(folder);
    if (!m_watcher->files().contains(m_path) && QFileInfo::exists(m_path))
        m_watcher->addPath(m_path);
}

// The caller holds m_mutex, which is not recursive, so this must not call the public getters. With
// size=10 and theme=light registered and size=12 stored, the result is size=12 and theme=light.
QVariantMap UserDefaults::effectiveLocked() const
{
    QVariantMap all = m_registered;
    for (auto it = m_persistent.cbegin(); it != m_persistent.cend(); ++it)
        all.insert(it.key(), it.value());
    return all;
}

void UserDefaults::announce(const QStringList& keys)
{
    // Emitted without the lock, so that a receiver may read the defaults again.
    for (const QString& key : keys)
        emit valueChanged(key);
}
