#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <functional>

class QThreadPool;

// One block observation of one property of one object: it listens to the
// property's notify signal and runs the task on the changing thread, or on the
// given pool. The observed object is not kept alive by it.
class KVObserverTrampoline : public QObject
{
    Q_OBJECT
public:
    using Task = std::function<void(QObject* object, const QVariantMap& change)>;

    // The context every change carries; a change of another context is ignored.
    static inline const QString Context = QStringLiteral("KVObserverTrampolineContext");
    // The one entry of the change map: the kind of change, 1 for a setting.
    static inline const QString KindKey = QStringLiteral("kind");

    // Throws OGException when `keyPath` names no property with a notify signal.
    KVObserverTrampoline(QObject* observee, const QString& keyPath, QThreadPool* queue, Task task);
    ~KVObserverTrampoline() override;

    void observeValue(const QString& keyPath, QObject* object, const QVariantMap& change, const QString& context);
    // Stops listening; acts once.
    void cancelObservation();

    const QString& keyPath() const { return m_keyPath; }

private slots:
    void propertyChanged();

private:
    QPointer<QObject> m_observee;
    QString m_keyPath;
    Task m_task;
    QThreadPool* m_queue = nullptr;
    QMetaObject::Connection m_connection;
    bool m_cancelled = false;
};
