#pragma once

// What Python's zipfile reads in an archive, for tests of the archives we
// write: the entries in order, each with name, method, Unix mode, DOS date,
// flag bits and size, and the first bad entry testzip() finds.

#include "support/ExternalProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

struct ZipListing
{
    bool read = false; // false: zipfile could not open the archive (the report says why)
    QByteArray report;
    QJsonArray entries;
    QJsonValue badEntry; // null when testzip() found every CRC right

    QStringList names() const
    {
        QStringList list;
        for (const QJsonValue& entry : entries)
            list << entry[QStringLiteral("name")].toString();
        return list;
    }
    QJsonObject entry(const QString& name) const
    {
        for (const QJsonValue& entry : entries)
            if (entry[QStringLiteral("name")].toString() == name)
                return entry.toObject();
        return {};
    }
};

inline ZipListing readZip(const QString& path)
{
    static const QString script = QStringLiteral(R"(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    entries = [{"name": i.filename, "method": i.compress_type, "mode": i.external_attr >> 16,
                "system": i.create_system, "date": list(i.date_time), "flags": i.flag_bits,
                "size": i.file_size} for i in z.infolist()]
    print(json.dumps({"entries": entries, "bad": z.testzip()}))
)");
    ZipListing listing;
    const ProcessResult result = runPython(script, {path}, {.timeoutMs = 240000});
    listing.report = result.report();
    if (!result.ok())
        return listing;
    const QJsonObject object = QJsonDocument::fromJson(result.out).object();
    listing.read = true;
    listing.entries = object[QStringLiteral("entries")].toArray();
    listing.badEntry = object[QStringLiteral("bad")];
    return listing;
}
