#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QTemporaryFile;

// The site index ("index.plist") of an export folder, kept on disk rather
// than in memory: the file itself holds the entries of the last write, and
// the entries changed since then wait in a small table that goes into sorted
// run files beside it once it passes a few hundred kilobytes. Writing merges
// the file, the runs and the table into a new file, its entries in uuid
// order. What the exporter holds therefore does not grow with the library: a
// rebuild of any size holds one table's worth of entries, an edit one entry.
//
// Each entry is the text it has in the file (a "<key>" and its "<dict>",
// written by entryText()), so the file stays the same, byte for byte, as if
// the whole index were written out of memory.
//
// One thread at a time (the exporter's worker, or the main thread before the
// worker starts).
class OGWebsiteExporterSiteIndex
{
public:
    // The table's size at which it goes to a run file.
    static constexpr qsizetype DefaultSpillBytes = 256 * 1024;
    // Runs merged into one when there are this many.
    static constexpr int MaximumRuns = 16;
    // The names of the run files in the export folder (removed when the
    // index is let go of, and at the next open after a crash).
    static inline const QString RunFilePrefix = QStringLiteral(".WebsiteExporterIndexRun.");
    // The digest of "index.plist" as last written: a file that still has it
    // is taken without being read.
    static inline const QString DigestFileName = QStringLiteral(".WebsiteExporterIndex.digest");

    explicit OGWebsiteExporterSiteIndex(const QString& folder, qsizetype spillBytes = DefaultSpillBytes);
    ~OGWebsiteExporterSiteIndex();
    OGWebsiteExporterSiteIndex(const OGWebsiteExporterSiteIndex&) = delete;
    OGWebsiteExporterSiteIndex& operator=(const OGWebsiteExporterSiteIndex&) = delete;

    // Takes the folder's "index.plist" as the index. False when it cannot be
    // read whole (missing, damaged, or not a dictionary of dictionaries):
    // the index is then empty. A file in another form than write() gives is
    // read into runs once, and written in that form at the next write().
    bool open();

    // The entry of `uuid` becomes `text` (see entryText()).
    void insert(const QString& uuid, const QByteArray& text);
    // The entry of `uuid`, if any, goes.
    void remove(const QString& uuid);
    // Every entry goes (the file stays until the next write()).
    void clear();

    enum class WriteResult {
        Written,
        // The file or a run could not be written; the changes are kept for
        // the next write.
        Failed,
        // "index.plist" changed under the exporter and can no longer be read
        // as it was written: the index is not to be trusted (rebuild).
        Damaged,
    };
    // Writes "index.plist" (atomically). `errorString` says why it failed.
    WriteResult write(QString* errorString = nullptr);

    // The number of run files (tests).
    int runCount() const { return int(m_runs.size()); }

    // An entry as it stands in the file, its keys in the order the index
    // tool and people reading the file expect.
    static QByteArray entryText(const QString& uuid, const QVariantMap& entry);

    // The fixed beginning and end of the file.
    static const QByteArray Header;
    static const QByteArray Footer;

private:
    using Table = std::map<QString, std::optional<QByteArray>>;
    void spill();
    bool compactRuns();
    void writeDigest(const QByteArray& digest) const;

    QString m_folder;
    qsizetype m_spillBytes;
    // "index.plist" as written last holds entries under the runs and table.
    bool m_fileIsBase = false;
    std::vector<std::unique_ptr<QTemporaryFile>> m_runs;
    Table m_table;
    qsizetype m_tableBytes = 0;
};
