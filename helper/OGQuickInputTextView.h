#pragma once

#include "editors/OGNoteTextView.h"

// The note module's text: a note text view without a ruler and without
// spell checking unless asked, whose keypad Enter makes the note (Return
// types a new line, as everywhere).
class OGQuickInputTextView : public OGNoteTextView
{
    Q_OBJECT

public:
    explicit OGQuickInputTextView(QWidget* parent = nullptr);

    // Off, the text is not checked as it is typed and the spelling toggle
    // is unavailable.
    bool usesSpellChecker() const { return m_usesSpellChecker; }
    void setUsesSpellChecker(bool uses);

    bool hasOption(const QString& key) const override;

signals:
    // Keypad Enter: the new line it would have typed is not typed.
    void enterPressed();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_usesSpellChecker = false;
};
