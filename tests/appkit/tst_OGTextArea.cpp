/*
 * Exercises a multi-line text area inside small forms: how Tab, clicks, Return and keypad Enter
 * act on it, how it follows a bound controller, and how it draws placeholders, focus ring and
 * frame. Most tests build a dialog with a line edit, the area and a default button, wait until it
 * is active, and then send synthetic keys and clicks. The binding tests place an array controller
 * behind the area and change its selection to switch between real text and marker placeholders.
 * Drawing is judged by counting or reading pixels of grabbed images.
 */
#include "appkit/text/OGTextArea.h"

#include "platform/ui/ArrayController.h"
#include "support/TestPrograms.h"
#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Pixels of the area's text region that are not its background: the ink of
// whatever text (or caret) is drawn there.
int inkPixels(OGTextArea* area)
{
    // Any pixel that differs from the base colour counts, including the blended edges of letters,
    // so the result serves to compare two states rather than as an exact measure.
    const QImage image = area->viewport()->grab().toImage();
    const QRgb base = area->palette().color(QPalette::Base).rgb();
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += image.pixel(x, y) != base;
    return ink;
}

// A sheet-like dialog: a line edit, the area, and OK as the default button.
struct Form
{
    // The dialog is declared first because the others take its address as parent; it deletes them.
    // Creation order also sets the default tab order, field, area, OK, which the Tab test relies
    // on.
    QDialog dialog;
    QLineEdit* field = new QLineEdit(&dialog);
    OGTextArea* area = new OGTextArea(&dialog);
    QPushButton* ok = new QPushButton(QStringLiteral("OK"), &dialog);

    Form()
    {
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(field);
        layout->addWidget(area);
        layout->addWidget(ok);
        ok->setDefault(true);
        dialog.resize(300, 220);
        dialog.show();
        // Asks for activation only; each test still waits for the window to be active before it
        // relies on focus.
        QApplication::setActiveWindow(&dialog);
    }
};

} // namespace

class tst_OGTextArea : public QObject
{
    Q_OBJECT

private slots:
    void isAQuietField();
    void tabSelectsAllAndAClickDoesNot();
    void enterPressesTheDefaultButtonAndReturnAddsALine();
    void enterWithoutDefaultButtonCommitsAndSelectsAll();
    void markerPlaceholderUntilClicked_data();
    void markerPlaceholderUntilClicked();
    void setStringPutsTheCaretAtTheStart();
    void focusRingAndFrames();
};

void tst_OGTextArea::isAQuietField()
{
    OGTextArea area;
    QVERIFY(area.tabChangesFocus());
    // The key is passed as the failure message, so a failing option is named.
    for (const char* key : {"continuousSpellCheckingEnabled", "automaticQuoteSubstitutionEnabled",
                            "automaticDashSubstitutionEnabled", "automaticTextReplacementEnabled"})
        QVERIFY2(!area.option(QString::fromLatin1(key)).toBool(), key);
}

void tst_OGTextArea::tabSelectsAllAndAClickDoesNot()
{
    Form form;
    QVERIFY(QTest::qWaitForWindowActive(&form.dialog));
    form.area->setString(QStringLiteral("First line\nsecond line"));
    form.field->setFocus();
    QTest::keyClick(form.field, Qt::Key_Tab);
    QVERIFY(form.area->hasFocus());
    // selectedText() gives a paragraph separator where the text has a newline, so the strings
    // would differ. The lengths agree: 10 + 1 + 11 = 22.
    QCOMPARE(form.area->textCursor().selectedText().size(), form.area->string().size());

    // Tab moves on (no tab character), and leaving collapses the selection.
    QTest::keyClick(form.area, Qt::Key_Tab);
    // The unchanged text shows that Tab was taken as navigation, and the caret at 0 shows where
    // the collapsed selection ends up.
    QVERIFY(!form.area->hasFocus());
    QCOMPARE(form.area->string(), QStringLiteral("First line\nsecond line"));
    QVERIFY(!form.area->textCursor().hasSelection());
    QCOMPARE(form.area->textCursor().position(), 0);

    form.field->setFocus();
    // Focus by mouse is the contrasting case: the same area gains the focus, but the click must
    // not select the text.
    QTest::mouseClick(form.area->viewport(), Qt::LeftButton, {}, QPoint(30, 8));
    QVERIFY(form.area->hasFocus());
    QVERIFY(!form.area->textCursor().hasSelection());
}

void tst_OGTextArea::enterPressesTheDefaultButtonAndReturnAddsALine()
{
    Form form;
    QVERIFY(QTest::qWaitForWindowActive(&form.dialog));
    // Counts clicks of OK, so the test can tell a key that edits the text from one that presses
    // the button.
    QSignalSpy pressed(form.ok, &QPushButton::clicked);
    form.area->setFocus();
    QTest::keyClicks(form.area, QStringLiteral("one"));
    QTest::keyClick(form.area, Qt::Key_Return);
    QTest::keyClicks(form.area, QStringLiteral("two"));
    QCOMPARE(form.area->string(), QStringLiteral("one\ntwo"));
    QCOMPARE(pressed.count(), 0);

    // The keypad's Enter is a key of its own in Qt, distinct from Return, and here it presses OK
    // and leaves the text alone.
    QTest::keyClick(form.area, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(pressed.count(), 1);
    QCOMPARE(form.area->string(), QStringLiteral("one\ntwo"));

    // A disabled default button is not pressed.
    form.ok->setEnabled(false);
    // With the button disabled, Enter falls back to selecting the whole text and keeping the
    // focus; the count stays at 1 from the earlier press.
    QTest::keyClick(form.area, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(pressed.count(), 1);
    QVERIFY(form.area->hasFocus());
    QCOMPARE(form.area->textCursor().selectedText().size(), form.area->string().size());
}

void tst_OGTextArea::enterWithoutDefaultButtonCommitsAndSelectsAll()
{
    // A plain widget has no default button, so Enter has nothing to press.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* area = new OGTextArea(&window);
    layout->addWidget(area);
    QObject model;
    model.setProperty("comments", QStringLiteral("old"));
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // A controller over a plain map stands for the sheet's parameters.
    ui::ArrayController controller;
    controller.setContentValues({QVariantMap{{QStringLiteral("comments"), QStringLiteral("old")}}});
    controller.setSelectionIndexes({0});
    area->bind(QStringLiteral("value"), &controller, QStringLiteral("selection.comments"));
    QCOMPARE(area->string(), QStringLiteral("old"));
    area->setFocus();
    // Selecting first makes the typed text replace "old" instead of joining it.
    area->selectAll();
    QTest::keyClicks(area, QStringLiteral("new text"));
    QTest::keyClick(area, Qt::Key_Enter, Qt::KeypadModifier);
    QVERIFY(area->hasFocus());
    QCOMPARE(area->textCursor().selectedText(), QStringLiteral("new text"));
    // The new value must be in the controller after Enter although the area still has the focus.
    QCOMPARE(controller.valueForKeyPath(u"selection.comments").toString(), QStringLiteral("new text"));
}

void tst_OGTextArea::markerPlaceholderUntilClicked_data()
{
    // An empty "optionText" means that the binding brings no text of its own, and an empty
    // "expected" means that no placeholder is due.
    QTest::addColumn<QList<qsizetype>>("selected");
    QTest::addColumn<QString>("optionText");
    QTest::addColumn<QString>("expected");
    QTest::newRow("several, default text") << QList<qsizetype>{0, 1} << QString() << "Multiple Values";
    QTest::newRow("several, option text") << QList<qsizetype>{0, 1} << "Several notes"
                                          << "Several notes";
    QTest::newRow("none, default text") << QList<qsizetype>{} << QString() << "No Selection";
    QTest::newRow("one: its text") << QList<qsizetype>{1} << QString() << QString();
}

void tst_OGTextArea::markerPlaceholderUntilClicked()
{
    QFETCH(QList<qsizetype>, selected);
    QFETCH(QString, optionText);
    QFETCH(QString, expected);
    Form form;
    QVERIFY(QTest::qWaitForWindowActive(&form.dialog));
    // The marker shows only while the area is without focus, so the focus is parked in the field
    // before binding.
    form.field->setFocus();
    ui::ArrayController controller;
    // The "none" row needs a selection that stays empty, which a controller avoiding empty
    // selections would work against.
    controller.setAvoidsEmptySelection(false);
    controller.setContentValues({QVariantMap{{QStringLiteral("comments"), QStringLiteral("Milk and eggs")}},
                                 QVariantMap{{QStringLiteral("comments"), QStringLiteral("Flour")}}});
    controller.setSelectionIndexes(selected);
    ui::BindingOptions options;
    if (!optionText.isEmpty()) {
        // The same text goes into both options, so a row need not know which marker its selection
        // leads to.
        options.multipleValuesPlaceholder = optionText;
        options.noSelectionPlaceholder = optionText;
    }
    form.area->bind(QStringLiteral("value"), &controller, QStringLiteral("selection.comments"), options);

    // Index 1 alone is a real value, "Flour", so the marker checks below do not apply to this row.
    if (expected.isEmpty()) {
        QVERIFY(!form.area->isDrawingPlaceholder());
        QCOMPARE(form.area->string(), QStringLiteral("Flour"));
        return;
    }
    QVERIFY(form.area->observedValueIsPlaceholder());
    QVERIFY(form.area->isDrawingPlaceholder());
    QCOMPARE(form.area->placeholderString(), expected);
    // None of the items' text, and the marker's text where it would be.
    QCOMPARE(form.area->string(), QString());
    // Measured before the click, as the yardstick for what is still drawn afterwards.
    const int placeholderInk = inkPixels(form.area);
    if (expected == QStringLiteral("Multiple Values"))
        Screenshot::write(&form.dialog, QStringLiteral("text-area-placeholder"));

    QTest::mouseClick(form.area->viewport(), Qt::LeftButton, {}, QPoint(20, 8));
    QVERIFY(form.area->hasFocus());
    // The ink must fall below a quarter: a placeholder of 400 pixels would allow at most 99,
    // enough for a thin caret but not for the text.
    QVERIFY(!form.area->isDrawingPlaceholder());
    // At most a caret where the marker's text was.
    QVERIFY2(inkPixels(form.area) * 4 < placeholderInk,
             qPrintable(QStringLiteral("%1 %2").arg(inkPixels(form.area)).arg(placeholderInk)));

    // Leaving again brings it back; one selected item ends it.
    form.field->setFocus();
    QVERIFY(form.area->isDrawingPlaceholder());
    // Going from a marker to one item must end the placeholder state and bring in that item's text
    // without another bind.
    controller.setSelectionIndexes({0});
    QVERIFY(!form.area->observedValueIsPlaceholder());
    QCOMPARE(form.area->string(), QStringLiteral("Milk and eggs"));
}

void tst_OGTextArea::setStringPutsTheCaretAtTheStart()
{
    OGTextArea area;
    area.resize(200, 60);
    area.setString(QStringLiteral("one\ntwo\nthree\nfour\nfive\nsix\nseven"));
    QCOMPARE(area.textCursor().position(), 0);
    // Through the value property, as bindings set it.
    area.moveCursor(QTextCursor::End);
    area.setProperty("value", QStringLiteral("a\nb\nc\nd\ne\nf\ng\nh"));
    QCOMPARE(area.textCursor().position(), 0);
    QCOMPARE(area.stringValue(), QStringLiteral("a\nb\nc\nd\ne\nf\ng\nh"));
}

void tst_OGTextArea::focusRingAndFrames()
{
    Form form;
    QVERIFY(QTest::qWaitForWindowActive(&form.dialog));
    form.field->setFocus();
    // The ring depends on two things, focus and being editable: it is absent without focus,
    // present with it, and gone again while the area is read-only.
    QVERIFY(!form.area->drawsFocusRing());
    form.area->setFocus();
    QVERIFY(form.area->drawsFocusRing());
    const QColor ring = form.area->palette().color(QPalette::Active, QPalette::Highlight);
    // Column 1 at half height lies on the left edge, clear of the corners and the text.
    QCOMPARE(form.area->grab().toImage().pixelColor(1, form.area->height() / 2), ring);
    form.area->setReadOnly(true);
    QVERIFY(!form.area->drawsFocusRing());
    form.area->setReadOnly(false);
    form.area->setString(QStringLiteral("Notes about the trip"));
    Screenshot::write(&form.dialog, QStringLiteral("text-area-bezel-focused"));

    form.area->setBorderType(OGTextArea::BorderType::Line);
    // The focus leaves first, so the pixel at column 0 is the plain frame and not a ring.
    form.field->setFocus();
    QCOMPARE(form.area->grab().toImage().pixelColor(0, form.area->height() / 2).rgb(), QColor(166, 166, 166).rgb());
    Screenshot::write(&form.dialog, QStringLiteral("text-area-line"));
}

VARNOTH_TEST_MAIN(tst_OGTextArea)
#include "tst_OGTextArea.moc"
