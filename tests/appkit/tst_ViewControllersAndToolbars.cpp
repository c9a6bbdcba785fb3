// View controllers, object controllers and toolbars built from configurations.

#include "appkit/controls/OGPopUpToolbarButton.h"
#include "appkit/windows/OGObjectController.h"
#include "appkit/windows/OGPopUpToolbarItem.h"
#include "appkit/windows/OGToolbarWindowController.h"
#include "appkit/windows/OGViewController.h"

#include "model/OGManagedObjectContextListener.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/OGException.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/Actions.h"
#include "platform/ui/UiStoreFixture.h"
#include "platform/ui/ValidatedItem.h"
#include "support/TestPrograms.h"
#include "support/ui/Screenshot.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

namespace {

// Counts how often the base class calls its two hooks. The policy and the size are copied into the
// widget inside loadView(), so a test has to set them before its first call of view(); later
// changes have no effect on a view already built.
class CountingViewController : public OGViewController
{
public:
    int loads = 0;
    int didLoads = 0;
    QSizePolicy policy{QSizePolicy::Preferred, QSizePolicy::Preferred};
    QSize fixedSize{200, 100};

protected:
    QWidget* loadView() override
    {
        ++loads;
        auto* view = new QWidget;
        view->setSizePolicy(policy);
        view->resize(fixedSize);
        return view;
    }
    void viewDidLoad() override { ++didLoads; }
};

// Gives a fixed answer and counts the questions. It is a QObject as well as a delegate because the
// window controller hands it out through a QObject* property.
class Delegate : public QObject, public OGToolbarItemDelegate
{
public:
    bool answer = false;
    int asked = 0;
    bool validateToolbarItem(OGToolbarItem*) override
    {
        ++asked;
        return answer;
    }
};

// A window controller of the test configuration: its custom view, pop-up
// menu and delegate are properties, and it takes the flag action itself.
class TestWindowController : public OGToolbarWindowController
{
    Q_OBJECT
    Q_PROPERTY(QObject* searchField READ searchField CONSTANT)
    Q_PROPERTY(QObject* newMenu READ newMenu CONSTANT)
    Q_PROPERTY(QObject* itemDelegate READ itemDelegate CONSTANT)

public:
    explicit TestWindowController(QString name = QStringLiteral("OGTestWindow")) : m_name(std::move(name))
    {
        m_searchField.setPlaceholderText(QStringLiteral("Search"));
        // 180 lies between the limits of 120 and 300 that the configuration sets, so a test can
        // tell those limits from the widget's own width.
        m_searchField.resize(180, 24);
        m_newMenu.addAction(QStringLiteral("Note"));
        m_newMenu.addAction(QStringLiteral("Bookmark"));
        // The handlers are found by action name, so these strings must match the ones in the test
        // configuration: the item OGMarkAsFlagged sends markAsFlagged, and OGDelegated ends up in
        // checkSomething.
        handleAction(QStringLiteral("markAsFlagged"), [this](QObject*) { ++flagged; });
        handleAction(QStringLiteral("checkSomething"), [this](QObject*) { ++checked; });
    }

    QString toolbarConfigurationName() const override { return m_name; }
    QObject* searchField() { return &m_searchField; }
    QObject* newMenu() { return &m_newMenu; }
    QObject* itemDelegate() { return &delegate; }

    Delegate delegate;
    // Identifiers are appended in the order of the calls, so the tests check the order of
    // additions as well as their number.
    QStringList added;
    QStringList removed;
    int flagged = 0;
    int checked = 0;

protected:
    void toolbarWillAddItem(OGToolbarItem* item) override { added.append(item->itemIdentifier()); }
    void toolbarDidRemoveItem(OGToolbarItem* item) override { removed.append(item->itemIdentifier()); }

private:
    QString m_name;
    // The field is given a parent widget in the toolbar although it is a plain member. Members go
    // before the base class does, and a QObject removes itself from its parent when destroyed, so
    // a parent that outlives it does not delete it a second time.
    QLineEdit m_searchField;
    QMenu m_newMenu;
};

// Leaves toolbarConfigurationName() without an override, so that calling it reaches the base
// implementation, which raises.
class BaseWindowController : public OGToolbarWindowController
{
};

} // namespace

// Each test makes its own controllers, but the configuration folder, the cache of configurations
// and the user defaults are shared by the process. Tests must therefore not rely on the cache
// being empty, and the defaults are cleared before each one.
class tst_ViewControllersAndToolbars : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The folder is a static setting, so it has to be in place before the first window
        // controller builds its toolbar.
        OGToolbarWindowController::setConfigurationFolder(QStringLiteral(VARNOTH_TEST_DATA "/toolbars"));
    }
    // Qt Test calls this before each test function and each data row. Customized toolbars are
    // saved in the defaults, so without the reset one test's item order or display mode would
    // appear in the next.
    void init() { UserDefaults::standardUserDefaults().setPersistentDomain({}); }

    void viewIsBuiltOnceAndAnswersForItself()
    {
        CountingViewController controller;
        QVERIFY(!controller.isViewLoaded());
        // Asked before the view exists, the minimum is 0 by 0 and not the 200 by 100 that
        // loadView() would give the widget.
        QCOMPARE(controller.viewMinSize(), QSizeF(0, 0));
        QWidget* view = controller.view();
        QVERIFY(view);
        // The second and third calls of view() must return the widget already built; both counters
        // staying at 1 confirms that neither hook ran again.
        QCOMPARE(controller.view(), view);
        QCOMPARE(controller.loads, 1);
        QCOMPARE(controller.didLoads, 1);
        QVERIFY(controller.isViewLoaded());
        // The controller is its view's responder, so actions inside it reach it.
        QCOMPARE(ui::responder(view), static_cast<ui::Responder*>(&controller));
    }

    // One direction that can stretch is enough to make a view resizable. Only a view fixed both
    // ways reports its current size as both limits, here 200 by 100; otherwise the stored limits
    // apply, 0 by 0 and the largest double. The policies travel as int and are cast back in the
    // test.
    void viewSizeLimits_data()
    {
        QTest::addColumn<int>("horizontal");
        QTest::addColumn<int>("vertical");
        QTest::addColumn<bool>("resizable");
        QTest::addColumn<QSizeF>("minSize");
        QTest::addColumn<QSizeF>("maxSize");
        const QSizeF largest(std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
        QTest::newRow("fixed both ways reports its own size")
            << int(QSizePolicy::Fixed) << int(QSizePolicy::Fixed) << false << QSizeF(200, 100) << QSizeF(200, 100);
        QTest::newRow("wide reports the stored limits")
            << int(QSizePolicy::Expanding) << int(QSizePolicy::Fixed) << true << QSizeF(0, 0) << largest;
        QTest::newRow("tall reports the stored limits")
            << int(QSizePolicy::Fixed) << int(QSizePolicy::Preferred) << true << QSizeF(0, 0) << largest;
    }

    void viewSizeLimits()
    {
        QFETCH(int, horizontal);
        QFETCH(int, vertical);
        QFETCH(bool, resizable);
        QFETCH(QSizeF, minSize);
        QFETCH(QSizeF, maxSize);
        CountingViewController controller;
        controller.policy = QSizePolicy(QSizePolicy::Policy(horizontal), QSizePolicy::Policy(vertical));
        // Called for its effect: it builds the widget with the policy set just above, and the
        // answers below depend on that policy.
        controller.view();
        QCOMPARE(controller.isViewResizable(), resizable);
        QCOMPARE(controller.viewMinSize(), minSize);
        QCOMPARE(controller.viewMaxSize(), maxSize);
    }

    // Content is dropped when two conditions hold together: the deleted set contains it, and the
    // notification comes from the controller's own context. The last two rows each break one of
    // them.
    void objectControllerDropsOnlyItsDeletedContent_data()
    {
        QTest::addColumn<bool>("deleteTheContent");
        QTest::addColumn<bool>("fromItsOwnContext");
        QTest::addColumn<bool>("dropped");
        QTest::newRow("its content, its context") << true << true << true;
        QTest::newRow("another object") << false << true << false;
        QTest::newRow("its content, another context") << true << false << false;
    }

    void objectControllerDropsOnlyItsDeletedContent()
    {
        QFETCH(bool, deleteTheContent);
        QFETCH(bool, fromItsOwnContext);
        QFETCH(bool, dropped);
        UiStore store;
        QVERIFY(store.open());
        auto items = store.context().fetchObjects(
            objectstore::FetchRequest(store.context().coordinator()->model()->entity(QStringLiteral("Item"))));
        // Two items are needed, one to show and one to delete in its place. The pointer-like
        // result is checked first, as a failed fetch has no list to measure.
        QVERIFY(items && items->size() >= 2);
        const objectstore::ObjectRef shown = items->at(0);
        const objectstore::ObjectRef other = items->at(1);
        OGObjectController controller(QVariant::fromValue(shown));
        controller.setManagedObjectContext(&store.context());
        // A second context on the same coordinator differs from the first only as the sender, so
        // the row "its content, another context" tests the sender and nothing else.
        objectstore::ManagedObjectContext another(store.stack.coordinator);
        const objectstore::ObjectSet deleted{deleteTheContent ? shown : other};
        // The sender is passed as an untyped address; the casts give both branches the same type.
        // The check follows immediately, so observers have to run before post() returns.
        NotificationCenter::defaultCenter().post(
            OGManagedObjectContextWillMergeDeletedObjectsNotification,
            fromItsOwnContext ? static_cast<const void*>(&store.context()) : static_cast<const void*>(&another),
            {{objectstore::ManagedObjectContext::DeletedObjectsKey, QVariant::fromValue(deleted)}});
        QCOMPARE(controller.content().isValid(), !dropped);
    }

    void toolbarIsBuiltFromItsConfiguration()
    {
        TestWindowController controller;
        QMainWindow* window = controller.window();
        QToolBar* toolbar = controller.toolbar();
        QVERIFY(toolbar);
        QCOMPARE(toolbar->objectName(), QStringLiteral("OGTestToolbar"));
        QCOMPARE(controller.itemIdentifiers(),
                 (QStringList{"OGNewPopUp", "OGMarkAsFlagged", "NSToolbarSeparatorItem", "OGDelegated",
                              "NSToolbarFlexibleSpaceItem", "OGSearchField"}));
        // Six entries are in the toolbar but only four are announced: the separator and the
        // flexible space do not go through toolbarWillAddItem().
        QCOMPARE(controller.added, (QStringList{"OGNewPopUp", "OGMarkAsFlagged", "OGDelegated", "OGSearchField"}));

        OGToolbarItem* flag = controller.itemWithIdentifier(QStringLiteral("OGMarkAsFlagged"));
        // The label is the text in the toolbar; the palette label is the longer text that the
        // customization menu shows, and by which another test looks the item up.
        QCOMPARE(flag->label(), QStringLiteral("Flag"));
        QCOMPARE(flag->paletteLabel(), QStringLiteral("Flag or Unflag"));
        QCOMPARE(flag->toolTip(), QStringLiteral("Flag the selected items"));
        QCOMPARE(ui::actionName(flag), QStringLiteral("markAsFlagged"));
        QCOMPARE(toolbar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        QCOMPARE(toolbar->iconSize(), QSize(32, 32));

        // The custom view is the controller's property; its sizes come from the configuration.
        OGToolbarItem* search = controller.itemWithIdentifier(QStringLiteral("OGSearchField"));
        QCOMPARE(search->view(), controller.searchField());
        QCOMPARE(search->minSize(), QSizeF(120, 24));
        QCOMPARE(search->maxSize(), QSizeF(300, 24));

        auto* popUp = qobject_cast<OGPopUpToolbarItem*>(controller.itemWithIdentifier(QStringLiteral("OGNewPopUp")));
        QVERIFY(popUp);
        QCOMPARE(popUp->popUpMenu(), controller.newMenu());
        QCOMPARE(popUp->visibilityPriority(), 10);

        window->resize(640, 120);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The action has no direct link to the controller. It is looked up from the active window,
        // so the window must be exposed and active before validation and triggering.
        QApplication::setActiveWindow(window);

        // The item's action goes down the chain to the window controller.
        ui::validateActions();
        // Validation enables the item because the controller has a handler for markAsFlagged. It
        // runs before the trigger so that the item is known to be enabled by then.
        QVERIFY(flag->isEnabled());
        flag->trigger();
        QCOMPARE(controller.flagged, 1);
        Screenshot::write(window, QStringLiteral("toolbar-icon-and-text"));
    }

    void delegateDecidesWhetherItsItemIsEnabled()
    {
        TestWindowController controller;
        QMainWindow* window = controller.window();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        OGToolbarItem* item = controller.itemWithIdentifier(QStringLiteral("OGDelegated"));
        // No class named, but a delegate: a toolbar item that asks it.
        QCOMPARE(item->metaObject(), &OGToolbarItem::staticMetaObject);
        // The delegate arrives as a QObject* but is stored as an interface pointer. With two base
        // classes those addresses can differ, so the expected value is cast to the interface
        // before comparing.
        QCOMPARE(item->delegate(), static_cast<OGToolbarItemDelegate*>(&controller.delegate));
        // Asking for both answers in turn shows that the item puts the question again at each
        // validation and does not keep the first reply.
        controller.delegate.answer = false;
        ui::validateActions();
        QVERIFY(!item->isEnabled());
        controller.delegate.answer = true;
        ui::validateActions();
        QVERIFY(item->isEnabled());
        // A lower bound and not an exact count, as showing the window may cause validations
        // besides the two made here.
        QVERIFY(controller.delegate.asked >= 2);
        // Its action still reaches the chain.
        QApplication::setActiveWindow(window);
        item->trigger();
        QCOMPARE(controller.checked, 1);
    }

    void configurationIsReadOncePerName()
    {
        TestWindowController first;
        first.window();
        // The count covers the whole process and earlier tests may have read this configuration
        // already, so it is taken after the first window and compared as a difference. A second
        // controller of the same name must add nothing to it.
        const int reads = OGToolbarWindowController::configurationReadCount();
        TestWindowController second;
        second.window();
        QVERIFY(second.toolbar());
        QCOMPARE(OGToolbarWindowController::configurationReadCount(), reads);
    }

    void missingConfigurationGivesNoToolbar()
    {
        TestWindowController missing(QStringLiteral("NoSuchToolbar"));
        QVERIFY(missing.window());
        QVERIFY(!missing.toolbar());
        // An empty name is treated like an unknown one: the window still exists, only without a
        // toolbar. The braces after QString keep this from being read as a function declaration.
        TestWindowController unnamed(QString{});
        QVERIFY(unnamed.window());
        QVERIFY(!unnamed.toolbar());
        BaseWindowController base;
        try {
            base.toolbarConfigurationName();
            QFAIL("the base answered a configuration name");
        } catch (const OGException& exception) {
            QCOMPARE(exception.reason(),
                     QStringLiteral("Error: toolbarConfigurationName must be overriden by subclasses."));
        }
    }

    // The inner block destroys the first controller before the second is made, so the second can
    // learn of the changes only from the user defaults.
    void customizationIsKeptAndRestored()
    {
        {
            TestWindowController controller;
            controller.window();
            // Made without a parent, the menu belongs to the caller, hence the unique_ptr.
            std::unique_ptr<QMenu> menu(controller.makeCustomizationMenu(nullptr));
            const auto find = [&menu](const QString& text) -> QAction* {
                for (QAction* action : menu->actions()) {
                    if (action->text() == text)
                        return action;
                }
                return nullptr;
            };
            QAction* info = find(QStringLiteral("Info"));
            QAction* flag = find(QStringLiteral("Flag or Unflag"));
            QVERIFY(info && flag);
            // Info is allowed by the configuration but not part of its default set, so it is
            // listed unchecked.
            QVERIFY(!info->isChecked());
            QVERIFY(flag->isChecked());
            // Toggling applies at once, without closing the menu. From the six default items this
            // removes OGMarkAsFlagged, and the toggle of Info below adds OGShowInfo after
            // OGDelegated, which leaves six again in the order checked further down.
            flag->toggle();
            QCOMPARE(controller.removed, QStringList{"OGMarkAsFlagged"});
            info->toggle();
            find(QStringLiteral("Icon Only"))->trigger();
            QCOMPARE(controller.toolbar()->toolButtonStyle(), Qt::ToolButtonIconOnly);
            // Back where the allowed order puts it: after the delegated item.
            QCOMPARE(controller.itemIdentifiers(),
                     (QStringList{"OGNewPopUp", "NSToolbarSeparatorItem", "OGDelegated", "OGShowInfo",
                                  "NSToolbarFlexibleSpaceItem", "OGSearchField"}));
        }
        // The key ends in the toolbar's object name, OGTestToolbar, not in the name of the
        // configuration. Mode 2 is icon only, the same number that setDisplayMode() takes.
        const QVariantMap saved = UserDefaults::standardUserDefaults().dictionaryForKey(
            QStringLiteral("NSToolbar Configuration OGTestToolbar"));
        QCOMPARE(saved.value(QStringLiteral("TB Display Mode")).toInt(), 2);
        TestWindowController reopened;
        reopened.window();
        QCOMPARE(reopened.itemIdentifiers(),
                 (QStringList{"OGNewPopUp", "NSToolbarSeparatorItem", "OGDelegated", "OGShowInfo",
                              "NSToolbarFlexibleSpaceItem", "OGSearchField"}));
        QCOMPARE(reopened.toolbar()->toolButtonStyle(), Qt::ToolButtonIconOnly);
    }

    void displayModesScreenshots()
    {
        const QList<std::pair<int, QString>> modes{{1, "icon-and-text"}, {2, "icon-only"}, {3, "text-only"}};
        for (const auto& [mode, name] : modes) {
            TestWindowController controller;
            QMainWindow* window = controller.window();
            // Set explicitly in each round, so the result does not depend on a mode an earlier
            // round may have saved.
            controller.setDisplayMode(mode);
            window->resize(640, 90);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));
            // Views carry their label under them as buttons do, but for icons
            // only; a pop-up button shows its label in place of its image for
            // text only.
            OGToolbarItem* search = controller.itemWithIdentifier(QStringLiteral("OGSearchField"));
            // The label is not a child of the search field but sits beside it in a common parent,
            // so the search starts one level up.
            auto* label = search->view()->parentWidget()->findChild<QLabel*>();
            QVERIFY(label);
            // isVisible() is true only once the window itself is shown, so this has to follow the
            // wait above. Mode 2 hides the label; modes 1 and 3 show it.
            QCOMPARE(label->isVisible(), mode != 2);
            QCOMPARE(label->text(), QStringLiteral("Search"));
            auto* popUp =
                qobject_cast<OGPopUpToolbarItem*>(controller.itemWithIdentifier(QStringLiteral("OGNewPopUp")));
            QCOMPARE(popUp->popUpButton()->text(), mode == 3 ? QStringLiteral("New") : QString());
            Screenshot::write(window, QStringLiteral("toolbar-") + name);
        }
    }

    // The control size decides both the icon size and the item's limits: 24 for small and 32 for
    // regular, whatever the size of the picture.
    void largeImageOnSmallPopUpButton()
    {
        OGPopUpToolbarItem item(QStringLiteral("OGNewPopUp"));
        OGPopUpToolbarButton* button = item.popUpButton();
        QPixmap large(128, 128);
        large.fill(Qt::darkBlue);
        button->setImage(QIcon(large));
        button->setControlSize(OGPopUpToolbarButton::ControlSize::Small);
        QCOMPARE(button->iconSize(), QSize(24, 24));
        QCOMPARE(button->icon().actualSize(button->iconSize()), QSize(24, 24));
        QCOMPARE(item.minSize(), QSizeF(24, 24));
        QCOMPARE(item.maxSize(), QSizeF(24, 24));
        // The original is kept for a larger size later.
        QCOMPARE(button->image().actualSize(QSize(256, 256)), QSize(128, 128));
        button->setControlSize(OGPopUpToolbarButton::ControlSize::Regular);
        QCOMPARE(item.minSize(), QSizeF(32, 32));
    }

    void popUpButtonOpensItsMenuBelowItself()
    {
        QWidget window;
        OGPopUpToolbarItem item(QStringLiteral("OGNewPopUp"));
        // The button has to be inside a shown window to receive the press and to have a position
        // on screen.
        item.popUpButton()->setParent(&window);
        QMenu menu;
        menu.addAction(QStringLiteral("Note"));
        item.setPopUpMenu(&menu);
        window.resize(100, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A press without a release is enough: the menu opens as soon as the button goes down. The
        // check after it waits, as the menu may appear only once events are processed.
        QTest::mousePress(item.popUpButton(), Qt::LeftButton);
        QTRY_VERIFY(menu.isVisible());
        QVERIFY(item.popUpButton()->isDown());
        // The menu's top left corner lies 5 pixels below the button's lower left one. For a button
        // 32 high that is the point (0, 37) in its own coordinates.
        const QPoint corner = item.popUpButton()->mapToGlobal(QPoint(0, item.popUpButton()->height() + 5));
        QCOMPARE(menu.pos(), corner);
        menu.hide();
        // Hiding the menu must release the button, which has had no mouse release of its own.
        QVERIFY(!item.popUpButton()->isDown());
        // Disabled, it opens nothing.
        item.popUpButton()->setEnabled(false);
        QTest::mousePress(item.popUpButton(), Qt::LeftButton);
        QVERIFY(!menu.isVisible());
    }

    // Every configuration among the resources is a property list Python
    // reads, using only the keys the toolbar builder knows.
    void resourcesUseOnlyKnownKeys()
    {

        QProcess python;
        // The arguments go to Python as a list and not through a shell, so a source path with
        // spaces stays in one piece.
        python.start(QStringLiteral(VARNOTH_PYTHON),
                     {QStringLiteral(VARNOTH_SOURCE_DIR "/tests/appkit/check_toolbar_resources.py"),
                      QStringLiteral(VARNOTH_SOURCE_DIR)});
        // This fails both when Python cannot be started and when it takes longer than 30 seconds.
        // It comes first because the exit code means something only after the process has
        // finished.
        QVERIFY(python.waitForFinished(30000));
        // The script's error output becomes the failure message, so the test log names what it
        // objected to.
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    }
};

// Two classes above use Q_OBJECT inside a .cpp file, so the .moc file must be included after them,
// at the end.
VARNOTH_TEST_MAIN(tst_ViewControllersAndToolbars)
#include "tst_ViewControllersAndToolbars.moc"
