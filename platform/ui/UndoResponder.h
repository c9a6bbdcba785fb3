#pragma once

#include "platform/ui/Responder.h"

#include "platform/objectstore/UndoManager.h"

#include <QPointer>

namespace ui {

// Undo and redo of a window's undo manager, titled after the change they
// take back ("Undo Typing").
class UndoResponder : public Responder
{
public:
    explicit UndoResponder(objectstore::UndoManager* undoManager);
    ~UndoResponder() override;

    bool performAction(const QString& action, QObject* sender) override;
    bool validateItem(ValidatedItem& item) override;
    objectstore::UndoManager* undoManager() const override { return m_undoManager; }

private:
    QPointer<objectstore::UndoManager> m_undoManager;
};

} // namespace ui
