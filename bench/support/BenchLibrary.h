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

// What makeContentLibrary() makes: a library whose objects carry real
// content of every kind, as device sync sends it. The defaults are the
// library of device sync's scale test; its benchmark asks for larger
// archives (archiveBytes) to reach a realistic size.
struct ContentShape
{
    int items = 10000;
    int tags = 200;
    int labels = 7;
    int folders = 50;
    int tagCollections = 50;
    // Of the notes and archives, this share is encrypted under the master
    // key (the secrets of passwords are encrypted always).
    int encryptedPercent = 10;
    // About this many bytes of text per note; every attachmentEvery-th note
    // also carries a PNG image and a text file as attachments.
    int noteBytes = 1024;
    int attachmentEvery = 4;
    // PDF, web and image archives hold about this many bytes, except
    // largeArchives image archives of largeArchiveBytes each.
    int archiveBytes = 4096;
    int largeArchives = 3;
    int largeArchiveBytes = 2500000;
    // The master password of the library's encryption key (made when the
    // library has none); with storeDeviceSyncPassword it is also stored as
    // the device-sync password in the keychain, so that device sync opens
    // encrypted notes without asking.
    QString masterPassword = QStringLiteral("bench master password");
    bool storeDeviceSyncPassword = true;
};

// Counts of what makeContentLibrary() made.
struct GeneratedContent
{
    qsizetype items = 0;
    qsizetype notes = 0;
    qsizetype notesWithAttachments = 0;
    qsizetype pdfArchives = 0;
    qsizetype webArchives = 0;
    qsizetype imageArchives = 0;
    qsizetype largeArchives = 0;
    qsizetype passwords = 0;
    qsizetype serialNumbers = 0;
    qsizetype bookmarks = 0;
    qsizetype encrypted = 0; // notes and archives with an encrypted blob
    qsizetype inTrash = 0;
    qsizetype tags = 0;
    qsizetype labels = 0;
    qsizetype folders = 0;
    qsizetype tagCollections = 0;
    qint64 blobBytes = 0; // content bytes of all blobs, before encryption
    QString masterPassword;
};

// A library of shape.items items in the library open on `coordinator` (see
// open()), all through the model's own paths (note texts and attachments as
// attributed strings, blobs through their setters, encryption as the
// Encrypt command does it, secrets through the password item), in batches
// saved as they go. Of every ten items four are notes and one each a PDF,
// web and image archive, password, serial number and bookmark; the large
// archives are image archives spread over the library. Names are unique
// ("<kind> <number> <word>"); an item has 0 to 3 of the tags, every third a
// label, every second a folder, every 7th is flagged, every 50th is in the
// Trash; tag collections have two tags each, all or any. The same shape
// always makes the same library but for uuids, dates of creation and keys.
// Runs on the main thread; it answers the password panels itself. Ends the
// program (fail()) when something cannot be made.
GeneratedContent makeContentLibrary(const std::shared_ptr<objectstore::PersistentStoreCoordinator>& coordinator,
                                    const ContentShape& shape = {});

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
