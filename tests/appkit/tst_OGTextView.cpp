/*
 * Exercises OGTextView through its public calls and simulated key presses, then compares the
 * resulting text, attributes, clipboard data and stored preferences with fixed expectations. Tests
 * share state through the standard UserDefaults, which is emptied before each test so that an
 * option saved by one cannot alter the next. Helpers build the spell checker, small pictures,
 * coloured attributes and validated menu items that several tests need. Where an independent
 * reader exists, such as Python's plistlib, pandoc or hunspell, its output is compared with the
 * view's own result. Tests that type show the view, wait for it to be exposed and focus it before
 * sending keys.
 */
#include "appkit/extensions/MimeDataExtensions.h"
#include "appkit/text/OGSpellChecker.h"
#include "appkit/text/OGTextView.h"
#include "model/OGNote.h"
#include "platform/core/UserDefaults.h"
#include "platform/richtext/LightForegroundColors.h"
#include "platform/richtext/RtfWriter.h"
#include "platform/richtext/RtfdPackage.h"
#include "platform/richtext/TextDocumentBridge.h"
#include "platform/ui/Binding.h"
#include "platform/ui/ValidatedItem.h"
#include "support/CoreServices.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/ui/Screenshot.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QDirIterator>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

namespace {

// Forms the tail of the preference keys: a view named with it stores its spelling options under
// "OGTextView Spelling Options Note Editor".
const QString NoteEditor = QStringLiteral("Note Editor");

// Pass the extension without its dot, since the literal already ends in one: "dic" gives a path
// ending in "fixture.dic". The path starts at the source directory compiled in, so the tests do
// not depend on the working directory.
QString spellingFixture(const QString& extension)
{
    return QStringLiteral(VARNOTH_SOURCE_DIR "/tests/data/spelling/fixture.") + extension;
}

// Builds a new checker on each call from the affix and word files in the test data, so results do
// not depend on the dictionaries installed on the machine.
std::shared_ptr<OGSpellChecker> fixtureChecker()
{
    return std::make_shared<OGSpellChecker>(spellingFixture(QStringLiteral("aff")),
                                            spellingFixture(QStringLiteral("dic")), QStringLiteral("fixture"));
}

// Encodes a solid 8 by 6 picture in memory. The size is relied on later, where a decoded copy must
// measure 8 by 6 again, and the two colours keep the bytes of different pictures distinguishable.
QByteArray imageBytes(const char* format, QColor colour = Qt::red)
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    // The buffer writes straight into the byte array, and must be open for writing before the
    // image is saved to it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Starts from a fresh item on each call, so the enabled flag, state and text that come back owe
// nothing to an earlier validation.
ui::ValidatedItem validated(OGTextView& view, const QString& action)
{
    ui::ValidatedItem item;
    item.action = action;
    view.validateItem(item);
    return item;
}

// A default-constructed QColor is invalid, which stands for no colour at all. Leaving out the
// background therefore differs from passing white or black.
TextAttributes colored(QColor foreground, QColor background = {})
{
    TextAttributes attributes;
    attributes.foregroundColor = foreground;
    attributes.backgroundColor = background;
    return attributes;
}

// A model a view's bindings write to.
class TextModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString text MEMBER text NOTIFY changed)
    Q_PROPERTY(AttributedString rich MEMBER rich NOTIFY changed)
public:
    // Writing these through the property system emits changed(), because they are declared with
    // MEMBER and NOTIFY. Assigning to the fields directly emits nothing, so a test must do that
    // before it binds a view.
    QString text;
    AttributedString rich;
signals:
    void changed();
};

} // namespace

// Qt Test runs the private slots in declaration order and calls init() and cleanup() around each
// test function, and around each row of a data-driven one. A slot ending in _data only fills the
// table for the slot of the same name.
class tst_OGTextView : public QObject
{
    Q_OBJECT

    std::optional<DefaultsServices> m_defaults;
    // Holds what a test installs in place of application-wide hooks, such as the link panel
    // opener, until cleanup() ends it.
    TestServices m_services;

private slots:
    void init();
    void cleanup();

    void namedViewsShareTheirOptionsThroughUserDefaults();
    void restoringWritesNothingAndBadEntriesRestoreNothing();
    void removeFormattingOnAnEmptySelectionClearsTheWholeText();
    void removeFormattingWithoutDefaultFontUsesTheViewsFont();
    void doubleSpacingReplacesLineSpacing();
    void menuValidation();
    void changesFromElsewhereReachTheBoundModelAtOnce();
    void typedBoldAndItalicSurviveRtfAsPandocReadsIt();
    void underlinedWordsAreThoseHunspellLists();
    void longTextShowsFirstAndIsMarkedInFull();
    void substitutionsWhileTyping_data();
    void substitutionsWhileTyping();
    void smartInsertAndDelete_data();
    void smartInsertAndDelete();
    void oneSelectedPictureCopiesAsItsOwnBytes();
    void draggedAttachmentsStayInsideTheirFolder();
    void pasteboardReadingOrder_data();
    void pasteboardReadingOrder();
    void lightColours_data();
    void lightColours();
    void pastingDropsLightColoursOnlyWhenAsked();
    void screenshot();
};

// Empties the stored preferences first and only then constructs the defaults services, so each
// test starts with the registered defaults and no saved entries. Replacing the optional's value
// also destroys the services built for the previous test.
void tst_OGTextView::init()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    for (const QString& key : defaults.persistentKeys())
        defaults.removeObject(key);
    m_defaults.emplace();
}

// Runs even when a test stops at a failed check. Installed hooks may capture a test's local
// variables by reference, so they must not stay in place for the next test.
void tst_OGTextView::cleanup()
{
    m_services.end();
}

// Follows one option from a named view into the preferences and from there into a view named
// later. Naming is the moment of reading: the third view has grammar checking off until it
// receives the name.
void tst_OGTextView::namedViewsShareTheirOptionsThroughUserDefaults()
{
    OGTextView first, second;
    for (OGTextView* view : {&first, &second}) {
        view->setSpellingOptionsAutosaveName(NoteEditor);
        view->setSubstitutionOptionsAutosaveName(NoteEditor);
    }
    // The registered defaults apply to a new view.
    QVERIFY(first.isContinuousSpellCheckingEnabled());
    QVERIFY(!first.isGrammarCheckingEnabled());

    // Changing an option on a named view stores it at once, with no separate save call; the next
    // check reads it straight from the defaults.
    first.setGrammarCheckingEnabled(true);
    const QString entry = QStringLiteral("OGTextView Spelling Options Note Editor");
    QCOMPARE(UserDefaults::standardUserDefaults().dictionaryForKey(entry).value("grammarCheckingEnabled"), true);

    // A third editor opened later starts with it on; the second, already open, keeps its own until renamed.
    OGTextView third;
    QVERIFY(!third.isGrammarCheckingEnabled());
    third.setSpellingOptionsAutosaveName(NoteEditor);
    QVERIFY(third.isGrammarCheckingEnabled());

    // The preferences file is an ordinary property list.
    const QString script =
        QStringLiteral("import plistlib, sys\n"
                       "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
                       "e = d['OGTextView Spelling Options Note Editor']\n"
                       "print(e['grammarCheckingEnabled'], e['continuousSpellCheckingEnabled'], sorted(e))\n");
    // Python reads the file itself, so this also proves that the change has reached the disk. Only
    // grammar checking was changed, yet three keys are expected: the entry holds the whole
    // spelling group, with the untouched options at their current values.
    const ProcessResult result = runPython(script, {UserDefaults::standardUserDefaults().filePath()});
    QVERIFY2(result.ok(), result.report());
    QCOMPARE(result.out.trimmed(), QByteArray("True True ['automaticSpellingCorrectionEnabled', "
                                              "'continuousSpellCheckingEnabled', 'grammarCheckingEnabled']"));

    // Unnamed views never write; the ruler stays unnamed in the note editor.
    OGTextView unnamed;
    // Both options are changed on a view without any autosave name, and no key beginning with
    // "OGTextView Ruler" may appear as a result.
    unnamed.setRulerVisible(true);
    unnamed.setAutomaticQuoteSubstitutionEnabled(true);
    for (const QString& key : UserDefaults::standardUserDefaults().persistentKeys())
        QVERIFY2(!key.startsWith(QStringLiteral("OGTextView Ruler")), qPrintable(key));
}

// Covers the reading direction alone. Giving a view its name must apply the stored options without
// storing anything back, or merely opening a view would freeze the current defaults into the
// preferences.
void tst_OGTextView::restoringWritesNothingAndBadEntriesRestoreNothing()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const QString entry = QStringLiteral("OGTextView Substitution Options Quick");
    defaults.setObject(entry, QVariantMap{{"automaticQuoteSubstitutionEnabled", true}});
    OGTextView view;
    // The snapshot is taken after the entry is stored and before the view is named, so a
    // difference found later can only come from the naming.
    const QVariantMap before = defaults.persistentDomain();
    view.setSubstitutionOptionsAutosaveName(QStringLiteral("Quick"));
    QVERIFY(view.isAutomaticQuoteSubstitutionEnabled());
    QCOMPARE(defaults.persistentDomain(), before);
    // The entry still holds only what was stored.
    QCOMPARE(defaults.dictionaryForKey(entry).size(), 1);

    // Entries that are not dictionaries, and keys of the wrong group, change nothing.
    defaults.setObject(QStringLiteral("OGTextView Spelling Options Odd"), QStringLiteral("grammarCheckingEnabled"));
    // The entry mixes a spelling key with a ruler key. Restoring the ruler group must pick up
    // rulerVisible and pass over grammarCheckingEnabled, so the groups cannot leak into each
    // other. The spelling entry above is a plain string that happens to spell an option's name,
    // and must not count as setting it.
    defaults.setObject(QStringLiteral("OGTextView Ruler Options Odd"),
                       QVariantMap{{"grammarCheckingEnabled", true}, {"rulerVisible", true}});
    OGTextView odd;
    odd.setSpellingOptionsAutosaveName(QStringLiteral("Odd"));
    odd.setRulerAutosaveName(QStringLiteral("Odd"));
    QVERIFY(!odd.isGrammarCheckingEnabled());
    QVERIFY(odd.isRulerVisible());
}

// With only a caret and no selection, the command applies to the whole text. The sample sets many
// attributes at once, so one that is left behind shows up in the loop over the runs.
void tst_OGTextView::removeFormattingOnAnEmptySelectionClearsTheWholeText()
{
    OGTextView view;
    QFont defaultFont(QStringLiteral("DejaVu Serif"));
    defaultFont.setPointSizeF(15);
    view.setDefaultFont(defaultFont);

    AttributedString text;
    TextAttributes loud;
    loud.fontFamily = QStringLiteral("DejaVu Sans Mono");
    loud.fontSize = 30;
    loud.bold = loud.italic = loud.underline = loud.strikeThrough = true;
    loud.foregroundColor = Qt::red;
    loud.backgroundColor = Qt::yellow;
    ParagraphStyle centred;
    centred.alignment = ParagraphStyle::Alignment::Center;
    centred.lineSpacing = 6;
    loud.paragraphStyle = centred;
    text.append(QStringLiteral("Loud words\n"), loud);
    // The link run copies all the loud attributes and adds a link, so its formatting must go while
    // the link itself stays.
    TextAttributes link = loud;
    link.link = QStringLiteral("https://example.org/");
    text.append(QStringLiteral("a link"), link);
    view.setAttributedString(text);
    // A range of length 0 is a caret, here inside "Loud" in the first paragraph. The second
    // paragraph must be cleared all the same.
    view.setSelectedRange({3, 0});

    view.removeFormatting();

    const AttributedString plain = view.attributedString();
    QCOMPARE(plain.string(), text.string());
    for (const AttributedString::Run& run : plain.runs()) {
        const TextAttributes& a = run.attributes();
        QCOMPARE(a.fontFamily, QStringLiteral("DejaVu Serif"));
        QCOMPARE(a.fontSize, 15.0);
        QVERIFY(!a.bold && !a.italic && !a.underline && !a.strikeThrough);
        QVERIFY(!a.foregroundColor.isValid() && !a.backgroundColor.isValid());
        // The paragraph style must be gone altogether, not merely reset to default values, so the
        // centring and the line spacing of 6 both disappear.
        QVERIFY(!a.paragraphStyle);
    }
    // Links are not formatting.
    QCOMPARE(plain.attributesAt(plain.length() - 1).link, QStringLiteral("https://example.org/"));
    // The typing attributes follow the text at the caret.
    QCOMPARE(view.currentCharFormat().fontPointSize(), 15.0);
    // One undo step gives the formatting back.
    view.undo();
    // Comparing the whole attributed string, and not just its characters, shows that fonts,
    // colours, paragraph style and link return together after a single undo.
    QCOMPARE(view.attributedString(), text);
}

// Without a default font set, the view's own font is the one to fall back on. Here there is a real
// selection, so text outside it must keep its size.
void tst_OGTextView::removeFormattingWithoutDefaultFontUsesTheViewsFont()
{
    OGTextView view;
    QFont own(QStringLiteral("DejaVu Sans"));
    own.setPointSizeF(11);
    view.setFont(own);
    TextAttributes big;
    big.fontFamily = QStringLiteral("DejaVu Serif");
    big.fontSize = 40;
    view.setAttributedString(AttributedString(QStringLiteral("Big, then small"), big));
    view.setSelectedRange({0, 3}); // only "Big"
    view.removeFormatting();
    const AttributedString result = view.attributedString();
    QCOMPARE(result.attributesAt(0).fontFamily, QStringLiteral("DejaVu Sans"));
    QCOMPARE(result.attributesAt(0).fontSize, 11.0);
    // Index 5 is the "t" of "then", beyond the selected range 0 to 2, so it keeps its 40 points
    // while index 0 drops to 11.
    QCOMPARE(result.attributesAt(5).fontSize, 40.0);

    // An empty text: nothing to change, and no typing attributes left.
    OGTextView empty;
    // There is no character to restyle here; the call must simply come through and leave the
    // length at 0.
    empty.removeFormatting();
    QCOMPARE(empty.textLength(), 0);
}

// Double spacing is stored as a line height multiple of 2 and must displace a fixed line spacing,
// otherwise the two would add up. Paragraph styles belong to whole paragraphs, so a caret inside
// one is enough to change it.
void tst_OGTextView::doubleSpacingReplacesLineSpacing()
{
    OGTextView view;
    TextAttributes spaced;
    ParagraphStyle style;
    style.lineSpacing = 4;
    style.alignment = ParagraphStyle::Alignment::Right;
    spaced.paragraphStyle = style;
    AttributedString text(QStringLiteral("first\nsecond\nthird"), spaced);
    view.setAttributedString(text);
    // In "first\nsecond\nthird" the paragraphs start at 0, 6 and 13. Index 8 is thus in the
    // second, while 0 and 14, checked below, lie in its neighbours.
    view.setSelectedRange({8, 0}); // inside "second"
    QCOMPARE(validated(view, "doubleSpacing").state, Qt::Unchecked);

    view.doubleSpacing();

    const AttributedString result = view.attributedString();
    const ParagraphStyle changed = *result.attributesAt(8).paragraphStyle;
    QCOMPARE(changed.lineHeightMultiple, 2.0);
    QCOMPARE(changed.lineSpacing, 0.0);
    QCOMPARE(changed.alignment, ParagraphStyle::Alignment::Right); // the rest of the style stays
    // Only the paragraph of the selection changed.
    QCOMPARE(result.attributesAt(0).paragraphStyle->lineSpacing, 4.0);
    QCOMPARE(result.attributesAt(14).paragraphStyle->lineSpacing, 4.0);
    QCOMPARE(validated(view, "doubleSpacing").state, Qt::Checked);
    QCOMPARE(validated(view, "singleSpacing").state, Qt::Unchecked);

    view.singleSpacing();
    QCOMPARE(validated(view, "singleSpacing").state, Qt::Checked);
    // Single spacing is stored as a multiple of 0, meaning none set, and not as 1. The menu state
    // must still read as checked for it.
    QCOMPARE(view.attributedString().attributesAt(8).paragraphStyle->lineHeightMultiple, 0.0);
}

// Checks what the menus are told about each command: whether it is enabled, its check mark and,
// for links, its wording. The answers depend on the view's mode, on the format at the caret and on
// state shared between views.
void tst_OGTextView::menuValidation()
{
    OGTextView view;
    view.setPlainText(QStringLiteral("text"));
    // Without an opener installed above, the link commands are disabled.
    ui::ValidatedItem edit = validated(view, "editLink");
    QVERIFY(!edit.enabled);
    QCOMPARE(edit.text, QStringLiteral("Add Hyperlink..."));

    int opened = 0;
    // The opener captures the local counter and view by reference, so it must not outlive this
    // test; cleanup() takes care of that. It counts a call only if it was handed this very view.
    m_services.install(&OGTextView::setLinkPanelOpener, [&](OGTextView* v) { opened += v == &view; });
    QVERIFY(validated(view, "editLink").enabled);
    QVERIFY(view.performAction("orderFrontLinkPanel", nullptr));
    QCOMPARE(opened, 1);
    QTextCharFormat link;
    link.setAnchor(true);
    link.setAnchorHref(QStringLiteral("https://example.org/"));
    // With no selection, this sets the format at the caret. Once that format carries a link, the
    // same command offers to edit it instead of adding one.
    view.setCurrentCharFormat(link);
    QCOMPARE(validated(view, "editLink").text, QStringLiteral("Edit Hyperlink..."));

    // A read-only or plain-text view offers no rich-text commands.
    for (const auto& [readOnly, rich] : {std::pair{true, true}, std::pair{false, false}}) {
        // The two pairs fail one condition each: first read-only with rich text allowed, then
        // editable with plain text only. Either must be enough to disable the commands.
        view.setReadOnly(readOnly);
        view.setAcceptRichText(rich);
        for (const char* action :
             {"editLink", "singleSpacing", "doubleSpacing", "removeFormatting", "orderFrontFontPanel", "addFontTrait",
              "underline", "modifyFont", "orderFrontColorPanel", "copyFont", "alignCenter", "alignJustified"})
            QVERIFY2(!validated(view, action).enabled, action);
    }
    view.setReadOnly(false);
    view.setAcceptRichText(true);
    QVERIFY(validated(view, "orderFrontFontPanel").enabled);
    // Paste Style waits for a style to paste.
    QCOMPARE(validated(view, "pasteFont").enabled, OGTextView::hasCopiedFont());
    // Whether a style has been copied is asked of the class, not of one view, so an earlier test
    // may already have left one. That is why the state before this call is compared with
    // hasCopiedFont() and not assumed to be off.
    view.copyFont();
    QVERIFY(validated(view, "pasteFont").enabled);

    // Option toggles show their state and change the option.
    view.setAutomaticDashSubstitutionEnabled(false);
    QVERIFY(view.performAction("toggleAutomaticDashSubstitution", nullptr));
    QVERIFY(view.isAutomaticDashSubstitutionEnabled());
    QCOMPARE(validated(view, "toggleAutomaticDashSubstitution").state, Qt::Checked);
}

// Distinguishes two ways an edit reaches a bound model. Typing is held back until the view loses
// focus, whereas a change made through the document while focus is elsewhere must arrive at once,
// since no end of editing would follow to deliver it.
void tst_OGTextView::changesFromElsewhereReachTheBoundModelAtOnce()
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new OGTextView;
    auto* other = new QLineEdit;
    layout->addWidget(view);
    layout->addWidget(other);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();

    TextModel model;
    model.text = QStringLiteral("the cat sat");
    model.rich = AttributedString(QStringLiteral("the cat sat"));
    // The model is filled before binding because assigning its fields emits no signal. Binding
    // itself carries the present value into the view, which the next check relies on.
    ui::bind(view, QStringLiteral("value"), &model, QStringLiteral("text"));
    QCOMPARE(view->string(), QStringLiteral("the cat sat"));
    auto* richView = new OGTextView;
    layout->addWidget(richView);
    ui::bind(richView, QStringLiteral("attributedString"), &model, QStringLiteral("rich"));
    QCOMPARE(richView->string(), QStringLiteral("the cat sat"));

    // Typing with focus waits for the end of editing.
    view->setFocus();
    QTRY_VERIFY(view->hasFocus());
    view->moveCursor(QTextCursor::End);
    QTest::keyClicks(view, QStringLiteral(" down"));
    // The typed words are in the view by now, but the model must still hold the old text as long
    // as the view keeps the focus.
    QCOMPARE(model.text, QStringLiteral("the cat sat"));
    // Moving the focus to the line edit ends the editing. Focus changes may take a few turns of
    // the event loop, hence the retrying comparison that follows.
    other->setFocus();
    QTRY_COMPARE(model.text, QStringLiteral("the cat sat down"));

    // A replacement made while another widget has focus (the find panel's
    // Replace All) reaches the model at once, in both forms.
    for (OGTextView* target : {view, richView}) {
        // The line edit still has the focus here. Editing through a cursor on the document passes
        // by the view's key handling, as a replacement coming from elsewhere does.
        QTextCursor cursor = target->document()->find(QStringLiteral("cat"));
        QVERIFY(!cursor.isNull());
        cursor.insertText(QStringLiteral("dog"));
    }
    QCOMPARE(model.text, QStringLiteral("the dog sat down"));
    // The rich view was never typed into, so its text lacks the " down" that the plain one gained.
    QCOMPARE(model.rich.string(), QStringLiteral("the dog sat"));
}

// Follows typed formatting through the RTF writer and lets pandoc judge the result. An outside
// reader catches RTF that the program's own reader might accept although others do not.
void tst_OGTextView::typedBoldAndItalicSurviveRtfAsPandocReadsIt()
{
    if (!toolInstalled(QStringLiteral("pandoc")))
        QSKIP_MISSING_TOOL("pandoc is not installed");
    OGTextView view;
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setFocus();
    QTest::keyClicks(&view, QStringLiteral("Plain "));
    // Without a selection, the weight applies to what is typed next. It goes back to normal before
    // " and ", so the spaces around "bold" stay outside the bold run and the Markdown comes out as
    // exactly "Plain **bold** and *italic*".
    view.setFontWeight(QFont::Bold);
    QTest::keyClicks(&view, QStringLiteral("bold"));
    view.setFontWeight(QFont::Normal);
    QTest::keyClicks(&view, QStringLiteral(" and "));
    view.setFontItalic(true);
    QTest::keyClicks(&view, QStringLiteral("italic"));

    const QByteArray rtf = RtfWriter::rtf(view.attributedString());
    ProcessOptions options;
    // The RTF goes to pandoc on standard input, and the same options serve both runs. The plain
    // output checks the words alone, the Markdown output checks where the formatting begins and
    // ends.
    options.input = rtf;
    const ProcessResult plain = runProcess(QStringLiteral("pandoc"), {"-f", "rtf", "-t", "plain"}, options);
    QVERIFY2(plain.ok(), plain.report());
    QCOMPARE(plain.out.trimmed(), QByteArray("Plain bold and italic"));
    const ProcessResult marked = runProcess(QStringLiteral("pandoc"), {"-f", "rtf", "-t", "markdown"}, options);
    QVERIFY2(marked.ok(), marked.report());
    QCOMPARE(marked.out.trimmed(), QByteArray("Plain **bold** and *italic*"));
}

// A long text is marked before it is laid out, and laid out as a plain text
// edit lays out the same document: every misspelled word underlined, every
// link drawn as a link, and the text still drawn afterwards.
void tst_OGTextView::longTextShowsFirstAndIsMarkedInFull()
{
    // Large enough to make the view deal with a long text. Each paragraph contributes a
    // misspelling and a link, so marks missing from any part of the document change the result.
    constexpr int Paragraphs = 1500;
    AttributedString text;
    TextAttributes linked;
    linked.link = QStringLiteral("https://example.org/");
    for (int i = 0; i < Paragraphs; ++i) {
        text.append(QStringLiteral("Paragraph %1 of the note has teh typo and ").arg(i), {});
        text.append(QStringLiteral("a link"), linked);
        text.append(QStringLiteral(".\n"), {});
    }
    const auto checker = fixtureChecker();
    QList<TextRange> expected;
    // The checker reports positions within one paragraph, while the view reports them within the
    // whole text. The offset bridges the two and grows by the paragraph's length plus 1 for its
    // line break. Paragraph 0 has 48 characters, so paragraph 1 starts at 49, and its "teh", 28
    // characters in, is expected at 77.
    int offset = 0;
    for (const QString& paragraph : text.string().split(u'\n')) {
        for (const TextRange& range : checker->misspelledRanges(paragraph))
            expected.append({offset + range.location, range.length});
        offset += int(paragraph.size()) + 1;
    }
    // Guards the comparison below: with an empty expected list, a view that marked nothing would
    // pass too.
    QVERIFY(expected.size() >= Paragraphs);

    OGTextView view;
    view.setSpellChecker(checker);
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The text is set only once the view is on screen, so marking and layout happen for a visible
    // view at its real width.
    view.setAttributedString(text);
    QCOMPARE(view.string(), text.string());
    QCOMPARE(view.misspelledRanges(), expected);
    Screenshot::write(&view, QStringLiteral("textview-long-text-marked"));
    // The text ends with a line break, which leaves an empty last block. The block before it holds
    // the final paragraph and its link.
    const QTextBlock last = view.document()->lastBlock().previous();
    bool lastLinkDrawn = false;
    // These ranges are the layout's additional formats, laid over the text for display and
    // separate from the character formats stored in the document.
    for (const QTextLayout::FormatRange& range : last.layout()->formats())
        lastLinkDrawn = lastLinkDrawn || range.format.fontUnderline();
    QVERIFY(lastLinkDrawn);

    QTextEdit plain;
    plain.resize(view.size());
    // The clone gets the plain editor as its parent and is deleted with it. Page size and margin
    // are copied as well, since a different width would wrap lines elsewhere and make the document
    // sizes differ for reasons unrelated to marking.
    plain.setDocument(view.document()->clone(&plain));
    plain.document()->setPageSize(view.document()->pageSize());
    plain.document()->setDocumentMargin(view.document()->documentMargin());
    QCOMPARE(view.document()->documentLayout()->documentSize(), plain.document()->documentLayout()->documentSize());

    // Marking again (spelling turned off and on) goes the same way.
    view.setContinuousSpellCheckingEnabled(false);
    QVERIFY(view.misspelledRanges().isEmpty());
    view.setContinuousSpellCheckingEnabled(true);
    QCOMPARE(view.misspelledRanges(), expected);
    // Still drawn after all of it.
    QImage shown = view.viewport()->grab().toImage();
    // Searches the grabbed picture for one pixel darker than mid grey and stops at the first. It
    // shows that something is still painted, not that the text is correct.
    bool ink = false;
    for (int y = 0; y < shown.height() && !ink; ++y)
        for (int x = 0; x < shown.width() && !ink; ++x)
            ink = qGray(shown.pixel(x, y)) < 128;
    QVERIFY(ink);
}

// Uses the hunspell program as the reference: given the same dictionary files and the same text,
// it must list the words the view underlines, in the same order.
void tst_OGTextView::underlinedWordsAreThoseHunspellLists()
{
    if (!toolInstalled(QStringLiteral("hunspell")))
        QSKIP_MISSING_TOOL("hunspell is not installed");
    const QString text = QStringLiteral("The quick brown fox jumpd over\nthe lazy dgo. Teh end of the note.");
    OGTextView view;
    view.setSpellChecker(fixtureChecker());
    view.setPlainText(text);
    QVERIFY(view.isContinuousSpellCheckingEnabled());

    QStringList underlined;
    for (const TextRange& range : view.misspelledRanges())
        underlined << view.string().mid(range.location, range.length);
    ProcessOptions options;
    options.input = text.toUtf8();
    QString dictionary = spellingFixture(QStringLiteral("dic"));
    // Hunspell's -d option takes the dictionary's path without an extension and finds both files
    // from it, so the four characters of ".dic" are removed.
    dictionary.chop(4);
    const ProcessResult listed = runProcess(QStringLiteral("hunspell"), {"-d", dictionary, "-l"}, options);
    QVERIFY2(listed.ok(), listed.report());
    // In list mode hunspell prints one misspelled word per line. Skipping empty parts drops the
    // empty string after the last line break, which would otherwise count as an extra word.
    QCOMPARE(underlined, QString::fromUtf8(listed.out).split(u'\n', Qt::SkipEmptyParts));

    // Correcting a word as the user types removes its underline; turning checking off removes all.
    QTextCursor cursor = view.document()->find(QStringLiteral("dgo"));
    cursor.insertText(QStringLiteral("dog"));
    // Only the mark on "dgo" may go. Exactly one fewer means the other misspellings keep theirs
    // when a single word is edited.
    QCOMPARE(view.misspelledRanges().size(), underlined.size() - 1);
    view.setContinuousSpellCheckingEnabled(false);
    QVERIFY(view.misspelledRanges().isEmpty());
    // The underline is drawn, not stored: the text carries no underline.
    const AttributedString shown = view.attributedString();
    for (const AttributedString::Run& run : shown.runs())
        QVERIFY(!run.attributes().underline);
}

// An empty option means that nothing is switched on, and an empty link that no link may appear.
// The rows with no option repeat typing from the others, to show that the text stays as typed.
void tst_OGTextView::substitutionsWhileTyping_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("link");
    // The direction of a quote depends on the character before it: after a space or an opening
    // bracket it opens, after a letter it closes. The apostrophe in "it's" takes the closing
    // single form.
    QTest::newRow("quotes") << "automaticQuoteSubstitutionEnabled"
                            << "say \"hi\" (\"x\") it's"
                            << "say \u201Chi\u201D (\u201Cx\u201D) it\u2019s"
                            << "";
    QTest::newRow("quotes off") << ""
                                << "say \"hi\""
                                << "say \"hi\""
                                << "";
    QTest::newRow("dashes") << "automaticDashSubstitutionEnabled"
                            << "a--b"
                            << "a\u2014b"
                            << "";
    // The space after the address lets it be recognised as finished. The full stop before that
    // space belongs to the sentence and must stay out of the link.
    QTest::newRow("link") << "automaticLinkDetectionEnabled"
                          << "see https://example.org/x. "
                          << "see https://example.org/x. "
                          << "https://example.org/x";
    QTest::newRow("www link") << "automaticLinkDetectionEnabled"
                              << "at www.example.org "
                              << "at www.example.org "
                              << "http://www.example.org";
    QTest::newRow("no link when off") << ""
                                      << "see https://example.org/ "
                                      << "see https://example.org/ "
                                      << "";
}

// Types each row's text key by key, because the substitutions react to typing; setting the text in
// one go would not exercise them.
void tst_OGTextView::substitutionsWhileTyping()
{
    QFETCH(QString, option);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    QFETCH(QString, link);
    OGTextView view;
    // Link detection is switched off explicitly so that only the option named by the row is turned
    // on by the test. A link row then switches it back on.
    view.setAutomaticLinkDetectionEnabled(false);
    if (!option.isEmpty())
        view.setOption(option, true);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setFocus();
    QTest::keyClicks(&view, typed);
    QCOMPARE(view.string(), expected);
    QStringList links;
    const AttributedString typedText = view.attributedString();
    for (const AttributedString::Run& run : typedText.runs()) {
        if (!run.attributes().link.isEmpty())
            links << run.attributes().link;
    }
    // Compares the full list of links, so an extra link, or one broken across several runs, fails
    // as surely as a missing one.
    QCOMPARE(links, link.isEmpty() ? QStringList() : QStringList{link});
}

// With smart insert and delete on, whole words leave no doubled space when
// deleted, and words copied whole are pasted apart from their neighbours;
// parts of words, and everything with the switch off, go in and out as they are.
void tst_OGTextView::smartInsertAndDelete_data()
{
    // The from and length columns select part of the text. With pasteAt at 0 or more that part is
    // copied and pasted there, and the position counts in the text as given, since copying removes
    // nothing.
    QTest::addColumn<bool>("smart");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("pasteAt"); // -1: delete the selection with Backspace
    QTest::addColumn<QString>("after");

    // Removing "two" from "one two three" by itself would leave two spaces in a row; one of them
    // has to go along with the word. The "switched off" row shows the same deletion with both
    // spaces left.
    QTest::newRow("word between words") << true << "one two three" << 4 << 3 << -1 << "one three";
    QTest::newRow("two words between words") << true << "one two three four" << 4 << 9 << -1 << "one four";
    // The space before the word goes here, so that none is left standing before the full stop.
    QTest::newRow("word before a full stop") << true << "one two." << 4 << 3 << -1 << "one.";
    // The space before the word goes, but the line break after it must stay, or the two paragraphs
    // would be joined.
    QTest::newRow("last word of the paragraph") << true << "one two\nnext" << 4 << 3 << -1 << "one\nnext";
    QTest::newRow("first word of the paragraph") << true << "one two" << 0 << 3 << -1 << "two";
    QTest::newRow("part of a word") << true << "one two three" << 4 << 2 << -1 << "one o three";
    QTest::newRow("switched off") << false << "one two three" << 4 << 3 << -1 << "one  three";
    QTest::newRow("whole word pasted after a word") << true << "alpha beta" << 6 << 4 << 5 << "alpha beta beta";
    // Position 2 splits "alpha" into "al" and "pha", so the pasted word needs a space on both
    // sides. In the row above, the space already following "alpha" serves and only one is added.
    QTest::newRow("whole word pasted into a word") << true << "alpha beta" << 6 << 4 << 2 << "al beta pha beta";
    // Selects "et" inside "beta". As it is not a whole word, it goes in without spaces and gives
    // "alphaet beta", even with the switch on.
    QTest::newRow("part of a word pasted") << true << "alpha beta" << 7 << 2 << 5 << "alphaet beta";
    QTest::newRow("pasted, switched off") << false << "alpha beta" << 6 << 4 << 5 << "alphabeta beta";
}

// Runs one row, either as a deletion or as a copy and paste within the same view. The paste has to
// find out whether whole words were copied, as only then may it add spaces.
void tst_OGTextView::smartInsertAndDelete()
{
    QFETCH(bool, smart);
    QFETCH(QString, text);
    QFETCH(int, from);
    QFETCH(int, length);
    QFETCH(int, pasteAt);
    QFETCH(QString, after);
    OGTextView view;
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setFocus();
    view.setSmartInsertDeleteEnabled(smart);
    view.setPlainText(text);
    view.setSelectedRange({from, length});
    if (pasteAt < 0) {
        // Sends a real Backspace key press, so the deletion takes the same path as a user's and
        // not that of a direct edit of the document.
        QTest::keyClick(&view, Qt::Key_Backspace);
    } else {
        view.copy();
        view.setSelectedRange({pasteAt, 0});
        view.paste();
    }
    QCOMPARE(view.string(), after);
    // One step of undo brings the text back.
    view.undo();
    // The space removed or added along with a word must belong to the same undo step as the word
    // itself; otherwise one undo would leave the text half restored.
    QCOMPARE(view.string(), text);
}

// Checks which picture formats a selection offers. An attachment takes up one character, so in
// this text the red picture sits at index 2 and the blue one at index 6.
void tst_OGTextView::oneSelectedPictureCopiesAsItsOwnBytes()
{
    const QByteArray png = imageBytes("PNG");
    const QByteArray jpeg = imageBytes("JPEG", Qt::blue);
    OGTextView view;
    AttributedString text(QStringLiteral("a "));
    text.append(AttributedString::fromAttachment(TextAttachment(QStringLiteral("red.png"), png)));
    text.append(QStringLiteral(" b "), {});
    text.append(AttributedString::fromAttachment(TextAttachment(QStringLiteral("blue.jpg"), jpeg)));
    view.setAttributedString(text);

    view.setSelectedRange({2, 1});
    // The flag reports whether the selection consists of the attachment alone, while the returned
    // list holds the attachments found in it. The two must be read together.
    bool only = false;
    QCOMPARE(view.selectedTextAttachments(&only).size(), 1);
    QVERIFY(only);
    std::unique_ptr<QMimeData> copied(view.createMimeDataFromSelection());
    // The bytes must equal the attachment's own file exactly. Encoding the picture anew could
    // produce different bytes for the same image.
    QCOMPARE(copied->data(QStringLiteral("image/png")), png);
    QVERIFY(view.writablePasteboardTypes().contains(OGNote::RTFDPasteboardType));

    // A JPEG copies as its bytes and as PNG (in place of TIFF).
    view.setSelectedRange({6, 1});
    copied.reset(view.createMimeDataFromSelection());
    QCOMPARE(copied->data(QStringLiteral("image/jpeg")), jpeg);
    QImage fromPng;
    // The PNG made from the JPEG has no expected bytes to compare with, so it is decoded and its
    // size checked instead.
    QVERIFY(fromPng.loadFromData(copied->data(QStringLiteral("image/png")), "PNG"));
    QCOMPARE(fromPng.size(), QSize(8, 6));

    // Text beside the one picture: still the picture's types, beside the text.
    view.setSelectedRange({0, 4});
    QCOMPARE(view.selectedTextAttachments(&only).size(), 1);
    QVERIFY(!only);
    copied.reset(view.createMimeDataFromSelection());
    QCOMPARE(copied->data(QStringLiteral("image/png")), png);
    QVERIFY(copied->hasText());
    // Two pictures: no single picture either.
    view.setSelectedRange({2, 5});
    QCOMPARE(view.selectedTextAttachments().size(), 2);
    copied.reset(view.createMimeDataFromSelection());
    QVERIFY(!copied->hasFormat(QStringLiteral("image/jpeg")));
    // The copy pastes back as the same rich text.
    OGTextView target;
    std::unique_ptr<QMimeData> all(view.createMimeDataFromSelection());
    target.insertFromMimeData(all.get());
    QCOMPARE(target.attributedString().attachments().size(), 2);
}

// Attachment names come from the note's content and can hold path parts, so a name must be reduced
// before it is used to write a file. The test covers both the reduction and the files that are
// written.
void tst_OGTextView::draggedAttachmentsStayInsideTheirFolder()
{
    // Only the last part of the path is kept. Names with nothing usable there, such as "..",
    // "a/.." or "dir/", become "Attachment".
    QCOMPARE(OGTextView::safeAttachmentFileName(QStringLiteral("../../escape.txt")), QStringLiteral("escape.txt"));
    for (const char* bad : {"..", ".", "", "a/..", "dir/"})
        QCOMPARE(OGTextView::safeAttachmentFileName(QString::fromLatin1(bad)), QStringLiteral("Attachment"));

    QTemporaryDir outer;
    // The destination lies two levels below the temporary folder on purpose. If "../../escape.txt"
    // were followed from there, the file would land in the outer folder, which the search at the
    // end covers.
    const QString destination = outer.filePath(QStringLiteral("a/b"));
    QVERIFY(QDir().mkpath(destination));
    OGTextView view;
    AttributedString text =
        AttributedString::fromAttachment(TextAttachment(QStringLiteral("../../escape.txt"), QByteArray("inside")));
    // The second attachment has the same name but other content, so its file needs a different
    // name if it is not to overwrite the first.
    text.append(AttributedString::fromAttachment(TextAttachment(QStringLiteral("../../escape.txt"), "second")));
    view.setAttributedString(text);
    view.selectAll();

    // The drag offers local file URLs, and the files must exist as soon as it has been created,
    // because a receiver may open them straight away.
    std::unique_ptr<QMimeData> drag(view.createDragMimeData());
    QCOMPARE(drag->urls().size(), 2);
    for (const QUrl& url : drag->urls())
        QVERIFY(QFileInfo::exists(url.toLocalFile()));
    const QStringList names = view.namesOfPromisedFilesDroppedAtDestination(destination);
    // The returned names are those really used, in the attachments' order. A repeated name gets
    // its number before the extension, so "escape.txt" is followed by "escape-1.txt".
    QCOMPARE(names, (QStringList{"escape.txt", "escape-1.txt"}));
    QFile written(QDir(destination).filePath(QStringLiteral("escape.txt")));
    QVERIFY(written.open(QIODevice::ReadOnly));
    // Finding the first attachment's content under the plain name shows that the second one did
    // not replace it.
    QCOMPARE(written.readAll(), QByteArray("inside"));
    // Nothing outside the destination.
    QDirIterator it(outer.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        QVERIFY2(QFileInfo(it.next()).absolutePath() == QDir(destination).absolutePath(), qPrintable(it.filePath()));
}

// Each row lists the formats placed together on the clipboard, and each format carries a different
// text, so the words that come out tell which one was read. The order within a row has no bearing
// on the expected choice.
void tst_OGTextView::pasteboardReadingOrder_data()
{
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<QString>("expected"); // the text read, or "(none)"
    QTest::newRow("everything: RTFD first") << QStringList{"plain", "html", "rtf", "rtfd"} << "from rtfd";
    QTest::newRow("RTF before HTML") << QStringList{"plain", "html", "rtf"} << "from rtf";
    QTest::newRow("application/rtf") << QStringList{"plain", "app-rtf"} << "from rtf";
    QTest::newRow("HTML before plain") << QStringList{"plain", "html"} << "from html";
    QTest::newRow("plain alone") << QStringList{"plain"} << "from plain";
    // Damaged RTF pastes what can be read; data that is no RTF at all gives way.
    QTest::newRow("damaged RTF") << QStringList{"plain", "bad-rtf"} << "broken";
    // Text without any RTF structure counts as unreadable, and the next format gets its turn. The
    // damaged RTF above still yields "broken", so it is used although plain text is available.
    QTest::newRow("not RTF gives way") << QStringList{"plain", "not-rtf"} << "from plain";
    QTest::newRow("damaged RTFD and not RTF, then HTML") << QStringList{"bad-rtfd", "not-rtf", "html"} << "from html";
    QTest::newRow("not RTF alone") << QStringList{"not-rtf"} << "(none)";
    QTest::newRow("nothing readable") << QStringList{"image"} << "(none)";
}

// Builds the clipboard data for a row, reads it directly, and then pastes the same data into a
// view. Both ways must agree on the format chosen.
void tst_OGTextView::pasteboardReadingOrder()
{
    QFETCH(QStringList, types);
    QFETCH(QString, expected);
    QMimeData data;
    for (const QString& type : types) {
        if (type == "plain")
            data.setText(QStringLiteral("from plain"));
        else if (type == "html")
            data.setHtml(QStringLiteral("<p><b>from html</b></p>"));
        else if (type == "rtf")
            data.setData(OGNote::RTFPasteboardType, RtfWriter::rtf(AttributedString(QStringLiteral("from rtf"))));
        else if (type == "app-rtf")
            data.setData("application/rtf", RtfWriter::rtf(AttributedString(QStringLiteral("from rtf"))));
        else if (type == "rtfd")
            data.setData(OGNote::RTFDPasteboardType, RtfdPackage::flatData(AttributedString("from rtfd")));
        else if (type == "bad-rtf")
            data.setData(OGNote::RTFPasteboardType, QByteArray("{\\rtf1 {{{ broken"));
        else if (type == "not-rtf")
            data.setData(OGNote::RTFPasteboardType, QByteArray("garbage \x01\x02"));
        else if (type == "bad-rtfd")
            data.setData(OGNote::RTFDPasteboardType, QByteArray("not a package"));
        else if (type == "image")
            data.setData("image/png", imageBytes("PNG"));
    }
    // An empty optional means that no format could be read, which is distinct from having read an
    // empty text.
    const std::optional<AttributedString> read = attributedStringFromMimeData(&data);
    QCOMPARE(read ? read->string().trimmed() : QStringLiteral("(none)"), expected);

    // Pasting into a view inserts exactly that, or nothing.
    OGTextView view;
    view.setPlainText(QStringLiteral("[]"));
    // Puts the caret between the two brackets, so that the pasted text must end up inside them. If
    // nothing is readable, "[]" must remain unchanged.
    view.setSelectedRange({1, 0});
    view.insertFromMimeData(&data);
    // The read text is dereferenced only when something was expected. In that case the comparison
    // above has already passed, as a failed QCOMPARE leaves the function, so the optional holds a
    // value.
    QCOMPARE(view.string().trimmed(),
             expected == "(none)" ? QStringLiteral("[]") : QStringLiteral("[") + read->string() + "]");
}

// A light colour is removed only if no background stands behind it: white on black is readable and
// stays. Grey at 0.9 goes and at 0.89 stays, which places the limit at 0.9 itself. Pure yellow
// stays as well, although it is bright.
void tst_OGTextView::lightColours_data()
{
    QTest::addColumn<QColor>("foreground");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<bool>("removed");
    QTest::newRow("white on nothing") << QColor(Qt::white) << QColor() << true;
    QTest::newRow("white on a background") << QColor(Qt::white) << QColor(Qt::black) << false;
    QTest::newRow("grey 0.9: at the threshold") << QColor::fromRgbF(0.9f, 0.9f, 0.9f) << QColor() << true;
    QTest::newRow("grey 0.89") << QColor::fromRgbF(0.89f, 0.89f, 0.89f) << QColor() << false;
    QTest::newRow("yellow is light") << QColor(Qt::yellow) << QColor() << false;
    QTest::newRow("red") << QColor(Qt::red) << QColor() << false;
    QTest::newRow("no colour") << QColor() << QColor() << false;
}

// The text begins with a black run that must come through untouched, which shows that removal
// works run by run and not on the whole text.
void tst_OGTextView::lightColours()
{
    QFETCH(QColor, foreground);
    QFETCH(QColor, background);
    QFETCH(bool, removed);
    AttributedString text(QStringLiteral("dark "), colored(Qt::black));
    text.append(QStringLiteral("coloured"), colored(foreground, background));
    const AttributedString result = attributedStringByRemovingLightForegroundColorAttributes(text);
    QCOMPARE(result.attributesAt(0).foregroundColor, QColor(Qt::black));
    // "dark " is five characters long, so index 6 lies inside "coloured". Removal leaves an
    // invalid colour, meaning none set, and does not put black in its place.
    QCOMPARE(result.attributesAt(6).foregroundColor, removed ? QColor() : foreground);
    QCOMPARE(result.attributesAt(6).backgroundColor, background);
}

// Pastes the same white text into two views, before and after switching the removal off. The first
// paste relies on the registered default, which is on, as init() has cleared stored settings.
void tst_OGTextView::pastingDropsLightColoursOnlyWhenAsked()
{
    // The RTF fixture LibreOffice wrote holds white text; so does this one.
    AttributedString white(QStringLiteral("white"), colored(Qt::white));
    QMimeData data;
    data.setData(OGNote::RTFPasteboardType, RtfWriter::rtf(white));

    OGTextView view;
    view.insertFromMimeData(&data);
    QCOMPARE(view.string(), QStringLiteral("white"));
    QVERIFY(!view.attributedString().attributesAt(0).foregroundColor.isValid());

    // Stored preferences are changed here and below without being restored, since init() clears
    // them before the next test.
    UserDefaults::standardUserDefaults().setBool(ShouldRemoveLightForegroundColorsWhenReadingFromPasteboardKey, false);
    OGTextView keeping;
    keeping.insertFromMimeData(&data);
    QCOMPARE(keeping.attributedString().attributesAt(0).foregroundColor, QColor(Qt::white));
    // A lower threshold takes paler greys too.
    UserDefaults::standardUserDefaults().setDouble(LightColorThresholdKey, 0.5);
    // Grey 0.6 lies above the new limit of 0.5 but below the usual 0.9, so this holds only if the
    // stored threshold is read at the time of the call.
    QVERIFY(isTooLightForegroundColor(QColor::fromRgbF(0.6f, 0.6f, 0.6f)));
}

// Takes a picture of a view with a marked word and a link, then checks when a word being typed
// becomes eligible for marking. Judging it earlier would underline almost any word halfway
// through.
void tst_OGTextView::screenshot()
{
    OGTextView view;
    view.resize(420, 160);
    view.setSpellChecker(fixtureChecker());
    view.setAutomaticLinkDetectionEnabled(true);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setFocus();
    // The trailing space matters: it completes the address so that it can turn into a link before
    // the picture is taken.
    QTest::keyClicks(&view, QStringLiteral("The quick brown fox jumpd over the lazy dog, see https://example.org/ "));
    Screenshot::write(&view, QStringLiteral("textview-note"));
    QStringList underlined;
    for (const TextRange& range : view.misspelledRanges())
        underlined << view.string().mid(range.location, range.length);
    QVERIFY2(underlined.contains(QStringLiteral("jumpd")), qPrintable(underlined.join(u' ')));

    // The word being typed is judged once the caret leaves it: by a space,
    // by a click elsewhere, or when the view loses the focus.
    auto marked = [&view] {
        // Asks the view anew on each call, so the checks below see the marks as they stand after
        // the latest key press or caret move.
        QStringList words;
        for (const TextRange& range : view.misspelledRanges())
            words << view.string().mid(range.location, range.length);
        return words;
    };
    QTest::keyClicks(&view, QStringLiteral("wrold"));
    // The caret still stands directly after the last letter, so the word counts as unfinished and
    // must not be marked yet.
    QVERIFY(!marked().contains(QStringLiteral("wrold")));
    QTest::keyClick(&view, Qt::Key_Space);
    QVERIFY(marked().contains(QStringLiteral("wrold")));
    QTest::keyClicks(&view, QStringLiteral("agian"));
    QVERIFY(!marked().contains(QStringLiteral("agian")));
    // Moves the caret away without typing anything, which alone must be enough to have the word
    // judged.
    view.moveCursor(QTextCursor::Start);
    QVERIFY(marked().contains(QStringLiteral("agian")));
    view.moveCursor(QTextCursor::End);
    // The leading space keeps the new word apart from "agian", which otherwise would simply grow
    // longer.
    QTest::keyClicks(&view, QStringLiteral(" thier"));
    QVERIFY(!marked().contains(QStringLiteral("thier")));
    view.clearFocus();
    QVERIFY(marked().contains(QStringLiteral("thier")));
}

// Supplies the program's entry point for the test class. The moc output included after it is
// needed because classes with Q_OBJECT are defined in this source file and not in a header.
VARNOTH_TEST_MAIN(tst_OGTextView)
#include "tst_OGTextView.moc"
