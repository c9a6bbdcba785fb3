// The one print path: the print dialog as the sheet of a window, answered
// the way a person prints into a PDF file, and printing without a dialog.
// The PDFs are read back with poppler's pdfinfo and pdftotext.
#include "platform/ui/PrintOperation.h"

#include "platform/ui/Sheet.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"
#include "support/ui/DialogScript.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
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
bool drawText(QPrinter* printer, double scale, const QString& text)
{
    QPainter painter;
    if (!painter.begin(printer))
        return false;
    const double pointsToDevice = printer->resolution() / 72.0;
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
        QVERIFY(ui::PrintOperation::printToPdf(reference, options, [](QPrinter* printer, double given) {
            return drawText(printer, given, QStringLiteral("Measure"));
        }));
        options.scale = scale;
        const QString scaled = folder.filePath(QStringLiteral("scaled.pdf"));
        double given = 0;
        QVERIFY(ui::PrintOperation::printToPdf(scaled, options, [&given](QPrinter* printer, double scale) {
            given = scale;
            return drawText(printer, scale, QStringLiteral("Measure"));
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
        ui::PrintOperation::runSheet(
            &window, options,
            [&renders](QPrinter* printer, double scale) {
                ++renders;
                return drawText(printer, scale, QStringLiteral("Bread and olives"));
            },
            [&ended](bool printed) { ended = printed; });
        QVERIFY(waitFor([&] { return ended.has_value(); }, 10000));
        QCOMPARE(*ended, true);
        QCOMPARE(renders, 1);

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
            [&renders](QPrinter*, double) {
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
            [&given](QPrinter* printer, double scale) {
                given = scale;
                return drawText(printer, scale, QStringLiteral("Halved"));
            },
            [&ended](bool printed) { ended = printed; });
        QVERIFY(waitFor([&] { return ended.has_value(); }, 10000));
        QVERIFY(*ended);
        QVERIFY(sawOwnTab);
        QCOMPARE(startingScale, 100.0);
        QCOMPARE(given, 0.5);
        QVERIFY(pdfText(path).contains(QStringLiteral("Halved")));
    }

    void printToPdfWithoutAFileOrAPageFails()
    {
        QTemporaryDir folder;
        QVERIFY(!ui::PrintOperation::printToPdf(QString(), {}, [](QPrinter*, double) { return true; }));
        QVERIFY(!ui::PrintOperation::printToPdf(folder.filePath(QStringLiteral("a.pdf")), {}, {}));
        QVERIFY(!ui::PrintOperation::printToPdf(folder.filePath(QStringLiteral("b.pdf")), {},
                                                [](QPrinter*, double) { return false; }));
    }
};

VARNOTH_TEST_MAIN(PrintOperationTest)
#include "tst_PrintOperation.moc"
