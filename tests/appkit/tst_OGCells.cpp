// The cells of the lists, drawn by real table views offscreen, in a fixed
// locale and zone with "now" injected.
#include "appkit/extensions/FontExtensions.h"
#include "appkit/extensions/OGSystemDateSettings.h"
#include "appkit/tables/OGAdaptiveDateCell.h"
#include "appkit/tables/OGBadgedTextCell.h"
#include "appkit/tables/OGColorSwatchCell.h"
#include "appkit/tables/OGConfigurableColumnTableView.h"
#include "appkit/tables/OGImageAndTextCell.h"
#include "appkit/tables/OGSourceListTableView.h"
#include "appkit/tables/OGTextFieldCell.h"
#include "platform/ui/Responder.h"
#include "support/TestPrograms.h"
#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QPainter>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

namespace {

QDateTime local(int year, int month, int day, int hour = 12, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute));
}

const QDateTime Now = local(2026, 3, 30, 10, 0);

// ICU puts narrow spaces before AM and PM; the texts here use plain ones.
QString plain(QString text)
{
    return text.replace(QChar(0x202F), QLatin1Char(' ')).replace(QChar(0x00A0), QLatin1Char(' '));
}

QPixmap squareImage(const QColor& colour, int side = 16)
{
    QPixmap pixmap(side, side);
    pixmap.fill(colour);
    return pixmap;
}

// The pixels of an image in a rectangle that are darker than light grey:
// text (or its shadow) drawn in black on white.
int inkIn(const QImage& image, const QRect& rect)
{
    int ink = 0;
    for (int y = std::max(0, rect.top()); y <= std::min(image.height() - 1, rect.bottom()); ++y) {
        for (int x = std::max(0, rect.left()); x <= std::min(image.width() - 1, rect.right()); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() < 200 && c.green() < 200 && c.blue() < 200)
                ++ink;
        }
    }
    return ink;
}

// One cell drawn on white in black text, as a light row of a table.
QImage drawCell(QStyledItemDelegate& cell, const QModelIndex& index, const QSize& size, bool selected = false,
                QWidget* view = nullptr)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QStyleOptionViewItem option;
    option.rect = QRect(QPoint(0, 0), size);
    option.font = QApplication::font();
    option.palette = QApplication::palette();
    option.palette.setColor(QPalette::Text, Qt::black);
    option.palette.setColor(QPalette::Base, Qt::white);
    option.state = QStyle::State_Enabled | QStyle::State_Active;
    if (selected)
        option.state |= QStyle::State_Selected;
    option.widget = view;
    option.decorationSize = QSize(16, 16);
    option.showDecorationSelected = true; // as tables do
    QPainter painter(&image);
    cell.paint(&painter, option, index);
    return image;
}

class CountingResponder : public ui::Responder
{
public:
    bool performAction(const QString& action, QObject*) override
    {
        actions.append(action);
        return true;
    }
    QStringList actions;
};

} // namespace

class tst_OGCells : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void textLineIsCentredInTheRow_data();
    void textLineIsCentredInTheRow();
    void highlightedTextIsBoldAndCustomSelectionIsNotPainted();

    void imageAndTextLayout();
    void iconOnlyBelowTheMinimumTextWidth();
    void decorationAndHookImages();

    void badgeSizes_data();
    void badgeSizes();
    void badgeDrawingAndColours();

    void dateStyleStepsAsTheColumnWidens();
    void relativeDays_data();
    void relativeDays();
    void dateCellValuesThatAreNotDates();
    void dateMetricsAreDroppedOnFontLocaleAndZoneChanges();
    void dateWidthsMeasuredAheadOnAThreadAreThoseMeasuredHere();
    void dateCellDrawsAtItsWidth();

    void swatchTracking_data();
    void swatchTracking();
    void swatchObjectValue();

    void itemsLikeTableScreenshot();
};

void tst_OGCells::initTestCase()
{
    QCOMPARE(QTimeZone::systemTimeZoneId(), QByteArray("Europe/Berlin"));
    QCOMPARE(QLocale().name(), QString("en_US"));
}

// The line of the font is centred in the row: a row 5 points taller than
// the line puts it 2.5 points below the top (a 22-point row with a
// 17-point line); text that wraps, and rows no taller than the line, use
// the whole row.
void tst_OGCells::textLineIsCentredInTheRow_data()
{
    QTest::addColumn<qreal>("extra");
    QTest::addColumn<bool>("wraps");
    QTest::addColumn<qreal>("expectedOffset");
    QTest::newRow("five points taller") << 5.0 << false << 2.5;
    QTest::newRow("eleven points taller") << 11.0 << false << 5.5;
    QTest::newRow("as tall as the line") << 0.0 << false << 0.0;
    QTest::newRow("shorter than the line") << -3.0 << false << 0.0;
    QTest::newRow("wrapping text") << 5.0 << true << 0.0;
}

void tst_OGCells::textLineIsCentredInTheRow()
{
    QFETCH(qreal, extra);
    QFETCH(bool, wraps);
    QFETCH(qreal, expectedOffset);
    OGTextFieldCell cell;
    QFont font = QApplication::font();
    font.setPixelSize(14);
    cell.setFont(font);
    cell.setWraps(wraps);
    QCOMPARE(cell.textCellHeight(), cellHeight(font));
    const QRectF bounds(10, 40, 120, cell.textCellHeight() + extra);
    const QRectF title = cell.titleRectForBounds(bounds);
    QCOMPARE(title.top() - bounds.top(), expectedOffset);
    QCOMPARE(title.left(), bounds.left());
    QCOMPARE(title.width(), bounds.width());
    if (expectedOffset > 0)
        QCOMPARE(title.height(), cell.textCellHeight());
    else
        QCOMPARE(title.height(), bounds.height());
}

// A table that draws its own selection, as the older source-list look does.
class CustomSelectionTable : public OGExtendedTableView
{
public:
    bool drawsCustomSelectionHighlighting() const override { return true; }
};

void tst_OGCells::highlightedTextIsBoldAndCustomSelectionIsNotPainted()
{
    QStandardItemModel model(1, 1);
    model.setItem(0, 0, new QStandardItem(QStringLiteral("Mmmmmmmm")));
    const QModelIndex index = model.index(0, 0);

    // Bold while highlighted: more ink for the same text. The view draws
    // its own selection, so the highlighted text stays black on white.
    CustomSelectionTable customView;
    OGTextFieldCell cell;
    cell.setTextColor(QColor(Qt::black));
    const QSize size(200, 22);
    const int plainInk = inkIn(drawCell(cell, index, size, true, &customView), QRect(QPoint(), size));
    cell.setUsesBoldFontWhenHighlighted(true);
    const QImage boldImage = drawCell(cell, index, size, true, &customView);
    QVERIFY(plainInk > 0);
    QVERIFY2(inkIn(boldImage, QRect(QPoint(), size)) > plainInk * 1.15, "the highlighted text is not bold");
    // No selection was painted: a corner of the row is still white.
    QCOMPARE(boldImage.pixelColor(1, 1), QColor(Qt::white));
    const int unselectedBold = inkIn(drawCell(cell, index, size, false, &customView), QRect(QPoint(), size));
    QCOMPARE(unselectedBold, plainInk);

    // A view that does not draw its own selection gets the platform's.
    QWidget plainView;
    OGTextFieldCell platformCell;
    QVERIFY(drawCell(platformCell, index, size, true, &plainView).pixelColor(1, 1) != QColor(Qt::white));

    // The shadow of highlighted text is one point below it.
    cell.setUsesBoldFontWhenHighlighted(false);
    cell.setDrawsHighlightedTextWithShadow(true);
    QCOMPARE(OGTextFieldCell::highlightedTextShadow().offset, QPointF(0, 1));
    QVERIFY(inkIn(drawCell(cell, index, size, true, &customView), QRect(QPoint(), size)) > plainInk);
    QCOMPARE(inkIn(drawCell(cell, index, size, false, &customView), QRect(QPoint(), size)), plainInk);
}

void tst_OGCells::imageAndTextLayout()
{
    OGImageAndTextCell cell;
    QFont font = QApplication::font();
    font.setPixelSize(13);
    cell.setFont(font);
    const QRectF bounds(0, 100, 150, 21);
    const QRectF plainTitle = cell.titleRectForBounds(bounds);
    QVERIFY(cell.imageRectForBounds(bounds).isNull());

    cell.setImage(squareImage(Qt::red));
    // The spare height of 5 halves upwards: 3 points above the icon.
    QCOMPARE(cell.imageRectForBounds(bounds), QRectF(3, 103, 16, 16));
    const QRectF title = cell.titleRectForBounds(bounds);
    QCOMPARE(title.left(), 16.0 + 2 * 3);
    QCOMPARE(title.right(), plainTitle.right());
    QCOMPARE(title.top(), plainTitle.top());

    // The icon is content, the text is the text cell's.
    QCOMPARE(cell.hitTest(QPointF(10, 110), bounds), unsigned(OGTextFieldCell::CellHitContentArea));
    QCOMPARE(cell.hitTest(QPointF(100, 110), bounds), unsigned(OGTextFieldCell::CellHitContentArea));
    QCOMPARE(cell.hitTest(QPointF(1, 110), bounds), unsigned(OGTextFieldCell::CellHitNone));

    // The size makes room for the margin, the icon and the padding on both
    // sides, also without an icon.
    QStandardItemModel model(1, 1);
    model.setItem(0, 0, new QStandardItem(QStringLiteral("Name")));
    QStyleOptionViewItem option;
    option.font = font;
    OGTextFieldCell textCell;
    textCell.setFont(font);
    const int textWidth = textCell.sizeHint(option, model.index(0, 0)).width();
    OGImageAndTextCell bare;
    bare.setFont(font);
    const int bareWidth = bare.sizeHint(option, model.index(0, 0)).width();
    QVERIFY(qAbs(cell.sizeHint(option, model.index(0, 0)).width() - (bareWidth + 16)) <= 1);
    QVERIFY(bareWidth == textWidth + 6 || bareWidth == textWidth + 5); // rounded up once, not twice
}

// Below 20 points of room for the title only the icon is drawn.
void tst_OGCells::iconOnlyBelowTheMinimumTextWidth()
{
    QStandardItemModel model(1, 1);
    model.setItem(0, 0, new QStandardItem(QStringLiteral("Il")));
    OGImageAndTextCell cell;
    cell.setTextColor(QColor(Qt::black));
    cell.setImage(squareImage(Qt::red));
    const int iconEnd = 3 + 16 + 3;
    for (const auto& [width, textShown] : {std::pair{iconEnd + 19, false}, std::pair{iconEnd + 20, true}}) {
        const QImage image = drawCell(cell, model.index(0, 0), QSize(width, 20));
        QCOMPARE(image.pixelColor(10, 10), QColor(Qt::red));
        QCOMPARE(inkIn(image, QRect(iconEnd, 0, width - iconEnd, 20)) > 0, textShown);
    }
}

// The model's decoration is the row's icon; the hook's image wins over it;
// a row without decoration shows the cell's own image, not the last row's.
void tst_OGCells::decorationAndHookImages()
{
    QStandardItemModel model(3, 1);
    model.setItem(0, 0, new QStandardItem(QStringLiteral("blue")));
    model.item(0, 0)->setData(squareImage(Qt::blue), Qt::DecorationRole);
    model.setItem(1, 0, new QStandardItem(QStringLiteral("none")));
    model.setItem(2, 0, new QStandardItem(QStringLiteral("icon")));
    model.item(2, 0)->setData(QIcon(squareImage(Qt::green, 32)), Qt::DecorationRole);

    OGImageAndTextCell cell;
    cell.setImage(squareImage(Qt::red));
    const QSize size(120, 20);
    QCOMPARE(drawCell(cell, model.index(0, 0), size).pixelColor(10, 10), QColor(Qt::blue));
    QCOMPARE(drawCell(cell, model.index(1, 0), size).pixelColor(10, 10), QColor(Qt::red));
    // An icon comes at the view's icon size.
    const QImage iconRow = drawCell(cell, model.index(2, 0), size);
    QCOMPARE(iconRow.pixelColor(10, 10), QColor(Qt::green));
    QCOMPARE(iconRow.pixelColor(21, 10), QColor(Qt::white));

    cell.setWillDisplayCell([](OGTextFieldCell& c, const QModelIndex& index, const QStyleOptionViewItem&) {
        if (index.row() == 0)
            static_cast<OGImageAndTextCell&>(c).setImage(squareImage(Qt::yellow));
    });
    QCOMPARE(drawCell(cell, model.index(0, 0), size).pixelColor(10, 10), QColor(Qt::yellow));
}

void tst_OGCells::badgeSizes_data()
{
    QTest::addColumn<int>("style");
    QTest::newRow("pill") << int(OGCellBadge::PillStyle);
    QTest::newRow("source-list pill") << int(OGCellBadge::SourceListPillStyle);
    QTest::newRow("plain count") << int(OGCellBadge::PlainStyle);
}

// A count of 0 shows no badge and leaves the title its width; 5 and 500
// differ by their text widths, less 6 once the text is 10 wide, as the
// round ends of the pill take the text's height.
void tst_OGCells::badgeSizes()
{
    QFETCH(int, style);
    OGCellBadge badge;
    badge.setBadgeStyle(style);
    const QFontMetricsF metrics(badge.textFont());
    const auto expectedWidth = [&](const QString& text) {
        const qreal textWidth = metrics.horizontalAdvance(text);
        if (style == OGCellBadge::PlainStyle)
            return textWidth + 4;
        return textWidth - (textWidth >= 10 ? 6 : 0) + metrics.height() + 4;
    };

    QCOMPARE(badge.badgeSize(), QSizeF(0, 0));
    OGBadgedTextCell cell;
    cell.setBadge(badge);
    cell.setShowsBadgeCount(true);
    const QRectF bounds(0, 0, 200, 22);
    OGImageAndTextCell unbadged;
    QCOMPARE(cell.titleRectForBounds(bounds), unbadged.titleRectForBounds(bounds));

    badge.setBadgeCount(5);
    const QSizeF five = badge.badgeSize();
    QCOMPARE(five.width(), expectedWidth(QStringLiteral("5")));
    QCOMPARE(five.height(), metrics.height());
    badge.setBadgeCount(500);
    const QSizeF fiveHundred = badge.badgeSize();
    QCOMPARE(fiveHundred.width(), expectedWidth(QStringLiteral("500")));
    QVERIFY(fiveHundred.width() > five.width());

    // Against the right edge, centred; nothing when it does not fit.
    const QRectF rect = badge.badgeRectForBounds(bounds);
    QCOMPARE(rect.right(), bounds.right());
    QCOMPARE(rect.center().y(), bounds.center().y());
    QVERIFY(badge.badgeRectForBounds(QRectF(0, 0, fiveHundred.width() - 1, 22)).isEmpty());
    QVERIFY(badge.badgeRectForBounds(QRectF(0, 0, 200, fiveHundred.height() - 1)).isEmpty());

    // The title makes room for it only while it is shown.
    cell.setBadge(badge);
    QCOMPARE(cell.titleRectForBounds(bounds).width(), bounds.width() - fiveHundred.width());
    cell.setShowsBadgeCount(false);
    QCOMPARE(cell.titleRectForBounds(bounds).width(), bounds.width());
    QCOMPARE(cell.badgeCount(), quint64(500));
}

void tst_OGCells::badgeDrawingAndColours()
{
    OGCellBadge badge;
    badge.setBadgeCount(5);
    const QRectF frame(0, 0, 120, 22);
    const QRectF rect = badge.badgeRectForBounds(frame);
    QImage image(frame.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        badge.drawWithFrame(&painter, frame, {});
    }
    // A grey pill (black at 0.3 on white) inside the badge rectangle, nothing left of it.
    const QColor middle = image.pixelColor(rect.center().toPoint() + QPoint(int(rect.width() / 2) - 5, 0));
    QVERIFY2(qAbs(middle.red() - 179) <= 3, qPrintable(middle.name()));
    QCOMPARE(inkIn(image, QRect(0, 0, int(rect.left()) - 1, 22)), 0);
    QCOMPARE(image.pixelColor(int(rect.left()) - 2, 11), QColor(Qt::white));

    // Other styles draw nothing.
    badge.setBadgeStyle(7);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        badge.drawWithFrame(&painter, frame, {});
    }
    QCOMPARE(inkIn(image, image.rect()), 0);

    // Colours: a plain table, then one showing source-list selection.
    OGCellBadge pill;
    QVERIFY(qAbs(pill.backgroundColor({false, false, nullptr}).alphaF() - 0.3) < 0.001);
    QVERIFY(qAbs(pill.backgroundColor({true, true, nullptr}).alphaF() - 0.4) < 0.001);
    QCOMPARE(pill.textColor({true, true, nullptr}), QColor(Qt::white));
    OGSourceListTableView sourceList;
    sourceList.setFocusPolicy(Qt::NoFocus); // the keyboard comes later
    sourceList.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sourceList));
    sourceList.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&sourceList));
    QVERIFY(OGCellBadge::useSourceListBadgeAppearance({false, false, &sourceList}));
    QCOMPARE(pill.backgroundColor({true, true, &sourceList}), QColor(Qt::white));
    QCOMPARE(pill.backgroundColor({false, false, &sourceList}), QColor::fromRgbF(0.5, 0.58, 0.75));
    // Highlighted text takes the tint: strong while the list has the keyboard.
    QCOMPARE(pill.textColor({true, true, &sourceList}), QColor::fromRgbF(0.52, 0.6, 0.75));
    sourceList.setFocusPolicy(Qt::StrongFocus);
    sourceList.setFocus();
    QVERIFY(sourceList.hasFocus());
    QCOMPARE(pill.textColor({true, true, &sourceList}), QColor::fromRgbF(0.12, 0.44, 0.8));
    // The plain count: grey, white on a dark row; no pill.
    OGCellBadge plain;
    plain.setBadgeStyle(OGCellBadge::PlainStyle);
    QVERIFY(!plain.backgroundColor({false, false, nullptr}).isValid());
    QCOMPARE(plain.textColor({false, false, nullptr}), QColor::fromRgbF(0.5, 0.5, 0.5));
    QCOMPARE(plain.textColor({true, true, nullptr}), QColor(Qt::white));
}

// Widening the column moves the date from the short style to medium, long
// and full as each fits; the time joins once the date and 10 points plus
// the time's width fit.
void tst_OGCells::dateStyleStepsAsTheColumnWidens()
{
    OGAdaptiveDateCell cell;
    cell.setCurrentDateProvider([] { return Now; });
    const OGAdaptiveDateCell::Metrics& metrics = cell.metrics();
    QVERIFY(metrics.valid);
    QVERIFY(metrics.timeWidth > 0);
    for (size_t i = 0; i < 4; ++i)
        QCOMPARE(metrics.dateWidths[i].style, OGAdaptiveDateCell::FormatterStyles[i]);
    const qreal shortWidth = metrics.dateWidths[0].width, mediumWidth = metrics.dateWidths[1].width;
    const qreal longWidth = metrics.dateWidths[2].width, fullWidth = metrics.dateWidths[3].width;
    QVERIFY(shortWidth < mediumWidth && mediumWidth < longWidth && longWidth < fullWidth);
    const qreal relative = std::max(metrics.todayDateWidth, metrics.yesterdayDateWidth);
    QVERIFY(relative < mediumWidth);
    const qreal withTime = metrics.timeWidth + 10;

    const QVariant date = local(2025, 9, 17, 14, 30);
    const qreal narrowest = std::max(shortWidth, relative);
    const auto text = [&](qreal width) { return plain(cell.dateStringForCellWidth(date, width)); };
    // Too narrow for anything: the short style.
    QCOMPARE(text(10), QString("9/17/25"));
    QCOMPARE(text(narrowest + 0.5), QString("9/17/25"));
    // Dates alone while the time does not fit beside the short one.
    const std::pair<qreal, const char*> alone[] = {
        {mediumWidth, "Sep 17, 2025"}, {longWidth, "September 17, 2025"}, {fullWidth, "Wednesday, September 17, 2025"}};
    int checked = 0;
    for (const auto& [width, expected] : alone) {
        if (width + 0.5 < narrowest + withTime) {
            QCOMPARE(text(width + 0.5), QString::fromUtf8(expected));
            QVERIFY(text(width) != QString::fromUtf8(expected)); // not before it fits
            ++checked;
        }
    }
    QVERIFY2(checked >= 1, "the fixture's font leaves no room to test dates without time");
    // The time joins once 10 points and its width are free beside a date,
    // and the date then grows as before.
    QCOMPARE(text(narrowest + withTime - 0.5).contains('\t'), false);
    QCOMPARE(text(narrowest + withTime + 0.5), QString("9/17/25\t2:30 PM"));
    QCOMPARE(text(mediumWidth + withTime), QString("9/17/25\t2:30 PM"));
    QCOMPARE(text(mediumWidth + withTime + 0.5), QString("Sep 17, 2025\t2:30 PM"));
    QCOMPARE(text(longWidth + withTime + 0.5), QString("September 17, 2025\t2:30 PM"));
    QCOMPARE(text(fullWidth + withTime + 0.5), QString("Wednesday, September 17, 2025\t2:30 PM"));
    // Sweeping the widths: once shown the time stays, and with or without
    // it the date never gets shorter as the column widens.
    OGAdaptiveDateCell::Format last = cell.formatForCellWidth(date, 1);
    for (qreal width = 1; width < fullWidth + withTime + 20; width += 1) {
        const OGAdaptiveDateCell::Format format = cell.formatForCellWidth(date, width);
        QVERIFY(!last.includeTime || format.includeTime);
        if (format.includeTime == last.includeTime)
            QVERIFY(format.style >= last.style);
        last = format;
    }
    const OGAdaptiveDateCell::Format format = cell.formatForCellWidth(date, longWidth + withTime + 0.5);
    QCOMPARE(format.style, OGDateFormatter::LongStyle);
    QVERIFY(format.includeTime);
    QVERIFY(format.relativeDateString.isEmpty());
}

void tst_OGCells::relativeDays_data()
{
    QTest::addColumn<QDateTime>("date");
    QTest::addColumn<int>("timeDisplayStyle");
    QTest::addColumn<bool>("wide");
    QTest::addColumn<QString>("text");
    QTest::newRow("today, narrow") << local(2026, 3, 30, 9, 30) << 0 << false << "Today";
    QTest::newRow("today, wide") << local(2026, 3, 30, 9, 30) << 0 << true << "Today\t9:30 AM";
    QTest::newRow("today, wide, with at") << local(2026, 3, 30, 9, 30) << 2 << true << "Today at 9:30 AM";
    QTest::newRow("just after midnight") << local(2026, 3, 30, 0, 5) << 0 << false << "Today";
    QTest::newRow("yesterday before the summer-time change")
        << local(2026, 3, 29, 0, 30) << 0 << true << "Yesterday\t12:30 AM";
    QTest::newRow("tomorrow") << local(2026, 3, 31, 23, 59) << 2 << true << "Tomorrow at 11:59 PM";
    QTest::newRow("two days back") << local(2026, 3, 28, 23, 59) << 0 << false << "3/28/26";
    QTest::newRow("a UTC moment that is today here")
        << QDateTime(QDate(2026, 3, 29), QTime(22, 30), QTimeZone::utc()) << 0 << false << "Today";
    QTest::newRow("a day, as a date") << QDateTime(QDate(2026, 3, 29).startOfDay()) << 0 << false << "Yesterday";
}

void tst_OGCells::relativeDays()
{
    QFETCH(QDateTime, date);
    QFETCH(int, timeDisplayStyle);
    QFETCH(bool, wide);
    QFETCH(QString, text);
    OGAdaptiveDateCell cell;
    cell.setCurrentDateProvider([] { return Now; });
    cell.setTimeDisplayStyle(timeDisplayStyle);
    const qreal width = wide ? 400 : cell.metrics().dateWidths[0].width + 5;
    QCOMPARE(plain(cell.dateStringForCellWidth(date, width)), text);
}

// Not a date: no text and no format; no value, or a marker: a plain text cell.
void tst_OGCells::dateCellValuesThatAreNotDates()
{
    OGAdaptiveDateCell cell;
    cell.setCurrentDateProvider([] { return Now; });
    for (const QVariant& value : {QVariant(QStringLiteral("March 3")), QVariant(42), QVariant(QDateTime())}) {
        QVERIFY(cell.dateStringForCellWidth(value, 500).isNull());
        const OGAdaptiveDateCell::Format format = cell.formatForCellWidth(value, 500);
        QCOMPARE(format.style, OGDateFormatter::NoStyle);
        QVERIFY(!format.includeTime);
    }
    QStandardItemModel model(2, 1);
    model.setItem(0, 0, new QStandardItem(QStringLiteral("Not a date")));
    model.setItem(1, 0, new QStandardItem);
    cell.setTextColor(QColor(Qt::black));
    // A string value is not a date: nothing is drawn.
    QCOMPARE(inkIn(drawCell(cell, model.index(0, 0), QSize(200, 20)), QRect(0, 0, 200, 20)), 0);
    QCOMPARE(inkIn(drawCell(cell, model.index(1, 0), QSize(200, 20)), QRect(0, 0, 200, 20)), 0);
}

void tst_OGCells::dateMetricsAreDroppedOnFontLocaleAndZoneChanges()
{
    OGAdaptiveDateCell cell;
    cell.setCurrentDateProvider([] { return Now; });
    const qreal before = cell.metrics().dateWidths[3].width;

    // A larger font: measured again.
    QFont big = QApplication::font();
    big.setPixelSize(30);
    cell.setFont(big);
    QVERIFY(!cell.isMetricsCacheValid());
    QVERIFY(cell.metrics().dateWidths[3].width > before * 1.3);

    // Another locale: measured again, and dates in its styles.
    const QVariant date = local(2025, 9, 17, 14, 30);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString german = cell.dateStringForCellWidth(date, cell.metrics().dateWidths[1].width + 0.5);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QCOMPARE(plain(german), QString("17.09.2025"));
    QCOMPARE(plain(cell.dateStringForCellWidth(date, 1)), QString("9/17/25"));

    // The zone file changes: the metrics go at once.
    QTemporaryDir folder;
    const QString zone = folder.filePath(QStringLiteral("localtime"));
    {
        QFile file(zone);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("TZif one");
    }
    OGSystemDateSettings* settings = OGSystemDateSettings::shared();
    const QString systemZone = settings->timeZoneFile();
    settings->setTimeZoneFile(zone);
    QSignalSpy changed(settings, &OGSystemDateSettings::changed);
    cell.metrics();
    QVERIFY(cell.isMetricsCacheValid());
    // A new file in its place, as the system's zone tools do.
    QFile::remove(zone);
    {
        QFile file(zone);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("TZif the other zone");
    }
    QVERIFY(changed.wait(5000));
    QVERIFY(!cell.isMetricsCacheValid());
    // And again: the watch outlives the replacement.
    cell.metrics();
    {
        QFile file(zone);
        QVERIFY(file.open(QIODevice::Append));
        file.write(" and more");
    }
    QTRY_VERIFY_WITH_TIMEOUT(!cell.isMetricsCacheValid(), 5000);
    // A locale change event of the application also drops them.
    cell.metrics();
    QEvent localeChange(QEvent::LocaleChange);
    QCoreApplication::sendEvent(qApp, &localeChange);
    QVERIFY(!cell.isMetricsCacheValid());
    settings->setTimeZoneFile(systemZone);
}

// A table has its dates measured on a worker thread while its window is
// built: the widths are those the cell measures itself.
void tst_OGCells::dateWidthsMeasuredAheadOnAThreadAreThoseMeasuredHere()
{
    QFont font = QApplication::font();
    font.setPixelSize(23);
    font.setItalic(true);
    const auto measured = [&](bool ahead) {
        OGAdaptiveDateCell cell;
        cell.setFont(font);
        if (ahead)
            cell.prepareMetrics(QApplication::font());
        return cell.metrics();
    };
    const OGAdaptiveDateCell::Metrics onThread = measured(true);
    // The shared widths go with a change of the date settings.
    QEvent localeChange(QEvent::LocaleChange);
    QCoreApplication::sendEvent(qApp, &localeChange);
    const OGAdaptiveDateCell::Metrics here = measured(false);
    QVERIFY(here.timeWidth > 0);
    QCOMPARE(onThread.timeWidth, here.timeWidth);
    for (size_t i = 0; i < here.dateWidths.size(); ++i) {
        QCOMPARE(onThread.dateWidths[i].style, here.dateWidths[i].style);
        QCOMPARE(onThread.dateWidths[i].width, here.dateWidths[i].width);
    }
    QCOMPARE(onThread.todayDateWidth, here.todayDateWidth);
}

// In a table the date takes the width of its column less the insets.
void tst_OGCells::dateCellDrawsAtItsWidth()
{
    QStandardItemModel model(1, 1);
    auto* item = new QStandardItem;
    item->setData(local(2026, 3, 30, 9, 30), Qt::DisplayRole);
    model.setItem(0, 0, item);
    OGAdaptiveDateCell cell;
    cell.setCurrentDateProvider([] { return Now; });
    cell.setTextColor(QColor(Qt::black));
    const QImage narrow = drawCell(cell, model.index(0, 0), QSize(70, 20));
    QCOMPARE(cell.lastCellWidth(), 70.0 - 4);
    QCOMPARE(plain(cell.stringValue(item->data(Qt::DisplayRole))), QString("Today"));
    QVERIFY(inkIn(narrow, narrow.rect()) > 0);
    // Wide: the time stands at the right edge.
    const QImage wide = drawCell(cell, model.index(0, 0), QSize(300, 20));
    QCOMPARE(plain(cell.stringValue(item->data(Qt::DisplayRole))), QString("Today\t9:30 AM"));
    QVERIFY(inkIn(wide, QRect(250, 0, 48, 20)) > 0);
    QCOMPARE(inkIn(wide, QRect(120, 0, 80, 20)), 0);
    // Its size: the text for the width plus the insets.
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 300, 20);
    const QFontMetricsF metrics(QApplication::font());
    QCOMPARE(cell.sizeHint(option, model.index(0, 0)).width(),
             int(std::ceil(metrics.horizontalAdvance(QStringLiteral("Today")) + 10
                           + metrics.horizontalAdvance(cell.stringValue(item->data(Qt::DisplayRole)).section('\t', 1))
                           + 4)));
}

void tst_OGCells::swatchTracking_data()
{
    QTest::addColumn<QList<QPoint>>("moves");
    QTest::addColumn<QList<bool>>("highlighted");
    QTest::addColumn<QPoint>("release");
    QTest::addColumn<int>("actions");
    const QPoint inside(0, 0), outside(200, 200), nearEdge(15, 0);
    QTest::newRow("click") << QList<QPoint>{} << QList<bool>{} << inside << 1;
    QTest::newRow("out and back in") << QList<QPoint>{outside, inside} << QList<bool>{false, true} << inside << 1;
    QTest::newRow("released outside") << QList<QPoint>{outside} << QList<bool>{false} << outside << 0;
    QTest::newRow("back in, out again") << QList<QPoint>{outside, inside, nearEdge} << QList<bool>{false, true, false}
                                        << nearEdge << 0;
}

// Press on the swatch, follow the pointer out and back, release inside
// sends the action once; released outside nothing. The row is not selected.
void tst_OGCells::swatchTracking()
{
    QFETCH(QList<QPoint>, moves);
    QFETCH(QList<bool>, highlighted);
    QFETCH(QPoint, release);
    QFETCH(int, actions);

    QStandardItemModel model(3, 2);
    for (int row = 0; row < 3; ++row) {
        model.setItem(row, 0, new QStandardItem);
        model.item(row, 0)->setData(QColor::fromHsv(row * 100, 200, 220), Qt::EditRole);
        model.setItem(row, 1, new QStandardItem(QStringLiteral("Label %1").arg(row)));
    }
    QTableView view;
    view.setModel(&model);
    view.verticalHeader()->setDefaultSectionSize(22);
    view.setColumnWidth(0, 30);
    OGColorSwatchCell cell;
    CountingResponder target;
    cell.setTarget(&target);
    cell.setAction(QStringLiteral("colorSwatchAction"));
    QSignalSpy clicked(&cell, &OGColorSwatchCell::clicked);
    view.setItemDelegateForColumn(0, &cell);
    view.resize(300, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    const QRect cellRect = view.visualRect(model.index(1, 0));
    const QPoint centre = cellRect.center();
    const auto at = [&](const QPoint& offset) { return offset == QPoint(200, 200) ? offset : centre + offset; };
    QWidget* viewport = view.viewport();
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, centre);
    QVERIFY(cell.isHighlighted());
    QCOMPARE(QPersistentModelIndex(cell.trackedIndex()), QPersistentModelIndex(model.index(1, 0)));
    for (qsizetype i = 0; i < moves.size(); ++i) {
        QMouseEvent move(QEvent::MouseMove, at(moves[i]), viewport->mapToGlobal(at(moves[i])), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        QCOMPARE(cell.isHighlighted(), highlighted[i]);
    }
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, at(release));
    QVERIFY(!cell.isHighlighted());
    QCOMPARE(target.actions.size(), qsizetype(actions));
    QCOMPARE(clicked.size(), qsizetype(actions));
    if (actions)
        QCOMPARE(clicked.first().first().value<QModelIndex>(), model.index(1, 0));
    QVERIFY(!view.selectionModel()->isSelected(model.index(1, 0)));

    // A press off the button (the cell's 2-point margin) is the table's: it selects.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(cellRect.left(), centre.y()));
    QVERIFY(!cell.trackedIndex().isValid());
    QVERIFY(view.selectionModel()->isSelected(model.index(1, 0)));
    QCOMPARE(target.actions.size(), qsizetype(actions));
    QCOMPARE(cell.hitTest(QPointF(centre), cellRect), unsigned(OGTextFieldCell::CellHitTrackableArea));
    QCOMPARE(cell.hitTest(QPointF(cellRect.topLeft()), cellRect), unsigned(OGTextFieldCell::CellHitNone));
}

void tst_OGCells::swatchObjectValue()
{
    OGColorSwatchCell cell;
    QVERIFY(!cell.color());
    cell.setObjectValue(QColor(Qt::red));
    QCOMPARE(cell.color(), std::optional<QColor>(QColor(Qt::red)));
    QCOMPARE(cell.objectValue(), QVariant(QColor(Qt::red)));
    cell.setObjectValue(QStringLiteral("red"));
    QVERIFY(!cell.color());
    QCOMPARE(cell.objectValue(), QVariant(QStringLiteral("red")));

    // No colour draws white; pressed darkens the swatch by half.
    QStandardItemModel model(1, 1);
    model.setItem(0, 0, new QStandardItem);
    const QImage white = drawCell(cell, model.index(0, 0), QSize(30, 22));
    QCOMPARE(white.pixelColor(15, 11), QColor(Qt::white));
    QCOMPARE(OGColorSwatchCell::swatchRectForBounds(QRectF(0, 0, 30, 22)), QRectF(5, 5, 20, 12));
}

// An items list: icons and names with badges, dates that adapt, label
// swatches and label names, one row selected.
void tst_OGCells::itemsLikeTableScreenshot()
{
    struct Row
    {
        QColor icon;
        const char* name;
        int count;
        QDateTime modified;
        QColor label;
        const char* labelName;
    };
    const Row rows[] = {
        {QColor(70, 130, 200), "Meeting notes", 3, local(2026, 3, 30, 9, 12), QColor(230, 80, 70), "Urgent"},
        {QColor(120, 170, 90), "Garden plan", 0, local(2026, 3, 29, 18, 40), QColor(250, 190, 60), "Home"},
        {QColor(200, 120, 60), "Travel receipts", 500, local(2026, 2, 14, 11, 0), QColor(90, 160, 230), "Work"},
        {QColor(150, 100, 190), "Passwords", 5, local(2025, 12, 24, 20, 15), QColor(), ""},
        {QColor(90, 90, 90), "Reading list", 42, local(2026, 3, 31, 7, 45), QColor(120, 200, 120), "Personal"},
    };
    QStandardItemModel model(int(std::size(rows)), 4);
    model.setHorizontalHeaderLabels(
        {QStringLiteral("Name"), QStringLiteral("Date Modified"), QStringLiteral(""), QStringLiteral("Label")});
    for (int row = 0; row < int(std::size(rows)); ++row) {
        auto* name = new QStandardItem(QString::fromUtf8(rows[row].name));
        QPixmap icon(16, 16);
        icon.fill(Qt::transparent);
        QPainter painter(&icon);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(rows[row].icon);
        painter.setPen(rows[row].icon.darker());
        painter.drawRoundedRect(QRectF(1.5, 0.5, 13, 15), 2, 2);
        painter.end();
        name->setData(icon, Qt::DecorationRole);
        name->setData(rows[row].count, OGBadgedTextCell::BadgeCountRole);
        model.setItem(row, 0, name);
        auto* date = new QStandardItem;
        date->setData(rows[row].modified, Qt::DisplayRole);
        model.setItem(row, 1, date);
        auto* swatch = new QStandardItem;
        if (rows[row].label.isValid())
            swatch->setData(rows[row].label, Qt::EditRole);
        model.setItem(row, 2, swatch);
        model.setItem(row, 3, new QStandardItem(QString::fromUtf8(rows[row].labelName)));
    }
    // The items list's own kind of table, its header cells included.
    OGConfigurableColumnTableView view;
    view.setModel(&model);
    view.setShowGrid(false);
    view.setAlternatingRowColors(true);
    view.verticalHeader()->hide();
    view.setRowHeight(22);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    OGBadgedTextCell nameCell;
    nameCell.setShowsBadgeCount(true);
    OGAdaptiveDateCell dateCell;
    dateCell.setCurrentDateProvider([] { return Now; });
    OGColorSwatchCell swatchCell;
    OGTextFieldCell labelCell;
    view.setItemDelegateForColumn(0, &nameCell);
    view.setItemDelegateForColumn(1, &dateCell);
    view.setItemDelegateForColumn(2, &swatchCell);
    view.setItemDelegateForColumn(3, &labelCell);
    view.setColumnWidth(0, 220);
    view.setColumnWidth(1, 200);
    view.setColumnWidth(2, 30);
    view.horizontalHeader()->setStretchLastSection(true);
    view.resize(600, 170);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.selectRow(2);
    QCOMPARE(nameCell.sizeHint(QStyleOptionViewItem(), model.index(0, 0)).height() <= 22, true);
    const QImage shot = view.grab().toImage();
    QVERIFY(!shot.isNull());
    QVERIFY(plain(dateCell.stringValue(model.index(0, 1).data())).startsWith(QStringLiteral("Today")));
    Screenshot::write(&view, QStringLiteral("cells-items-table"));
    // Narrow date column: the same dates in their shortest forms.
    view.setColumnWidth(1, 70);
    view.grab();
    QCOMPARE(plain(dateCell.stringValue(model.index(2, 1).data())), QString("2/14/26"));
    Screenshot::write(&view, QStringLiteral("cells-items-table-narrow-dates"));
}

static int tst_OGCellsMain(int argc, char** argv)
{
    // Before the application and the first date: Qt and ICU read these once.
    qputenv("TZ", "Europe/Berlin");
    qputenv("LC_ALL", "en_US.UTF-8");
    qputenv("LANG", "en_US.UTF-8");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    tst_OGCells test;
    const int status = QTest::qExec(&test, argc, argv);
    TestPrograms::endSharedServices();
    return status;
}
VARNOTH_TEST_PROGRAM(tst_OGCellsMain)

#include "tst_OGCells.moc"
