#pragma once

#include "appkit/text/OGLineEditCompletionClient.h"

#include <QFrame>
#include <QLineEdit>
#include <QStringList>
#include <memory>
#include <optional>

class Clock;
class Timer;
class OGTokenFieldDelegate;

namespace objectstore {
class ManagedObjectContext;
}

// The tag field: a row of tokens followed by the text being typed. Its value
// is the list of tokens, a bindable property. Comma (or the delegate's
// characters), Return, Tab and leaving the field turn typed text into a
// token; Backspace on empty text removes the last token. Candidates come
// from the delegate through the shared completion list.
//
// While the user types into a field, it is in a process-wide registry, so
// that the model's autosave can wait until the tags are entered.
class OGTokenField : public QFrame
{
    Q_OBJECT
    Q_PROPERTY(QStringList objectValue READ objectValue WRITE setObjectValue NOTIFY objectValueChanged USER true)

public:
    class Editor;

    explicit OGTokenField(QWidget* parent = nullptr);
    ~OGTokenField() override;

    QStringList objectValue() const { return m_tokens; }
    void setObjectValue(const QStringList& tokens);

    OGTokenFieldDelegate* delegate() const { return m_delegate; }
    void setDelegate(OGTokenFieldDelegate* delegate) { m_delegate = delegate; }

    // The characters that end a token (the delegate's, else ",").
    QString tokenizingCharacters() const;

    // The line edit holding the typed text that is not yet a token.
    QLineEdit* editor() const;
    bool hasUntokenizedText() const;
    // The typed text the completion list completes; nothing when the field
    // is not being edited or no word is being typed.
    std::optional<QString> tokenBeingCompleted() const;
    // `completions` without the tokens already in the field; the text being
    // typed may still complete to itself.
    QStringList filterCompletions(const QStringList& completions, Qt::CaseSensitivity compareOptions) const;

    // Asks the delegate for candidates and shows them (returns when the user is done).
    void complete();
    // Seconds of typing pause before candidates appear (0 by default).
    void setCompletionDelay(qint64 msecs) { m_completionDelay = msecs; }
    // The clock of the completion delay (the system's by default).
    void setClock(std::shared_ptr<Clock> clock);

    bool isEditing() const { return m_editing; }
    // Ends editing without tokenizing the typed text, which is dropped.
    void abortEditing();

    // Whether this field edits a value bound through an object controller of `context`.
    bool isEditingValueInManagedObjectContext(const objectstore::ManagedObjectContext* context) const;
    // With no context, whether any token field is being edited.
    static bool anyFieldIsEditingValueInManagedObjectContext(const objectstore::ManagedObjectContext* context);
    static void didBeginEditingTokenField(OGTokenField* field);
    static void didEndEditingTokenField(OGTokenField* field);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void objectValueChanged();
    // Return was pressed (the field's action).
    void activated();

protected:
    // The width the tokens and the typed text take from the field's left
    // edge, and the height of their rows.
    QSizeF tokensAndTextSize() const;

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    friend class Editor;
    class CompletionClient;

    void editorTextEdited();
    // Turns the typed text into tokens; true when there was text to turn.
    bool tokenizeEditorText();
    void addTokens(const QStringList& texts);
    void removeLastToken();
    void beginEditing();
    void endEditing();
    void leaveField();
    void scheduleCompletion();
    void layoutTokens();
    QList<QRect> tokenRects(int width, QRect* editorRect) const;
    void copyTokens() const;
    void pasteText();
    // The typed text of the token being completed, trimmed of leading blanks.
    TextRange rangeForUserCompletion() const;

    QStringList m_tokens;
    OGTokenFieldDelegate* m_delegate = nullptr;
    Editor* m_editor;
    CompletionClient* m_completionClient; // a child of the editor
    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<Timer> m_completionTimer;
    qint64 m_completionDelay = 0;
    bool m_editing = false;
    bool m_tokensSelected = false;
};

// The field's line edit: it hands the keys that make or remove tokens to the field.
class OGTokenField::Editor : public QLineEdit
{
public:
    explicit Editor(OGTokenField* field);
    // The field is going away: focus leaving the editor now concerns nobody.
    void detach() { m_field = nullptr; }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool insertTab(bool backward);
    OGTokenField* m_field;
};
