/*
 * Keeps track of whether the list is open and handles Return inside it. Opening the list first
 * attaches this object as event filter to the list and its window; the filter then sees key
 * presses and the closing. The open flag gates the key handling, so Return in a closed list takes
 * the normal way.
 */
#include "appkit/controls/OGComboBox.h"

#include <QAbstractItemView>
#include <QKeyEvent>

OGComboBox::OGComboBox(QWidget* parent) : QComboBox(parent)
{
    setEditable(true);
}

void OGComboBox::watchList()
{
    // The list (and the window holding it) may be replaced by setView().
    QAbstractItemView* list = view();
    // The remembered pointers are only compared, never dereferenced.
    if (list != m_watchedList) {
        list->installEventFilter(this);
        m_watchedList = list;
    }
    QWidget* container = list->window();
    // A list still sitting in the combo box's own window has no popup window to watch.
    if (container != m_watchedContainer && container != window()) {
        container->installEventFilter(this);
        m_watchedContainer = container;
    }
}

void OGComboBox::showPopup()
{
    watchList();
    m_poppedUp = true;
    QComboBox::showPopup();
}

void OGComboBox::hidePopup()
{
    QComboBox::hidePopup();
    m_poppedUp = false;
}

bool OGComboBox::eventFilter(QObject* watched, QEvent* event)
{
    // Catches a popup window that hides without passing through hidePopup().
    if (watched == m_watchedContainer && event->type() == QEvent::Hide)
        m_poppedUp = false;
    if (watched == m_watchedList && m_poppedUp && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            const QModelIndex highlighted = view()->currentIndex();
            const bool take = highlighted.isValid() && (highlighted.flags() & Qt::ItemIsEnabled);
            // The item is set and the list closed before the signals go out, so their receivers
            // find the new index and isPoppedUp() false.
            if (take)
                setCurrentIndex(highlighted.row());
            hidePopup();
            if (take) {
                emit activated(highlighted.row());
                emit textActivated(itemText(highlighted.row()));
            }
            setFocus(Qt::OtherFocusReason);
            return true;
        }
    }
    return QComboBox::eventFilter(watched, event);
}
