// Every command within reach. A real library opens with the real menu bar;
// for the library window (a note, a password, a PDF and a web archive
// selected in turn, the keyboard in the collections list, the items list and
// the editor), an edit window of every item kind, the preferences window and
// the tags and labels window, every item of the menus, context menus and
// toolbars is validated as the router does when it shows them, and each
// enabled one is sent (dialogs are cancelled by the script). The walk fails
// for an item nobody answers in any of these states and, the other way
// round, for a command some responder takes that nothing a user can reach
// sends — unless the lists below say why.
#include "../platform/pdf/PDFTestFiles.h"
#include "LibraryItems.h"
#include "editors/RecordingViewers.h"
#include "support/ImageFixtures.h"
#include "support/TestServices.h"
#include "support/ui/DialogScript.h"
#include "support/ui/Screenshot.h"

#include "shell/OGAppearancePreferenceModule.h"
#include "shell/OGApplicationController.h"
#include "shell/OGApplicationMenus.h"
#include "shell/OGApplicationServices.h"
#include "shell/OGConfigurableHotkey.h"
#include "shell/OGConfigurableHotkeyController.h"
#include "shell/OGDockLayout.h"
#include "shell/OGDockPreferenceModule.h"
#include "shell/OGHotkeyPreferenceModule.h"
#include "shell/OGPreferencesWindowController.h"
#include "shell/OGQuickStartMovie.h"
#include "shell/movie/OGQuickStartMovieWindowController.h"

#include "appkit/controls/OGFontWell.h"
#include "appkit/tables/OGColorSwatchCell.h"
#include "appkit/tables/OGExtendedTableView.h"
#include "appkit/views/OGImageView.h"
#include "appkit/windows/OGPreferenceModule.h"
#include "appkit/windows/OGToolbarItem.h"
#include "appkit/windows/OGToolbarWindowController.h"
#include "editors/OGEditViewController.h"
#include "editors/OGEditWindowController.h"
#include "editors/inspector/OGInspectorWindowController.h"
#include "editors/panels/OGEditLinkPanelController.h"
#include "editors/panels/OGPasswordPanel.h"
#include "editors/webarchive/OGWebArchiveEditViewController.h"
#include "editors/webarchive/OGWebView.h"
#include "interchange/OGInterchangeServices.h"
#include "interchange/ui/OGDownloadsWindowController.h"
#include "interchange/ui/OGExportPanelController.h"
#include "interchange/ui/OGImportPDFPanelController.h"
#include "mainwindow/OGItemNameCell.h"
#include "mainwindow/OGItemsListTableView.h"
#include "mainwindow/OGMainWindowController.h"
#include "mainwindow/OGMetadataWindowController.h"
#include "model/OGBlob.h"
#include "model/OGImageArchive.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGPDFArchive.h"
#include "model/OGWebArchive.h"
#include "model/OGWebArchiveBlob.h"
#include "model/OGWebBookmark.h"
#include "platform/core/UserDefaults.h"
#include "platform/imaging/ImageType.h"
#include "platform/pdf/PDFView.h"
#include "platform/ui/ActionRouter.h"
#include "platform/ui/Actions.h"
#include "platform/ui/Responder.h"
#include "platform/ui/ResponderChain.h"
#include "platform/ui/ValidatedItem.h"
#include "platform/webarchive/WebArchive.h"
#include "platform/webresource/OGWebResourceURLProtocol.h"
#include "support/TestPrograms.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QMainWindow>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

using namespace objectstore;

namespace {

// Commands that no menu, context menu, toolbar item, button or key sends by
// name, each with the reason. Keep this short: a command a user should reach
// belongs in a menu.
const QMap<QString, QString> NotSentByDesign{
    {QStringLiteral("makeTextSmallerOrLarger"),
     QStringLiteral("the web archive's text size, which View ▸ Zoom In and Zoom Out change in the same view")},
    {QStringLiteral("debugSaveDefaultParagraphStyle"),
     QStringLiteral("a developer's tool of the note view, for the default note's style sheet")},
    {QStringLiteral("openWebArchiveInSafari"),
     QStringLiteral("the Mac's name for View with External Viewer, which the Items menu sends to the same editor")},
    {QStringLiteral("showInspectorPanel:"),
     QStringLiteral("kept for callers by name; the Window menu's Show Inspector sends the toggle")},
    {QStringLiteral("clearHighlightedSearchTerms"),
     QStringLiteral("the library window clears the marks itself when the search stops covering contents")},
    {QStringLiteral("deleteSelectedItems"),
     QStringLiteral("Edit ▸ Delete (and its key) sends delete, which the library window answers the same way")},
    {QStringLiteral("exploreTagsWithObjectIDs"),
     QStringLiteral("sent by the tags window's own Explore command to the library window, with the tags' IDs")},
    // Reached through a widget or key that calls the command itself, where
    // the walk cannot see a name.
    {QStringLiteral("PDFViewGoBackOrForward"), QStringLiteral("the PDF editor's back and forward buttons")},
    {QStringLiteral("cancel:"), QStringLiteral("Escape in the preferences window")},
    {QStringLiteral("cancelOperation:"), QStringLiteral("Escape in the preferences window")},
    {QStringLiteral("changeSearchFilterIdentifier"),
     QStringLiteral("the search field's scope menu, validated by its own controller")},
    {QStringLiteral("complete"), QStringLiteral("Ctrl+Space in a text view")},
    {QStringLiteral("openURL"), QStringLiteral("the bookmark editor's Open button")},
    {QStringLiteral("copyURL"), QStringLiteral("the bookmark editor's Copy button")},
    {QStringLiteral("showHidePassword"), QStringLiteral("the password editor's Show/Hide button")},
    {QStringLiteral("openSourceURL"),
     QStringLiteral("Open Web Archive URL in the web page's context menu, which the renderer opens (not offscreen)")},
    {QStringLiteral("copySourceURL"),
     QStringLiteral("Copy Web Archive URL in the web page's context menu, which the renderer opens (not offscreen)")},
    {QStringLiteral("switchPreferenceModule:"),
     QStringLiteral("the preferences window's toolbar, a group of panes its controller keeps checked")},
    {QStringLiteral("resetToModuleDefaults:"),
     QStringLiteral("the Restore Defaults buttons of the Appearance, Drop Dock and Hot Keys panes, which "
                    "restoreDefaults clicks")},
    {QStringLiteral("scrollPageUp"), QStringLiteral("Page Up in the image view")},
    {QStringLiteral("scrollPageDown"), QStringLiteral("Page Down in the image view")},
    {QStringLiteral("scrollToBeginningOfDocument"), QStringLiteral("Home in the image view")},
    {QStringLiteral("scrollToEndOfDocument"), QStringLiteral("End in the image view")},
    // The global hot keys (and the command lines of the same name) send these.
    {QStringLiteral("findInLibraryHotkeyAction:"),
     QStringLiteral("the Find in Library hot key, Varnoth --find-in-library")},
    {QStringLiteral("activateVarnothHotkeyAction:"),
     QStringLiteral("the Activate Varnoth hot key, Varnoth --activate")},
};

// The preferences panes with a Restore Defaults button, by identifier.
const QStringList PanesWithRestoreDefaults{QStringLiteral("Appearance"), QStringLiteral("DropDock"),
                                           QStringLiteral("Hotkeys")};

// Items the walk validates but does not send: they would end the test
// program or reach outside it.
const QMap<QString, QString> NotTriggered{
    {QStringLiteral("terminate:"), QStringLiteral("quits")},
};

// Sent last in a state: they take its window, selection or item away.
const QStringList SentLast{
    QStringLiteral("moveToTrash"), QStringLiteral("deleteSelectedItems"), QStringLiteral("delete"),
    QStringLiteral("emptyTrash"),  QStringLiteral("performMiniaturize:"), QStringLiteral("performClose:")};

void settle()
{
    for (int turn = 0; turn < 5; ++turn) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// One named item as one state showed it.
struct Shown
{
    QString action;
    int tag = 0;
    QVariant data;
    QString where;
    QPointer<QAction> item;

    QString key() const { return action + QLatin1Char('#') + QString::number(tag) + data.toString(); }
};

// What the walk learnt of one action, over all states.
struct Tally
{
    QStringList places;
    QStringList answeredIn;
    QStringList enabledIn;
    QStringList refusedIn;
    int sent = 0;
};

// The item of a menu bar, at any depth of its menus, that sends `action`.
QAction* menuItemNamed(const QList<QAction*>& actions, const QString& action, int depth = 0)
{
    for (QAction* each : actions) {
        if (ui::actionName(each) == action)
            return each;
        if (each->menu() && depth < 8)
            if (QAction* found = menuItemNamed(each->menu()->actions(), action, depth + 1))
                return found;
    }
    return nullptr;
}

// The preferences window through the application menu, on `pane`; null
// when it does not come up.
OGPreferenceModule* showPreferencesPane(QMainWindow* libraryWindow, const QString& pane)
{
    QAction* item = menuItemNamed(libraryWindow->menuBar()->actions(), QStringLiteral("orderFrontPreferencesPanel:"));
    if (!item || !ui::validateAction(item))
        return nullptr;
    item->trigger();
    settle();
    auto& preferences = OGPreferencesWindowController::sharedPreferencesWindowController();
    QAction* button = preferences.toolbarAction(pane);
    if (!preferences.window() || !preferences.window()->isVisible() || !button)
        return nullptr;
    button->trigger();
    if (!QTest::qWaitFor([&] { return !preferences.isAnimating(); }))
        return nullptr;
    settle();
    OGPreferenceModule* module = preferences.module(pane);
    return module && preferences.currentModule() == module && module->view()->isVisible() ? module : nullptr;
}

// The pane's Restore Defaults button, as shown.
QPushButton* restoreDefaultsButton(OGPreferenceModule* module)
{
    for (QPushButton* button : module->view()->findChildren<QPushButton*>(QStringLiteral("resetButton")))
        if (button->isVisible())
            return button;
    return nullptr;
}

QString title(const QAction* action)
{
    return action->text().remove(QLatin1Char('&'));
}

} // namespace

class tst_MenuWalk : public QObject
{
    Q_OBJECT

public slots:
    // Where the desktop would have opened a link.
    void noteOpenedURL(const QUrl& url) { m_openedURLs.append(url.toString()); }

private slots:
    void initTestCase();
    void cleanupTestCase();

    // First, over a library the walk has not yet filled.
    void menusOverTheLibraryWindow();
    void libraryWindow_data();
    void libraryWindow();
    void editWindows_data();
    void editWindows();
    void preferencesWindow();
    // Each pane's Restore Defaults, clicked after one of its settings changed.
    void panesWithRestoreDefaults();
    void restoreDefaults_data();
    void restoreDefaults();
    void tagsAndLabelsWindow();
    // Every kind of window closes by File ▸ Close Window's key, and panels
    // and the movie by Escape, closing nothing else.
    void closeKeysCloseEveryWindow_data();
    void closeKeysCloseEveryWindow();
    // Last: the verdict over every state walked before.
    void everyCommandIsWithinReach();

private:
    ObjectRef makeItem(const QString& kind);
    OGMainWindowController* library() const { return OGMainWindowController::sharedMainWindowController(); }
    QMainWindow* showLibrary();
    // Walks one state: `restore` brings it back before each send and answers
    // the window it is about; null when it cannot.
    // `kept` are validated but not sent in this state.
    void walk(const QString& state, const std::function<QWidget*()>& restore, const QStringList& kept = {});
    QList<Shown> collect(QWidget* window);
    void collectMenu(QMenu* menu, const QString& where, QList<Shown>& shown, int depth = 0);
    void collectContextMenus(QWidget* window, QList<Shown>& shown);
    QList<Shown> captureMenu(const QString& where, const std::function<void()>& open, int waitMs = 0);
    void collectWidgetActions(QWidget* window, QList<Shown>& shown);
    // Validates as the router does; answers whether it is enabled.
    bool validate(const Shown& shown, const QString& state);

    QTemporaryDir m_files;
    std::unique_ptr<OGApplicationController> m_controller;
    TestServices m_sharedWindows;
    std::unique_ptr<DialogScript> m_dialogs;
    int m_terminations = 0;
    QStringList m_openedURLs;
    QMap<QString, Tally> m_tally;
    QByteArray m_pdf;
    // The states walked, for the verdict's message.
    QStringList m_states;

private:
    std::optional<OGApplicationServices> m_services;
};

void quieter(QtMsgType type, const QMessageLogContext& context, const QString& message);
extern QtMessageHandler testLog;

void tst_MenuWalk::initTestCase()
{
    // The shared windows the walk opens go with the test, the preferences first.
    m_sharedWindows.atEnd(&OGDownloadsWindowController::resetShared).atEnd(&OGPreferencesWindowController::resetShared);
    // After the test library's own handler, which hears the rest.
    testLog = qInstallMessageHandler(quieter);
    // As the application's main() does before its controller starts.
    m_services.emplace(OGApplicationServices::Interface | OGApplicationServices::Panels
                       | OGApplicationServices::PasswordPanels | OGApplicationServices::Application);
    OGWebArchiveEditViewController::registerClass();
    OGDownloadsWindowController::sharedDownloadsWindowController();
    OGApplicationController::setTerminateHandler([this] { ++m_terminations; });
    UserDefaults::standardUserDefaults().setBool(OGApplicationController::IncludeDebugMenuKey, true);

    // Nothing leaves the test program: links and bookmarks are noted, and the
    // external viewer of every kind is a script that records its files.
    const auto note = [this](const QUrl& url) {
        m_openedURLs.append(url.toString());
        return true;
    };
    OGWebBookmark::setURLOpener(note);
    PDFView::setURLOpener(note);
    for (const char* scheme : {"http", "https", "ftp", "mailto", "file", "x-varnoth"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "noteOpenedURL");
    const QString script = RecordingViewers::writeScript(m_files.path());
    QVERIFY(!script.isEmpty());
    const QString types = QStringLiteral("text/plain;text/rtf;application/rtf;application/pdf;image/png;image/jpeg;"
                                         "text/html;application/x-webarchive;application/x-plist;");
    QVERIFY(RecordingViewers::install(QStringLiteral("varnoth-walk-viewer.desktop"), QStringLiteral("Walk Viewer"),
                                      script, m_files.filePath(QStringLiteral("viewed")), types));
    QByteArray defaults;
    for (const QString& type : types.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        defaults += type.toUtf8() + "=varnoth-walk-viewer.desktop\n";
    QVERIFY(RecordingViewers::setDefaults(defaults));

    m_pdf = pdffixtures::writeTextPDF(m_files.filePath(QStringLiteral("walk.pdf")),
                                      pdffixtures::numberedPages(3, {QStringLiteral("walked pages")}),
                                      QStringLiteral("Walked"));
    QVERIFY(!m_pdf.isEmpty());

    m_dialogs = std::make_unique<DialogScript>(DialogScript::Unscripted::IsRecorded);
    m_controller = std::make_unique<OGApplicationController>();
    // With its helper, as the application starts it: the Window menu's
    // Quick Input row is enabled and sent like every other.
    m_controller->setQuickInputHelper(m_files.filePath(QStringLiteral("walk.quickinput")),
                                      QStringLiteral(VARNOTH_HELPER));
    m_controller->applicationWillFinishLaunching();
    QVERIFY(m_controller->applicationWillHandleFirstAppleEvent());
    QTRY_VERIFY(m_controller->isInitialized());
    QVERIFY(library());
    QVERIFY(m_controller->menuBar());
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->canShowQuickInputPanel(), 60000);
}

void tst_MenuWalk::cleanupTestCase()
{
    OGEditWindowController::closeAllWindowsWithoutAsking();
    if (m_controller)
        m_controller->applicationWillTerminate();
    OGMainWindowController::destroySharedMainWindowController();
    OGMetadataWindowController::destroySharedMetadataWindowController();
    m_sharedWindows.end();
    m_controller.reset();
    m_dialogs.reset();
    for (const char* scheme : {"http", "https", "ftp", "mailto", "file", "x-varnoth"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

ObjectRef tst_MenuWalk::makeItem(const QString& kind)
{
    return makeLibraryItem(*library(), {kind, QStringLiteral("Walked %1").arg(kind), m_pdf});
}

QMainWindow* tst_MenuWalk::showLibrary()
{
    library()->showWindow();
    QMainWindow* window = library()->mainWindow();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        return nullptr;
    return window;
}

// ---- Collecting what a user can reach

void tst_MenuWalk::collectMenu(QMenu* menu, const QString& where, QList<Shown>& shown, int depth)
{
    if (!menu || depth > 8)
        return;
    // Menus filled as they open (columns, sort keys, labels) fill now, and
    // the router validates them as it does then.
    emit menu->aboutToShow();
    const QList<QAction*> actions = menu->actions();
    for (QAction* action : actions) {
        const QString place = where + QStringLiteral(" ▸ ") + title(action);
        if (action->menu())
            collectMenu(action->menu(), place, shown, depth + 1);
        else if (!ui::actionName(action).isEmpty())
            shown.append({ui::actionName(action), ui::actionTag(action), action->data(), place, action});
    }
}

// Opens a menu as `open` does, notes its items as it shows (from inside
// exec() for the menus that run one) and closes it at the next turn; waits
// up to `waitMs` for a menu that opens later.
QList<Shown> tst_MenuWalk::captureMenu(const QString& where, const std::function<void()>& open, int waitMs)
{
    struct Catcher : QObject
    {
        std::function<void(QMenu*)> caught;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Show)
                if (auto* menu = qobject_cast<QMenu*>(watched))
                    caught(menu);
            return false;
        }
    } catcher;
    QList<Shown> found;
    QPointer<QMenu> opened;
    catcher.caught = [&](QMenu* menu) {
        if (opened)
            return;
        opened = menu;
        collectMenu(menu, where, found);
        // The items are sent later, when the menu may be gone: keep what they say.
        for (Shown& each : found)
            each.item = nullptr;
        QTimer::singleShot(0, menu, [menu] { menu->close(); });
    };
    qApp->installEventFilter(&catcher);
    open();
    if (waitMs > 0 && !QTest::qWaitFor([&] { return !opened.isNull(); }, waitMs))
        qWarning("%s did not open", qPrintable(where));
    settle();
    qApp->removeEventFilter(&catcher);
    if (opened)
        opened->close();
    return found;
}

// Right-clicks each view that has a menu of its own, as a person would.
void tst_MenuWalk::collectContextMenus(QWidget* window, QList<Shown>& shown)
{
    QList<QWidget*> targets;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisible() || widget->window() != window)
            continue;
        if (qobject_cast<QAbstractItemView*>(widget) || qobject_cast<QTextEdit*>(widget)
            || qobject_cast<PDFView*>(widget) || qobject_cast<OGImageView*>(widget))
            targets.append(widget);
    }
    for (QWidget* target : std::as_const(targets)) {
        // The click lands on a scrolled view's viewport, over the current row.
        QWidget* receiver = target;
        if (auto* scrolled = qobject_cast<QAbstractScrollArea*>(target))
            receiver = scrolled->viewport();
        QPoint position = receiver->rect().center();
        if (auto* view = qobject_cast<QAbstractItemView*>(target); view && view->currentIndex().isValid())
            position = view->visualRect(view->currentIndex()).center();
        const QString where =
            QStringLiteral("context menu of %1")
                .arg(target->objectName().isEmpty() ? QString::fromLatin1(target->metaObject()->className())
                                                    : target->objectName());
        shown.append(captureMenu(where, [&] {
            QContextMenuEvent event(QContextMenuEvent::Mouse, position, receiver->mapToGlobal(position));
            QCoreApplication::sendEvent(receiver, &event);
        }));
    }

    // A web page's menu comes from its renderer, after a real right click.
    for (auto* web : window->findChildren<OGWebView*>()) {
        QWidget* proxy = web->focusProxy();
        if (!web->isVisible() || !proxy)
            continue;
        shown.append(captureMenu(
            QStringLiteral("context menu of the web page"),
            [&] { QTest::mouseClick(proxy, Qt::RightButton, {}, proxy->rect().center()); }, 10000));
    }
}

// Named actions of toolbars, buttons and keys, and the actions the lists
// send by name on a click, a double click, a key or a button in a row.
void tst_MenuWalk::collectWidgetActions(QWidget* window, QList<Shown>& shown)
{
    for (QAction* action : window->findChildren<QAction*>()) {
        const QString name = ui::actionName(action);
        if (name.isEmpty() || action->associatedObjects().isEmpty())
            continue;
        bool inWidget = false;
        for (QObject* holder : action->associatedObjects())
            inWidget = inWidget || (qobject_cast<QWidget*>(holder) && !qobject_cast<QMenu*>(holder));
        if (inWidget)
            shown.append({name, ui::actionTag(action), action->data(),
                          QStringLiteral("toolbar, button or key \"%1\"").arg(title(action)), action});
    }
    for (QToolBar* toolbar : window->findChildren<QToolBar*>()) {
        for (QAction* action : toolbar->actions()) {
            if (action->menu())
                collectMenu(action->menu(), QStringLiteral("toolbar pop-up ") + title(action), shown);
            if (auto* item = qobject_cast<OGToolbarItem*>(action); item && item->view()) {
                for (auto* button : item->view()->findChildren<QToolButton*>())
                    if (button->menu())
                        collectMenu(button->menu(), QStringLiteral("toolbar pop-up ") + title(action), shown);
            }
        }
    }
    const auto sent = [&shown](const QString& action, const QString& where) {
        if (!action.isEmpty())
            shown.append({action, 0, {}, where, nullptr});
    };
    // Items the user may add to the toolbar count as well.
    if (auto* controller = dynamic_cast<OGToolbarWindowController*>(ui::responder(window))) {
        const QStringList identifiers = controller->allowsUserCustomization() ? controller->allowedItemIdentifiers()
                                                                              : controller->defaultItemIdentifiers();
        for (const QString& identifier : identifiers)
            sent(controller->toolbarItemConfigurationForIdentifier(identifier)
                     .value(QStringLiteral("Action"))
                     .toString(),
                 QStringLiteral("toolbar item ") + identifier);
    }
    for (auto* table : window->findChildren<OGExtendedTableView*>()) {
        const QString name = table->objectName().isEmpty() ? QStringLiteral("a list") : table->objectName();
        sent(table->action(), QStringLiteral("click in ") + name);
        sent(table->doubleAction(), QStringLiteral("double click in ") + name);
        if (auto* items = qobject_cast<OGItemsListTableView*>(table)) {
            sent(items->commandRightArrowAction(), QStringLiteral("Ctrl+Right in ") + name);
            sent(items->bookmarkButtonAction(), QStringLiteral("bookmark button in ") + name);
        }
        for (int column = -1; column < (table->model() ? table->model()->columnCount() : 0); ++column) {
            QAbstractItemDelegate* delegate = column < 0 ? table->itemDelegate() : table->itemDelegateForColumn(column);
            if (auto* cell = qobject_cast<OGItemNameCell*>(delegate))
                sent(cell->buttonAction(), QStringLiteral("button in a row of ") + name);
            if (auto* swatch = qobject_cast<OGColorSwatchCell*>(delegate))
                sent(swatch->action(), QStringLiteral("swatch in a row of ") + name);
        }
    }
}

QList<Shown> tst_MenuWalk::collect(QWidget* window)
{
    QList<Shown> shown;
    // A window without menus of its own works with the library's, through
    // their keys.
    auto* main = qobject_cast<QMainWindow*>(window);
    QMenuBar* bar = main && main->menuWidget() ? main->menuBar() : library()->mainWindow()->menuBar();
    for (QAction* menu : bar->actions())
        collectMenu(menu->menu(), title(menu), shown);
    collectWidgetActions(window, shown);
    collectContextMenus(window, shown);
    return shown;
}

bool tst_MenuWalk::validate(const Shown& shown, const QString& state)
{
    Tally& tally = m_tally[shown.action];
    if (!tally.places.contains(shown.where) && tally.places.size() < 3)
        tally.places.append(shown.where);
    QAction standIn;
    ui::setActionTag(&standIn, shown.tag);
    standIn.setData(shown.data);
    ui::ValidatedItem item = ui::validatedItemFor(shown.action, shown.item ? shown.item.data() : &standIn);
    const ui::ResponderChain chain = ui::ResponderChain::current();
    if (!chain.validate(item))
        return false;
    if (!tally.answeredIn.contains(state))
        tally.answeredIn.append(state);
    if (item.enabled && !tally.enabledIn.contains(state))
        tally.enabledIn.append(state);
    return item.enabled;
}

void tst_MenuWalk::walk(const QString& state, const std::function<QWidget*()>& restore, const QStringList& kept)
{
    m_states.append(state);
    QWidget* window = restore();
    QVERIFY2(window, qPrintable(state));
    settle();
    QList<Shown> shown = collect(window);
    window = restore();
    QVERIFY2(window, qPrintable(state));
    QList<Shown> toSend;
    QSet<QString> keys;
    for (const Shown& each : std::as_const(shown)) {
        if (validate(each, state) && !NotTriggered.contains(each.action) && !kept.contains(each.action)
            && !keys.contains(each.key())) {
            keys.insert(each.key());
            toSend.append(each);
        }
    }
    std::stable_sort(toSend.begin(), toSend.end(), [](const Shown& a, const Shown& b) {
        return SentLast.indexOf(a.action) < SentLast.indexOf(b.action);
    });

    for (const Shown& each : std::as_const(toSend)) {
        if (!restore())
            break;
        settle();
        // The state is made again for each: only what is enabled now goes out.
        QAction standIn;
        ui::setActionTag(&standIn, each.tag);
        standIn.setData(each.data);
        QObject* sender = each.item ? static_cast<QObject*>(each.item.data()) : &standIn;
        ui::ValidatedItem item = ui::validatedItemFor(each.action, sender);
        if (!ui::ResponderChain::current().validate(item) || !item.enabled)
            continue;
        Tally& tally = m_tally[each.action];
        ++tally.sent;
        if (!ui::sendAction(each.action, sender) && !tally.refusedIn.contains(state))
            tally.refusedIn.append(state);
        settle();
        // A command that opened another window leaves it open; the next
        // one starts from this state's window again.
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    }
    QCOMPARE(m_terminations, 0);
}

// ---- The states

void tst_MenuWalk::libraryWindow_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("focus");
    for (const char* kind : {"Note", "Password", "PDFArchive", "WebArchive"})
        for (const char* focus : {"collections", "items", "editor"})
            QTest::addRow("%s, focus in %s", kind, focus) << QString::fromLatin1(kind) << QString::fromLatin1(focus);
}

void tst_MenuWalk::libraryWindow()
{
    QFETCH(QString, kind);
    QFETCH(QString, focus);
    // A fresh item for each state: the last commands of the one before may
    // have put its item in the trash.
    const ObjectRef item = makeItem(kind);
    QVERIFY(item);
    const ManagedObjectID id = item->objectID();
    OGEditWindowController::closeAllWindowsWithoutAsking();
    walk(QStringLiteral("library window, %1 selected, focus in %2").arg(kind, focus),
         [this, id, focus]() -> QWidget* {
             OGEditWindowController::closeAllWindowsWithoutAsking();
             QMainWindow* window = showLibrary();
             if (!window)
                 return nullptr;
             library()->revealItemsWithObjectIDs({id});
             settle();
             QWidget* target = focus == QLatin1String("collections") ? library()->collectionsTableView()
                               : focus == QLatin1String("items") ? static_cast<QWidget*>(library()->itemsTableView())
                               : library()->currentEditor()      ? library()->currentEditor()->initialFirstResponder()
                                                                 : nullptr;
             if (!target)
                 target = library()->currentEditor() ? library()->currentEditor()->view() : nullptr;
             if (target)
                 target->setFocus(Qt::OtherFocusReason);
             settle();
             return window;
         },
         // Closing the library window quits.
         {QStringLiteral("performClose:")});
}

void tst_MenuWalk::editWindows_data()
{
    QTest::addColumn<QString>("kind");
    for (const char* kind :
         {"Note", "PDFArchive", "WebArchive", "ImageArchive", "Password", "SerialNumber", "WebBookmark"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

void tst_MenuWalk::editWindows()
{
    QFETCH(QString, kind);
    QVERIFY(showLibrary());
    const ObjectRef item = makeItem(kind);
    QVERIFY(item);
    const ManagedObjectID id = item->objectID();
    walk(QStringLiteral("edit window of a %1").arg(kind), [this, id]() -> QWidget* {
        auto* controller = OGEditWindowController::openControllerForObjectID(id);
        if (!controller) {
            // Only while the item is still in the library: a command may
            // have deleted it.
            if (!m_controller->managedObjectContext()->existingObjectWithID(id)
                || !m_controller->openItemWithObjectID(id))
                return nullptr;
            controller = OGEditWindowController::openControllerForObjectID(id);
        }
        if (!controller)
            return nullptr;
        QWidget* window = controller->window();
        window->showNormal();
        window->raise();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window))
            return nullptr;
        if (OGEditViewController* editor = controller->editViewController())
            if (QWidget* first = editor->initialFirstResponder())
                first->setFocus(Qt::OtherFocusReason);
        settle();
        return window;
    });
    OGEditWindowController::closeAllWindowsWithoutAsking();
}

void tst_MenuWalk::preferencesWindow()
{
    walk(QStringLiteral("preferences window"), []() -> QWidget* {
        OGPreferencesWindowController::showPreferencesWindow();
        settle();
        QWidget* window = QApplication::activeWindow();
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == QLatin1String("preferencesWindow"))
                window = top;
        if (!window)
            return nullptr;
        window->show();
        window->activateWindow();
        return QTest::qWaitForWindowActive(window) ? window : nullptr;
    });
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String("preferencesWindow"))
            top->close();
}

// Every pane that offers Restore Defaults is among those the next test clicks.
void tst_MenuWalk::panesWithRestoreDefaults()
{
    QMainWindow* libraryWindow = showLibrary();
    QVERIFY(libraryWindow);
    QStringList found;
    auto& preferences = OGPreferencesWindowController::sharedPreferencesWindowController();
    for (const QString& pane : preferences.toolbarIdentifiers()) {
        OGPreferenceModule* module = showPreferencesPane(libraryWindow, pane);
        QVERIFY2(module, qPrintable(pane));
        if (restoreDefaultsButton(module))
            found << pane;
    }
    QCOMPARE(found, PanesWithRestoreDefaults);
    preferences.window()->close();
}

void tst_MenuWalk::restoreDefaults_data()
{
    QTest::addColumn<QString>("pane");
    for (const QString& pane : PanesWithRestoreDefaults)
        QTest::newRow(qPrintable(pane)) << pane;
}

// One setting of the pane changed through its control, then the button
// clicked with the mouse: the setting is its default again, stored nowhere,
// and the control shows it.
void tst_MenuWalk::restoreDefaults()
{
    QFETCH(QString, pane);
    QMainWindow* libraryWindow = showLibrary();
    QVERIFY(libraryWindow);
    OGPreferenceModule* module = showPreferencesPane(libraryWindow, pane);
    QVERIFY(module);
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    QString key;
    std::function<void()> change;
    std::function<QVariant()> shown;
    if (auto* appearance = dynamic_cast<OGAppearancePreferenceModule*>(module)) {
        key = QStringLiteral("WebKitStandardFont");
        change = [appearance] {
            appearance->standardWebFontWell()->changeFont(QFont(QStringLiteral("DejaVu Serif"), 23));
        };
        shown = [appearance] { return QVariant(appearance->standardWebFontWell()->targetFont().toString()); };
    } else if (auto* dock = dynamic_cast<OGDockPreferenceModule*>(module)) {
        key = OGDockKeys::Width;
        change = [dock] { dock->widthSlider()->setValue(dock->widthSlider()->value() + 40); };
        shown = [dock] { return QVariant(dock->widthSlider()->value()); };
    } else if (auto* hotkeys = dynamic_cast<OGHotkeyPreferenceModule*>(module)) {
        OGConfigurableHotkey* hotkey = OGConfigurableHotkeyController::sharedHotkeyController().hotkeys().value(0);
        QVERIFY(hotkey);
        key = OGConfigurableHotkey::userDefaultsKey(hotkey->autosaveName());
        change = [hotkey] { hotkey->setEnabled(!hotkey->enabled()); };
        shown = [hotkeys, hotkey]() -> QVariant {
            QAbstractItemModel* model = hotkeys->hotkeyTableView()->model();
            const QModelIndex enabled =
                model->index(0, hotkeys->hotkeyTableView()->columnWithIdentifier(QStringLiteral("enabled")));
            return QVariantList{hotkey->enabled(), enabled.data(Qt::DisplayRole), enabled.data(Qt::CheckStateRole)};
        };
    }
    QVERIFY2(!key.isEmpty(), "no setting to change in this pane");
    // From its default, whatever the walk left.
    defaults.removeObject(key);
    settle();
    const QVariant atDefault = shown();
    change();
    settle();
    QVERIFY2(defaults.persistentDomain().contains(key), qPrintable(key));
    QVERIFY(shown() != atDefault);

    QPushButton* button = restoreDefaultsButton(module);
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
    QVERIFY2(!defaults.persistentDomain().contains(key), qPrintable(key));
    QTRY_COMPARE(shown(), atDefault);
    OGPreferencesWindowController::sharedPreferencesWindowController().window()->close();
}

void tst_MenuWalk::tagsAndLabelsWindow()
{
    for (const bool tags : {true, false}) {
        walk(tags ? QStringLiteral("tags window") : QStringLiteral("labels window"), [tags]() -> QWidget* {
            auto* controller = OGMetadataWindowController::sharedMetadataWindowController();
            controller->showWindow();
            if (tags)
                controller->selectTagsEditor();
            else
                controller->selectLabelsEditor();
            QWidget* window = controller->window();
            window->activateWindow();
            settle();
            return QTest::qWaitForWindowActive(window) ? window : nullptr;
        });
    }
    if (auto* controller = OGMetadataWindowController::existingMetadataWindowController())
        controller->window()->close();
}

void tst_MenuWalk::closeKeysCloseEveryWindow_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    const auto closeKey = [](const char* window) {
        QTest::addRow("%s, Ctrl+W", window)
            << QString::fromLatin1(window) << int(Qt::Key_W) << int(Qt::ControlModifier);
    };
    const auto escape = [](const char* window) {
        QTest::addRow("%s, Escape", window)
            << QString::fromLatin1(window) << int(Qt::Key_Escape) << int(Qt::NoModifier);
    };
    for (const char* window : {"preferences", "movie", "inspector", "tags", "labels", "downloads", "Note", "PDFArchive",
                               "WebArchive", "ImageArchive", "Password", "SerialNumber", "WebBookmark"})
        closeKey(window);
    // Panels, and the movie, which left on its last frame looks like a library window.
    for (const char* window : {"inspector", "movie"})
        escape(window);
}

void tst_MenuWalk::closeKeysCloseEveryWindow()
{
    QFETCH(QString, window);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    TestServices movie;
    movie.install(
        &OGQuickStartMovie::setQuickStartMovieURL,
        QUrl::fromLocalFile(QStringLiteral(VARNOTH_SOURCE_DIR "/resources/quickstart/varnoth-quick-start.webm")));
    // The player the program loads as a plug-in is linked here.
    movie.install(&OGQuickStartMovie::setWindowOpener, &OGQuickStartMovieWindowController::showQuickStartMovieWindow);
    QMainWindow* libraryWindow = showLibrary();
    QVERIFY(libraryWindow);
    // Opened from the library window's menus, as the user does.
    const auto choose = [libraryWindow](const QString& action) {
        QAction* item = menuItemNamed(libraryWindow->menuBar()->actions(), action);
        if (!item || !ui::validateAction(item))
            return false;
        item->trigger();
        settle();
        return true;
    };
    QPointer<QWidget> opened;
    if (window == QLatin1String("preferences")) {
        QVERIFY(choose(QStringLiteral("orderFrontPreferencesPanel:")));
        opened = OGPreferencesWindowController::sharedPreferencesWindowController().window();
    } else if (window == QLatin1String("movie")) {
        QVERIFY(choose(QStringLiteral("orderFrontQuickStartMovieWindow:")));
        QVERIFY(OGQuickStartMovieWindowController::sharedController());
        opened = OGQuickStartMovieWindowController::sharedController()->window();
    } else if (window == QLatin1String("inspector")) {
        if (!OGInspectorWindowController::sharedInspectorControllerExists()
            || !OGInspectorWindowController::sharedInspectorController()->isWindowVisible())
            QVERIFY(choose(QStringLiteral("toggleInspectorPanelShown:")));
        opened = OGInspectorWindowController::sharedInspectorController()->window();
    } else if (window == QLatin1String("tags") || window == QLatin1String("labels")) {
        QVERIFY(choose(window == QLatin1String("tags") ? QStringLiteral("toggleTagsPanelShown:")
                                                       : QStringLiteral("toggleLabelsPanelShown:")));
        QVERIFY(OGMetadataWindowController::existingMetadataWindowController());
        opened = OGMetadataWindowController::existingMetadataWindowController()->window();
    } else if (window == QLatin1String("downloads")) {
        QVERIFY(choose(QStringLiteral("orderFrontDownloadsWindow:")));
        opened = OGDownloadsWindowController::sharedDownloadsWindowController().window();
    } else {
        const ObjectRef item = makeItem(window);
        QVERIFY(item);
        QVERIFY(m_controller->openItemWithObjectID(item->objectID()));
        auto* controller = OGEditWindowController::openControllerForObjectID(item->objectID());
        QVERIFY(controller);
        opened = controller->window();
    }
    QVERIFY(opened);
    opened->show();
    opened->raise();
    opened->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(opened));
    settle();

    // Typed where the keyboard is, as a user types it.
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    settle();
    QTRY_VERIFY2(!opened || !opened->isVisible(), qPrintable(window + QStringLiteral(" is still open")));
    // Only the front window closed: the library window's own chain was not asked.
    QVERIFY(libraryWindow->isVisible());
    OGEditWindowController::closeAllWindowsWithoutAsking();
}

void tst_MenuWalk::menusOverTheLibraryWindow()
{
    const ObjectRef note = makeItem(QStringLiteral("Note"));
    QVERIFY(note);
    QMainWindow* window = showLibrary();
    QVERIFY(window);
    library()->revealItemsWithObjectIDs({note->objectID()});
    library()->itemsTableView()->setFocus();
    settle();
    QMenuBar* bar = window->menuBar();
    for (QAction* entry : bar->actions()) {
        QMenu* menu = entry->menu();
        if (!menu)
            continue;
        menu->popup(bar->mapToGlobal(bar->actionGeometry(entry).bottomLeft()));
        QTRY_VERIFY(menu->isVisible());
        Screenshot::writeWindow(window, QStringLiteral("menu-walk-%1").arg(title(entry).toLower()));
        menu->close();
        settle();
    }
}

// ---- The verdict

void tst_MenuWalk::everyCommandIsWithinReach()
{
    QVERIFY2(m_states.size() >= 22, qPrintable(m_states.join(QStringLiteral("; "))));
    // The Quick Input row was enabled by the helper's state and sent.
    QVERIFY(m_tally.value(OGApplicationController::ToggleQuickInputPanelAction).sent > 0);

    QStringList unanswered;
    QStringList refused;
    for (auto it = m_tally.cbegin(); it != m_tally.cend(); ++it) {
        const QString& action = it.key();
        if (it->answeredIn.isEmpty() && !NotSentByDesign.contains(action))
            unanswered.append(QStringLiteral("  %1 (%2)").arg(action, it->places.join(QStringLiteral("; "))));
        if (!it->refusedIn.isEmpty())
            refused.append(
                QStringLiteral("  %1 (%2) in: %3")
                    .arg(action, it->places.join(QStringLiteral("; ")), it->refusedIn.join(QStringLiteral("; "))));
    }

    QStringList unreached;
    const QStringList known = ui::Responder::knownActions();
    for (const QString& action : known) {
        const bool reached = m_tally.contains(action);
        if (!reached && !NotSentByDesign.contains(action))
            unreached.append(QStringLiteral("  ") + action);
    }

    // The lists shrink as commands get their menus.
    QStringList stale;
    for (auto it = NotSentByDesign.cbegin(); it != NotSentByDesign.cend(); ++it) {
        const auto found = m_tally.constFind(it.key());
        if (found != m_tally.cend() && !found->answeredIn.isEmpty())
            stale.append(QStringLiteral("  %1 (%2)").arg(it.key(), found->places.join(QStringLiteral("; "))));
    }

    QStringList message;
    if (!unanswered.isEmpty())
        message << QStringLiteral("Items no responder answers in any state:") << unanswered;
    if (!unreached.isEmpty())
        message << QStringLiteral("Commands a responder takes that no menu, context menu, toolbar item, button or key "
                                  "sends:")
                << unreached;
    if (!refused.isEmpty())
        message << QStringLiteral("Items validated as enabled, then refused when sent:") << refused;
    if (!stale.isEmpty())
        message << QStringLiteral("Listed as unreachable, yet reached and answered (take them off the list):") << stale;
    if (message.isEmpty())
        return;
    message << QStringLiteral("States walked: ") + m_states.join(QStringLiteral("; "));
    // Whole, line by line: a failure's own message is cut short.
    for (const QString& line : std::as_const(message))
        qInfo().noquote() << line;
    QFAIL(qPrintable(QStringLiteral("%1 items unanswered, %2 commands unreached, %3 refused, %4 listed needlessly "
                                    "(listed above)")
                         .arg(unanswered.size())
                         .arg(unreached.size())
                         .arg(refused.size())
                         .arg(stale.size())));
}

// The walk opens and cancels some hundred dialogs and windows offscreen; what
// the platform and the script say about each is expected and not shown.
QtMessageHandler testLog = nullptr;

void quieter(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg
        && (message.startsWith(QLatin1String("This plugin does not support"))
            || message.startsWith(QLatin1String("DialogScript: unscripted"))))
        return;
    if (testLog)
        testLog(type, context, message);
}

static int tst_MenuWalkMain(int argc, char** argv)
{
    OGWebResourceURLProtocol::registerWebResourceProtocol();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    tst_MenuWalk test;
    const int status = QTest::qExec(&test, argc, argv);
    TestPrograms::endSharedServices();
    return status;
}
VARNOTH_TEST_PROGRAM(tst_MenuWalkMain)

#include "tst_MenuWalk.moc"
