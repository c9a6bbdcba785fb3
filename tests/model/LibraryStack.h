#pragma once

#include "model/ModelEntityClasses.h"
#include "model/OGModelStoreServices.h"

#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "support/ModelServices.h"

#include <QTest>
#include <optional>

// A library on a real SQLite file, installed as the item model's store the
// way the store manager installs its own stack, so that the shared managers
// work on it. The item model's shared objects start afresh with each opening
// and are put back with the closing (ModelServices). Opening the same path
// again reads what was saved.
class LibraryStack
{
public:
    bool migrating = false;

    static std::shared_ptr<const objectstore::ManagedObjectModel> model()
    {
        static auto model = *objectstore::ManagedObjectModel::load(
            QStringLiteral(VARNOTH_SOURCE_DIR "/resources/model/VarnothData.json"));
        return model;
    }

    bool open(const QString& path)
    {
        registerModelEntityClasses();
        coordinator = std::make_shared<objectstore::PersistentStoreCoordinator>(model());
        auto added = coordinator->addSQLiteStore(path);
        if (!added)
            return false;
        store = *added;
        modelServices.emplace();
        OGModelStoreServices services;
        services.coordinator = [c = coordinator] { return c; };
        services.isPersistenceStackConfigured = [] { return true; };
        services.migratingPersistentStore = [this] { return migrating; };
        services.metadataValueForKey = [this](const QString& key) { return coordinator->metadata(store).value(key); };
        services.setMetadataValueForKey = [this](const QVariant& value, const QString& key) {
            auto metadata = coordinator->metadata(store);
            metadata.insert(key, value);
            coordinator->setMetadata(metadata, store);
        };
        OGModelStoreServices::install(std::move(services));
        return true;
    }

    void close()
    {
        modelServices.reset();
        OGModelStoreServices::install({});
        store = nullptr;
        coordinator.reset();
    }

    // The model's shared objects as a new launch on this library has them.
    void relaunch() { modelServices->relaunch(); }

    ~LibraryStack() { close(); }

    std::shared_ptr<objectstore::PersistentStoreCoordinator> coordinator;
    objectstore::PersistentStore* store = nullptr;
    std::optional<ModelServices> modelServices;
};
