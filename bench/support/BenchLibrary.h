#pragma once

#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QString>
#include <QTemporaryDir>
#include <memory>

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

// Items of mixed kinds (the kinds of the built-in collections), names from a
// small vocabulary with a number, modification dates spread over about a
// year in no order, and flags: flagged every 10th, in the trash every 20th,
// with tags every 3rd, in folder collections every 4th.
void makeItems(const std::shared_ptr<objectstore::PersistentStoreCoordinator>& coordinator, int count);

// The path of the library's SQLite file.
QString storePath();

} // namespace BenchLibrary
