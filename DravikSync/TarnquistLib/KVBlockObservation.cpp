/*
 * Keeps block observations and saved token lists for objects in two static hashes keyed by object
 * address, both guarded by one mutex. Adding an observation creates a trampoline, stores it under
 * a fresh token and returns the token; removing it takes the trampoline out and cancels it. Saved
 * tokens are a separate list that the caller sets, and adding an observation does not extend it. A
 * handler on the object's destroyed signal drops both entries.
 */
#include "DravikSync/TarnquistLib/KVBlockObservation.h"

#include "DravikSync/TarnquistLib/DravikSyncLogging.h"

#include <QHash>
#include <QMutex>
#include <QUuid>

#include <memory>

namespace Tarnquist {

namespace {

using ObserverMap = QHash<QString, std::shared_ptr<KVObserverTrampoline>>;

// Serialises every change of every observer map, from any thread.
QMutex& mutationLock()
{
    static QMutex lock;
    return lock;
}

// The address serves as a key alone, so an entry must go when its object dies: a later object
// could get the same address.
QHash<const QObject*, ObserverMap>& observerMaps()
{
    static QHash<const QObject*, ObserverMap> maps;
    return maps;
}

QHash<const QObject*, QStringList>& savedTokens()
{
    static QHash<const QObject*, QStringList> tokens;
    return tokens;
}

void forget(const QObject* object)
{
    ObserverMap doomed;
    {
        QMutexLocker lock(&mutationLock());
        doomed = observerMaps().take(object);
        savedTokens().remove(object);
    }
    // Destroyed outside the lock: their destructors only disconnect.
}

void watchDestruction(QObject* object)
{
    // Only when the first map or list is attached, so that one object gets one handler.
    QObject::connect(object, &QObject::destroyed, [object] { forget(object); });
}

} // namespace

QString addObserverForKeyPath(QObject* object, const QString& keyPath, QThreadPool* queue,
                              KVObserverTrampoline::Task task)
{
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Built before anything is stored: the constructor throws for a property that cannot be
    // observed, and the hashes then stay unchanged.
    auto trampoline = std::make_shared<KVObserverTrampoline>(object, keyPath, queue, std::move(task));
    bool first = false;
    {
        QMutexLocker lock(&mutationLock());
        // Must be read before the next line, where operator[] creates the entry.
        first = !observerMaps().contains(object) && !savedTokens().contains(object);
        observerMaps()[object].insert(token, std::move(trampoline));
    }
    if (first)
        watchDestruction(object);
    return token;
}

QString addObserverForKeyPath(QObject* object, const QString& keyPath, KVObserverTrampoline::Task task)
{
    return addObserverForKeyPath(object, keyPath, nullptr, std::move(task));
}

void removeObserverWithBlockToken(QObject* object, const QString& token)
{
    std::shared_ptr<KVObserverTrampoline> removed;
    {
        QMutexLocker lock(&mutationLock());
        auto maps = observerMaps().find(object);
        // An unknown token leaves `removed` null, which leads to the warning below.
        if (maps != observerMaps().end())
            removed = maps->take(token);
        // An emptied map is erased, so hasObserverMap turns false with the last observation.
        if (maps != observerMaps().end() && maps->isEmpty())
            observerMaps().erase(maps);
    }
    if (!removed) {
        qCWarning(lcDravikSync).noquote()
            << QStringLiteral("[NSObject(KVBlockObservation) removeObserverWithBlockToken]: Ignoring "
                              "attempt to remove non-existent observer on %1 for token %2.")
                   .arg(QString::fromLatin1(object->metaObject()->className()), token);
        return;
    }
    // Cancelled after the lock is released; the trampoline itself is destroyed when `removed` goes
    // out of scope.
    removed->cancelObservation();
}

QStringList kvBlockTokens(const QObject* object)
{
    QMutexLocker lock(&mutationLock());
    return savedTokens().value(object);
}

void setKVBlockTokens(QObject* object, const QStringList& tokens)
{
    bool first = false;
    {
        QMutexLocker lock(&mutationLock());
        first = !observerMaps().contains(object) && !savedTokens().contains(object);
        // Replaces the earlier list instead of adding to it.
        savedTokens().insert(object, tokens);
    }
    if (first)
        watchDestruction(object);
}

void removeAllObservationsWithSavedTokens(QObject* object)
{
    // Works on a copy, with the lock free during the loop: removeObserverWithBlockToken takes the
    // same non-recursive mutex and would deadlock.
    const QStringList tokens = kvBlockTokens(object);
    for (const QString& token : tokens)
        removeObserverWithBlockToken(object, token);
    QMutexLocker lock(&mutationLock());
    savedTokens().remove(object);
}

bool hasObserverMap(const QObject* object)
{
    QMutexLocker lock(&mutationLock());
    return observerMaps().contains(object);
}

} // namespace Tarnquist
