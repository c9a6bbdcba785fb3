// The note editor on a library holding one note of about 5 MB of RTF in
// mixed styles:
//   note.open       setting the note as the embedded editor's content until
//                   the first paint with the caret placed; the baseline is a
//                   bare QTextEdit shown with a clone of the same document,
//                   the clone made within the time;
//   note.keystroke  100 keystrokes at the end of the text, each until its
//                   repaint, against the bare QTextEdit;
//   note.commit     the text to the note and the save after one keystroke.
#include "bench/support/BenchFigures.h"
#include "bench/support/BenchLibrary.h"
#include "bench/support/RichTextSample.h"
#include "editors/OGNoteEditViewController.h"
#include "editors/OGNoteTextView.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "platform/richtext/RtfWriter.h"
#include "platform/richtext/TextDocumentBridge.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

namespace {

// Counts the paints of a widget.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// Runs events until the widget has painted once more (at most 10 s).
void untilPainted(PaintCounter& counter)
{
    const int before = counter.paints;
    QElapsedTimer clock;
    clock.start();
    while (counter.paints == before && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (counter.paints == before)
        BenchLibrary::fail(QStringLiteral("a view did not paint"));
}

void typeKey(QWidget* widget, Qt::Key key, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(widget, &release);
}

// Lays a view's document out to its end now. A view lays a document it is
// given out lazily, in steps between events: the bare view's steps would
// otherwise run while the editor is typed into, and be timed as its typing.
void finishLayout(QTextEdit* view)
{
    QTextDocument* document = view->document();
    (void)document->documentLayout()->blockBoundingRect(document->lastBlock());
    QCoreApplication::processEvents();
}

// The best of `runs` times of 100 keystrokes at the end, each until its repaint.
double keystrokes(QTextEdit* view, PaintCounter& counter, int runs)
{
    view->setFocus();
    return bestOf(runs, [&] {
        view->moveCursor(QTextCursor::End);
        for (int i = 0; i < 100; ++i) {
            typeKey(view, Qt::Key_A, QStringLiteral("a"));
            untilPainted(counter);
        }
    });
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QTemporaryDir home;
    const auto coordinator = BenchLibrary::open(home);

    // The library file with the note.
    objectstore::ManagedObjectID noteID;
    qsizetype rtfBytes = 0;
    {
        const AttributedString text = sampleText(5 * 1024 * 1024);
        rtfBytes = RtfWriter::rtf(text).size();
        OGManagedObjectContext maker(coordinator);
        auto note = std::dynamic_pointer_cast<OGNote>(maker.insertNewObject(QStringLiteral("Note")));
        note->setName(QStringLiteral("A long note"));
        if (!note->setAttributedStringValue(text))
            BenchLibrary::fail(QStringLiteral("the note did not take its text"));
        if (!maker.save())
            BenchLibrary::fail(QStringLiteral("the library was not saved"));
        noteID = note->objectID();
    }
    print(QStringLiteral("note.rtf.size"), rtfBytes / (1024.0 * 1024.0), "MB");

    constexpr int Runs = 3;
    QWidget window;
    window.resize(900, 700);
    auto editor = std::make_unique<OGNoteEditViewController>(
        QVariantMap{{QStringLiteral("ControllerKind"), QStringLiteral("NoteEditor")}});
    editor->setIsEmbeddedEditor(true);
    QWidget* pane = editor->view();
    pane->setParent(&window);
    pane->setGeometry(0, 0, 900, 700);
    window.show();
    QApplication::setActiveWindow(&window);
    PaintCounter editorPaints(editor->textView()->viewport());
    untilPainted(editorPaints);

    // note.open: each run opens the note from the library afresh.
    std::unique_ptr<OGManagedObjectContext> context;
    std::shared_ptr<OGNote> note;
    double openMs = 1e300;
    for (int run = 0; run < Runs; ++run) {
        editor->setControllerContent(nullptr);
        note.reset();
        context = std::make_unique<OGManagedObjectContext>(coordinator);
        auto object = std::dynamic_pointer_cast<OGNote>(context->objectWithID(noteID));
        QCoreApplication::processEvents();
        openMs = std::min(openMs, bestOf(1, [&] {
                              editor->setControllerContent(object);
                              untilPainted(editorPaints);
                          }));
        note = object;
        if (editor->textView()->selectedRange() != TextRange(0, 0))
            BenchLibrary::fail(QStringLiteral("the caret is not at the start"));
    }

    // The baseline: a bare QTextEdit given a clone of the same document.
    QWidget bareWindow;
    bareWindow.resize(900, 700);
    auto* bare = new QTextEdit(&bareWindow);
    bare->setGeometry(0, 0, 900, 700);
    bareWindow.show();
    PaintCounter barePaints(bare->viewport());
    untilPainted(barePaints);
    // The clone stands for making the document, which the editor does from
    // the note's bytes; the time to show a document already made is printed
    // beside it.
    double bareOpenMs = 1e300;
    double bareShowMs = 1e300;
    for (int run = 0; run < Runs; ++run) {
        bare->clear();
        QCoreApplication::processEvents();
        QElapsedTimer showing;
        bareOpenMs = std::min(bareOpenMs, bestOf(1, [&] {
                                  QTextDocument* clone = editor->textView()->document()->clone(bare);
                                  showing.start();
                                  bare->setDocument(clone);
                                  bare->moveCursor(QTextCursor::Start);
                                  untilPainted(barePaints);
                              }));
        bareShowMs = std::min(bareShowMs, showing.nsecsElapsed() / 1e6);
    }
    print(QStringLiteral("note.open"), openMs, "ms");
    print(QStringLiteral("note.open.baseline"), bareOpenMs, "ms");
    print(QStringLiteral("note.open.baseline.show_only"), bareShowMs, "ms");
    slowdown(QStringLiteral("note.open"), openMs, bareOpenMs);

    // note.keystroke, with both documents laid out in full first.
    finishLayout(bare);
    finishLayout(editor->textView());
    QApplication::setActiveWindow(&window);
    const double typingMs = keystrokes(editor->textView(), editorPaints, Runs);
    // Typing wrote nothing yet: the pause has not come. The text goes now,
    // before the pause would send it during the baseline's run.
    const quint64 writesWhileTyping = editor->modelWriteCount();
    editor->commitText();
    QApplication::setActiveWindow(&bareWindow);
    const double bareTypingMs = keystrokes(bare, barePaints, Runs);
    print(QStringLiteral("note.keystroke"), typingMs / 100, "ms");
    print(QStringLiteral("note.keystroke.baseline"), bareTypingMs / 100, "ms");
    slowdown(QStringLiteral("note.keystroke"), typingMs, bareTypingMs);
    print(QStringLiteral("note.keystroke.model_writes"), double(writesWhileTyping), "writes");

    // note.commit: one keystroke, then the text to the note and the save.
    QApplication::setActiveWindow(&window);
    (void)context->save();
    const double commitMs = bestOf(Runs, [&] {
        editor->textView()->setFocus();
        typeKey(editor->textView(), Qt::Key_B, QStringLiteral("b"));
        if (!context->commitEditing() || !context->save())
            BenchLibrary::fail(QStringLiteral("the note was not saved"));
    });
    print(QStringLiteral("note.commit"), commitMs, "ms");
    editor.reset();
    return 0;
}
