#include "editors/OGNoteEditViewController.h"

#include "editors/OGNoteTextView.h"

#include "appkit/extensions/ColorExtensions.h"
#include "appkit/text/OGTextViewFinderTarget.h"
#include "foundation/OGDebugRuntime.h"
#include "foundation/OGLog.h"
#include "model/OGNote.h"
#include "model/OGNoteBlob.h"
#include "platform/core/OGException.h"
#include "platform/richtext/TextDocumentBridge.h"
#include "platform/textindex/TextFolding.h"
#include "platform/ui/ErrorPresentation.h"
#include "platform/ui/ObjectController.h"
#include "platform/ui/PrintOperation.h"
#include "platform/ui/Strings.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QPagedPaintDevice>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <utility>

namespace {

const QString StringsTable = QStringLiteral("OGNoteEditor");

// An inch all round, in points.
constexpr QMarginsF NotePrintMargins{72, 72, 72, 72};

QString noteString(const char* key)
{
    return ui::localizedString(QString::fromLatin1(key), StringsTable);
}

bool isAsciiSpace(QChar c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

} // namespace

void OGNoteEditViewController::registerClass()
{
    OGEditViewController::registerControllerClass(
        ClassName, [](const QVariantMap& configuration) { return new OGNoteEditViewController(configuration); });
}

OGNoteEditViewController::OGNoteEditViewController(const QVariantMap& configuration, QObject* parent)
    : OGEncryptableEditViewController(configuration, parent)
{
    if (!objectController())
        setObjectController(new ui::ObjectController(this));
    makeTypingPauseTimer();
}

OGNoteEditViewController::~OGNoteEditViewController()
{
    // An editor that goes away while the user types still owes its note the
    // text and the end of the edit it began.
    m_destroying = true;
    commitText();
    setPendingText(false);
    m_textViewEditing = false;
    endContentEditing();
    observeNote(nullptr);
    // The view outlives this part of the controller (the base deletes it)
    // and loses focus on the way out: nothing it says may reach us then.
    if (m_textView) {
        m_textView->setDelegate(nullptr);
        disconnect(m_textView, nullptr, this, nullptr);
    }
}

// --- The view ----------------------------------------------------------------------------------

QWidget* OGNoteEditViewController::loadContentView()
{
    m_stack = new QStackedWidget;
    m_textView = new OGNoteTextView;
    m_textView->setObjectName(QStringLiteral("textView"));
    m_textView->setDelegate(this);
    m_textView->setFrameShape(QFrame::NoFrame);
    m_unreadableLabel = new QLabel(noteString("UNREADABLE_NOTE_MESSAGE"));
    m_unreadableLabel->setObjectName(QStringLiteral("unreadableNoteMessage"));
    m_unreadableLabel->setAlignment(Qt::AlignCenter);
    m_unreadableLabel->setWordWrap(true);
    m_unreadableLabel->setMargin(24);
    m_stack->addWidget(m_textView);
    m_stack->addWidget(m_unreadableLabel);

    connect(m_textView, &OGTextView::textDidChange, this, &OGNoteEditViewController::textDidChange);
    connect(m_textView, &OGTextView::textDidBeginEditing, this, &OGNoteEditViewController::textDidBeginEditing);
    connect(m_textView, &OGTextView::textDidEndEditing, this, &OGNoteEditViewController::textDidEndEditing);
    return m_stack;
}

void OGNoteEditViewController::viewDidLoad()
{
    OGEncryptableEditViewController::viewDidLoad();
    // The ruler is not kept; spelling and substitution options are kept for
    // every note editor under one name.
    m_textView->setRulerAutosaveName(QString());
    m_textView->setSpellingOptionsAutosaveName(QStringLiteral("Note Editor"));
    m_textView->setSubstitutionOptionsAutosaveName(QStringLiteral("Note Editor"));
    resetEditorFont();
}

QWidget* OGNoteEditViewController::initialFirstResponder() const
{
    return m_textView;
}

OGTextFinderTarget* OGNoteEditViewController::textFinderTarget() const
{
    return m_textView ? OGTextViewFinderTarget::forTextView(m_textView) : nullptr;
}

QSizeF OGNoteEditViewController::idealContentFrameSize() const
{
    const int scroller = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const qreal width = 612 + scroller;
    const qreal height = m_textView ? m_textView->height() : 0;
    return {width, std::max(width, height)};
}

void OGNoteEditViewController::resetEditorFont()
{
    if (!m_textView)
        return;
    // Formatting the empty text is not an edit of the note.
    const bool wasLoading = std::exchange(m_loading, true);
    const auto done = qScopeGuard([this, wasLoading] { m_loading = wasLoading; });
    const QFont font = OGNoteTextView::defaultNoteFont();
    const ParagraphStyle style = OGNoteTextView::storedDefaultParagraphStyle();
    m_textView->setDefaultParagraphStyle(style);
    m_textView->setFont(font);
    // Exactly the font and the paragraph style: nothing of the previous
    // note's last run carries over into what is typed next.
    QTextCharFormat typing;
    typing.setFont(font);
    m_textView->setCurrentCharFormat(typing);
    QTextCursor cursor = m_textView->textCursor();
    if (m_textView->document()->isEmpty()) {
        cursor.setBlockFormat(TextDocumentBridge::blockFormat(style));
        cursor.setBlockCharFormat(typing);
        m_textView->setTextCursor(cursor);
    }
    m_textView->document()->clearUndoRedoStacks();
}

// --- The content ---------------------------------------------------------------------------------

std::shared_ptr<OGNote> OGNoteEditViewController::currentNote() const
{
    return std::dynamic_pointer_cast<OGNote>(controllerContent());
}

void OGNoteEditViewController::setControllerContent(const objectstore::ObjectRef& object)
{
    (void)view();
    if (object && object == controllerContent()) {
        OGEncryptableEditViewController::setControllerContent(object);
    } else {
        OGEncryptableEditViewController::setControllerContent(nullptr);
        resetEditorFont();
        OGEncryptableEditViewController::setControllerContent(object);
        if (m_textView)
            m_textView->setSelectedRange({0, 0});
    }
    if (const auto note = std::dynamic_pointer_cast<OGNote>(object)) {
        const auto blob = note->noteBlob();
        if (!blob || blob->bytes().isNull())
            OGDebugLog(lcNoteEditor(), QStringLiteral("OGNoteEditViewController: blob.bytes is NIL, which is OK if the "
                                                      "note was edited to zero length and saved."));
    }
}

void OGNoteEditViewController::pollForCloudData()
{
    setControllerContent(controllerContent());
}

void OGNoteEditViewController::willChangeContent(const objectstore::ObjectRef& content,
                                                 ui::ObjectController* controller)
{
    OGEncryptableEditViewController::willChangeContent(content, controller);
    if (controller != objectController())
        return;
    // The text goes to the note it was typed into, and that note's edit ends
    // now: the next note never began one.
    commitText();
    setPendingText(false);
    if (m_textViewEditing) {
        m_textViewEditing = false;
        endContentEditing();
    }
}

void OGNoteEditViewController::didChangeContentForController(ui::ObjectController* controller)
{
    OGEncryptableEditViewController::didChangeContentForController(controller);
    if (controller != objectController())
        return;
    const auto note = currentNote();
    observeNote(note);
    loadTextFromNote();
}

void OGNoteEditViewController::observeNote(const std::shared_ptr<OGNote>& note)
{
    if (const auto observed = m_observedNote.lock()) {
        for (const objectstore::ObservationToken token : std::as_const(m_noteObservations))
            observed->removeObserver(token);
    }
    m_noteObservations.clear();
    m_observedNote = note;
    if (!note)
        return;
    // The text changes under the editor through undo or a merge of another
    // window's save. (Only stored keys can be observed: "bytes".)
    QPointer<OGNoteEditViewController> self(this);
    const auto changed = [self](const objectstore::KeyValueChange&) {
        if (self)
            self->noteContentDidChange();
    };
    m_noteObservations.append(note->observe(u"blob.bytes", changed, objectstore::KeyValueChange::New));
}

void OGNoteEditViewController::noteContentDidChange()
{
    // Our own write, or a change that would overwrite what the user typed.
    if (m_writing || m_loading || m_pendingText)
        return;
    QTimer::singleShot(0, this, [self = QPointer<OGNoteEditViewController>(this)] {
        if (!self || self->m_pendingText || !self->m_textView)
            return;
        const TextRange selection = self->m_textView->selectedRange();
        self->loadTextFromNote();
        const int length = self->m_textView->textLength();
        self->m_textView->setSelectedRange({std::min(selection.location, length),
                                            std::min(selection.length, length - std::min(selection.location, length))});
    });
}

void OGNoteEditViewController::prepareContentForShowing(bool showContent)
{
    // Text typed while the note was open is the user's: it is written first.
    if (m_pendingText || m_unreadable)
        return;
    // Read while locked, the view holds no text and takes none: the note is
    // read again now that its cleartext is there. Locked again, the view lets
    // go of the cleartext it still holds behind the placeholder.
    if (showContent != m_loadedReadable)
        loadTextFromNote();
}

void OGNoteEditViewController::loadTextFromNote()
{
    if (!m_textView)
        return;
    m_loading = true;
    const auto done = qScopeGuard([this] { m_loading = false; });
    m_highlightedRanges.clear();
    m_textView->setExtraSelections({});
    setHasHighlightedSearchTerms(false);
    m_unreadable = false;
    m_loadedReadable = false;

    const auto note = currentNote();
    std::optional<AttributedString> text;
    if (note) {
        const auto blob = note->noteBlob();
        text = note->attributedStringValue();
        if (!text && blob && blob->decodingError())
            m_unreadable = true;
        else if (!text && blob && blob->isCachingCleartextData())
            text = AttributedString(); // no bytes at all: an empty note
        else if (!text && !blob)
            m_unreadable = true;
    }
    {
        // Laid out once, lazily, after the text and the insets are in.
        const OGTextView::DeferredLayout deferred(m_textView);
        // Emptied first, so that the view does not compare the new text with
        // the old one (megabytes, in the worst case) before showing it.
        m_textView->setString(QString());
        if (text && !text->isEmpty())
            m_textView->setAttributedString(*text);
        m_textView->applyTextContainerInset();
        // The caret starts at the top, where the text shows.
        m_textView->setSelectedRange({0, 0});
    }
    m_loadedReadable = text.has_value();
    m_textView->document()->clearUndoRedoStacks();
    m_textView->document()->setModified(false);
    // Locked, unreadable or no note: nothing typed could be kept.
    m_textView->setReadOnly(!m_loadedReadable);
    if (m_stack)
        m_stack->setCurrentWidget(m_unreadable ? static_cast<QWidget*>(m_unreadableLabel)
                                               : static_cast<QWidget*>(m_textView));
    if (m_textView->document()->isEmpty())
        resetEditorFont();
}

// --- Editing ---------------------------------------------------------------------------------------

void OGNoteEditViewController::textDidChange()
{
    if (m_loading || !m_loadedReadable)
        return;
    // The view announces the start of editing once per focus; typing into the
    // next note shown while it kept focus begins that note's edit here.
    if (!m_textViewEditing && m_textView->hasFocus())
        textDidBeginEditing();
    setPendingText(true);
    // The text goes to the note once typing pauses. The pause counts from the
    // last change; the timer is not restarted at every keystroke (that would
    // take it off the event loop and put it back each time): when it fires
    // before the pause is over, it waits out the rest.
    m_lastTextChange = clock()->monotonicMSecs();
    if (!m_typingPause->isActive())
        m_typingPause->start(TypingPauseMilliseconds);
}

void OGNoteEditViewController::typingPauseDidElapse()
{
    const qint64 remaining = TypingPauseMilliseconds - (clock()->monotonicMSecs() - m_lastTextChange);
    if (remaining > 0) {
        m_typingPause->start(remaining);
        return;
    }
    commitText();
}

void OGNoteEditViewController::makeTypingPauseTimer()
{
    m_typingPause = clock()->createTimer(Clock::TimerKind::SingleShot, this, [this] { typingPauseDidElapse(); });
}

void OGNoteEditViewController::clockDidChange()
{
    OGEncryptableEditViewController::clockDidChange();
    // A pause under way starts again on the new clock's time.
    const bool pausing = m_typingPause->isActive();
    makeTypingPauseTimer();
    if (pausing) {
        m_lastTextChange = clock()->monotonicMSecs();
        m_typingPause->start(TypingPauseMilliseconds);
    }
}

void OGNoteEditViewController::textDidBeginEditing()
{
    if (m_loading || m_textViewEditing)
        return;
    const auto note = currentNote();
    if (!note)
        return;
    m_textViewEditing = true;
    m_contentEditingNote = note;
    note->didBeginEditingContent(this);
}

void OGNoteEditViewController::textDidEndEditing()
{
    commitText();
    if (!m_textViewEditing)
        return;
    m_textViewEditing = false;
    endContentEditing();
}

void OGNoteEditViewController::endContentEditing()
{
    if (const auto note = m_contentEditingNote.lock())
        note->didEndEditingContent(this);
    m_contentEditingNote.reset();
}

void OGNoteEditViewController::setPendingText(bool pending)
{
    if (m_pendingText == pending)
        return;
    m_pendingText = pending;
    if (pending) {
        m_shownNote = currentNote();
        m_pendingRegisteredWith = objectController();
        if (m_pendingRegisteredWith)
            m_pendingRegisteredWith->objectDidBeginEditing(&m_pendingTextEditor);
    } else {
        m_typingPause->stop();
        if (m_pendingRegisteredWith)
            m_pendingRegisteredWith->objectDidEndEditing(&m_pendingTextEditor);
        m_pendingRegisteredWith = nullptr;
    }
}

bool OGNoteEditViewController::commitText()
{
    if (!m_pendingText)
        return true;
    const auto note = m_shownNote.lock();
    if (!note || !m_textView || !m_loadedReadable || note->isDeleted()) {
        setPendingText(false);
        return true;
    }
    const AttributedString text = TextDocumentBridge::fromDocument(*m_textView->document());
    m_writing = true;
    std::expected<void, Error> written;
    try {
        written = note->setAttributedStringValue(text);
    } catch (const OGException& exception) {
        // Model code raises for a note it cannot take text now (a context
        // gone, a store closing); the edit stays pending rather than lost.
        OGLog(lcNoteEditor(), QStringLiteral("The note did not take its text: %1").arg(exception.reason()));
        written = std::unexpected(Error::withDescription(Error::CocoaDomain, 256, exception.reason()));
    }
    m_writing = false;
    if (!written) {
        // The note cannot take it now (no key for an encrypted note): the
        // text stays in the view, still pending.
        m_typingPause->stop();
        if (isViewLoaded() && !m_destroying)
            ui::presentError(written.error(), view()->window());
        return false;
    }
    ++m_modelWriteCount;
    setPendingText(false);
    return true;
}

void OGNoteEditViewController::discardText()
{
    setPendingText(false);
    loadTextFromNote();
}

bool OGNoteEditViewController::textViewShouldChangeTextInRanges(OGTextView* view, const QList<TextRange>& ranges,
                                                                const std::optional<QStringList>& replacements)
{
    Q_UNUSED(view);
    Q_UNUSED(ranges);
    Q_UNUSED(replacements);
    clearHighlightedSearchTerms();
    return true;
}

// --- Highlighting --------------------------------------------------------------------------------

OGNoteEditViewController::FoldedText OGNoteEditViewController::foldWithPositions(const QString& text)
{
    FoldedText result;
    result.folded.reserve(text.size());
    result.sourceStart.reserve(text.size());
    result.sourceEnd.reserve(text.size());
    bool lastWasSpace = false;
    const auto append = [&result, &lastWasSpace](const QString& folded, int start, int end) {
        for (const QChar c : folded) {
            if (c == u' ' && lastWasSpace) {
                // One space stands for the whole run of white space.
                result.sourceEnd.last() = end;
                continue;
            }
            lastWasSpace = c == u' ';
            result.folded.append(c);
            result.sourceStart.append(start);
            result.sourceEnd.append(end);
        }
    };
    const int n = int(text.size());
    const QChar* data = text.constData();
    int i = 0;
    while (i < n) {
        const bool nextIsOther = i + 1 < n && data[i + 1].unicode() >= 0x80;
        const char16_t c = data[i].unicode();
        if (c < 0x80 && !nextIsOther) {
            // ASCII folds to itself lower-cased, one character for one.
            append(isAsciiSpace(data[i]) ? QStringLiteral(" ") : QString(QChar(c >= u'A' && c <= u'Z' ? c + 32 : c)), i,
                   i + 1);
            ++i;
            continue;
        }
        // A stretch of other characters (with the ASCII letter an accent may
        // combine with), folded one user-perceived character at a time so
        // that each folded character knows where it came from.
        int end = i + 1;
        while (end < n && data[end].unicode() >= 0x80)
            ++end;
        const QString stretch = text.mid(i, end - i);
        QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, stretch);
        int from = 0;
        for (int to = int(clusters.toNextBoundary()); to > 0; to = int(clusters.toNextBoundary())) {
            append(TextFolding::fold(QStringView(stretch).mid(from, to - from), true), i + from, i + to);
            from = to;
        }
        i = end;
    }
    return result;
}

QList<TextRange> OGNoteEditViewController::matchingRanges(const QString& text, const QStringList& terms)
{
    QList<TextRange> ranges;
    std::optional<FoldedText> folded;
    for (const QString& term : terms) {
        const QString needle = TextFolding::fold(term, true);
        if (needle.isEmpty() || needle == QStringLiteral(" "))
            continue;
        if (!folded)
            folded = foldWithPositions(text);
        for (qsizetype at = folded->folded.indexOf(needle); at >= 0;
             at = folded->folded.indexOf(needle, at + needle.size())) {
            const int start = folded->sourceStart[at];
            const int end = folded->sourceEnd[at + needle.size() - 1];
            ranges.append({start, end - start});
        }
    }
    return ranges;
}

void OGNoteEditViewController::highlightSearchTerms(const QStringList& terms)
{
    if (!m_textView || terms.isEmpty())
        return;
    const QList<TextRange> ranges = matchingRanges(m_textView->string(), terms);
    if (ranges.isEmpty())
        return;
    setHasHighlightedSearchTerms(true);
    m_highlightedRanges += ranges;
    QTextCharFormat format;
    format.setBackground(highlightedMatchBackgroundColor());
    QList<QTextEdit::ExtraSelection> selections;
    selections.reserve(m_highlightedRanges.size());
    for (const TextRange& range : std::as_const(m_highlightedRanges)) {
        QTextCursor cursor(m_textView->document());
        cursor.setPosition(range.location);
        cursor.setPosition(range.end(), QTextCursor::KeepAnchor);
        selections.append({cursor, format});
    }
    m_textView->setExtraSelections(selections);
}

void OGNoteEditViewController::clearHighlightedSearchTerms()
{
    if (!hasHighlightedSearchTerms())
        return;
    m_highlightedRanges.clear();
    if (m_textView)
        m_textView->setExtraSelections({});
    setHasHighlightedSearchTerms(false);
}

QList<TextRange> OGNoteEditViewController::highlightedRanges() const
{
    return m_highlightedRanges;
}

// --- Printing ----------------------------------------------------------------------------------

bool OGNoteEditViewController::canPrint() const
{
    return currentNote() && m_loadedReadable && OGEncryptableEditViewController::canPrint();
}

void OGNoteEditViewController::printDocument()
{
    const auto note = currentNote();
    if (!note || !m_textView)
        return;
    QPointer<OGNoteEditViewController> self(this);
    ui::PrintOperation::runSheet(view()->window(), printOptions(), [self](const ui::PrintTarget& target, double scale) {
        return self && self->renderForPrinting(target, scale);
    });
}

ui::PrintOperation::Options OGNoteEditViewController::printOptions() const
{
    ui::PrintOperation::Options options;
    const auto note = currentNote();
    options.jobTitle = note ? note->name() : QString();
    options.margins = NotePrintMargins;
    return options;
}

bool OGNoteEditViewController::renderForPrinting(const ui::PrintTarget& target, double scale)
{
    const auto note = currentNote();
    if (!target.device || !note || !m_textView)
        return false;
    const QString name = note->name();
    // The note's margins whatever the dialog was given.
    target.device->setPageMargins(NotePrintMargins, QPageLayout::Point);
    OGNoteTextView::PageDecoration decoration;
    decoration.headerName = name;
    decoration.headerDate = QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
    decoration.footerFormat = noteString("PRINT_PAGE_NUMBER_FORMAT");
    return OGNoteTextView::printDocument(*m_textView->document(), target, ui::PrintOperation::sanitizedScale(scale),
                                         decoration);
}
