/*
 * Follows a note's text from the stored bytes to everything that reads or changes it: decoding,
 * repair of missing attributes, export, scripting, pasteboard and undo. init() opens a new library
 * for each test and installs the key access and the scripting policy, which tests replace midway
 * to take a key away or to let scripts in; cleanup() removes them again. Where the stored form
 * matters, a test saves and reads the note through another context, so that decoding starts from
 * the saved bytes and not from text still held in memory. Python and pandoc act as independent
 * readers and writers of the formats.
 */
#include "CaptureLog.h"
#include "LibraryStack.h"

#include "model/OGBlob.h"
#include "model/OGEncryptionKeyServices.h"
#include "model/OGNote.h"
#include "model/OGNoteBlob.h"

#include "foundation/OGDebugRuntime.h"
#include "foundation/StringExtensions.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/UndoManager.h"
#include "platform/richtext/RtfWriter.h"
#include "platform/richtext/RtfdPackage.h"
#include "support/CoreServices.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <thread>
#include <unistd.h>

using namespace objectstore;

namespace {

// Every encrypted note in these tests uses this one key, so a note that has been locked can be
// opened again with the bytes it was encrypted with.
const QByteArray MasterKey = QByteArray::fromHex(
    "1f2e3d4c5b6a79880102030405060708090a0b0c0d0e0f10112233445566778899aabbccddeeff0011223344556677");

// A key that is either cached or not available at all.
void installKeys(TestServices& services, bool available)
{
    // An empty array means that there is no key. Both callbacks give the same answer, so with
    // available set to false asking for a key fails just as the look into the cache does. They
    // hold their own copy of the flag and stay valid after this function returns.
    OGBlob::KeyAccess access;
    access.cachedKey = [available](const ObjectRef&) { return available ? MasterKey : QByteArray(); };
    access.requestKey = [available](const ObjectRef&, int, bool, bool) { return available ? MasterKey : QByteArray(); };
    services.install(&OGBlob::setKeyAccess, access);
}

// Answers true for a single policy key, and for that one only when allowed is true; any other key
// is refused. The callback keeps the value it was made with, so a test changes the policy by
// calling this again.
void installScriptingPolicy(bool allowed)
{
    OGEncryptionKeyServices services;
    services.policyForKey = [allowed](const QString& key) {
        return allowed && key == QStringLiteral("OGSecPolicyAllowScriptingAccessToEncryptedItems");
    };
    OGEncryptionKeyServices::install(services);
}

// Sets both a font and a paragraph style. Text made with these attributes counts as complete for
// OGNoteBlob::shouldFixMissingAttributes(), so what a test puts in is not altered by the repair.
TextAttributes font(const QString& family, qreal size)
{
    TextAttributes attributes;
    attributes.fontFamily = family;
    attributes.fontSize = size;
    attributes.paragraphStyle = ParagraphStyle();
    return attributes;
}

// Bold, italic, a colour and a link in one text.
AttributedString styledText()
{
    AttributedString text(QStringLiteral("Plain start, "), font(QStringLiteral("Helvetica"), 12));
    TextAttributes bold = font(QStringLiteral("Helvetica"), 12);
    bold.bold = true;
    text.append(QStringLiteral("bold words"), bold);
    TextAttributes italicRed = font(QStringLiteral("Times"), 14);
    italicRed.italic = true;
    italicRed.foregroundColor = QColor(200, 0, 0);
    text.append(QStringLiteral(", red italics"), italicRed);
    TextAttributes link = font(QStringLiteral("Helvetica"), 12);
    link.link = QStringLiteral("https://example.org/page");
    // The link covers this whole run. The run also brings a paragraph break and a letter outside
    // ASCII into each test that uses the text.
    text.append(QStringLiteral(" and a link.\nSecond paragraph with Ümlaut."), link);
    return text;
}

// Lets texts be compared whatever their line breaks are, as pandoc wraps long lines and puts an
// empty line between paragraphs: "link.\n\nSecond" and "link.\nSecond" both become "link. Second".
QString normalizedWhitespace(QString text)
{
    return text.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" ")).trimmed();
}

} // namespace

class OGNoteTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void storedFormatIsFlatRtfd();
    void decodingBadContent_data();
    void decodingBadContent();
    void damagedNoteIsReportedAndKept_data();
    void damagedNoteIsReportedAndKept();
    void repairOfMissingAttributes_data();
    void repairOfMissingAttributes();
    void exportType_data();
    void exportType();
    void rtfExportReadsBackWithPandoc();
    void preparedExport_data();
    void preparedExport();
    void plainTextExport_data();
    void plainTextExport();
    void rtfdExportFolder();
    void exportOfEncryptedNote();
    void appendAndPrepend_data();
    void appendAndPrepend();
    void scriptingAccessToEncryptedNote();
    void pasteboard();
    void undoOfEncryptedTextHoldsNoCleartext();

private:
    // With an empty text the setter is not called, so the note keeps the content it was inserted
    // with. The setter also repairs missing attributes, so a test that needs bytes stored exactly
    // as given has to write to the blob instead.
    std::shared_ptr<OGNote> newNote(const AttributedString& text = {})
    {
        auto note = std::dynamic_pointer_cast<OGNote>(m_context->insertNewObject(QStringLiteral("Note")));
        if (!text.isEmpty())
            (void)note->setAttributedStringValue(text);
        return note;
    }
    // The cipher and the key are set before the text, so that the text is stored under them from
    // the start. The note comes back open, with its cleartext still cached; a test that needs it
    // locked calls discardCleartextDataCache() afterwards.
    std::shared_ptr<OGNote> newEncryptedNote(const AttributedString& text)
    {
        auto note = newNote();
        auto blob = note->noteBlob();
        blob->setCipher(OGBlob::PreferredCipher);
        blob->setEncryptionKey(m_context->insertNewObject(QStringLiteral("EncryptionKey")));
        blob->setAttributedString(text);
        return note;
    }
    QString path(const QString& name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
    // Made anew for each test, because several tests write preferences to the standard user
    // defaults.
    std::optional<DefaultsServices> m_defaults;
    LibraryStack m_stack;
    std::unique_ptr<OGManagedObjectContext> m_context;
    TestServices m_services;
};

void OGNoteTest::init()
{
    m_defaults.emplace();
    OGDebugRuntime::sharedRuntime();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_stack.open(path(QStringLiteral("Library.sqlite"))));
    m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
    // Each test starts with a key at hand and with scripts kept out of encrypted notes. Tests that
    // need anything else call these two functions again.
    installKeys(m_services, true);
    installScriptingPolicy(false);
}

void OGNoteTest::cleanup()
{
    // Takes things down from the top: first the context, then the stack under it, then the
    // services. Installing an empty set of key services drops the policy callback, so it does not
    // last beyond the test.
    m_context.reset();
    m_stack.close();
    m_services.end();
    OGEncryptionKeyServices::install({});
    m_defaults.reset();
}

void OGNoteTest::storedFormatIsFlatRtfd()
{
    AttributedString text = styledText();
    text.append(
        AttributedString::fromAttachment(TextAttachment(QStringLiteral("plan.txt"), QByteArray("attached plan"))));
    auto note = newNote(text);
    QVERIFY_OK(m_context->save());

    // What is stored is a zip that Python reads, "TXT.rtf" first, with the attachment beside it.
    const QByteArray stored = note->blob()->bytes();
    QFile file(path(QStringLiteral("stored.zip")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(stored);
    file.close();
    // Python's zipfile shares no code with the writer, so an error made alike in our writing and
    // reading would still show. The script prints the entry names on the first line and the
    // content of the attachment on the second, which is how the output is taken apart below.
    const ProcessResult listing = runPython(QStringLiteral("import sys, zipfile\n"
                                                           "z = zipfile.ZipFile(sys.argv[1])\n"
                                                           "print(' '.join(z.namelist()))\n"
                                                           "print(z.read('plan.txt').decode())"),
                                            {file.fileName()});
    QVERIFY2(listing.ok(), listing.report().constData());
    const QStringList lines = QString::fromUtf8(listing.out).split(QLatin1Char('\n'));
    // The space after the name is part of the check: it makes sure that the first entry is called
    // exactly "TXT.rtf" and that another one follows it.
    QVERIFY2(lines.value(0).startsWith(QStringLiteral("TXT.rtf ")), listing.out.constData());
    QVERIFY(lines.value(0).contains(QStringLiteral("plan.txt")));
    QCOMPARE(lines.value(1), QStringLiteral("attached plan"));

    // Another context decodes the same text, styles and attachment included.
    OGManagedObjectContext other(m_stack.coordinator);
    auto again = std::dynamic_pointer_cast<OGNote>(*other.existingObjectWithID(note->objectID()));
    const AttributedString read = *again->attributedStringValue();
    QCOMPARE(read.string(), text.string());
    // Styles are looked up by searching for the words that carry them, so the checks do not depend
    // on fixed offsets into the text.
    QVERIFY(read.attributesAt(text.string().indexOf(QStringLiteral("bold"))).bold);
    const TextAttributes& red = read.attributesAt(text.string().indexOf(QStringLiteral("red italics")));
    QVERIFY(red.italic);
    QCOMPARE(red.foregroundColor, QColor(200, 0, 0));
    QCOMPARE(read.attributesAt(text.string().indexOf(QStringLiteral("and a link"))).link,
             QStringLiteral("https://example.org/page"));
    QCOMPARE(read.attachments().size(), 1);
    QCOMPARE(read.attachments().first().second.contents(), QByteArray("attached plan"));
    // An attachment stands in the text as the character U+FFFC, which the text record leaves out.
    // remove() changes the string it is called on, hence the copy.
    QCOMPARE(again->textRecordString(), QString(text.string()).remove(QChar(0xFFFC)));
}

void OGNoteTest::decodingBadContent_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("text");
    // Empty content is readable and means a note without text. It must not be confused with
    // content that cannot be decoded, for which decodeContent() has no value at all.
    QTest::newRow("empty") << QByteArray("") << true << "";
    QTest::newRow("bare RTF") << QByteArray("{\\rtf1\\ansi hello {\\b there}}") << true << "hello there";
    QTest::newRow("not a note") << QByteArray("just some bytes") << false << "";
    const QByteArray flat = OGNoteBlob::encodeContent(AttributedString(QStringLiteral("cut short")));
    // A zip keeps its directory at the end, so the first half of one has lost it.
    QTest::newRow("truncated zip") << flat.left(flat.size() / 2) << false << "";
    // The signature and 18 zero bytes make up the end record of a zip with no entries. The archive
    // itself is well formed; what it lacks is the text.
    QTest::newRow("zip without TXT.rtf") << QByteArray("PK\x05\x06" + QByteArray(18, '\0')) << false << "";
}

void OGNoteTest::decodingBadContent()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, readable);
    QFETCH(QString, text);
    auto decoded = OGNoteBlob::decodeContent(bytes);
    QCOMPARE(decoded.has_value(), readable);
    if (readable) {
        QCOMPARE(decoded->string(), text);
        return;
    }
    // A note with such bytes reads as no text and keeps its bytes.
    auto note = newNote();
    // The bytes go straight into the blob, past the encoder. The message has to appear while they
    // are being set, which shows that decoding is tried at that moment, and it names the note by
    // its uuid.
    const QString log = captureLog([&] { note->blob()->setBytes(bytes); });
    QCOMPARE(log.count(QStringLiteral("Exception raised while decoding contents for Note ID ") + note->uuid()), 1);
    // Logged once per content, not at every read.
    QVERIFY(captureLog([&] { QVERIFY(!note->attributedStringValue()); }).isEmpty());
    QCOMPARE(note->blob()->bytes(), bytes);
    QVERIFY(note->textRecordString().isEmpty());
}

void OGNoteTest::damagedNoteIsReportedAndKept_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("changed byte in the deflated text") << QStringLiteral("deflated");
    QTest::newRow("deflated text that ends early") << QStringLiteral("early end");
    QTest::newRow("changed byte in a stored entry") << QStringLiteral("stored");
}

void OGNoteTest::damagedNoteIsReportedAndKept()
{
    QFETCH(QString, damage);
    AttributedString text = styledText();
    // The extra paragraphs lengthen the entry, so that the byte changed in its middle and the half
    // that gets lost both fall well inside the text.
    for (int i = 0; i < 10; ++i)
        text.append(QStringLiteral("\nMore words to fill paragraph %1.").arg(i), font(QStringLiteral("Helvetica"), 12));
    auto note = newNote(text);
    QVERIFY_OK(m_context->save());

    // The flat form as our writer makes it, or as Python's zipfile stores it,
    // or deflated in two blocks of which the first claims to be the last: an
    // archive that inflates without complaint to half the text.
    QByteArray damaged = note->blob()->bytes();
    if (damage != u"deflated") {
        QFile rtf(path(QStringLiteral("TXT.rtf")));
        QVERIFY(rtf.open(QIODevice::WriteOnly));
        rtf.write(RtfWriter::rtf(text));
        rtf.close();
        const QString out = path(QStringLiteral("damaged.zip"));
        // For the early end the script sets the lowest bit of the deflated data, which marks the
        // first block as final. The full flush between the halves ends that block at a byte
        // boundary. The headers still carry the checksum and the length of the whole text, so they
        // alone show the loss: of 1000 bytes, 500 would come out without an error from the
        // inflater.
        const ProcessResult made = runPython(
            QStringLiteral(
                "import sys, zlib, struct, zipfile\n"
                "rtf = open(sys.argv[1], 'rb').read()\n"
                "if sys.argv[3] == 'stored':\n"
                "    with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_STORED) as z:\n"
                "        z.writestr('TXT.rtf', rtf)\n"
                "    sys.exit(0)\n"
                "c = zlib.compressobj(6, zlib.DEFLATED, -15)\n"
                "half = len(rtf) // 2\n"
                "data = bytearray(c.compress(rtf[:half]) + c.flush(zlib.Z_FULL_FLUSH) + c.compress(rtf[half:]) + "
                "c.flush())\n"
                "data[0] |= 1\n"
                "name, crc = b'TXT.rtf', zlib.crc32(rtf)\n"
                "local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0x800, 8, 0, 0, crc, len(data), len(rtf), "
                "len(name), 0) + name\n"
                "central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0x800, 8, 0, 0, crc, len(data), "
                "len(rtf), len(name), 0, 0, 0, 0, 0, 0) + name\n"
                "end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(local) + len(data), 0)\n"
                "open(sys.argv[2], 'wb').write(local + bytes(data) + central + end)\n"),
            {rtf.fileName(), out, damage});
        if (!made.ok())
            QSKIP_MISSING_TOOL(("python3 could not make the archive: " + made.report()).constData());
        QFile zip(out);
        QVERIFY(zip.open(QIODevice::ReadOnly));
        damaged = zip.readAll();
    }
    if (damage != u"early end") {
        // Zip headers store numbers with the low byte first: the bytes 0x34 0x12 give 0x1234. The
        // cast to uchar keeps bytes above 0x7F from turning negative.
        const auto u16 = [&](int at) { return int(uchar(damaged[at])) | int(uchar(damaged[at + 1])) << 8; };
        // The local header is 30 bytes long and is followed by the name and an extra field, whose
        // lengths are at 26 and 28. With the 7 characters of "TXT.rtf" and no extra field the data
        // starts at 37. The packed size is read from the same header, so this works for archives
        // that fill it in there and do not append it after the data.
        const int start = 30 + u16(26) + u16(28);
        const int size = u16(18) | u16(20) << 16;
        // Flips one bit, so the byte is certain to change while all lengths stay right. In the
        // stored entry this can turn an "a" into an "A": the RTF may still parse, and the checksum
        // is what gives the change away.
        damaged[start + size / 2] = char(damaged[start + size / 2] ^ 0x20);
    }
    note->blob()->setBytes(damaged);
    QVERIFY_OK(m_context->save());

    // Read afresh, as an editor opening the note would.
    OGManagedObjectContext other(m_stack.coordinator);
    auto again = std::dynamic_pointer_cast<OGNote>(*other.existingObjectWithID(note->objectID()));
    captureLog([&] { QVERIFY(!again->attributedStringValue()); });
    const auto error = again->noteBlob()->decodingError();
    QVERIFY(error.has_value());
    // The same code is expected from exportToFile() below: the export passes on the reason why the
    // text could not be read.
    QCOMPARE(error->code(), 259);
    QVERIFY(!error->localizedDescription().isEmpty());

    // Nothing made from the damaged read goes back over it, nor out as an empty document.
    scripting::ScriptError status;
    // The refusal has to tell the script why, so the text of the status is the description of the
    // decoding error and not a general message.
    QVERIFY(!again->appendContents(QStringLiteral("added"), &status));
    QCOMPARE(status.number(), int(scripting::ScriptError::NotHandled));
    QCOMPARE(status.text(), error->localizedDescription());
    QVERIFY(!again->prependContents(QStringLiteral("added"), &status));
    const auto exported = again->exportToFile(path(QStringLiteral("export.rtf")));
    QVERIFY(!exported.has_value());
    QCOMPARE(exported.error().code(), 259);
    QVERIFY(!QFile::exists(path(QStringLiteral("export.rtf"))));
    // Saving after the refused calls would write out anything they had changed by mistake. The
    // third context then compares the stored bytes with the damaged ones.
    QVERIFY_OK(other.save());

    OGManagedObjectContext third(m_stack.coordinator);
    auto stored = std::dynamic_pointer_cast<OGNote>(*third.existingObjectWithID(note->objectID()));
    QCOMPARE(stored->blob()->bytes(), damaged);
}

void OGNoteTest::repairOfMissingAttributes_data()
{
    QTest::addColumn<AttributedString>("text");
    QTest::addColumn<bool>("needsRepair");
    const TextAttributes complete = font(QStringLiteral("Courier"), 10);
    TextAttributes noFont;
    noFont.paragraphStyle = ParagraphStyle();
    TextAttributes noStyle = font(QStringLiteral("Courier"), 10);
    // font() fills in a paragraph style, so it is taken out again here to leave a text that lacks
    // nothing else.
    noStyle.paragraphStyle.reset();

    QTest::newRow("complete") << AttributedString(QStringLiteral("fine"), complete) << false;
    QTest::newRow("no font") << AttributedString(QStringLiteral("bare"), noFont) << true;
    QTest::newRow("no paragraph style") << AttributedString(QStringLiteral("bare"), noStyle) << true;
    AttributedString attachment(QStringLiteral("image: "), complete);
    attachment.append(
        AttributedString::fromAttachment(TextAttachment(QStringLiteral("a.bin"), QByteArray("x")), noFont));
    // An attachment character standing alone may go without a font, so this text is left as it is.
    QTest::newRow("lone attachment without font") << attachment << false;
    AttributedString twoAttachments(QStringLiteral("image: "), complete);
    twoAttachments.append(
        AttributedString::fromAttachment(TextAttachment(QStringLiteral("a.bin"), QByteArray("x")), noFont));
    // Unlike the attachment before it, this is ordinary text, and its missing font is enough to
    // make the repair necessary.
    twoAttachments.append(QStringLiteral("tail"), noFont);
    QTest::newRow("attachment and text without font") << twoAttachments << true;
}

void OGNoteTest::repairOfMissingAttributes()
{
    QFETCH(AttributedString, text);
    QFETCH(bool, needsRepair);
    // The preference holds the family and the size separated by a comma. The values expected
    // below, "Georgia" and 15.0, come from here.
    UserDefaults::standardUserDefaults().setObject(OGNote::NoteFontKey, QStringLiteral("Georgia,15"));
    QCOMPARE(OGNoteBlob::shouldFixMissingAttributes(text), needsRepair);
    const AttributedString fixed = OGNoteBlob::attributedStringByFixingMissingAttributes(text);
    QCOMPARE(fixed.string(), text.string());
    // Repaired text must not ask for another repair, or a note would be changed again each time it
    // is looked at.
    QVERIFY(!OGNoteBlob::shouldFixMissingAttributes(fixed));
    for (const auto& run : fixed.runs()) {
        QVERIFY(run.attributes().paragraphStyle);
        // The original is looked up at positions taken from the repaired text. This works because
        // the repair leaves the characters alone, as checked above.
        const bool hadFont = text.attributesAt(run.location).hasFont();
        // Repeats the exception for single attachment characters: such a run may still be without
        // a font afterwards, so the note font is not demanded of it.
        const bool lone = run.length == 1 && fixed.string().at(run.location) == QChar(0xFFFC);
        if (!hadFont && !lone) {
            QCOMPARE(run.attributes().fontFamily, QStringLiteral("Georgia"));
            QCOMPARE(run.attributes().fontSize, 15.0);
        }
    }
}

void OGNoteTest::exportType_data()
{
    QTest::addColumn<AttributedString>("text");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("filename");
    QTest::newRow("empty") << AttributedString() << false << OGNote::PlainTextType << "Letter.txt";
    QTest::newRow("one style") << AttributedString(QStringLiteral("plain"), font(QStringLiteral("Helvetica"), 12))
                               << false << OGNote::PlainTextType << "Letter.txt";
    QTest::newRow("several styles") << styledText() << false << OGNote::RTFType << "Letter.rtf";
    AttributedString attached(QStringLiteral("see "), font(QStringLiteral("Helvetica"), 12));
    attached.append(AttributedString::fromAttachment(TextAttachment(QStringLiteral("f.bin"), QByteArray("x"))));
    QTest::newRow("attachment") << attached << false << OGNote::RTFDType << "Letter.rtfd";
    // The text of a locked note cannot be inspected, so it gets the type that can hold everything,
    // attachments included, even though this text has none.
    QTest::newRow("encrypted and locked")
        << AttributedString(QStringLiteral("secret")) << true << OGNote::RTFDType << "Letter.rtfd";
}

void OGNoteTest::exportType()
{
    QFETCH(AttributedString, text);
    QFETCH(bool, locked);
    QFETCH(QString, type);
    QFETCH(QString, filename);
    auto note = locked ? newEncryptedNote(text) : newNote(text);
    // Dropping the cache is what locks the note; the key stays available. The RTFD answer
    // therefore also shows that asking for the type does not open the note.
    if (locked)
        note->blob()->discardCleartextDataCache();
    note->setName(QStringLiteral("Letter"));
    QCOMPARE(note->exportFileType(), type);
    QCOMPARE(note->exportFilename(), filename);
}

void OGNoteTest::preparedExport_data()
{
    QTest::addColumn<AttributedString>("text");
    QTest::addColumn<QString>("noteFont");
    QTest::newRow("empty") << AttributedString() << QString();
    QTest::newRow("one style") << AttributedString(QStringLiteral("plain Ümlaut"),
                                                   font(QStringLiteral("Helvetica"), 12))
                               << QString();
    QTest::newRow("several styles") << styledText() << QString();
    // Runs without a font or paragraph style are repaired with the note font.
    AttributedString bare(QStringLiteral("no font at all, "));
    // Bold is set but no font family, so the repair has to fill in the font without losing the
    // style.
    TextAttributes bold;
    bold.bold = true;
    bare.append(QStringLiteral("then bold"), bold);
    QTest::newRow("missing fonts") << bare << QStringLiteral("Georgia,15");
    AttributedString attached(QStringLiteral("see "), font(QStringLiteral("Helvetica"), 12));
    attached.append(AttributedString::fromAttachment(TextAttachment(QStringLiteral("f.bin"), QByteArray("x"))));
    QTest::newRow("attachment") << attached << QString();
}

// The export a note makes from a reading prepared on another thread is the
// one it makes itself, byte for byte; a reading of other bytes is refused.
void OGNoteTest::preparedExport()
{
    QFETCH(AttributedString, text);
    QFETCH(QString, noteFont);
    auto saved = newNote();
    // Stored as given: a note set through the editor would be repaired already.
    saved->noteBlob()->setData(OGNoteBlob::encodeContent(text));
    saved->setName(QStringLiteral("Letter"));
    QVERIFY_OK(m_context->save());
    const ManagedObjectID noteID = saved->objectID();
    // The font is set before either export is made, so the note's own repair and the prepared one
    // start from the same default font.
    if (!noteFont.isEmpty())
        UserDefaults::standardUserDefaults().setObject(OGNote::NoteFontKey, noteFont);
    QVERIFY(!noteID.isNull());
    // Both files are exported for every row, whatever type the note would choose itself, so a
    // prepared reading is also tested against a format it was not made for.
    const QStringList paths{path(QStringLiteral("Letter.rtf")), path(QStringLiteral("Letter.txt"))};

    // The reference bytes come from a separate context, so nothing decoded for them is at hand
    // when the prepared export is tested.
    OGManagedObjectContext own(m_stack.coordinator);
    auto ownNote = std::dynamic_pointer_cast<OGNote>(own.objectWithID(noteID));
    const QString ownType = ownNote->exportFileType();
    QList<QByteArray> ownBytes;
    for (const QString& file : paths) {
        const auto data = ownNote->exportFileData(file);
        QVERIFY(data && *data);
        ownBytes.append(**data);
    }

    OGManagedObjectContext prepared(m_stack.coordinator);
    auto note = std::dynamic_pointer_cast<OGNote>(prepared.objectWithID(noteID));
    const auto blob = note->noteBlob();
    // QByteArray is shared until it is written to, so this variable and the copy the worker uses
    // refer to the same buffer. Changing it would detach it, and the blob would no longer take the
    // reading for its own.
    const QByteArray content = blob->data();
    // The font is fetched on this thread and handed over, so the worker needs bytes and attributes
    // and touches neither the note nor its context nor the preferences.
    const TextAttributes defaultFont = OGNoteGetDefaultFont();
    // A copy of the same bytes is other content: the blob cannot tell it is the same.
    QVERIFY(!blob->adoptReading(OGNote::prepareExport(QByteArray(content.constData(), content.size()), defaultFont)));
    OGNoteBlob::Reading reading;
    std::thread worker([&] { reading = OGNote::prepareExport(content, defaultFont); });
    // The worker writes to a local variable of this function, so it has to be finished before the
    // reading is looked at.
    worker.join();
    // The RTF is made in advance only when it is the type the note would export as. For plain text
    // and for attachments the reading carries none, and the exports below still have to match.
    QCOMPARE(reading.rtfExport.has_value(), ownType == OGNote::RTFType);
    QVERIFY(blob->adoptReading(std::move(reading)));
    QCOMPARE(blob->preparedRTFExport().has_value(), ownType == OGNote::RTFType);
    QCOMPARE(note->exportFileType(), ownType);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const auto data = note->exportFileData(paths.at(i));
        QVERIFY(data && *data);
        QCOMPARE(**data, ownBytes.at(i));
    }
    // Once the content changes, what was prepared for the old one is not used.
    QVERIFY_OK(note->setAttributedStringValue(AttributedString(QStringLiteral("changed"))));
    QVERIFY(!blob->preparedRTFExport());
}

void OGNoteTest::rtfExportReadsBackWithPandoc()
{
    auto note = newNote(styledText());
    // The extension is in capitals to show that the format is chosen without regard to case.
    const QString file = path(QStringLiteral("Export.RTF"));
    QVERIFY_OK(note->exportToFile(file));
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray rtf = written.readAll();
    QVERIFY(rtf.startsWith("{\\rtf1"));
    // One inch margins on every side.
    for (const char* margin : {"\\margl1440", "\\margr1440", "\\margt1440", "\\margb1440"})
        QVERIFY2(rtf.contains(margin), margin);

    // The checks above need no outside tool, so they come first and still run where pandoc is
    // missing.
    if (!toolInstalled(QStringLiteral("pandoc")))
        QSKIP_MISSING_TOOL("pandoc is not installed");
    const ProcessResult pandoc =
        runProcess(QStringLiteral("pandoc"),
                   {QStringLiteral("-f"), QStringLiteral("rtf"), QStringLiteral("-t"), QStringLiteral("plain"), file});
    QVERIFY2(pandoc.ok(), pandoc.report().constData());
    QCOMPARE(normalizedWhitespace(QString::fromUtf8(pandoc.out)), normalizedWhitespace(styledText().string()));
}

void OGNoteTest::plainTextExport_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("filename");
    // An invalid QVariant means that the preference is not set, so the row tests the default.
    QTest::addColumn<QVariant>("preference");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("ASCII") << "plain words"
                           << "a.txt" << QVariant() << QByteArray("plain words");
    // The first three bytes are the UTF-8 byte order mark, which the plain ASCII row does not get.
    // The literal is split before the final "e" because a hex escape takes in all hex digits that
    // follow, and "\x9Fe" would be read as one character.
    QTest::newRow("non-ASCII, default on") << "Grüße"
                                           << "a.TXT" << QVariant()
                                           << QByteArray("\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F"
                                                         "e");
    QTest::newRow("non-ASCII, preference off") << "Grüße"
                                               << "a.txt" << QVariant(false)
                                               << QByteArray("Gr\xC3\xBC\xC3\x9F"
                                                             "e");
    QTest::newRow("non-ASCII, preference on")
        << "日本"
        << "a.text" << QVariant(true) << QByteArray("\xEF\xBB\xBF\xE6\x97\xA5\xE6\x9C\xAC");
    // A name without an extension gets plain text, and the file keeps the name it was given.
    QTest::newRow("no extension") << "x"
                                  << "noextension" << QVariant() << QByteArray("x");
}

void OGNoteTest::plainTextExport()
{
    QFETCH(QString, text);
    QFETCH(QString, filename);
    QFETCH(QVariant, preference);
    QFETCH(QByteArray, expected);
    if (preference.isValid())
        UserDefaults::standardUserDefaults().setBool(OGNote::IncludeByteOrderMarkKey, preference.toBool());
    // The note first holds styled text that is then replaced, so the export has to work from the
    // current content and not from an earlier one.
    auto note = newNote(styledText());
    (void)note->setAttributedStringValue(AttributedString(text, font(QStringLiteral("Helvetica"), 12)));
    QVERIFY_OK(note->exportToFile(path(filename)));
    QFile written(path(filename));
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), expected);
}

void OGNoteTest::rtfdExportFolder()
{
    AttributedString text(QStringLiteral("With a file: "), font(QStringLiteral("Helvetica"), 12));
    text.append(AttributedString::fromAttachment(TextAttachment(QStringLiteral("data.csv"), QByteArray("a,b\n1,2\n"))));
    auto note = newNote(text);
    const QString folder = path(QStringLiteral("Note.rtfd"));
    QVERIFY_OK(note->exportToFile(folder));
    // What is stored as a single zip is exported as a folder, with the text and the attachment as
    // files in it.
    QVERIFY(QFileInfo(folder).isDir());
    QVERIFY(QFile::exists(folder + QStringLiteral("/TXT.rtf")));
    QFile attachment(folder + QStringLiteral("/data.csv"));
    QVERIFY(attachment.open(QIODevice::ReadOnly));
    QCOMPARE(attachment.readAll(), QByteArray("a,b\n1,2\n"));
}

void OGNoteTest::exportOfEncryptedNote()
{
    auto note = newEncryptedNote(AttributedString(QStringLiteral("exported secret")));
    note->blob()->discardCleartextDataCache();
    // The note is locked but a key can be had, so the export opens it for as long as it needs the
    // text.
    QVERIFY_OK(note->exportToFile(path(QStringLiteral("secret.txt"))));
    QFile written(path(QStringLiteral("secret.txt")));
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("exported secret"));
    // Closed again, as it was before.
    QVERIFY(!note->blob()->isCachingCleartextData());

    installKeys(m_services, false);
    auto refused = note->exportToFile(path(QStringLiteral("refused.txt")));
    QVERIFY(!refused);
    QVERIFY(refused.error().is(Error::CocoaDomain, 3072));
    // The refusal must come before anything is written, so not even an empty file may be left
    // behind.
    QVERIFY(!QFile::exists(path(QStringLiteral("refused.txt"))));
}

void OGNoteTest::appendAndPrepend_data()
{
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("addition");
    QTest::addColumn<bool>("atEnd");
    QTest::addColumn<QString>("result");
    // The two operations are not mirror images. Appending puts a line break before the addition
    // whenever there is text already, even if the addition is empty: "one" becomes "one\n".
    // Prepending puts it after the addition whenever that is not empty, even if there was no text:
    // "first" becomes "first\n". Prepending nothing changes nothing.
    QTest::newRow("append to empty") << ""
                                     << "first" << true << "first";
    QTest::newRow("append") << "one"
                            << "two" << true << "one\ntwo";
    QTest::newRow("append nothing") << "one"
                                    << "" << true << "one\n";
    QTest::newRow("prepend to empty") << ""
                                      << "first" << false << "first\n";
    QTest::newRow("prepend") << "one"
                             << "zero" << false << "zero\none";
    QTest::newRow("prepend nothing") << "one"
                                     << "" << false << "one";
}

void OGNoteTest::appendAndPrepend()
{
    QFETCH(QString, existing);
    QFETCH(QString, addition);
    QFETCH(bool, atEnd);
    QFETCH(QString, result);
    for (const bool encrypted : {false, true}) {
        // The policy is granted for the encrypted note and refused for the plain one, which shows
        // that a plain note does not need it.
        installScriptingPolicy(encrypted);
        auto note = encrypted ? newEncryptedNote(AttributedString(existing)) : newNote(AttributedString(existing));
        if (encrypted)
            note->blob()->discardCleartextDataCache();
        scripting::ScriptError status;
        const bool done = atEnd ? note->appendContents(addition, &status) : note->prependContents(addition, &status);
        QVERIFY(done);
        QCOMPARE(status.number(), 0);
        // An encrypted note that was locked is locked again afterwards.
        QCOMPARE(note->blob()->isCachingCleartextData(), !encrypted);
        // The locked note has to be opened before its text can be compared. For the plain note the
        // call succeeds as well, so both cases share the check.
        QVERIFY(note->blob()->cacheCleartextDataForViewing(false));
        QCOMPARE(note->stringValue(), result);
    }

    scripting::ScriptError status;
    // A number is not accepted as text. The note is new and unencrypted, so the status can come
    // from nothing but the type of the argument.
    QVERIFY(!newNote()->appendContents(QVariant(42), &status));
    QCOMPARE(status.number(), int(scripting::ScriptError::WrongClass));
}

void OGNoteTest::scriptingAccessToEncryptedNote()
{
    auto note = newEncryptedNote(AttributedString(QStringLiteral("locked text")));
    note->blob()->discardCleartextDataCache();

    // Policy off: reading and appending are refused, nothing changes.
    scripting::ScriptError status;
    QVERIFY(!note->contents(&status));
    QCOMPARE(status.number(), int(scripting::ScriptError::NotHandled));
    QCOMPARE(status.text(), OGNote::ContentsAccessDeniedMessage);
    // The encrypted bytes are kept for comparison: a refused call must not even encrypt the same
    // text again, as that could change them.
    const QByteArray ciphertext = note->blob()->bytes();
    // The status is cleared before each call, or an error left over from the call before could
    // pass for the result of this one.
    status = {};
    QVERIFY(!note->appendContents(QStringLiteral("more"), &status));
    QCOMPARE(status.number(), int(scripting::ScriptError::NotHandled));
    QCOMPARE(note->blob()->bytes(), ciphertext);

    // Policy on: the script reads it, and the note stays locked.
    installScriptingPolicy(true);
    status = {};
    QCOMPARE(note->contents(&status)->string(), QStringLiteral("locked text"));
    QVERIFY(!note->blob()->isCachingCleartextData());

    // Setting needs a key for saving; without one: -128.
    installKeys(m_services, false);
    status = {};
    // Scripting is still allowed at this point, so the missing key is the reason for the refusal,
    // and it gets a status different from that of the policy.
    QVERIFY(!note->setContents(QStringLiteral("replaced"), &status));
    QCOMPARE(status.number(), int(scripting::ScriptError::UserCancelled));
    installKeys(m_services, true);
    status = {};
    QVERIFY(note->setContents(QStringLiteral("replaced"), &status));
    QVERIFY(!note->blob()->isCachingCleartextData());
    QCOMPARE(note->contents(&status)->string(), QStringLiteral("replaced"));
}

void OGNoteTest::pasteboard()
{
    QMimeData rtf;
    rtf.setData(OGNote::RTFPasteboardType, QByteArray("{\\rtf1\\ansi {\\b Meeting notes}\\par second line}"));
    QVERIFY(OGNote::canInitWithPasteboard(rtf));
    auto fromRtf = OGNote::insertNewNoteWithPasteboard(rtf, m_context.get());
    QVERIFY(fromRtf);
    QCOMPARE(fromRtf->stringValue(), QStringLiteral("Meeting notes\nsecond line"));
    // The name is made from the text, so the expected value is worked out with the same function
    // and not written out here.
    QCOMPARE(fromRtf->name(), titleSummaryString(fromRtf->stringValue()));
    QVERIFY(!fromRtf->name().isEmpty());
    QVERIFY(fromRtf->attributedStringValue()->attributesAt(0).bold);

    QMimeData plain;
    plain.setText(QStringLiteral("Shopping list\nmilk"));
    auto fromText = OGNote::insertNewNoteWithPasteboard(plain, m_context.get());
    QCOMPARE(fromText->stringValue(), QStringLiteral("Shopping list\nmilk"));
    // Plain text brings no font along, so the note gets the default one.
    QCOMPARE(fromText->attributedStringValue()->attributesAt(0).fontFamily, OGNoteGetDefaultFont().fontFamily);

    QMimeData flat;
    flat.setData(OGNote::RTFDPasteboardType, RtfdPackage::flatData(AttributedString(QStringLiteral("from RTFD"))));
    // Both forms are offered together, as programs that copy styled text commonly do. The styled
    // one must win, and the differing texts show which was taken.
    flat.setText(QStringLiteral("the plain fallback"));
    QCOMPARE(OGNote::insertNewNoteWithPasteboard(flat, m_context.get())->stringValue(), QStringLiteral("from RTFD"));

    QMimeData image;
    image.setData(QStringLiteral("image/png"), QByteArray("\x89PNG"));
    QVERIFY(!OGNote::canInitWithPasteboard(image));
    // Insertion has to agree with canInitWithPasteboard(): data that was turned down there gives
    // no note here.
    QVERIFY(!OGNote::insertNewNoteWithPasteboard(image, m_context.get()));
}

void OGNoteTest::undoOfEncryptedTextHoldsNoCleartext()
{
    UndoManager undo;
    m_context->setUndoManager(&undo);
    auto note = newEncryptedNote(AttributedString(QStringLiteral("version one")));
    QVERIFY_OK(m_context->save());
    // Turns the insertion and the first text into undo actions now, so that the next line can
    // clear them. Left pending, they would be recorded together with the second version, and the
    // undo below would take back more than that text.
    m_context->processPendingChanges();
    undo.removeAllActions();

    (void)note->setAttributedStringValue(AttributedString(QStringLiteral("version two")));
    // Has the new text recorded before undo() is called, which otherwise would have nothing to
    // take back.
    m_context->processPendingChanges();
    undo.undo();
    // Back to the first ciphertext, closed; opening shows the first version.
    QVERIFY(!note->attributedStringValue());
    QVERIFY(note->blob()->cacheCleartextDataForViewing(false));
    QCOMPARE(note->stringValue(), QStringLiteral("version one"));
    // The undo manager is a local variable and is gone when this function returns, while the
    // context lives on until cleanup(), so the context has to let go of it first.
    m_context->setUndoManager(nullptr);
}

VARNOTH_TEST_MAIN(OGNoteTest)
#include "tst_OGNote.moc"
