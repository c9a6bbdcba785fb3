#pragma once

#include "mainwindow/OGGenerationWorker.h"
#include "model/OGTagManager.h"

#include "platform/core/Error.h"

#include <expected>
#include <functional>
#include <memory>

// Counts the items of every tag of the library on a thread of its own, for
// the tags editor's counts column. A newer count abandons the one before,
// whose answer is never delivered; answers arrive on the thread that made
// the worker.
class OGTagCountsWorker : public OGGenerationWorker
{
public:
    using Counts = std::expected<OGTagManager::TagItemCounts, Error>;

    OGTagCountsWorker(std::shared_ptr<objectstore::PersistentStoreCoordinator> coordinator,
                      std::function<void(Counts)> finished, QObject* parent = nullptr);
    ~OGTagCountsWorker() override;

    // Starts a count of the library as it is now.
    void count();

private:
    class Engine;
    void deliver(quint64 generation, Counts counts);

    Engine* m_engine = nullptr;
    std::function<void(Counts)> m_finished;
};
