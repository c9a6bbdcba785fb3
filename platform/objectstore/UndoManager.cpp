/*
 * Records closures in groups and plays a group back to undo or redo it. registerUndo() appends to
 * the open group at the end of m_undo, and run() takes the last group off one stack and collects
 * what its closures register into a group for the other. m_state decides which of the two places a
 * registration goes to. While m_groupOpen is set, the last entry of m_undo is the open group, so
 * that list must not be emptied without clearing the flag.
 */
#include "platform/objectstore/UndoManager.h"

#include "platform/core/NotificationCenter.h"

namespace objectstore {

UndoManager::UndoManager(QObject* parent) : QObject(parent) {}

void UndoManager::registerUndo(std::function<void()> action)
{
    if (!isRegistrationEnabled() || !action)
        return;
    if (m_state != State::Idle) {
        // While undoing or redoing, the opposite is collected into one group.
        m_collecting.actions.append(std::move(action));
        return;
    }
    if (!m_groupOpen)
        beginGroup();
    m_undo.last().actions.append(std::move(action));
    // A new change makes what was undone unreachable.
    m_redo.clear();
}

void UndoManager::beginGroup()
{
    if (m_groupOpen)
        return;
    m_undo.append(Group{});
    m_groupOpen = true;
}

void UndoManager::endGroup()
{
    if (!m_groupOpen || m_held > 0)
        return;
    m_groupOpen = false;
    // A group that recorded nothing is dropped, so it does not become an undo step without effect.
    if (m_undo.last().actions.isEmpty())
        m_undo.removeLast();
}

void UndoManager::holdGroup()
{
    beginGroup();
    ++m_held;
}

void UndoManager::releaseGroup()
{
    if (m_held > 0)
        --m_held;
}

void UndoManager::setActionName(const QString& name)
{
    if (!m_undo.isEmpty())
        m_undo.last().name = name;
}

bool UndoManager::canUndo() const
{
    // An open group may still be empty, so a non-empty stack is not enough.
    for (const Group& group : m_undo) {
        if (!group.actions.isEmpty())
            return true;
    }
    return false;
}

bool UndoManager::canRedo() const
{
    return !m_redo.isEmpty();
}

QString UndoManager::undoActionName() const
{
    return m_undo.isEmpty() ? QString() : m_undo.last().name;
}
QString UndoManager::redoActionName() const
{
    return m_redo.isEmpty() ? QString() : m_redo.last().name;
}

void UndoManager::run(QList<Group>& from, QList<Group>& to, State state)
{
    // Holds have to go first, because endGroup() does nothing while one is left.
    m_held = 0;
    endGroup();
    if (from.isEmpty())
        return;
    Group group = from.takeLast();
    m_state = state;
    // The opposite group takes over the name, so redo shows the same action name as undo did.
    m_collecting = Group{group.name, {}};
    // The newest change is reverted first: actions recorded as A, B, C run as C, B, A, each
    // meeting the state it was recorded in.
    for (auto it = group.actions.crbegin(); it != group.actions.crend(); ++it)
        (*it)();
    m_state = State::Idle;
    // If the closures registered nothing, there is no opposite step to offer.
    if (!m_collecting.actions.isEmpty())
        to.append(std::move(m_collecting));
    m_collecting = Group{};
}

void UndoManager::undo()
{
    run(m_undo, m_redo, State::Undoing);
    emit didUndo();
    NotificationCenter::defaultCenter().post(DidUndoNotification, this);
}

void UndoManager::redo()
{
    QList<Group> redo = std::move(m_redo);
    m_redo.clear();
    // Redone actions go back onto the undo stack without clearing the rest of redo.
    run(redo, m_undo, State::Redoing);
    m_redo = std::move(redo);
    emit didRedo();
    NotificationCenter::defaultCenter().post(DidRedoNotification, this);
}

void UndoManager::removeAllActions()
{
    m_undo.clear();
    m_redo.clear();
    // The flag goes with the stack, or the next registration would append to the last group of an
    // empty list.
    m_groupOpen = false;
    m_held = 0;
}

} // namespace objectstore
