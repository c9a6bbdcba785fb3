#pragma once

#include "editors/OGEncryptableEditViewController.h"

#include "appkit/text/OGTextViewDelegate.h"
#include "editors/OGNoteTextView.h"
#include "platform/objectstore/ContextEditor.h"
#include "platform/objectstore/Value.h"
#include "platform/ui/PrintOperation.h"

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QStackedWidget>
#include <QString>
#include <memory>

class OGNote;
class OGTextViewFinderTarget;

// The editor of notes: one note's rich text in a note text view, embedded in
// the library window or in an edit window of its own.
//
// The text reaches the note only when editing ends: when the view loses
// focus, when its context commits its editors (a save, another item, a
// window closing, quitting) and after a pause in typing. A note may hold
// megabytes of text; encoding it at every keystroke would make typing wait
// for it. Search terms are highlighted over the view (extra selections),
// never in the text itself, so nothing of them can reach the note.
class OGNoteEditViewController : public OGEncryptableEditViewController, public OGTextViewDelegate
{
    Q_OBJECT

public:
    static inline const QString ClassName = QStringLiteral("OGNoteEditViewController");
    // How long typing must pause before the text goes to the note.
    static constexpr int TypingPauseMilliseconds = 2000;

    // Registers the class with the editor registry.
    static void registerClass();

    explicit OGNoteEditViewController(const QVariantMap& configuration, QObject* parent = nullptr);
    ~OGNoteEditViewController() override;

    OGNoteTextView* textView() const { return m_textView; }
    // Between the text view's first begin-editing and its end-editing.
    bool isTextViewEditing() const { return m_textViewEditing; }
    // Whether the view holds changes the note has not received yet.
    bool hasPendingText() const { return m_pendingText; }
    // Whether the note's bytes could not be read: the view shows a message
    // and the note is left as it is.
    bool isShowingUnreadableNote() const { return m_unreadable; }
    QLabel* unreadableMessageLabel() const { return m_unreadableLabel; }
    // How many times the text was written to a note (tests count them).
    quint64 modelWriteCount() const { return m_modelWriteCount; }

    QWidget* initialFirstResponder() const override;
    OGTextFinderTarget* textFinderTarget() const override;

    void setControllerContent(const objectstore::ObjectRef& object) override;
    // The default note font and paragraph style for what is typed next.
    void resetEditorFont();
    void pollForCloudData() override;

    // Writes the view's text into the note when it has changed; false when
    // the note could not take it (the edit stays pending).
    bool commitText();

    void printDocument() override;
    // How the note prints: its name as the job title, margins of an inch.
    ui::PrintOperation::Options printOptions() const;
    // The note's pages on `target` (set up with printOptions()).
    bool renderForPrinting(const ui::PrintTarget& target, double scale);
    bool canPrint() const override;

    QSizeF idealContentFrameSize() const override;

    void highlightSearchTerms(const QStringList& terms) override;
    void clearHighlightedSearchTerms() override;
    bool supportsDiacriticInsensitiveSearchTermHighlighting() const override { return true; }
    // The highlighted ranges, in the text's positions.
    QList<TextRange> highlightedRanges() const;

    void willChangeContent(const objectstore::ObjectRef& content, ui::ObjectController* controller) override;
    void didChangeContentForController(ui::ObjectController* controller) override;

    bool textViewShouldChangeTextInRanges(OGTextView* view, const QList<TextRange>& ranges,
                                          const std::optional<QStringList>& replacements) override;

    // Where each folded character came from: `folded` is the text in the
    // search's normal form, and its character i stands for the text's
    // characters sourceStart[i] up to sourceEnd[i].
    struct FoldedText
    {
        QString folded;
        QList<int> sourceStart;
        QList<int> sourceEnd;
    };
    static FoldedText foldWithPositions(const QString& text);
    // The ranges of `text` where the terms match, as the search matches
    // them (ignoring case, accents and width), term by term.
    static QList<TextRange> matchingRanges(const QString& text, const QStringList& terms);

protected:
    QWidget* loadContentView() override;
    void viewDidLoad() override;
    void prepareContentForShowing(bool showContent) override;
    void clockDidChange() override;

private:
    // The context's view of the pending text: committing the context's
    // editors writes it to the note.
    class PendingTextEditor : public objectstore::ContextEditor
    {
    public:
        explicit PendingTextEditor(OGNoteEditViewController* owner) : m_owner(owner) {}
        bool commitEditing() override { return m_owner->commitText(); }
        void discardEditing() override { m_owner->discardText(); }

    private:
        OGNoteEditViewController* m_owner;
    };

    std::shared_ptr<OGNote> currentNote() const;
    void loadTextFromNote();
    void discardText();
    void textDidChange();
    // The typing pause's timer fired: the text goes to the note when no
    // change came since, else the timer waits out the rest of the pause.
    void typingPauseDidElapse();
    void makeTypingPauseTimer();
    void textDidBeginEditing();
    void textDidEndEditing();
    // Ends the content edit of the note that began it, whichever note is
    // shown now.
    void endContentEditing();
    void setPendingText(bool pending);
    void observeNote(const std::shared_ptr<OGNote>& note);
    void noteContentDidChange();

    QPointer<OGNoteTextView> m_textView;
    QPointer<QStackedWidget> m_stack;
    QPointer<QLabel> m_unreadableLabel;
    OGTextViewFinderTarget* m_finderTarget = nullptr;
    PendingTextEditor m_pendingTextEditor{this};
    std::unique_ptr<Timer> m_typingPause;
    // The clock's monotonic time of the last change of the text.
    qint64 m_lastTextChange = 0;
    // The controller the pending text is registered with.
    QPointer<ui::Controller> m_pendingRegisteredWith;
    // The note that received didBeginEditingContent, until it receives the end.
    std::weak_ptr<OGNote> m_contentEditingNote;
    // The note whose text the view shows now.
    std::weak_ptr<OGNote> m_shownNote;
    QList<objectstore::ObservationToken> m_noteObservations;
    std::weak_ptr<OGNote> m_observedNote;
    QList<TextRange> m_highlightedRanges;
    quint64 m_modelWriteCount = 0;
    bool m_textViewEditing = false;
    bool m_pendingText = false;
    bool m_loading = false;
    bool m_writing = false;
    bool m_destroying = false;
    bool m_unreadable = false;
    // The note's text could be read (or was empty): only then may the view's text replace it.
    bool m_loadedReadable = false;
};
