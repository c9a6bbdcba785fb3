/*
 * Checks PDFDocument by opening a small PDF drawn with Qt and two other kinds of file, ones
 * processed by qpdf and a stored fixture. The drawn strings serve both as page content and as
 * expected text, so reading, page access and unlocking are compared with one source. initTestCase
 * must run first: it writes the PDF and keeps its path for the external tools and its bytes for
 * fromData. Later tests only read those two members and put new files beside the PDF in the same
 * temporary directory. External programs give independent input and output, and tests that need
 * them are skipped when they cannot be started.
 */
#include "platform/pdf/PDFDocument.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"

#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

// VARNOTH_TEST_DATA has to be a string literal, because it is joined to "/media/" at compile time
// inside QStringLiteral.
QString dataPath(const QString& name)
{
    return QStringLiteral(VARNOTH_TEST_DATA "/media/") + name;
}

// Whitespace differs between text extractors (line ends, page breaks,
// trailing blanks); the words and their order must not.
QString normalised(const QString& text)
{
    // Static, so the pattern is built once; C++ makes that first initialisation thread-safe, and
    // several threads call this function in documentsOnSeveralThreads. \s also matches the form
    // feed that pdftotext puts between pages.
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    // replace() changes the string in place, hence the copy of the const argument. "Page 1\n\fPage
    // 2 \n" becomes "Page 1 Page 2 " and, once trimmed, "Page 1 Page 2".
    return QString(text).replace(whitespace, QStringLiteral(" ")).trimmed();
}

// One list per page, one string per drawn line. The tests below spell out the page count as 3 and
// the last index as 2, so adding or removing a page here means changing them too.
const QStringList pageLines[] = {
    {QStringLiteral("Minutes of the spring meeting"),
     QStringLiteral("Gr\u00fc\u00dfe aus K\u00f6ln, caf\u00e9 na\u00efve"),
     QStringLiteral("Item 42: budget 1,250.00 EUR")},
    {QStringLiteral("Second page heading"), QStringLiteral("The quick brown fox jumps over the lazy dog")},
    {QStringLiteral("Third and last page")},
};

// A three-page PDF written by Qt, with a title, text in a real font and
// letters outside ASCII.
QByteArray makeTextPDF(const QString& path)
{
    {
        // The inner block matters: painter is destroyed before writer, which ends the painting and
        // completes the file, and both are gone before the file is read back below.
        QPdfWriter writer(path);
        writer.setTitle(QStringLiteral("Spring Minutes"));
        writer.setCreator(QStringLiteral("tst_pdfdocument"));
        writer.setPageSize(QPageSize(QPageSize::A5));
        // At 72 dpi one painter unit is one point, so the first page's three lines have their
        // baselines at 60, 90 and 120 points.
        writer.setResolution(72);
        QPainter painter(&writer);
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 14));
        bool first = true;
        // The writer begins with a page already open, so newPage() is called only from the second
        // list on; calling it for the first too would give four pages, the first one blank.
        for (const QStringList& lines : pageLines) {
            if (!first)
                writer.newPage();
            first = false;
            int y = 60;
            for (const QString& line : lines) {
                painter.drawText(40, y, line);
                y += 30;
            }
        }
    }
    QFile file(path);
    // An unreadable file gives an empty array, which the header check in initTestCase turns into a
    // failure.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

// Qt Test calls the private slots in order of declaration on one object, and runs a slot once per
// row when a slot of the same name plus _data exists. That is how the members filled in
// initTestCase reach the other tests.
class TestPDFDocument : public QObject
{
    Q_OBJECT

private:
    // Deletes the directory with all PDFs in it when the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_textPDFPath;
    QByteArray m_textPDF;

private slots:
    void initTestCase()
    {
        // A failure in initTestCase stops Qt Test from running the other slots, so they can rely
        // on a valid directory and a readable PDF.
        QVERIFY(m_dir.isValid());
        m_textPDFPath = m_dir.filePath(QStringLiteral("text.pdf"));
        m_textPDF = makeTextPDF(m_textPDFPath);
        QVERIFY(m_textPDF.startsWith("%PDF-"));
    }

    void textEqualsPdftotext()
    {
        auto document = PDFDocument::fromData(m_textPDF);
        QVERIFY_OK(document);
        QCOMPARE((*document)->pageCount(), 3);
        QVERIFY(!(*document)->isLocked());
        QVERIFY(!(*document)->isEncrypted());

        // UTF-8 is asked for explicitly to match the fromUtf8 call below, and "-" sends the text
        // to standard output instead of a file.
        const ProcessResult tool =
            runProcess(QStringLiteral("pdftotext"),
                       {QStringLiteral("-enc"), QStringLiteral("UTF-8"), m_textPDFPath, QStringLiteral("-")});
        if (!tool.started)
            QSKIP_MISSING_TOOL("pdftotext is not installed");
        QCOMPARE(tool.exitCode, 0);

        const std::optional<QString> text = (*document)->string();
        QVERIFY(text);
        QCOMPARE(normalised(*text), normalised(QString::fromUtf8(tool.out)));
        // And both hold what was drawn, in order, so that the comparison above
        // cannot pass on two empty strings.
        QStringList drawn;
        for (const QStringList& lines : pageLines)
            drawn += lines;
        QCOMPARE(normalised(*text), normalised(drawn.join(QLatin1Char(' '))));
    }

    void pageTextPerPage()
    {
        auto document = PDFDocument::fromData(m_textPDF);
        QVERIFY_OK(document);
        for (int i = 0; i < 3; ++i) {
            auto text = (*document)->pageText(i);
            QVERIFY(text);
            QCOMPARE(normalised(*text), normalised(pageLines[i].join(QLatin1Char(' '))));
        }
        // Valid indices are 0 to 2: this tries the one just below, the one just past the end and
        // one far outside.
        for (int outside : {-1, 3, 1000}) {
            auto text = (*document)->pageText(outside);
            QVERIFY(!text);
            QVERIFY(text.error().is(PDFDocument::ErrorDomain, PDFDocument::PageRangeError));
        }
    }

    void documentInformation()
    {
        auto written = PDFDocument::fromData(m_textPDF);
        QVERIFY_OK(written);
        QCOMPARE((*written)->title(), QStringLiteral("Spring Minutes"));

        // The fixture's title is empty and its subject set: the importer falls
        // back from one to the other.
        auto fixture = PDFDocument::fromFile(dataPath(QStringLiteral("info-subject.pdf")));
        QVERIFY_OK(fixture);
        QCOMPARE((*fixture)->title(), QString());
        QCOMPARE((*fixture)->subject(), QStringLiteral("Figures for the board"));
        QCOMPARE((*fixture)->author(), QStringLiteral("Ada Byron"));
        QCOMPARE(normalised((*fixture)->string().value_or(QString())),
                 QStringLiteral("Quarterly figures second line of text"));
    }

    void thumbnails()
    {
        auto document = PDFDocument::fromData(m_textPDF);
        QVERIFY_OK(document);
        auto image = (*document)->imageOfPage(0, QSize(200, 200));
        QVERIFY(image);
        // A5 is portrait: the height fills the box, the aspect ratio is kept.
        QCOMPARE(image->height(), 200);
        // An A5 page is about 420 x 595 points, so the expected width is 200 * 420 / 595 = 141.2,
        // rounded to 141; 140 and 142 pass as well to allow for rounding.
        QVERIFY(qAbs(image->width() - qRound(200 * 420.0 / 595.0)) <= 1);
        // Text was drawn: not every pixel is white.
        bool inked = false;
        // Both loops test inked, so the search ends at the first pixel darker than mid-grey.
        for (int y = 0; y < image->height() && !inked; ++y)
            for (int x = 0; x < image->width() && !inked; ++x)
                inked = qGray(image->pixel(x, y)) < 128;
        QVERIFY(inked);

        // The fixture's page is rotated by 90 degrees: a landscape thumbnail.
        auto rotated = PDFDocument::fromFile(dataPath(QStringLiteral("info-subject.pdf")));
        QVERIFY(rotated);
        // pageSize already takes the rotation into account. Scaled into a 100 x 100 box, 792 x 612
        // gives a height of about 77.
        QCOMPARE((*rotated)->pageSize(0).value(), QSizeF(792, 612));
        auto landscape = (*rotated)->imageOfPage(0, QSize(100, 100));
        QVERIFY(landscape);
        QCOMPARE(landscape->width(), 100);
        QVERIFY(landscape->height() < 100);

        QVERIFY(!(*document)->imageOfPage(7, QSize(10, 10)));
        // An empty box is not an error: the result holds a value, and that value is a null image.
        // A page out of range, as above, gives an error instead.
        QVERIFY((*document)->imageOfPage(0, QSize(0, 0)).value().isNull());
    }

    void encrypted_data()
    {
        // The first string in "encryption" is the key length; any further ones are qpdf options
        // that belong to that length.
        QTest::addColumn<QStringList>("encryption");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("owner");
        QTest::newRow("RC4 40-bit") << QStringList{QStringLiteral("40")} << "open sesame"
                                    << "owner-40";
        QTest::newRow("RC4 128-bit") << QStringList{QStringLiteral("128"), QStringLiteral("--use-aes=n")} << "s3cret"
                                     << "owner-128";
        QTest::newRow("AES 128-bit") << QStringList{QStringLiteral("128"), QStringLiteral("--use-aes=y")} << "s3cret"
                                     << "owner-aes";
        QTest::newRow("AES 256-bit, non-ASCII password")
            << QStringList{QStringLiteral("256")} << QStringLiteral("M\u00fcller-\u00e9t\u00e9") << "owner-256";
    }

    // Made with qpdf, which nobody here wrote.
    void encrypted()
    {
        QFETCH(QStringList, encryption);
        QFETCH(QString, user);
        QFETCH(QString, owner);
        // Each row gets its own file, with the spaces of its tag replaced: "RC4 40-bit" becomes
        // locked-RC4_40-bit.pdf.
        const QString out = m_dir.filePath(
            QStringLiteral("locked-%1.pdf").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
        // qpdf expects user password, owner password and key length in this order, then the
        // options for that length, closed by "--" before the input and output files.
        // --allow-weak-crypto is there for the RC4 rows, which newer qpdf releases refuse to write
        // without it.
        const ProcessResult tool = runProcess(
            QStringLiteral("qpdf"), QStringList{QStringLiteral("--allow-weak-crypto"), QStringLiteral("--encrypt"),
                                                user, owner, encryption.first()}
                                        + encryption.mid(1) + QStringList{QStringLiteral("--"), m_textPDFPath, out});
        if (!tool.started)
            QSKIP_MISSING_TOOL("qpdf is not installed");
        QVERIFY2(tool.exitCode == 0, tool.err.constData());

        // The file is opened afresh for each password, since a document stays unlocked once a
        // password has been accepted.
        for (const QString& password : {user, owner}) {
            auto opened = PDFDocument::fromFile(out);
            QVERIFY_OK(opened);
            PDFDocument& document = **opened;
            QVERIFY(document.isEncrypted());
            QVERIFY(document.isLocked());
            QCOMPARE(document.pageCount(), 0);
            QVERIFY(!document.string()); // no text for the index while locked
            QCOMPARE(document.title(), QString());
            QVERIFY(!document.pageText(0));
            // Being locked takes precedence over the range check: pageCount() is 0 here, yet the
            // error is LockedError and not PageRangeError.
            QVERIFY(document.pageText(0).error().is(PDFDocument::ErrorDomain, PDFDocument::LockedError));
            QVERIFY(!document.imageOfPage(0, QSize(50, 50)));

            // For "s3cret" these are an empty string, "wrong", "S3CRETx" and "s3c". The rejected
            // attempts also come before the right password on the same document, so they must not
            // prevent the later unlock.
            for (const QString& wrong :
                 {QString(), QStringLiteral("wrong"), user.toUpper() + QLatin1Char('x'), user.left(3)}) {
                QVERIFY(!document.unlockWithPassword(wrong));
                QVERIFY(document.isLocked());
            }
            QVERIFY(document.unlockWithPassword(password));
            QVERIFY(!document.isLocked());
            QCOMPARE(document.pageCount(), 3);
            QCOMPARE(normalised(document.string().value_or(QString())),
                     normalised(PDFDocument::fromData(m_textPDF).value()->string().value()));
            QCOMPARE(document.title(), QStringLiteral("Spring Minutes"));
            // Unlocking never touches the stored bytes.
            QFile file(out);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // data() is still the encrypted file, byte for byte, although the text can now be
            // read.
            QCOMPARE(document.data(), file.readAll());
        }
    }

    void ownerPasswordOnly()
    {
        // Restricted permissions with an empty open password: the document is
        // encrypted but readable without asking.
        const QString out = m_dir.filePath(QStringLiteral("restricted.pdf"));
        const ProcessResult tool =
            runProcess(QStringLiteral("qpdf"),
                       {QStringLiteral("--encrypt"), QString(), QStringLiteral("owner"), QStringLiteral("256"),
                        QStringLiteral("--print=none"), QStringLiteral("--"), m_textPDFPath, out});
        if (!tool.started)
            QSKIP_MISSING_TOOL("qpdf is not installed");
        QVERIFY2(tool.exitCode == 0, tool.err.constData());
        auto document = PDFDocument::fromFile(out);
        QVERIFY_OK(document);
        QVERIFY((*document)->isEncrypted());
        QVERIFY(!(*document)->isLocked());
        // With nothing left to unlock, any password is accepted.
        QVERIFY((*document)->unlockWithPassword(QStringLiteral("anything")));
        QCOMPARE((*document)->pageCount(), 3);
        QVERIFY((*document)->string());
    }

    void notPDF_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("one zero byte") << QByteArray(1, '\0');
        QTest::newRow("header only") << QByteArray("%PDF-1.7\n");
        QTest::newRow("plain text") << QByteArray("This is not a PDF at all.\n");
        QTest::newRow("HTML") << QByteArray("<!DOCTYPE html><html><body><p>page</p></body></html>");
        // The length is given because the literal contains zero bytes; without it the array would
        // end at the first of them.
        QTest::newRow("PNG signature") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
        QByteArray noise;
        quint32 state = 12345;
        for (int i = 0; i < 4096; ++i) {
            // A fixed seed yields the same 4096 bytes on each run, so a failure can be repeated.
            // The unsigned arithmetic wraps at 32 bits by definition, and the top byte is used
            // because the low bits of such a generator repeat quickly.
            state = state * 1103515245u + 12345u;
            noise.append(char(state >> 24));
        }
        QTest::newRow("noise") << noise;
        QTest::newRow("noise after a header") << QByteArray("%PDF-1.4\n") + noise;
    }

    void notPDF()
    {
        QFETCH(QByteArray, data);
        auto document = PDFDocument::fromData(data);
        QVERIFY(!document);
        QVERIFY(document.error().is(PDFDocument::ErrorDomain, PDFDocument::NotAPDFError));
        QVERIFY(!document.error().localizedDescription().isEmpty());
    }

    // Cut or damaged files may be repaired by the parser or refused; either
    // way nothing crashes and whatever opens answers every question.
    void damaged_data()
    {
        // A positive cut is the number of bytes kept from the start, a negative one the number
        // dropped from the end.
        QTest::addColumn<int>("cut");
        for (int cut : {16, 100, 400, 1000, -200, -40, -10})
            QTest::newRow(qPrintable(QStringLiteral("cut at %1").arg(cut))) << cut;
    }

    void damaged()
    {
        QFETCH(int, cut);
        // -40 keeps everything except the last 40 bytes. left() returns the whole array when the
        // cut exceeds its size.
        const QByteArray data = cut > 0 ? m_textPDF.left(cut) : m_textPDF.left(m_textPDF.size() + cut);
        auto document = PDFDocument::fromData(data);
        if (!document) {
            QVERIFY(document.error().is(PDFDocument::ErrorDomain, PDFDocument::NotAPDFError));
            return;
        }
        PDFDocument& opened = **document;
        // Even if the parser repaired the file, data() must return the bytes that were passed in.
        QCOMPARE(opened.data(), data);
        for (int i = 0; i < opened.pageCount(); ++i) {
            (void)opened.pageText(i);
            (void)opened.imageOfPage(i, QSize(32, 32));
        }
        (void)opened.string();
        (void)opened.title();
    }

    // The content index reads PDFs on its worker thread while the main
    // thread opens others: separate documents on separate threads.
    void documentsOnSeveralThreads()
    {
        // Worked out before any thread starts, then only read by them.
        const QString expected = normalised(PDFDocument::fromData(m_textPDF).value()->string().value());
        // The threads count problems rather than use the QVERIFY macros, which would merely return
        // from the lambda; the main thread checks the total at the end.
        std::atomic<int> mismatches{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 8; ++i) {
                    auto document = PDFDocument::fromData(m_textPDF);
                    // The order of the conditions matters: a document that did not open is counted
                    // before it can be dereferenced. i % 3 moves through pages 0, 1 and 2, so each
                    // thread renders all three.
                    if (!document || normalised((*document)->string().value_or(QString())) != expected
                        || (*document)->imageOfPage(i % 3, QSize(40, 40)).value_or(QImage()).isNull())
                        ++mismatches;
                }
            });
        }
        // Joining comes first because the lambdas hold references to locals of this function, and
        // destroying an unjoined std::thread ends the program.
        for (std::thread& thread : threads)
            thread.join();
        QCOMPARE(mismatches.load(), 0);
    }

    void missingFile()
    {
        const QString path = m_dir.filePath(QStringLiteral("absent.pdf"));
        auto document = PDFDocument::fromFile(path);
        QVERIFY(!document);
        QVERIFY(document.error().is(PDFDocument::ErrorDomain, PDFDocument::FileReadError));
        // The error carries the path as it was passed in, so a message can name the file.
        QCOMPARE(document.error().userInfoValue(Error::FilePathKey).toString(), path);
    }
};

// The class is defined in a .cpp file and uses Q_OBJECT, so moc's output has to be included here,
// after the definition.
VARNOTH_TEST_MAIN(TestPDFDocument)
#include "tst_pdfdocument.moc"
