// Reads a pending-changes archive in a process of its own, as the sync
// controller does at start: archive file, then the store its objects live in.
// Prints one line per transaction, in guid order.
#include "DravikSync/Sync/ZERUzedazideru.h"
#include "DravikSync/Sync/ZUVIduvuveRuvivOdazedevizi.h"
#include "SyncTestModel.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

// The exit code tells the caller which step failed: 2 for a wrong number of arguments, 3 for an
// archive file that does not open, 4 for an archive that does not decode, 5 for a transaction that
// cannot be rebuilt. Lines printed before a 5 stay valid output.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly))
        return 3;
    const auto root = KeyedArchive::unarchive(file.readAll());
    if (!root) {
        fprintf(stderr, "%s\n", qPrintable(root.error().debugDescription()));
        return 4;
    }
    auto coordinator = syncTestCoordinator(QString::fromLocal8Bit(argv[2]));
    objectstore::ManagedObjectContext ctx(coordinator);
    // A QVariantMap iterates in ascending key order, so the output order does not depend on how
    // the archive was written.
    const QVariantMap pending = root->toMap();
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        auto transaction = ZERUzedazideru::fromArchivedObject(it.value().value<ArchivedObject>(), &ctx);
        if (!transaction) {
            fprintf(stderr, "%s\n", qPrintable(transaction.error().debugDescription()));
            return 5;
        }
        const ZERUzedazideru& t = **transaction;
        const objectstore::ObjectRef object = t.obj();
        // The two flags print as 0 or 1. A transaction whose object is null prints object=none in
        // place of a title.
        QString line = QStringLiteral("%1 %2 %3 replayable=%4 date=%5 object=%6")
                           .arg(t.objGuid(), t.type(), t.objType())
                           .arg(int(t.replayableTransaction()))
                           .arg(int(t.date().isValid()))
                           .arg(object ? object->value(u"title").toString() : QStringLiteral("none"));
        // The cast tells the transaction's real class; other kinds have no key path to print, so
        // their lines end after the object.
        if (const auto* generic = dynamic_cast<const ZUVIduvuveRuvivOdazedevizi*>(&t))
            line += QStringLiteral(" keyPath=%1 generic=%2").arg(generic->keyPath(), generic->genericObjectId());
        printf("%s\n", line.toUtf8().constData());
    }
    return 0;
}
