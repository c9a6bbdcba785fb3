/*
 * Serves undo and redo for an undo manager that is held weakly, so both methods decline once it is
 * gone. Validation claims either item even when there is nothing to take back and merely disables
 * it, whereas performing returns false in that case.
 */
#include "platform/ui/UndoResponder.h"

#include "platform/objectstore/UndoManager.h"
#include "platform/ui/Strings.h"
#include "platform/ui/ValidatedItem.h"

namespace ui {

namespace {
const QString undoAction = QStringLiteral("undo");
const QString redoAction = QStringLiteral("redo");
} // namespace

UndoResponder::UndoResponder(objectstore::UndoManager* undoManager) : m_undoManager(undoManager) {}

UndoResponder::~UndoResponder() = default;

bool UndoResponder::validateItem(ValidatedItem& item)
{
    const bool undo = item.action == undoAction;
    if ((!undo && item.action != redoAction) || !m_undoManager)
        return false;
    item.enabled = undo ? m_undoManager->canUndo() : m_undoManager->canRedo();
    const QString name = undo ? m_undoManager->undoActionName() : m_undoManager->redoActionName();
    // For a change named Typing an enabled item reads "Undo Typing". A disabled item or an unnamed
    // change gets the plain title, so the name of an earlier change does not stay on the item.
    if (item.enabled && !name.isEmpty())
        item.text =
            undo ? localizedFormat(QStringLiteral("Undo %@"), name) : localizedFormat(QStringLiteral("Redo %@"), name);
    else
        item.text = localizedString(undo ? QStringLiteral("Undo") : QStringLiteral("Redo"));
    return true;
}

bool UndoResponder::performAction(const QString& action, QObject*)
{
    if (!m_undoManager)
        return false;
    if (action == undoAction && m_undoManager->canUndo())
        m_undoManager->undo();
    else if (action == redoAction && m_undoManager->canRedo())
        m_undoManager->redo();
    else
        return false;
    return true;
}

} // namespace ui
