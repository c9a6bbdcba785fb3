/*
 * Keeps the site's index, a property list of one dictionary per uuid, without holding it whole in
 * memory. Changes gather in a sorted table; when that grows too large it is spilled to a temporary
 * run file, and write() merges the old file, the runs and the table, oldest first, into a new
 * file. The merge works on entry text, so the old file can serve as a source only in the exact
 * form write() gives it, which open() establishes through an MD5 digest kept beside it. Call
 * open() before changing an index that already exists; a successful write() makes the new file the
 * base for later changes.
 */
#include "interchange/webexport/OGWebsiteExporterSiteIndex.h"

#include "foundation/XMLEscaping.h"
#include "platform/core/PropertyList.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <QTemporaryFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <functional>

namespace {

const QString IndexFileName = QStringLiteral("index.plist");

// The order the keys of an entry are written in; others follow in their own.
const QStringList EntryKeyOrder{QStringLiteral("itemUUID"),
                                QStringLiteral("itemName"),
                                QStringLiteral("itemKind"),
                                QStringLiteral("relativePackagePath"),
                                QStringLiteral("relativeMainResourcePath"),
                                QStringLiteral("mainResourceFilename"),
                                QStringLiteral("tags"),
                                QStringLiteral("label"),
                                QStringLiteral("collections"),
                                QStringLiteral("dateModified"),
                                QStringLiteral("lastChanged")};

// Lists recurse with one more tab. Dates go out in UTC to the second, and types without a case of
// their own go through toString(), so a number 3 is written as a string "3". A file holding an
// integer element therefore never equals its rewritten form, and open() takes it in entry by
// entry.
void appendPlistValue(QString& out, const QVariant& value, const QString& indent)
{
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        out += indent
               + QStringLiteral("<date>%1</date>\n")
                     .arg(value.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")));
        break;
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        out += indent + QStringLiteral("<array>\n");
        for (const QVariant& element : value.toList())
            appendPlistValue(out, element, indent + QLatin1Char('\t'));
        out += indent + QStringLiteral("</array>\n");
        break;
    }
    default:
        out += indent + QStringLiteral("<string>%1</string>\n").arg(stringByEscapingXMLCharacters(value.toString()));
    }
}

// The key as written by entryText(), back from its escaped form.
QString unescapedKey(QByteArrayView escaped)
{
    QString key = QString::fromUtf8(escaped);
    if (!key.contains(QLatin1Char('&')))
        return key;
    key.replace(QLatin1String("&lt;"), QLatin1String("<"));
    key.replace(QLatin1String("&gt;"), QLatin1String(">"));
    key.replace(QLatin1String("&quot;"), QLatin1String("\""));
    key.replace(QLatin1String("&#39;"), QLatin1String("'"));
    // The ampersand comes last: "&amp;lt;" stands for the text "&lt;", and replacing "&amp;" first
    // would turn it into "<".
    key.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return key;
}

// Reads an XML property list that is a dictionary of dictionaries one entry
// at a time; false when it is anything else or cannot be read whole.
bool readEntries(const QString& path, const std::function<void(const QString&, const QVariantMap&)>& each)
{
    // Entries are handed over while the rest is still unread, so a caller must discard what it was
    // given when the answer is false.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QXmlStreamReader xml(&file);
    if (!xml.readNextStartElement() || xml.name() != u"plist")
        return false;
    if (!xml.readNextStartElement() || xml.name() != u"dict")
        return false;
    while (xml.readNextStartElement()) {
        if (xml.name() != u"key")
            return false;
        const QString key = xml.readElementText();
        if (xml.hasError() || !xml.readNextStartElement() || xml.name() != u"dict")
            return false;
        // The entry alone, read as a property list of its own.
        QByteArray entry = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
        {
            QByteArray subtree;
            QXmlStreamWriter writer(&subtree);
            // The entry's opening dict tag is the current token and is copied first, which is why
            // the depth starts at 1; the loop ends once the matching end tag has been copied.
            writer.writeCurrentToken(xml);
            for (int depth = 1; depth > 0 && !xml.atEnd();) {
                if (xml.readNext() == QXmlStreamReader::Invalid)
                    break;
                if (xml.isStartElement())
                    ++depth;
                else if (xml.isEndElement())
                    --depth;
                writer.writeCurrentToken(xml);
            }
            entry += subtree;
        }
        if (xml.hasError())
            return false;
        entry += "</plist>\n";
        const auto value = PropertyList::fromData(entry);
        if (!value || value->typeId() != QMetaType::QVariantMap)
            return false;
        each(key, value->toMap());
    }
    if (xml.hasError())
        return false;
    // Reads on past the closing dict, so that a file cut off or malformed after its last entry is
    // also reported as unreadable.
    while (!xml.atEnd())
        xml.readNext();
    return !xml.hasError();
}

// ---------------------------------------------------------------------------
// The sources of a merge: each gives its entries in strictly rising key
// order; a missing text is a removal.

struct Record
{
    QString key;
    std::optional<QByteArray> text;
};

// A false from next() has two meanings: callers must look at `failed` to tell a source that broke
// off from one that is finished.
class Source
{
public:
    virtual ~Source() = default;
    // False at the end, or when the source cannot be read (failed).
    virtual bool next(Record& record) = 0;
    bool failed = false;
};

// "index.plist" as write() made it: an entry runs from its "\t<key>" line
// to the line "\t</dict>" (values have their "<" escaped, so no line of a
// value is either). Read in large pieces, as it is read whole every write.
class FileSource : public Source
{
public:
    bool open(const QString& path)
    {
        m_file.setFileName(path);
        if (!m_file.open(QIODevice::ReadOnly))
            return false;
        // One piece normally covers the header; the loop is for short reads and ends at the end of
        // the file. The comparison is byte for byte, as next() relies on the layout that follows.
        while (m_buffer.size() < OGWebsiteExporterSiteIndex::Header.size() && fill()) {
        }
        if (!m_buffer.startsWith(OGWebsiteExporterSiteIndex::Header))
            return false;
        m_position = OGWebsiteExporterSiteIndex::Header.size();
        return true;
    }

    bool next(Record& record) override
    {
        static const QByteArray keyStart = "\t<key>";
        static const QByteArray keyEnd = "</key>\n";
        static const QByteArray entryEnd = "\t</dict>\n";
        while (m_buffer.size() - m_position < OGWebsiteExporterSiteIndex::Footer.size() && fill()) {
        }
        // Entries start with a tab, so an untabbed closing tag can only be the footer. The rest of
        // the file is then loaded, and anything besides the exact footer, such as text added
        // behind it, counts as a failure.
        if (QByteArrayView(m_buffer).sliced(m_position).startsWith("</dict>")) {
            while (fill()) {
            }
            failed = QByteArrayView(m_buffer).sliced(m_position) != OGWebsiteExporterSiteIndex::Footer;
            return false;
        }
        qsizetype end = -1;
        // The end marker may be split between two pieces, so each new search starts 9 bytes, the
        // marker's length, before the old end of the buffer. fill() drops the bytes already
        // consumed, and `from` must move down by as many: with 300000 bytes buffered and 250000
        // consumed, it goes from 299991 to 49991.
        for (qsizetype from = m_position; (end = m_buffer.indexOf(entryEnd, from)) < 0;) {
            from = std::max(m_position, m_buffer.size() - entryEnd.size());
            const qsizetype consumed = m_position;
            if (!fill()) {
                failed = true;
                return false;
            }
            from -= consumed - m_position;
        }
        end += entryEnd.size();
        const QByteArrayView entry = QByteArrayView(m_buffer).sliced(m_position, end - m_position);
        // Becomes 0 when there is no line break, as indexOf() then gives -1.
        const qsizetype keyLine = entry.indexOf('\n') + 1;
        if (!entry.startsWith(keyStart) || keyLine <= 0 || !entry.first(keyLine).endsWith(keyEnd)) {
            failed = true;
            return false;
        }
        // Cuts the key out of its line: for the key "A1" the line has 15 bytes, less 6 for the
        // opening and 7 for the closing part, which leaves 2.
        record.key = unescapedKey(entry.sliced(keyStart.size(), keyLine - keyStart.size() - keyEnd.size()));
        // A copy of its own, because the next fill() shifts the buffer under the view. It includes
        // the key line, just as entryText() makes it, so write() can pass it through unchanged.
        record.text = entry.toByteArray();
        m_position = end;
        return true;
    }

private:
    // Appends the next piece of the file, dropping what was read; false at
    // its end.
    bool fill()
    {
        // Every offset into the buffer changes here; a caller holding one across the call has to
        // correct it, as next() does.
        m_buffer.remove(0, m_position);
        m_position = 0;
        const QByteArray piece = m_file.read(256 * 1024);
        m_buffer += piece;
        return !piece.isEmpty();
    }

    QFile m_file;
    QByteArray m_buffer;
    qsizetype m_position = 0;
};

// Reads a run back in the layout of writeRecord(). It rewinds the file, which writing left at its
// end, and only refers to it, so the run must outlive the reading and have one reader at a time.
class RunSource : public Source
{
public:
    explicit RunSource(QTemporaryFile& file) : m_file(file)
    {
        failed = !m_file.seek(0);
        m_stream.setDevice(&m_file);
    }

    bool next(Record& record) override
    {
        if (failed || m_stream.atEnd())
            return false;
        bool present = false;
        m_stream >> record.key >> present;
        if (present) {
            QByteArray text;
            m_stream >> text;
            record.text = std::move(text);
        } else {
            record.text.reset();
        }
        // A record cut off in the middle is a failure, whereas a run that stops between two
        // records has simply ended.
        failed = m_stream.status() != QDataStream::Ok;
        return !failed;
    }

private:
    QTemporaryFile& m_file;
    QDataStream m_stream;
};

// Walks the table in place through iterators, so the table must not change while a merge is using
// it.
template <typename Table> class TableSource : public Source
{
public:
    explicit TableSource(const Table& table) : m_it(table.cbegin()), m_end(table.cend()) {}

    bool next(Record& record) override
    {
        if (m_it == m_end)
            return false;
        record.key = m_it->first;
        record.text = m_it->second;
        ++m_it;
        return true;
    }

private:
    typename Table::const_iterator m_it;
    typename Table::const_iterator m_end;
};

// Merges the sources, the oldest first: of the records of a key the newest
// is given to `take`. False when a source failed, is out of order, or
// `take` refused.
bool merge(const std::vector<Source*>& sources, const std::function<bool(Record&)>& take)
{
    // Holds one record per source in memory and repeatedly takes the smallest key among them.
    const size_t count = sources.size();
    std::vector<Record> heads(count);
    std::vector<bool> live(count);
    for (size_t i = 0; i < count; ++i) {
        live[i] = sources[i]->next(heads[i]);
        if (sources[i]->failed)
            return false;
    }
    for (;;) {
        std::optional<size_t> newest;
        // On equal keys the later index wins, which is what makes the newest record count. With
        // heads B, A, B the second source is chosen first; once it has moved past A to its end,
        // the third beats the first for B.
        for (size_t i = 0; i < count; ++i)
            if (live[i] && (!newest || !(heads[*newest].key < heads[i].key)))
                newest = i;
        if (!newest)
            return true;
        // Copied before the sources advance, since next() overwrites the heads.
        Record chosen = heads[*newest];
        for (size_t i = 0; i < count; ++i) {
            if (!live[i] || heads[i].key != chosen.key)
                continue;
            // Every source standing at this key moves on, which discards the older records. Its
            // next key must be strictly greater; a repeated or falling key would let an outdated
            // record through later, so the merge stops instead.
            live[i] = sources[i]->next(heads[i]);
            if (sources[i]->failed || (live[i] && !(chosen.key < heads[i].key)))
                return false;
        }
        if (!take(chosen))
            return false;
    }
}

// Key, a flag for whether text follows, then the text: RunSource::next() reads in this order, and
// the two must change together. A removal is stored with the flag false and no text.
bool writeRecord(QDataStream& stream, const Record& record)
{
    stream << record.key << record.text.has_value();
    if (record.text)
        stream << *record.text;
    return stream.status() == QDataStream::Ok;
}

// An estimate for the spill limit, counting two bytes per UTF-16 unit of the key: a 36-character
// uuid with 400 bytes of text gives 96 + 72 + 400 = 568. Callers subtract it before changing a
// record and add it afterwards, or the running total would drift.
qsizetype recordBytes(const QString& key, const std::optional<QByteArray>& text)
{
    // The table's node and the key's and text's headers come on top.
    return 96 + key.size() * 2 + (text ? text->size() : 0);
}

} // namespace

// FileSource compares these bytes exactly. Were they changed, an existing index with a matching
// digest would still pass open(), but write() would then report it as damaged.
const QByteArray OGWebsiteExporterSiteIndex::Header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                                      "<plist version=\"1.0\">\n<dict>\n";
const QByteArray OGWebsiteExporterSiteIndex::Footer = "</dict>\n</plist>\n";

// The same entry must always give the same bytes, because open() recognises its own files by
// rebuilding them. Listed keys come first in their fixed order, absent ones are skipped, and the
// others follow in the sorted order of the map.
QByteArray OGWebsiteExporterSiteIndex::entryText(const QString& uuid, const QVariantMap& entry)
{
    QString out = QStringLiteral("\t<key>%1</key>\n\t<dict>\n").arg(stringByEscapingXMLCharacters(uuid));
    QStringList keys = EntryKeyOrder;
    for (auto it = entry.cbegin(); it != entry.cend(); ++it)
        if (!keys.contains(it.key()))
            keys.append(it.key());
    for (const QString& key : keys) {
        if (!entry.contains(key))
            continue;
        out += QStringLiteral("\t\t<key>%1</key>\n").arg(stringByEscapingXMLCharacters(key));
        appendPlistValue(out, entry.value(key), QStringLiteral("\t\t"));
    }
    out += QStringLiteral("\t</dict>\n");
    return out.toUtf8();
}

OGWebsiteExporterSiteIndex::OGWebsiteExporterSiteIndex(const QString& folder, qsizetype spillBytes)
    : m_folder(folder), m_spillBytes(spillBytes)
{
}

OGWebsiteExporterSiteIndex::~OGWebsiteExporterSiteIndex() = default;

// Tries the cheapest proof first: a stored digest equal to the file's, then a rebuild of every
// entry to compare hashes, and last a full import. On false the index is empty, be it that no file
// exists or that it cannot be read.
bool OGWebsiteExporterSiteIndex::open()
{
    clear();
    const QDir folder(m_folder);
    // Runs left by a process that ended without letting go of its index.
    for (const QString& stale :
         folder.entryList({RunFilePrefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(folder.filePath(stale));

    const QString path = folder.filePath(IndexFileName);
    QCryptographicHash actual(QCryptographicHash::Md5);
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || !actual.addData(&file))
            return false;
    }
    {
        QFile digest(folder.filePath(DigestFileName));
        // A missing, outdated or garbled digest file does no harm here; it merely leads to the
        // slower check below.
        if (digest.open(QIODevice::ReadOnly) && QByteArray::fromHex(digest.readAll().trimmed()) == actual.result()) {
            m_fileIsBase = true;
            return true;
        }
    }
    // Is the file what write() would make of its entries? Then it is taken
    // as it stands.
    QCryptographicHash canonical(QCryptographicHash::Md5);
    canonical.addData(Header);
    bool ordered = true;
    QString previous;
    bool first = true;
    const bool readable = readEntries(path, [&](const QString& uuid, const QVariantMap& entry) {
        canonical.addData(entryText(uuid, entry));
        // Entries are hashed in the order of the file, so the hash alone would also match a file
        // with keys B, A. The merge needs strictly rising keys, hence the separate test.
        ordered = ordered && (first || previous < uuid);
        previous = uuid;
        first = false;
    });
    if (!readable)
        return false;
    canonical.addData(Footer);
    if (ordered && actual.result() == canonical.result()) {
        m_fileIsBase = true;
        writeDigest(actual.result());
        return true;
    }
    // Another form (written by hand or by another program): its entries are
    // taken one by one, as if each had just been made.
    if (readEntries(path, [&](const QString& uuid, const QVariantMap& entry) { insert(uuid, entryText(uuid, entry)); }))
        return true;
    clear();
    return false;
}

void OGWebsiteExporterSiteIndex::insert(const QString& uuid, const QByteArray& text)
{
    auto [it, added] = m_table.try_emplace(uuid);
    // The old size has to come off while the old text is still there. A new key has not been
    // counted yet, so nothing is subtracted for it.
    if (!added)
        m_tableBytes -= recordBytes(it->first, it->second);
    it->second = text;
    m_tableBytes += recordBytes(it->first, it->second);
    // Spilling may empty the table, which leaves `it` invalid from here on.
    if (m_tableBytes >= m_spillBytes)
        spill();
}

void OGWebsiteExporterSiteIndex::remove(const QString& uuid)
{
    auto it = m_table.find(uuid);
    if (it != m_table.end())
        m_tableBytes -= recordBytes(it->first, it->second);
    // Nothing below the table can hold the entry: no need to say it went.
    if (!m_fileIsBase && m_runs.empty()) {
        if (it != m_table.end())
            m_table.erase(it);
        return;
    }
    if (it == m_table.end())
        it = m_table.try_emplace(uuid).first;
    // The key stays without a text, as a removal that hides an older entry in a run or the base
    // file during the merge. Erasing it would bring that entry back on the next write.
    it->second.reset();
    m_tableBytes += recordBytes(it->first, it->second);
    if (m_tableBytes >= m_spillBytes)
        spill();
}

// Forgets the changes and lets go of the runs, whose temporary files are deleted with their
// objects. The index file itself is not touched, and a spill limit raised after a failure stays
// raised.
void OGWebsiteExporterSiteIndex::clear()
{
    m_runs.clear();
    m_table.clear();
    m_tableBytes = 0;
    m_fileIsBase = false;
}

// Merges all runs into one, leaving the table out because it is newer than any of them. The old
// runs are dropped only after the new one is flushed, so a failure leaves everything as it was.
bool OGWebsiteExporterSiteIndex::compactRuns()
{
    auto merged = std::make_unique<QTemporaryFile>(QDir(m_folder).filePath(RunFilePrefix + QStringLiteral("XXXXXX")));
    if (!merged->open())
        return false;
    std::vector<std::unique_ptr<RunSource>> readers;
    std::vector<Source*> sources;
    for (const auto& run : m_runs) {
        readers.push_back(std::make_unique<RunSource>(*run));
        sources.push_back(readers.back().get());
    }
    QDataStream out(merged.get());
    // Without the file underneath, a removal has nothing left to hide.
    const bool keepRemovals = m_fileIsBase;
    // Answering true for a removal that is no longer needed skips it and lets the merge continue;
    // false would abort it.
    if (!merge(sources, [&](Record& record) { return (!record.text && !keepRemovals) || writeRecord(out, record); })
        || !merged->flush())
        return false;
    m_runs.clear();
    m_runs.push_back(std::move(merged));
    return true;
}

// Moves the table into a new run at the end of the list, the place of the newest. The table is
// emptied only once the run is completely written, so a full disk loses no changes.
void OGWebsiteExporterSiteIndex::spill()
{
    if (int(m_runs.size()) >= MaximumRuns && !compactRuns()) {
        // The table stays in memory: it is written with the file instead.
        m_spillBytes += DefaultSpillBytes;
        return;
    }
    auto run = std::make_unique<QTemporaryFile>(QDir(m_folder).filePath(RunFilePrefix + QStringLiteral("XXXXXX")));
    bool written = run->open();
    if (written) {
        QDataStream out(run.get());
        for (const auto& [key, text] : m_table) {
            if (!writeRecord(out, Record{key, text})) {
                written = false;
                break;
            }
        }
        written = written && run->flush();
    }
    if (!written) {
        // Raising the limit keeps each following insert from trying the failed spill again
        // straight away.
        m_spillBytes += DefaultSpillBytes;
        return;
    }
    m_runs.push_back(std::move(run));
    m_table.clear();
    m_tableBytes = 0;
}

OGWebsiteExporterSiteIndex::WriteResult OGWebsiteExporterSiteIndex::write(QString* errorString)
{
    const QString path = QDir(m_folder).filePath(IndexFileName);
    std::vector<std::unique_ptr<Source>> owned;
    std::vector<Source*> sources;
    // The order of `owned` is the order of age that merge() expects: file, runs from first to
    // last, then the table.
    if (m_fileIsBase) {
        auto file = std::make_unique<FileSource>();
        if (!file->open(path)) {
            if (errorString)
                *errorString = QStringLiteral("the site index was changed by another program");
            return WriteResult::Damaged;
        }
        owned.push_back(std::move(file));
    }
    for (const auto& run : m_runs)
        owned.push_back(std::make_unique<RunSource>(*run));
    owned.push_back(std::make_unique<TableSource<Table>>(m_table));
    for (const auto& source : owned)
        sources.push_back(source.get());

    // QSaveFile writes to a temporary file and replaces the index at commit(), so the old index
    // can be read as a source meanwhile and survives a failure.
    QSaveFile file(path);
    QCryptographicHash digest(QCryptographicHash::Md5);
    digest.addData(Header);
    if (!file.open(QIODevice::WriteOnly) || file.write(Header) != Header.size()) {
        if (errorString)
            *errorString = file.errorString();
        return WriteResult::Failed;
    }
    bool writeFailed = false;
    const bool merged = merge(sources, [&](Record& record) {
        // A removal has done its work by displacing the older records of its key; nothing is
        // written for it.
        if (!record.text)
            return true;
        digest.addData(*record.text);
        if (file.write(*record.text) != record.text->size())
            writeFailed = true;
        return !writeFailed;
    });
    // A failed write also makes the merge answer false, so it is tested first to be reported as
    // Failed and not as Damaged. Footer and commit are reached only after a complete merge.
    if (writeFailed || (merged && file.write(Footer) != Footer.size()) || (merged && !file.commit())) {
        if (errorString)
            *errorString = file.errorString();
        return WriteResult::Failed;
    }
    if (!merged) {
        file.cancelWriting();
        if (errorString)
            *errorString = QStringLiteral("the site index or its runs can no longer be read");
        return WriteResult::Damaged;
    }
    digest.addData(Footer);
    // Written after the commit: if the process ends in between, the old digest does not match the
    // new file, and open() falls back to checking the entries. Table and runs are released only
    // from here on, so after Failed or Damaged the changes are still held.
    writeDigest(digest.result());
    m_runs.clear();
    m_table.clear();
    m_tableBytes = 0;
    m_fileIsBase = true;
    return WriteResult::Written;
}

void OGWebsiteExporterSiteIndex::writeDigest(const QByteArray& digest) const
{
    // Without it the next open reads the whole file instead.
    QSaveFile file(QDir(m_folder).filePath(DigestFileName));
    // One line of hexadecimal digits; open() trims the line break before decoding.
    if (file.open(QIODevice::WriteOnly) && file.write(digest.toHex() + '\n') > 0)
        file.commit();
}
