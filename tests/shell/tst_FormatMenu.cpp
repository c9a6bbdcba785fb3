// The Format menu and the text view's context menu on a real library: the
// application starts as it does for a user, a note is shown in the library
// window's note editor, and its text is formatted through the keyboard and
// the menu bar. What reaches the note is read back from the store file as a
// fresh context reads it: the RTF inside the stored RTFD, which Python's
// zipfile takes out and pandoc reads.
#include "shell/OGApplicationController.h"
#include "shell/OGApplicationMenus.h"
#include "shell/OGApplicationServices.h"

#include "appkit/text/OGTextMenus.h"
#include "editors/OGEditWindowController.h"
#include "editors/OGNoteEditViewController.h"
#include "interchange/OGInterchangeServices.h"
#include "mainwindow/OGMainWindowController.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGNoteBlob.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/richtext/TextDocumentBridge.h"
#include "platform/ui/ActionRouter.h"
#include "platform/ui/Actions.h"
#include "platform/ui/MenuMnemonics.h"
#include "platform/ui/Sheet.h"
#include "store/OGPersistentStoreManager.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"
#include "support/ui/DialogScript.h"
#include "support/ui/Screenshot.h"

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QFontDatabase>
#include <QFontDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTextBlock>

namespace {

// A text with its bold, italic and underlined stretches marked <b>, <i> and
// <u>: every change of style closes the open marks and opens the new ones,
// always in that order, so that one text has one spelling.
AttributedString fromMarkup(const QString& markup)
{
    // Walks the markup once. At each position it either takes tags, which switch a flag in style,
    // or copies one character with the style as it stands. From "one <b>two</b>" it appends "one "
    // plain, then "two" bold. The closing tag only clears the flag.
    AttributedString text;
    // Starting from the note's default font keeps family and size out of the comparison: the texts
    // differ from an ordinary note in the three marked styles alone.
    TextAttributes style = OGNote::defaultFont();
    for (qsizetype i = 0; i < markup.size();) {
        bool isTag = false;
        // The loop goes on after a match, from the advanced position, so "<b><i>" is taken in one
        // pass. "</i></b>" needs two: b has been tried already when "</i>" is removed, and the
        // outer loop comes back for "</b>".
        for (const auto& [tag, flag] : {std::pair{'b', &TextAttributes::bold}, std::pair{'i', &TextAttributes::italic},
                                        std::pair{'u', &TextAttributes::underline}}) {
            const QString open = QStringLiteral("<%1>").arg(QLatin1Char(tag));
            const QString close = QStringLiteral("</%1>").arg(QLatin1Char(tag));
            // mid() past the end gives a shorter string, which equals no tag, so the position
            // needs no check of its own here.
            if (markup.mid(i, open.size()) == open) {
                style.*flag = true;
                i += open.size();
                isTag = true;
            } else if (markup.mid(i, close.size()) == close) {
                style.*flag = false;
                i += close.size();
                isTag = true;
            }
        }
        // After a tag the outer loop tests the end of the markup again before a character is read.
        // A "<" that starts none of the six tags is copied as text.
        if (!isTag) {
            text.append(AttributedString(markup.mid(i, 1), style));
            ++i;
        }
    }
    return text;
}

// The way back from fromMarkup. Only bold, italic and underline are spelt out; font, size, colour
// and paragraph style leave no trace, so tests that care about those read the attributes instead.
// The text is not escaped.
QString markup(const AttributedString& text)
{
    QString out;
    // Holds the marks that are open in the output at this moment; at the start there are none.
    TextAttributes shown;
    // Closes in the reverse order of opening, so that the marks nest, and then forgets them.
    // Without the reset the next change would close the same marks again.
    const auto close = [&out, &shown] {
        if (shown.underline)
            out += QStringLiteral("</u>");
        if (shown.italic)
            out += QStringLiteral("</i>");
        if (shown.bold)
            out += QStringLiteral("</b>");
        shown = TextAttributes();
    };
    for (const auto& run : text.runs()) {
        const TextAttributes& a = run.attributes();
        // Neighbouring runs that differ in something else, such as size, stay inside the same
        // marks. With "one" bold and italic and " two" italic only, the change closes both marks
        // and opens one: "<b><i>one</i></b><i> two</i>".
        if (a.bold != shown.bold || a.italic != shown.italic || a.underline != shown.underline) {
            close();
            if (a.bold)
                out += QStringLiteral("<b>");
            if (a.italic)
                out += QStringLiteral("<i>");
            if (a.underline)
                out += QStringLiteral("<u>");
            shown.bold = a.bold;
            shown.italic = a.italic;
            shown.underline = a.underline;
        }
        out += text.string().mid(run.location, run.length);
    }
    // The last run has no successor whose change of style would close its marks. For plain or
    // empty text this adds nothing.
    close();
    return out;
}

// The action of the menu bar (or one of its submenus) with that name and tag.
QAction* findAction(const QMenu* menu, const QString& name, int tag, int depth = 0)
{
    // An action without a submenu hands null to the recursive call, and this ends it. The depth
    // limit allows the menu itself and four levels below it.
    if (!menu || depth > 4)
        return nullptr;
    for (QAction* action : menu->actions()) {
        // The name alone is not enough: Bigger and Smaller are both "modifyFont" and differ only
        // in their tag.
        if (ui::actionName(action) == name && ui::actionTag(action) == tag)
            return action;
        // Depth first, in menu order: a submenu is searched completely before the entry after it,
        // and the first match wins.
        if (QAction* found = findAction(action->menu(), name, tag, depth + 1))
            return found;
    }
    return nullptr;
}

// Finds a menu by the title a user reads. The "&" of a mnemonic is taken out first, because it may
// stand anywhere in the text. Null if the bar has no such menu.
QMenu* topMenu(QMenuBar* bar, const QString& title)
{
    for (QAction* menu : bar->actions())
        if (menu->menu() && menu->text().remove(u'&') == title)
            return menu->menu();
    return nullptr;
}

// Looks at the direct entries only, and by object name, so the wording of the title does not
// matter. Null if there is none.
QMenu* submenu(QMenu* menu, const QString& objectName)
{
    for (QAction* action : menu->actions())
        if (action->menu() && action->menu()->objectName() == objectName)
            return action->menu();
    return nullptr;
}

// Gives queued work the chance to run after a command or a change of note.
void settle()
{
    // Several turns, because handling one event may post another. This does not wait for time to
    // pass, so windows, focus and dialogs are awaited with the QTest functions instead.
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
}

} // namespace

// One application and one library serve all the tests. Each test that changes text makes a note of
// its own through showNote, gives its commands through keys or choose, and compares what the view
// shows with what savedText or savedRtf finds in the store.
class tst_FormatMenu : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void boldAndItalicFromTheKeyboardReachTheSavedNote();
    void stylesToggleOverMixedSelections_data();
    void stylesToggleOverMixedSelections();
    void paragraphAndSizeCommandsReachTheSavedRtf_data();
    void paragraphAndSizeCommandsReachTheSavedRtf();
    void fontAndColorDialogsChangeTheSelection();
    void spellingSwitchesShowTheirStateAndPersistPerName_data();
    void spellingSwitchesShowTheirStateAndPersistPerName();
    void newNoteHasMarginAndTheDesktopsSize();
    void welcomeNotesAreSpeltForTheirDictionary();
    void menusOverTheLibraryWindow();

private:
    // A saved note with this text, shown in the library window's note editor
    // with the keyboard in its text.
    std::shared_ptr<OGNote> showNote(const AttributedString& text);
    // Null when the library window shows no editor or one of another kind. Asked anew each time,
    // as the current editor can change with the selection.
    OGNoteEditViewController* noteEditor() const;
    OGNoteTextView* textView() const { return noteEditor() ? noteEditor()->textView() : nullptr; }
    QWidget* window() const { return OGMainWindowController::sharedMainWindowController()->window(); }
    // Looked up in the menu bar on each call, so it needs m_controller, and is null if the bar has
    // no menu of that title.
    QMenu* formatMenu() const { return topMenu(m_controller->menuBar(), QStringLiteral("Format")); }
    // Validates and triggers the menu bar's item, as choosing it does.
    void choose(const QString& action, int tag = 0);
    // Commits and saves the library, then reads the note as the store has it.
    std::optional<AttributedString> savedText(const std::shared_ptr<OGNote>& note);
    // The RTF inside the note's stored RTFD.
    QByteArray savedRtf(const std::shared_ptr<OGNote>& note);

    // Released in cleanupTestCase, not left to the destructor: members are destroyed in reverse
    // order of declaration, which would end m_services while the controller still exists.
    std::unique_ptr<OGApplicationController> m_controller;

private:
    // Optional, so that the services start in initTestCase and not when the test object is
    // constructed.
    std::optional<OGApplicationServices> m_services;
};

void tst_FormatMenu::initTestCase()
{
    // The services come first, because the store manager and the controller are used right after
    // them.
    m_services.emplace(OGApplicationServices::Interface | OGApplicationServices::Application);
    OGApplicationController::setTerminateHandler([] {});
    // Emptied before the controller exists, so that the launch finds no library and makes a new
    // one. The test of the welcome notes relies on this: it expects exactly one note of each name.
    QDir(OGPersistentStoreManager::sharedManager().applicationDataFolder()).removeRecursively();
    m_controller = std::make_unique<OGApplicationController>();
    // The launch steps run in the order of a real start. The last part may finish in the event
    // loop, hence the polling for isInitialized instead of a single check.
    m_controller->applicationWillFinishLaunching();
    QVERIFY(m_controller->applicationWillHandleFirstAppleEvent());
    QTRY_VERIFY(m_controller->isInitialized());
    window()->resize(1100, 700);
    window()->show();
    // Keyboard focus and shortcuts need an active window, so no test begins before the library
    // window is one.
    window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window()));
}

void tst_FormatMenu::cleanupTestCase()
{
    // Also runs when initTestCase has failed, and then there may be no controller yet.
    if (m_controller)
        m_controller->applicationWillTerminate();
    m_controller.reset();
}

void tst_FormatMenu::cleanup()
{
    // Runs after each test and each data row, also after a failure, so an edit window that a
    // failed check left open cannot take the keyboard from the next one.
    OGEditWindowController::closeAllWindowsWithoutAsking();
    // Windows released with deleteLater go only when this event is delivered, and processEvents,
    // as settle calls it, does not deliver it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window()));
}

OGNoteEditViewController* tst_FormatMenu::noteEditor() const
{
    // The cast gives null for an editor of another kind, which textView passes on as null.
    return qobject_cast<OGNoteEditViewController*>(
        OGMainWindowController::sharedMainWindowController()->currentEditor());
}

std::shared_ptr<OGNote> tst_FormatMenu::showNote(const AttributedString& text)
{
    // Returns null as soon as the note cannot be shown or the keyboard does not reach it, so
    // callers check the result before they touch the view.
    OGManagedObjectContext* context = m_controller->managedObjectContext();
    auto note = std::dynamic_pointer_cast<OGNote>(context->insertNewObject(QStringLiteral("Note")));
    note->setName(QStringLiteral("Formatted"));
    // The check leaves its function with a plain return, which a function with a result does not
    // allow; the lambda gives it a void function to leave. A failure here is recorded, and
    // showNote itself goes on.
    [&] { QVERIFY_OK(note->setAttributedStringValue(text)); }();
    // Saved before it is shown, so that the store holds the note when a second context later looks
    // it up by its object ID.
    [&] { QVERIFY_OK(context->save()); }();
    auto* main = OGMainWindowController::sharedMainWindowController();
    if (!main->revealItemsWithObjectIDs({note->objectID()}))
        return nullptr;
    settle();
    // All these notes are called "Formatted", so the text is what tells whether the editor has
    // moved on to this one.
    if (!textView() || textView()->string() != text.string())
        return nullptr;
    window()->activateWindow();
    if (!QTest::qWaitForWindowActive(window()))
        return nullptr;
    textView()->setFocus(Qt::MouseFocusReason);
    // Focus may arrive only after further events, and keys sent before that would not reach the
    // text.
    if (!QTest::qWaitFor([this] { return textView()->hasFocus(); }))
        return nullptr;
    return note;
}

void tst_FormatMenu::choose(const QString& action, int tag)
{
    // Most commands are in the Format menu; the Edit menu is tried second, for commands such as
    // "undo".
    QAction* item = findAction(formatMenu(), action, tag);
    if (!item)
        item = findAction(topMenu(m_controller->menuBar(), QStringLiteral("Edit")), action, tag);
    // A failed check leaves choose but not the test that called it: the test is marked as failed
    // and runs on to its next check.
    QVERIFY2(item, qPrintable(action));
    // A menu brings its items up to date when it opens. No menu is opened here, so the item is
    // validated by hand; otherwise its state could date from an earlier selection.
    QVERIFY2(ui::validateAction(item), qPrintable(action + QStringLiteral(" is disabled")));
    item->trigger();
    settle();
}

std::optional<AttributedString> tst_FormatMenu::savedText(const std::shared_ptr<OGNote>& note)
{
    auto* main = OGMainWindowController::sharedMainWindowController();
    // The commit comes first, so that an edit still pending in the editor is part of what is
    // saved. If either step fails there is nothing valid to read.
    if (!main->commitEditingAndProcessChanges() || !main->save())
        return std::nullopt;
    // A context of its own on the same coordinator has none of the objects the editor works with,
    // so the text has to come from what was saved.
    OGManagedObjectContext reader(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    const auto read = std::dynamic_pointer_cast<OGNote>(reader.objectWithID(note->objectID()));
    return read ? read->attributedStringValue() : std::nullopt;
}

// Saves first, like savedText. Each failure on the way gives an empty array, so a caller that
// expects RTF also notices a note that could not be read.
QByteArray tst_FormatMenu::savedRtf(const std::shared_ptr<OGNote>& note)
{
    auto* main = OGMainWindowController::sharedMainWindowController();
    if (!main->commitEditingAndProcessChanges() || !main->save())
        return {};
    OGManagedObjectContext reader(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    const auto read = std::dynamic_pointer_cast<OGNote>(reader.objectWithID(note->objectID()));
    if (!read || !read->noteBlob())
        return {};
    ProcessOptions options;
    // The stored RTFD is a zip archive. It goes to Python through standard input and its TXT.rtf
    // comes back through standard output, so no temporary file is needed.
    options.input = read->noteBlob()->bytes();
    const ProcessResult unzipped = runProcess(
        QStringLiteral("python3"),
        {QStringLiteral("-c"), QStringLiteral("import io, sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile("
                                              "io.BytesIO(sys.stdin.buffer.read())).read('TXT.rtf'))")},
        options);
    // Empty when Python is missing, the bytes are no archive, or the archive has no such entry.
    return unzipped.ok() ? unzipped.out : QByteArray();
}

// Double-click a word, Ctrl+B, Ctrl+I: the saved RTF has the word bold and
// italic and nothing else; Remove Formatting takes both off; undo, from the
// keyboard and from the Edit menu, brings them back step by step.
void tst_FormatMenu::boldAndItalicFromTheKeyboardReachTheSavedNote()
{
    if (!toolInstalled(QStringLiteral("pandoc")))
        QFAIL("pandoc is not installed (scripts/setup installs it)");
    const auto note = showNote(fromMarkup(QStringLiteral("The quick brown fox")));
    QVERIFY(note);
    OGNoteTextView* view = textView();
    QTextCursor word(view->document());
    word.setPosition(6); // inside "quick"
    // cursorRect is in the viewport's coordinates, so the click goes to the viewport and not to
    // the view around it.
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, view->cursorRect(word).center());
    QCOMPARE(view->textCursor().selectedText(), QStringLiteral("quick"));
    QTest::keyClick(view, Qt::Key_B, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_I, Qt::ControlModifier);

    // Saves the note anew on each call, so it can follow every step below. If pandoc fails, its
    // report takes the place of the text and appears in the failed comparison.
    const auto asPandocReadsIt = [this, &note] {
        ProcessOptions options;
        options.input = savedRtf(note);
        const ProcessResult result =
            runProcess(QStringLiteral("pandoc"), {"-f", "rtf", "-t", "markdown", "--wrap=none"}, options);
        return result.ok() ? result.out.trimmed() : result.report();
    };
    // The control words are looked for in the RTF itself first, so that a failure shows the raw
    // file and not only pandoc's reading of it.
    const QByteArray rtf = savedRtf(note);
    QVERIFY2(rtf.contains("\\b") && rtf.contains("\\i"), rtf.constData());
    // Three asterisks are Markdown for bold and italic together; the plain words on both sides
    // show that the formatting stops at the word.
    QCOMPARE(asPandocReadsIt(), QByteArray("The ***quick*** brown fox"));

    // Remove Formatting on the selected word, from the menu.
    QCOMPARE(view->textCursor().selectedText(), QStringLiteral("quick"));
    // Needs the word still selected: the commits and saves above must not have moved the
    // selection.
    choose(QStringLiteral("removeFormatting"));
    QCOMPARE(asPandocReadsIt(), QByteArray("The quick brown fox"));

    // Undo from the keyboard gives both back; the Edit menu's Undo takes the italic back off.
    view->setFocus();
    // The steps so far are bold, italic and Remove Formatting. The last took off two styles but is
    // one step, so a single undo brings both back.
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(asPandocReadsIt(), QByteArray("The ***quick*** brown fox"));
    // The next step back is the Ctrl+I, which leaves the word bold only. This also shows that the
    // saves in between have not cleared the undo steps.
    choose(QStringLiteral("undo"));
    QCOMPARE(asPandocReadsIt(), QByteArray("The **quick** brown fox"));
}

// As word processors do: a selection that has the style everywhere loses it,
// any other (none, or some of it) gets it everywhere; the caret alone changes
// what is typed next. Each change is one step of undo.
void tst_FormatMenu::stylesToggleOverMixedSelections_data()
{
    // The columns from and to are character positions with to left out, and equal values mean a
    // caret. The key is pressed with Ctrl, and typed is what is written afterwards, empty for the
    // rows with a selection. Before and after are in the spelling of fromMarkup.
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("after");

    QTest::newRow("plain word becomes bold") << "one two three" << 4 << 7 << int(Qt::Key_B) << ""
                                             << "one <b>two</b> three";
    QTest::newRow("bold word becomes plain") << "one <b>two</b> three" << 4 << 7 << int(Qt::Key_B) << ""
                                             << "one two three";
    // Positions 0 to 13 are the whole text. Only "two" has the style, so the selection does not
    // have it everywhere and all of it becomes bold.
    QTest::newRow("mixed selection becomes all bold") << "one <b>two</b> three" << 0 << 13 << int(Qt::Key_B) << ""
                                                      << "<b>one two three</b>";
    QTest::newRow("selection across two bold words becomes plain")
        << "<b>one two</b> three" << 0 << 7 << int(Qt::Key_B) << ""
        << "one two three";
    // Positions 1 to 6 are "ne tw". The last "o" lies outside the selection but was bold before,
    // so the bold stretch runs on to the end.
    QTest::newRow("part bold, part plain, within words") << "one <b>two</b>" << 1 << 6 << int(Qt::Key_B) << ""
                                                         << "o<b>ne two</b>";
    QTest::newRow("mixed italic becomes all italic") << "<i>one</i> two" << 0 << 7 << int(Qt::Key_I) << ""
                                                     << "<i>one two</i>";
    // Italic is added over both words, while bold stays on the first. The markup closes both marks
    // at the change and opens <i> again.
    QTest::newRow("italic keeps the bold beside it") << "<b>one</b> two" << 0 << 7 << int(Qt::Key_I) << ""
                                                     << "<b><i>one</i></b><i> two</i>";
    // Positions 2 to 5 are "e t". Together with "on", underlined already, that makes one stretch,
    // "one t".
    QTest::newRow("underline over a mixed selection") << "<u>one</u> two" << 2 << 5 << int(Qt::Key_U) << ""
                                                      << "<u>one t</u>wo";
    QTest::newRow("underlined word loses it") << "<u>one</u> two" << 0 << 3 << int(Qt::Key_U) << ""
                                              << "one two";
    QTest::newRow("caret: bold for what is typed next") << "one two" << 3 << 3 << int(Qt::Key_B) << "X"
                                                        << "one<b>X</b> two";
    // The caret stands at the end of the bold word, where typed text would go on in bold; the key
    // switches that off for the "X" without touching "one".
    QTest::newRow("caret in bold: plain for what is typed next") << "<b>one</b> two" << 3 << 3 << int(Qt::Key_B) << "X"
                                                                 << "<b>one</b>X two";
}

void tst_FormatMenu::stylesToggleOverMixedSelections()
{
    QFETCH(QString, before);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, key);
    QFETCH(QString, typed);
    QFETCH(QString, after);
    const auto note = showNote(fromMarkup(before));
    QVERIFY(note);
    OGNoteTextView* view = textView();
    // A range is a location and a length, so from 4 to 7 becomes {4, 3}.
    view->setSelectedRange({from, to - from});
    QTest::keyClick(view, Qt::Key(key), Qt::ControlModifier);
    // Types nothing for the rows with a selection, whose text is empty.
    QTest::keyClicks(view, typed);
    // The view is compared before the store, so a failure tells whether the command or the saving
    // went wrong.
    QCOMPARE(markup(view->attributedString()), after);
    const auto saved = savedText(note);
    QVERIFY(saved);
    QCOMPARE(markup(*saved), after);

    // One step of undo takes the change back.
    if (typed.isEmpty()) {
        // The undo comes after a save, so the step has to outlast it. Rows that type are left out,
        // since the typed text would have to be undone as well.
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(markup(view->attributedString()), before);
    }
}

// Each command of the Text submenu and the size and style commands of the
// Font submenu, chosen from the menu bar with the middle word selected: what
// the saved RTF says, and how the saved note reads back.
void tst_FormatMenu::paragraphAndSizeCommandsReachTheSavedRtf_data()
{
    // The lists actions and tags run in parallel, one tag for each action. An empty controlWord
    // means that no line spacing multiple may be left in the RTF. The column check names the
    // property that expected is compared with; as a double it carries alignments, multiples and
    // sizes alike.
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QList<int>>("tags");
    QTest::addColumn<QByteArray>("controlWord");
    QTest::addColumn<QString>("check");
    QTest::addColumn<double>("expected");

    using Tags = QList<int>;
    QTest::newRow("Center") << QStringList{"alignCenter"} << Tags{0} << QByteArray("\\qc") << "alignment"
                            << double(ParagraphStyle::Alignment::Center);
    QTest::newRow("Align Right") << QStringList{"alignRight"} << Tags{0} << QByteArray("\\qr") << "alignment"
                                 << double(ParagraphStyle::Alignment::Right);
    QTest::newRow("Justify") << QStringList{"alignJustified"} << Tags{0} << QByteArray("\\qj") << "alignment"
                             << double(ParagraphStyle::Alignment::Justified);
    // Align Left after Center has to leave an explicit left alignment, written as \ql, and not the
    // natural one that an untouched paragraph has.
    QTest::newRow("Center, then Align Left")
        << QStringList{"alignCenter", "alignLeft"} << Tags{0, 0} << QByteArray("\\ql") << "alignment"
        << double(ParagraphStyle::Alignment::Left);
    // RTF counts 240 for a single line when \slmult1 is set, so twice the spacing is 480.
    QTest::newRow("Double Spacing") << QStringList{"doubleSpacing"} << Tags{0} << QByteArray("\\sl480\\slmult1")
                                    << "lineHeightMultiple" << 2.0;
    // Single Spacing takes the multiple away instead of setting it to 1: the note reads back 0, as
    // an untouched paragraph does.
    QTest::newRow("Double, then Single Spacing")
        << QStringList{"doubleSpacing", "singleSpacing"} << Tags{0, 0} << QByteArray() << "lineHeightMultiple" << 0.0;
    // Sizes are the note font's size and the steps from it.
    QTest::newRow("Bigger") << QStringList{"modifyFont"} << Tags{OGTextView::SizeUpFontAction} << QByteArray("\\fs%1")
                            << "size of the word" << 1.0;
    // For the size rows, expected is the number of points away from the note's size. The test
    // works out the real size and puts it in place of the %1.
    QTest::newRow("Bigger twice") << QStringList{"modifyFont", "modifyFont"}
                                  << Tags{OGTextView::SizeUpFontAction, OGTextView::SizeUpFontAction}
                                  << QByteArray("\\fs%1") << "size of the word" << 2.0;
    QTest::newRow("Smaller") << QStringList{"modifyFont"} << Tags{OGTextView::SizeDownFontAction}
                             << QByteArray("\\fs%1") << "size of the word" << -1.0;
    // RTF gives sizes in half points, so the first word's 18 points are \fs36.
    QTest::newRow("Copy Style of the first word, Paste Style on the middle one")
        << QStringList{"copyFont", "pasteFont"} << Tags{0, 0} << QByteArray("\\fs36\\b\\i") << "style of the word"
        << 18.0;
}

void tst_FormatMenu::paragraphAndSizeCommandsReachTheSavedRtf()
{
    QFETCH(QStringList, actions);
    QFETCH(QList<int>, tags);
    QFETCH(QByteArray, controlWord);
    QFETCH(QString, check);
    QFETCH(double, expected);

    // The first word differs from the note's font in size, bold and italic, so that Paste Style
    // has something visible to carry over.
    TextAttributes styled = OGNote::defaultFont();
    styled.fontSize = 18;
    styled.bold = true;
    styled.italic = true;
    AttributedString text(QStringLiteral("Styled"), styled);
    text.append(fromMarkup(QStringLiteral(" middle end\nSecond paragraph")));
    const auto note = showNote(text);
    QVERIFY(note);
    OGNoteTextView* view = textView();
    // The text is "Styled middle end" and a second paragraph. "Styled" takes positions 0 to 5 and
    // the space position 6, so "middle" starts at 7 and is 6 long.
    const TextRange middle{7, 6};
    for (qsizetype i = 0; i < actions.size(); ++i) {
        // Copy Style copies from the first word; everything else acts on the middle one.
        view->setSelectedRange(actions[i] == QLatin1String("copyFont") ? TextRange{0, 6} : middle);
        choose(actions[i], tags[i]);
    }
    const qreal noteSize = OGNote::defaultFont().fontSize;
    if (check == QLatin1String("size of the word")) {
        // Turns the step into the size. With a note font of 12 points, Bigger expects 13 and looks
        // for \fs26; Smaller expects 11 and looks for \fs22.
        expected += noteSize;
        controlWord.replace("%1", QByteArray::number(qRound(expected * 2)));
    }
    const QByteArray rtf = savedRtf(note);
    QVERIFY(!rtf.isEmpty());
    // The empty control word belongs to the row that goes back to single spacing. There the test
    // is that the multiple from Double Spacing is gone from the file.
    if (!controlWord.isEmpty())
        QVERIFY2(rtf.contains(controlWord), rtf.constData());
    else
        QVERIFY2(!rtf.contains("\\slmult1"), rtf.constData());

    const auto saved = savedText(note);
    QVERIFY(saved);
    const TextAttributes word = saved->attributesAt(middle.location);
    // A text without a paragraph style of its own counts as having the default one.
    const ParagraphStyle first = word.paragraphStyle ? *word.paragraphStyle : ParagraphStyle();
    // The second paragraph was never selected, so a paragraph command must have left its alignment
    // and spacing as they were.
    const TextAttributes second = saved->attributesAt(saved->string().indexOf(QStringLiteral("Second")));
    const ParagraphStyle untouched = second.paragraphStyle ? *second.paragraphStyle : ParagraphStyle();
    if (check == QLatin1String("alignment")) {
        QCOMPARE(double(first.alignment), expected);
        QCOMPARE(untouched.alignment, ParagraphStyle::Alignment::Natural);
    } else if (check == QLatin1String("lineHeightMultiple")) {
        QCOMPARE(first.lineHeightMultiple, expected);
        QCOMPARE(untouched.lineHeightMultiple, 0.0);
    } else {
        QCOMPARE(word.fontSize, expected);
        // Only Paste Style brings bold and italic along; a change of size must not leave the word
        // with both.
        QCOMPARE(word.bold && word.italic, check == QLatin1String("style of the word"));
        // Only the middle word: the space before it and the word after keep the note's size.
        QCOMPARE(saved->attributesAt(middle.location - 1).fontSize, noteSize);
        QCOMPARE(saved->attributesAt(middle.end() + 1).fontSize, noteSize);
    }
}

// Show Fonts and Show Colors open the desktop's dialogs as sheets; what is
// chosen there goes to the selection, and Cancel changes nothing.
void tst_FormatMenu::fontAndColorDialogsChangeTheSelection()
{
    const auto note = showNote(fromMarkup(QStringLiteral("one two three")));
    QVERIFY(note);
    OGNoteTextView* view = textView();
    view->setSelectedRange({4, 3});
    // Taken from the families installed on this machine, so the dialog can return exactly the
    // family that is set.
    const QString family = QFontDatabase::families().value(0);
    QVERIFY(!family.isEmpty());

    // The answers are queued before a dialog opens and used in order: a font is chosen, the font
    // dialog is cancelled, a colour is chosen.
    DialogScript dialogs;
    dialogs.answer([family](QDialog* dialog) {
        auto* fonts = qobject_cast<QFontDialog*>(dialog);
        QVERIFY(fonts);
        // The lambda runs later, when the dialog is there, and so holds its own copy of the family
        // name.
        QFont chosen(family);
        chosen.setPointSizeF(20);
        fonts->setCurrentFont(chosen);
        fonts->accept();
    });
    dialogs.answer(ui::Sheet::Cancel);
    dialogs.answer([](QDialog* dialog) {
        auto* colors = qobject_cast<QColorDialog*>(dialog);
        QVERIFY(colors);
        colors->setCurrentColor(QColor(200, 0, 0));
        colors->accept();
    });
    QTest::keyClick(view, Qt::Key_T, Qt::ControlModifier);
    // The number counts all dialogs since the script began, which is why it rises to 2 and 3
    // further down.
    QVERIFY(dialogs.waitForDialogs(1, 10000));
    // The sheet must be gone from the window before the next command, which would otherwise meet a
    // window that is still occupied.
    QTRY_VERIFY(!ui::Sheet::attachedSheet(window()));
    choose(QStringLiteral("orderFrontFontPanel"));
    QVERIFY(dialogs.waitForDialogs(2, 10000));
    QTRY_VERIFY(!ui::Sheet::attachedSheet(window()));
    choose(QStringLiteral("orderFrontColorPanel"));
    QVERIFY(dialogs.waitForDialogs(3, 10000));
    QTRY_VERIFY(!ui::Sheet::attachedSheet(window()));

    const auto saved = savedText(note);
    QVERIFY(saved);
    // Position 5 is inside "two", the selected word at 4 to 6; position 1 below is inside "one",
    // which was not selected.
    const TextAttributes word = saved->attributesAt(5);
    QCOMPARE(word.fontFamily, family);
    // Still 20 points after the second font dialog, so cancelling it has changed nothing.
    QCOMPARE(word.fontSize, 20.0);
    QCOMPARE(word.foregroundColor, QColor(200, 0, 0));
    QCOMPARE(saved->attributesAt(1).fontSize, OGNote::defaultFont().fontSize);
    // An invalid colour means that the text has none set.
    QVERIFY(!saved->attributesAt(1).foregroundColor.isValid());
}

// Each switch of the Spelling submenu shows the view's state, changes it,
// and keeps it under the note editors' name: an edit window opened later
// starts with it, and its own menu shows it.
void tst_FormatMenu::spellingSwitchesShowTheirStateAndPersistPerName_data()
{
    // The column action is the menu item's name, option the view's name for the same switch, and
    // entry the key in the user defaults under which it is kept.
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("entry");
    // Both keys are formed from the name "Note Editor". Spelling has an entry to itself, and the
    // other four switches share the one for substitutions.
    const QString spelling = OGTextView::SpellingOptionsEntryFormat.arg(QStringLiteral("Note Editor"));
    const QString substitution = OGTextView::SubstitutionOptionsEntryFormat.arg(QStringLiteral("Note Editor"));
    QTest::newRow("Check Spelling While Typing") << "toggleContinuousSpellChecking"
                                                 << "continuousSpellCheckingEnabled" << spelling;
    QTest::newRow("Smart Copy/Paste") << "toggleSmartInsertDelete"
                                      << "smartInsertDeleteEnabled" << substitution;
    QTest::newRow("Smart Quotes") << "toggleAutomaticQuoteSubstitution"
                                  << "automaticQuoteSubstitutionEnabled" << substitution;
    QTest::newRow("Smart Dashes") << "toggleAutomaticDashSubstitution"
                                  << "automaticDashSubstitutionEnabled" << substitution;
    QTest::newRow("Smart Links") << "toggleAutomaticLinkDetection"
                                 << "automaticLinkDetectionEnabled" << substitution;
}

void tst_FormatMenu::spellingSwitchesShowTheirStateAndPersistPerName()
{
    QFETCH(QString, action);
    QFETCH(QString, option);
    QFETCH(QString, entry);
    const auto note = showNote(fromMarkup(QStringLiteral("Spelt")));
    QVERIFY(note);
    OGNoteTextView* view = textView();
    QAction* item = findAction(formatMenu(), action, 0);
    QVERIFY(item);
    // The test takes the state as it finds it, so it does not depend on the defaults or on an
    // earlier row.
    const bool before = view->option(option).toBool();
    // Validates the whole submenu, as opening it does, before the first look at the item's mark.
    ui::ActionRouter::instance()->validateMenu(submenu(formatMenu(), QStringLiteral("spellingMenu")));
    QVERIFY(item->isEnabled());
    QCOMPARE(item->isChecked(), before);

    // Switched there and back, so both directions are tested and the setting ends as it began. A
    // later test needs the spelling check still on.
    for (const bool state : {!before, before}) {
        choose(action);
        QCOMPARE(view->option(option).toBool(), state);
        QVERIFY(ui::validateAction(item));
        QCOMPARE(item->isChecked(), state);
        // The entry is a map, and each switch is kept in it under its option name.
        QCOMPARE(UserDefaults::standardUserDefaults().objectForKey(entry).toMap().value(option).toBool(), state);

        // A note opened in its own window later starts with it, and its menu says so.
        auto* controller = OGEditWindowController::editWindowControllerWithObject(note, true);
        QVERIFY(controller);
        controller->showWindow();
        controller->window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(controller->window()));
        auto* editor = qobject_cast<OGNoteEditViewController*>(controller->editViewController());
        QVERIFY(editor);
        QCOMPARE(editor->textView()->option(option).toBool(), state);
        // The keyboard goes to the new editor before its menu is validated, so that the menu
        // speaks for this view and not for the one in the library window.
        editor->textView()->setFocus();
        QTRY_VERIFY(editor->textView()->hasFocus());
        auto* own = qobject_cast<QMainWindow*>(controller->window());
        QVERIFY(own && own->menuBar());
        // The edit window has a menu bar of its own, so this is a different item from the one in
        // the library window.
        QAction* ownItem = findAction(topMenu(own->menuBar(), QStringLiteral("Format")), action, 0);
        QVERIFY(ownItem);
        QVERIFY(ui::validateAction(ownItem));
        QCOMPARE(ownItem->isChecked(), state);
        // Closed and deleted before the next pass, so that the pass opens a new window that has to
        // read the setting afresh.
        controller->closeWithoutAsking();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window()));
        // The next pass chooses from the main menu bar again and expects it to act on this view.
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
    }
}

// A new note's text keeps off the view's edges and is written in the
// desktop's font size.
void tst_FormatMenu::newNoteHasMarginAndTheDesktopsSize()
{
    const auto note = showNote(AttributedString());
    QVERIFY(note);
    OGNoteTextView* view = textView();
    QTest::keyClicks(view, QStringLiteral("Typed"));
    // The margins around a document's text are those of its root frame.
    const QTextFrameFormat frame = view->document()->rootFrame()->frameFormat();
    QCOMPARE(frame.leftMargin(), frame.rightMargin());
    // Far enough from the edge for a person to see a margin.
    QVERIFY(view->cursorRect(QTextCursor(view->document())).left() >= 8);
    const auto saved = savedText(note);
    QVERIFY(saved);
    // Read back from the store, so the size is that of the saved text and not just of the display.
    QCOMPARE(saved->attributesAt(0).fontSize, QApplication::font().pointSizeF());
}

// The notes a new library starts with: nothing in them is underlined as the
// note editor checks them, and Hunspell's own en_US list of misspellings
// holds nothing but the program's name, which the checker knows.
void tst_FormatMenu::welcomeNotesAreSpeltForTheirDictionary()
{
    if (!toolInstalled(QStringLiteral("hunspell")))
        QFAIL("hunspell is not installed (scripts/setup installs it)");
    OGManagedObjectContext* context = m_controller->managedObjectContext();
    QList<objectstore::Value> found;
    for (const QString& name : {QStringLiteral("Welcome to Varnoth"), QStringLiteral("Keeping Secrets")}) {
        // The notes are looked up by name among those made at launch; no test in this class gives
        // its own notes either name.
        const auto named = context->execute(
            objectstore::FetchRequest(context->coordinator()->model()->entity(u"Note"),
                                      objectstore::Predicate::fromFormat(QStringLiteral("name == %@"), {name})));
        QVERIFY(named);
        QVERIFY2(named->size() == 1, qPrintable(name));
        found += *named;
    }
    auto* main = OGMainWindowController::sharedMainWindowController();
    for (const objectstore::Value& value : found) {
        const auto note = std::dynamic_pointer_cast<OGNote>(value.value<objectstore::ObjectRef>());
        QVERIFY(note);
        QVERIFY(main->revealItemsWithObjectIDs({note->objectID()}));
        settle();
        OGNoteTextView* view = textView();
        QVERIFY(view);
        // Makes sure that the view has moved on to this note. Otherwise the spelling of the one
        // before could be checked twice.
        QCOMPARE(view->string(), note->stringValue());
        // With the check switched off, an empty list of misspellings would prove nothing.
        QVERIFY(view->isContinuousSpellCheckingEnabled());
        // Asks for the check now, so that the ranges read next belong to this text.
        view->recheckSpelling();
        QStringList underlined;
        for (const TextRange& range : view->misspelledRanges())
            underlined << view->string().mid(range.location, range.length);
        QVERIFY2(underlined.isEmpty(), qPrintable(note->name() + QStringLiteral(": ") + underlined.join(u' ')));

        ProcessOptions options;
        // The name goes in as a line of its own, so its words are checked along with the text.
        options.input = (note->name() + u'\n' + note->stringValue()).toUtf8();
        // With -l, Hunspell prints only the words it does not know, one on each line, so a text
        // without mistakes gives no output.
        const ProcessResult listed = runProcess(
            QStringLiteral("hunspell"), {QStringLiteral("-l"), QStringLiteral("-d"), QStringLiteral("en_US")}, options);
        QVERIFY2(listed.ok(), listed.report());
        QStringList unknown = QString::fromUtf8(listed.out).split(u'\n', Qt::SkipEmptyParts);
        // Removed here only, as plain Hunspell does not know the name. The view's list above has
        // to be empty without such help.
        unknown.removeAll(QStringLiteral("Varnoth"));
        QVERIFY2(unknown.isEmpty(), qPrintable(note->name() + QStringLiteral(": ") + unknown.join(u' ')));
    }
}

void tst_FormatMenu::menusOverTheLibraryWindow()
{
    const auto note = showNote(fromMarkup(QStringLiteral("Format menu <b>over</b> the library window")));
    QVERIFY(note);
    OGNoteTextView* view = textView();
    // "Format menu " is 12 characters long, so this selects "over", the bold word.
    view->setSelectedRange({12, 4});
    auto* bar = qobject_cast<QMainWindow*>(window())->menuBar();
    QMenu* format = formatMenu();
    QVERIFY(format);
    QAction* title = format->menuAction();
    // popup returns at once, where exec would wait until the menu closes. The place is just below
    // the menu's title in the bar.
    format->popup(bar->mapToGlobal(bar->actionGeometry(title).bottomLeft()));
    QVERIFY(QTest::qWaitForWindowExposed(format));
    QMenu* font = submenu(format, QStringLiteral("fontMenu"));
    QVERIFY(font);
    // Marks the Font entry and opens its submenu at the entry's right edge, so the picture shows
    // the menus as they look in use.
    format->setActiveAction(font->menuAction());
    font->popup(format->mapToGlobal(format->actionGeometry(font->menuAction()).topRight()));
    QVERIFY(QTest::qWaitForWindowExposed(font));
    // As the menu opened: Bold checked for the bold word, everything enabled.
    QAction* bold = findAction(font, QStringLiteral("addFontTrait"), OGTextView::BoldFontTrait);
    QVERIFY(bold && bold->isEnabled() && bold->isChecked());
    QVERIFY(findAction(font, QStringLiteral("underline"), 0)->isEnabled());
    // An earlier test may have copied a style or not, depending on which tests run. So the item
    // may be off, but if it is on, there must be a copied font.
    QVERIFY(!findAction(font, QStringLiteral("pasteFont"), 0)->isEnabled() || OGTextView::hasCopiedFont());
    Screenshot::writeWindow(window(), QStringLiteral("format-menu-over-library"));
    font->hide();
    format->hide();

    // The text view's context menu offers the same font and spelling items.
    std::unique_ptr<QMenu> context(view->createContextMenu(view->cursorRect().center()));
    QMenu* contextFont = submenu(context.get(), QStringLiteral("fontMenu"));
    QMenu* contextSpelling = submenu(context.get(), QStringLiteral("spellingMenu"));
    QVERIFY(contextFont && contextSpelling);
    for (QMenu* shared :
         {submenu(format, QStringLiteral("fontMenu")), submenu(format, QStringLiteral("spellingMenu"))}) {
        QMenu* own = shared->objectName() == contextFont->objectName() ? contextFont : contextSpelling;
        // The counts are compared first, so that the index below is valid in both menus.
        QCOMPARE(own->actions().size(), shared->actions().size());
        for (qsizetype i = 0; i < own->actions().size(); ++i) {
            QCOMPARE(ui::actionName(own->actions()[i]), ui::actionName(shared->actions()[i]));
            // Each menu gives its entries mnemonics of its own as it shows.
            QCOMPARE(ui::MenuMnemonics::withoutMnemonic(own->actions()[i]->text()),
                     ui::MenuMnemonics::withoutMnemonic(shared->actions()[i]->text()));
        }
    }
    // Above the click, as a menu opens where the screen below has no room for it.
    context->popup(view->viewport()->mapToGlobal(view->cursorRect().center())
                   - QPoint(0, context->sizeHint().height()));
    // The menu must be on the screen before the submenu is placed, since the position is worked
    // out from its entry.
    QVERIFY(QTest::qWaitForWindowExposed(context.get()));
    context->setActiveAction(contextFont->menuAction());
    contextFont->popup(context->mapToGlobal(context->actionGeometry(contextFont->menuAction()).topRight()));
    QVERIFY(QTest::qWaitForWindowExposed(contextFont));
    QAction* contextBold = findAction(contextFont, QStringLiteral("addFontTrait"), OGTextView::BoldFontTrait);
    QVERIFY(contextBold && contextBold->isEnabled() && contextBold->isChecked());
    Screenshot::writeWindow(window(), QStringLiteral("note-text-context-menu"));
    // Chosen there, it acts on the view as the menu bar's does.
    contextBold->trigger();
    settle();
    // The selected word was bold everywhere, so the command takes the style off and no mark is
    // left in the text.
    QCOMPARE(markup(view->attributedString()), QStringLiteral("Format menu over the library window"));
    contextFont->hide();
    context->hide();
}

// The macro supplies the program's main function. The .moc file is included because the class with
// Q_OBJECT is declared in a source file and not in a header.
VARNOTH_TEST_MAIN(tst_FormatMenu)
#include "tst_FormatMenu.moc"
