#pragma once

#include "DravikSync/Sync/VIDAzavUzirerivuv.h"
#include "DravikSync/Sync/ZIVUrovevazIzirarAririz.h"
#include "DravikTestServer.h"
#include "SyncTestModel.h"
#include "support/WaitFor.h"

#include <QTemporaryDir>

// Libraries (a SQLite store, its sync engine and a user's context) that sync
// through one test server, all in one account.
struct SyncLibrary
{
    std::shared_ptr<objectstore::PersistentStoreCoordinator> coordinator;
    std::unique_ptr<VIDAzavUzirerivuv> engine;
    std::unique_ptr<objectstore::ManagedObjectContext> ctx;
};

class SyncLibraryFixture
{
public:
    static inline const QString Email = QStringLiteral("pair@example.org");
    static inline const QString Password = QStringLiteral("secret pass");

    QTemporaryDir dir;
    std::unique_ptr<DravikTestServer> server;
    int libraries = 0;

    bool startServer()
    {
        server = std::make_unique<DravikTestServer>();
        return dir.isValid() && server->start();
    }

    // A fresh account with no data.
    void resetServer()
    {
        server->control("POST", "/_control/reset");
        server->signUp(Email, Password);
    }

    SyncLibrary library()
    {
        SyncLibrary lib;
        lib.coordinator = syncTestCoordinator(dir.filePath(QStringLiteral("lib%1.sqlite").arg(++libraries)));
        lib.engine = newEngine(lib.coordinator, dir.filePath(QStringLiteral("state%1.plist").arg(libraries)));
        lib.ctx = std::make_unique<objectstore::ManagedObjectContext>(lib.coordinator);
        return lib;
    }

    // The library's engine as the next start of the process makes it: a new
    // engine on the same files, loaded.
    void restartEngine(SyncLibrary& lib)
    {
        const QString statePath = lib.engine->stateSavePath();
        lib.engine.reset();
        lib.engine = newEngine(lib.coordinator, statePath);
        lib.engine->load();
    }

    // One cycle; the unlock is not waited for by the engine, so the helper
    // waits for the account to be free before the other library goes. The
    // bounds only catch a hang: the unlock goes out after the cycle ends and
    // may wait behind the rest of a loaded machine as long as the cycle did.
    bool cycle(SyncLibrary& lib, bool waitForUnlock = true)
    {
        lib.engine->sendUpdates();
        if (!waitFor([&] { return !lib.engine->syncInProgress(); }, 60000))
            return false;
        return !waitForUnlock || waitFor([&] { return serverUser().value("lock").isNull(); }, 60000);
    }

    QVariantMap serverUser()
    {
        for (const QVariant& user : server->control("GET", "/_control/state").value("users").toList())
            if (user.toMap().value("email") == Email)
                return user.toMap();
        return {};
    }

    std::unique_ptr<VIDAzavUzirerivuv>
    newEngine(const std::shared_ptr<objectstore::PersistentStoreCoordinator>& coordinator, const QString& statePath)
    {
        auto engine = std::make_unique<VIDAzavUzirerivuv>(
            server->base(), [coordinator] { return std::make_unique<objectstore::ManagedObjectContext>(coordinator); });
        engine->setStateSavePath(statePath);
        engine->setAppId("com.orlenwick.varnoth4");
        engine->setCredentials(Email, Password);
        engine->setRandomSeconds([] { return 7; });
        return engine;
    }

    static QString hashOf(SyncLibrary& lib)
    {
        objectstore::ManagedObjectContext ctx(lib.coordinator);
        return ZIVUrovevazIzirarAririz(&ctx).hashOfKnownShareableObjects().value_or(QString());
    }

    // guid -> one attribute of every object of the entity, read afresh.
    static QMap<QString, QVariant> values(SyncLibrary& lib, const QString& entity, const QString& attribute)
    {
        objectstore::ManagedObjectContext ctx(lib.coordinator);
        QMap<QString, QVariant> result;
        const QList<objectstore::ObjectRef> objects =
            ctx.fetchObjects(objectstore::FetchRequest(ctx.coordinator()->model()->entity(entity))).value();
        for (const objectstore::ObjectRef& object : objects)
            result.insert(object->value(u"guid").toString(), object->value(attribute));
        return result;
    }

    // guid -> blob bytes of every note (a missing value reads as no bytes).
    static QMap<QString, QByteArray> bodies(SyncLibrary& lib)
    {
        QMap<QString, QByteArray> result;
        const auto all = values(lib, QStringLiteral("Note"), QStringLiteral("body"));
        for (auto it = all.cbegin(); it != all.cend(); ++it)
            result.insert(it.key(), it.value().toByteArray());
        return result;
    }

    static QMap<QString, QString> titles(SyncLibrary& lib)
    {
        QMap<QString, QString> result;
        const auto all = values(lib, QStringLiteral("Note"), QStringLiteral("title"));
        for (auto it = all.cbegin(); it != all.cend(); ++it)
            result.insert(it.key(), it.value().toString());
        return result;
    }
};
