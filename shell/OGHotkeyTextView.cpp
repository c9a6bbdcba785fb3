/*
 * Records a pressed key combination in a read-only line edit. A key first arrives as a shortcut
 * override, which event() accepts so that Qt sends it again as an ordinary key press.
 * keyPressEvent() then passes it to useKey(), which stores it, clears the combination, ignores the
 * key or leaves it to the line edit to end the edit. The key code and the modifier flags are the
 * real state; the text is only written from them.
 */
#include "shell/OGHotkeyTextView.h"

#include "shell/OGHotkeyManager.h"

#include <QKeyEvent>

OGHotkeyTextView::OGHotkeyTextView(QWidget* parent) : QLineEdit(parent)
{
    setObjectName(QStringLiteral("hotkeyTextView"));
    // A combination is pressed, never typed: no undo, no drops, no menu, no
    // text cursor.
    setReadOnly(true);
    setAcceptDrops(false);
    setDragEnabled(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    setCursor(Qt::ArrowCursor);
    setFrame(false);
    // The whole text stays selected. selectAll() can emit selectionChanged again, so m_selecting
    // keeps the handler from calling itself.
    connect(this, &QLineEdit::selectionChanged, this, [this] {
        if (m_selecting)
            return;
        m_selecting = true;
        selectAll();
        m_selecting = false;
    });
}

OGHotkeyTextView::~OGHotkeyTextView() = default;

void OGHotkeyTextView::setModifierFlags(quint64 modifierFlags)
{
    if (modifierFlags == m_modifierFlags)
        return;
    m_modifierFlags = modifierFlags;
    // Set by the program and not by a key press, so combinationEdited() is not sent.
    showCombination(false);
}

void OGHotkeyTextView::setKeyCode(uint keyCode)
{
    if (keyCode == m_keyCode)
        return;
    m_keyCode = keyCode;
    showCombination(false);
}

void OGHotkeyTextView::showCombination(bool userEdit)
{
    setText(OGHotkeyManager::sharedManager().hotkeyDisplayStringForKeyCode(m_keyCode, m_modifierFlags));
    selectAll();
    if (userEdit)
        Q_EMIT combinationEdited();
}

OGHotkeyTextView::KeyUse OGHotkeyTextView::useKey(QKeyEvent* event)
{
    OGHotkeyManager& manager = OGHotkeyManager::sharedManager();
    // Asked before the ending keys: a combination with Return or Tab that the manager accepts is
    // recorded and does not end the edit.
    if (hasFocus() && manager.isValidHotkeyEvent(event)) {
        if (const auto keyCode = manager.keyCodeForEvent(event)) {
            m_keyCode = *keyCode;
            m_modifierFlags = OGHotkeyManager::modifierFlagsForEvent(event) & OGHotkeyManager::HotkeyModifierMask;
            showCombination(true);
            return KeyUse::Recorded;
        }
    }
    if (endsEditing(event))
        return KeyUse::EndsEditing;
    // Backspace and Delete clear the combination only when they were not recorded above as a hot
    // key themselves.
    switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        m_keyCode = OGHotkeyManager::NoKeyCode;
        m_modifierFlags = 0;
        showCombination(true);
        return KeyUse::Cleared;
    default:
        return KeyUse::Ignored;
    }
}

bool OGHotkeyTextView::endsEditing(const QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Escape:
        return true;
    default:
        return false;
    }
}

bool OGHotkeyTextView::event(QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Every key but those that end the edit comes here as a key press: a
        // menu's shortcut must not fire while its combination is recorded.
        if (!endsEditing(key) || OGHotkeyManager::sharedManager().isValidHotkeyEvent(key)) {
            key->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void OGHotkeyTextView::keyPressEvent(QKeyEvent* event)
{
    if (useKey(event) == KeyUse::EndsEditing)
        QLineEdit::keyPressEvent(event);
    else
        event->accept();
}

void OGHotkeyTextView::keyReleaseEvent(QKeyEvent* event)
{
    event->accept();
}

void OGHotkeyTextView::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    selectAll();
}
