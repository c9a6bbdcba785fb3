/*
 * Runs requests on a second thread and lets through only the answers that belong to the request
 * now awaited. begin() numbers a request and queues it to the engine; the engine posts results
 * back to its owner's thread, where accepts() compares numbers. The atomic m_latest is shared by
 * both threads, so running work can see that it has become stale, whereas m_running is a plain
 * value and must be used on the worker's side only. startEngine() has to come before begin() for
 * work to have somewhere to run.
 */
#include "mainwindow/OGGenerationWorker.h"

#include "model/OGManagedObjectContext.h"

#include <QPointer>
#include <QThread>

using namespace objectstore;

OGWorkerEngine::OGWorkerEngine(QObject* owner, std::shared_ptr<PersistentStoreCoordinator> coordinator,
                               std::shared_ptr<const std::atomic<quint64>> latest)
    : m_owner(owner), m_coordinator(std::move(coordinator)), m_latest(std::move(latest))
{
}

OGWorkerEngine::~OGWorkerEngine() = default;

// The first caller's thread is the one that makes the context, so call this only from work running
// on the engine's thread.
ManagedObjectContext& OGWorkerEngine::context()
{
    if (!m_context)
        m_context = std::make_unique<OGManagedObjectContext>(m_coordinator);
    return *m_context;
}

void OGWorkerEngine::resetContext()
{
    if (m_context)
        m_context->reset();
}

void OGWorkerEngine::releaseContext()
{
    m_context.reset();
}

void OGWorkerEngine::stop()
{
    releaseContext();
}

void OGWorkerEngine::postToOwner(std::function<void()> delivery)
{
    QPointer<QObject> owner = m_owner;
    QMetaObject::invokeMethod(
        m_owner,
        [owner, delivery = std::move(delivery)] {
            if (owner)
                delivery();
        },
        Qt::QueuedConnection);
}

OGGenerationWorker::OGGenerationWorker(std::shared_ptr<PersistentStoreCoordinator> coordinator,
                                       const QString& threadName, QObject* parent)
    : QObject(parent), m_coordinator(std::move(coordinator)), m_thread(std::make_unique<QThread>()),
      m_latest(std::make_shared<std::atomic<quint64>>(0))
{
    m_thread->setObjectName(threadName);
}

OGGenerationWorker::~OGGenerationWorker()
{
    // Does nothing if a subclass destructor has already stopped the engine, since m_engine is null
    // by then.
    stopEngine();
}

void OGGenerationWorker::startEngine(OGWorkerEngine* engine)
{
    m_engine = engine;
    // Qt refuses to move an object that has a parent, so the engine must be made without one.
    m_engine->moveToThread(m_thread.get());
    connect(m_thread.get(), &QThread::finished, m_engine, &QObject::deleteLater);
    m_thread->start();
}

void OGGenerationWorker::stopEngine()
{
    if (!m_engine)
        return;
    // Zero matches no numbered request, so work that tests isStale() can end early and shorten the
    // wait below.
    m_latest->store(0);
    m_running = 0;
    OGWorkerEngine* engine = std::exchange(m_engine, nullptr);
    // Blocks until work queued earlier has run and stop() has returned, all before the thread is
    // told to quit. Calling stopEngine() on the engine's own thread would therefore deadlock.
    QMetaObject::invokeMethod(
        engine, [engine] { engine->stop(); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

quint64 OGGenerationWorker::begin(quint64 generation, std::function<void(quint64)> work)
{
    // One counter serves all workers, so new numbers do not repeat between them. It increments
    // before use, giving 1 first and keeping 0 for "none".
    static std::atomic<quint64> generations{0};
    if (generation == 0)
        generation = ++generations;
    m_latest->store(generation);
    m_running = generation;
    if (m_engine)
        QMetaObject::invokeMethod(
            m_engine, [generation, work = std::move(work)] { work(generation); }, Qt::QueuedConnection);
    return generation;
}

void OGGenerationWorker::abandon(bool stopWork)
{
    m_latest->store(0);
    m_running = 0;
    if (stopWork && m_engine) {
        OGWorkerEngine* engine = m_engine;
        // Queued, so stop() waits for the piece of work now running to return; the 0 stored above
        // is what tells that piece it is stale.
        QMetaObject::invokeMethod(
            engine, [engine] { engine->stop(); }, Qt::QueuedConnection);
    }
}

void OGGenerationWorker::afterPendingWork(std::function<void()> then)
{
    if (!m_engine) {
        QMetaObject::invokeMethod(this, std::move(then), Qt::QueuedConnection);
        return;
    }
    // The engine's thread takes its work in order, and what it posts to this
    // thread is delivered in order: the answer to this comes last.
    OGWorkerEngine* engine = m_engine;
    QMetaObject::invokeMethod(
        engine, [engine, then = std::move(then)]() mutable { engine->postToOwner(std::move(then)); },
        Qt::QueuedConnection);
}

bool OGGenerationWorker::accepts(quint64 generation, bool final)
{
    // Zero is tested apart because m_running is also 0 when idle and would match. If 7 was
    // followed by 8, an answer of 7 is refused; 8 passes repeatedly until one marked final, after
    // which 8 is refused too.
    if (generation == 0 || generation != m_running)
        return false;
    if (final)
        m_running = 0;
    return true;
}
