#include "shell/OGSharedFindShortcut.h"

#include "appkit/text/OGTextFinder.h"
#include "appkit/text/OGTextFinderTarget.h"
#include "platform/ui/Actions.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QWidget>

namespace {

bool isInside(const QWidget* widget, const QWidget* ancestor)
{
    return widget && ancestor && (widget == ancestor || ancestor->isAncestorOf(widget));
}

} // namespace

OGSharedFindShortcut::OGSharedFindShortcut(QMenuBar* menuBar, QAction* findPanelItem, QAction* findInLibraryItem,
                                           const QKeySequence& key)
    : QObject(menuBar), m_menuBar(menuBar), m_findPanelItem(findPanelItem), m_findInLibraryItem(findInLibraryItem),
      m_key(key)
{
    // Until the bar has a window, the key stays with Find in Library, as in
    // the lists where the library window opens.
    m_findPanelItem->setShortcut({});
    m_findInLibraryItem->setShortcut(m_key);
    qApp->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (isInWindow(now))
            arrange();
    });
}

OGSharedFindShortcut::~OGSharedFindShortcut()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

QWidget* OGSharedFindShortcut::window() const
{
    if (!m_menuBar)
        return nullptr;
    QWidget* window = m_menuBar->window();
    return window == m_menuBar ? nullptr : window;
}

bool OGSharedFindShortcut::isInWindow(const QWidget* widget) const
{
    QWidget* window = this->window();
    return widget && window && widget->window() == window;
}

void OGSharedFindShortcut::arrange()
{
    QWidget* window = this->window();
    if (!window || !m_findPanelItem || !m_findInLibraryItem)
        return;
    bool findPanel = false;
    if (OGTextFinderTarget* target = OGTextFinder::sharedTextFinder()->textFinderTarget(window)) {
        // Asked only when the focus is elsewhere: validating is not free.
        findPanel = isInside(window->focusWidget(), target->view())
                    || (window == QApplication::activeWindow() && !ui::validateAction(m_findInLibraryItem));
    }
    QAction* holder = findPanel ? m_findPanelItem.get() : m_findInLibraryItem.get();
    QAction* other = findPanel ? m_findInLibraryItem.get() : m_findPanelItem.get();
    if (holder->shortcut() == m_key)
        return;
    other->setShortcut({});
    holder->setShortcut(m_key);
    // Its state was last set for the menu, or not at all.
    if (window == QApplication::activeWindow())
        ui::validateAction(holder);
}

bool OGSharedFindShortcut::opensFindPanel() const
{
    return m_findPanelItem && m_findPanelItem->shortcut() == m_key;
}

bool OGSharedFindShortcut::eventFilter(QObject* watched, QEvent* event)
{
    // The shortcut map looks for the key's action right after the focus
    // widget has declined it.
    // The override goes to the focus object, which may be no widget (the
    // items of a web page): the focus widget tells the window.
    if (event->type() == QEvent::ShortcutOverride && !m_key.isEmpty()) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        const QKeyCombination pressed(key->modifiers() & ~Qt::KeypadModifier, Qt::Key(key->key()));
        if (pressed == m_key[0] && isInWindow(QApplication::focusWidget()))
            arrange();
    }
    return QObject::eventFilter(watched, event);
}
