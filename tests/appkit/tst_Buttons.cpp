/*
 * Tests the look and behaviour of the gradient buttons, the gradient pop-up and the rollover
 * button, largely by rendering a widget to an image and reading single pixels. Expected brightness
 * is written as a white fraction from 0 to 1, turned into a grey level by level() and compared
 * with what grey() reads from the image. QTest feeds the rows of each _data function to the
 * function of the same name without that ending. The rollover tests move a simulated pointer over
 * a shown window, and the last test writes a picture without comparing pixels.
 */
#include "appkit/controls/OGActionButton.h"
#include "appkit/controls/OGMutableSquareGradientButtonStyle.h"
#include "appkit/controls/OGRolloverButton.h"
#include "appkit/controls/OGRolloverButtonDelegate.h"
#include "appkit/controls/OGSquareGradientButton.h"
#include "appkit/controls/OGSquareGradientPopUpButton.h"
#include "support/TestPrograms.h"
#include "support/ui/Screenshot.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QTest>

namespace {

// The grey level of a pixel (the buttons are drawn in greys only).
int grey(const QImage& image, QPoint point)
{
    return qGray(image.pixel(point));
}

// Rounds to the nearest level: 0.885 gives 225.675 and so 226, where a plain cast would cut it to
// 225.
int level(double white)
{
    return int(std::lround(white * 255));
}

// Rendering works for a widget that was never shown. The tests use widget coordinates directly as
// pixel coordinates of this image, which fits a device pixel ratio of 1; at 2, row 20 would lie 10
// points down.
QImage grabbed(QWidget* widget)
{
    return widget->grab().toImage();
}

// A flat square of one colour with a hole, so that which image a button shows can be told apart.
QIcon squareIcon(const QColor& colour)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.fillRect(QRect(2, 2, 12, 12), colour);
    return QIcon(pixmap);
}

// The stop button of a download: a grey disc with a white cross, with room around it for the rollover plate.
QIcon stopIcon(const QColor& colour)
{
    QPixmap pixmap(20, 20);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(4, 4, 12, 12));
    painter.setPen(QPen(Qt::white, 1.6));
    painter.drawLine(QPointF(7.5, 7.5), QPointF(12.5, 12.5));
    painter.drawLine(QPointF(12.5, 7.5), QPointF(7.5, 12.5));
    return QIcon(pixmap);
}

struct CountingDelegate : OGRolloverButtonDelegate
{
    int entered = 0;
    int exited = 0;
    void mouseEnteredRolloverButton(OGRolloverButton*) override { ++entered; }
    void mouseExitedRolloverButton(OGRolloverButton*) override { ++exited; }
};

} // namespace

class tst_Buttons : public QObject
{
    Q_OBJECT

private slots:
    void gradientFace_data();
    void gradientFace();
    void customStyle();
    void titleRectParity_data();
    void titleRectParity();
    void popUpArrows_data();
    void popUpArrows();
    void rolloverUnderRestingPointer();
    void rolloverImageAndBezel();
    void screenshot();
};

void tst_Buttons::gradientFace_data()
{
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("pressed");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("highlightsBy");
    QTest::addColumn<int>("showsStateBy");
    QTest::addColumn<double>("border");
    QTest::addColumn<double>("face");

    // The face is sampled half way down, where a top-down gradient is at its mean.
    constexpr double rest = (0.78 + 0.99) / 2;
    // The mean of the pressed gradient is 0.725, level 185, against 0.885, level 226, at rest. The
    // pressed border is a gradient too and averages 0.40, level 102.
    constexpr double pushed = (0.83 + 0.62) / 2;
    constexpr double pushedBorder = (0.45 + 0.35) / 2;
    constexpr int pushIn = OGSquareGradientButton::PushInCellMask;
    constexpr int grey = OGSquareGradientButton::ChangeGrayCellMask;
    constexpr int background = OGSquareGradientButton::ChangeBackgroundCellMask;
    constexpr int contents = OGSquareGradientButton::ContentsCellMask;

    // No row is both on and pressed, so the two masks are tested apart: highlightsBy for a button
    // held down, showsStateBy for one that is on.
    QTest::newRow("at rest") << false << false << true << pushIn << background << 0.55 << rest;
    QTest::newRow("disabled") << false << false << false << pushIn << background << 0.65 << rest;
    // A face that shows the on state drops to 0.8 of its resting value, 0.885 * 0.8 = 0.708 or
    // level 181, and the border darkens with it.
    QTest::newRow("on, showing state by background, not pressed")
        << true << false << true << pushIn << background << 0.45 << rest * 0.8;
    QTest::newRow("on, showing state by grey") << true << false << true << pushIn << grey << 0.45 << rest * 0.8;
    QTest::newRow("on, showing state by contents only") << true << false << true << pushIn << contents << 0.55 << rest;
    QTest::newRow("pressed, pushing in") << false << true << true << pushIn << 0 << pushedBorder << pushed;
    QTest::newRow("pressed, changing grey") << false << true << true << grey << 0 << pushedBorder << rest * 0.8;
    // The two effects combine: the pressed mean is darkened as well, 0.725 * 0.8 = 0.58 or level
    // 148.
    QTest::newRow("pressed, pushing in and changing grey")
        << false << true << true << (pushIn | grey) << 0 << pushedBorder << pushed * 0.8;
}

void tst_Buttons::gradientFace()
{
    QFETCH(bool, checked);
    QFETCH(bool, pressed);
    QFETCH(bool, enabled);
    QFETCH(int, highlightsBy);
    QFETCH(int, showsStateBy);
    QFETCH(double, border);
    QFETCH(double, face);

    QWidget window;
    auto* button = new OGSquareGradientButton(&window);
    button->setFocusPolicy(Qt::NoFocus);
    button->setGeometry(10, 10, 80, 40);
    // This has to come before setChecked, which Qt ignores on a button that is not checkable.
    button->setCheckable(checked);
    button->setChecked(checked);
    button->setEnabled(enabled);
    button->setHighlightsBy(highlightsBy);
    button->setShowsStateBy(showsStateBy);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (pressed)
        QTest::mousePress(button, Qt::LeftButton);
    QCOMPARE(button->isDown(), pressed);

    const QImage image = grabbed(button);
    // Column 0 is the border, and (40, 20) is the middle of the face, free of text because no
    // title is set. The slack of 3 still separates the closest faces: a reading of 185 fails a row
    // that expects 181.
    QVERIFY(qAbs(grey(image, {0, 20}) - level(border)) <= 3);
    QVERIFY2(qAbs(grey(image, {40, 20}) - level(face)) <= 3,
             qPrintable(QStringLiteral("face %1, expected %2").arg(grey(image, {40, 20})).arg(level(face))));
    if (pressed)
        QTest::mouseRelease(button, Qt::LeftButton);
}

void tst_Buttons::customStyle()
{
    OGSquareGradientButton button;
    button.resize(80, 40);
    OGMutableSquareGradientButtonStyle style(button.buttonStyle());
    style.setBorderColor(QColor(200, 0, 0));
    // Both stops have the same colour, so the face is flat and can be compared exactly, without
    // the slack a real gradient needs.
    style.setBackgroundGradient({{0, QColor(0, 0, 200)}, {1, QColor(0, 0, 200)}});
    button.setButtonStyle(style);
    QVERIFY(button.buttonStyle() == style);
    // If the edits above reached the default style through the copy, the default would equal the
    // edited style and this would fail.
    QVERIFY(!(OGSquareGradientButtonStyle::defaultSquareGradientButtonStyle() == style));

    const QImage image = grabbed(&button);
    QCOMPARE(QColor(image.pixel(0, 20)), QColor(200, 0, 0));
    QCOMPARE(QColor(image.pixel(40, 20)), QColor(0, 0, 200));
}

void tst_Buttons::titleRectParity_data()
{
    QTest::addColumn<qreal>("cellHeight");
    QTest::addColumn<qreal>("titleHeight");
    QTest::addColumn<bool>("imageBesideTitle");
    QTest::addColumn<qreal>("shift");

    // The rows follow one rule: when the whole parts of the two heights differ by an odd number,
    // the title goes up one point. 21 - 16 = 5 is odd; 22 - 16 = 6 and 21 - 17 = 4 are even.
    QTest::newRow("21 high, title 16: moved up") << 21.0 << 16.0 << false << -1.0;
    QTest::newRow("22 high, title 16: stays") << 22.0 << 16.0 << false << 0.0;
    QTest::newRow("21 high, title 17: stays") << 21.0 << 17.0 << false << 0.0;
    // Cut to 21 and 16, the heights differ by 5 and the title moves. Rounded to 22 and 16 they
    // would differ by 6 and it would stay, so this row tells the two apart.
    QTest::newRow("whole parts only: 21.7 and 16.2") << 21.7 << 16.2 << false << -1.0;
    QTest::newRow("whole parts only: 22.9 and 16.9") << 22.9 << 16.9 << false << 0.0;
    QTest::newRow("an icon beside the title: stays") << 21.0 << 16.0 << true << 0.0;
}

void tst_Buttons::titleRectParity()
{
    QFETCH(qreal, cellHeight);
    QFETCH(qreal, titleHeight);
    QFETCH(bool, imageBesideTitle);
    QFETCH(qreal, shift);

    const QRectF platform(6, 2.5, 60, titleHeight);
    const QRectF adjusted = OGSquareGradientButton::adjustedTitleRect(platform, cellHeight, imageBesideTitle);
    QCOMPARE(adjusted, platform.translated(0, shift));
}

void tst_Buttons::popUpArrows_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<qreal>("boxTop");

    // The box is one point shorter than the button: an even box moves down half a point.
    QTest::newRow("21 high: even box") << 21 << 0.5;
    QTest::newRow("22 high: odd box") << 22 << 0.0;
}

void tst_Buttons::popUpArrows()
{
    QFETCH(int, height);
    QFETCH(qreal, boxTop);

    OGSquareGradientPopUpButton popUp;
    popUp.addItems({QStringLiteral("Name"), QStringLiteral("Date Modified")});
    popUp.resize(120, height);
    const QRectF box = OGSquareGradientPopUpButton::arrowRect(QRectF(popUp.rect()));
    // The box is 5 wide and ends 8 short of the right edge, so it starts at 107. It is 20 tall
    // from 0.5 or 21 tall from 0, which puts its middle at 10.5 for both heights.
    QCOMPARE(box, QRectF(120 - 8 - 5, boxTop, 5, height - 1));

    // The arrows are dark; between them the face shows.
    const QImage image = grabbed(&popUp);
    const int x = int(box.center().x());
    // Cut to whole pixels, the samples lie in column 109 around row 10: dark in rows 7 and 13,
    // light in row 10 between the arrows and in row 3 above them.
    const int middle = int(box.center().y());
    QVERIFY(grey(image, {x, middle - 3}) < 110);
    QVERIFY(grey(image, {x, middle + 3}) < 110);
    QVERIFY(grey(image, {x, middle}) > 160);
    QVERIFY(grey(image, {x, middle - 7}) > 160);
}

void tst_Buttons::rolloverUnderRestingPointer()
{
    QWidget window;
    window.resize(200, 100);
    auto* button = new OGRolloverButton(&window);
    button->setIcon(squareIcon(Qt::red));
    button->setGeometry(20, 20, 24, 24);
    CountingDelegate delegate;
    button->setDelegate(&delegate);
    button->hide();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The pointer comes to rest where the button will appear, and stays there.
    QTest::mouseMove(&window, QPoint(30, 30));
    QVERIFY(!button->isMouseInside());
    button->show();
    QVERIFY(button->isMouseInside());
    QCOMPARE(delegate.entered, 1);
    // Hiding has to end the visit although the pointer does not move, and showing the button again
    // has to begin a second one.
    button->hide();
    QVERIFY(!button->isMouseInside());
    QCOMPARE(delegate.exited, 1);
    button->show();
    QVERIFY(button->isMouseInside());
    QCOMPARE(delegate.entered, 2);

    // Disabled, it still lights up but keeps the delegate out of it.
    button->setEnabled(false);
    // The button spans 20 to 43 both ways, so this point is outside and (30, 30) is inside. The
    // counters keep their earlier values, one exit and two entries, while isMouseInside follows
    // the pointer.
    QTest::mouseMove(&window, QPoint(150, 80));
    QVERIFY(!button->isMouseInside());
    QCOMPARE(delegate.exited, 1);
    QTest::mouseMove(&window, QPoint(30, 30));
    QVERIFY(button->isMouseInside());
    QCOMPARE(delegate.entered, 2);
}

void tst_Buttons::rolloverImageAndBezel()
{
    QWidget window;
    window.resize(200, 100);
    auto* button = new OGRolloverButton(&window);
    button->setIcon(squareIcon(Qt::red));
    button->setRolloverImage(squareIcon(Qt::blue));
    button->setRolloverBezelStyle(OGRolloverButton::RoundedRolloverBezel);
    button->setGeometry(100, 50, 24, 24);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QPoint centre = button->imageRect().center();
    // Inside the image rectangle, outside the drawn square: only the plate paints there.
    const QPoint plate = button->imageRect().topLeft() + QPoint(1, 8);

    QTest::mouseMove(&window, QPoint(20, 20));
    QVERIFY(!button->isMouseInside());
    QImage image = grabbed(button);
    QCOMPARE(QColor(image.pixel(centre)), QColor(Qt::red));
    // This colour is the reference for two later checks: the plate must be darker, and switching
    // the plate off must bring exactly this colour back.
    const QColor bare(image.pixel(plate));

    QTest::mouseMove(&window, QPoint(110, 60));
    QVERIFY(button->isMouseInside());
    image = grabbed(button);
    QCOMPARE(QColor(image.pixel(centre)), QColor(Qt::blue));
    QVERIFY(qGray(image.pixel(plate)) < qGray(bare.rgb()));

    // Without the bezel style, no plate; disabled, the normal image.
    button->setRolloverBezelStyle(OGRolloverButton::NoRolloverBezel);
    image = grabbed(button);
    QCOMPARE(QColor(image.pixel(plate)), bare);
    // The pointer is still over the button, so only the disabled state can hold back the rollover
    // image. Red is not demanded, since Qt may draw a disabled icon greyed.
    button->setEnabled(false);
    image = grabbed(button);
    QVERIFY(QColor(image.pixel(centre)) != QColor(Qt::blue));
}

void tst_Buttons::screenshot()
{
    QWidget window;
    window.setWindowTitle(QStringLiteral("Buttons"));
    auto* grid = new QGridLayout(&window);
    const auto addRow = [&](const QString& label, const QList<QWidget*>& widgets) {
        // An empty QGridLayout already reports one row, so the first group goes to row 1 and each
        // later call gets the next free row. The label takes column 0, hence column + 1 for the
        // widgets.
        const int row = grid->rowCount();
        grid->addWidget(new QLabel(label, &window), row, 0);
        for (int column = 0; column < widgets.size(); ++column)
            grid->addWidget(widgets[column], row, column + 1);
    };

    auto* rest = new OGSquareGradientButton(QStringLiteral("Rest"), &window);
    auto* pressed = new OGSquareGradientButton(QStringLiteral("Pressed"), &window);
    auto* on = new OGSquareGradientButton(QStringLiteral("On"), &window);
    on->setCheckable(true);
    on->setChecked(true);
    auto* disabled = new OGSquareGradientButton(QStringLiteral("Disabled"), &window);
    disabled->setEnabled(false);
    for (auto* button : {rest, pressed, on, disabled}) {
        button->setFixedHeight(21);
        button->setFocusPolicy(Qt::NoFocus);
    }
    addRow(QStringLiteral("Gradient buttons"), {rest, pressed, on, disabled});

    auto* popUp = new OGSquareGradientPopUpButton(&window);
    popUp->addItems({QStringLiteral("Date Modified"), QStringLiteral("Name")});
    popUp->setFixedSize(140, 21);
    auto* disabledPopUp = new OGSquareGradientPopUpButton(&window);
    disabledPopUp->addItem(QStringLiteral("Kind"));
    disabledPopUp->setFixedSize(100, 21);
    disabledPopUp->setEnabled(false);
    addRow(QStringLiteral("Pop-ups"), {popUp, disabledPopUp});

    auto* resting = new OGRolloverButton(&window);
    auto* lit = new OGRolloverButton(&window);
    for (auto* button : {resting, lit}) {
        button->setIcon(stopIcon(QColor(160, 160, 160)));
        button->setRolloverImage(stopIcon(QColor(90, 90, 90)));
        button->setRolloverBezelStyle(OGRolloverButton::RoundedRolloverBezel);
        button->setIconSize(QSize(20, 20));
        button->setFixedSize(26, 26);
    }
    addRow(QStringLiteral("Rollover"), {resting, lit});

    auto* action = new OGActionButton(&window);
    auto* squareAction = new OGActionButton(&window);
    squareAction->setBezelStyle(OGActionButton::SmallSquareBezelStyle);
    squareAction->setFixedSize(32, 22);
    addRow(QStringLiteral("Action buttons"), {action, squareAction});

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The hover and the press must both last while the picture is taken, so the mouse button is
    // released only after the write.
    QTest::mouseMove(lit, lit->rect().center());
    QTest::mousePress(pressed, Qt::LeftButton);
    Screenshot::write(&window, QStringLiteral("buttons"));
    QTest::mouseRelease(pressed, Qt::LeftButton);
}

VARNOTH_TEST_MAIN(tst_Buttons)
#include "tst_Buttons.moc"
