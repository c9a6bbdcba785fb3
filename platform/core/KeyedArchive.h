#pragma once

#include "platform/core/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <expected>
#include <functional>
#include <utility>

// Keyed archives: the object-graph property lists with "$archiver"
// "NSKeyedArchiver", "$version" 100000, "$top" {"root": UID}, and "$objects"
// with "$null" first, stored as binary property lists.
//
// Values map to QVariant as follows, both ways:
//   NSDictionary / NSMutableDictionary   QVariantMap (string keys); also
//                                        ArchivedDictionary when archiving
//   NSArray / NSMutableArray             QVariantList
//   NSSet / NSMutableSet                 ArchivedSet
//   NSString / NSMutableString           QString
//   NSNumber                             bool, qint64 or double
//   NSDate                               QDateTime (UTC)
//   NSData / NSMutableData               QByteArray
//   NSURL                                QUrl
//   NSNull and nil                       ArchivedNull
//   any other class                      ArchivedObject
namespace KeyedArchive {

inline const QString ErrorDomain = QStringLiteral("NSCocoaErrorDomain");
// CorruptArchiveError for archives that cannot be read; InvalidValueError for
// values that cannot be archived.
enum ErrorCode { CorruptArchiveError = 4864, InvalidValueError = 4866 };

// Archives `root` (the object under the "root" key of "$top").
std::expected<QByteArray, Error> archive(const QVariant& root);
// Archives an array whose members are made one at a time by `member(i)`, so
// that a long list need not exist as values all at once; the bytes are those
// of archive() of the whole list.
std::expected<QByteArray, Error> archiveList(qsizetype count, const std::function<QVariant(qsizetype)>& member);
// Reads an archive; a damaged or hostile one (truncated, wrong types, UID
// cycles or references out of range) gives an Error, never a crash or hang.
std::expected<QVariant, Error> unarchive(const QByteArray& data);

} // namespace KeyedArchive

// The members of an NSSet, in no particular order.
struct ArchivedSet
{
    QVariantList values;
    bool operator==(const ArchivedSet& other) const;
};
Q_DECLARE_METATYPE(ArchivedSet)

// An NSDictionary whose keys are archived in the order given, for peers that
// read them in order (a QVariantMap archives its keys sorted). Unarchiving
// gives a QVariantMap.
struct ArchivedDictionary
{
    QList<std::pair<QString, QVariant>> entries;

    // Replaces the value of a key already there, keeping its place.
    void insert(const QString& key, const QVariant& value);
    void remove(const QString& key);
    bool contains(const QString& key) const;
    QVariant value(const QString& key) const;
    QStringList keys() const;
    QVariantMap toMap() const;
    bool operator==(const ArchivedDictionary&) const = default;
};
Q_DECLARE_METATYPE(ArchivedDictionary)

// NSNull (and nil members where the archive holds "$null").
struct ArchivedNull
{
    bool operator==(const ArchivedNull&) const { return true; }
};
Q_DECLARE_METATYPE(ArchivedNull)

// An object of a class of our own: its class chain ("$classes", most derived
// first, as "$classname" is classes.first()) and its encoded fields. Field
// values follow the same mapping as above; numbers and booleans are stored
// inline in the object (as encodeInteger:forKey: stores them), everything
// else as an object referenced by UID. Field names starting with "$" are
// escaped with one more "$" in the archive, as the archiver does.
struct ArchivedObject
{
    QStringList classes;
    QVariantMap fields;
    QString className() const { return classes.value(0); }
    bool operator==(const ArchivedObject&) const = default;
};
Q_DECLARE_METATYPE(ArchivedObject)
