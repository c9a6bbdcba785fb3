#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class QFileSystemWatcher;

// The preferences of one domain (com.orlenwick.varnoth4), kept as an XML
// property list in $XDG_CONFIG_HOME/Varnoth/<domain>.plist and written
// atomically after each change. Registered values (the registration domain)
// answer when nothing is stored and are never written. When another process
// (the Quick Input helper) changes the file, it is read again and the keys
// that changed are announced.
//
// Thread-safe. valueChanged is emitted on the thread that made the change, or
// on the object's thread for changes read from disk.
class UserDefaults : public QObject
{
    Q_OBJECT
public:
    static inline const QString ApplicationDomain = QStringLiteral("com.orlenwick.varnoth4");

    // The defaults of the application's domain.
    static UserDefaults& standardUserDefaults();
    // For tests: forgets the shared instance (the next call reads the file again).
    static void resetStandardUserDefaults();

    // Defaults of `domain`, stored in `directory` (default: $XDG_CONFIG_HOME/Varnoth).
    explicit UserDefaults(const QString& domain, const QString& directory = {}, QObject* parent = nullptr);
    ~UserDefaults() override;

    QString domain() const { return m_domain; }
    QString filePath() const { return m_path; }

    void registerDefaults(const QVariantMap& values);
    QVariantMap registeredDefaults() const;

    // Stored value, else registered value, else an invalid QVariant.
    QVariant objectForKey(const QString& key) const;
    bool contains(const QString& key) const;           // stored or registered
    bool persistentContains(const QString& key) const; // stored only

    // Typed getters with the usual conversions: a string "YES", "true" or "1"
    // reads as true, a number string reads as its number, a missing key reads
    // as false, 0, an empty string or list.
    bool boolForKey(const QString& key) const;
    // The boolean reading of a value: numbers (bools among them) are true when
    // not 0; strings read "YES"/"true" and "NO"/"false" in any case, else by
    // their leading number. Other values, and strings without either, have
    // none; boolForKey reads those as false.
    static std::optional<bool> boolValue(const QVariant& value);
    qint64 integerForKey(const QString& key) const;
    double doubleForKey(const QString& key) const;
    QString stringForKey(const QString& key) const;
    QStringList stringArrayForKey(const QString& key) const;
    QVariantList arrayForKey(const QString& key) const;
    QVariantMap dictionaryForKey(const QString& key) const;
    QByteArray dataForKey(const QString& key) const;

    // Stores a property-list value (see PropertyList.h); an invalid QVariant removes the key.
    void setObject(const QString& key, const QVariant& value);
    void setBool(const QString& key, bool value) { setObject(key, value); }
    void setInteger(const QString& key, qint64 value) { setObject(key, value); }
    void setDouble(const QString& key, double value) { setObject(key, value); }
    void setString(const QString& key, const QString& value) { setObject(key, value); }
    void removeObject(const QString& key);

    // Keys of stored values, and of stored and registered values together.
    QStringList persistentKeys() const;
    QStringList allKeys() const;
    QVariantMap persistentDomain() const;
    // Stores a whole domain at once, replacing what was stored.
    void setPersistentDomain(const QVariantMap& values);

    // Reads the file again now (normally done when the file changes on disk).
    void synchronize();

signals:
    void valueChanged(const QString& key);

private:
    void load();
    // Both with m_mutex held.
    void save();
    bool readFileLocked();
    void watch();
    // Applies `change` to the stored domain as it is on disk now, writes it and
    // announces the keys whose values changed.
    void update(const std::function<void(QVariantMap&)>& change);
    QVariantMap effectiveLocked() const;
    void announce(const QStringList& keys);

    QString m_domain;
    QString m_path;
    mutable QMutex m_mutex;
    QVariantMap m_registered;
    QVariantMap m_persistent;
    QFileSystemWatcher* m_watcher = nullptr;
    // The file exists but could not be read; it has been copied aside.
    bool m_unreadable = false;
};
