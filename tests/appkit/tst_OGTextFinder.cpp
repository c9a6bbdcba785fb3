/*
 * Tests text finding and replacing from the bare string search up to the shared finder, its panel
 * and menu items. The lower tests call the search directly and compare it with a table and with a
 * slow reference search. The others show a window with a text view, set the finder's strings and
 * options, run an action, and then read the view's text and selection, the status text and the
 * beep count. Small fake targets, providers and delegates stand in where a view must refuse,
 * answer late or support only finding. The finder and the find buffer are shared, so both are
 * reset around each test.
 */
#include "appkit/text/OGFindBuffer.h"
#include "appkit/text/OGTextFinder.h"
#include "appkit/text/OGTextFinderTarget.h"
#include "appkit/text/OGTextView.h"
#include "appkit/text/OGTextViewDelegate.h"
#include "appkit/text/OGTextViewFinderTarget.h"
#include "appkit/text/TextFinderStringExtensions.h"
#include "platform/ui/Actions.h"
#include "platform/ui/Binding.h"
#include "platform/ui/ObjectController.h"
#include "platform/ui/Sound.h"
#include "platform/ui/ValidatedItem.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/ui/Screenshot.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStandardItemModel>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <memory>

namespace {

// The search as it was first written: after a rejected occurrence the range
// only shrinks by one character at the side where the search starts. The
// faster search must give exactly its results.
std::optional<TextRange> narrowingReference(const QString& string, const QString& target, unsigned options,
                                            int matchType, TextRange range)
{
    // Rejected occurrences are met again until the range no longer holds them. In "concat cat", a
    // whole-word search for "cat" finds 3, rejects it, and starts over from 1, 2 and 3; only from
    // 4 does it see 7 and accept it.
    const bool backwards = options & OGTextFinderBackwardsSearch;
    const Qt::CaseSensitivity sensitivity =
        (options & OGTextFinderCaseInsensitiveSearch) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // Each round shortens the range by one, so the loop ends at the latest when the range is
    // shorter than the target. An empty target is turned away at once.
    for (;;) {
        if (target.isEmpty() || range.length < target.size())
            return std::nullopt;
        const QStringView window = QStringView(string).mid(range.location, range.length);
        // The index counts from the start of the window, so the range's location has to be added
        // to get a place in the string.
        const qsizetype at =
            backwards ? window.lastIndexOf(target, -1, sensitivity) : window.indexOf(target, 0, sensitivity);
        if (at < 0)
            return std::nullopt;
        const TextRange found{range.location + int(at), int(target.size())};
        // The occurrence is judged against the whole string, so characters just outside the range
        // still decide whether it is a word. Contains needs no such look at its neighbours.
        if (matchType == OGTextFinderMatchContains || occurrenceMatches(string, found, matchType))
            return found;
        // Backwards the range gives up its last character and keeps its start; forwards it gives
        // up its first, so the location moves on as the length shrinks.
        range =
            backwards ? TextRange{range.location, range.length - 1} : TextRange{range.location + 1, range.length - 1};
    }
}

// A target that can only find, as PDF and web views are: it finds nothing
// and has no mask, no replace and no selection.
class FindOnlyTarget : public OGTextFinderTarget
{
public:
    explicit FindOnlyTarget(QWidget* view) : m_view(view) {}
    bool respondsTo(Operation operation) const override { return operation == Operation::Find; }
    bool findString(const QString&, int matchType, bool, bool, bool) override
    {
        lastMatchType = matchType;
        return true;
    }
    QWidget* view() const override { return m_view; }
    int lastMatchType = 0;

private:
    QWidget* m_view;
};

// A target that searches elsewhere: it answers when the test says so.
class LaterTarget : public OGTextFinderTarget
{
public:
    explicit LaterTarget(QWidget* view) : m_view(view) {}
    bool respondsTo(Operation operation) const override
    {
        // Both kinds of find are offered, so the test can see which one the finder prefers.
        return operation == Operation::Find || operation == Operation::FindWithCompletion;
    }
    bool findString(const QString&, int, bool, bool, bool) override
    {
        // Counted so that a test can show that this path was not taken.
        ++synchronousFinds;
        return true;
    }
    void findString(const QString&, int, bool, bool backwards, bool, const FindCompletion& completion) override
    {
        lastBackwards = backwards;
        // Keeps the completion without calling it, which leaves the find open until answer() is
        // called.
        pending = completion;
    }
    QWidget* view() const override { return m_view; }
    // Empties the pending completion before calling it, so a completion that starts another find
    // can store a new one without losing it. A find must be pending when this is called.
    void answer(bool found) { std::exchange(pending, {})(found); }
    FindCompletion pending;
    int synchronousFinds = 0;
    bool lastBackwards = false;

private:
    QWidget* m_view;
};

// Holds a replaceable target; a null one is an answer too, which targetResolution() uses.
class Provider : public OGTextFinderTargetProvider
{
public:
    OGTextFinderTarget* textFinderTarget() const override { return target; }
    OGTextFinderTarget* target = nullptr;
};

class RefusingDelegate : public OGTextViewDelegate
{
public:
    bool textViewShouldChangeTextInRanges(OGTextView*, const QList<TextRange>& ranges,
                                          const std::optional<QStringList>& replacements) override
    {
        // Records the question before refusing, so a test can check what was asked and how often.
        // A change without replacement strings is recorded with an empty list.
        asked.append({ranges, replacements.value_or(QStringList())});
        return false;
    }
    QList<std::pair<QList<TextRange>, QStringList>> asked;
};

// Turns "nothing found" into -1, since 0 is a valid place, so that the data tables can hold plain
// integers.
int location(const std::optional<TextRange>& range)
{
    return range ? range->location : -1;
}

} // namespace

// A model object with one text, as a note's is.
class NoteModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)

public:
    QString text() const { return m_text; }
    void setText(const QString& text)
    {
        // Setting the same text emits nothing, which keeps a bound view that writes its value back
        // from starting another round of notifications.
        if (text == m_text)
            return;
        m_text = text;
        emit textChanged();
    }

signals:
    void textChanged();

private:
    QString m_text;
};

// Each test gets a fresh finder and usually a fresh window. Actions go through the finder's public
// calls or its panel's widgets, and the results are read back from the view, so most tests cover
// the whole path between them.
class tst_OGTextFinder : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void findInString_data();
    void findInString();
    void skippingRejectedOccurrencesFindsWhatNarrowingFound();
    void findBufferMatchTypes();

    void findInTextView_data();
    void findInTextView();
    void replaceAllKeepsAttributesAndIsOneUndoStep();
    void replaceAllInSelectionTouchesOnlyOccurrencesInside();
    void replaceAndFindGoesOnAfterTheReplacement();
    void readOnlyViewRefusesReplacing();
    void refusedChangeReplacesNothing();
    void replaceAllFromThePanelReachesTheBoundModel();
    void textViewDelegateRefusesReplacing();
    void notFoundBeeps_data();
    void notFoundBeeps();
    void targetResolution();

    void panelFollowsFinderThroughBindings();
    void findOnlyTargetAllowsOnlyContains();
    void laterTargetAnswersThroughItsCompletion();
    void altTurnsReplaceAllIntoInSelection();
    void typedFindStringSurvivesActivation();
    void findBufferOptionsAreRead();
    void useSelectionForFind();
    void menuValidation();
    void menuItemsReachTheFinderThroughTheResponderChain();
    void screenshot();

private:
    // A main window with a rich text view holding `text`, active, the view
    // focused.
    QTextEdit* showTextView(const QString& text);
    static OGTextFinder* finder() { return OGTextFinder::sharedTextFinder(); }
    static void select(QTextEdit* view, int location, int length)
    {
        // textCursor() returns a copy, so the changed cursor must be set again. The first
        // setPosition() moves the anchor too, the second leaves it behind, and the caret ends up
        // at the end of the selection.
        QTextCursor cursor = view->textCursor();
        cursor.setPosition(location);
        cursor.setPosition(location + length, QTextCursor::KeepAnchor);
        view->setTextCursor(cursor);
    }
    static TextRange selection(QTextEdit* view)
    {
        const QTextCursor cursor = view->textCursor();
        // Start and end come in text order whichever way the selection was made, so the result
        // does not depend on the direction of a search.
        return {cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
    }

    std::unique_ptr<QWidget> m_window;
    std::optional<StartsAfresh<&OGTextFinder::resetSharedTextFinder>> m_textFinder;
};

void tst_OGTextFinder::init()
{
    // The buffer is cleared before the finder starts afresh, because a new finder reads the buffer
    // at once and would take over the last test's string.
    OGFindBuffer::shared().clear();
    ui::resetBeepCount();
    m_textFinder.emplace();
}

void tst_OGTextFinder::cleanup()
{
    // The finder goes while the window and its view still exist, and the buffer is cleared last,
    // after anything the finder may have written to it.
    m_textFinder.reset();
    m_window.reset();
    OGFindBuffer::shared().clear();
}

QTextEdit* tst_OGTextFinder::showTextView(const QString& text)
{
    // Replacing the pointer destroys a window left from an earlier call. The layout hands the view
    // to the window, so callers must not delete it.
    m_window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(m_window.get());
    auto* view = new QTextEdit;
    view->setPlainText(text);
    layout->addWidget(view);
    m_window->resize(400, 300);
    m_window->show();
    m_window->activateWindow();
    // QVERIFY cannot be used in a function that returns a value, so failure is reported as null
    // and each caller checks for it.
    if (!QTest::qWaitForWindowActive(m_window.get()))
        return nullptr;
    view->setFocus();
    return view;
}

void tst_OGTextFinder::findInString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("target");
    // The types seen in the rows are 1 for contains, 2 for starts with, 4 for ends with and 8 for
    // whole word.
    QTest::addColumn<int>("matchType");
    QTest::addColumn<bool>("backwards");
    QTest::addColumn<bool>("wrap");
    // The selection is where the search begins: forwards it goes on after it, backwards before it.
    QTest::addColumn<int>("selectionLocation");
    QTest::addColumn<int>("selectionLength");
    QTest::addColumn<int>("found");

    // One-letter names keep the two flags of each row, backwards and then wrap, short enough to
    // read as columns.
    const bool F = false;
    const bool T = true;
    QTest::newRow("whole word skips the end of concat") << "concat cat"
                                                        << "cat" << 8 << F << F << 0 << 0 << 7;
    // The match at 0 is followed by a digit, so it is no whole word, and wrapping finds nothing
    // better.
    QTest::newRow("digits are word characters") << "cat9"
                                                << "cat" << 8 << F << T << 0 << 0 << -1;
    QTest::newRow("underscore is no word character") << "_cat"
                                                     << "cat" << 2 << F << F << 0 << 0 << 1;
    // The "cat" at 0 is followed by "s" and fails; "concat" starts at 5, so the one that ends it
    // is at 5 + 3 = 8.
    QTest::newRow("ends with") << "cats concat"
                               << "cat" << 4 << F << F << 0 << 0 << 8;
    QTest::newRow("contains takes the first") << "concat cat"
                                              << "cat" << 1 << F << F << 0 << 0 << 3;
    // Starting from the end, the search meets the "cat" inside "concat" at 7 first, rejects it for
    // the "n" before it, and goes on to 0.
    QTest::newRow("backwards whole word") << "cat concat"
                                          << "cat" << 8 << T << F << 10 << 0 << 0;
    // The last word is selected, so the search looks only at what lies before 8 and takes the
    // nearest occurrence, 4, not the first.
    QTest::newRow("backwards from inside") << "cat cat cat"
                                           << "cat" << 1 << T << F << 8 << 3 << 4;
    QTest::newRow("case-insensitive") << "A CAT"
                                      << "cat" << 8 << F << F << 0 << 0 << 2;
    // The selected occurrence itself does not count as a new find, even when the search wraps all
    // the way round to it.
    QTest::newRow("only occurrence with wrap is not found") << "a cat here"
                                                            << "cat" << 1 << F << T << 2 << 3 << -1;
    QTest::newRow("only occurrence backwards with wrap") << "a cat here"
                                                         << "cat" << 1 << T << T << 2 << 3 << -1;
    // Nothing follows the selection at 8, so the search begins again at the front and finds 0.
    QTest::newRow("wrap finds the earlier one") << "cat and cat"
                                                << "cat" << 1 << F << T << 8 << 3 << 0;
    QTest::newRow("wrap backwards finds the later one") << "cat and cat"
                                                        << "cat" << 1 << T << T << 0 << 3 << 8;
    QTest::newRow("no wrap stops at the end") << "cat and cat"
                                              << "cat" << 1 << F << F << 8 << 3 << -1;
    QTest::newRow("empty find string finds nothing") << "abc"
                                                     << "" << 1 << F << T << 0 << 0 << -1;
    QTest::newRow("empty find string, whole word") << "a b"
                                                   << "" << 8 << F << T << 1 << 0 << -1;
    // The text equals the target and still is not found: a type that is not one of the known
    // values matches nothing.
    QTest::newRow("no such match type") << "cat"
                                        << "cat" << 3 << F << T << 0 << 0 << -1;
    // This letter takes two UTF-16 units, so "cat" begins at 2. The unit just before it is only
    // half of a character, and the search has to read the whole one to see that it is a letter.
    QTest::newRow("letter outside the BMP is a word character")
        << QString::fromUcs4(U"\U0001D400cat") << "cat" << 2 << F << F << 0 << 0 << -1;
    QTest::newRow("accented letter is a word character")
        << QString::fromUtf8("écat cat") << "cat" << 2 << F << F << 0 << 0 << 5;
    // The accent at 3 belongs to the word, so the first "cat" does not end there. After the space
    // at 4 the second one is found at 5.
    QTest::newRow("combining mark is a word character")
        << QString::fromUtf8("cat\u0301 cat") << "cat" << 8 << F << F << 0 << 0 << 5;
}

void tst_OGTextFinder::findInString()
{
    QFETCH(QString, text);
    QFETCH(QString, target);
    QFETCH(int, matchType);
    QFETCH(bool, backwards);
    QFETCH(bool, wrap);
    QFETCH(int, selectionLocation);
    QFETCH(int, selectionLength);
    QFETCH(int, found);

    // Each row searches without regard to case; only the direction varies.
    const unsigned options = OGTextFinderCaseInsensitiveSearch | (backwards ? OGTextFinderBackwardsSearch : 0u);
    QCOMPARE(location(findString(text, target, options, matchType, wrap, {selectionLocation, selectionLength})), found);
}

void tst_OGTextFinder::skippingRejectedOccurrencesFindsWhatNarrowingFound()
{
    // Texts of few letters, so that occurrences overlap and touch each other.
    const QString alphabet = QStringLiteral("caat _9C");
    const QStringList targets{QStringLiteral("a"), QStringLiteral("aa"), QStringLiteral("cat"), QStringLiteral("ca"),
                              QStringLiteral("t c")};
    // Fixed seeds make a failure repeatable, and the message gives the seed, text and options. In
    // all 60 seeds, 5 targets, 5 types and 4 option values make 6000 comparisons.
    for (quint32 seed = 1; seed <= 60; ++seed) {
        QRandomGenerator random(seed);
        QString text;
        // The upper bound is exclusive, so texts are 1 to 79 characters long and often shorter
        // than a target.
        const int length = random.bounded(1, 80);
        for (int i = 0; i < length; ++i)
            text += alphabet.at(random.bounded(int(alphabet.size())));
        for (const QString& target : targets) {
            // The value 5 is none of the four single types; both searches must agree on it as
            // well.
            for (int matchType : {1, 2, 4, 8, 5}) {
                // The four combinations of two option bits, 1 and 4.
                for (unsigned options : {0u, 1u, 4u, 5u}) {
                    // The start may equal the length, and the range may be empty or reach exactly
                    // to the end. With 10 characters and start 10, bounded(1) leaves only length
                    // 0.
                    const int start = random.bounded(length + 1);
                    const TextRange range{start, random.bounded(length - start + 1)};
                    const auto expected = narrowingReference(text, target, options, matchType, range);
                    const auto actual = findString(text, target, options, matchType, range);
                    if (expected != actual)
                        QFAIL(qPrintable(QStringLiteral("seed %1 text \"%2\" target \"%3\" type %4 options %5")
                                             .arg(seed)
                                             .arg(text, target)
                                             .arg(matchType)
                                             .arg(options)));
                }
            }
        }
    }
}

void tst_OGTextFinder::findBufferMatchTypes()
{
    // The two numberings differ in order: types 1, 2, 4, 8 become 0, 1, 3, 2, so 4 and 8 swap
    // places. Values that are no type, here 0, 3 and 16, are written as 0.
    const std::pair<int, unsigned> written[] = {{1, 0}, {2, 1}, {4, 3}, {8, 2}, {0, 0}, {3, 0}, {16, 0}};
    for (const auto& [matchType, substringMatch] : written)
        QCOMPARE(OGFindBuffer::substringMatchForMatchType(matchType), substringMatch);
    // Reading reverses the table, and numbers outside it, 4 and 99 here, give type 1, so a foreign
    // entry still leads to a usable type.
    const std::pair<unsigned, int> read[] = {{0, 1}, {1, 2}, {2, 8}, {3, 4}, {4, 1}, {99, 1}};
    for (const auto& [substringMatch, matchType] : read)
        QCOMPARE(OGFindBuffer::matchTypeForSubstringMatch(substringMatch), matchType);
}

void tst_OGTextFinder::findInTextView_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("matchType");
    QTest::addColumn<bool>("backwards");
    QTest::addColumn<QList<int>>("selections");

    // Successive finds from the start; -1 is "Not found" (the selection stays).
    QTest::newRow("whole word") << "concat cat" << 8 << false << QList<int>{7, -1};
    // Wrapping is left at the finder's default, so the third find starts after 7, reaches the end
    // and returns to 0.
    QTest::newRow("contains wraps around") << "cat concat" << 1 << false << QList<int>{0, 7, 0};
    QTest::newRow("backwards wraps to the end") << "cat concat" << 1 << true << QList<int>{7, 0, 7};
    // The first find selects the only occurrence; the second has nowhere else to go and fails
    // instead of selecting it again.
    QTest::newRow("only occurrence") << "the cat" << 1 << false << QList<int>{4, -1};
    QTest::newRow("starts with") << "_cat concat" << 2 << false << QList<int>{1, -1};
}

void tst_OGTextFinder::findInTextView()
{
    QFETCH(QString, text);
    QFETCH(int, matchType);
    QFETCH(bool, backwards);
    QFETCH(QList<int>, selections);

    QTextEdit* view = showTextView(text);
    QVERIFY(view);
    finder()->setFindString(QStringLiteral("cat"));
    finder()->setMatchType(matchType);
    // Remembers the last successful place, since a failed find must leave the selection there. For
    // "whole word" the second step expects failure with {7, 3} still selected.
    int last = 0;
    for (int expected : selections) {
        // Reset at each step, so a failed find shows exactly one beep and a successful one none,
        // whatever came before.
        ui::resetBeepCount();
        const bool found = backwards ? finder()->findPrevious() : finder()->findNext();
        QCOMPARE(found, expected >= 0);
        QCOMPARE(finder()->lastFindWasSuccessful(), expected >= 0);
        QCOMPARE(ui::beepCount(), expected >= 0 ? 0 : 1);
        if (expected >= 0)
            last = expected;
        QCOMPARE(selection(view), (TextRange{last, 3}));
    }
}

void tst_OGTextFinder::replaceAllKeepsAttributesAndIsOneUndoStep()
{
    QTextEdit* view = showTextView(QString());
    QVERIFY(view);
    // Made from the document and not from the widget, so three runs with different formats can be
    // inserted one after the other.
    QTextCursor cursor(view->document());
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    QTextCharFormat italic;
    italic.setFontItalic(true);
    cursor.insertText(QStringLiteral("a"), bold);
    cursor.insertText(QStringLiteral("X"), QTextCharFormat());
    cursor.insertText(QStringLiteral("a"), italic);
    // Building the text left undo steps of its own. With them gone, having nothing more to undo
    // after one undo proves that the replacement was a single step.
    view->document()->clearUndoRedoStacks();

    finder()->setFindString(QStringLiteral("a"));
    finder()->setReplaceString(QStringLiteral("xy"));
    finder()->setCaseInsensitive(false);
    finder()->performFindPanelAction(OGTextFinder::ReplaceAllTag);
    // Both letters "a" grow to two characters, so the second replacement also has to allow for the
    // shift caused by the first.
    QCOMPARE(view->toPlainText(), QStringLiteral("xyXxy"));
    QCOMPARE(ui::beepCount(), 0);
    const auto formatAt = [view](int position) {
        QTextCursor at(view->document());
        // charFormat() describes the character before the cursor, so the cursor is placed one
        // further on to read the one at the given position.
        at.setPosition(position + 1);
        return at.charFormat();
    };
    // Each replacement takes the format of what it replaces: characters 0 and 1 are bold, the "X"
    // at 2 is plain, and 3 and 4 are italic.
    const bool boldAt[] = {true, true, false, false, false};
    const bool italicAt[] = {false, false, false, true, true};
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(formatAt(i).fontWeight() == QFont::Bold, boldAt[i]);
        QCOMPARE(formatAt(i).fontItalic(), italicAt[i]);
    }

    // One undo brings back the text and its attributes, and there is nothing more to undo.
    view->document()->undo();
    QCOMPARE(view->toPlainText(), QStringLiteral("aXa"));
    QVERIFY(!view->document()->isUndoAvailable());
    QVERIFY(formatAt(0).fontWeight() == QFont::Bold);
    QVERIFY(formatAt(2).fontItalic());
}

void tst_OGTextFinder::replaceAllInSelectionTouchesOnlyOccurrencesInside()
{
    QTextEdit* view = showTextView(QStringLiteral("ab ab ab ab"));
    QVERIFY(view);
    // From inside the first "ab" to inside the last: only the middle two lie wholly within.
    select(view, 1, 9);
    finder()->setFindString(QStringLiteral("ab"));
    finder()->setReplaceString(QStringLiteral("Z"));
    finder()->performFindPanelAction(OGTextFinder::ReplaceAllInSelectionTag);
    QCOMPARE(view->toPlainText(), QStringLiteral("ab Z Z ab"));

    // Nothing in the selection: "Not found", and the text stays.
    select(view, 0, 1);
    finder()->performFindPanelAction(OGTextFinder::ReplaceAllInSelectionTag);
    QCOMPARE(view->toPlainText(), QStringLiteral("ab Z Z ab"));
    QCOMPARE(finder()->statusString(), QStringLiteral("Not found"));
    // Only the second action beeps. The count was reset before the test, so 1 also shows that the
    // successful replacement was silent.
    QCOMPARE(ui::beepCount(), 1);
}

void tst_OGTextFinder::replaceAndFindGoesOnAfterTheReplacement()
{
    QTextEdit* view = showTextView(QStringLiteral("a a a"));
    QVERIFY(view);
    finder()->setFindString(QStringLiteral("a"));
    // The replacement contains the find string, so a search that went on inside it would find the
    // new text at once.
    finder()->setReplaceString(QStringLiteral("aa"));
    finder()->setWrapsAround(false);
    QVERIFY(finder()->findNext());
    finder()->performFindPanelAction(OGTextFinder::ReplaceAndFindTag);
    QCOMPARE(view->toPlainText(), QStringLiteral("aa a a"));
    // After the replacement the text is "aa a a" and the search continues at 2, giving 3. Had it
    // continued at 1, the second letter of the replacement would have been selected.
    QCOMPARE(selection(view), (TextRange{3, 1}));
    // Replace alone changes the selected occurrence and does not search on, so the last "a" stays.
    finder()->performFindPanelAction(OGTextFinder::ReplaceTag);
    QCOMPARE(view->toPlainText(), QStringLiteral("aa aa a"));
    QCOMPARE(finder()->statusString(), QString());
}

void tst_OGTextFinder::readOnlyViewRefusesReplacing()
{
    QTextEdit* view = showTextView(QStringLiteral("cat"));
    QVERIFY(view);
    view->setReadOnly(true);
    finder()->setFindString(QStringLiteral("cat"));
    finder()->setReplaceString(QStringLiteral("dog"));
    finder()->performFindPanelAction(OGTextFinder::ReplaceAllTag);
    QCOMPARE(view->toPlainText(), QStringLiteral("cat"));
    // For Replace All a refusal looks like finding nothing, while finding itself still works in a
    // read-only view, as the next step shows.
    QCOMPARE(finder()->statusString(), QStringLiteral("Not found"));
    QVERIFY(finder()->findNext());
    finder()->performFindPanelAction(OGTextFinder::ReplaceTag);
    QCOMPARE(view->toPlainText(), QStringLiteral("cat"));
    // The status was cleared by the successful find, and a refused single Replace does not set it
    // again.
    QCOMPARE(finder()->statusString(), QString());
}

void tst_OGTextFinder::refusedChangeReplacesNothing()
{
    QTextEdit* view = showTextView(QStringLiteral("cat and cat"));
    QVERIFY(view);
    QList<std::pair<TextRange, QString>> asked;
    bool agree = false;
    OGTextViewFinderTarget::forTextView(view)->setShouldChangeText(
        [&](const TextRange& range, const QString& replacement) {
            asked.append({range, replacement});
            return agree;
        });
    finder()->setFindString(QStringLiteral("cat"));
    finder()->setReplaceString(QStringLiteral("dog"));
    finder()->replaceAll();
    QCOMPARE(view->toPlainText(), QStringLiteral("cat and cat"));
    // The refused change is reported as a failure, with one beep.
    QCOMPARE(ui::beepCount(), 1);
    // The whole span from the first occurrence to the last, as it would become.
    QCOMPARE(asked.value(0), std::make_pair(TextRange{0, 11}, QStringLiteral("dog and dog")));
    // The same request now goes through, which shows that it was the answer alone that held it
    // back.
    agree = true;
    finder()->replaceAll();
    QCOMPARE(view->toPlainText(), QStringLiteral("dog and dog"));
}

void tst_OGTextFinder::replaceAllFromThePanelReachesTheBoundModel()
{
    // Called only for its active window; the view tested here is the bound one added next to it.
    QVERIFY(showTextView(QString()));
    auto* view = new OGTextView;
    m_window->layout()->addWidget(view);
    view->show();
    NoteModel note;
    note.setText(QStringLiteral("a cat and a cat"));
    ui::ObjectController controller;
    controller.setContentQObject(&note);
    // The view is bound through a controller, so its text reaches the note by way of
    // "selection.text" and setText().
    ui::bind(view, QStringLiteral("value"), &controller, QStringLiteral("selection.text"));
    QCOMPARE(view->string(), QStringLiteral("a cat and a cat"));
    view->setFocus();

    finder()->orderFrontFindPanel();
    // The panel takes the keyboard from the view. The replacement therefore has to reach the model
    // without the view losing focus to end an edit.
    QVERIFY(QTest::qWaitForWindowActive(finder()->findPanel(false)));
    finder()->findStringField()->setText(QStringLiteral("cat"));
    finder()->replaceStringField()->setText(QStringLiteral("dog"));
    // The panel keeps the keyboard while Replace All runs.
    finder()->replaceAllButton()->click();
    QCOMPARE(view->string(), QStringLiteral("a dog and a dog"));
    // The view alone would not prove much; the note must hold the new text as well.
    QCOMPARE(note.text(), QStringLiteral("a dog and a dog"));
}

void tst_OGTextFinder::textViewDelegateRefusesReplacing()
{
    QVERIFY(showTextView(QString()));
    auto* view = new OGTextView;
    m_window->layout()->addWidget(view);
    view->show();
    view->setString(QStringLiteral("one cat, two cats"));
    RefusingDelegate delegate;
    // The delegate lives on the stack of this test while the view lives until cleanup(), so it is
    // taken off again at the end.
    view->setDelegate(&delegate);
    view->setFocus();

    finder()->setFindString(QStringLiteral("cat"));
    finder()->setReplaceString(QStringLiteral("dog"));
    finder()->performFindPanelAction(OGTextFinder::ReplaceAllTag);
    QCOMPARE(view->string(), QStringLiteral("one cat, two cats"));
    QCOMPARE(finder()->statusString(), QStringLiteral("Not found"));
    QCOMPARE(ui::beepCount(), 1);
    // Asked once, for the span from the first occurrence to the last as it would read.
    QCOMPARE(delegate.asked.size(), 1);
    // The first "cat" is at 4 and the second at 13 to 16, so the span is 12 long. The final "s"
    // lies outside it and is missing from the proposed text.
    QCOMPARE(delegate.asked.at(0).first, QList<TextRange>{(TextRange{4, 12})});
    QCOMPARE(delegate.asked.at(0).second, QStringList{QStringLiteral("dog, two dog")});

    // Replace is refused as quietly.
    QVERIFY(finder()->findNext());
    finder()->performFindPanelAction(OGTextFinder::ReplaceTag);
    QCOMPARE(view->string(), QStringLiteral("one cat, two cats"));
    // The find before it succeeded and cleared the status, and the refusal leaves it empty.
    QCOMPARE(finder()->statusString(), QString());
    view->setDelegate(nullptr);
}

void tst_OGTextFinder::notFoundBeeps_data()
{
    QTest::addColumn<QString>("findString");
    QTest::addColumn<bool>("withTarget");
    QTest::newRow("absent string") << "zebra" << true;
    QTest::newRow("empty string") << "" << true;
    QTest::newRow("no target") << "cat" << false;
}

void tst_OGTextFinder::notFoundBeeps()
{
    QFETCH(QString, findString);
    QFETCH(bool, withTarget);
    QTextEdit* view = showTextView(QStringLiteral("cat"));
    QVERIFY(view);
    if (!withTarget)
        view->hide();
    finder()->setFindString(findString);
    // Set to true first, so the check below shows that the failed action cleared it and not that
    // it started out false.
    finder()->setLastFindWasSuccessful(true);
    finder()->performFindPanelAction(OGTextFinder::NextTag);
    QVERIFY(!finder()->lastFindWasSuccessful());
    QCOMPARE(finder()->statusString(), QStringLiteral("Not found"));
    QCOMPARE(ui::beepCount(), 1);
    finder()->performFindPanelAction(OGTextFinder::ReplaceAllTag);
    // A failed Replace All beeps as well, so the count goes from 1 to 2.
    QCOMPARE(ui::beepCount(), 2);
    QCOMPARE(view->toPlainText(), QStringLiteral("cat"));
}

void tst_OGTextFinder::targetResolution()
{
    QTextEdit* view = showTextView(QStringLiteral("cat"));
    QVERIFY(view);
    // With no target attached by hand, the focused text view gets one made for it.
    QCOMPARE(finder()->textFinderTarget(), OGTextViewFinderTarget::forTextView(view));
    QCOMPARE(finder()->textFinderTarget()->view(), view);

    // A target attached to an enclosing view answers for its children.
    auto* holder = new QWidget(m_window.get());
    auto* inner = new QLineEdit(holder);
    m_window->layout()->addWidget(holder);
    holder->show();
    FindOnlyTarget attached(holder);
    setTextFinderTarget(holder, &attached);
    // The focus sits in the child, which has no target of its own, so the finder must look upwards
    // to the holder.
    inner->setFocus();
    QCOMPARE(finder()->textFinderTarget(), &attached);
    setTextFinderTarget(holder, nullptr);

    // The window's controller decides, even when it decides on none.
    view->setFocus();
    Provider provider;
    setTextFinderTargetProvider(m_window.get(), &provider);
    // The text view has the focus and could be searched, yet the provider's null stands and the
    // finder does not fall back to it.
    QCOMPARE(finder()->textFinderTarget(), nullptr);
    provider.target = &attached;
    QCOMPARE(finder()->textFinderTarget(), &attached);
    // A hidden view is no target.
    holder->hide();
    QCOMPARE(finder()->textFinderTarget(), nullptr);
    // The provider is a local of this test, so it is unregistered before it goes, and the focused
    // view counts again.
    setTextFinderTargetProvider(m_window.get(), nullptr);
    QCOMPARE(finder()->textFinderTarget(), OGTextViewFinderTarget::forTextView(view));

    // No main window: no target.
    m_window->hide();
    QCOMPARE(finder()->textFinderTarget(), nullptr);
}

void tst_OGTextFinder::panelFollowsFinderThroughBindings()
{
    QTextEdit* view = showTextView(QStringLiteral("one cat"));
    QVERIFY(view);
    finder()->setFindString(QStringLiteral("cat"));
    finder()->orderFrontFindPanel();
    // The panel is created by ordering it front; findPanel(false) then returns the existing one.
    QVERIFY(QTest::qWaitForWindowExposed(finder()->findPanel(false)));
    QCOMPARE(finder()->findStringField()->text(), QStringLiteral("cat"));
    QVERIFY(finder()->caseInsensitiveCheckBox()->isChecked());

    finder()->setMatchType(OGTextFinderMatchWholeWord);
    // The entries carry the match type as their data, so type 8 is compared with the data and not
    // with the row's index.
    QCOMPARE(finder()->matchTypePopUp()->currentData().toInt(), 8);
    finder()->matchTypePopUp()->setCurrentIndex(1);
    // QComboBox emits activated() only when the user chooses, not for setCurrentIndex(), so the
    // test sends it to stand for the choice. Index 1 carries type 2.
    emit finder()->matchTypePopUp()->activated(1);
    QCOMPARE(finder()->matchType(), 2);
    finder()->wrapsAroundCheckBox()->click();
    QVERIFY(!finder()->wrapsAround());

    // Typed text is used by the next action and written to the find buffer.
    finder()->findStringField()->setText(QStringLiteral("zzz"));
    finder()->findNextButton()->click();
    // Setting a field's text does not send the edit signals that typing does; the finder picks the
    // text up when the button is pressed.
    QCOMPARE(finder()->findString(), QStringLiteral("zzz"));
    QCOMPARE(OGFindBuffer::shared().string(), QStringLiteral("zzz"));
    QCOMPARE(finder()->statusField()->text(), QStringLiteral("Not found"));
    QCOMPARE(ui::beepCount(), 1);

    finder()->findStringField()->setText(QStringLiteral("cat"));
    finder()->findNextButton()->click();
    QCOMPARE(finder()->statusField()->text(), QString());
    QCOMPARE(selection(view), (TextRange{4, 3}));
    // The text view has the focus back for typing on.
    QCOMPARE(m_window->focusWidget(), view);

    // Tag 3 closes the panel after a successful find.
    select(view, 0, 0);
    // The selection was moved to the start because wrapping is off by now: from the selected "cat"
    // at 4 the find would fail and the panel would stay.
    finder()->performFindPanelAction(OGTextFinder::NextAndCloseTag);
    QVERIFY(!finder()->findPanel(false)->isVisible());
}

void tst_OGTextFinder::findOnlyTargetAllowsOnlyContains()
{
    QTextEdit* view = showTextView(QStringLiteral("cat"));
    QVERIFY(view);
    FindOnlyTarget target(view);
    setTextFinderTarget(view, &target);
    finder()->setMatchType(OGTextFinderMatchWholeWord);
    finder()->orderFrontFindPanel();

    // Whole word was set before the panel opened. The target has no operation for match types, so
    // the type falls back to contains, the one it can do.
    QCOMPARE(finder()->matchType(), 1);
    auto* items = qobject_cast<QStandardItemModel*>(finder()->matchTypePopUp()->model());
    // The cast gives access to the single entries, since a combo box itself has no call to ask
    // whether an entry is enabled.
    QVERIFY(items);
    for (int row = 0; row < items->rowCount(); ++row)
        QCOMPARE(items->item(row)->isEnabled(), finder()->matchTypePopUp()->itemData(row).toInt() == 1);
    QVERIFY(finder()->findNextButton()->isEnabled());
    QVERIFY(finder()->findPreviousButton()->isEnabled());
    QVERIFY(!finder()->replaceButton()->isEnabled());
    QVERIFY(!finder()->replaceAndFindButton()->isEnabled());
    QVERIFY(!finder()->replaceAllButton()->isEnabled());

    setTextFinderTarget(view, nullptr);
    // Taking the target away does not refresh the panel in this test, so validation is asked for
    // explicitly before the entries and buttons are checked again.
    finder()->validatePanel(true);
    for (int row = 0; row < items->rowCount(); ++row)
        QVERIFY(items->item(row)->isEnabled());
    QVERIFY(finder()->replaceAllButton()->isEnabled());
}

void tst_OGTextFinder::laterTargetAnswersThroughItsCompletion()
{
    QTextEdit* view = showTextView(QStringLiteral("cat"));
    QVERIFY(view);
    LaterTarget target(view);
    setTextFinderTarget(view, &target);
    finder()->orderFrontFindPanel();
    finder()->setFindString(QStringLiteral("cat"));
    // Taken as a base, so beeps from opening the panel would not disturb the differences checked
    // below.
    const int beeps = ui::beepCount();

    // Nothing is known yet: no beep, no status, and the panel goes on.
    QVERIFY(!finder()->findPrevious());
    QVERIFY(target.pending && target.lastBackwards);
    QCOMPARE(ui::beepCount(), beeps);
    // The answer has the same effects as a failed synchronous find: status, one beep and the flag.
    target.answer(false);
    QCOMPARE(finder()->statusString(), QStringLiteral("Not found"));
    QCOMPARE(ui::beepCount(), beeps + 1);
    QVERIFY(!finder()->lastFindWasSuccessful());

    // "Next and close" closes the panel once the match is found, not before.
    QWidget* panel = finder()->findPanel(false);
    QVERIFY(panel && panel->isVisible());
    finder()->performFindPanelAction(OGTextFinder::NextAndCloseTag);
    // The completion had been emptied by the first answer, so a pending one proves that a new find
    // was started, this time forwards.
    QVERIFY(target.pending && !target.lastBackwards);
    QVERIFY(panel->isVisible());
    target.answer(true);
    QVERIFY(!panel->isVisible());
    QVERIFY(finder()->lastFindWasSuccessful());
    // The successful answer adds no beep, so the one from the failure is still the only one.
    QCOMPARE(ui::beepCount(), beeps + 1);
    // The synchronous find was never asked.
    QCOMPARE(target.synchronousFinds, 0);
    // The target is a local, so the view must forget it before the function returns.
    setTextFinderTarget(view, nullptr);
}

void tst_OGTextFinder::altTurnsReplaceAllIntoInSelection()
{
    QTextEdit* view = showTextView(QStringLiteral("x x x"));
    QVERIFY(view);
    finder()->orderFrontFindPanel();
    QWidget* panel = finder()->findPanel(false);
    QVERIFY(QTest::qWaitForWindowActive(panel));
    QPushButton* button = finder()->replaceAllButton();
    QCOMPARE(button->text(), QStringLiteral("Replace All"));

    // Only pressed and not released, so the key counts as held during the checks and the click
    // that follow.
    QTest::keyPress(panel, Qt::Key_Alt, Qt::NoModifier);
    QTRY_COMPARE(button->text(), QStringLiteral("In Selection"));
    // The tag on the button decides which action a click performs, so it has to change together
    // with the label.
    QCOMPARE(button->property("findPanelTag").toInt(), int(OGTextFinder::ReplaceAllInSelectionTag));

    // Pressed now, it replaces inside the view's selection only.
    select(view, 2, 3);
    finder()->findStringField()->setText(QStringLiteral("x"));
    finder()->replaceStringField()->setText(QStringLiteral("y"));
    button->click();
    QCOMPARE(view->toPlainText(), QStringLiteral("x y y"));

    QTest::keyRelease(panel, Qt::Key_Alt, Qt::AltModifier);
    // Letting go must restore both label and tag, or a later click would still replace in the
    // selection only.
    QTRY_COMPARE(button->text(), QStringLiteral("Replace All"));
    QCOMPARE(button->property("findPanelTag").toInt(), int(OGTextFinder::ReplaceAllTag));
}

void tst_OGTextFinder::typedFindStringSurvivesActivation()
{
    QTextEdit* view = showTextView(QStringLiteral("cat"));
    QVERIFY(view);
    finder()->orderFrontFindPanel();
    QLineEdit* field = finder()->findStringField();
    QVERIFY(QTest::qWaitForWindowActive(finder()->findPanel(false)));
    field->clear();
    // Real key presses mark the field as edited by the user, which is the state under test;
    // setText() would not.
    QTest::keyClicks(field, QStringLiteral("typed"));

    // Stands for another program that changes the shared find string while the user is typing.
    OGFindBuffer::shared().write(QStringLiteral("elsewhere"), QVariant());
    finder()->loadFindStringFromPasteboard();
    QCOMPARE(field->text(), QStringLiteral("typed"));
    QVERIFY(finder()->findString() != QStringLiteral("elsewhere"));

    // Once an action has used the field, the buffer is read again.
    finder()->performFindPanelAction(OGTextFinder::NextTag);
    // The find itself fails, as the text is only "cat", but the typed string has become the
    // finder's own and is no longer waiting to be used.
    QCOMPARE(finder()->findString(), QStringLiteral("typed"));
    // Written again because the action has put "typed" into the buffer in the meantime.
    OGFindBuffer::shared().write(QStringLiteral("elsewhere"), QVariant());
    finder()->loadFindStringFromPasteboard();
    QCOMPARE(finder()->findString(), QStringLiteral("elsewhere"));
    QCOMPARE(field->text(), QStringLiteral("elsewhere"));
}

void tst_OGTextFinder::findBufferOptionsAreRead()
{
    // Must come before the first finder() call of this test, as it is the new finder's own first
    // reading that is checked.
    OGFindBuffer::shared().write(QStringLiteral("dog"), QVariantMap{{OGFindBuffer::CaseInsensitiveSearchKey, false},
                                                                    {OGFindBuffer::SubstringMatchKey, 3}});
    // A new finder reads the buffer at once.
    QCOMPARE(finder()->findString(), QStringLiteral("dog"));
    QVERIFY(!finder()->caseInsensitive());
    // The stored 3 is the buffer's number for ends with, which is match type 4 here.
    QCOMPARE(finder()->matchType(), 4);

    // Options that are not a dictionary restore nothing; missing entries leave theirs alone.
    OGFindBuffer::shared().write(QStringLiteral("cow"), QStringList{QStringLiteral("NSFindPanelSubstringMatch")});
    finder()->loadFindStringFromPasteboard();
    QCOMPARE(finder()->findString(), QStringLiteral("cow"));
    QCOMPARE(finder()->matchType(), 4);
    // An empty string in the buffer leaves the find string as it is, while the options beside it
    // still count: 2 becomes type 8.
    OGFindBuffer::shared().write(QString(), QVariantMap{{OGFindBuffer::SubstringMatchKey, 2}});
    finder()->loadFindStringFromPasteboard();
    QCOMPARE(finder()->findString(), QStringLiteral("cow"));
    QCOMPARE(finder()->matchType(), 8);
    // The last two writes had no entry for case, so the value from the first one is still in
    // force.
    QVERIFY(!finder()->caseInsensitive());

    // Writing sends the finder's options along.
    finder()->setCaseInsensitive(true);
    // The second argument asks for the buffer to be written too; the string alone would change
    // only the finder.
    finder()->setFindString(QStringLiteral("hen"), true);
    QCOMPARE(OGFindBuffer::shared().string(), QStringLiteral("hen"));
    // Type 8, set by the last reading, goes back out as 2, so reading and writing agree.
    QCOMPARE(OGFindBuffer::shared().options().toMap(),
             (QVariantMap{{OGFindBuffer::CaseInsensitiveSearchKey, true}, {OGFindBuffer::SubstringMatchKey, 2u}}));
}

void tst_OGTextFinder::useSelectionForFind()
{
    QTextEdit* view = showTextView(QStringLiteral("the quick fox"));
    QVERIFY(view);
    // Five characters from 4 are "quick".
    select(view, 4, 5);
    finder()->orderFrontFindPanel();
    QVERIFY(QTest::qWaitForWindowActive(finder()->findPanel(false)));
    // The panel is key: the main window's selection is taken.
    QCOMPARE(finder()->enterSelectionString(), QStringLiteral("quick"));
    // One action updates three places, which are checked in turn: the finder, the shared buffer
    // and the panel's field.
    finder()->performFindPanelAction(OGTextFinder::SetFindStringTag);
    QCOMPARE(finder()->findString(), QStringLiteral("quick"));
    QCOMPARE(OGFindBuffer::shared().string(), QStringLiteral("quick"));
    QCOMPARE(finder()->findStringField()->text(), QStringLiteral("quick"));
}

void tst_OGTextFinder::menuValidation()
{
    QTextEdit* view = showTextView(QStringLiteral("cat"));
    QVERIFY(view);
    struct Case
    {
        int tag;
        bool withSelection;
        bool withTarget;
        bool enabled;
    };
    // Each case reads tag, selection, target, expected result. Tags 2, 3 and 4 are enabled with a
    // target and no selection, 8 needs a selection as well, and 5 and 1 are enabled even without a
    // target.
    const Case cases[] = {
        {2, false, true, true},   {3, false, true, true},   {4, false, true, true},
        {2, false, false, false}, {4, false, false, false}, {8, false, true, false},
        {8, true, true, true},    {5, false, false, true},  {1, false, false, true},
    };
    for (const Case& each : cases) {
        select(view, 0, each.withSelection ? 2 : 0);
        view->setVisible(each.withTarget);
        // Hiding the view in an earlier case took its focus away, so it has to be given back once
        // the view is visible again.
        if (each.withTarget)
            view->setFocus();
        ui::ValidatedItem item;
        item.action = OGTextFinder::PerformFindPanelAction;
        item.tag = each.tag;
        // Starts from the opposite of what is expected, so a validation that did nothing would
        // fail the check.
        item.enabled = !each.enabled;
        finder()->validateMenuItem(item);
        QVERIFY2(item.enabled == each.enabled, qPrintable(QString::number(each.tag)));
    }
    ui::ValidatedItem other;
    other.action = QStringLiteral("copy");
    other.enabled = false;
    // An action that is not the finder's own comes out enabled, although it went in disabled.
    finder()->validateMenuItem(other);
    QVERIFY(other.enabled);
}

void tst_OGTextFinder::menuItemsReachTheFinderThroughTheResponderChain()
{
    QTextEdit* view = showTextView(QStringLiteral("a cat"));
    QVERIFY(view);
    // Registers the finder as the application's responder, so that an action no view handles can
    // still reach it.
    ui::setApplicationResponder(finder());
    finder()->setFindString(QStringLiteral("cat"));
    QAction findNext;
    ui::setActionName(&findNext, OGTextFinder::PerformFindPanelAction);
    ui::setActionTag(&findNext, OGTextFinder::NextTag);
    // The action carries only a name and a tag. Validation and triggering both have to find the
    // finder from these, without a direct connection.
    QVERIFY(ui::validateAction(&findNext));
    findNext.trigger();
    QCOMPARE(selection(view), (TextRange{2, 3}));

    QAction useSelection;
    ui::setActionName(&useSelection, OGTextFinder::PerformFindPanelAction);
    ui::setActionTag(&useSelection, OGTextFinder::SetFindStringTag);
    select(view, 0, 0);
    // With the selection emptied there is no text to take, so this item must be disabled while the
    // same finder still accepts others.
    QVERIFY(!ui::validateAction(&useSelection));
    // The finder is replaced after each test, so the application must not keep pointing to this
    // one.
    ui::setApplicationResponder(nullptr);
}

void tst_OGTextFinder::screenshot()
{
    QTextEdit* view = showTextView(QStringLiteral("concat cat"));
    QVERIFY(view);
    finder()->setFindString(QStringLiteral("dog"));
    finder()->setReplaceString(QStringLiteral("cat"));
    finder()->setMatchType(OGTextFinderMatchWholeWord);
    finder()->orderFrontFindPanel();
    // "dog" does not occur in the text, so the picture shows the panel with its "Not found" status
    // as well as filled fields.
    finder()->performFindPanelAction(OGTextFinder::NextTag);
    Screenshot::write(finder()->findPanel(false), QStringLiteral("find-panel"));
}

VARNOTH_TEST_MAIN(tst_OGTextFinder)
#include "tst_OGTextFinder.moc"
