#include "platform/core/SharedServices.h"

#include <QCoreApplication>
#include <QList>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>

#include <optional>
#include <utility>

Q_LOGGING_CATEGORY(sharedServicesLog, "varnoth.core.services")

namespace {

struct Entry
{
    const void* key;
    SharedServices::Teardown teardown;
};

struct Registry
{
    QMutex mutex;
    QList<Entry> entries; // oldest first
    bool postRoutineAdded = false;
};

// Never destroyed: a holder may still be asked for its service while static
// destruction runs.
Registry& registry()
{
    static Registry* const instance = new Registry;
    return *instance;
}

std::optional<SharedServices::Teardown> takeEntry(Registry& r, qsizetype index)
{
    if (index < 0 || index >= r.entries.size())
        return std::nullopt;
    return r.entries.takeAt(index).teardown;
}

qsizetype indexOf(const Registry& r, const void* key)
{
    for (qsizetype i = 0; i < r.entries.size(); ++i)
        if (r.entries.at(i).key == key)
            return i;
    return -1;
}

void runTeardown(const SharedServices::Teardown& teardown)
{
    // A service's end must not stop the others' at exit.
    try {
        if (teardown)
            teardown();
    } catch (const std::exception& exception) {
        qCWarning(sharedServicesLog, "A shared service raised while ending: %s", exception.what());
    } catch (...) {
        qCWarning(sharedServicesLog, "A shared service raised while ending");
    }
}

void applicationEnding()
{
    {
        Registry& r = registry();
        QMutexLocker locker(&r.mutex);
        // The application object drops its routines once it has run them.
        r.postRoutineAdded = false;
    }
    SharedServices::tearDownAll();
}

} // namespace

void SharedServices::add(const void* key, Teardown teardown)
{
    Registry& r = registry();
    bool addPostRoutine = false;
    {
        QMutexLocker locker(&r.mutex);
        if (const qsizetype index = indexOf(r, key); index >= 0)
            r.entries.removeAt(index);
        r.entries.append({key, std::move(teardown)});
        addPostRoutine = !std::exchange(r.postRoutineAdded, true);
    }
    // Routines outside the lock: the application object may be running its
    // routines on this very thread.
    if (addPostRoutine)
        qAddPostRoutine(applicationEnding);
}

void SharedServices::tearDown(const void* key)
{
    std::optional<Teardown> teardown;
    {
        Registry& r = registry();
        QMutexLocker locker(&r.mutex);
        teardown = takeEntry(r, indexOf(r, key));
    }
    // Outside the lock: ending one service may end or make others.
    if (teardown)
        runTeardown(*teardown);
}

void SharedServices::tearDownAll()
{
    Registry& r = registry();
    // Bounded, so that a service that makes itself again as it ends cannot
    // hold the process at exit.
    for (int round = 0; round < 10000; ++round) {
        std::optional<Teardown> teardown;
        {
            QMutexLocker locker(&r.mutex);
            teardown = takeEntry(r, r.entries.size() - 1);
        }
        if (!teardown)
            return;
        runTeardown(*teardown);
    }
    qCWarning(sharedServicesLog, "Shared services kept being made again while ending; the rest is left");
}

bool SharedServices::contains(const void* key)
{
    Registry& r = registry();
    QMutexLocker locker(&r.mutex);
    return indexOf(r, key) >= 0;
}
