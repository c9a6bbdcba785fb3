/*
 * Puts PDF items through a library in a temporary directory and checks that their bytes come back
 * unchanged, whether or not they form a readable PDF. init() opens a fresh library for each test,
 * and the tests of stored values read the saved item through a second context, so that the answers
 * come from the store and not from the object just filled. The external programs pdftotext and
 * qpdf supply the text to compare with and the locked input. The encryption test closes the plain
 * library and opens one whose password prompts are answered by a script.
 */
#include "LibraryStack.h"
#include "OGEncryptionTestStore.h"

#include "model/OGBlob.h"
#include "model/OGBlobStringRep.h"
#include "model/OGEncryptableItem.h"
#include "model/OGEncryptionKey.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGPDFArchive.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/PDFFixtures.h"
#include "support/TestPrograms.h"

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;

namespace {

QString normalised(const QString& text)
{
    // Trims the ends and folds each run of whitespace to one space, so "a\n\n b " becomes "a b".
    // Differences in line breaks and spacing between the two extractors then do not count.
    return text.simplified();
}

} // namespace

class OGPDFArchiveTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void blobKind();
    void textEqualsPdftotext();
    void badInput_data();
    void badInput();
    void exportWritesTheBytes();
    void exportWithoutContentFails();
    void encryptedArchive();

private:
    std::shared_ptr<OGPDFArchive> newArchive()
    {
        return std::dynamic_pointer_cast<OGPDFArchive>(m_context->insertNewObject(QStringLiteral("PDFArchive")));
    }
    // Reads the archive through a new context on the same coordinator, so the caller must have
    // saved it first. Each call replaces m_fresh and so ends the context behind the item that an
    // earlier call returned.
    std::shared_ptr<OGPDFArchive> reloaded(const std::shared_ptr<OGPDFArchive>& archive)
    {
        m_fresh = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
        return std::dynamic_pointer_cast<OGPDFArchive>(*m_fresh->existingObjectWithID(archive->objectID()));
    }
    // Writes the plain PDF to disk, has qpdf encrypt it with a user password, an owner password
    // and a 256-bit key, and reads the result back. An empty array means that qpdf did not finish
    // successfully, which the caller must check.
    QByteArray encryptedPDF(const QByteArray& plain)
    {
        const QString in = m_dir->filePath("plain.pdf");
        const QString out = m_dir->filePath("locked.pdf");
        QFile file(in);
        file.open(QIODevice::WriteOnly);
        file.write(plain);
        // Closing flushes the buffered bytes; qpdf is another process and would otherwise find a
        // short or empty file.
        file.close();
        if (!runProcess(QStringLiteral("qpdf"), {"--encrypt", "open-sesame", "owner-secret", "256", "--", in, out})
                 .ok())
            return {};
        QFile locked(out);
        locked.open(QIODevice::ReadOnly);
        return locked.readAll();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    LibraryStack m_stack;
    std::unique_ptr<OGManagedObjectContext> m_context;
    // Held as a member because the item from reloaded() is used after that helper has returned.
    std::unique_ptr<OGManagedObjectContext> m_fresh;
};

void OGPDFArchiveTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_stack.open(m_dir->filePath("Library.sqlite")));
    m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
}

void OGPDFArchiveTest::cleanup()
{
    // Both contexts were built on the stack's coordinator, so they go before the stack is closed.
    m_fresh.reset();
    m_context.reset();
    m_stack.close();
}

// The kind's common answers are in tst_OGItem's kind table.
void OGPDFArchiveTest::blobKind()
{
    auto archive = newArchive();
    QCOMPARE(archive->blobEntityName(), QStringLiteral("PDFArchiveBlob"));
    QVERIFY(archive->PDFBlob());
}

void OGPDFArchiveTest::textEqualsPdftotext()
{
    const QByteArray pdf = makePDF({"Quarterly figures for the board", "Revenue rose by 12 percent", "Costs held"},
                                   QStringLiteral("Figures"), QStringLiteral("Board papers"));
    const QString path = m_dir->filePath("figures.pdf");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(pdf);
    file.close();
    const ProcessResult tool = runProcess(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    // A tool that could not start skips the test, while one that started and then failed is a test
    // failure.
    if (!tool.started)
        QSKIP_MISSING_TOOL("pdftotext is not installed");
    QVERIFY2(tool.ok(), tool.report().constData());

    auto archive = newArchive();
    archive->blob()->setData(pdf);
    QVERIFY_OK(m_context->save());
    auto stored = reloaded(archive);
    QCOMPARE(normalised(stored->textRecordString()), normalised(QString::fromUtf8(tool.out)));
    QVERIFY(stored->textRecordString().contains(QStringLiteral("Revenue rose by 12 percent")));

    auto document = stored->document();
    QVERIFY_OK(document);
    QCOMPARE((*document)->pageCount(), 1);
    QCOMPARE((*document)->title(), QStringLiteral("Figures"));
    QCOMPARE((*document)->subject(), QStringLiteral("Board papers"));
    QVERIFY(!(*document)->isLocked());
    // Compared after the text and the document have been read, so neither reading may alter the
    // stored bytes.
    QCOMPARE(stored->blob()->data(), pdf);
}

void OGPDFArchiveTest::badInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("locked"); // a document that needs its password
    QTest::addColumn<bool>("documentError");

    const QByteArray pdf = makePDF({"Secret plans"}, QStringLiteral("Plans"), QString());
    QTest::newRow("not a PDF") << QByteArray("This is a text file, not a PDF.\n") << false << true;
    // The first 60 bytes hold the start of the PDF but not its end, so a check of the opening
    // bytes alone would not reject this row.
    QTest::newRow("truncated PDF") << pdf.left(60) << false << true;
    QTest::newRow("PNG bytes") << QByteArray::fromHex("89504e470d0a1a0a0000000d49484452") << false << true;
    // The word "encrypt" is a marker that badInput() replaces with a real encrypted PDF. The file
    // cannot be made here, because init() creates the directory for a row only after this data
    // function has run.
    QTest::newRow("password-protected") << QByteArray("encrypt") << true << false;
}

void OGPDFArchiveTest::badInput()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, locked);
    QFETCH(bool, documentError);
    if (bytes == "encrypt") {
        bytes = encryptedPDF(makePDF({"Secret plans"}, QStringLiteral("Plans"), QString()));
        if (bytes.isEmpty())
            QSKIP_MISSING_TOOL("qpdf is not installed");
    }

    auto archive = newArchive();
    archive->setName(QStringLiteral("Odd"));
    archive->blob()->setData(bytes);
    QVERIFY_OK(m_context->save());
    auto stored = reloaded(archive);

    // The item keeps its bytes exactly, and the index gets no text.
    QCOMPARE(stored->blob()->data(), bytes);
    QVERIFY(stored->textRecordString().isEmpty());
    QVERIFY(!stored->textRecordString().contains(QStringLiteral("Secret")));

    auto document = stored->document();
    // The left side is true when there is no document. For "truncated PDF" that gives true against
    // true; for "password-protected" a document exists, so it is false against false.
    QCOMPARE(!document.has_value(), documentError);
    if (documentError) {
        QCOMPARE(document.error().domain(), PDFDocument::ErrorDomain);
        QCOMPARE(document.error().code(), qint64(PDFDocument::NotAPDFError));
        QVERIFY(!document.error().localizedDescription().isEmpty());
    } else {
        // A locked PDF is not an error: the document opens, but shows no pages and no text until
        // it gets its password.
        QCOMPARE((*document)->isLocked(), locked);
        QCOMPARE((*document)->pageCount(), 0);
        QVERIFY(!(*document)->string().has_value());
    }
    // Export hands the file back as it came.
    const QString path = m_dir->filePath("odd.pdf");
    QVERIFY_OK(stored->exportToFile(path));
    QFile exported(path);
    QVERIFY(exported.open(QIODevice::ReadOnly));
    QCOMPARE(exported.readAll(), bytes);
}

void OGPDFArchiveTest::exportWritesTheBytes()
{
    const QByteArray pdf = makePDF({"Hello"}, QStringLiteral("T"), QStringLiteral("S"));
    auto archive = newArchive();
    archive->blob()->setData(pdf);
    const QString path = m_dir->filePath("out.pdf");
    // An existing file at the target must be replaced as a whole, with no remainder of the old
    // text before or after the PDF.
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old contents that are longer than nothing");
    old.close();
    // The archive was not saved, so the export has to work from the data held in memory.
    QVERIFY_OK(archive->exportToFile(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), pdf);
}

void OGPDFArchiveTest::exportWithoutContentFails()
{
    auto archive = newArchive();
    const QString path = m_dir->filePath("none.pdf");
    // No data was set on the blob. The export must report an error and must not leave an empty
    // file at the path.
    const auto result = archive->exportToFile(path);
    QVERIFY(!result);
    QCOMPARE(result.error().domain(), Error::CocoaDomain);
    QCOMPARE(result.error().code(), 512);
    QVERIFY(!QFile::exists(path));
    QVERIFY(!archive->document().has_value());
}

// An encrypted archive keeps no text, shows no document while locked, and
// exports its PDF only once the master password is given for exporting.
void OGPDFArchiveTest::encryptedArchive()
{
    // Leaves the plain library that init() opened, context first, so that the same stack can open
    // the encrypted one.
    m_context.reset();
    m_stack.close();
    OGEncryptionTestStore store;
    std::unique_ptr<OGScriptedPasswordPanels> panels;
    const double now = 1000000.0;
    openEncryptionTestLibrary(m_stack, m_dir->filePath("Encrypted.sqlite"), store, panels, now);
    m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
    const QString master = QStringLiteral("master password");
    // The panel's answer is scripted before the call that asks for it, as no person is there to
    // type one.
    panels->setPassword(master);
    QVERIFY_OK(OGEncryptionKey::resetDefaultEncryptionKey());

    const QByteArray pdf = makePDF({"Confidential figures"}, QStringLiteral("C"), QString());
    auto archive = newArchive();
    archive->blob()->setData(pdf);
    QVERIFY(OGEncryptableItem::encryptItem(*archive, 2));
    QVERIFY_OK(m_context->save());
    QVERIFY(archive->isEncrypted());
    QVERIFY(archive->textRecordString().isEmpty());
    // bytes() gives the stored form, which must differ from the cleartext that was handed to
    // setData().
    QVERIFY(archive->blob()->bytes() != pdf);

    // The item was filled from cleartext a moment ago. Without this discard document() could still
    // be served from that cache and the locked case would go untested.
    archive->blob()->discardCleartextDataCache();
    const auto locked = archive->document();
    QVERIFY(!locked);
    QCOMPARE(locked.error().code(), 3072);

    const QString path = m_dir->filePath("secret.pdf");
    // Cancelling the prompt has to end the export with the same code 3072 that the locked document
    // gave, before a file is created.
    panels->cancel(OGScriptedPasswordPanels::Panel::Authentication);
    const auto refused = archive->exportToFile(path);
    QVERIFY(!refused);
    QVERIFY(refused.error().is(Error::CocoaDomain, 3072));
    QVERIFY(!QFile::exists(path));

    // Same archive and same path as the cancelled try: a refusal must not stick to the item.
    panels->enterPassword(master);
    QVERIFY_OK(archive->exportToFile(path));
    QCOMPARE(panels->prompts().last().requestReason, 11u);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), pdf);

    // The panels are local to this test, so the library is closed here while they still exist.
    // cleanup() then finds m_context already empty.
    m_context.reset();
    closeEncryptionTestLibrary(m_stack, panels);
}

VARNOTH_TEST_GUILESS_MAIN(OGPDFArchiveTest)
#include "tst_OGPDFArchive.moc"
