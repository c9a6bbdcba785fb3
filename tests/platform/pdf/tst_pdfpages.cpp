// What the paged view reads from a document: permissions (and that only a
// document reopened with its owner password is free of them), the page text
// with a box for every character, search rectangles, links, the page box,
// and drawing a page at a scale. Fixtures come from Qt's PDF writer, a
// hand-written file and qpdf; the text is checked against pdftotext.
#include "PDFTestFiles.h"

#include "platform/pdf/PDFDocument.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace pdffixtures;

namespace {

// Compares texts by their words alone: every run of white space, line breaks and form feeds
// included, becomes one space and the ends are trimmed, so "fox\njumps" equals "fox  jumps ". The
// argument is taken by value because replace() edits it in place.
QString words(QString text)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    return text.replace(whitespace, QStringLiteral(" ")).trimmed();
}

} // namespace

// The fixture is written once, in initTestCase(), which Qt runs before the other slots; the tests
// only read it, and each opens a PDFDocument of its own, so an unlocked or reopened document can't
// affect the next test.
class TestPDFPages : public QObject
{
    Q_OBJECT

private:
    // Holds the fixture and the protected copies made from it; the folder goes away with the test
    // object.
    QTemporaryDir m_dir;
    // The same document twice: the path is for the command-line tools, the bytes are for
    // PDFDocument::fromData().
    QString m_path;
    QByteArray m_data;

private slots:
    void initTestCase()
    {
        m_path = m_dir.filePath(QStringLiteral("pages.pdf"));
        // Other tests depend on these exact words and pages: "fox" must end both lines of page 0
        // for the search counts, and page 1 must be landscape for the page box test.
        m_data =
            writeTextPDF(m_path, {Page{{QStringLiteral("The quick brown fox"), QStringLiteral("jumps over the fox")}},
                                  Page{{QStringLiteral("Second page")}, QPageLayout::Landscape}});
        QVERIFY(!m_data.isEmpty());
    }

    void permissions_data()
    {
        QTest::addColumn<QStringList>("restrictions");
        QTest::addColumn<QString>("password"); // reopened with it; empty: not reopened
        QTest::addColumn<bool>("copy");
        QTest::addColumn<bool>("print");
        QTest::newRow("plain") << QStringList() << QString() << true << true;
        QTest::newRow("restricted") << QStringList{QStringLiteral("--print=none"), QStringLiteral("--extract=n")}
                                    << QString() << false << false;
        QTest::newRow("print only") << QStringList{QStringLiteral("--extract=n")} << QString() << false << true;
        // A wrong password doesn't stop this file from opening, since it needs none to be read; it
        // just leaves the restrictions in force.
        QTest::newRow("wrong owner password")
            << QStringList{QStringLiteral("--print=none"), QStringLiteral("--extract=n")} << QStringLiteral("nope")
            << false << false;
        QTest::newRow("owner password") << QStringList{QStringLiteral("--print=none"), QStringLiteral("--extract=n")}
                                        << QStringLiteral("owner") << true << true;
    }

    void permissions()
    {
        QFETCH(QStringList, restrictions);
        QFETCH(QString, password);
        QFETCH(bool, copy);
        QFETCH(bool, print);
        QByteArray data = m_data;
        // Only the rows with restrictions need qpdf, so "plain" still runs where it isn't
        // installed.
        if (!restrictions.isEmpty()) {
            if (!toolInstalled(QStringLiteral("qpdf")))
                QSKIP_MISSING_TOOL("qpdf is not installed");
            // The row's name goes into the file name, giving each row its own copy. The empty
            // string is the password for opening, which is why no row expects a locked document.
            data = protectedCopy(m_path, m_dir.filePath(QStringLiteral("%1.pdf").arg(QTest::currentDataTag())),
                                 QString(), QStringLiteral("owner"), restrictions);
            QVERIFY(!data.isEmpty());
        }
        auto document = PDFDocument::fromData(data, password);
        QVERIFY_OK(document);
        QVERIFY(!(*document)->isLocked());
        QCOMPARE((*document)->allowsCopying(), copy);
        QCOMPARE((*document)->allowsPrinting(), print);
    }

    // Unlocking the open document with the owner password is not enough;
    // the view reopens from the bytes for that reason.
    void unlockingDoesNotLiftRestrictions()
    {
        if (!toolInstalled(QStringLiteral("qpdf")))
            QSKIP_MISSING_TOOL("qpdf is not installed");
        const QByteArray data =
            protectedCopy(m_path, m_dir.filePath(QStringLiteral("unlock.pdf")), QString(), QStringLiteral("owner"),
                          {QStringLiteral("--print=none"), QStringLiteral("--extract=n")});
        auto document = PDFDocument::fromData(data);
        QVERIFY_OK(document);
        // The unlock itself reports success, so its result says nothing about whether copying is
        // now allowed.
        QVERIFY((*document)->unlockWithPassword(QStringLiteral("owner")));
        QVERIFY(!(*document)->allowsCopying());
        auto reopened = PDFDocument::fromData(data, QStringLiteral("owner"));
        QVERIFY_OK(reopened);
        QVERIFY((*reopened)->allowsCopying());
    }

    void pageTextMatchesPdftotextWithABoxPerCharacter()
    {
        if (!toolInstalled(QStringLiteral("pdftotext")))
            QSKIP_MISSING_TOOL("pdftotext is not installed");
        auto document = PDFDocument::fromData(m_data);
        QVERIFY_OK(document);
        for (int page = 0; page < 2; ++page) {
            auto text = (*document)->pageTextWithBoxes(page);
            QVERIFY_OK(text);
            // Pages count from 0 here and from 1 in pdftotext: page 0 is compared with its page 1.
            QCOMPARE(words(text->text), words(pdftotext(m_path, page + 1)));
            // Boxes run parallel to the text, with entries for spaces and line breaks too. The
            // loop below relies on this when it uses one index for both.
            QCOMPARE(text->boxes.size(), text->text.size());
            const QRectF pageBox = *(*document)->mediaBox(page);
            // Null until the page's first visible character has been seen. That also keeps at(i -
            // 1) from being reached with i at 0.
            QRectF previous;
            for (int i = 0; i < text->text.size(); ++i) {
                if (text->text.at(i).isSpace())
                    continue;
                const QRectF box = text->boxes.at(i);
                QVERIFY2(!box.isEmpty() && pageBox.contains(box), qPrintable(QString(text->text.at(i))));
                // Reading order: within a line each box starts right of the previous one.
                if (!previous.isNull() && text->text.at(i - 1) != QLatin1Char('\n') && !text->text.at(i - 1).isSpace())
                    QVERIFY(box.left() >= previous.left());
                // Skipped white space leaves this unchanged, but a character right after white
                // space isn't compared, so the order is checked between neighbours inside a word:
                // "h" against "T" in "The", not "q" against "e" before it.
                previous = box;
            }
        }
        // Lines are separated by a line break, words by a space.
        const QString first = (*document)->pageTextWithBoxes(0)->text;
        // Compared without words(), because here the line break itself is what matters.
        QCOMPARE(first, QStringLiteral("The quick brown fox\njumps over the fox"));
        // The first line lies above the second (y grows downwards).
        const auto boxes = (*document)->pageTextWithBoxes(0)->boxes;
        // The line break is at index 19, so index 20 is the "j" of "jumps", the first character of
        // the second line.
        QVERIFY(boxes.first().bottom() < boxes.at(first.indexOf(QLatin1Char('\n')) + 1).top());
    }

    void searchGivesARectanglePerOccurrence_data()
    {
        QTest::addColumn<QString>("string");
        QTest::addColumn<bool>("caseInsensitive");
        QTest::addColumn<int>("count");
        QTest::newRow("twice") << QStringLiteral("fox") << false << 2;
        QTest::newRow("case differs") << QStringLiteral("FOX") << false << 0;
        QTest::newRow("case ignored") << QStringLiteral("FOX") << true << 2;
        // No match is a success with an empty list, not an error.
        QTest::newRow("absent") << QStringLiteral("wolf") << true << 0;
        QTest::newRow("across a space") << QStringLiteral("brown fox") << true << 1;
    }

    // Searches page 0 only, then pairs the rectangles with the occurrences in the page text, which
    // requires them to come in reading order.
    void searchGivesARectanglePerOccurrence()
    {
        QFETCH(QString, string);
        QFETCH(bool, caseInsensitive);
        QFETCH(int, count);
        auto document = PDFDocument::fromData(m_data);
        QVERIFY_OK(document);
        auto found = (*document)->search(0, string, caseInsensitive);
        QVERIFY_OK(found);
        QCOMPARE(found->size(), count);
        // The rectangles cover the characters the page text puts there.
        const auto text = *(*document)->pageTextWithBoxes(0);
        int from = 0;
        for (const QRectF& rect : *found) {
            // For "fox" the first rectangle is matched with index 16; the next search starts at 17
            // and finds 35.
            const int at = text.text.indexOf(string, from, caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive);
            QVERIFY(at >= 0);
            // Only the box of the occurrence's first character is tested against the rectangle.
            QVERIFY(rect.intersects(text.boxes.at(at)));
            from = at + 1;
        }
    }

    void linksAndPageBoxes()
    {
        auto document = PDFDocument::fromData(
            handWrittenLinkPDF({QStringLiteral("https://example.com/a"), QStringLiteral("file:///etc/passwd")}));
        QVERIFY_OK(document);
        auto links = (*document)->links(0);
        QVERIFY_OK(links);
        // Two links come from the URIs passed in; the third is the fixture's own link to its
        // second page.
        QCOMPARE(links->size(), 3);
        QList<QString> uris;
        for (const auto& link : *links) {
            // A page index of 0 or more marks a link within the document; a URI link has a
            // negative one.
            if (link.pageIndex >= 0) {
                QCOMPARE(link.pageIndex, 1);
                QCOMPARE(link.area.topLeft().toPoint(), QPoint(50, 180));
            } else {
                uris.append(link.uri);
            }
            QCOMPARE(link.area.size().toSize(), QSize(100, 20));
        }
        // Sorted so that the test doesn't depend on the order in which links are reported.
        std::sort(uris.begin(), uris.end());
        // The document reports a file URI unchanged; refusing to open it is left to the view.
        QCOMPARE(uris, (QList<QString>{QStringLiteral("file:///etc/passwd"), QStringLiteral("https://example.com/a")}));
        QCOMPARE(*(*document)->mediaBox(0), QRectF(0, 0, 612, 792));
        // Index 2 is just past the end, as the pages are 0 and 1.
        QCOMPARE((*document)->links(2).error().code(), qint64(PDFDocument::PageRangeError));

        // A landscape page of the writer's file has its box turned.
        auto pages = PDFDocument::fromData(m_data);
        const QRectF landscape = *(*pages)->mediaBox(1);
        QVERIFY(landscape.width() > landscape.height());
    }

    void renderPageAtAScaleAndCancel()
    {
        auto document = PDFDocument::fromData(m_data);
        QVERIFY_OK(document);
        const QSizeF points = (*document)->mediaBox(0)->size();
        for (const double scale : {0.5, 1.0, 2.0}) {
            auto image = (*document)->renderPage(0, scale);
            QVERIFY_OK(image);
            // Images have whole pixels: 595 points at scale 0.5 make 297.5, so both 297 and 298
            // pass.
            QVERIFY(std::abs(image->width() - points.width() * scale) <= 1);
            QVERIFY(std::abs(image->height() - points.height() * scale) <= 1);
            // Paper is white; the text leaves ink somewhere.
            QCOMPARE(QColor(image->pixel(1, 1)), QColor(Qt::white));
        }
        // NaN needs its own case because every ordered comparison with it is false, so a plain
        // "scale <= 0" check would let it through.
        for (const double bad : {0.0, -1.0, std::nan("")})
            QVERIFY(!(*document)->renderPage(0, bad));
        // Set before the call, so the drawing is cancelled from the start and the result doesn't
        // depend on timing.
        const std::atomic<bool> cancelled{true};
        QVERIFY(!(*document)->renderPage(0, 1.0, &cancelled));
    }
};

VARNOTH_TEST_MAIN(TestPDFPages)
#include "tst_pdfpages.moc"
