#pragma once

#include "platform/core/Error.h"

#include <QList>
#include <QPair>
#include <QString>
#include <expected>

// The plain-text export of the small item kinds: one "<label>: <value>\n" line
// per field, UTF-8, written atomically so that a failed export never leaves
// half a file in place of an old one. A failure is NSCocoaErrorDomain 512
// with the path.
std::expected<void, Error> writeLabelledTextFile(const QString& path, const QList<QPair<QString, QString>>& lines);

// Writes `data` atomically; failures as above.
std::expected<void, Error> writeDataAtomically(const QString& path, const QByteArray& data);
