// The note editor and its text view, on real notes of the application's
// library: the default paragraph style, highlighting, when the text reaches
// the note, pasting rich text made by pandoc, and printing into PDF files
// that poppler's tools read back.
#include "editors/OGNoteEditViewController.h"
#include "editors/OGNoteTextView.h"

#include "appkit/extensions/ColorExtensions.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGNoteBlob.h"
#include "platform/core/KeyedArchive.h"
#include "platform/core/ManualClock.h"
#include "platform/core/UserDefaults.h"
#include "platform/richtext/LightForegroundColors.h"
#include "platform/richtext/TextDocumentBridge.h"
#include "platform/ui/PrintOperation.h"
#include "store/OGPersistentStoreManager.h"
#include "support/CoreServices.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"
#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QXmlStreamReader>

namespace {

// Feeds `input` to a program's standard input and returns what it printed on its standard output,
// read as UTF-8. A program that can't be started within ten seconds gives an empty string, not a
// failure, and neither the exit code nor the error output is looked at. Callers therefore notice
// trouble by checking for text they expect.
QString run(const QString& program, const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return {};
    if (!input.isEmpty())
        process.write(input);
    // Closing the channel is what tells the program that its input is complete. pandoc reads its
    // standard input to the end before it converts anything, so without this it would wait until
    // the time limit below runs out.
    process.closeWriteChannel();
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The words of a PDF with their boxes, as `pdftotext -bbox` finds them.
struct Word
{
    QString text;
    QRectF box;
    int page = 0;
};

// Walks the XHTML that pdftotext prints and takes a Word from each `word` element, in the order
// they come. When pdftotext can't be started the reader gets an empty string, runs into an error
// at once and reports the end, so the result is an empty list.
QList<Word> wordsOf(const QString& pdf)
{
    QList<Word> words;
    QXmlStreamReader xml(run(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")}));
    // Counted up as each `page` element opens, so the words of the first page carry 1.
    int page = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("page")) {
            ++page;
        } else if (xml.name() == QLatin1String("word")) {
            // Taken before readElementText() below, which moves the reader on to the closing tag,
            // where the attributes are no longer to be had.
            const auto a = xml.attributes();
            // pdftotext measures in points from the top left corner of the page with y growing
            // downwards, as QRectF does, so the numbers go in unconverted. A word whose left edge
            // is at a one-inch margin has an xMin of about 72.
            const QPointF topLeft(a.value(QLatin1String("xMin")).toDouble(), a.value(QLatin1String("yMin")).toDouble());
            const QPointF bottomRight(a.value(QLatin1String("xMax")).toDouble(),
                                      a.value(QLatin1String("yMax")).toDouble());
            words.append({xml.readElementText(), QRectF(topLeft, bottomRight), page});
        }
    }
    return words;
}

QString pdfTitle(const QString& pdf)
{
    // pdfinfo prints one property to a line. The multiline option lets ^ and $ match at line ends,
    // so the title is found wherever its line stands in the output. A PDF without a title line
    // gives an empty string.
    const QString info = run(QStringLiteral("pdfinfo"), {pdf});
    const auto match =
        QRegularExpression(QStringLiteral("^Title:\\s*(.*)$"), QRegularExpression::MultilineOption).match(info);
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

// The editor's note printed into `pdf` as its print command sets it up,
// without the dialog.
bool printIntoPdf(OGNoteEditViewController& editor, const QString& pdf, double scale)
{
    // The double that printToPdf() passes to the callback is left unnamed and unused. The caller's
    // own `scale` goes to renderForPrinting() as it is, which lets printScale try 0 and -1 there.
    return ui::PrintOperation::printToPdf(pdf, editor.printOptions(), [&](const ui::PrintTarget& target, double) {
        return editor.renderForPrinting(target, scale);
    });
}

} // namespace

// Each test makes its notes in `m_context` with makeNote() and holds its editor as a local, so the
// editor is gone before cleanup() drops the context. Tests that type call showFocused() first, and
// those that care about when text is written count the writes with observeWrites().
class OGNoteEditorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs init() and cleanup() around every row of a data-driven test, not just once per
    // function, so rows can't lean on notes or defaults left by the row before.
    void init();
    void cleanup();

    // The text view on its own.
    void builtInTabStops_data();
    void builtInTabStops();
    void storedDefaultParagraphStyle_data();
    void storedDefaultParagraphStyle();
    void pastingRtfWithNearWhiteText_data();
    void pastingRtfWithNearWhiteText();
    void printedTextWidth_data();
    void printedTextWidth();

    // The editor.
    void contentSwapResetsTypingAttributesOnlyForAnotherNote();
    void highlightingFollowsFoldedText_data();
    void highlightingFollowsFoldedText();
    void keystrokeClearsHighlights();
    void textReachesTheNoteAfterThePauseNotWhileTyping();
    void textReachesTheNoteWhenTheContextCommits();
    void contentEditingEndsOnTheNoteThatBeganIt();
    void unreadableNoteShowsMessageAndIsNeverRewritten();

    // Printing.
    void printsNameTitleAndMarginsOnEveryPage();
    void printScale_data();
    void printScale();

private:
    std::shared_ptr<OGNote> makeNote(const QString& name, const AttributedString& text);
    std::unique_ptr<OGNoteEditViewController> makeEditor();
    // Shows the editor in an active window with the text view focused.
    void showFocused(OGNoteEditViewController* editor);
    // Counts the writes of the note's stored bytes.
    int observeWrites(const std::shared_ptr<OGNote>& note, int* counter);

    std::unique_ptr<OGManagedObjectContext> m_context;
    // One folder for the whole run. Files in it are written over when a later row uses the same
    // name, as pale.rtf is by each row of the pasting test.
    QTemporaryDir m_files;
};

void OGNoteEditorTest::initTestCase()
{
    // A failure in initTestCase() keeps Qt Test from running the test functions at all, which is
    // right when there is no folder for the templates and PDFs to go into.
    QVERIFY(m_files.isValid());
    OGNoteEditViewController::registerClass();
}

void OGNoteEditorTest::init()
{
    // The standard defaults outlive a single test, and some tests store values under these three
    // keys. Left in place, a centred paragraph style or a changed colour setting would be the
    // starting point of whichever test runs next.
    UserDefaults::standardUserDefaults().removeObject(OGNoteTextView::DefaultParagraphStyleKey);
    UserDefaults::standardUserDefaults().removeObject(ShouldRemoveLightForegroundColorsWhenImportingKey);
    UserDefaults::standardUserDefaults().removeObject(ShouldRemoveLightForegroundColorsWhenReadingFromPasteboardKey);
    auto coordinator = OGPersistentStoreManager::sharedManager().persistentStoreCoordinator();
    // When init() fails, Qt Test skips the test function, so no test body runs with `m_context`
    // still null.
    QVERIFY(coordinator);
    m_context = std::make_unique<OGManagedObjectContext>(coordinator);
}

void OGNoteEditorTest::cleanup()
{
    m_context.reset();
    // builtInTabStops changes the application's default locale. Putting the C locale back keeps
    // German or French units out of the tests that follow.
    QLocale::setDefault(QLocale::c());
}

// Inserts a note into the test's context and gives it a name and text, without saving. Tests that
// compare stored bytes or read through another context have to call save() themselves.
std::shared_ptr<OGNote> OGNoteEditorTest::makeNote(const QString& name, const AttributedString& text)
{
    auto note = std::dynamic_pointer_cast<OGNote>(m_context->insertNewObject(QStringLiteral("Note")));
    note->setName(name);
    // Qt's checking macros leave a function with a bare return, which a function returning a
    // pointer can't contain, hence the lambda returning void. A failure is still recorded, but
    // makeNote() carries on and returns the note.
    [&] { QVERIFY_OK(note->setAttributedStringValue(text)); }();
    return note;
}

std::unique_ptr<OGNoteEditViewController> OGNoteEditorTest::makeEditor()
{
    // The caller gets sole ownership, so a test can end the editor midway with reset() and then
    // look at what its going away did to the note and the context.
    return std::make_unique<OGNoteEditViewController>(QVariantMap{
        {QStringLiteral("ControllerKind"), QStringLiteral("NoteEditor")},
        {QStringLiteral("SupportsPrinting"), true},
    });
}

void OGNoteEditorTest::showFocused(OGNoteEditViewController* editor)
{
    QWidget* view = editor->view();
    view->resize(640, 480);
    view->show();
    // A widget reports focus only when its window is the active one, so the window is activated
    // and waited for before the text view asks for the focus. The focus may arrive with a later
    // event, which is why it is polled for at the end.
    QApplication::setActiveWindow(view);
    QVERIFY(QTest::qWaitForWindowActive(view));
    editor->textView()->setFocus();
    QTRY_VERIFY(editor->textView()->hasFocus());
}

int OGNoteEditorTest::observeWrites(const std::shared_ptr<OGNote>& note, int* counter)
{
    // The observer keeps the bare pointer to the caller's counter. The returned token must be
    // handed to removeObserver() on the same blob before that counter goes out of scope.
    return int(note->noteBlob()->observe(
        u"bytes", [counter](const objectstore::KeyValueChange&) { ++*counter; }, objectstore::KeyValueChange::New));
}

// --- The text view ---------------------------------------------------------------------------------

void OGNoteEditorTest::builtInTabStops_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<double>("unit");
    QTest::addColumn<double>("last");
    // The metric unit is a centimetre in points, 72 / 2.54 = 28.346…, and the last of the twelve
    // stops lies at 12 × 28.346… = 340.157….
    QTest::newRow("metric (de_DE)") << QStringLiteral("de_DE") << 28.346456692913385 << 340.15748031496062;
    QTest::newRow("metric (fr_FR)") << QStringLiteral("fr_FR") << 28.346456692913385 << 340.15748031496062;
    // The US unit is half an inch, 72 / 2 = 36 points, which puts the twelfth stop at 12 × 36 =
    // 432.
    QTest::newRow("US (en_US)") << QStringLiteral("en_US") << 36.0 << 432.0;
}

void OGNoteEditorTest::builtInTabStops()
{
    DefaultsServices defaults;
    QFETCH(QString, locale);
    QFETCH(double, unit);
    QFETCH(double, last);
    // Through the default locale, as the view asks for it.
    QLocale::setDefault(QLocale(locale));
    const ParagraphStyle style = OGNoteTextView::builtInParagraphStyle();
    QCOMPARE(style.tabStops.size(), 12);
    for (int i = 0; i < 12; ++i) {
        // The stops begin one unit in, not at zero: 36, 72 and so on up to 432 for en_US. QCOMPARE
        // allows doubles a small relative difference, so the product needn't match the view's own
        // arithmetic to the last bit.
        QCOMPARE(style.tabStops[i].location, (i + 1) * unit);
        QCOMPARE(style.tabStops[i].alignment, TextTab::Alignment::Left);
    }
    QCOMPARE(style.tabStops.last().location, last);
    QCOMPARE(style.defaultTabInterval, unit);
    QCOMPARE(style.alignment, ParagraphStyle::Alignment::Natural);
    QCOMPARE(style.lineHeightMultiple, 0.0);

    // The registered default is the archive of that style.
    defaults.relaunch();
    QCOMPARE(OGNoteTextView::storedDefaultParagraphStyle(), style);
    // And a new text view starts its paragraphs with it.
    OGNoteTextView view;
    view.show();
    // Wrapped in an optional because defaultParagraphStyle() returns one and QCOMPARE wants the
    // same type on both sides. A view without a default style would fail here instead of being
    // read as an empty style.
    QCOMPARE(view.defaultParagraphStyle(), std::optional<ParagraphStyle>(style));
}

void OGNoteEditorTest::storedDefaultParagraphStyle_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("fallsBack");

    // Chosen to differ from the built-in style in alignment and in the number of tab stops, two
    // against twelve. The row that expects this style back thus can't pass by way of the fallback.
    ParagraphStyle custom;
    custom.alignment = ParagraphStyle::Alignment::Center;
    custom.paragraphSpacing = 6;
    custom.tabStops = {{50, TextTab::Alignment::Right}, {100, TextTab::Alignment::Decimal}};
    custom.defaultTabInterval = 50;
    QTest::newRow("our own archive") << QVariant(OGNoteTextView::archiveParagraphStyle(custom)) << false;

    QTest::newRow("corrupt bytes") << QVariant(QByteArray("not an archive at all")) << true;
    // Chopping half the bytes off the end leaves the beginning of a genuine archive, unlike the
    // row above, whose bytes are wrong from the first one on.
    QByteArray truncated = OGNoteTextView::archiveParagraphStyle(custom);
    truncated.chop(truncated.size() / 2);
    QTest::newRow("truncated archive") << QVariant(truncated) << true;
    // From this row on the archives are well formed and it is what they hold that doesn't fit: a
    // bare string, an object of another class, a dictionary that isn't ours, or ours with an
    // impossible value in it.
    QTest::newRow("archive of a string") << QVariant(*KeyedArchive::archive(QStringLiteral("Helvetica"))) << true;
    QTest::newRow("archive of another class") << QVariant(*KeyedArchive::archive(QVariant::fromValue(
        ArchivedObject{{QStringLiteral("NSColor"), QStringLiteral("NSObject")}, {{QStringLiteral("NSWhite"), 1.0}}})))
                                              << true;
    QTest::newRow("a foreign dictionary")
        << QVariant(*KeyedArchive::archive(QVariantMap{{QStringLiteral("NSTabStops"), QVariantList{}}})) << true;
    // Carries the OGParagraphStyle entry that the foreign dictionary lacks, and has a string where
    // a tab stop belongs. One bad stop must bring the whole built-in style back, not a style with
    // that stop left out.
    QVariantMap badTab{{QStringLiteral("OGParagraphStyle"), qint64(1)},
                       {QStringLiteral("tabStops"), QVariantList{QStringLiteral("36")}}};
    QTest::newRow("a tab stop of the wrong type") << QVariant(*KeyedArchive::archive(badTab)) << true;
    // 1e300 is a finite double, so a check for infinity or NaN alone would let it through as a tab
    // interval.
    QVariantMap farTab{{QStringLiteral("OGParagraphStyle"), qint64(1)}, {QStringLiteral("defaultTabInterval"), 1e300}};
    QTest::newRow("an absurd length") << QVariant(*KeyedArchive::archive(farTab)) << true;
    QTest::newRow("not data") << QVariant(QStringLiteral("36")) << true;
}

void OGNoteEditorTest::storedDefaultParagraphStyle()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, fallsBack);
    UserDefaults::standardUserDefaults().setObject(OGNoteTextView::DefaultParagraphStyleKey, stored);
    const ParagraphStyle style = OGNoteTextView::storedDefaultParagraphStyle();
    if (fallsBack) {
        // The comparison takes in the whole style, so a half-read archive mixed with built-in
        // values fails. Both sides are worked out under the same default locale, so it doesn't
        // matter which units that locale uses.
        QCOMPARE(style, OGNoteTextView::builtInParagraphStyle());
    } else {
        QCOMPARE(style.alignment, ParagraphStyle::Alignment::Center);
        QCOMPARE(style.tabStops.size(), 2);
        QCOMPARE(style.tabStops[1].alignment, TextTab::Alignment::Decimal);
        QCOMPARE(style.paragraphSpacing, 6.0);
    }
    // The editor's typing attributes take whatever the default gives.
    auto editor = makeEditor();
    // The note has no text, hence no paragraph style of its own to offer. What the caret's block
    // shows can then only have come from the default.
    editor->setControllerContent(makeNote(QStringLiteral("Styled"), {}));
    QCOMPARE(TextDocumentBridge::paragraphStyle(editor->textView()->textCursor().block()), style);
}

void OGNoteEditorTest::pastingRtfWithNearWhiteText_data()
{
    // Either setting is enough to strip the pale colour; it survives only in the row where both
    // are off.
    QTest::addColumn<bool>("removeWhenImporting");
    QTest::addColumn<bool>("removeWhenReadingFromPasteboard");
    QTest::addColumn<bool>("paleColourKept");
    // The view's own rule, with the text view's general one out of the way.
    QTest::newRow("import setting on") << true << false << false;
    QTest::newRow("both settings off") << false << false << true;
    // Off here, the pasting of every text view still has its say.
    QTest::newRow("import setting off, pasteboard setting on") << false << true << false;
}

void OGNoteEditorTest::pastingRtfWithNearWhiteText()
{
    QFETCH(bool, removeWhenImporting);
    QFETCH(bool, removeWhenReadingFromPasteboard);
    QFETCH(bool, paleColourKept);
    if (QStandardPaths::findExecutable(QStringLiteral("pandoc")).isEmpty())
        QSKIP_MISSING_TOOL("pandoc is not installed (scripts/setup installs it)");
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setBool(ShouldRemoveLightForegroundColorsWhenImportingKey, removeWhenImporting);
    defaults.setBool(ShouldRemoveLightForegroundColorsWhenReadingFromPasteboardKey, removeWhenReadingFromPasteboard);

    // pandoc writes the RTF; its template gives the colour table a near-white entry.
    const QString templatePath = m_files.filePath(QStringLiteral("pale.rtf"));
    {
        // The inner block closes the file when it ends, so the template is completely on disk
        // before pandoc is started to read it.
        QFile file(templatePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The colour table opens with an empty entry, which is colour 0, the automatic one. So
        // \cf1 means 250, 250, 250 and \cf2 means 200, 0, 0. pandoc puts the converted text in
        // place of $body$.
        file.write("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 \\fswiss Helvetica;}}\n"
                   "{\\colortbl;\\red250\\green250\\blue250;\\red200\\green0\\blue0;}\n$body$\n}\n");
    }
    // Spans marked {=rtf} are copied by pandoc into the output as they stand. That is how the
    // colour switches, for which Markdown has no notation, get into the middle of an ordinary
    // sentence.
    const QByteArray rtf =
        run(QStringLiteral("pandoc"),
            {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("markdown"), QStringLiteral("-t"),
             QStringLiteral("rtf"), QStringLiteral("--template"), templatePath},
            "Dark words `{\\cf1 pale words}`{=rtf} and `{\\cf2 red words}`{=rtf}.\n")
            .toUtf8();
    // Two of the rows expect the pale colour to be missing after the paste. Had pandoc lost the
    // switch, or not run at all, the colour would be missing for the wrong reason, so its presence
    // in the source is settled first.
    QVERIFY2(rtf.contains("\\cf1 pale words"), rtf.constData());

    OGNoteTextView view;
    QMimeData pasted;
    // Both flavours are offered, with different words in each. The comparison of the pasted text
    // below shows that the rich one was taken.
    pasted.setData(QStringLiteral("text/rtf"), rtf);
    pasted.setText(QStringLiteral("plain flavour"));
    view.insertFromMimeData(&pasted);

    const AttributedString text = view.attributedString();
    QCOMPARE(text.string().trimmed(), QStringLiteral("Dark words pale words and red words."));
    const int pale = text.string().indexOf(QStringLiteral("pale"));
    // A QColor that isn't valid stands for text without a colour of its own, which is what
    // removing the pale colour leaves behind.
    const QColor paleColour = text.attributesAt(pale).foregroundColor;
    QCOMPARE(paleColour.isValid(), paleColourKept);
    if (paleColourKept)
        QCOMPARE(paleColour, QColor(250, 250, 250));
    // A colour that reads well on white stays either way.
    QCOMPARE(text.attributesAt(text.string().indexOf(QStringLiteral("red"))).foregroundColor, QColor(200, 0, 0));

    // Plain text is pasted as plain text, untouched by any of it.
    OGNoteTextView plain;
    QMimeData words;
    words.setText(QStringLiteral("just words"));
    plain.insertFromMimeData(&words);
    QCOMPARE(plain.string(), QStringLiteral("just words"));
}

void OGNoteEditorTest::printedTextWidth_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("width");
    // 612 points of paper less two margins of 72 leave 468. The text is laid out on 468 / scale so
    // that it fills the line again once scaled: 468 / 0.5 = 936 and 468 / 2 = 234.
    QTest::newRow("1") << 1.0 << 468.0;
    QTest::newRow("0.5") << 0.5 << 936.0;
    QTest::newRow("2") << 2.0 << 234.0;
    // A scale of nothing, below nothing or no number at all is actual size.
    QTest::newRow("0") << 0.0 << 468.0;
    QTest::newRow("-1") << -1.0 << 468.0;
    // NaN compares false with every number, so a test such as `scale <= 0` doesn't catch it, and
    // dividing by infinity would give a line of no width. Both need a check of their own.
    QTest::newRow("NaN") << std::nan("") << 468.0;
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << 468.0;
}

void OGNoteEditorTest::printedTextWidth()
{
    QFETCH(double, scale);
    QFETCH(double, width);
    QCOMPARE(OGNoteTextView::printedTextWidth(612, 72, 72, scale), width);
    // Also fails for NaN, since NaN > 0 is false.
    QCOMPARE(ui::PrintOperation::sanitizedScale(scale) > 0, true);
}

// --- The editor ----------------------------------------------------------------------------------

void OGNoteEditorTest::contentSwapResetsTypingAttributesOnlyForAnotherNote()
{
    // The family and size are set on the notes' text, so that a view which merely carried on with
    // the attributes of the text it was shown would be told apart from one that went back to the
    // note font.
    TextAttributes big;
    big.fontFamily = QStringLiteral("Courier");
    big.fontSize = 30;
    const auto first = makeNote(QStringLiteral("First"), AttributedString(QStringLiteral("Large type"), big));
    const auto second = makeNote(QStringLiteral("Second"), AttributedString(QStringLiteral("More large type"), big));
    auto editor = makeEditor();
    editor->setControllerContent(first);
    OGNoteTextView* view = editor->textView();
    QCOMPARE(view->string(), QStringLiteral("Large type"));
    QCOMPARE(view->selectedRange(), TextRange(0, 0));

    // The same note again keeps the caret where the user put it.
    view->setSelectedRange({6, 4});
    // Location 6 and length 4 select "type" in "Large type". Setting the same note again must not
    // count as a change of content, or the user's selection would be lost.
    editor->setControllerContent(first);
    QCOMPARE(view->selectedRange(), TextRange(6, 4));

    // Another note: the caret goes to its start and what is typed next is
    // in the note font with the default paragraph style.
    view->setSelectedRange({6, 4});
    // "More large type" is long enough for the range 6, 4 to be valid in it as well. A caret at 0
    // therefore shows that the editor moved it, not that the old range had ceased to fit.
    editor->setControllerContent(second);
    QCOMPARE(view->string(), QStringLiteral("More large type"));
    QCOMPARE(view->selectedRange(), TextRange(0, 0));
    QCOMPARE(view->font().family(), OGNoteTextView::defaultNoteFont().family());

    // No note at all, then a note without bytes: it opens empty.
    editor->setControllerContent(nullptr);
    QCOMPARE(view->string(), QString());
    const auto empty = std::dynamic_pointer_cast<OGNote>(m_context->insertNewObject(QStringLiteral("Note")));
    // Empty bytes count as a note nothing has been written in yet, not as a damaged one: the view
    // stays editable and no message appears. Compare
    // unreadableNoteShowsMessageAndIsNeverRewritten, where the bytes are there but can't be read.
    empty->noteBlob()->setBytes(QByteArray());
    editor->setControllerContent(empty);
    QCOMPARE(view->string(), QString());
    QVERIFY(!view->isReadOnly());
    QVERIFY(!editor->isShowingUnreadableNote());
}

void OGNoteEditorTest::highlightingFollowsFoldedText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("terms");
    QTest::addColumn<QStringList>("highlighted");
    QTest::newRow("accents and case") << QStringLiteral("Café, then CAFE and cafe.") << QStringList{"cafe"}
                                      << QStringList{"Café", "CAFE", "cafe"};
    // The accent as a combining mark is one more character of the text.
    QTest::newRow("combining accent") << QStringLiteral("A cafe\u0301 here") << QStringList{"café"}
                                      << QStringList{"cafe\u0301"};
    QTest::newRow("ligature and full width")
        << QStringLiteral("e\uFB03cient ＣＡＦＥ") << QStringList{"efficient", "cafe"}
        << QStringList{"e\uFB03cient", "ＣＡＦＥ"};
    // Here too the folded text is longer, as ß becomes "ss". "Straße" starts at 18, after eleven
    // characters for the first line with its break and seven for "Second ", and its length is 6
    // although the term has 7 letters.
    QTest::newRow("after a paragraph break")
        << QStringLiteral("First line\nSecond Straße") << QStringList{"strasse"} << QStringList{"Straße"};
    QTest::newRow("overlapping terms") << QStringLiteral("Notebook") << QStringList{"notebook", "book"}
                                       << QStringList{"Notebook", "book"};
    QTest::newRow("no match") << QStringLiteral("Nothing to see") << QStringList{"cafe"} << QStringList{};
}

void OGNoteEditorTest::highlightingFollowsFoldedText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, terms);
    QFETCH(QStringList, highlighted);
    const auto note = makeNote(QStringLiteral("Highlights"), AttributedString(text));
    QVERIFY_OK(m_context->save());
    const QByteArray storedBefore = note->noteBlob()->bytes();
    int writes = 0;
    // Observed only after the text was set and saved, so that the count starts at zero and
    // whatever it shows later is the editor's doing.
    const auto token = observeWrites(note, &writes);

    auto editor = makeEditor();
    editor->setControllerContent(note);
    editor->highlightSearchTerms(terms);

    QStringList found;
    // The ranges are cut out of the original string, not out of the view's. An offset shifted by
    // folding or by a paragraph break would show up as the wrong letters.
    for (const TextRange& range : editor->highlightedRanges())
        found.append(text.mid(range.location, range.length));
    QCOMPARE(found, highlighted);
    QCOMPARE(editor->hasHighlightedSearchTerms(), !highlighted.isEmpty());
    const QList<QTextEdit::ExtraSelection> selections = editor->textView()->extraSelections();
    QCOMPARE(selections.size(), highlighted.size());
    for (const auto& selection : selections)
        QCOMPARE(selection.format.background().color(), highlightedMatchBackgroundColor());

    // Highlights live over the view only: the document's own formats and the
    // note's bytes know nothing of them, even after the context commits.
    for (QTextBlock block = editor->textView()->document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            QVERIFY(!it.fragment().charFormat().hasProperty(QTextFormat::BackgroundBrush));
    QVERIFY(m_context->commitEditing());
    QVERIFY_OK(m_context->save());
    QCOMPARE(writes, 0);
    QCOMPARE(note->noteBlob()->bytes(), storedBefore);
    // The observer holds the address of `writes`, which ends with this function, while the note
    // can live on in the context.
    note->noteBlob()->removeObserver(token);

    // The picture has one fixed name, so a single row writes it.
    if (QTest::currentDataTag() == QLatin1String("accents and case")) {
        QWidget* view = editor->view();
        view->resize(520, 160);
        view->show();
        Screenshot::write(view, QStringLiteral("note-editor-highlights"));
    }
}

void OGNoteEditorTest::keystrokeClearsHighlights()
{
    const auto note = makeNote(QStringLiteral("Keys"), AttributedString(QStringLiteral("Café and CAFE")));
    auto editor = makeEditor();
    editor->setControllerContent(note);
    showFocused(editor.get());
    editor->highlightSearchTerms({QStringLiteral("cafe")});
    QCOMPARE(editor->textView()->extraSelections().size(), 2);
    QVERIFY(editor->hasHighlightedSearchTerms());

    // A term with no match leaves things as they were.
    editor->highlightSearchTerms({QStringLiteral("zebra")});
    // A search without a hit doesn't clear the earlier highlights. Clearing is left to the text
    // changing, which is what follows.
    QVERIFY(editor->hasHighlightedSearchTerms());

    // The caret is still at the start, so the letter lands before "Café". Without a modifier
    // keyClick() types a lowercase x.
    QTest::keyClick(editor->textView(), Qt::Key_X);
    QVERIFY(editor->textView()->extraSelections().isEmpty());
    QVERIFY(!editor->hasHighlightedSearchTerms());
    QCOMPARE(editor->textView()->string(), QStringLiteral("xCafé and CAFE"));

    // Deleting clears them too.
    editor->highlightSearchTerms({QStringLiteral("cafe")});
    QTest::keyClick(editor->textView(), Qt::Key_Delete);
    QVERIFY(!editor->hasHighlightedSearchTerms());
}

void OGNoteEditorTest::textReachesTheNoteAfterThePauseNotWhileTyping()
{
    const auto note = makeNote(QStringLiteral("Typing"), AttributedString(QStringLiteral("Start.")));
    QVERIFY_OK(m_context->save());
    int writes = 0;
    const auto token = observeWrites(note, &writes);
    auto editor = makeEditor();
    // Time moves only when the test advances this clock, so no pause can elapse by accident on a
    // slow machine and the test needn't wait in real time.
    const auto clock = std::make_shared<ManualClock>();
    editor->setClock(clock);
    editor->setControllerContent(note);
    showFocused(editor.get());
    editor->textView()->moveCursor(QTextCursor::End);

    // Twenty keystrokes, with short pauses between them, for longer than a
    // pause in all: none writes.
    const int between = OGNoteEditViewController::TypingPauseMilliseconds / 10;
    // Each turn lets a tenth of the pause go by, two whole pauses over the twenty keys. If a key
    // didn't start the wait again, the first write would come about halfway through the loop.
    for (int i = 0; i < 20; ++i) {
        QTest::keyClick(editor->textView(), Qt::Key_A);
        clock->advance(between);
    }
    QCOMPARE(writes, 0);
    QVERIFY(editor->hasPendingText());
    // While typed text is waiting, the context counts the editor as editing. That is how
    // commitEditing() can reach text which hasn't got to the note yet, as the next test does.
    QVERIFY(m_context->isEditing());

    // One write once typing has paused, and only one.
    clock->advance(OGNoteEditViewController::TypingPauseMilliseconds - between);
    // The loop's last turn had already let a tenth pass after the final key. The advance just made
    // adds the remainder, which brings it to exactly one pause.
    QCOMPARE(writes, 1);
    // Ten further pauses show that the wait doesn't repeat itself once it has written.
    clock->advance(10 * OGNoteEditViewController::TypingPauseMilliseconds);
    QCOMPARE(writes, 1);
    QCOMPARE(editor->modelWriteCount(), 1u);
    QVERIFY(!editor->hasPendingText());
    QVERIFY(!m_context->isEditing());
    QCOMPARE(note->stringValue(), QStringLiteral("Start.") + QString(20, u'a'));
    note->noteBlob()->removeObserver(token);
}

void OGNoteEditorTest::textReachesTheNoteWhenTheContextCommits()
{
    const auto first = makeNote(QStringLiteral("Committed"), AttributedString(QStringLiteral("One")));
    const auto second = makeNote(QStringLiteral("Next"), AttributedString(QStringLiteral("Two")));
    QVERIFY_OK(m_context->save());
    int writes = 0;
    const auto token = observeWrites(first, &writes);
    auto editor = makeEditor();
    editor->setControllerContent(first);
    showFocused(editor.get());
    editor->textView()->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor->textView(), QStringLiteral(" plus"));
    // Nothing has been written so far, so the single write counted after commitEditing() belongs
    // to the commit.
    QCOMPARE(writes, 0);

    // A save commits the context's editors first, as the windows do.
    QVERIFY(m_context->commitEditing());
    QCOMPARE(writes, 1);
    QVERIFY_OK(m_context->save());
    // A second context over the same coordinator brings the note in anew from the store. Asking
    // `first` would only show what is in this context's memory.
    OGManagedObjectContext reader(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    const auto read = std::dynamic_pointer_cast<OGNote>(reader.objectWithID(first->objectID()));
    QVERIFY(read);
    QCOMPARE(read->stringValue(), QStringLiteral("One plus"));

    // Nothing typed since: a second commit writes nothing.
    QVERIFY(m_context->commitEditing());
    QCOMPARE(writes, 1);

    // Another item: the text goes to the note it was typed into.
    QTest::keyClicks(editor->textView(), QStringLiteral("!"));
    editor->setControllerContent(second);
    QCOMPARE(writes, 2);
    // The pending "!" has to be handed over before the editor lets go of the first note. Done the
    // other way round, it would be lost or end up in the second note.
    QCOMPARE(first->stringValue(), QStringLiteral("One plus!"));
    QCOMPARE(second->stringValue(), QStringLiteral("Two"));

    // The editor going away (a window closing) hands over what was typed.
    QTest::keyClicks(editor->textView(), QStringLiteral("2"));
    // The caret went to the start when the second note was shown, so the 2 is put before "Two".
    // Destroying the editor must write that text and also end its editing in the context.
    editor.reset();
    QCOMPARE(second->stringValue(), QStringLiteral("2Two"));
    QVERIFY(!m_context->isEditing());
    first->noteBlob()->removeObserver(token);
}

void OGNoteEditorTest::contentEditingEndsOnTheNoteThatBeganIt()
{
    const auto first = makeNote(QStringLiteral("Began"), AttributedString(QStringLiteral("First")));
    const auto second = makeNote(QStringLiteral("Shown later"), AttributedString(QStringLiteral("Second")));
    auto editor = makeEditor();
    editor->setControllerContent(first);
    showFocused(editor.get());

    QTest::keyClick(editor->textView(), Qt::Key_A);
    QVERIFY(editor->isTextViewEditing());
    QVERIFY(first->isEditingContent());

    // The content changes while the user is editing: the first note's edit
    // ends; the second never began one.
    editor->setControllerContent(second);
    // The end has to go to the note that got the beginning. Ending the edit on whatever content is
    // current would leave the first note marked as edited for good and give the second an end
    // without a beginning.
    QVERIFY(!first->isEditingContent());
    QVERIFY(!second->isEditingContent());
    QVERIFY(!editor->isTextViewEditing());

    // Editing the second note pairs its own begin and end.
    QTest::keyClick(editor->textView(), Qt::Key_B);
    QVERIFY(second->isEditingContent());
    editor->textView()->clearFocus();
    // Losing the focus ends the edit too, without any change of content. The flag is polled for,
    // so it may change with a later event.
    QTRY_VERIFY(!second->isEditingContent());
    QVERIFY(!first->isEditingContent());

    // The editor going away mid-edit ends the edit of the note that began it.
    editor->textView()->setFocus();
    QTRY_VERIFY(editor->textView()->hasFocus());
    QTest::keyClick(editor->textView(), Qt::Key_C);
    QVERIFY(second->isEditingContent());
    editor.reset();
    QVERIFY(!second->isEditingContent());
    QVERIFY(!first->isEditingContent());
}

void OGNoteEditorTest::unreadableNoteShowsMessageAndIsNeverRewritten()
{
    const auto note = makeNote(QStringLiteral("Damaged"), AttributedString(QStringLiteral("whatever")));
    // Begins with the signature of a zip entry but has nothing behind it that could be unpacked,
    // so reading must fail although the first bytes look right.
    const QByteArray damaged("PK\x03\x04 this zip stops here");
    note->noteBlob()->setBytes(damaged);
    QVERIFY_OK(m_context->save());
    auto editor = makeEditor();
    editor->setControllerContent(note);
    editor->view()->resize(400, 200);
    editor->view()->show();
    // The label's isVisible() is true only if the windows and widgets around it are shown as well,
    // hence the wait for the window before it is asked.
    QVERIFY(QTest::qWaitForWindowExposed(editor->view()));

    QVERIFY(editor->isShowingUnreadableNote());
    QVERIFY(editor->unreadableMessageLabel()->isVisible());
    QVERIFY(!editor->unreadableMessageLabel()->text().isEmpty());
    QVERIFY(editor->textView()->isReadOnly());
    QVERIFY(!editor->canPrint());

    // Nothing the editor does writes over the bytes.
    QTest::keyClicks(editor->textView(), QStringLiteral("typed"));
    // A read-only text view turns away typed keys, but insertPlainText() changes the document
    // regardless. The editor thus gets a real change of text and must still not treat it as
    // something to save.
    editor->textView()->insertPlainText(QStringLiteral("inserted"));
    // Committing, changing the content and destroying the editor are the three ways by which
    // pending text reaches a note in the tests above. Each is tried here on the damaged note.
    QVERIFY(m_context->commitEditing());
    editor->setControllerContent(nullptr);
    editor.reset();
    QVERIFY_OK(m_context->save());
    QCOMPARE(note->noteBlob()->bytes(), damaged);
}

// --- Printing ---------------------------------------------------------------------------------------

void OGNoteEditorTest::printsNameTitleAndMarginsOnEveryPage()
{
    AttributedString text;
    for (int i = 1; i <= 120; ++i)
        text.append(
            AttributedString(QStringLiteral("Paragraph %1 of the printed note.\n").arg(i), OGNote::defaultFont()));
    const QString name = QStringLiteral("Quarterly Minutes");
    const auto note = makeNote(name, text);
    auto editor = makeEditor();
    editor->setControllerContent(note);
    QVERIFY(editor->canPrint());

    const QString pdf = m_files.filePath(QStringLiteral("note.pdf"));
    QVERIFY(printIntoPdf(*editor, pdf, 1.0));
    const QString plain = run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    QVERIFY(plain.contains(QStringLiteral("Paragraph 1 of the printed note.")));
    QVERIFY(plain.contains(QStringLiteral("Paragraph 120 of the printed note.")));
    // pdftotext ends each page with a form feed, which leaves an empty piece after the last one.
    // Skipping empty parts makes the size of the list the number of pages.
    const QStringList pages = plain.split(u'\f', Qt::SkipEmptyParts);
    QVERIFY2(pages.size() >= 2, qPrintable(QString::number(pages.size())));
    for (int page = 0; page < pages.size(); ++page) {
        // The body's paragraphs never mention the note's name, so finding it on a page means that
        // the page's header was printed.
        QVERIFY2(pages[page].contains(name), qPrintable(QStringLiteral("page %1").arg(page + 1)));
        QVERIFY(pages[page].contains(QStringLiteral("Page %1 of %2").arg(page + 1).arg(pages.size())));
    }
    QCOMPARE(pdfTitle(pdf), name);

    // The text's left edge stands at the 72-point margin, header apart.
    int bodyWords = 0;
    // Each line of the body begins with "Paragraph", a word that neither the name nor the page
    // count contains, so the filter leaves the header's words out of the margin check.
    for (const Word& word : wordsOf(pdf)) {
        if (word.text != QLatin1String("Paragraph"))
            continue;
        ++bodyWords;
        QVERIFY2(qAbs(word.box.left() - 72) <= 2, qPrintable(QString::number(word.box.left())));
    }
    // Every paragraph is there (a line at a page boundary may come out as a
    // sliver on the page before as well, which pdftotext also reports).
    QVERIFY2(bodyWords >= 120, qPrintable(QString::number(bodyWords)));
}

void OGNoteEditorTest::printScale_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("expectedHeightFactor");
    QTest::newRow("1") << 1.0 << 1.0;
    QTest::newRow("0.5") << 0.5 << 0.5;
    QTest::newRow("0") << 0.0 << 1.0;
    QTest::newRow("-1") << -1.0 << 1.0;
}

void OGNoteEditorTest::printScale()
{
    QFETCH(double, scale);
    QFETCH(double, expectedHeightFactor);
    TextAttributes font = OGNote::defaultFont();
    font.fontSize = 24;
    const auto note = makeNote(QStringLiteral("Scaled"), AttributedString(QStringLiteral("Measured words here"), font));
    auto editor = makeEditor();
    editor->setControllerContent(note);

    // Prints the note at the given scale and returns the height of the word "Measured" in points,
    // or -1 if printing failed or the word isn't in the PDF. The scale is part of the file name,
    // so prints at different scales don't replace each other.
    const auto heightOf = [&](double printScale) -> double {
        const QString pdf = m_files.filePath(QStringLiteral("scale-%1.pdf").arg(printScale));
        if (!printIntoPdf(*editor, pdf, printScale))
            return -1;
        for (const Word& word : wordsOf(pdf))
            if (word.text == QLatin1String("Measured"))
                return word.box.height();
        return -1;
    };
    // The height at actual size is measured, not worked out from 24 points, because the box
    // depends on the font that was used. The test then looks at the ratio of the two heights
    // alone.
    const double actualSize = heightOf(1.0);
    QVERIFY(actualSize > 0);
    const double height = heightOf(scale);
    // Sorts out the -1 of a failed print before it gets into the ratio below.
    QVERIFY2(height > 0, "the text was printed");
    // The leeway of 0.05 keeps the outcomes well apart: at 0.5 the ratio may lie between 0.45 and
    // 0.55, far from the 1.0 of a scale that was ignored.
    QVERIFY2(qAbs(height / actualSize - expectedHeightFactor) < 0.05,
             qPrintable(QStringLiteral("%1 / %2").arg(height).arg(actualSize)));
}

VARNOTH_TEST_MAIN(OGNoteEditorTest)
#include "tst_OGNoteEditor.moc"
