/*
 * Takes keypad Enter as the wish to make the note and leaves the other keys, Return included, to
 * the note text view; spell checking starts switched off.
 */
#include "helper/OGQuickInputTextView.h"

#include <QKeyEvent>

OGQuickInputTextView::OGQuickInputTextView(QWidget* parent) : OGNoteTextView(parent)
{
    setObjectName(QStringLiteral("quickInputTextView"));
    setContinuousSpellCheckingEnabled(false);
}

void OGQuickInputTextView::setUsesSpellChecker(bool uses)
{
    // Only switching off acts at once; switching on merely makes the option available again.
    if (!uses)
        setContinuousSpellCheckingEnabled(false);
    m_usesSpellChecker = uses;
}

bool OGQuickInputTextView::hasOption(const QString& key) const
{
    // While the spell checker is not used, its option cannot be turned on.
    if (!m_usesSpellChecker && key == QLatin1String("continuousSpellCheckingEnabled")
        && !isContinuousSpellCheckingEnabled())
        return false;
    return OGNoteTextView::hasOption(key);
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
