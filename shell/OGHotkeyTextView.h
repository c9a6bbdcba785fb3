#pragma once

#include <QLineEdit>

// The field editor of the hot key table's shortcut cells: it records the
// combination the user presses instead of typing text. Keys are taken as
// shortcut overrides, so no menu shortcut fires while a combination is
// recorded; Backspace or Delete clears the combination; Return, Enter, Tab
// and Escape end or cancel the edit as usual.
class OGHotkeyTextView : public QLineEdit
{
    Q_OBJECT

public:
    explicit OGHotkeyTextView(QWidget* parent = nullptr);
    ~OGHotkeyTextView() override;

    quint64 modifierFlags() const { return m_modifierFlags; }
    void setModifierFlags(quint64 modifierFlags);
    uint keyCode() const { return m_keyCode; }
    void setKeyCode(uint keyCode);

Q_SIGNALS:
    // The user pressed a new combination (or cleared it).
    void combinationEdited();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    enum class KeyUse { Recorded, Cleared, EndsEditing, Ignored };
    KeyUse useKey(QKeyEvent* event);
    static bool endsEditing(const QKeyEvent* event);
    void showCombination(bool userEdit);

    quint64 m_modifierFlags = 0;
    uint m_keyCode = 0xFFFF;
    bool m_selecting = false;
};
