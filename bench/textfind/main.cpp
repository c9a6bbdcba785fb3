// The find panel's costs on a long rich text in a text view: a whole-word
// search that rejects every occurrence it meets, and a Replace All that keeps
// each replaced character's attributes in one undo step.

#include "appkit/text/OGSpellChecker.h"
#include "appkit/text/OGTextView.h"
#include "appkit/text/OGTextViewFinderTarget.h"
#include "appkit/text/TextFinderStringExtensions.h"
#include "bench/support/BenchFigures.h"

#include <QApplication>
#include <QTextCursor>
#include <QTextDocument>
#include <functional>

namespace {

constexpr int NearMisses = 100000;
constexpr int Replacements = 10000;
constexpr int TextBytes = 1000000;

[[noreturn]] void fail(const char* reason)
{
    std::printf("failed: %s\n", reason);
    std::exit(1);
}

// Fills the view up to about 1 MB: what `body` writes, then paragraphs of
// bold and plain words.
void fill(OGTextView& view, const std::function<void(QTextCursor&)>& body)
{
    view.clear();
    QTextCursor cursor(view.document());
    cursor.beginEditBlock();
    body(cursor);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    const QString plainWords = QStringLiteral("and the rest of the note goes on ");
    while (view.document()->characterCount() < TextBytes) {
        cursor.insertText(QStringLiteral("Heading words "), bold);
        cursor.insertText(plainWords.repeated(8), QTextCharFormat());
        cursor.insertBlock();
    }
    cursor.endEditBlock();
    view.document()->clearUndoRedoStacks();
    view.setSelectedRange({0, 0});
}

void wholeWordSearch(OGTextView& view)
{
    fill(view, [](QTextCursor& cursor) { cursor.insertText(QStringLiteral("concat ").repeated(NearMisses)); });
    OGTextViewFinderTarget* target = OGTextViewFinderTarget::forTextView(&view);
    const QString cat = QStringLiteral("cat");

    // The first search also reads the document's text; later ones reuse it
    // while the text is unchanged.
    QElapsedTimer timer;
    timer.start();
    if (target->findString(cat, OGTextFinderMatchWholeWord, true, false, false) || view.selectedRange().location != 0)
        fail("a whole word was found in concat");
    const double cold = timer.nsecsElapsed() / 1e6;
    const double warm = bestOf(5, [&] {
        if (target->findString(cat, OGTextFinderMatchWholeWord, true, false, false))
            fail("a whole word was found in concat");
    });

    const QString text = view.toPlainText();
    int visited = 0;
    const double baseline = bestOf(5, [&] {
        visited = 0;
        for (qsizetype at = text.indexOf(cat, 0, Qt::CaseInsensitive); at >= 0;
             at = text.indexOf(cat, at + 1, Qt::CaseInsensitive))
            ++visited;
    });
    if (visited != NearMisses)
        fail("the baseline did not visit every occurrence");
    print(QStringLiteral("find.wholeword.first"), cold, "ms");
    print(QStringLiteral("find.wholeword"), warm, "ms");
    print(QStringLiteral("find.wholeword.indexof"), baseline, "ms");
    slowdown(QStringLiteral("find.wholeword.first"), cold, baseline);
    slowdown(QStringLiteral("find.wholeword"), warm, baseline);
}

// Searching on after a rejected occurrence against shrinking the range by one
// character per rejection, as the search once did: with one near miss far
// from the start, each of the many retries scans up to it again.
void nearMissFarAway()
{
    constexpr int Words = 4000;
    const QString text = QStringLiteral("word ").repeated(Words) + QStringLiteral("concat");
    const QString cat = QStringLiteral("cat");
    const double ours = bestOf(5, [&] {
        if (findString(text, cat, OGTextFinderCaseInsensitiveSearch, OGTextFinderMatchWholeWord))
            fail("found in concat");
    });
    const double narrowing = bestOf(1, [&] {
        TextRange range{0, int(text.size())};
        for (;;) {
            const QStringView window = QStringView(text).mid(range.location, range.length);
            const qsizetype at = window.indexOf(cat, 0, Qt::CaseInsensitive);
            if (at < 0)
                break;
            if (occurrenceMatches(text, {range.location + int(at), 3}, OGTextFinderMatchWholeWord))
                fail("found in concat");
            range = {range.location + 1, range.length - 1};
        }
    });
    print(QStringLiteral("find.nearmiss.20kb"), ours, "ms");
    print(QStringLiteral("find.nearmiss.20kb.narrowing"), narrowing, "ms");
}

void replaceAll(OGTextView& view)
{
    // Every tenth occurrence bold, to see that attributes are kept.
    fill(view, [](QTextCursor& cursor) {
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        for (int i = 0; i < Replacements; ++i)
            cursor.insertText(QStringLiteral("a cat "), i % 10 == 0 ? bold : QTextCharFormat());
    });
    OGTextViewFinderTarget* target = OGTextViewFinderTarget::forTextView(&view);

    // Undoing between runs brings the text back; only the replacing is timed.
    double ours = 1e300;
    for (int run = 0; run < 3; ++run) {
        view.document()->clearUndoRedoStacks();
        QElapsedTimer timer;
        timer.start();
        if (!target->replaceEveryOccurrenceOfString(QStringLiteral("cat"), OGTextFinderMatchContains, true,
                                                    QStringLiteral("dog"), false))
            fail("nothing replaced");
        ours = std::min(ours, timer.nsecsElapsed() / 1e6);
        QTextCursor first(view.document());
        first.setPosition(3);
        if (first.charFormat().fontWeight() != QFont::Bold)
            fail("the first replacement lost its bold");
        view.document()->undo();
        if (view.document()->isUndoAvailable())
            fail("Replace All is more than one undo step");
    }
    if (!view.toPlainText().startsWith(QStringLiteral("a cat")))
        fail("undo did not bring the text back");

    const QString text = view.toPlainText();
    const double baseline = bestOf(3, [&] {
        QString copy = text;
        copy.replace(QStringLiteral("cat"), QStringLiteral("dog"), Qt::CaseInsensitive);
        if (copy.size() != text.size())
            fail("baseline");
    });
    print(QStringLiteral("replaceall.10000"), ours, "ms");
    print(QStringLiteral("replaceall.qstring"), baseline, "ms");
    slowdown(QStringLiteral("replaceall.10000"), ours, baseline);
}

// The first continuous spell-checking pass over 100 KB of prose with a
// misspelling in every sentence, against Hunspell checking the same words
// without a view.
void firstSpellCheck()
{
    std::shared_ptr<OGSpellChecker> checker = OGSpellChecker::forLanguage(QStringLiteral("en_US"));
    if (!checker || !checker->hasDictionary()) {
        std::printf("spellcheck: skipped (no en_US dictionary)\n");
        return;
    }
    const QString sentence = QStringLiteral("The quick brown fox jumps over the lazy dog and recieves a letter. ");
    QString text;
    while (text.size() < 100 * 1024)
        text += sentence;
    OGTextView view;
    view.resize(800, 600);
    view.show();
    view.setContinuousSpellCheckingEnabled(false);
    view.setSpellChecker(checker);
    view.setPlainText(text);

    QElapsedTimer timer;
    timer.start();
    view.setContinuousSpellCheckingEnabled(true);
    const double ours = timer.nsecsElapsed() / 1e6;
    const qsizetype expected = text.size() / sentence.size();
    if (view.misspelledRanges().size() < expected)
        fail("the spell-checking pass missed misspelled words");

    QList<TextRange> bare;
    const double baseline = bestOf(3, [&] { bare = checker->misspelledRanges(text); });
    if (bare.size() < expected)
        fail("Hunspell missed misspelled words");
    print(QStringLiteral("spellcheck.first.100kb"), ours, "ms");
    print(QStringLiteral("spellcheck.hunspell.100kb"), baseline, "ms");
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    OGTextView view;
    view.resize(800, 600);
    view.show();
    wholeWordSearch(view);
    nearMissFarAway();
    replaceAll(view);
    firstSpellCheck();
    return 0;
}
