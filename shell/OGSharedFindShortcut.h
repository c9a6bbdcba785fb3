#pragma once

#include <QKeySequence>
#include <QObject>
#include <QPointer>

class QAction;
class QMenuBar;
class QWidget;

// Ctrl+F belongs to two commands of a window's menu bar: Find… where there is
// text to search under the keyboard, and Find in Library everywhere else.
// Qt fires neither of two actions that share one key, so the key is given to
// one of them at a time: to Find… when the window's focus lies inside the
// view the find panel would search (a note's text, a PDF, a web page), or
// when nobody in the window answers Find in Library (an item's own window);
// to Find in Library otherwise. The menus show the key beside the command it
// runs now. The choice follows the focus, and is checked again just before a
// key could fire a shortcut.
//
// One per menu bar, a child of it.
class OGSharedFindShortcut final : public QObject
{
    Q_OBJECT

public:
    OGSharedFindShortcut(QMenuBar* menuBar, QAction* findPanelItem, QAction* findInLibraryItem,
                         const QKeySequence& key);
    ~OGSharedFindShortcut() override;

    // Gives the key to the command it belongs to now.
    void arrange();
    // Whether the key opens the find panel now (after arrange()).
    bool opensFindPanel() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window() const;
    bool isInWindow(const QWidget* widget) const;

    QPointer<QMenuBar> m_menuBar;
    QPointer<QAction> m_findPanelItem;
    QPointer<QAction> m_findInLibraryItem;
    QKeySequence m_key;
};
