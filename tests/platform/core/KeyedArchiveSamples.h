/*
 * Builds fixed values for archiving: a map that mixes many kinds of value, and a list of event
 * objects whose length the caller picks. Nothing here reads a clock, a locale or a random source,
 * so repeated calls give equal values, which a comparison of bytes with a stored archive relies
 * on. A changed key, value, class name or default count therefore changes the bytes and breaks the
 * match with the kept file.
 */
#pragma once

// Values whose archives are kept in keyedarchive_*.archive as they were
// written before our own binary writer took over, so that archiving them
// still gives the same bytes.

#include "platform/core/KeyedArchive.h"

#include <QDateTime>
#include <QUrl>

#include <limits>

namespace KeyedArchiveSamples {

// The last character lies beyond U+FFFF, so QString holds it as a surrogate pair, two QChars for
// one character; the others take one QChar each.
inline QString sampleText()
{
    return QStringLiteral("gr\u00fc\u00dfe \u2014 \u65e5\u672c \U0001F600");
}

// Every kind of value the archiver takes, with shared strings and objects.
inline QVariantMap richRoot()
{
    const ArchivedObject event{{QStringLiteral("OGSearchIndexEvent"), QStringLiteral("NSObject")},
                               {{QStringLiteral("type"), 100},
                                {QStringLiteral("flag"), true},
                                {QStringLiteral("objectURI"), QUrl(QStringLiteral("x-coredata://store-1/Item/p7"))},
                                {QStringLiteral("$odd"), QStringLiteral("shared")}}};
    // Inserted out of alphabetical order on purpose of the data: a QVariantMap would sort these
    // keys as alpha, mid, zeta.
    ArchivedDictionary ordered;
    ordered.insert(QStringLiteral("zeta"), 1.5);
    ordered.insert(QStringLiteral("alpha"), QStringLiteral("shared"));
    ordered.insert(QStringLiteral("mid"), QVariantList{QStringLiteral("zeta"), qint64(-1)});
    // The map sorts by key, so the order of the lines below has no effect. The hash has a single
    // entry because QHash promises no iteration order, and a second one could change the bytes
    // from run to run. Byte arrays with a zero byte need their explicit length.
    return QVariantMap{
        {QStringLiteral("text"), sampleText()},
        {QStringLiteral("again"), sampleText()},
        {QStringLiteral("shared"), QStringLiteral("shared")},
        {QStringLiteral("int"), 42},
        {QStringLiteral("negative"), qint64(-9000000000)},
        {QStringLiteral("big"), std::numeric_limits<quint64>::max()},
        {QStringLiteral("real"), 2.5},
        {QStringLiteral("precise"), 0.1},
        {QStringLiteral("yes"), true},
        {QStringLiteral("no"), false},
        {QStringLiteral("date"), QDateTime(QDate(2020, 5, 6), QTime(7, 8, 9, 250), Qt::UTC)},
        {QStringLiteral("day"), QDate(1999, 12, 31)},
        {QStringLiteral("data"), QByteArray("\x00\xff\x10", 3)},
        {QStringLiteral("same data"), QByteArray("\x00\xff\x10", 3)},
        {QStringLiteral("longer data"), QByteArray(300, 'L')},
        {QStringLiteral("url"), QUrl(QStringLiteral("https://example.org/dir/p\u00e4ge?q=1"))},
        {QStringLiteral("null"), QVariant::fromValue(ArchivedNull{})},
        {QStringLiteral("nil"), QVariant()},
        {QStringLiteral("set"), QVariant::fromValue(ArchivedSet{{qint64(1), QStringLiteral("a")}})},
        {QStringLiteral("ordered"), QVariant::fromValue(ordered)},
        {QStringLiteral("hash"), QVariantHash{{QStringLiteral("only"), QStringList{QStringLiteral("x")}}}},
        {QStringLiteral("list"),
         QVariantList{qint64(1), QVariantMap{{QStringLiteral("k"), QStringList{"x"}}}, QVariantList{}, 7u, 0.5f}},
        {QStringLiteral("events"), QVariantList{QVariant::fromValue(event), QVariant::fromValue(event)}},
    };
}

// A queue of worker events as the queue files hold them: enough of them for
// two-byte references and several-byte offsets, some sharing a URI.
inline QVariantList queueEvents(int count = 700)
{
    QVariantList events;
    for (int i = 0; i < count; ++i) {
        ArchivedObject event;
        event.classes = {QStringLiteral("OGDeviceSyncEvent"), QStringLiteral("NSObject")};
        event.fields.insert(QStringLiteral("type"), qint64(i % 3));
        // The URI number wraps at 500, so events 1 and 501 both get p1. The UUID number wraps at
        // 250, but an equal one comes only 750 events later, so the default 700 events repeat no
        // UUID.
        if (i % 3 != 2)
            event.fields.insert(QStringLiteral("objectURI"),
                                QUrl(QStringLiteral("x-coredata://8A1B-\u00e9/OGNote/p%1").arg(i % 500)));
        else
            event.fields.insert(QStringLiteral("objectUUID"), QStringLiteral("UUID-%1").arg(i % 250));
        // The optional fields vary the size of the objects: event 77 has both, with refusals 77 %
        // 4 = 1, while event 1 has neither.
        if (i % 7 == 0)
            event.fields.insert(QStringLiteral("refusals"), qint64(i % 4));
        if (i % 11 == 0)
            event.fields.insert(QStringLiteral("setAside"), true);
        events.append(QVariant::fromValue(event));
    }
    return events;
}

} // namespace KeyedArchiveSamples
