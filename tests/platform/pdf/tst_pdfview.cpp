// The paged PDF view, shown offscreen over documents written by Qt's PDF
// writer, by hand and by qpdf: layout of the display modes, the fitting
// scale, refused scales, page commands and their history, links, selection
// with the mouse, find, the asynchronous find of several terms, the render
// cache, the open-password field and printing (checked with pdfinfo and
// pdftoppm).
#include "PDFTestFiles.h"

#include "platform/pdf/PDFView.h"
#include "platform/ui/PrintOperation.h"
#include "platform/ui/Sound.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"
#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace pdffixtures;

namespace {

std::shared_ptr<const PDFDocument> load(const QByteArray& data, const QString& password = {})
{
    auto document = PDFDocument::fromData(data, password);
    return document ? std::shared_ptr<const PDFDocument>(std::move(*document)) : nullptr;
}

QPoint centreOf(const QRectF& rect)
{
    return rect.center().toPoint();
}

} // namespace

class TestPDFView : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QByteArray m_sixPages;
    QString m_sixPagesPath;
    std::unique_ptr<PDFView> m_view;

    PDFView& showView(const QByteArray& data, QSize size = QSize(640, 480))
    {
        m_view = std::make_unique<PDFView>();
        m_view->resize(size);
        m_view->setDocument(load(data));
        m_view->show();
        [&] { QVERIFY(QTest::qWaitForWindowExposed(m_view.get())); }();
        return *m_view;
    }

    // The view's viewport point of a page-text character.
    QPoint pointOfCharacter(int page, int index)
    {
        const auto text = *m_view->displayedDocument()->pageTextWithBoxes(page);
        const QRectF box = text.boxes.at(index);
        return centreOf(QRectF(m_view->pageRectInViewport(page).topLeft() + box.topLeft() * m_view->scaleFactor(),
                               box.size() * m_view->scaleFactor()));
    }

private slots:
    void initTestCase()
    {
        m_sixPagesPath = m_dir.filePath(QStringLiteral("six.pdf"));
        m_sixPages = writeTextPDF(
            m_sixPagesPath, numberedPages(6, {QStringLiteral("alpha beta gamma"), QStringLiteral("delta Alpha")}));
        QVERIFY(!m_sixPages.isEmpty());
    }

    void cleanup()
    {
        m_view.reset();
        m_services.end();
    }

    // Which pages each mode lays out, and where.
    void displayModes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("book");
        QTest::addColumn<QList<int>>("laidOut");    // pages with a place, the current one being 2
        QTest::addColumn<QList<int>>("besideNext"); // pages whose next page sits right of them
        QTest::newRow("single page") << 0 << false << QList<int>{2} << QList<int>{};
        QTest::newRow("continuous") << 1 << false << QList<int>{0, 1, 2, 3, 4, 5} << QList<int>{};
        QTest::newRow("two-up") << 2 << false << QList<int>{2, 3} << QList<int>{2};
        QTest::newRow("two-up continuous") << 3 << false << QList<int>{0, 1, 2, 3, 4, 5} << QList<int>{0, 2, 4};
        QTest::newRow("two-up as book") << 2 << true << QList<int>{1, 2} << QList<int>{1};
        QTest::newRow("two-up continuous as book") << 3 << true << QList<int>{0, 1, 2, 3, 4, 5} << QList<int>{1, 3};
    }

    void displayModes()
    {
        QFETCH(int, mode);
        QFETCH(bool, book);
        QFETCH(QList<int>, laidOut);
        QFETCH(QList<int>, besideNext);
        PDFView& view = showView(m_sixPages);
        QVERIFY(view.setDisplayMode(mode));
        view.setDisplaysAsBook(book);
        view.goToPage(2);
        QCOMPARE(view.currentPageIndex(), 2);
        QList<int> placed;
        for (int i = 0; i < view.pageCount(); ++i)
            if (!view.pageRectInViewport(i).isNull())
                placed.append(i);
        QCOMPARE(placed, laidOut);
        for (int i : laidOut) {
            if (i + 1 >= view.pageCount() || !laidOut.contains(i + 1))
                continue;
            const QRectF here = view.pageRectInViewport(i);
            const QRectF next = view.pageRectInViewport(i + 1);
            const bool beside = std::abs(here.top() - next.top()) < 1 && next.left() > here.right();
            QCOMPARE(beside, besideNext.contains(i));
            if (!beside)
                QVERIFY(next.top() > here.bottom());
        }
        // A mode that does not exist is refused.
        QVERIFY(!view.setDisplayMode(4));
        QVERIFY(!view.setDisplayMode(-1));
        QCOMPARE(view.displayMode(), mode);
        // Blank sheets until the images arrive; the picture shows them drawn.
        QVERIFY(waitFor([&] { return view.hasPageImage(2); }, 20000));
        view.setAutoScales(true);
        QVERIFY(waitFor(
            [&] {
                for (int i = 0; i < view.pageCount(); ++i)
                    if (view.pageRectInViewport(i).intersects(view.viewport()->rect()) && !view.hasPageImage(i))
                        return false;
                return true;
            },
            20000));
        Screenshot::write(&view, QStringLiteral("pdfview-mode-%1%2").arg(mode).arg(book ? "-book" : ""));
    }

    // The fitting scale by the rule: page width plus a margin (8 points in
    // the continuous modes, 16 in the others, none without page breaks),
    // doubled in two-up; the width less the scroll bar in the continuous
    // modes, the whole page within the view in the others.
    void sizeToFit_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("breaks");
        for (int mode = 0; mode < 4; ++mode)
            for (bool breaks : {true, false})
                QTest::addRow("mode %d%s", mode, breaks ? "" : " without breaks") << mode << breaks;
    }

    void sizeToFit()
    {
        QFETCH(int, mode);
        QFETCH(bool, breaks);
        PDFView& view = showView(m_sixPages, QSize(700, 500));
        view.setDisplayMode(mode);
        view.setDisplaysPageBreaks(breaks);
        const QSizeF box = view.displayedDocument()->mediaBox(0)->size();
        const bool continuous = mode == 1 || mode == 3;
        const double g = !breaks ? 0 : continuous ? 8 : 16;
        const double w = (box.width() + g) * (mode >= 2 ? 2 : 1);
        const double expected = continuous ? (700 - view.style()->pixelMetric(QStyle::PM_ScrollBarExtent)) / w
                                           : std::min(500 / (box.height() + g), 700 / w);
        QVERIFY(std::abs(view.sizeToFitScaleFactor() - expected) < 1e-9);
        view.setAutoScales(true);
        QVERIFY(std::abs(view.scaleFactor() - expected) < 1e-9);
        // Fitted, the pages need no horizontal scrolling.
        QCOMPARE(view.horizontalScrollBar()->maximum(), 0);
    }

    // A fit that would not be a finite positive factor keeps the current
    // scale. (An empty page box cannot be made: the library gives such a
    // page a size of its own.)
    void sizeToFitKeepsTheScaleWhenNoFitExists()
    {
        PDFView& view = showView(handWrittenLinkPDF({}), QSize(4, 300));
        view.setScaleFactor(1.5);
        view.goToPage(1);
        QCOMPARE(view.sizeToFitScaleFactor(), 1.5);
        view.setAutoScales(true);
        QVERIFY(std::isfinite(view.scaleFactor()) && view.scaleFactor() > 0);
    }

    void refusedScales_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("zero") << 0.0;
        QTest::newRow("negative") << -2.0;
        QTest::newRow("not a number") << std::nan("");
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity();
        QTest::newRow("above the limit") << PDFView::MaximumScaleFactor * 2;
        QTest::newRow("below the limit") << PDFView::MinimumScaleFactor / 2;
    }

    void refusedScales()
    {
        QFETCH(double, scale);
        PDFView& view = showView(m_sixPages);
        QVERIFY(view.setScaleFactor(1.25));
        QVERIFY(!view.setScaleFactor(scale));
        QCOMPARE(view.scaleFactor(), 1.25);
    }

    void historyFollowsJumps()
    {
        PDFView& view = showView(m_sixPages);
        QVERIFY(!view.canGoBack());
        view.goToPage(3);
        view.goToNextPage();
        QCOMPARE(view.currentPageIndex(), 4);
        QVERIFY(view.canGoBack());
        view.goBack();
        QCOMPARE(view.currentPageIndex(), 3);
        view.goBack();
        QCOMPARE(view.currentPageIndex(), 0);
        QVERIFY(!view.canGoBack());
        view.goForward();
        QCOMPARE(view.currentPageIndex(), 3);
        QVERIFY(view.canGoForward());
        // A new jump drops what lay ahead.
        view.goToLastPage();
        QVERIFY(!view.canGoForward());
        // A find result is a jump too.
        view.goToFirstPage();
        QVERIFY(view.findString(QStringLiteral("Page 5"), true, false, false));
        QCOMPARE(view.currentPageIndex(), 4);
        view.goBack();
        QCOMPARE(view.currentPageIndex(), 0);
        // Single-page mode pages through the same history.
        view.setDisplayMode(PDFView::SinglePage);
        view.goToPage(2);
        view.goBack();
        QCOMPARE(view.currentPageIndex(), 0);
    }

    // Internal links jump (and can be gone back from); URI links reach the
    // desktop only for web and mail schemes; file URLs never, since a page of
    // a PDF is no local page.
    void links_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<bool>("opened");
        QTest::newRow("http") << QStringLiteral("http://example.com/") << true;
        QTest::newRow("https") << QStringLiteral("https://example.com/x?y=1") << true;
        QTest::newRow("ftp") << QStringLiteral("ftp://example.com/file") << true;
        QTest::newRow("mailto") << QStringLiteral("mailto:someone@example.com") << true;
        QTest::newRow("file") << QStringLiteral("file:///usr/bin/xterm") << false;
        QTest::newRow("own commands") << QStringLiteral("x-varnoth:open?id=1") << false;
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
        QTest::newRow("smb") << QStringLiteral("smb://server/share") << false;
        QTest::newRow("relative") << QStringLiteral("readme.txt") << false;
    }

    void links()
    {
        QFETCH(QString, uri);
        QFETCH(bool, opened);
        QList<QUrl> openedURLs;
        m_services.install(&PDFView::setURLOpener, [&](const QUrl& url) {
            openedURLs.append(url);
            return true;
        });
        PDFView& view = showView(handWrittenLinkPDF({uri}), QSize(700, 900));
        view.setScaleFactor(1.0);
        const QPointF origin = view.pageRectInViewport(0).topLeft();
        ui::resetBeepCount();
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, (origin + QPointF(100, 110)).toPoint());
        QCOMPARE(openedURLs.size(), opened ? 1 : 0);
        if (opened)
            QCOMPARE(openedURLs.first(), QUrl(uri));
        QCOMPARE(ui::beepCount(), opened ? 0 : 1);

        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, (origin + QPointF(100, 150)).toPoint());
        QCOMPARE(view.currentPageIndex(), 1);
        view.goBack();
        QCOMPARE(view.currentPageIndex(), 0);
    }

    void mouseSelection()
    {
        PDFView& view = showView(m_sixPages);
        QSignalSpy changed(&view, &PDFView::selectionChanged);
        const QString text = view.displayedDocument()->pageTextWithBoxes(0)->text;
        const int beta = int(text.indexOf(QStringLiteral("beta")));
        const int gamma = int(text.indexOf(QStringLiteral("gamma")));

        // A drag from the start of "beta" to the end of "gamma".
        QTest::mousePress(view.viewport(), Qt::LeftButton, {}, pointOfCharacter(0, beta) - QPoint(3, 0));
        QMouseEvent move(QEvent::MouseMove, pointOfCharacter(0, gamma + 4) + QPoint(3, 0),
                         view.viewport()->mapToGlobal(pointOfCharacter(0, gamma + 4) + QPoint(3, 0)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &move);
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, pointOfCharacter(0, gamma + 4) + QPoint(3, 0));
        QCOMPARE(view.selectedString(), QStringLiteral("beta gamma"));
        QVERIFY(changed.count() > 0);

        // Double click: the word; a click right after: the line.
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, pointOfCharacter(0, beta + 1));
        QCOMPARE(view.selectedString(), QStringLiteral("beta"));
        QTest::mousePress(view.viewport(), Qt::LeftButton, {}, pointOfCharacter(0, beta + 1));
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, pointOfCharacter(0, beta + 1));
        QCOMPARE(view.selectedString(), QStringLiteral("alpha beta gamma"));
        Screenshot::write(&view, QStringLiteral("pdfview-selection"));

        QVERIFY(view.copy());
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("alpha beta gamma"));
    }

    // A drag that begins on one page and ends on another selects the rest of
    // the first page, every page between and the last page up to the mouse,
    // in either direction; the copy gives the same words as pdftotext.
    void dragSelectionAcrossPages_data()
    {
        QTest::addColumn<int>("fromPage");
        QTest::addColumn<int>("toPage");
        QTest::addColumn<bool>("backwards");
        QTest::newRow("onto the next page") << 0 << 1 << false;
        QTest::newRow("back onto the page before") << 0 << 1 << true;
        QTest::newRow("over a whole page") << 0 << 2 << false;
        QTest::newRow("on one page") << 1 << 1 << false;
    }

    void dragSelectionAcrossPages()
    {
        QFETCH(int, fromPage);
        QFETCH(int, toPage);
        QFETCH(bool, backwards);
        if (!toolInstalled(QStringLiteral("pdftotext")))
            QSKIP_MISSING_TOOL("pdftotext is not installed");
        const QString path = m_dir.filePath(QStringLiteral("three.pdf"));
        const QByteArray three =
            writeTextPDF(path, numberedPages(3, {QStringLiteral("alpha beta gamma"), QStringLiteral("delta epsilon")}));
        // Every page in sight, large enough that a point lands in the
        // character meant.
        PDFView& view = showView(three, QSize(620, 1420));
        QVERIFY(view.setScaleFactor(0.75));
        for (int page = 0; page < 3; ++page)
            QVERIFY(view.viewport()->rect().contains(view.pageRectInViewport(page).toAlignedRect()));

        // The left edge of "beta" on the first page, the right edge of
        // "delta" on the last.
        const auto edgeOf = [&](int page, const QString& word, bool end) {
            const auto text = *view.displayedDocument()->pageTextWithBoxes(page);
            const int at = int(text.text.indexOf(word)) + (end ? int(word.size()) - 1 : 0);
            const QRectF box = text.boxes.at(at);
            const QPointF inPage(end ? box.right() - box.width() * 0.2 : box.left() + box.width() * 0.2,
                                 box.center().y());
            return (view.pageRectInViewport(page).topLeft() + inPage * view.scaleFactor()).toPoint();
        };
        QPoint press = edgeOf(fromPage, QStringLiteral("beta"), false);
        QPoint release = edgeOf(toPage, QStringLiteral("delta"), true);
        if (backwards)
            std::swap(press, release);
        QTest::mousePress(view.viewport(), Qt::LeftButton, {}, press);
        // Through the page between, as a hand would go.
        for (const QPoint& at : {(press + release) / 2, release}) {
            QMouseEvent move(QEvent::MouseMove, at, view.viewport()->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(view.viewport(), &move);
        }
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, release);

        // What pdftotext reads from "beta" on the first page to "delta" on
        // the last.
        const QStringList pages = pdftotext(path).split(QLatin1Char('\f'));
        QString expected;
        for (int page = fromPage; page <= toPage; ++page) {
            QString text = pages.value(page);
            if (page == toPage)
                text = text.left(text.indexOf(QStringLiteral("delta")) + 5);
            if (page == fromPage)
                text = text.mid(text.indexOf(QStringLiteral("beta")));
            expected += text + QLatin1Char(' ');
        }
        const auto words = [](const QString& text) { return text.simplified(); };
        QCOMPARE(words(view.selectedString()), words(expected));
        QCOMPARE(view.selection().size(), toPage - fromPage + 1);
        for (int piece = 0; piece < view.selection().size(); ++piece)
            QCOMPARE(view.selection().at(piece).pageIndex, fromPage + piece);
        if (QTest::currentDataTag() == QByteArrayLiteral("over a whole page")) {
            QTRY_VERIFY(view.hasPageImage(0) && view.hasPageImage(1) && view.hasPageImage(2));
            Screenshot::write(&view, QStringLiteral("pdfview-selection-across-pages"));
        }

        QApplication::clipboard()->clear();
        QVERIFY(view.copy());
        QCOMPARE(words(QApplication::clipboard()->text()), words(expected));
    }

    void copyHonoursThePermission()
    {
        if (!toolInstalled(QStringLiteral("qpdf")))
            QSKIP_MISSING_TOOL("qpdf is not installed");
        const QByteArray restricted =
            protectedCopy(m_sixPagesPath, m_dir.filePath(QStringLiteral("nocopy.pdf")), QString(),
                          QStringLiteral("owner"), {QStringLiteral("--extract=n")});
        PDFView& view = showView(restricted);
        QApplication::clipboard()->setText(QStringLiteral("before"));
        view.selectAll();
        QVERIFY(!view.selectedString().isEmpty());
        QVERIFY(!view.copy());
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
        QVERIFY(!view.reopenWithPassword(QStringLiteral("wrong"), PDFView::Permission::Copy));
        QVERIFY(view.reopenWithPassword(QStringLiteral("owner"), PDFView::Permission::Copy));
        // Same place, same selection: copying now works.
        QVERIFY(view.copy());
        QVERIFY(QApplication::clipboard()->text().contains(QStringLiteral("Page 6")));
    }

    void findNextAndPreviousWrap()
    {
        PDFView& view = showView(m_sixPages);
        // "alpha" and "Alpha" on each page: twelve occurrences ignoring case.
        QList<int> pages;
        for (int i = 0; i < 13; ++i) {
            QVERIFY(view.findString(QStringLiteral("alpha"), true, false, true));
            pages.append(view.selection().first().pageIndex);
        }
        QCOMPARE(pages, (QList<int>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 0}));
        // Backwards from the first one wraps to the last.
        QVERIFY(view.findString(QStringLiteral("alpha"), true, true, true));
        QCOMPARE(view.selection().first().pageIndex, 5);
        QCOMPARE(view.selectedString(), QStringLiteral("Alpha"));
        // Without wrapping the end is the end.
        view.goToLastPage();
        QVERIFY(!view.findString(QStringLiteral("Page 1"), true, false, false));
        // Case matters when asked.
        view.clearSelection();
        view.goToFirstPage();
        QVERIFY(view.findString(QStringLiteral("Alpha"), false, false, false));
        QCOMPARE(view.selectedString(), QStringLiteral("Alpha"));
        QVERIFY(!view.findString(QStringLiteral("ALPHA"), false, false, true));
    }

    // On fifty pages the matches of a find equal, ignoring case, the
    // occurrences in pdftotext's text; a newer find replaces a running one.
    void asynchronousFindOfSeveralTerms()
    {
        if (!toolInstalled(QStringLiteral("pdftotext")))
            QSKIP_MISSING_TOOL("pdftotext is not installed");
        const QString path = m_dir.filePath(QStringLiteral("fifty.pdf"));
        QList<Page> pages;
        for (int i = 0; i < 50; ++i)
            pages.append(Page{{QStringLiteral("Chapter %1 of the Varnoth manual").arg(i + 1),
                               i % 3 ? QStringLiteral("Notes and archives") : QStringLiteral("NOTES, notes, Notes."),
                               QStringLiteral("archive %1").arg(i)}});
        const QByteArray data = writeTextPDF(path, pages);
        PDFView& view = showView(data);
        const QString text = pdftotext(path).toLower();
        const QStringList terms{QStringLiteral("notes"), QStringLiteral("archive")};
        int expected = 0;
        for (const QString& term : terms)
            expected += int(text.count(term));

        QSignalSpy matched(&view, &PDFView::didFindMatch);
        QSignalSpy ended(&view, &PDFView::didEndFind);
        view.beginFindStrings({QStringLiteral("zzz-none")}, true);
        view.beginFindStrings(terms, true); // cancels the first
        QVERIFY(waitFor([&] { return ended.count() > 0; }, 20000));
        // The cancelled find's thread ended before the next began: what it
        // posted runs now.
        runEventLoopTurns();
        QCOMPARE(ended.count(), 1);
        QCOMPARE(matched.count(), expected);
        QSet<int> matchedPages;
        for (const auto& arguments : matched)
            matchedPages.insert(arguments.first().value<PDFSelection>().pageIndex);
        QCOMPARE(matchedPages.size(), 50);

        // A find cancelled by another document says nothing more.
        matched.clear();
        ended.clear();
        view.beginFindStrings(terms, true);
        view.setDocument(load(m_sixPages));
        runEventLoopTurns();
        QCOMPARE(ended.count(), 0);
        QVERIFY(!view.isFinding());
    }

    void highlightedMatchesAreDrawn()
    {
        PDFView& view = showView(m_sixPages);
        view.setScaleFactor(1.0);
        QVERIFY(waitFor([&] { return view.hasPageImage(0); }, 20000));
        PDFSelection match;
        match.pageIndex = 0;
        match.rects = *view.displayedDocument()->search(0, QStringLiteral("gamma"), true);
        match.color = QColor(255, 0, 0);
        view.setHighlightedSelections({match});
        const QImage shot = view.viewport()->grab().toImage();
        const QRectF page = view.pageRectInViewport(0);
        const QPoint at = (page.topLeft() + match.rects.first().center()).toPoint();
        const QColor seen = shot.pixelColor(at);
        QVERIFY2(seen.red() > seen.blue() + 40, qPrintable(seen.name()));
        Screenshot::write(&view, QStringLiteral("pdfview-highlights"));
    }

    // Only visible pages and their neighbours are drawn, the cache keeps to
    // its bound, and a page shows blank until its image arrives.
    void renderCacheStaysWithinItsBound()
    {
        const QString path = m_dir.filePath(QStringLiteral("forty.pdf"));
        QList<Page> pages = numberedPages(40);
        for (Page& page : pages)
            page.square = true;
        PDFView& view = showView(writeTextPDF(path, pages), QSize(500, 400));
        view.setScaleFactor(1.0);
        const qint64 limit = 8 * 1024 * 1024;
        view.setRenderCacheLimit(limit);
        QVERIFY(waitFor([&] { return view.hasPageImage(0); }, 20000));
        QVERIFY(!view.hasPageImage(20));
        for (int page = 0; page < 40; page += 3) {
            view.goToPage(page);
            QVERIFY(waitFor([&] { return view.hasPageImage(page); }, 20000));
            QVERIFY(view.renderCacheCost() <= limit);
        }
        // A zoomed view asks for images at the new scale.
        view.setScaleFactor(2.0);
        QVERIFY(!view.hasPageImage(view.currentPageIndex()));
        QVERIFY(waitFor([&] { return view.hasPageImage(view.currentPageIndex()); }, 20000));
    }

    // A long document is laid out from its first pages at once; the pages
    // after them take their own sizes once the drawing threads have measured
    // them, and the reader stays on the page they went to meanwhile.
    void longDocumentTakesEveryPageSize()
    {
        const QString path = m_dir.filePath(QStringLiteral("long.pdf"));
        const int count = PDFView::EagerlyMeasuredPages + 12;
        const int turned = PDFView::EagerlyMeasuredPages + 3;
        QList<Page> pages = numberedPages(count);
        pages[turned].orientation = QPageLayout::Landscape;
        PDFView& view = showView(writeTextPDF(path, pages));
        view.setScaleFactor(1.0);
        QCOMPARE(view.pageCount(), count);
        view.goToPage(turned + 4);
        const auto isLandscape = [&](int page) {
            const QRectF rect = view.pageRectInViewport(page);
            return rect.width() > rect.height();
        };
        QVERIFY(waitFor([&] { return isLandscape(turned); }, 20000));
        for (int page = 0; page < count; ++page)
            QCOMPARE(isLandscape(page), page == turned);
        QCOMPARE(view.currentPageIndex(), turned + 4);
        QVERIFY(std::abs(view.pageRectInViewport(turned + 4).top()) < 8);
        QVERIFY(waitFor([&] { return view.hasPageImage(turned + 4); }, 20000));
    }

    // Drawing threads started on bytes ahead of the document draw its pages
    // when the bytes are the document's; other bytes (a document that did
    // not become the one shown) never reach the pages.
    void drawingStartedAheadOfTheDocument_data()
    {
        QTest::addColumn<bool>("sameBytes");
        QTest::newRow("the document's bytes") << true;
        QTest::newRow("other bytes") << false;
    }

    void drawingStartedAheadOfTheDocument()
    {
        QFETCH(bool, sameBytes);
        // A page filled with a dark square, and the text pages.
        Page squarePage{{QStringLiteral("Dark")}};
        squarePage.square = true;
        const QByteArray square = writeTextPDF(m_dir.filePath(QStringLiteral("square.pdf")), {squarePage});
        m_view = std::make_unique<PDFView>();
        m_view->resize(640, 900);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        QVERIFY(m_view->setScaleFactor(1.0));
        m_view->beginLoadingDocumentData(sameBytes ? m_sixPages : square);
        m_view->setDocument(load(m_sixPages));
        QVERIFY(waitFor([&] { return m_view->hasPageImage(0) && m_view->hasPageImage(1); }, 20000));

        // The first page as the view shows it holds text only, no square.
        const QImage shown = m_view->viewport()->grab().toImage();
        const QRect page = m_view->pageRectInViewport(0).toAlignedRect().intersected(shown.rect());
        int dark = 0;
        for (int y = page.top(); y <= page.bottom(); ++y)
            for (int x = page.left(); x <= page.right(); ++x)
                dark += qGray(shown.pixel(x, y)) < 100 ? 1 : 0;
        QVERIFY2(dark < page.width() * page.height() / 50, qPrintable(QString::number(dark)));
        QVERIFY(dark > 0);

        // Bytes begun that then failed to become any document leave no
        // drawing behind: the next document draws as usual.
        m_view->setDocument(nullptr);
        m_view->beginLoadingDocumentData(square);
        m_view->setDocument(nullptr);
        m_view->setDocument(load(square));
        QVERIFY(waitFor([&] { return m_view->hasPageImage(0); }, 20000));
    }

    void openPasswordField()
    {
        if (!toolInstalled(QStringLiteral("qpdf")))
            QSKIP_MISSING_TOOL("qpdf is not installed");
        const QByteArray locked = protectedCopy(m_sixPagesPath, m_dir.filePath(QStringLiteral("open.pdf")),
                                                QStringLiteral("secret"), QStringLiteral("owner"), {});
        PDFView& view = showView(locked);
        QVERIFY(view.isLocked());
        QCOMPARE(view.pageCount(), 0);
        auto* field = qobject_cast<QLineEdit*>(view.passwordField());
        QVERIFY(field && field->isVisible());
        Screenshot::write(&view, QStringLiteral("pdfview-open-password"));
        ui::resetBeepCount();
        QTest::keyClicks(field, QStringLiteral("wrong"));
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(ui::beepCount(), 1);
        QVERIFY(field->text().isEmpty());
        QVERIFY(view.isLocked());
        QTest::keyClicks(field, QStringLiteral("secret"));
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(!view.isLocked());
        QCOMPARE(view.pageCount(), 6);
        QVERIFY(!view.passwordField());
        // The password was for this viewing: the given document stays locked.
        QVERIFY(view.document()->isLocked());
        QVERIFY(waitFor([&] { return view.hasPageImage(0); }, 20000));
    }

    // Three pages, the second landscape, printed to a PDF file: three
    // portrait pages (the landscape one turned), each with ink.
    void printingFitsAndTurnsPages()
    {
        if (!toolInstalled(QStringLiteral("pdfinfo")) || !toolInstalled(QStringLiteral("pdftoppm")))
            QSKIP_MISSING_TOOL("poppler-utils are not installed");
        const QByteArray data = writeTextPDF(m_dir.filePath(QStringLiteral("three.pdf")),
                                             {Page{{QStringLiteral("One")}, QPageLayout::Portrait, true},
                                              Page{{QStringLiteral("Two is wide")}, QPageLayout::Landscape, true},
                                              Page{{QStringLiteral("Three")}, QPageLayout::Portrait, true}});
        auto document = PDFDocument::fromData(data);
        QVERIFY_OK(document);
        const QString out = m_dir.filePath(QStringLiteral("printed.pdf"));
        ui::PrintOperation::Options options;
        options.jobTitle = QStringLiteral("Three pages");
        QVERIFY(ui::PrintOperation::printToPdf(out, options, [&](const ui::PrintTarget& target, double) {
            return PDFView::printPages(**document, target, true);
        }));
        const ProcessResult info =
            runProcess(QStringLiteral("pdfinfo"),
                       {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("3"), out});
        QVERIFY2(info.ok(), info.report());
        const QString report = QString::fromUtf8(info.out);
        QVERIFY(report.contains(QRegularExpression(QStringLiteral("Pages:\\s+3"))));
        const QRegularExpression size(QStringLiteral("Page\\s+\\d+ size:\\s+([\\d.]+) x ([\\d.]+)"));
        int portrait = 0;
        for (auto it = size.globalMatch(report); it.hasNext();) {
            const auto match = it.next();
            portrait += match.captured(1).toDouble() < match.captured(2).toDouble() ? 1 : 0;
        }
        QCOMPARE(portrait, 3);
        const QString prefix = m_dir.filePath(QStringLiteral("ink"));
        QVERIFY(runProcess(QStringLiteral("pdftoppm"),
                           {QStringLiteral("-r"), QStringLiteral("20"), QStringLiteral("-png"), out, prefix})
                    .ok());
        for (int page = 1; page <= 3; ++page) {
            const QImage image(QStringLiteral("%1-%2.png").arg(prefix).arg(page));
            QVERIFY(!image.isNull());
            int ink = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    ink += qGray(image.pixel(x, y)) < 160 ? 1 : 0;
            QVERIFY2(ink > 20, qPrintable(QStringLiteral("page %1: %2").arg(page).arg(ink)));
        }
    }

private:
    TestServices m_services;
};

VARNOTH_TEST_MAIN(TestPDFView)
#include "tst_pdfview.moc"
