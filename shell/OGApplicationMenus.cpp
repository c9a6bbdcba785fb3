#include "shell/OGApplicationMenus.h"

#include "platform/ui/Actions.h"
#include "platform/ui/Strings.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace {

QString text(const char* english)
{
    return ui::localizedString(QString::fromUtf8(english));
}

QAction* addItem(QMenu* menu, const char* title, const char* action, const QKeySequence& shortcut = {})
{
    QAction* item = menu->addAction(text(title));
    ui::setActionName(item, QString::fromLatin1(action));
    if (!shortcut.isEmpty())
        item->setShortcut(shortcut);
    return item;
}

QMenu* addSubmenu(QMenu* menu, const char* title, const QString& objectName)
{
    QMenu* submenu = menu->addMenu(text(title));
    submenu->setObjectName(objectName);
    // Empty until the controller that owns its items fills it.
    submenu->menuAction()->setEnabled(false);
    return submenu;
}

} // namespace

QMenuBar* OGApplicationMenus::createMenuBar(bool includeDebugMenu)
{
    auto* bar = new QMenuBar;
    bar->setObjectName(QStringLiteral("mainMenu"));

    QMenu* file = bar->addMenu(text("&File"));
    addItem(file, "New Note", "newNote:", QKeySequence::New);
    addItem(file, "Import…", "importFiles:", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I));
    addItem(file, "Export…", "exportItems:", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    file->addSeparator();
    addItem(file, "Close Window", "performClose:", QKeySequence::Close);
    addItem(file, "Save", "save:", QKeySequence::Save);
    addItem(file, "Print…", "print:", QKeySequence::Print);
    file->addSeparator();
    QAction* quit = addItem(file, "Quit Varnoth", "terminate:", QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);

    QMenu* edit = bar->addMenu(text("&Edit"));
    addItem(edit, "Undo", "undo", QKeySequence::Undo);
    addItem(edit, "Redo", "redo", QKeySequence::Redo);
    edit->addSeparator();
    addItem(edit, "Cut", "cut", QKeySequence::Cut);
    addItem(edit, "Copy", "copy", QKeySequence::Copy);
    addItem(edit, "Paste", "paste", QKeySequence::Paste);
    addItem(edit, "Delete", "delete", QKeySequence::Delete);
    addItem(edit, "Select All", "selectAll", QKeySequence::SelectAll);
    edit->addSeparator();
    addItem(edit, "Copy Item Link", "copyURIRepresentation:");
    addItem(edit, "Find in Library", "findInLibrary:", QKeySequence::Find);

    QMenu* view = bar->addMenu(text("&View"));
    addSubmenu(view, "Columns", ColumnsMenuName);
    addSubmenu(view, "Sort By", SortByMenuName);

    QMenu* items = bar->addMenu(text("&Items"));
    addItem(items, "View with External Viewer", "openInExternalViewer:");
    items->addSeparator();
    addSubmenu(items, "Smart Collections", SmartCollectionsMenuName);

    QMenu* window = bar->addMenu(text("&Window"));
    addItem(window, "Minimize", "performMiniaturize:", QKeySequence(Qt::CTRL | Qt::Key_M));
    window->addSeparator();
    QAction* library = addItem(window, "Library", "orderFrontMainViewer:", QKeySequence(Qt::CTRL | Qt::Key_0));
    library->setCheckable(true);
    QAction* downloads =
        addItem(window, "Downloads", "orderFrontDownloadsWindow:", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_L));
    downloads->setCheckable(true);

    QMenu* help = bar->addMenu(text("&Help"));
    QAction* about = addItem(help, "About Varnoth", "orderFrontStandardAboutPanel:");
    about->setMenuRole(QAction::AboutRole);

    if (includeDebugMenu) {
        QMenu* debug = bar->addMenu(text("Debug"));
        debug->setObjectName(DebugMenuName);
        addItem(debug, "Export All Items", "exportAllItems:");
        addItem(debug, "Export Default Data…", "exportDefaultData:");
        addItem(debug, "Export Sample Data…", "exportSampleData:");
    }
    return bar;
}
