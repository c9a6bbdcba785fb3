#pragma once

#include "platform/core/Error.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <expected>

// Who may read a written file: whoever the user's umask lets, or its owner
// alone (a file holding a secret). An owner-only file is made so from the
// start, never opened up for a moment and closed afterwards.
enum class WrittenFileAccess { UserUmask, OwnerOnly };

// The plain-text export of the small item kinds: one "<label>: <value>\n" line
// per field, UTF-8, written atomically so that a failed export never leaves
// half a file in place of an old one. A failure is NSCocoaErrorDomain 512
// with the path.
std::expected<void, Error> writeLabelledTextFile(const QString& path, const QList<QPair<QString, QString>>& lines);

// Writes `data` atomically; failures as above. A valid `modified` becomes
// the file's modification time (to the millisecond) before it is in place.
std::expected<void, Error> writeDataAtomically(const QString& path, const QByteArray& data,
                                               const QDateTime& modified = {},
                                               WrittenFileAccess access = WrittenFileAccess::UserUmask);

// The two halves of writeDataAtomically(), for a writer that puts files in
// place in an order of its own: the data written beside `path` under a hidden
// name (the name answered), then renamed over `path`. A partial file that is
// not put in place is removed with discardPartialFile(). Safe from any thread.
std::expected<QString, Error> writePartialFile(const QString& path, const QByteArray& data,
                                               const QDateTime& modified = {},
                                               WrittenFileAccess access = WrittenFileAccess::UserUmask);
std::expected<void, Error> commitPartialFile(const QString& partial, const QString& path);
void discardPartialFile(const QString& partial);
