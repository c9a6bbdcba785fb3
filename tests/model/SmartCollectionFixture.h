#pragma once

#include "LibraryStack.h"

#include "model/OGManagedObjectContext.h"

#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "support/ExternalProcess.h"

#include <QTemporaryDir>

// Runs SQL on a library file with the sqlite3 tool, outside our own code;
// the tool's output, trimmed, or a text that no query answers.
inline QString sqliteQuery(const QString& path, const QString& sql)
{
    const ProcessResult sqlite = runProcess(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), path, sql});
    if (!sqlite.ok())
        return QStringLiteral("<sqlite3 failed: %1>").arg(QString::fromUtf8(sqlite.report()));
    return QString::fromUtf8(sqlite.out).trimmed();
}

// A library file in a scratch folder with the in-memory store beside it, as
// the store manager builds the stack, installed as the item model's store.
struct MemoryBackedLibrary
{
    QTemporaryDir dir;
    LibraryStack stack;
    objectstore::PersistentStore* memory = nullptr;

    explicit MemoryBackedLibrary(bool withMemoryStore = true)
    {
        if (!stack.open(path()))
            qFatal("library did not open");
        if (withMemoryStore)
            memory = *stack.coordinator->addInMemoryStore();
    }

    QString path() const { return dir.filePath(QStringLiteral("Library.sqlite")); }

    std::unique_ptr<OGManagedObjectContext> newContext() const
    {
        auto made = std::make_unique<OGManagedObjectContext>(stack.coordinator);
        made->setMergePolicy(objectstore::ManagedObjectContext::MergePolicy::PropertyObjectTrump);
        return made;
    }
};
