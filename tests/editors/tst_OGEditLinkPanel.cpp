// The edit-link sheet on a real text view in a shown window: the view's Edit
// Link command opens it, a person types into its field and presses its
// buttons, and the links of the text are read back from the document.
#include "editors/panels/OGEditLinkPanelController.h"

#include "appkit/text/OGTextView.h"
#include "appkit/text/OGTextViewDelegate.h"
#include "editors/panels/OGEditLinkFieldEditor.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/WindowFrameAutosave.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"
#include "support/ui/DialogScript.h"
#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

namespace {

// One link to lay over a text before the sheet opens. The numbers are document positions, so {4,
// 7} in "Our website is new" covers "website".
struct Link
{
    int location = 0;
    int length = 0;
    QString href;
};

// "location+length href" for each stretch of text with one link.
QStringList linksOf(const OGTextView& view)
{
    // Walks the document fragment by fragment. Qt splits a link into several fragments where other
    // formatting changes inside it, so neighbours with the same href are joined into one run
    // before it is listed.
    QStringList links;
    // A negative start means that no run is open. Only start is reset by flush; current may keep
    // an old href, which does no harm because opening a run sets it again.
    int start = -1;
    int end = -1;
    QString current;
    const auto flush = [&] {
        if (start >= 0)
            links.append(QStringLiteral("%1+%2 %3").arg(start).arg(end - start).arg(current));
        start = -1;
    };
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QString href = fragment.charFormat().isAnchor() ? fragment.charFormat().anchorHref() : QString();
            // A run goes on only while the href is the same and the fragment begins where the last
            // one ended. With links at 4+2 and 6+9 the href changes at 6, so the first is written
            // out before the second opens.
            if (href.isEmpty() || href != current || fragment.position() != end)
                flush();
            if (!href.isEmpty() && start < 0) {
                start = fragment.position();
                current = href;
            }
            // Moved on for plain fragments too, so it is the end of the last fragment seen, not of
            // the last link.
            end = fragment.position() + fragment.length();
        }
        // Ends the run with the paragraph. Without this a link that reaches the end of the last
        // paragraph would never be listed, as no later fragment follows to flush it.
        flush();
    }
    return links;
}

// Sets the link straight on the document through a cursor, leaving the view's own selection alone.
// The range must lie within the text, so the text has to be set first. Merging keeps whatever
// other character formatting is there.
void addLink(OGTextView& view, const Link& link)
{
    QTextCursor cursor(view.document());
    cursor.setPosition(link.location);
    cursor.setPosition(link.location + link.length, QTextCursor::KeepAnchor);
    QTextCharFormat format;
    format.setAnchor(true);
    format.setAnchorHref(link.href);
    cursor.mergeCharFormat(format);
}

// A window with a rich text view, as the note editor shows one.
struct Editor
{
    // Owns the view as its child, so the pointer below is valid for as long as the Editor and
    // needs no delete.
    QWidget window;
    OGTextView* view = nullptr;

    Editor()
    {
        window.resize(520, 300);
        auto* layout = new QVBoxLayout(&window);
        view = new OGTextView(&window);
        layout->addWidget(view);
        window.show();
        view->setFocus();
    }
};

// Records what the view was asked before each change.
class RecordingDelegate : public OGTextViewDelegate
{
public:
    // The answer given to every question; the question is recorded either way, so refused changes
    // are counted too.
    bool allow = true;
    QList<QList<TextRange>> ranges;
    // Runs parallel to ranges: entry i of both belongs to the same question. No value, as opposed
    // to a list of texts, is what removing a link is expected to pass.
    QList<std::optional<QStringList>> replacements;

    bool textViewShouldChangeTextInRanges(OGTextView*, const QList<TextRange>& asked,
                                          const std::optional<QStringList>& texts) override
    {
        ranges.append(asked);
        replacements.append(texts);
        return allow;
    }
};

// True once no controller is left. The tests wait for this as well as for the dialog's record, so
// that they read the document after the sheet is done with it.
bool panelsClosed()
{
    return OGEditLinkPanelController::openControllers().isEmpty();
}

} // namespace

// Lets QtTest carry these types in data columns. The macro has to stand outside any namespace and
// ahead of the addColumn and QFETCH calls that use the types.
Q_DECLARE_METATYPE(Link)
Q_DECLARE_METATYPE(TextRange)

class OGEditLinkPanelTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this once before the test functions. It gives the view the function that opens
    // the sheet, which is how the view's command reaches the controller in the tests below.
    void initTestCase()
    {
        m_services.install(&OGTextView::setLinkPanelOpener, [](OGTextView* view) {
            OGEditLinkPanelController::orderFrontEditLinkPanelForTextView(view);
        });
    }

    void sheetChangesTheLinks_data();
    void sheetChangesTheLinks();
    void aViewThatRefusesKeepsItsText();
    void droppedOrPastedFilesBecomeFileURLs_data();
    void droppedOrPastedFilesBecomeFileURLs();
    void theSheetAsItOpens();

private:
    // A member and not a local of initTestCase, so it lasts through all the test functions.
    TestServices m_services;
};

// Each row streams its values in the order of the columns. A TextRange is location and length, and
// expectedLinks uses the form that linksOf writes.
void OGEditLinkPanelTest::sheetChangesTheLinks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<Link>>("links");
    QTest::addColumn<TextRange>("selection");
    // What the field shows as the sheet opens.
    QTest::addColumn<QString>("field");
    // What the person types into the field (nothing: leaves it as it is; "-": empties it).
    QTest::addColumn<QString>("typed");
    // "OK", "Cancel", "Remove Link", or "Return" typed into the field.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<QStringList>("expectedLinks");
    QTest::addColumn<TextRange>("expectedSelection");

    // 20 characters long, which is where the "0+20" of the first rows comes from.
    const QString site = QStringLiteral("https://example.org/");
    const QList<Link> website{{4, 7, site}};
    const QString sentence = QStringLiteral("Our website is new");

    QTest::newRow("insertion point in empty text inserts the link itself")
        << QString() << QList<Link>() << TextRange{0, 0} << QString() << site << "OK" << site
        << QStringList{QStringLiteral("0+20 ") + site} << TextRange{0, 20};
    QTest::newRow("Return in the field is OK")
        << QString() << QList<Link>() << TextRange{0, 0} << QString() << site << "Return" << site
        << QStringList{QStringLiteral("0+20 ") + site} << TextRange{0, 20};
    // "See: " has 5 characters and the address 11, so the new link is 5+11 and ends up selected.
    QTest::newRow("insertion point inside text inserts the link there")
        << QStringLiteral("See: ") << QList<Link>() << TextRange{5, 0} << QString() << QStringLiteral("https://a.b")
        << "OK" << QStringLiteral("See: https://a.b") << QStringList{QStringLiteral("5+11 https://a.b")}
        << TextRange{5, 11};
    QTest::newRow("a selected word becomes a link and keeps its text")
        << QStringLiteral("Read the manual now") << QList<Link>() << TextRange{9, 6} << QString()
        << QStringLiteral("https://docs.example/m") << "OK" << QStringLiteral("Read the manual now")
        << QStringList{QStringLiteral("9+6 https://docs.example/m")} << TextRange{9, 6};
    // The visible text is the old link in other case: it shows the new link.
    QTest::newRow("text showing its old link shows the new one")
        << QStringLiteral("See HTTP://Old.example here") << QList<Link>{{4, 18, QStringLiteral("http://old.example")}}
        << TextRange{4, 18} << QStringLiteral("http://old.example") << QStringLiteral("https://new.example/page")
        << "OK" << QStringLiteral("See https://new.example/page here")
        << QStringList{QStringLiteral("4+24 https://new.example/page")} << TextRange{4, 24};
    // The selection 8 to 11 covers just "ite", yet the whole link 4+7 loses its href and becomes
    // the selection.
    QTest::newRow("removing from the last characters removes the whole link")
        << sentence << website << TextRange{8, 3} << site << QString() << "Remove Link" << sentence << QStringList()
        << TextRange{4, 7};
    // The last selected character, at 5, is in the link, so the field shows that link and the
    // range grows to the link's end at 11. The start stays at 0, giving 0+11.
    QTest::newRow("a selection ending inside a link changes the whole link and what precedes it")
        << sentence << website << TextRange{0, 6} << site << QStringLiteral("https://x.example") << "OK" << sentence
        << QStringList{QStringLiteral("0+11 https://x.example")} << TextRange{0, 11};
    // The reverse of the row above: the last selected character, at 14, has no link, so the field
    // opens empty and the range is not widened. The first two characters of the old link keep it,
    // as 4+2.
    QTest::newRow("a selection starting inside a link stays as it is")
        << sentence << website << TextRange{6, 9} << QString() << QStringLiteral("https://y.example") << "OK"
        << sentence << QStringList{QStringLiteral("4+2 ") + site, QStringLiteral("6+9 https://y.example")}
        << TextRange{6, 9};
    QTest::newRow("OK with an empty field removes the link")
        << sentence << website << TextRange{4, 7} << site << QStringLiteral("-") << "OK" << sentence << QStringList()
        << TextRange{4, 7};
    // The address is typed before Cancel is pressed, so the row shows that typing alone leaves the
    // document untouched.
    QTest::newRow("Cancel changes nothing")
        << sentence << website << TextRange{4, 7} << site << QStringLiteral("https://other.example") << "Cancel"
        << sentence << QStringList{QStringLiteral("4+7 ") + site} << TextRange{4, 7};
    // With nothing selected the link around position 7 is still found. After Cancel the insertion
    // point is where it was, not widened to the link.
    QTest::newRow("the link at the insertion point fills the field")
        << sentence << website << TextRange{7, 0} << site << QString() << "Cancel" << sentence
        << QStringList{QStringLiteral("4+7 ") + site} << TextRange{7, 0};
    // The line break takes one position, so the second paragraph starts at 4. The selection 5+2
    // grows to the whole of "Two", 4+3.
    QTest::newRow("a link in the second paragraph")
        << QStringLiteral("One\nTwo words") << QList<Link>{{4, 3, site}} << TextRange{5, 2} << site
        << QStringLiteral("https://z.example") << "OK" << QStringLiteral("One\nTwo words")
        << QStringList{QStringLiteral("4+3 https://z.example")} << TextRange{4, 3};
}

void OGEditLinkPanelTest::sheetChangesTheLinks()
{
    QFETCH(QString, text);
    QFETCH(QList<Link>, links);
    QFETCH(TextRange, selection);
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, button);
    QFETCH(QString, expectedText);
    QFETCH(QStringList, expectedLinks);
    QFETCH(TextRange, expectedSelection);

    Editor editor;
    // The order matters: links and selection are positions in this text, so they can be set only
    // once it is there.
    editor.view->setString(text);
    for (const Link& link : links)
        addLink(*editor.view, link);
    editor.view->setSelectedRange(selection);
    // Connected after the text and links are in place, so that only what the sheet does is
    // counted.
    int changes = 0;
    QObject::connect(editor.view, &OGTextView::textDidChange, [&changes] { ++changes; });

    QString shown;
    DialogScript dialogs;
    // Runs while the sheet is open: notes what the field shows before touching it, then types. The
    // pressing of a button is a second answer for the same sheet, which is why a single record is
    // expected below.
    dialogs.answer([&](QDialog* sheet) {
        auto* fieldEditor = sheet->findChild<OGEditLinkFieldEditor*>();
        QVERIFY(fieldEditor);
        shown = fieldEditor->stringValue();
        if (typed == QLatin1String("-")) {
            fieldEditor->clear();
        } else if (!typed.isEmpty()) {
            // Selecting first makes the keystrokes replace the link shown instead of adding to it.
            fieldEditor->selectAll();
            QTest::keyClicks(fieldEditor, typed);
        }
        if (button == QLatin1String("Return"))
            QTest::keyClick(fieldEditor, Qt::Key_Return);
    });
    // Return has already closed the sheet from inside the field, so a second answer would have no
    // sheet to act on.
    if (button != QLatin1String("Return"))
        dialogs.answer(button);
    QVERIFY(editor.view->performAction(QStringLiteral("editLink"), nullptr));
    // The results are compared only after the dialog is recorded and its controller gone, for up
    // to five seconds.
    QVERIFY(waitFor([&] { return dialogs.records().size() == 1 && panelsClosed(); }, 5000));

    QCOMPARE(dialogs.records().first().kind, ui::DialogKind::Sheet);
    QCOMPARE(dialogs.records().first().window.data(), &editor.window);
    QCOMPARE(shown, field);
    QCOMPARE(editor.view->string(), expectedText);
    QCOMPARE(linksOf(*editor.view), expectedLinks);
    QCOMPARE(editor.view->selectedRange(), expectedSelection);
    // One change, told once; none after Cancel.
    QCOMPARE(changes, button == QLatin1String("Cancel") ? 0 : 1);
}

// A view whose delegate refuses the change keeps text and links; the
// delegate is asked with the texts that would replace the ranges.
void OGEditLinkPanelTest::aViewThatRefusesKeepsItsText()
{
    Editor editor;
    // Declared after the editor and so destroyed before it, which is why the view's delegate is
    // cleared at the end of the test.
    RecordingDelegate delegate;
    delegate.allow = false;
    editor.view->setDelegate(&delegate);
    editor.view->setString(QStringLiteral("Go to http://old.example now"));
    addLink(*editor.view, {6, 18, QStringLiteral("http://old.example")});
    editor.view->setSelectedRange({6, 18});

    // Calls the controller directly, with no sheet. The visible text is the old link itself, so
    // applying a new one would replace the text as well, and the delegate is asked with that new
    // text.
    OGEditLinkPanelController::applyLink(editor.view, QStringLiteral("https://new.example"));
    OGEditLinkPanelController::removeLinkFromText(editor.view);
    QCOMPARE(editor.view->string(), QStringLiteral("Go to http://old.example now"));
    QCOMPARE(linksOf(*editor.view), QStringList{QStringLiteral("6+18 http://old.example")});
    // Exactly one question for each of the two calls; setting up the text and link asked none.
    QCOMPARE(delegate.ranges.size(), 2);
    QCOMPARE(delegate.ranges.at(0), (QList<TextRange>{{6, 18}}));
    QCOMPARE(delegate.replacements.at(0),
             std::optional<QStringList>(QStringList{QStringLiteral("https://new.example")}));
    // Removing a link leaves the characters as they are, so there is no replacement text to offer.
    QCOMPARE(delegate.replacements.at(1), std::nullopt);

    // The same call now succeeds, which shows that the refusal alone held it back before.
    delegate.allow = true;
    OGEditLinkPanelController::applyLink(editor.view, QStringLiteral("https://new.example"));
    QCOMPARE(editor.view->string(), QStringLiteral("Go to https://new.example now"));
    editor.view->setDelegate(nullptr);
}

void OGEditLinkPanelTest::droppedOrPastedFilesBecomeFileURLs_data()
{
    QTest::addColumn<bool>("drop");
    QTest::newRow("dropped") << true;
    QTest::newRow("pasted") << false;
}

// Two files give two file URLs, one per line, over the field's selection;
// Python's pathlib writes the same URLs for the same paths.
void OGEditLinkPanelTest::droppedOrPastedFilesBecomeFileURLs()
{
    QFETCH(bool, drop);
    QTemporaryDir folder;
    const QStringList paths{folder.filePath(QStringLiteral("Trip plan.txt")),
                            folder.filePath(QStringLiteral("Café notes.rtf"))};
    for (const QString& path : paths) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const ProcessResult python = runPython(
        QStringLiteral("import pathlib, sys\nprint('\\n'.join(pathlib.Path(p).as_uri() for p in sys.argv[1:]))"),
        paths);
    QVERIFY2(python.ok(), python.report().constData());
    // Trimming drops the line break that print adds at the end; the one between the two URLs
    // stays.
    const QString expected = QString::fromUtf8(python.out).trimmed();

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new OGEditLinkFieldEditor(&window);
    layout->addWidget(field);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A paste replaces the selection; a drop goes where it is dropped.
    if (!drop) {
        field->setStringValue(QStringLiteral("old"));
        field->selectAll();
    }

    auto* files = new QMimeData;
    files->setUrls({QUrl::fromLocalFile(paths.at(0)), QUrl::fromLocalFile(paths.at(1))});
    files->setText(paths.join(u'\n')); // a file manager offers the paths as text too
    if (drop) {
        // Drag events go to the viewport, the child widget that receives them in a Qt scroll area.
        // The enter event comes first, as in a real drag, and has to be accepted before a drop
        // would follow.
        const QPointF at = field->viewport()->rect().center();
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, files, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(field->viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent dropped(at, Qt::CopyAction, files, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(field->viewport(), &dropped);
        // A drop event does not own its data, so it is freed here. In the other branch the
        // clipboard takes ownership, and deleting it there would free it twice.
        delete files;
    } else {
        QApplication::clipboard()->setMimeData(files);
        field->setFocus();
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    }
    // Checked ahead of the full comparison, so that paths pasted as text next to the URLs would
    // show up as a wrong line count.
    QCOMPARE(field->stringValue().split(u'\n').size(), 2);
    QCOMPARE(field->stringValue(), expected);

    // Text that names no file stays plain text.
    auto* text = new QMimeData;
    text->setHtml(QStringLiteral("<b>https://bold.example</b>"));
    text->setText(QStringLiteral("https://bold.example"));
    // Everything is selected, so the paste has to replace both file URLs and leave the new address
    // alone in the field.
    field->selectAll();
    QApplication::clipboard()->setMimeData(text);
    field->paste();
    QCOMPARE(field->stringValue(), QStringLiteral("https://bold.example"));
}

// The sheet as a person sees it (screenshot), with its frame kept under its
// autosave name once it has gone.
void OGEditLinkPanelTest::theSheetAsItOpens()
{
    Editor editor;
    editor.view->setString(QStringLiteral("Plans for the trip: see the itinerary."));
    addLink(*editor.view, {27, 9, QStringLiteral("https://travel.example/itinerary")});
    editor.view->setSelectedRange({30, 0});
    QVERIFY(QTest::qWaitForWindowExposed(&editor.window));

    DialogScript dialogs;
    QStringList buttons;
    dialogs.answer([&](QDialog* sheet) {
        // The record already exists while the sheet is open. The names are copied out here and
        // compared after it has closed, and their order counts.
        buttons = dialogs.records().first().buttons;
        Screenshot::writeWindow(&editor.window, QStringLiteral("editlink-sheet"));
        auto* field = sheet->findChild<OGEditLinkFieldEditor*>();
        // The window manager activates the sheet in its own time.
        QVERIFY(waitFor([field] { return QApplication::focusWidget() == field; }, 5000));
    });
    // The callback leaves the sheet open, so this second answer closes it.
    dialogs.answer(QStringLiteral("Cancel"));
    editor.view->editLink();
    QVERIFY(waitFor([&] { return dialogs.records().size() == 1 && panelsClosed(); }, 5000));
    QCOMPARE(buttons, (QStringList{QStringLiteral("Remove Link"), QStringLiteral("Cancel"), QStringLiteral("OK")}));
    QVERIFY(ui::WindowFrameAutosave::hasSavedFrame(OGEditLinkPanelController::FrameAutosaveName));
}

// Supplies the program's main. The moc include has to follow because the Q_OBJECT class is
// declared in this source file and not in a header.
VARNOTH_TEST_MAIN(OGEditLinkPanelTest)
#include "tst_OGEditLinkPanel.moc"
