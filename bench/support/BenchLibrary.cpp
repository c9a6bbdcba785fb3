/*
 * Sets up a scratch library under a given home folder and fills it with generated data for
 * benchmarks. A run begins with open(), which sets the environment and hands back the coordinator
 * that the generators and the content index work on. Content is computed from the item number, by
 * modulo steps or small seeded generators, so a given shape yields the same names, texts and links
 * on each run. The two library generators first save tags, labels, folders and tag collections in
 * a context of their own, then insert items in batches that refer to them by object ID. A failed
 * step goes through fail(), which ends the process, so callers need no error path.
 */
#include "bench/support/BenchLibrary.h"

#include "model/OGBlob.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGEncryptableItem.h"
#include "model/OGEncryptionKey.h"
#include "model/OGItem.h"
#include "model/OGLabel.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGPassword.h"
#include "model/OGScriptedPasswordPanels.h"
#include "model/OGSerialNumber.h"
#include "model/OGTagCollection.h"
#include "model/OGWebBookmark.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/richtext/AttributedString.h"
#include "platform/richtext/TextAttachment.h"
#include "platform/webarchive/WebArchive.h"
#include "platform/webarchive/WebResource.h"
#include "store/OGKeychainManager.h"
#include "store/OGPersistentStoreManager.h"
#include "store/search/OGBlobStringRepIndexingPolicy.h"
#include "store/search/OGManagedSearchIndex.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QUrl>

#include <array>
#include <cstdio>

using namespace objectstore;

namespace BenchLibrary {

namespace {

// makeItems() picks from this list with a literal `i % 7`, so the number of entries and that
// modulus have to change together.
constexpr qint32 Kinds[] = {OGItem::NoteKind,         OGItem::PDFArchiveKind, OGItem::WebArchiveKind,
                            OGItem::ImageArchiveKind, OGItem::PasswordKind,   OGItem::SerialNumberKind,
                            OGItem::WebBookmarkKind};

// Some words hold accented letters, so readers convert them with fromUtf8(); fromLatin1() would
// garble them. They also give sorting and searching something beyond ASCII to work on.
const char* const Words[] = {"Invoice", "recipe",  "Meeting", "éclair", "Travel", "notes",   "Übersicht",
                             "garden",  "Tax",     "letter",  "Zebra",  "alpha",  "Project", "manual",
                             "Receipt", "journal", "Straße",  "idea",   "Budget", "photo",   "Contract"};
constexpr int WordCount = int(sizeof(Words) / sizeof(Words[0]));

} // namespace

// std::exit() runs static destructors but does not unwind the stack, so local objects of the
// callers, a QTemporaryDir for example, are not destroyed and their clean-up does not happen.
void fail(const QString& what)
{
    std::printf("failed: %s\n", qPrintable(what));
    std::fflush(stdout);
    std::exit(1);
}

// Only computes the pairs; nothing is set or created here. For "/tmp/b" it yields HOME=/tmp/b,
// XDG_DATA_HOME=/tmp/b/data and so on. A relative `home` stays relative, so it then depends on the
// working directory of whichever process uses it.
std::vector<std::pair<QByteArray, QByteArray>> homeEnvironment(const QString& home)
{
    const QDir folder(home);
    std::vector<std::pair<QByteArray, QByteArray>> environment = {{"HOME", QFile::encodeName(folder.path())}};
    for (const auto& [name, sub] : {std::pair{"XDG_DATA_HOME", "data"},
                                    {"XDG_CONFIG_HOME", "config"},
                                    {"XDG_CACHE_HOME", "cache"},
                                    {"XDG_STATE_HOME", "state"}})
        environment.emplace_back(name, QFile::encodeName(folder.filePath(QString::fromLatin1(sub))));
    return environment;
}

// Takes only the path. The caller keeps `home` alive for as long as the library is in use, because
// a QTemporaryDir by default removes its folder when destroyed.
std::shared_ptr<PersistentStoreCoordinator> open(const QTemporaryDir& home)
{
    return open(home.path());
}

std::shared_ptr<PersistentStoreCoordinator> open(const QString& home)
{
    if (!QDir().mkpath(home))
        fail(QStringLiteral("cannot make %1").arg(home));
    // The variables are set before the manager is asked for its coordinator below, so that the
    // library is made inside `home` and not in the user's own folders.
    for (const auto& [name, value] : homeEnvironment(home))
        qputenv(name.constData(), value);
    auto& manager = OGPersistentStoreManager::sharedManager();
    std::shared_ptr<PersistentStoreCoordinator> coordinator = manager.persistentStoreCoordinator();
    if (!coordinator)
        fail(QStringLiteral("the store manager made no stack"));
    QElapsedTimer waiting;
    waiting.start();
    // The collections appear while events are handled, so this thread has to keep its event loop
    // turning. Each pass is limited to 50 ms, which lets the 60 second limit be checked even when
    // events keep coming. A QCoreApplication must exist by now.
    while (!OGBuiltInSmartCollectionManager::sharedManager().hasCreatedBuiltInSmartCollections()) {
        if (waiting.elapsed() > 60000)
            fail(QStringLiteral("the built-in collections were never made"));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    if (coordinator->stores().size() != 2)
        fail(QStringLiteral("expected the SQLite and the in-memory store"));
    return coordinator;
}

// A count of 25000 makes three batches, starting at 0, 10000 and 20000, the last one of 5000
// items. A count of 0 makes nothing.
void makeItems(const std::shared_ptr<PersistentStoreCoordinator>& coordinator, int count)
{
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC);
    for (int first = 0; first < count; first += 10000) {
        // A new context for each batch: its objects go away with it after the save, so memory does
        // not grow with `count`.
        OGManagedObjectContext context(coordinator);
        for (int i = first; i < std::min(count, first + 10000); ++i) {
            // Plain rows of the item table: the figures are about listing them.
            ObjectRef item = context.insertNewObject(QStringLiteral("Note"));
            // Values are written as primitives, past the setters, which would do further work such
            // as stamping the modification date. Item 25 is named "garden recipe 25": 25 * 7 % 21
            // is 7 and 25 / 21 is 1.
            item->setPrimitiveValue(u"name", QStringLiteral("%1 %2 %3")
                                                 .arg(QString::fromUtf8(Words[(i * 7) % WordCount]),
                                                      QString::fromUtf8(Words[(i / WordCount) % WordCount]))
                                                 .arg(i));
            // Only the kind column varies; the entity of the row stays Note whatever the kind
            // says.
            item->setPrimitiveValue(u"kind", Kinds[i % 7]);
            item->setPrimitiveValue(u"flagged", i % 10 == 0);
            item->setPrimitiveValue(u"inTrash", i % 20 == 0);
            item->setPrimitiveValue(u"hasTags", i % 3 == 0);
            item->setPrimitiveValue(u"hasFolderCollections", i % 4 == 0);
            // The step of 7919 seconds wraps at one year, 31536000 seconds: item 3982 lies
            // 31533458 seconds after the start, near the end of the year, and item 3983 falls back
            // to 5377. The product is taken in 64 bits because it would pass the range of int
            // after item 271181.
            item->setPrimitiveValue(u"dateModified", start.addSecs(qint64(i) * 7919 % (365 * 86400)));
        }
        if (auto saved = context.save(); !saved)
            fail(saved.error().localizedDescription());
    }
}

QString storePath()
{
    return OGPersistentStoreManager::sharedManager().primaryStorePath();
}

namespace {

// The entity of item `i`: half are notes, the rest of the other kinds in turn.
QString entityOfItem(int i)
{
    static const char* const others[] = {"WebBookmark", "PDFArchive",   "Password",
                                         "WebArchive",  "SerialNumber", "ImageArchive"};
    // Odd items walk through the list by i / 2: item 1 is a WebBookmark, item 3 a PDFArchive, item
    // 11 an ImageArchive, and item 13 starts over with WebBookmark.
    return i % 2 == 0 ? QStringLiteral("Note") : QString::fromLatin1(others[(i / 2) % 6]);
}

// About `bytes` of words, different for each note.
QString noteText(int i, int bytes)
{
    // The length is measured in UTF-16 units, so the UTF-8 form is a little longer where accented
    // words occur. The last word may run past `bytes` by a few characters, which the extra 32 in
    // the reserve covers.
    QString text;
    text.reserve(bytes + 32);
    // The multiplier is odd, so different item numbers give different starting states, and
    // unsigned arithmetic wraps without harm.
    quint32 state = quint32(i) * 2654435761u + 1;
    while (text.size() < bytes) {
        state = state * 1664525u + 1013904223u;
        // The word comes from the upper bits, since the low bits of such a generator repeat after
        // a few steps. The line below makes use of that: the low four bits pass through all
        // sixteen values in turn, so a sentence ends after every sixteenth word.
        text += QString::fromUtf8(Words[(state >> 16) % WordCount]);
        text += (state & 0xF) == 0 ? QStringLiteral(".\n") : QStringLiteral(" ");
    }
    return text;
}

// The object is inserted but not saved; the caller saves the context and reads the object's ID
// afterwards.
ObjectRef insertNamed(OGManagedObjectContext& context, const QString& entity, const QString& name)
{
    ObjectRef object = context.insertNewObject(entity);
    object->setValue(u"name", name);
    return object;
}

} // namespace

// Works in two stages with separate contexts: the shared objects are made and saved in the inner
// block, and only their IDs are carried over to the context that makes the items. The counters in
// `made` are raised as each item gets its property, so they describe what was really inserted.
GeneratedLibrary makeLibrary(const std::shared_ptr<PersistentStoreCoordinator>& coordinator, const LibraryShape& shape)
{
    GeneratedLibrary made;
    QList<ManagedObjectID> tagIDs, labelIDs, folderIDs;
    {
        // Tags, labels, folders and tag collections first, so that the items'
        // batches can refer to them by ID.
        OGManagedObjectContext context(coordinator);
        QList<ObjectRef> tags, labels, folders;
        for (int t = 0; t < shape.tags; ++t)
            tags.append(insertNamed(context, QStringLiteral("Tag"),
                                    QStringLiteral("%1-%2").arg(QString::fromUtf8(Words[t % WordCount])).arg(t)));
        static const char* const labelNames[] = {"Red", "Orange", "Yellow", "Green", "Blue", "Purple", "Grey"};
        // Names repeat after seven labels; the display index keeps counting, so it still tells
        // them apart.
        for (int l = 0; l < shape.labels; ++l) {
            ObjectRef label = insertNamed(context, QStringLiteral("Label"), QString::fromLatin1(labelNames[l % 7]));
            label->setValue(u"displayIndex", l);
            labels.append(label);
        }
        // Index 0 is the large folder. The item loop relies on that position when it assigns
        // folder 0.
        for (int f = 0; f < shape.folders; ++f)
            folders.append(insertNamed(context, QStringLiteral("FolderCollection"),
                                       f == 0 ? QStringLiteral("Large Folder") : QStringLiteral("Folder %1").arg(f)));
        made.largeFolderName = QStringLiteral("Large Folder");
        for (int c = 0; c < shape.tagCollections; ++c) {
            ObjectRef collection =
                insertNamed(context, QStringLiteral("TagCollection"), QStringLiteral("Tag Collection %1").arg(c + 1));
            collection->setValue(u"tagCollectionBehavior", qint32(OGTagCollection::AnyTagBehavior));
            ObjectSet chosen;
            // The two steps spread the choice: with 1000 tags, collection 0 takes tags 0, 11 and
            // 22, and collection 1 takes 37, 48 and 59. Where two picks coincide, the set holds
            // fewer tags.
            for (int k = 0; k < shape.tagsPerTagCollection; ++k)
                chosen.insert(tags.value((c * 37 + k * 11) % shape.tags));
            collection->setValue(u"tags", QVariant::fromValue(chosen));
        }
        made.tagCollectionName = QStringLiteral("Tag Collection 1");
        if (auto saved = context.save(); !saved)
            fail(saved.error().localizedDescription());
        // IDs are collected once the save has succeeded, because the context of the items looks
        // these objects up through them.
        for (const ObjectRef& tag : tags)
            tagIDs.append(tag->objectID());
        for (const ObjectRef& label : labels)
            labelIDs.append(label->objectID());
        for (const ObjectRef& folder : folders)
            folderIDs.append(folder->objectID());
    }

    const QDateTime start = QDateTime::fromSecsSinceEpoch(1500000000, Qt::UTC);
    constexpr int Batch = 5000;
    // One context serves all batches, unlike in makeItems(), so that the tags, labels and folders
    // it has loaded remain available from batch to batch.
    OGManagedObjectContext context(coordinator);
    for (int first = 0; first < shape.items; first += Batch) {
        for (int i = first; i < std::min(shape.items, first + Batch); ++i) {
            const QString entity = entityOfItem(i);
            ObjectRef item = context.insertNewObject(entity);
            item->setValue(u"name", QStringLiteral("%1 %2 %3")
                                        .arg(QString::fromUtf8(Words[(i * 7) % WordCount]),
                                             QString::fromUtf8(Words[(i / WordCount) % WordCount]))
                                        .arg(i));
            if (entity == u"Note") {
                auto note = std::dynamic_pointer_cast<OGNote>(item);
                // The text goes through the note's own setter, not a plain value, so that what the
                // note derives from its text is made as well.
                if (!note || !note->setAttributedStringValue(AttributedString(noteText(i, shape.noteBytes))))
                    fail(QStringLiteral("a note's text could not be set"));
                ++made.notes;
            }
            ObjectSet tags;
            // The step spreads an item's tags over the whole range: with 1000 tags and 10 per item
            // it is 100, so item 5 gets tags 5, 105, 205 and on to 905. With fewer tags than
            // tagsPerItem the step is 0 and the item gets a single tag.
            for (int k = 0; k < shape.tagsPerItem && shape.tags > 0; ++k)
                tags.insert(context.objectWithID(tagIDs[(i + k * (shape.tags / shape.tagsPerItem)) % shape.tags]));
            item->setValue(u"tags", QVariant::fromValue(tags));
            // The flag is stored apart from the relationship, so it is set here from the same set
            // to keep the two in agreement.
            item->setValue(u"hasTags", !tags.isEmpty());
            if (i % 3 == 0 && !labelIDs.isEmpty()) {
                item->setValue(u"label",
                               QVariant::fromValue(context.objectWithID(labelIDs[(i / 3) % labelIDs.size()])));
                ++made.labelled;
            }
            // The large folder takes every item below its size among the
            // even ones; the small folders share the odd ones.
            int folder = -1;
            // With the defaults the even items 0 to 9998 go to the large folder. The odd items up
            // to 9499 are dealt over the 19 small folders, 250 each: item 9499 has i / 2 = 4749,
            // and 4749 % 19 is 18, so it lands in folder 19. For other items `folder` stays -1,
            // meaning none.
            if (i % 2 == 0 && i / 2 < shape.largeFolderItems)
                folder = 0;
            else if (i % 2 == 1 && shape.folders > 1 && i / 2 < shape.smallFolderItems * (shape.folders - 1))
                folder = 1 + (i / 2) % (shape.folders - 1);
            if (folder >= 0) {
                item->setValue(u"folderCollections",
                               QVariant::fromValue(ObjectSet{context.objectWithID(folderIDs[folder])}));
                made.inLargeFolder += folder == 0;
            }
            item->setValue(u"hasFolderCollections", folder >= 0);
            const bool flagged = i % 20 == 0;
            // The remainder 7 makes these items odd and never a multiple of 20, so trashed items
            // are neither notes, nor flagged, nor in the large folder.
            const bool trashed = i % 100 == 7;
            item->setValue(u"flagged", flagged);
            made.flagged += flagged;
            // Same scheme as in makeItems() but over four years: the offset wraps after item
            // 15929, and item 15930 is back at 5670 seconds.
            const QDateTime modified = start.addSecs(qint64(i) * 7919 % (4 * 365 * 86400));
            item->setValue(u"dateCreated", modified);
            if (trashed) {
                item->setValue(u"inTrash", true);
                item->setValue(u"dateTrashed", modified);
                ++made.inTrash;
            }
            // Last: the setters above stamp the modification date.
            item->setPrimitiveValue(u"dateModified", modified);
            ++made.items;
        }
        if (auto saved = context.save(); !saved)
            fail(saved.error().localizedDescription());
        // The saved items, their blobs and texts go back to faults and out of
        // the context. The tags, labels and folders stay: emptying the
        // context would read each tag's growing item set back at the next
        // batch, which made the run twice as long.
        for (const ObjectRef& object : context.registeredObjects()) {
            // Runs only after the save has succeeded, so the values dropped here are already in
            // the store.
            const QString entity = object->entity()->name();
            if (entity != u"Tag" && entity != u"Label" && entity != u"FolderCollection")
                context.refresh(object, false);
        }
        // Has to follow the loop, which is what turns the saved objects into faults that can be
        // let go.
        context.forgetUnusedFaults();
    }
    return made;
}

namespace {

// A deterministic stream of bytes, so that the same shape makes the same content.
class ContentRandom
{
public:
    // Uses the same recurrence as noteText(). Multiplying by an odd constant keeps neighbouring
    // seeds, such as successive item numbers, from starting close together.
    explicit ContentRandom(quint32 seed) : m_state(seed * 2654435761u + 1) {}
    quint32 next()
    {
        m_state = m_state * 1664525u + 1013904223u;
        return m_state;
    }
    QByteArray bytes(qsizetype count)
    {
        // The buffer starts uninitialised because the loop writes each byte of it.
        QByteArray out(count, Qt::Uninitialized);
        // The top byte of the state is used, as the low bits repeat quickly and would let the
        // noise compress.
        for (qsizetype i = 0; i < count; ++i)
            out[i] = char(next() >> 24);
        return out;
    }

private:
    quint32 m_state;
};

// The CRC-32 that PNG requires for its chunks, in the bit-reversed form with polynomial
// 0xEDB88320, handled a byte at a time.
quint32 crc32(const QByteArray& data)
{
    // Built on the first call and kept for later ones; initialisation of a local static is
    // thread-safe in C++.
    static const auto table = [] {
        std::array<quint32, 256> entries{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    // The register starts with all bits set and is inverted at the end, as the PNG checksum
    // demands. Empty data therefore gives 0.
    quint32 c = 0xFFFFFFFFu;
    for (const char byte : data)
        c = table[(c ^ quint8(byte)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// PNG stores its numbers with the most significant byte first, whatever the machine's own order:
// 256 becomes 00 00 01 00.
void appendBigEndian(QByteArray& out, quint32 value)
{
    out.append(char(value >> 24)).append(char(value >> 16)).append(char(value >> 8)).append(char(value));
}

void appendPngChunk(QByteArray& png, const char* type, const QByteArray& data)
{
    // The length counts the data alone, while the checksum below covers the type and the data.
    // Mixing up the two ranges makes readers reject the image.
    appendBigEndian(png, quint32(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    png.append(typed);
    appendBigEndian(png, crc32(typed));
}

// A real PNG of noise (which does not compress) of about `bytes` bytes.
QByteArray noisePng(int bytes, quint32 seed)
{
    const int width = 256;
    // A row takes 769 bytes, a filter byte and 256 pixels of three bytes. 4096 bytes thus give 5
    // rows and 2500000 give 3250. Small sizes are raised to one row, since a PNG may not have a
    // height of 0, so asking for 600 bytes still gives 769 before compression.
    const int height = std::max(1, bytes / (width * 3 + 1));
    ContentRandom random(seed);
    QByteArray raw;
    raw.reserve(height * (width * 3 + 1));
    // Each row begins with a 0 byte, the PNG filter type for unfiltered data, followed by its
    // pixels.
    for (int row = 0; row < height; ++row)
        raw.append('\0').append(random.bytes(width * 3));
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    appendBigEndian(header, width);
    appendBigEndian(header, quint32(height));
    // In order: 8 bits per channel, colour type 2 (RGB), and the standard compression, filter and
    // no interlacing. With width and height this makes the 13 bytes an IHDR chunk must have.
    header.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0));
    appendPngChunk(png, "IHDR", header);
    // qCompress's zlib stream follows its own four-byte length.
    appendPngChunk(png, "IDAT", qCompress(raw, 1).mid(4));
    appendPngChunk(png, "IEND", {});
    return png;
}

// Words that PDF strings hold without escapes or encodings.
const char* const AsciiWords[] = {"quarterly", "report", "invoice", "garden", "manual", "receipt", "letter", "budget"};

// A small PDF with one page of text, of about `bytes` bytes.
QByteArray pdfWithText(int number, int bytes)
{
    QByteArray stream = "BT /F1 11 Tf 72 760 Td (Document " + QByteArray::number(number) + ") Tj";
    ContentRandom random{quint32(number)};
    // The 400 bytes held back make room for the other objects, the cross-reference table and the
    // trailer. The size is checked before each line, so the last one may pass the mark; when
    // `bytes` is 400 or less only the title line is written.
    while (stream.size() < bytes - 400) {
        stream += " 0 -13 Td (";
        for (int w = 0; w < 8; ++w)
            stream += QByteArray(AsciiWords[random.next() % 8]) + ' ';
        stream += ") Tj";
    }
    stream += " ET";
    // Position decides the object number: the entry at index 0 becomes object 1. References such
    // as "4 0 R" depend on this order, so an object inserted in the middle means renumbering them.
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> "
        ">>",
        "<< /Length " + QByteArray::number(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // The offset is noted before the object is appended, since the cross-reference table needs
        // the position of its first byte. Object 1 starts at 9, right after the header line.
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // The count is one more than the objects because entry 0, the head of the free list, is listed
    // too. Entries must be exactly 20 bytes long, hence the ten padded digits and the space before
    // each newline: offset 9 is written as 0000000009.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
           + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// `bytes` sets the size of the HTML; the finished archive is larger, as it also stores the
// address, type and encoding of the page.
QByteArray webArchiveBytes(int number, int bytes)
{
    QByteArray html = "<html><head><title>Page " + QByteArray::number(number) + "</title></head><body>";
    ContentRandom random(quint32(number) + 7);
    while (html.size() < bytes) {
        html += "<p>";
        for (int w = 0; w < 12; ++w)
            html += QByteArray(AsciiWords[random.next() % 8]) + ' ';
        html += "</p>";
    }
    html += "</body></html>";
    const WebArchive archive(WebResource(html, QStringLiteral("https://example.org/pages/%1.html").arg(number),
                                         QStringLiteral("text/html"), QStringLiteral("UTF-8")));
    auto data = archive.data();
    if (!data)
        fail(data.error().debugDescription());
    return *data;
}

} // namespace

// The order matters throughout: the password panels are scripted before anything asks for a
// password, the key exists before the first item, and each item gets its content before it is
// encrypted. `panels` lives until the end of the function because encryption can ask again during
// the item loop.
GeneratedContent makeContentLibrary(const std::shared_ptr<PersistentStoreCoordinator>& coordinator,
                                    const ContentShape& shape)
{
    GeneratedContent made;
    made.masterPassword = shape.masterPassword;
    // Answers the panels of the key's set-up and of its requests.
    OGScriptedPasswordPanels panels;
    // Queues an answer only when none is waiting. Called before each step that may ask, it makes
    // sure that a request finds one, without unused answers piling up when nothing was asked.
    auto keepAnswering = [&] {
        if (panels.pendingAnswers(OGScriptedPasswordPanels::Panel::Authentication) == 0)
            panels.enterPassword(shape.masterPassword);
    };

    QList<ManagedObjectID> tagIDs, labelIDs, folderIDs;
    {
        OGManagedObjectContext context(coordinator);
        // A library that already has a key keeps it; shape.masterPassword then has to be the
        // password of that key. For a new key the password is queued first, because creating the
        // key asks for it.
        if (!OGEncryptionKey::defaultEncryptionKeyInManagedObjectContext(context)) {
            panels.setPassword(shape.masterPassword);
            if (auto created = OGEncryptionKey::createDefaultEncryptionKey(); !created)
                fail(created.error().debugDescription());
        }
        if (shape.storeDeviceSyncPassword) {
            if (auto stored = OGKeychainManager::sharedManager().setDeviceSyncPassword(shape.masterPassword); !stored)
                fail(stored.error().debugDescription());
        }
        QList<ObjectRef> tags;
        for (int t = 0; t < shape.tags; ++t)
            tags.append(insertNamed(context, QStringLiteral("Tag"),
                                    QStringLiteral("%1-%2").arg(QString::fromUtf8(Words[t % WordCount])).arg(t)));
        static const char* const labelNames[] = {"Red", "Orange", "Yellow", "Green", "Blue", "Purple", "Grey"};
        // Runs parallel to labelNames. From the eighth label on the name is numbered and the
        // colours start over: index 7 is "Label 8" in the first colour.
        static const OGLabelColor labelColors[] = {{1, 0, 0, 1},    {1, 0.5, 0, 1}, {1, 1, 0, 1},      {0, 0.75, 0, 1},
                                                   {0, 0.25, 1, 1}, {0.5, 0, 1, 1}, {0.5, 0.5, 0.5, 1}};
        QList<ObjectRef> labels;
        for (int l = 0; l < shape.labels; ++l) {
            auto label = std::dynamic_pointer_cast<OGLabel>(context.insertNewObject(QStringLiteral("Label")));
            label->setName(l < 7 ? QString::fromLatin1(labelNames[l]) : QStringLiteral("Label %1").arg(l + 1));
            label->setColor(labelColors[l % 7]);
            label->setDisplayIndex(l);
            labels.append(label);
        }
        QList<ObjectRef> folders;
        for (int f = 0; f < shape.folders; ++f)
            folders.append(
                insertNamed(context, QStringLiteral("FolderCollection"), QStringLiteral("Folder %1").arg(f + 1)));
        // Testing for tags in the condition keeps the modulo below from dividing by zero; without
        // tags no collections are made.
        for (int c = 0; c < shape.tagCollections && shape.tags > 0; ++c) {
            ObjectRef collection =
                insertNamed(context, QStringLiteral("TagCollection"), QStringLiteral("Tag Collection %1").arg(c + 1));
            // Even numbers ask for all tags and odd ones for any, so both behaviours occur.
            // Collection 0 has tags 0 and 1, collection 1 has 2 and 3.
            collection->setValue(u"tagCollectionBehavior",
                                 qint32(c % 2 ? OGTagCollection::AnyTagBehavior : OGTagCollection::AllTagsBehavior));
            collection->setValue(u"tags", QVariant::fromValue(ObjectSet{tags.value((c * 2) % shape.tags),
                                                                        tags.value((c * 2 + 1) % shape.tags)}));
            ++made.tagCollections;
        }
        if (auto saved = context.save(); !saved)
            fail(saved.error().localizedDescription());
        for (const ObjectRef& tag : tags)
            tagIDs.append(tag->objectID());
        for (const ObjectRef& label : labels)
            labelIDs.append(label->objectID());
        for (const ObjectRef& folder : folders)
            folderIDs.append(folder->objectID());
        made.tags = tags.size();
        made.labels = labels.size();
        made.folders = folders.size();
    }

    // The large archives are image archives (item numbers 10k + 6) spread over the library.
    const int imageArchiveCount = shape.items / 10 + (shape.items % 10 > 6 ? 1 : 0);
    // With 10000 items there are 1000 image archives, and three large ones give a stride of 333.
    // The stride is at least 1 when large archives are wanted, and 0 stands for none.
    const int largeStride = shape.largeArchives > 0 ? std::max(1, imageArchiveCount / shape.largeArchives) : 0;
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1500000000, Qt::UTC);
    // Smaller than in makeLibrary(), since items carry whole archives that stay in memory until
    // their batch is saved and released.
    constexpr int Batch = 500;
    OGManagedObjectContext context(coordinator);
    // Checked before the first item, so a library without a key ends the run here and not halfway
    // through.
    const auto key = OGEncryptionKey::defaultEncryptionKeyInManagedObjectContext(context);
    if (!key)
        fail(QStringLiteral("the library has no encryption key"));
    for (int first = 0; first < shape.items; first += Batch) {
        for (int i = first; i < std::min(shape.items, first + Batch); ++i) {
            // The position in this list is the last digit of the item number. ImageArchive must
            // stay at index 6, since the count of image archives above is worked out from it.
            static const char* const entities[] = {"Note",         "Note",       "Note",         "Note",
                                                   "PDFArchive",   "WebArchive", "ImageArchive", "Password",
                                                   "SerialNumber", "WebBookmark"};
            const QString entity = QString::fromLatin1(entities[i % 10]);
            ObjectRef object = context.insertNewObject(entity);
            auto item = std::dynamic_pointer_cast<OGItem>(object);
            item->setName(QStringLiteral("%1 %2 %3").arg(entity).arg(i).arg(QString::fromUtf8(Words[i % WordCount])));
            // Whole rounds of ten, spread over the library (7 and 100 share no factor).
            const bool encrypt = (i / 10 * 7) % 100 < shape.encryptedPercent;

            if (entity == u"Note") {
                AttributedString text(noteText(i, shape.noteBytes));
                // Goes by rounds of ten, so all four notes of a chosen round get attachments: with
                // a value of 4 these are items 0 to 3, 40 to 43, 80 to 83 and so on. A value of 0
                // turns attachments off.
                if (shape.attachmentEvery > 0 && (i / 10) % shape.attachmentEvery == 0) {
                    text.append(AttributedString::fromAttachment(
                        TextAttachment(QStringLiteral("figure-%1.png").arg(i), noisePng(600, quint32(i)))));
                    text.append(AttributedString(QStringLiteral("\n")));
                    text.append(AttributedString::fromAttachment(
                        TextAttachment(QStringLiteral("notes-%1.txt").arg(i), noteText(i + 1, 200).toUtf8())));
                    ++made.notesWithAttachments;
                }
                if (auto set = std::static_pointer_cast<OGNote>(item)->setAttributedStringValue(text); !set)
                    fail(set.error().debugDescription());
                // Read back from the blob, as its size is only known once the note has stored the
                // text, and before the encryption further down changes the content.
                made.blobBytes += std::static_pointer_cast<OGBlobBasedItem>(item)->blob()->data().size();
                ++made.notes;
            } else if (entity.endsWith(u"Archive")) {
                QByteArray bytes;
                if (entity == u"PDFArchive") {
                    bytes = pdfWithText(i, shape.archiveBytes);
                    ++made.pdfArchives;
                } else if (entity == u"WebArchive") {
                    bytes = webArchiveBytes(i, shape.archiveBytes);
                    ++made.webArchives;
                } else {
                    const int number = i / 10;
                    // Picks the middle of each stride: with 1000 image archives and a stride of
                    // 333 these are numbers 166, 499 and 832, which are items 1666, 4996 and 8326.
                    // The count check stops further picks when the division leaves a remainder.
                    const bool large = largeStride > 0 && number % largeStride == largeStride / 2
                                       && made.largeArchives < shape.largeArchives;
                    bytes = noisePng(large ? shape.largeArchiveBytes : shape.archiveBytes, quint32(i));
                    item->setValue(u"imageType", QStringLiteral("public.png"));
                    made.largeArchives += large;
                    ++made.imageArchives;
                }
                std::static_pointer_cast<OGBlobBasedItem>(item)->blob()->setData(bytes);
                made.blobBytes += bytes.size();
            } else if (entity == u"Password") {
                auto password = std::static_pointer_cast<OGPassword>(item);
                password->setAccount(QStringLiteral("user%1@example.org").arg(i));
                password->setLocation(QStringLiteral("https://login.example.org/%1").arg(i));
                // Storing the secret encrypts it, which may bring up the password panel, so an
                // answer has to be ready.
                keepAnswering();
                if (auto set = password->setPassword(
                        QStringLiteral("secret-%1-%2").arg(i).arg(QString::fromUtf8(Words[i % WordCount])));
                    !set)
                    fail(set.error().debugDescription());
                ++made.passwords;
            } else if (entity == u"SerialNumber") {
                auto serial = std::static_pointer_cast<OGSerialNumber>(item);
                serial->setOwnerName(QStringLiteral("Owner %1").arg(i));
                serial->setOwnerEmail(QStringLiteral("owner%1@example.org").arg(i));
                // The number is padded to six digits, and the tail is scrambled from it: item 8
                // gets SN-000008-3310.
                serial->setSerialNumber(
                    QStringLiteral("SN-%1-%2").arg(i, 6, 10, QLatin1Char('0')).arg(i * 7919 % 10007));
                ++made.serialNumbers;
            } else {
                std::static_pointer_cast<OGWebBookmark>(item)->setURLString(
                    QStringLiteral("https://example.org/bookmarks/%1").arg(i));
                ++made.bookmarks;
            }
            // Comes after the content is set and its size counted. At 10 percent, rounds 0, 1 and
            // 15 are among those chosen, as 0, 7 and 105 % 100 = 5 are below 10. Seven items of a
            // chosen round qualify, so 10000 items give 700 encrypted ones.
            if (encrypt && (entity == u"Note" || entity.endsWith(u"Archive"))) {
                keepAnswering();
                if (!OGEncryptableItem::encryptItem(*std::static_pointer_cast<OGBlobBasedItem>(item),
                                                    OGRequestReasonEncrypting))
                    fail(QStringLiteral("%1 could not be encrypted").arg(item->name()));
                ++made.encrypted;
            }

            ObjectSet tags;
            // The item number also decides how many tags there are: item 7 gets three of the 200,
            // numbers 91, 162 and 33 (233 wrapped), and item 8 gets none.
            for (int k = 0; k < i % 4 && !tagIDs.isEmpty(); ++k)
                tags.insert(context.objectWithID(tagIDs[(i * 13 + k * 71) % tagIDs.size()]));
            if (!tags.isEmpty())
                item->setTags(tags);
            if (i % 3 == 0 && !labelIDs.isEmpty())
                item->setLabelObjectID(QVariant::fromValue(labelIDs[(i / 3) % labelIDs.size()]));
            if (i % 2 == 0 && !folderIDs.isEmpty())
                item->setFolderCollections({context.objectWithID(folderIDs[(i / 2) % folderIDs.size()])});
            item->setFlagged(i % 7 == 0);
            // A remainder of 49 implies a last digit of 9, so the trashed items are all web
            // bookmarks.
            if (i % 50 == 49) {
                item->setInTrash(true);
                ++made.inTrash;
            }
            // Last: the setters above stamp the modification date.
            item->setPrimitiveValue(u"dateModified", start.addSecs(qint64(i) * 7919 % (4 * 365 * 86400)));
            ++made.items;
        }
        if (auto saved = context.save(); !saved)
            fail(saved.error().localizedDescription());
        for (const ObjectRef& object : context.registeredObjects()) {
            const QString entity = object->entity()->name();
            // As in makeLibrary(), the shared objects stay loaded. The encryption key stays too,
            // since later batches still encrypt under it.
            if (entity != u"Tag" && entity != u"Label" && entity != u"FolderCollection" && entity != u"EncryptionKey")
                context.refresh(object, false);
        }
        context.forgetUnusedFaults();
    }
    return made;
}

// The coordinator, file and policy are set before opening, because the index needs them to do its
// work. The file lies in the shared manager's data folder, so open() has to come first. The index
// is returned open, and closing it is up to the caller.
std::shared_ptr<OGManagedSearchIndex> openContentIndex(const std::shared_ptr<PersistentStoreCoordinator>& coordinator,
                                                       const QVariantMap& options)
{
    auto index = std::make_shared<OGManagedSearchIndex>();
    index->setPersistentStoreCoordinator(coordinator);
    index->setFileURL(QUrl::fromLocalFile(QDir(OGPersistentStoreManager::sharedManager().applicationDataFolder())
                                              .filePath(QStringLiteral("ContentIndex.skindex"))));
    index->setIndexingPolicy(
        std::make_shared<OGBlobStringRepIndexingPolicy>(coordinator->model()->entity(u"BlobStringRep")));
    if (auto opened = index->openWithOptions(options); !opened)
        fail(opened.error().debugDescription());
    // Waiting here means that a benchmark which starts timing afterwards does not measure leftover
    // indexing work.
    if (!index->waitUntilIdle(600000))
        fail(QStringLiteral("the content index never finished"));
    return index;
}

void buildContentIndex(const std::shared_ptr<PersistentStoreCoordinator>& coordinator)
{
    // Rebuilt here, in the foreground: the application finds it complete and
    // only opens it.
    auto index = openContentIndex(coordinator, {{OGManagedSearchIndex::AutomaticallyRebuildIndexOption, true},
                                                {OGManagedSearchIndex::OverrideSearchIndexLockfileOption, true}});
    // Closed explicitly, and not left to the destructor, so that an error while closing ends the
    // run with a message.
    if (auto closed = index->close(); !closed)
        fail(closed.error().debugDescription());
}

} // namespace BenchLibrary
