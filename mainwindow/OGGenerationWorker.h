#pragma once

#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class QThread;

namespace objectstore {
class ManagedObjectContext;
}

// The half of a generation worker that lives on its thread: the context it
// reads the library in (made on first use, on that thread) and the test of
// whether a piece of work is still wanted.
class OGWorkerEngine : public QObject
{
public:
    OGWorkerEngine(QObject* owner, std::shared_ptr<objectstore::PersistentStoreCoordinator> coordinator,
                   std::shared_ptr<const std::atomic<quint64>> latest);
    ~OGWorkerEngine() override;

    // The worker asked for newer work, or for none, since `generation` began.
    bool isStale(quint64 generation) const { return generation != m_latest->load(); }
    objectstore::ManagedObjectContext& context();
    // Lets go of the rows read, keeping the context for the next piece of work.
    void resetContext();
    // Lets go of the context and all it read; the next use makes a new one.
    void releaseContext();
    // On the engine's thread when the worker is destroyed (or the work is
    // abandoned): the context goes with whatever the engine holds.
    virtual void stop();

protected:
    // The worker's barrier posts through it as the work does.
    friend class OGGenerationWorker;

    const std::shared_ptr<objectstore::PersistentStoreCoordinator>& coordinator() const { return m_coordinator; }
    // Runs `delivery` on the owner's thread, unless the owner is gone by then.
    void postToOwner(std::function<void()> delivery);

private:
    QObject* m_owner;
    std::shared_ptr<objectstore::PersistentStoreCoordinator> m_coordinator;
    std::shared_ptr<const std::atomic<quint64>> m_latest;
    std::unique_ptr<objectstore::ManagedObjectContext> m_context;
};

// Work on a thread of its own, in a context of its own on the library's
// coordinator, so that the window never waits for the store. At most one
// piece of work is wanted at a time: a newer one, or cancel(), abandons the
// one before, whose answer is never delivered. Answers arrive on the thread
// that made the worker. A subclass makes its engine and hands it to
// startEngine(), and calls stopEngine() first thing in its destructor.
class OGGenerationWorker : public QObject
{
    Q_OBJECT

public:
    ~OGGenerationWorker() override;

    const std::shared_ptr<objectstore::PersistentStoreCoordinator>& coordinator() const { return m_coordinator; }
    // The generation whose answer is awaited; 0 when none.
    quint64 runningGeneration() const { return m_running; }
    bool isRunning() const { return m_running != 0; }
    // Runs `then` on the worker's thread once the engine has run everything
    // asked of it so far and what that work sent back has been delivered, so
    // that a test can tell that no late answer is still on its way.
    void afterPendingWork(std::function<void()> then);

protected:
    OGGenerationWorker(std::shared_ptr<objectstore::PersistentStoreCoordinator> coordinator, const QString& threadName,
                       QObject* parent);

    // The engine moves to the worker's thread and is deleted there when it ends.
    void startEngine(OGWorkerEngine* engine);
    void stopEngine();
    // Makes `generation` (a new one when 0) the one awaited and runs `work`
    // with it on the engine's thread.
    quint64 begin(quint64 generation, std::function<void(quint64)> work);
    // Awaits nothing any more; with `stopWork`, the engine stops what it runs.
    void abandon(bool stopWork);
    // Whether an answer of `generation` is awaited; a final answer ends the wait.
    bool accepts(quint64 generation, bool final);
    std::shared_ptr<const std::atomic<quint64>> latest() const { return m_latest; }

private:
    std::shared_ptr<objectstore::PersistentStoreCoordinator> m_coordinator;
    std::unique_ptr<QThread> m_thread;
    OGWorkerEngine* m_engine = nullptr;
    // The newest generation asked for; the engine drops work of older ones.
    std::shared_ptr<std::atomic<quint64>> m_latest;
    quint64 m_running = 0;
};
