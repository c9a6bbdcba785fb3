// The one print path: the print dialog as the sheet of a window, answered
// the way a person prints into a PDF file, and printing without a dialog.
// The PDFs are read back with poppler's pdfinfo and pdftotext.
#include "platform/ui/PrintOperation.h"

#include "platform/core/PlugIns.h"
#include "platform/ui/PrintEngine.h"
#include "platform/ui/Sheet.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"
#include "support/ui/DialogScript.h"

#include <QApplication>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QLabel>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <cmath>
#include <limits>
#include <optional>

namespace {

// Draws `text` at the top left of the printable area, in points scaled by `scale`.
bool drawText(const ui::PrintTarget& target, double scale, const QString& text)
{
    QPainter painter;
    if (!painter.begin(target.device))
        return false;
    const double pointsToDevice = target.resolution / 72.0;
    painter.scale(pointsToDevice * scale, pointsToDevice * scale);
    // 20 points: a pixel of the painter is a point now, a point size would be
    // one of the printer's resolution.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(20);
    painter.setFont(font);
    painter.drawText(QRectF(0, 0, 400, 40), Qt::AlignLeft | Qt::AlignTop, text);
    return painter.end();
}

struct WordBox
{
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    double width() const { return xMax - xMin; }
};

// The box pdftotext -bbox gives the first word `word` of the file.
std::optional<WordBox> wordBox(const QString& pdf, const QString& word)
{
    const ProcessResult boxes =
        runProcess(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    if (!boxes.ok())
        return std::nullopt;
    static const QRegularExpression line(
        QStringLiteral(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    for (auto match = line.globalMatch(QString::fromUtf8(boxes.out)); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        if (found.captured(5) == word)
            return WordBox{found.captured(1).toDouble(), found.captured(2).toDouble(), found.captured(3).toDouble(),
                           found.captured(4).toDouble()};
    }
    return std::nullopt;
}

QString pdfInfo(const QString& pdf, const QString& field)
{
    const ProcessResult info = runProcess(QStringLiteral("pdfinfo"), {pdf});
    const QRegularExpression line(QStringLiteral("^%1:\\s*(.*)$").arg(field), QRegularExpression::MultilineOption);
    return line.match(QString::fromUtf8(info.out)).captured(1).trimmed();
}

QString pdfText(const QString& pdf)
{
    return QString::fromUtf8(runProcess(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).out);
}

} // namespace

class PrintOperationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!toolInstalled(QStringLiteral("pdfinfo")) || !toolInstalled(QStringLiteral("pdftotext")))
            QSKIP_MISSING_TOOL("poppler-utils are not installed");
    }

    void sanitizedScale_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("used");
        QTest::newRow("actual size") << 1.0 << 1.0;
        QTest::newRow("half") << 0.5 << 0.5;
        QTest::newRow("zero") << 0.0 << 1.0;
        QTest::newRow("negative") << -1.0 << 1.0;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 1.0;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 1.0;
    }
    // A scale the layout cannot divide by prints at actual size: the render
    // function gets the used scale, and the printed word has the width of
    // the same word printed at 1.0 times that scale.
    void sanitizedScale()
    {
        QFETCH(double, scale);
        QFETCH(double, used);
        QCOMPARE(ui::PrintOperation::sanitizedScale(scale), used);

        QTemporaryDir folder;
        ui::PrintOperation::Options options;
        options.jobTitle = QStringLiteral("Scaled");
        const QString reference = folder.filePath(QStringLiteral("reference.pdf"));
        QVERIFY(ui::PrintOperation::printToPdf(reference, options, [](const ui::PrintTarget& target, double given) {
            return drawText(target, given, QStringLiteral("Measure"));
        }));
        options.scale = scale;
        const QString scaled = folder.filePath(QStringLiteral("scaled.pdf"));
        double given = 0;
        QVERIFY(ui::PrintOperation::printToPdf(scaled, options, [&given](const ui::PrintTarget& target, double scale) {
            given = scale;
            return drawText(target, scale, QStringLiteral("Measure"));
        }));
        QCOMPARE(given, used);
        const std::optional<WordBox> full = wordBox(reference, QStringLiteral("Measure"));
        const std::optional<WordBox> printed = wordBox(scaled, QStringLiteral("Measure"));
        QVERIFY(full && printed);
        QVERIFY2(std::abs(printed->width() - full->width() * used) < 1.5,
                 qPrintable(QStringLiteral("%1 wide, expected %2").arg(printed->width()).arg(full->width() * used)));
        QVERIFY(std::abs(printed->xMin - 72) < 2);
    }

    // The dialog is a sheet of the window (the dialog hook sees it so), the
    // person prints into a PDF file, and the render function draws within
    // the margins, under the job title.
    void sheetPrintsIntoAPdfFile()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("printed.pdf"));
        QWidget window;
        window.resize(500, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        DialogScript dialogs;
        dialogs.answerPrintingToPdf(path);
        ui::PrintOperation::Options options;
        options.jobTitle = QStringLiteral("Groceries for Sunday");
        options.margins = {72, 72, 72, 72};
        std::optional<bool> ended;
        int renders = 0;
        QString targetFile;
        ui::PrintOperation::runSheet(
            &window, options,
            [&renders, &targetFile](const ui::PrintTarget& target, double scale) {
                ++renders;
                targetFile = target.pdfFile;
                return drawText(target, scale, QStringLiteral("Bread and olives"));
            },
            [&ended](bool printed) { ended = printed; });
        QVERIFY(waitFor([&] { return ended.has_value(); }, 10000));
        QCOMPARE(*ended, true);
        QCOMPARE(renders, 1);
        // What the browser engine writes its own PDF into.
        QCOMPARE(targetFile, path);

        QCOMPARE(dialogs.records().size(), 1);
        QCOMPARE(dialogs.records().first().kind, ui::DialogKind::Sheet);
        QCOMPARE(dialogs.records().first().window.data(), &window);

        QVERIFY(QFileInfo::exists(path));
        QCOMPARE(pdfInfo(path, QStringLiteral("Title")), QStringLiteral("Groceries for Sunday"));
        QCOMPARE(pdfInfo(path, QStringLiteral("Pages")), QStringLiteral("1"));
        QVERIFY(pdfText(path).contains(QStringLiteral("Bread and olives")));
        // The margins went through the dialog untouched.
        const std::optional<WordBox> first = wordBox(path, QStringLiteral("Bread"));
        QVERIFY(first);
        QVERIFY2(std::abs(first->xMin - 72) < 2, qPrintable(QString::number(first->xMin)));
        QVERIFY2(first->yMin >= 70 && first->yMin < 84, qPrintable(QString::number(first->yMin)));
    }

    // Cancel prints nothing and says so; a render that fails is reported as
    // no print.
    void cancelledOrFailedPrintsNothing_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("cancelled") << true;
        QTest::newRow("render fails") << false;
    }
    void cancelledOrFailedPrintsNothing()
    {
        QFETCH(bool, cancel);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("never.pdf"));
        QWidget window;
        window.show();
        DialogScript dialogs;
        if (cancel)
            dialogs.answer(ui::Sheet::Cancel);
        else
            dialogs.answerPrintingToPdf(path);
        std::optional<bool> ended;
        int renders = 0;
        ui::PrintOperation::runSheet(
            &window, {},
            [&renders](const ui::PrintTarget&, double) {
                ++renders;
                return false;
            },
            [&ended](bool printed) { ended = printed; });
        QVERIFY(waitFor([&] { return ended.has_value(); }, 10000));
        QCOMPARE(*ended, false);
        QCOMPARE(renders, cancel ? 0 : 1);
        QVERIFY(!ui::Sheet::attachedSheet(&window));
    }

    // Editors add tabs of their own; the scale tab's value is the scale the
    // render function draws at.
    void optionTabsAndTheScaleOption()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("half.pdf"));
        QWidget window;
        window.show();

        auto* ownTab = new QLabel(QStringLiteral("Print the comments too"));
        ownTab->setObjectName(QStringLiteral("commentsTab"));
        ownTab->setWindowTitle(QStringLiteral("Note"));
        ui::PrintOperation::Options options;
        options.jobTitle = QStringLiteral("Half size");
        options.optionTabs = {ownTab};
        options.showsScaleOption = true;

        bool sawOwnTab = false;
        double startingScale = 0;
        DialogScript dialogs;
        dialogs
            .answer([&](QDialog* dialog) {
                sawOwnTab = dialog->findChild<QLabel*>(QStringLiteral("commentsTab")) != nullptr;
                auto* field = dialog->findChild<QDoubleSpinBox*>(ui::PrintOperation::ScaleFieldName);
                QVERIFY(field);
                startingScale = field->value();
                field->setValue(50);
            })
            .answerPrintingToPdf(path);
        std::optional<bool> ended;
        double given = 0;
        ui::PrintOperation::runSheet(
            &window, options,
            [&given](const ui::PrintTarget& target, double scale) {
                given = scale;
                return drawText(target, scale, QStringLiteral("Halved"));
            },
            [&ended](bool printed) { ended = printed; });
        QVERIFY(waitFor([&] { return ended.has_value(); }, 10000));
        QVERIFY(*ended);
        QVERIFY(sawOwnTab);
        QCOMPARE(startingScale, 100.0);
        QCOMPARE(given, 0.5);
        QVERIFY(pdfText(path).contains(QStringLiteral("Halved")));
    }

    // What a render function is told of its pages matches the device it
    // paints on: a renderer placing text by the resolution, the page layout
    // or the origin would otherwise miss the margins.
    void targetDescribesThePages()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("described.pdf"));
        ui::PrintOperation::Options options;
        options.margins = {36, 48, 60, 72};
        std::optional<ui::PrintTarget> seen;
        int deviceResolution = 0;
        QMarginsF margins;
        QVERIFY(ui::PrintOperation::printToPdf(path, options, [&](const ui::PrintTarget& target, double scale) {
            // The device goes with the print: only what it said is kept.
            seen = target;
            deviceResolution = target.device->logicalDpiX();
            margins = target.pageLayout().margins(QPageLayout::Point);
            return drawText(target, scale, QStringLiteral("Described"));
        }));
        QVERIFY(seen && seen->device);
        QCOMPARE(seen->pdfFile, path);
        QVERIFY(!seen->fullPage);
        QCOMPARE(seen->resolution, deviceResolution);
        QVERIFY2(seen->resolution >= 300, qPrintable(QString::number(seen->resolution)));
        QVERIFY2(std::abs(margins.left() - 36) < 0.5 && std::abs(margins.top() - 48) < 0.5
                     && std::abs(margins.right() - 60) < 0.5 && std::abs(margins.bottom() - 72) < 0.5,
                 qPrintable(QStringLiteral("%1 %2 %3 %4")
                                .arg(margins.left())
                                .arg(margins.top())
                                .arg(margins.right())
                                .arg(margins.bottom())));
        // Not full page: the origin is the corner inside the margins.
        const std::optional<WordBox> word = wordBox(path, QStringLiteral("Described"));
        QVERIFY(word);
        QVERIFY2(std::abs(word->xMin - 36) < 2, qPrintable(QString::number(word->xMin)));
        QVERIFY2(word->yMin >= 46 && word->yMin < 60, qPrintable(QString::number(word->yMin)));
    }

    // As in the program when its "print" plug-in cannot be loaded (this test
    // program has none beside it, so taking the linked engine away leaves the
    // face without one): the window shows why, nothing is drawn or written,
    // the dialog's tabs go with the dialog that never came, and the next
    // print with the engine back works.
    void withoutThePrintEngineTheWindowSaysWhy()
    {
        const ui::PrintEngine* linked = ui::PrintEngines::registeredEngine();
        QVERIFY2(linked, "the engine this program links did not register itself");
        TestServices withoutEngine;
        withoutEngine.atEnd([linked] { ui::PrintEngines::setEngine(linked); });
        withoutEngine.install(&ui::PrintEngines::setEngine, nullptr);

        QTemporaryDir folder;
        QWidget window;
        window.show();
        QPointer<QLabel> ownTab = new QLabel(QStringLiteral("Print the comments too"));
        ui::PrintOperation::Options options;
        options.jobTitle = QStringLiteral("Unprinted");
        options.optionTabs = {ownTab.data()};
        options.showsScaleOption = true;

        DialogScript dialogs;
        dialogs.answer(QStringLiteral("OK"));
        std::optional<bool> ended;
        int renders = 0;
        const auto render = [&renders](const ui::PrintTarget&, double) {
            ++renders;
            return true;
        };
        ui::PrintOperation::runSheet(&window, options, render, [&ended](bool printed) { ended = printed; });
        QVERIFY(waitFor([&] { return ended.has_value(); }, 10000));
        QCOMPARE(*ended, false);
        QVERIFY(!ownTab);

        const QString path = folder.filePath(QStringLiteral("unprinted.pdf"));
        QVERIFY(!ui::PrintOperation::printToPdf(path, {}, render));
        QCOMPARE(renders, 0);
        QVERIFY(!QFileInfo::exists(path));

        QCOMPARE(dialogs.records().size(), 1);
        const DialogScript::Record& alert = dialogs.records().first();
        QCOMPARE(alert.kind, ui::DialogKind::AlertSheet);
        QCOMPARE(alert.window.data(), &window);
        QCOMPARE(alert.message, QStringLiteral("Printing could not be loaded."));
        // The reason names what the loader looked for, so a broken install can be told apart.
        QVERIFY2(alert.informativeText.contains(QStringLiteral("libvarnoth-print.so")),
                 qPrintable(alert.informativeText));
        auto missing = ui::PrintEngines::engine();
        QVERIFY(!missing);
        QVERIFY(missing.error().is(ui::PrintOperation::ErrorDomain, ui::PrintOperation::PrintingUnavailableError));
        QVERIFY(missing.error().underlyingError().has_value());
        QCOMPARE(missing.error().underlyingError()->domain(), PlugIns::ErrorDomain);

        withoutEngine.end();
        QVERIFY(ui::PrintOperation::printToPdf(path, {}, render));
        QCOMPARE(renders, 1);
    }

    void printToPdfWithoutAFileOrAPageFails()
    {
        QTemporaryDir folder;
        QVERIFY(!ui::PrintOperation::printToPdf(QString(), {}, [](const ui::PrintTarget&, double) { return true; }));
        QVERIFY(!ui::PrintOperation::printToPdf(folder.filePath(QStringLiteral("a.pdf")), {}, {}));
        QVERIFY(!ui::PrintOperation::printToPdf(folder.filePath(QStringLiteral("b.pdf")), {},
                                                [](const ui::PrintTarget&, double) { return false; }));
    }
};

VARNOTH_TEST_MAIN(PrintOperationTest)
#include "tst_PrintOperation.moc"
