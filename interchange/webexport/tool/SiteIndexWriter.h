#pragma once

#include "platform/core/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <expected>
#include <vector>

// Turns the exporter's "index.plist" into the site's "index.html" and the
// search box's "index.json".
namespace SiteIndex {

struct Entry
{
    QString uuid;
    QString name;
    QString kind;
    // Empty when the recorded path could leave the export folder or name
    // another scheme: the entry is then listed without a link.
    QString href;
    QStringList tags;
    QString label;
    QStringList collections;
    QDateTime dateModified;
    QDateTime lastChanged;
};

// The entries of a site index dictionary, grouped by kind (kinds sorted)
// and sorted by name within each kind with the user's collator. Values that
// are not dictionaries are skipped.
std::vector<Entry> entriesFromSiteIndex(const QVariantMap& siteIndex);

// A link for a relative path inside the export folder, percent-encoded per
// segment; empty for absolute paths, "..", or anything with a scheme.
QString hrefForRelativePath(const QString& path);

QByteArray indexHTML(const std::vector<Entry>& entries);
QByteArray indexJSON(const std::vector<Entry>& entries);

// Reads "<folder>/index.plist" and replaces "index.html" and "index.json",
// each through a temporary file and a rename.
std::expected<void, Error> buildIndex(const QString& exportFolder);

} // namespace SiteIndex
