// Opens the library as the application does, uses the shared services that
// hold contexts and listeners (tags, labels, the built-in collections, the
// master key, the state manager), prints "used" and leaves main by returning:
// plainly, after running the event loop (--exec), or without any application
// object, ending the services itself (--tear-down) or not (--no-application).
// Exits 0 unless something failed on the way; a crash while the process ends
// shows in its exit status.
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGEncryptionKey.h"
#include "model/OGItem.h"
#include "model/OGLabelManager.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGScriptedPasswordPanels.h"
#include "model/OGTagManager.h"

#include "foundation/OGURLToNameMapper.h"
#include "platform/core/SharedServices.h"
#include "store/OGPersistentStoreManager.h"
#include "store/OGStateManager.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <optional>

namespace {

int useTheLibrary()
{
    auto& manager = OGPersistentStoreManager::sharedManager();
    const auto coordinator = manager.persistentStoreCoordinator();
    if (!coordinator)
        return 3;

    OGManagedObjectContext context(coordinator);
    auto note = std::dynamic_pointer_cast<OGItem>(context.insertNewObject(QStringLiteral("Note")));
    note->setName(QStringLiteral("kept at exit"));
    if (!note->setTagNames({QStringLiteral("exit"), QStringLiteral("tags")}) || !context.save())
        return 4;
    if (!OGTagManager::sharedManager().tags() || !OGLabelManager::sharedManager().labels())
        return 5;
    OGBuiltInSmartCollectionManager::sharedManager().createBuiltInSmartCollections();

    OGScriptedPasswordPanels panels;
    panels.setPassword(QStringLiteral("master"));
    if (!OGEncryptionKey::createDefaultEncryptionKey() || !OGEncryptionKey::hasDefaultEncryptionKey())
        return 6;

    OGStateManager::sharedStateManager().setAttribute(QStringLiteral("seen"), QStringLiteral("state"), *note);
    OGURLToNameMapper::sharedURLToNameMapper().nameForURLString(QStringLiteral("https://example.org/"));
    std::puts("used");
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    std::optional<QCoreApplication> application;
    if (mode != "--no-application" && mode != "--tear-down")
        application.emplace(argc, argv);
    if (const int failed = useTheLibrary())
        return failed;
    if (mode == "--exec") {
        QTimer::singleShot(0, &*application, &QCoreApplication::quit);
        return application->exec();
    }
    if (mode == "--tear-down")
        SharedServices::tearDownAll();
    return 0;
}
