#pragma once

#include "platform/objectstore/KeyValueChange.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

class OGManagedObject;

// A callback of a self observer: a name (what identifies it, like a
// selector) and the call made on the observed object.
struct OGSelfObserverCallback
{
    QByteArray name;
    std::function<void(OGManagedObject&)> call;
    bool operator==(const OGSelfObserverCallback& other) const { return name == other.name; }
};

// Watches one key path of one object ("tags.name", "label.name") and calls
// the object's callbacks when anything along the path changes. A path whose
// first component is a to-many relationship is watched split: the
// relationship's membership on the object, and the rest of the path on each
// member it holds now. The observer does not own the object; the object owns
// its observers and invalidates them before it goes away or turns into a fault.
class OGManagedSelfObserver
{
public:
    OGManagedSelfObserver(OGManagedObject* object, const QString& keyPath);
    ~OGManagedSelfObserver();
    OGManagedSelfObserver(const OGManagedSelfObserver&) = delete;
    OGManagedSelfObserver& operator=(const OGManagedSelfObserver&) = delete;

    bool isValid() const { return m_valid; }
    OGManagedObject* observedObject() const { return m_object; }
    const QString& observedKeyPath() const { return m_keyPath; }
    bool usingSplitObservation() const { return m_split; }
    const QString& observedProperty() const { return m_property; }
    const QString& observedKeyPathOnRelatedObjects() const { return m_relatedKeyPath; }

    void addCallbackSelector(const OGSelfObserverCallback& callback);
    // Raises NSGenericException for a callback that was never added.
    void removeCallbackSelector(const QByteArray& name);
    bool hasCallbackSelector(const QByteArray& name) const;
    int callbackSelectorCount() const;
    void invalidate();
    void sendCallbackMessages();

private:
    bool m_valid = false;
    OGManagedObject* m_object = nullptr;
    QString m_keyPath;
    bool m_split = false;
    QString m_property;
    QString m_relatedKeyPath;
    std::optional<OGSelfObserverCallback> m_inline;
    std::optional<QList<OGSelfObserverCallback>> m_callbacks;
    objectstore::ObservationToken m_token = 0;
};
