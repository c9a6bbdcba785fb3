#pragma once

#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>
#include <memory>
#include <vector>

class OGManagedSearchIndex;

// A library as the application makes it, for benchmarks: the store manager's
// stack (the SQLite store and the in-memory store of the built-in
// collections) in a scratch home folder, filled with plain items.

namespace BenchLibrary {

// Prints the reason on standard output (the library's log may hold standard
// error) and ends the program.
[[noreturn]] void fail(const QString& what);

// Points HOME and the XDG folders into `home`, opens the store manager's
// library and waits until its built-in collections exist.
std::shared_ptr<objectstore::PersistentStoreCoordinator> open(const QTemporaryDir& home);
// The same for a folder given by path (made when missing): HOME is the
// folder, XDG_DATA_HOME its "data", XDG_CONFIG_HOME its "config",
// XDG_CACHE_HOME its "cache" and XDG_STATE_HOME its "state" subfolder, so
// that the application started with the same environment finds the library.
std::shared_ptr<objectstore::PersistentStoreCoordinator> open(const QString& home);
// The environment (name, value) that open(home) sets, for starting the
// application on the same library.
std::vector<std::pair<QByteArray, QByteArray>> homeEnvironment(const QString& home);

// Items of mixed kinds (the kinds of the built-in collections), names from a
// small vocabulary with a number, modification dates spread over about a
// year in no order, and flags: flagged every 10th, in the trash every 20th,
// with tags every 3rd, in folder collections every 4th.
void makeItems(const std::shared_ptr<objectstore::PersistentStoreCoordinator>& coordinator, int count);

// The path of the library's SQLite file.
QString storePath();

// What makeLibrary() makes.
struct LibraryShape
{
    int items = 100000;
    int tags = 1000;
    int tagsPerItem = 10;
    int labels = 7;
    int folders = 20;
    // The first folder holds this many items, the others a few hundred each.
    int largeFolderItems = 5000;
    int smallFolderItems = 250;
    int tagCollections = 5;
    int tagsPerTagCollection = 3;
    // The size of each note's text, in bytes (about).
    int noteBytes = 2048;
};

// What was made, by name, for benchmarks that select it.
struct GeneratedLibrary
{
    QString largeFolderName;
    QString tagCollectionName;
    qsizetype items = 0;
    qsizetype notes = 0;
    qsizetype inTrash = 0;
    qsizetype flagged = 0;
    qsizetype labelled = 0;
    qsizetype inLargeFolder = 0;
};

// A library as a user's of many years: items of every kind (notes the most
// common, each with a text of about shape.noteBytes through the note's own
// path, so that its text record exists), names from a small vocabulary,
// modification dates spread over a few years in no order; shape.tagsPerItem
// tags an item from shape.tags; a label on every third item; every 20th
// flagged; every 100th in the Trash; folders (the first with
// shape.largeFolderItems items) and tag collections (any of their tags).
// Inserted in one context in batches of a few thousand, each saved and let go of.
GeneratedLibrary makeLibrary(const std::shared_ptr<objectstore::PersistentStoreCoordinator>& coordinator,
                             const LibraryShape& shape = {});

// Opens the content index "ContentIndex.skindex" of the application data
// folder with `options` and waits until its worker is idle.
std::shared_ptr<OGManagedSearchIndex>
openContentIndex(const std::shared_ptr<objectstore::PersistentStoreCoordinator>& coordinator,
                 const QVariantMap& options);
// Builds the content index "ContentIndex.skindex" in the application data
// folder from the library's text records, the way the application opens it,
// and closes it, so that the application's start finds it complete.
void buildContentIndex(const std::shared_ptr<objectstore::PersistentStoreCoordinator>& coordinator);

} // namespace BenchLibrary
