#include "helper/OGQuickInputTextView.h"

#include <QKeyEvent>

OGQuickInputTextView::OGQuickInputTextView(QWidget* parent) : OGNoteTextView(parent)
{
    setObjectName(QStringLiteral("quickInputTextView"));
}

void OGQuickInputTextView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Enter && (event->modifiers() & Qt::KeypadModifier)) {
        event->accept();
        emit enterPressed();
        return;
    }
    OGNoteTextView::keyPressEvent(event);
}
