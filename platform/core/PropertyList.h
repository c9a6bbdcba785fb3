#pragma once

#include "platform/core/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <expected>
#include <optional>

// Property lists, read through libplist, written through it (XML) or our
// own binary writer.
//
// Values map to QVariant as follows, both ways:
//   dictionary  QVariantMap          array    QVariantList
//   string      QString              integer  qint64 (quint64 above INT64_MAX)
//   real        double               boolean  bool
//   date        QDateTime (UTC)      data     QByteArray
//   UID         PlistUID (binary property lists only; keyed archives use it)
// Writing also accepts int, uint, float, QStringList, QVariantHash, QUrl (as its
// string) and QDate/QDateTime in any time zone.
namespace PropertyList {

enum class Format { XML, Binary };

// Parses XML or binary property-list data; the format is recognised from the bytes.
// Damaged or hostile data (truncated, cyclic, nested deeper than 512 levels,
// values that cannot be read exactly) gives ReadCorruptError, never a guess.
std::expected<QVariant, Error> fromData(const QByteArray& data, Format* detectedFormat = nullptr);
std::expected<QByteArray, Error> toData(const QVariant& value, Format format);
// The same through libplist's writers, which write XML for toData(); the binary
// writer of our own matches its binary output byte for byte, and tests hold it to that.
std::expected<QByteArray, Error> toDataWithLibplist(const QVariant& value, Format format);

std::expected<QVariant, Error> readFile(const QString& path, Format* detectedFormat = nullptr);
// Reads the property lists among `paths` that are compiled into the program
// (":/" paths, which never change) on the calling thread, ahead of their
// first reader: the next readFile() of each takes that reading, once. A
// start's warm-up thread reads what the UI thread asks for first. Other
// paths, and lists that cannot be read, are left to readFile().
void readResourcesAhead(const QStringList& paths);
// Writes atomically: the old file stays whole until the new one is complete on disk.
std::expected<void, Error> writeFile(const QString& path, const QVariant& value, Format format);

// Property-list dates count seconds from 2001-01-01 UTC (keyed archives' NS.time too).
// A value that is not finite or lies millions of years away gives no date.
std::optional<QDateTime> dateFromReferenceSeconds(double seconds);
double referenceSecondsFromDate(const QDateTime& date);

// The domain of the errors of this namespace.
inline const QString ErrorDomain = QStringLiteral("PropertyListErrorDomain");
enum ErrorCode { ReadCorruptError = 3840, WriteInvalidError = 3851, FileReadError = 260, FileWriteError = 512 };

} // namespace PropertyList

// A UID of a binary property list (the reference type of keyed archives).
struct PlistUID
{
    quint64 value = 0;
    bool operator==(const PlistUID&) const = default;
};
Q_DECLARE_METATYPE(PlistUID)
