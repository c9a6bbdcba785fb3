/*
 * Keeps a list of finished tokens, painted by hand, beside one line edit for the text still being
 * typed. The editor sees the keys first and hands those that make, remove or copy tokens to the
 * field. New tokens pass through the delegate in addTokens(), and the list itself changes in
 * setObjectValue(), which also sends the signal. Typing restarts a timer that ends in complete(),
 * and the chosen candidate comes back through CompletionClient. beginEditing() and endEditing()
 * switch m_editing together with the field's place in the process-wide set.
 */
#include "appkit/controls/OGTokenField.h"

#include "appkit/controls/OGTokenFieldDelegate.h"
#include "appkit/extensions/ColorExtensions.h"
#include "appkit/text/OGIgnoreTabKeyRegistery.h"
#include "appkit/text/OGTextViewCompletionController.h"
#include "platform/core/Clock.h"
#include "platform/ui/Binding.h"
#include "platform/ui/ObjectController.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSet>

namespace {

constexpr int TokenHorizontalPadding = 6;
constexpr int TokenSpacing = 3;
constexpr int FieldMargin = 3;
constexpr int MinimumEditorWidth = 40;
// The character that stands for a token inside typed text.
constexpr char16_t AttachmentCharacter = 0xFFFC;

// The set holds plain pointers and owns nothing, so a field must be taken out before it is
// destroyed; the destructor of OGTokenField does that.
QSet<OGTokenField*>& tokenFieldsBeingEdited()
{
    static QSet<OGTokenField*> fields;
    return fields;
}

} // namespace

// The field's side of the completion list: the typed word keeps the user's
// capitalisation while candidates are browsed, Return makes the candidate a
// token, and a Tab that accepts one keeps focus in the field.
class OGTokenField::CompletionClient : public OGLineEditCompletionClient
{
public:
    CompletionClient(OGTokenField* field, QLineEdit* editor) : OGLineEditCompletionClient(editor), m_field(field) {}

    bool acceptsTabMovement() const override { return true; }

    TextRange rangeForUserCompletion() const override { return m_field->rangeForUserCompletion(); }

    void insertCompletion(const QString& completion, const TextRange& range, OGTextMovement movement,
                          bool isFinal) override
    {
        QString word = completion;
        // An accepting Tab is noted in the registry for the next Tab, which insertTab() looks up.
        // It then counts as Return, so that the test at the end makes the word a token.
        if (isFinal && movement == OGTextMovement::Tab) {
            OGIgnoreTabKeyRegistery::sharedRegistry().registerTokenTextView(lineEdit());
            movement = OGTextMovement::Return;
        }
        if (!isFinal) {
            // While the user browses, "gre" with the candidate "Green" shows as "green". The final
            // insertion skips this step and takes the candidate's own spelling.
            const QString typed = completionText().mid(range.location, range.length);
            if (word.startsWith(typed, Qt::CaseInsensitive))
                word = typed + word.mid(typed.size());
        }
        // The word must be in the editor before tokenizeEditorText() runs, as that reads the
        // editor's text and not the completion.
        OGLineEditCompletionClient::insertCompletion(word, range, movement, isFinal);
        if (isFinal && movement == OGTextMovement::Return)
            m_field->tokenizeEditorText();
    }

private:
    OGTokenField* m_field;
};

OGTokenField::Editor::Editor(OGTokenField* field) : QLineEdit(field), m_field(field)
{
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
}

bool OGTokenField::Editor::event(QEvent* event)
{
    // Tab is the field's own before the widget moves focus with it.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // A Tab with Ctrl or Alt is not taken here and goes on to the line edit's usual handling.
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
            && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            if (insertTab(key->key() == Qt::Key_Backtab))
                return true;
        }
    }
    return QLineEdit::event(event);
}

bool OGTokenField::Editor::insertTab(bool backward)
{
    auto& registry = OGIgnoreTabKeyRegistery::sharedRegistry();
    if (!backward && registry.isTokenTextViewRegistered(this)) {
        // The note is good for one Tab, whatever the text. If the editor then holds only blanks or
        // tokenizing characters, the loop finds nothing to keep and the Tab moves the focus as
        // usual.
        registry.unregisterTokenTextView(this);
        const QString tokenizing = m_field->tokenizingCharacters();
        for (const QChar c : text()) {
            if (!c.isSpace() && c != QChar(AttachmentCharacter) && !tokenizing.contains(c)) {
                // The Tab right after a Tab that took a candidate: what is
                // typed becomes a token and the field keeps focus.
                m_field->tokenizeEditorText();
                m_field->endEditing();
                return true;
            }
        }
    }
    // The text is turned into a token and editing is ended before the focus moves. The focus-out
    // that follows runs leaveField(), which then finds an empty editor and nothing to end.
    m_field->tokenizeEditorText();
    m_field->endEditing();
    m_field->focusNextPrevChild(!backward);
    return true;
}

void OGTokenField::Editor::keyPressEvent(QKeyEvent* event)
{
    OGTokenField* field = m_field;
    // Select All takes the tokens only when no text is being typed; otherwise it falls through to
    // the line edit and selects the typed text.
    if (event->matches(QKeySequence::SelectAll) && text().isEmpty() && !field->m_tokens.isEmpty()) {
        field->m_tokensSelected = true;
        field->update();
        return;
    }
    if (field->m_tokensSelected) {
        if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Cut)) {
            field->copyTokens();
            if (event->matches(QKeySequence::Cut)) {
                // Editing begins before the value changes, so that whoever receives
                // objectValueChanged() already finds the field registered as being edited.
                // Backspace and Delete below keep the same order.
                field->beginEditing();
                field->setObjectValue({});
            }
            return;
        }
        if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
            field->beginEditing();
            field->setObjectValue({});
            return;
        }
        // Pressing Ctrl on the way to Ctrl+C keeps the tokens selected.
        const bool modifierOnly = event->key() == Qt::Key_Control || event->key() == Qt::Key_Shift
                                  || event->key() == Qt::Key_Alt || event->key() == Qt::Key_Meta;
        // Any other key drops the selection and is then handled as usual, so a typed letter goes
        // into the editor and the tokens stay.
        if (!modifierOnly) {
            field->m_tokensSelected = false;
            field->update();
        }
    }
    if (event->matches(QKeySequence::Paste)) {
        field->pasteText();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The order matters to receivers of activated(): by then the typed text is part of the
        // value and the field no longer counts as being edited.
        field->tokenizeEditorText();
        field->endEditing();
        emit field->activated();
        return;
    case Qt::Key_Escape:
        field->abortEditing();
        return;
    case Qt::Key_Backspace:
        // With text in the editor, Backspace belongs to the line edit. The test for an empty list
        // also guards removeLastToken(), which needs at least one token.
        if (text().isEmpty() && !field->m_tokens.isEmpty()) {
            field->beginEditing();
            field->removeLastToken();
            return;
        }
        break;
    default:
        break;
    }
    QLineEdit::keyPressEvent(event);
}

void OGTokenField::Editor::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    if (!m_field)
        return;
    // A completion list keeps the keyboard away without the user leaving.
    if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason)
        return;
    // Typed text becomes a token before the focus-out is passed on, so a value committed by that
    // event includes it.
    m_field->leaveField();
    // The field's binding commits when focus leaves the field itself.
    QFocusEvent leaving(QEvent::FocusOut, event->reason());
    QCoreApplication::sendEvent(m_field, &leaving);
}

OGTokenField::OGTokenField(QWidget* parent)
    : QFrame(parent), m_editor(new Editor(this)), m_completionClient(new CompletionClient(this, m_editor))
{
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setFocusPolicy(Qt::StrongFocus);
    // The editor holds the keyboard focus in the field's place, so the field gets no focus-out of
    // its own; Editor::focusOutEvent() sends it one.
    setFocusProxy(m_editor);
    setCursor(Qt::IBeamCursor);
    connect(m_editor, &QLineEdit::textEdited, this, [this] { editorTextEdited(); });
    setClock(Clock::system());
    layoutTokens();
}

OGTokenField::~OGTokenField()
{
    // The editor is a child and is destroyed only after this body, in the base class. Without
    // detach(), a focus-out at that time would call into a field that is already partly gone.
    m_editor->detach();
    didEndEditingTokenField(this);
}

void OGTokenField::setClock(std::shared_ptr<Clock> clock)
{
    m_clock = std::move(clock);
    // The timer belongs to the clock that made it, so a new clock needs a new timer. It fires
    // once, and scheduleCompletion() starts it again.
    m_completionTimer = m_clock->createTimer(Clock::TimerKind::SingleShot, this, [this] { complete(); });
}

void OGTokenField::setObjectValue(const QStringList& tokens)
{
    m_tokensSelected = false;
    // Setting an equal list sends no signal, so a receiver that writes the same value back does
    // not start a loop. The token selection is dropped in either case.
    if (tokens == m_tokens)
        return;
    m_tokens = tokens;
    layoutTokens();
    update();
    emit objectValueChanged();
}

QString OGTokenField::tokenizingCharacters() const
{
    if (m_delegate) {
        // Only std::nullopt falls back to the comma. An empty string from the delegate is used as
        // it is, and then no typed character ends a token.
        if (std::optional<QString> characters = m_delegate->tokenizingCharacters(const_cast<OGTokenField*>(this)))
            return *characters;
    }
    return QStringLiteral(",");
}

QLineEdit* OGTokenField::editor() const
{
    return m_editor;
}

bool OGTokenField::hasUntokenizedText() const
{
    const QString text = m_editor->text();
    // Blanks count as text here, unlike in tokenizeEditorText(). They can start the completion
    // timer, but complete() then finds an empty range and stops.
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c != QChar(AttachmentCharacter); });
}

TextRange OGTokenField::rangeForUserCompletion() const
{
    const QString text = m_editor->text();
    const int selectionStart = m_editor->hasSelectedText() ? m_editor->selectionStart() : m_editor->cursorPosition();
    const int selectionEnd =
        m_editor->hasSelectedText() ? selectionStart + int(m_editor->selectedText().size()) : selectionStart;
    const QString tokenizing = tokenizingCharacters();
    const auto endsToken = [&](QChar c) { return c == QChar(AttachmentCharacter) || tokenizing.contains(c); };
    // The token being typed around the caret.
    int location = selectionStart;
    while (location > 0 && !endsToken(text.at(location - 1)))
        --location;
    int end = selectionStart;
    while (end < text.size() && !endsToken(text.at(end)))
        ++end;
    TextRange range{location, end - location};
    // Blanks typed after a comma are not part of the word.
    while (range.length > 0 && text.at(range.location).isSpace()) {
        ++range.location;
        --range.length;
    }
    // The word must end at or before the caret or the end of the selection. In "green" with the
    // caret after "gr", the range ends at 5 and the caret is at 2, so nothing is completed; with
    // "een" selected the whole word is. For "  gre" with the caret at its end, the result is
    // location 2 and length 3.
    if (range.end() > selectionEnd)
        return {OGTextViewCompletionController::NotFound, 0};
    return range;
}

std::optional<QString> OGTokenField::tokenBeingCompleted() const
{
    if (!m_editing)
        return std::nullopt;
    const TextRange range = rangeForUserCompletion();
    if (range.location == OGTextViewCompletionController::NotFound)
        return std::nullopt;
    return m_editor->text().mid(range.location, range.length);
}

QStringList OGTokenField::filterCompletions(const QStringList& completions, Qt::CaseSensitivity compareOptions) const
{
    // The field's values as they stand: its tokens and the text being typed.
    QStringList values = m_tokens;
    const QString typed = m_editor->text().trimmed();
    if (!typed.isEmpty())
        values.append(typed);
    // This test is exact, including case. When no value of the field is among the candidates, the
    // list is returned unchanged.
    const bool anyOffered =
        std::any_of(values.begin(), values.end(), [&](const QString& value) { return completions.contains(value); });
    if (!anyOffered)
        return completions;
    const QString completing = tokenBeingCompleted().value_or(QString());
    QStringList filtered = completions;
    QSet<QString> seen;
    for (const QString& value : std::as_const(values)) {
        if (seen.contains(value))
            continue;
        seen.insert(value);
        const bool sameAsTyped = value.compare(completing, compareOptions) == 0;
        // The word being typed is itself one of the values, so it normally stays on offer. With
        // the token "red" and "red" typed again, it is counted twice and is removed, while
        // "redwood" remains.
        if (!sameAsTyped || values.count(completing) > 1)
            filtered.removeAll(value);
    }
    return filtered;
}

void OGTokenField::complete()
{
    // Stopping the timer here matters when complete() is called directly: a pending timeout would
    // otherwise ask for the candidates again.
    m_completionTimer->stop();
    if (!m_delegate || !m_editor->hasFocus())
        return;
    const TextRange range = rangeForUserCompletion();
    if (range.location == OGTextViewCompletionController::NotFound || range.length == 0)
        return;
    int selected = -1;
    // The index passed is the place the new token would take, after the existing ones. selected
    // stays -1 unless the delegate sets it.
    const std::optional<QStringList> completions = m_delegate->completionsForSubstring(
        this, m_editor->text().mid(range.location, range.length), int(m_tokens.size()), &selected);
    if (!completions || completions->isEmpty())
        return;
    OGTextViewCompletionController::sharedController().displayCompletions(*completions, selected, range,
                                                                          m_completionClient);
}

void OGTokenField::editorTextEdited()
{
    beginEditing();
    m_tokensSelected = false;
    const QString tokenizing = tokenizingCharacters();
    const QString text = m_editor->text();
    if (std::any_of(text.begin(), text.end(), [&](QChar c) { return tokenizing.contains(c); })) {
        // Everything before the last tokenizing character becomes tokens;
        // what follows it is still being typed.
        QStringList pieces;
        QString current;
        for (const QChar c : text) {
            if (tokenizing.contains(c)) {
                pieces.append(current);
                current.clear();
            } else {
                current.append(c);
            }
        }
        // setText() does not send textEdited, so this does not run the function again. From "red,
        // green,bl" the pieces are "red" and " green", and "bl" stays in the editor; addTokens()
        // trims the blank.
        m_editor->setText(current);
        addTokens(pieces);
    }
    layoutTokens();
    scheduleCompletion();
}

void OGTokenField::scheduleCompletion()
{
    // Each edit restarts the wait, so the delay counts from the last one. A negative delay turns
    // automatic completion off.
    m_completionTimer->stop();
    if (m_delegate && m_completionDelay >= 0 && hasUntokenizedText())
        m_completionTimer->start(m_completionDelay);
}

bool OGTokenField::tokenizeEditorText()
{
    m_completionTimer->stop();
    const QString text = m_editor->text();
    if (text.trimmed().isEmpty()) {
        m_editor->clear();
        return false;
    }
    // The editor is emptied before the tokens are added, so receivers of objectValueChanged() do
    // not find the same text both as a token and as typed text. The result is true even if the
    // delegate then refuses the token, and the text is gone all the same.
    m_editor->clear();
    addTokens({text});
    layoutTokens();
    return true;
}

void OGTokenField::addTokens(const QStringList& texts)
{
    QStringList added;
    for (const QString& text : texts) {
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty())
            continue;
        std::optional<QString> token;
        if (m_delegate)
            token = m_delegate->representedObjectForEditingString(this, trimmed);
        // Without a delegate, or when it has no answer, the trimmed text itself becomes the token.
        added.append(token.value_or(trimmed));
    }
    if (m_delegate) {
        // No answer accepts the whole list, while an empty list refuses it. Empty strings are
        // removed afterwards whatever the delegate returned; duplicates of existing tokens are
        // not.
        if (std::optional<QStringList> allowed = m_delegate->shouldAddObjects(this, added, int(m_tokens.size())))
            added = *allowed;
    }
    added.removeAll(QString());
    if (added.isEmpty())
        return;
    setObjectValue(m_tokens + added);
}

void OGTokenField::removeLastToken()
{
    // The shorter list is built in a copy, because setObjectValue() compares it with m_tokens to
    // decide whether to signal. The caller makes sure that there is a token to remove.
    QStringList tokens = m_tokens;
    tokens.removeLast();
    setObjectValue(tokens);
}

void OGTokenField::beginEditing()
{
    if (!m_editing) {
        m_editing = true;
        didBeginEditingTokenField(this);
    }
}

void OGTokenField::endEditing()
{
    // A pending timeout must not open the candidate list after editing has ended. Typed text is
    // left alone here, so callers that want it as a token call tokenizeEditorText() first.
    m_completionTimer->stop();
    if (m_editing) {
        m_editing = false;
        didEndEditingTokenField(this);
    }
}

void OGTokenField::abortEditing()
{
    m_completionTimer->stop();
    m_editor->clear();
    endEditing();
}

void OGTokenField::leaveField()
{
    tokenizeEditorText();
    m_tokensSelected = false;
    endEditing();
    update();
}

void OGTokenField::copyTokens() const
{
    // The tokens "red" and "blue" are copied as "red, blue". Pasted back, "red" becomes a token
    // and "blue" is left as typed text.
    QApplication::clipboard()->setText(m_tokens.join(tokenizingCharacters().left(1) + QLatin1Char(' ')));
}

void OGTokenField::pasteText()
{
    QString text = QApplication::clipboard()->text();
    if (text.isEmpty())
        return;
    beginEditing();
    // Pasted lines and tokenizing characters separate tokens; the last piece
    // joins the typed text, as if it had been typed.
    text.replace(QLatin1Char('\n'), tokenizingCharacters().left(1));
    // Line ends of "\r\n" have already had their "\n" replaced, so removing the "\r" leaves one
    // separator for each line.
    text.remove(QLatin1Char('\r'));
    m_editor->insert(text);
    editorTextEdited();
}

bool OGTokenField::isEditingValueInManagedObjectContext(const objectstore::ManagedObjectContext* context) const
{
    const ui::Binding* binding = ui::binding(this, QStringLiteral("value"));
    if (!binding)
        return false;
    // A field with no "value" binding, or one bound through another kind of controller, belongs to
    // no context and gives false. Such a field still counts when no context is given below.
    const auto* controller = qobject_cast<const ui::ObjectController*>(binding->controller());
    return controller && controller->managedObjectContext() == context;
}

bool OGTokenField::anyFieldIsEditingValueInManagedObjectContext(const objectstore::ManagedObjectContext* context)
{
    const QSet<OGTokenField*>& fields = tokenFieldsBeingEdited();
    if (!context)
        return !fields.isEmpty();
    return std::any_of(fields.begin(), fields.end(), [context](const OGTokenField* field) {
        return field->isEditingValueInManagedObjectContext(context);
    });
}

void OGTokenField::didBeginEditingTokenField(OGTokenField* field)
{
    tokenFieldsBeingEdited().insert(field);
}

void OGTokenField::didEndEditingTokenField(OGTokenField* field)
{
    tokenFieldsBeingEdited().remove(field);
}

void OGTokenField::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    // A field nobody sees is not being typed into; the autosave may go on.
    endEditing();
}

void OGTokenField::mousePressEvent(QMouseEvent* event)
{
    m_editor->setFocus(Qt::MouseFocusReason);
    QFrame::mousePressEvent(event);
}

QList<QRect> OGTokenField::tokenRects(int width, QRect* editorRect) const
{
    const QFontMetrics metrics(font());
    const int height = metrics.height() + 4;
    const QRect area = contentsRect().adjusted(FieldMargin, FieldMargin, -FieldMargin, -FieldMargin);
    // The width given is that of the whole field, so the frame and margin come off both sides.
    // With a frame of 1 and a width of 200, rows run from 4 to 196. After a token 90 wide, the
    // next starts at 97; if it is 100 wide it would end at 197 and moves to a new row.
    const int right = area.left() + std::max(width - 2 * (FieldMargin + frameWidth()), 1);
    QList<QRect> rects;
    int x = area.left();
    int y = area.top();
    for (const QString& token : m_tokens) {
        const int tokenWidth = metrics.horizontalAdvance(token) + 2 * TokenHorizontalPadding;
        // A token at the start of a row is never moved, so one wider than the field stays there
        // and runs past the edge without leaving an empty row.
        if (x > area.left() && x + tokenWidth > right) {
            x = area.left();
            y += height + TokenSpacing;
        }
        rects.append(QRect(x, y, tokenWidth, height));
        x += tokenWidth + TokenSpacing;
    }
    // The editor takes the rest of the last row, or a new row when less than its minimum width is
    // left.
    if (x > area.left() && x + MinimumEditorWidth > right) {
        x = area.left();
        y += height + TokenSpacing;
    }
    if (editorRect)
        *editorRect = QRect(x, y, std::max(right - x, MinimumEditorWidth), height);
    return rects;
}

QSizeF OGTokenField::tokensAndTextSize() const
{
    QRect editorRect;
    const QList<QRect> rects = tokenRects(width(), &editorRect);
    // QRect::right() is the last pixel inside the rectangle, hence the 1: a token at 4 that is 50
    // wide ends at 54.
    int right = rects.isEmpty() ? editorRect.left() : rects.last().right() + 1;
    const QString typed = m_editor->text();
    if (!typed.isEmpty())
        right = editorRect.left() + m_editor->fontMetrics().horizontalAdvance(typed) + 2 * FieldMargin;
    return QSizeF(right, editorRect.bottom() + 1);
}

void OGTokenField::layoutTokens()
{
    QRect editorRect;
    tokenRects(width(), &editorRect);
    m_editor->setGeometry(editorRect);
    // The number of rows may have changed, so the surrounding layout is told to ask for sizeHint()
    // again.
    updateGeometry();
}

void OGTokenField::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    layoutTokens();
}

QSize OGTokenField::sizeHint() const
{
    QRect editorRect;
    const int width = std::max(this->width(), 200);
    tokenRects(width, &editorRect);
    // With a frame of 1 and a font 16 high, a single row is 20 high and ends at pixel 23, which
    // gives 23 + 3 + 1 + 1 = 28, the same height as minimumSizeHint().
    return {width, editorRect.bottom() + FieldMargin + frameWidth() + 1};
}

QSize OGTokenField::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    return {MinimumEditorWidth + 2 * (FieldMargin + frameWidth()),
            metrics.height() + 4 + 2 * (FieldMargin + frameWidth())};
}

void OGTokenField::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QList<QRect> rects = tokenRects(width(), nullptr);
    for (qsizetype i = 0; i < rects.size(); ++i) {
        // Half a pixel in from each side, the one-wide outline runs through pixel centres and is
        // not smeared over two rows of pixels.
        const QRectF rect = QRectF(rects.at(i)).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(rect, rect.height() / 2, rect.height() / 2);
        painter.fillPath(path, m_tokensSelected ? highLightedTokenFillColor() : tokenFillColor());
        painter.setPen(m_tokensSelected ? highLightedTokenBorderColor() : tokenBorderColor());
        painter.drawPath(path);
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(rects.at(i), Qt::AlignCenter, m_tokens.at(i));
    }
}
