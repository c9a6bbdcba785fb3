/*
 * Checks how a container draws a raised field behind whichever of its registered subviews has the
 * keyboard, and how a placeholder view centres its one line of text. Most tests build a real
 * window, wait until it is active, move the focus or type, and then read the container's state and
 * the pixels of a grabbed image. The order matters, since focus and shadow depend on the active
 * window. The text fields report the size of their content, and the container turns it into the
 * rectangle it draws, so typing in a field changes what the container reports.
 */
#include "appkit/controls/OGShadowTextField.h"
#include "appkit/controls/OGShadowTokenField.h"
#include "appkit/extensions/ColorExtensions.h"
#include "appkit/extensions/LineEditExtensions.h"
#include "appkit/views/OGPlaceholderView.h"
#include "appkit/views/OGShadowContainerView.h"
#include "support/TestPrograms.h"
#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

namespace {

// Rounds to the nearest pixel, so (100.4, 78.6) reads pixel (100, 79). The point must lie inside
// the image.
int grey(const QImage& image, QPointF point)
{
    return qGray(image.pixel(point.toPoint()));
}

// True as soon as one pixel is within 2 of the colour in red, green and blue; alpha is not looked
// at. One match is enough because the smoothed edges of text have mixed colours and only its core
// reaches the full one. QRect's bottom() and right() are the last row and column inside, hence the
// inclusive loops; an empty area gives false.
bool hasColour(const QImage& image, const QRect& area, const QColor& colour)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (qAbs(pixel.red() - colour.red()) <= 2 && qAbs(pixel.green() - colour.green()) <= 2
                && qAbs(pixel.blue() - colour.blue()) <= 2)
                return true;
        }
    return false;
}

// The item header in small: a name field and a second field in a container
// with a light background, in a window of their own.
struct Header
{
    // Must stay the first member. Members are built in the order of their declaration, and the
    // container needs its window, as the fields need their container. The window owns them all
    // through Qt's parent links, so the raw pointers are never deleted here.
    QWidget window;
    OGShadowContainerView* container = new OGShadowContainerView(&window);
    OGShadowTextField* name = new OGShadowTextField(container);
    OGShadowTextField* second = new OGShadowTextField(container);
    QLineEdit* plain = new QLineEdit(container);

    // The fields take up y 16 to 38, 48 to 70 and 80 to 102, which leaves strips of bare
    // background between them for the pixel checks. Activation is only asked for here; a test
    // still has to wait for it before it relies on the focus.
    Header()
    {
        window.resize(360, 110);
        container->setGeometry(0, 0, 360, 110);
        container->setBackgroundColor(whiteColour(0.88));
        name->setGeometry(20, 16, 300, 22);
        name->setPlaceholderText(QStringLiteral("Untitled Note"));
        second->setGeometry(20, 48, 300, 22);
        second->setPlaceholderText(QStringLiteral("Tags"));
        plain->setGeometry(20, 80, 300, 22);
        window.show();
        QApplication::setActiveWindow(&window);
    }

    // Grabs the container and not the window, so positions from shadowFieldRect() and the fields'
    // geometry can be used directly in the image.
    QImage grab() { return container->grab().toImage(); }
};

} // namespace

class tst_OGShadowContainerView : public QObject
{
    Q_OBJECT

private slots:
    void placeholderViewCentresItsMessage();
    void placeholderTooTallIsNotDrawn();

    void registeredClassesCount_data();
    void registeredClassesCount();
    void focusMovesTheFieldAndAnUnregisteredFieldGetsNone();
    void fieldFollowsTheSubviewAndItsContent();
    void removingTheFocusedSubviewClearsIt();
    void fieldLosesItsShadowWhenTheWindowIsInactive();

    void emptyEditShowsPlaceholderWithoutCaret();
    void returnKeepsFocusUnlessTold_data();
    void returnKeepsFocusUnlessTold();
    void lineEditContentSize_data();
    void lineEditContentSize();

    void tagFieldIsLiftedAndGrowsWithItsTokens();

    void screenshots();
};

void tst_OGShadowContainerView::placeholderViewCentresItsMessage()
{
    OGPlaceholderView view;
    view.resize(300, 120);
    view.setText(QStringLiteral("No Item Selected"));
    QCOMPARE(view.font().pointSizeF(), 18.0);
    const QRectF where = view.textRect();
    const qreal lineHeight = QFontMetricsF(view.font()).height();
    QCOMPARE(where.left(), 10.0);
    QCOMPARE(where.right(), 290.0);
    QCOMPARE(where.top(), (120 - lineHeight) / 2);
    QCOMPARE(where.height(), lineHeight);

    const QImage image = view.grab().toImage();
    // A corner pixel far from the text, to show that the background is filled with white.
    QCOMPARE(image.pixelColor(2, 2), QColor(Qt::white));
    QVERIFY(hasColour(image, where.toAlignedRect(), QColor(Qt::lightGray)));
    // Nothing outside the line.
    QVERIFY(!hasColour(image, QRect(0, 0, 300, int(where.top()) - 1), QColor(Qt::lightGray)));
}

void tst_OGShadowContainerView::placeholderTooTallIsNotDrawn()
{
    OGPlaceholderView view;
    view.setText(QStringLiteral("Locked"));
    // Black occurs nowhere else in the view, so one black pixel would give away drawn text.
    view.setTextColor(Qt::black);
    // At least 2 less than the line needs, whatever the font measures. The text rectangle is then
    // empty and the message is left out, not cut off.
    view.resize(300, int(QFontMetricsF(view.font()).height()) - 2);
    QVERIFY(view.textRect().isEmpty());
    const QImage image = view.grab().toImage();
    QVERIFY(!hasColour(image, image.rect(), QColor(Qt::black)));
}

void tst_OGShadowContainerView::registeredClassesCount_data()
{
    QTest::addColumn<const QMetaObject*>("viewClass");
    QTest::addColumn<bool>("counts");
    // The registration outlives this local field: the rows are run after this function has
    // returned. Making it here keeps the first row independent of whether another test has already
    // created one.
    OGShadowTextField field; // registers its class
    QTest::newRow("shadow text field") << &OGShadowTextField::staticMetaObject << true;
    // Registering a class must not count for its superclass, or every plain line edit would get a
    // raised field.
    QTest::newRow("line edit, its superclass") << &QLineEdit::staticMetaObject << false;
    QTest::newRow("widget") << &QWidget::staticMetaObject << false;
    QTest::newRow("container") << &OGShadowContainerView::staticMetaObject << false;
    // No class at all is a valid question and is answered with false.
    QTest::newRow("none") << static_cast<const QMetaObject*>(nullptr) << false;
}

void tst_OGShadowContainerView::registeredClassesCount()
{
    QFETCH(const QMetaObject*, viewClass);
    QFETCH(bool, counts);
    QCOMPARE(OGShadowContainerView::isShadowViewClass(viewClass), counts);
}

void tst_OGShadowContainerView::focusMovesTheFieldAndAnUnregisteredFieldGetsNone()
{
    Header header;
    QVERIFY(QTest::qWaitForWindowActive(&header.window));
    // Starts from the one field that is not registered, so the container has nothing to report
    // yet.
    header.plain->setFocus();
    QVERIFY(!header.container->focusedSubview());
    QVERIFY(header.container->shadowFieldRect().isEmpty());

    header.name->setFocus();
    QCOMPARE(header.container->focusedSubview(), header.name);
    QTest::keyClick(header.name, Qt::Key_Tab);
    QCOMPARE(header.container->focusedSubview(), header.second);
    // The name field ends at y 38, so a top beyond 40 can only belong to the second field, which
    // starts at 48 before it is grown.
    QVERIFY(header.container->shadowFieldRect().top() > 40);

    // A plain line edit is not a shadow field: focus on it draws nothing.
    header.plain->setFocus();
    QVERIFY(header.plain->hasFocus());
    QVERIFY(!header.container->focusedSubview());
    QVERIFY(header.container->shadowFieldRect().isEmpty());
    const QImage image = header.grab();
    // Two pixels above the plain edit at y 80, just where a field grown by 2 would begin. The
    // exact background shows that none was drawn.
    QCOMPARE(grey(image, QPointF(100, 78)), qGray(whiteColour(0.88).rgb()));
    QVERIFY(!header.container->drawsShadow());
}

void tst_OGShadowContainerView::fieldFollowsTheSubviewAndItsContent()
{
    Header header;
    QVERIFY(QTest::qWaitForWindowActive(&header.window));
    header.name->setFocus();
    QTest::keyClicks(header.name, QStringLiteral("Groceries"));
    const QFontMetricsF metrics(header.name->font());
    // Narrowed to the text (2 on either side), then grown by 2 each way.
    QRectF field = header.container->shadowFieldRect();
    // The edit starts at 20 and the raised field is grown by 2, which gives 18.
    QCOMPARE(field.left(), 18.0);
    QCOMPARE(field.width(), metrics.horizontalAdvance(QStringLiteral("Groceries")) + 4 + 4);
    QTest::keyClicks(header.name, QStringLiteral(" and more"));
    QCOMPARE(header.container->shadowFieldRect().width(),
             metrics.horizontalAdvance(QStringLiteral("Groceries and more")) + 8);

    // Text wider than the field: the field's own frame is the limit.
    header.name->setText(QString(200, QLatin1Char('w')));
    // The edit's width of 300 plus 2 on either side, however long the text is.
    QCOMPARE(header.container->shadowFieldRect().width(), 304.0);

    // Nothing is called on the container: moving the edit has to be enough to take the raised
    // field along, from 18 to 40 - 2 = 38.
    header.name->move(40, 20);
    field = header.container->shadowFieldRect();
    QCOMPARE(field.left(), 38.0);
}

void tst_OGShadowContainerView::removingTheFocusedSubviewClearsIt()
{
    Header header;
    QVERIFY(QTest::qWaitForWindowActive(&header.window));
    header.name->setFocus();
    QCOMPARE(header.container->focusedSubview(), header.name);
    // Qt takes a deleted child out of its parent, so the window will not delete it again. The
    // header's pointer dangles from here on, and the test goes on with the container only.
    delete header.name;
    QVERIFY(!header.container->focusedSubview());
    QVERIFY(header.container->shadowFieldRect().isEmpty());
    header.grab(); // draws without the field
}

void tst_OGShadowContainerView::fieldLosesItsShadowWhenTheWindowIsInactive()
{
    Header header;
    QVERIFY(QTest::qWaitForWindowActive(&header.window));
    header.name->setFocus();
    // Long enough to widen the raised field to its limit, so that its centre, where the pixels are
    // read, is far from the rounded or shaded ends.
    header.name->setText(QString(60, QLatin1Char('m'))); // the whole width
    const QRectF field = header.container->shadowFieldRect();
    const int background = qGray(whiteColour(0.88).rgb());
    // Just below the field, where the shadow falls, and on its frame.
    const QPointF below(field.center().x(), field.bottom() + 1.5);
    const QPointF frame(field.center().x(), field.toAlignedRect().top());

    QVERIFY(header.container->drawsShadow());
    QImage image = header.grab();
    // At least 15 grey levels darker than the background, a wide enough gap that a rounding
    // difference cannot pass for a shadow. The failure message shows the grey that was found.
    QVERIFY2(grey(image, below) < background - 15, qPrintable(QString::number(grey(image, below))));
    QVERIFY(qAbs(grey(image, frame) - qGray(OGShadowContainerView::fieldBorderColor(true).rgb())) <= 2);

    // A second window is needed to take the activation away; the focus inside the header's window
    // is not touched.
    QWidget other;
    other.resize(100, 100);
    other.show();
    QApplication::setActiveWindow(&other);
    QVERIFY(QTest::qWaitForWindowActive(&other));
    // Still the edited field, drawn flat with a light frame.
    QCOMPARE(header.container->focusedSubview(), header.name);
    QVERIFY(!header.container->drawsShadow());
    image = header.grab();
    // The same pixel has to be exactly the background again, so even a faint shadow would fail.
    QCOMPARE(grey(image, below), background);
    QVERIFY(qAbs(grey(image, frame) - qGray(lightGrayBorderColor().rgb())) <= 2);
    Screenshot::write(header.container, QStringLiteral("shadow-container-inactive"));

    QApplication::setActiveWindow(&header.window);
    QVERIFY(QTest::qWaitForWindowActive(&header.window));
    // The shadow returns with the activation alone, without another setFocus(), because the
    // container kept its focused subview all along.
    QVERIFY(header.container->drawsShadow());
    QCOMPARE(header.container->focusedSubview(), header.name);
}

void tst_OGShadowContainerView::emptyEditShowsPlaceholderWithoutCaret()
{
    Header header;
    QVERIFY(QTest::qWaitForWindowActive(&header.window));
    // The highlight colour is the mark to look for: while an empty field is edited its placeholder
    // is drawn as if selected. The active group of the palette is read because the window is
    // active.
    const QColor selection = header.name->palette().color(QPalette::Active, QPalette::Highlight);
    const QRect nameArea = header.name->geometry();

    header.plain->setFocus();
    QVERIFY(!header.name->isDrawingEditingPlaceholder());
    QVERIFY(!hasColour(header.grab(), nameArea, selection));
    header.name->setFocus();
    QVERIFY(header.name->isEditing());
    QVERIFY(header.name->isDrawingEditingPlaceholder());
    QVERIFY(!header.name->shouldDrawInsertionPoint());
    // Focused and empty, the field shows the highlighted placeholder in place of a caret.
    QVERIFY(hasColour(header.grab(), nameArea, selection));
    // The field covers the placeholder's width.
    const QFontMetricsF metrics(header.name->font());
    QCOMPARE(header.name->contentSizeForShadow().width(),
             metrics.horizontalAdvance(header.name->placeholderText()) + 4);

    // One typed letter ends the placeholder drawing and brings the caret back.
    QTest::keyClick(header.name, Qt::Key_G);
    QVERIFY(!header.name->isDrawingEditingPlaceholder());
    QVERIFY(header.name->shouldDrawInsertionPoint());
    QVERIFY(!hasColour(header.grab(), nameArea, selection));

    // Emptied again: the placeholder comes back; switched off, it stays away.
    QTest::keyClick(header.name, Qt::Key_Backspace);
    QVERIFY(header.name->isDrawingEditingPlaceholder());
    // The field is still empty and focused, so this switch alone removes the highlight and gives
    // the caret back.
    header.name->setDrawsPlaceholderForEmptyEditor(false);
    QVERIFY(!header.name->isDrawingEditingPlaceholder());
    QVERIFY(header.name->shouldDrawInsertionPoint());
    QVERIFY(!hasColour(header.grab(), nameArea, selection));
}

void tst_OGShadowContainerView::returnKeepsFocusUnlessTold_data()
{
    QTest::addColumn<bool>("resigns");
    QTest::newRow("default: stays") << false;
    QTest::newRow("told to resign") << true;
}

void tst_OGShadowContainerView::returnKeepsFocusUnlessTold()
{
    QFETCH(bool, resigns);
    Header header;
    QVERIFY(QTest::qWaitForWindowActive(&header.window));
    header.name->setResignsFirstResponderWhenEditingEnds(resigns);
    header.name->setFocus();
    QTest::keyClicks(header.name, QStringLiteral("Receipts"));
    // Set up after the typing, so it counts only what Return causes. In the row that resigns,
    // losing the focus could report the end of editing a second time; exactly one signal is
    // expected in both rows.
    QSignalSpy finished(header.name, &QLineEdit::editingFinished);
    QTest::keyClick(header.name, Qt::Key_Return);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(header.name->hasFocus(), !resigns);
    QCOMPARE(header.name->isEditing(), !resigns);
    QCOMPARE(header.container->focusedSubview(), resigns ? nullptr : header.name);
    // A field that keeps the focus selects its whole text, so typing on would replace it.
    if (!resigns)
        QCOMPARE(header.name->selectedText(), QStringLiteral("Receipts"));
}

void tst_OGShadowContainerView::lineEditContentSize_data()
{
    // Only a field that is empty and not being edited has the full height of 30; the other three
    // rows give the height of one line.
    QTest::addColumn<bool>("editing");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("fieldHeight");
    QTest::newRow("shown, text") << false << "Invoices" << false;
    QTest::newRow("shown, empty") << false << "" << true;
    QTest::newRow("edited, text") << true << "Invoices" << false;
    QTest::newRow("edited, empty") << true << "" << false;
}

void tst_OGShadowContainerView::lineEditContentSize()
{
    QFETCH(bool, editing);
    QFETCH(QString, text);
    QFETCH(bool, fieldHeight);
    QWidget window;
    QLineEdit field(&window);
    field.setGeometry(0, 0, 200, 30);
    field.setText(text);
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Activating the window may already have given the focus to its only field, so the rows that
    // are not editing take it away explicitly.
    if (editing)
        field.setFocus();
    else
        field.clearFocus();
    QCOMPARE(field.hasFocus(), editing);
    const QFontMetricsF metrics(field.font());
    const QSizeF size = contentSizeForShadow(field);
    // The text with 2 on either side (4 wide without text).
    QCOMPARE(size.width(), metrics.horizontalAdvance(text) + 4);
    QCOMPARE(size.height(), fieldHeight ? 30.0 : metrics.height());
}

void tst_OGShadowContainerView::screenshots()
{
    Header header;
    QVERIFY(QTest::qWaitForWindowActive(&header.window));
    header.container->setBackgroundGradient({{0, whiteColour(0.91)}, {1, whiteColour(0.85)}});
    header.name->setText(QStringLiteral("Weekly groceries"));
    header.name->setFocus();
    // Leaves the caret behind the text with nothing selected, so the picture shows plain text.
    header.name->end(false);
    Screenshot::write(header.container, QStringLiteral("shadow-container-focused"));
    header.second->setFocus();
    Screenshot::write(header.container, QStringLiteral("shadow-container-empty-placeholder"));

    OGPlaceholderView placeholder;
    placeholder.resize(400, 200);
    placeholder.setText(QStringLiteral("This note is encrypted"));
    Screenshot::write(&placeholder, QStringLiteral("placeholder-view"));
}

// The item header's tag field: lifted while its editor has the keyboard,
// its placeholder without a caret while empty, the lifted field as wide as
// its tokens and typed text.
void tst_OGShadowContainerView::tagFieldIsLiftedAndGrowsWithItsTokens()
{
    // Built by hand because Header has no token field. The window on the stack owns the rest.
    QWidget window;
    auto* container = new OGShadowContainerView(&window);
    auto* name = new OGShadowTextField(container);
    auto* tags = new OGShadowTokenField(container);
    window.resize(360, 80);
    container->setGeometry(0, 0, 360, 80);
    container->setBackgroundColor(whiteColour(0.88));
    name->setGeometry(20, 10, 300, 22);
    name->setPlaceholderText(QStringLiteral("Untitled Note"));
    tags->setGeometry(20, 40, 300, 28);
    tags->setPlaceholderText(QStringLiteral("Tags"));
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));

    QVERIFY(OGShadowContainerView::isShadowViewClass(&OGShadowTokenField::staticMetaObject));
    name->setFocus();
    QCOMPARE(container->focusedSubview(), name);
    tags->setFocus();
    // The focus goes on to the editor inside, yet the container reports the token field around it,
    // since that is the registered class.
    QVERIFY(tags->editor()->hasFocus());
    QCOMPARE(container->focusedSubview(), tags);
    QVERIFY(tags->hasFocusedEditor());
    QVERIFY(!tags->shouldDrawInsertionPoint());
    QCOMPARE(tags->editor()->placeholderText(), QStringLiteral("Tags"));
    const qreal emptyWidth = container->shadowFieldRect().width();
    // Far below the edit's width of 300, so the raised field is fitted to the short placeholder.
    QVERIFY(emptyWidth < 100);

    // A single letter first, to catch the caret coming back before any token exists.
    QTest::keyClicks(tags->editor(), QStringLiteral("w"));
    QVERIFY(tags->shouldDrawInsertionPoint());
    // A comma ends a token: the text so far becomes "work" and then "holidays", without the spaces
    // that follow the commas.
    QTest::keyClicks(tags->editor(), QStringLiteral("ork, holidays, "));
    QCOMPARE(tags->objectValue(), (QStringList{"work", "holidays"}));
    // With tokens the placeholder goes, and the lifted field covers them.
    QVERIFY(tags->editor()->placeholderText().isEmpty());
    const qreal withTokens = container->shadowFieldRect().width();
    QVERIFY2(withTokens > emptyWidth, qPrintable(QStringLiteral("%1 %2").arg(withTokens).arg(emptyWidth)));
    // Text that is not yet a token has to widen the raised field as well.
    QTest::keyClicks(tags->editor(), QStringLiteral("travel"));
    QVERIFY(container->shadowFieldRect().width() > withTokens);
    Screenshot::write(&window, QStringLiteral("shadow-container-tag-field"));

    // Return makes the token and keeps the keyboard, unless the field is told to give it up.
    QTest::keyClick(tags->editor(), Qt::Key_Return);
    QCOMPARE(tags->objectValue(), (QStringList{"work", "holidays", "travel"}));
    QCOMPARE(container->focusedSubview(), tags);
    // From here the same key both ends the entry and gives up the keyboard, and the container is
    // left with no focused subview.
    tags->setResignsFirstResponderWhenEditingEnds(true);
    QTest::keyClicks(tags->editor(), QStringLiteral("home"));
    QTest::keyClick(tags->editor(), Qt::Key_Return);
    QVERIFY(!tags->editor()->hasFocus());
    QVERIFY(!tags->hasFocusedEditor());
    QVERIFY(!container->focusedSubview());
}

VARNOTH_TEST_MAIN(tst_OGShadowContainerView)
#include "tst_OGShadowContainerView.moc"
