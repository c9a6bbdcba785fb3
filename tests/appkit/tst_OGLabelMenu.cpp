/*
 * Checks that label menus, and the pop-up button built on them, follow the labels held in the
 * store. Each test starts with a fresh home folder and its own library services, opens the store
 * and waits for the default labels, then edits labels through the shared manager and compares the
 * resulting menu entries with a list of expected titles. Two update paths are told apart: a menu
 * is only marked when labels change and rebuilds when it next opens, while the pop-up button shows
 * the change at once. Swatches are checked by icon size and by single pixels.
 */
#include "appkit/controls/OGLabelMenu.h"
#include "appkit/controls/OGPopUpLabelButton.h"
#include "appkit/extensions/FontExtensions.h"

#include "model/OGLabel.h"
#include "model/OGLabelManager.h"
#include "platform/ui/Actions.h"
#include "store/OGPersistentStoreManager.h"
#include "support/ExpectedAssertions.h"
#include "support/LibraryServices.h"
#include "support/TestPrograms.h"
#include "support/ui/Screenshot.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace objectstore;

namespace {

// The menu's entries as "None", "-" for a separator, label names, "Edit Labels...".
QStringList entries(const QMenu* menu)
{
    QStringList titles;
    const QList<QAction*> actions = menu->actions();
    for (const QAction* action : actions)
        titles.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    return titles;
}

// Builds the expected titles in the form that entries() reports them. With {"Red"} the result is
// None, -, Red, -, Edit Labels...; with editItem false the list stops after Red, with no trailing
// separator.
QStringList withLabels(const QStringList& labels, bool editItem = true)
{
    QStringList titles{QStringLiteral("None"), QStringLiteral("-")};
    titles += labels;
    if (editItem)
        titles += QStringList{QStringLiteral("-"), QStringLiteral("Edit Labels...")};
    return titles;
}

// The order matters as well as the names: tests compare whole lists against it, and openLibrary()
// takes its size, seven, as the sign that the library has been filled.
const QStringList defaultLabels{QStringLiteral("Red"),   QStringLiteral("Orange"), QStringLiteral("Yellow"),
                                QStringLiteral("Green"), QStringLiteral("Blue"),   QStringLiteral("Purple"),
                                QStringLiteral("Grey")};

// What a person does: open the menu and close it again.
void openAndClose(QMenu* menu)
{
    // popup() returns at once, unlike exec(), so the menu can be hidden on the next line without
    // an event loop or any input.
    menu->popup(QPoint(20, 20));
    menu->hide();
}

// Returns the first entry with exactly this text, or null if there is none. Some tests rely on the
// null to show that a label has gone from the menu.
QAction* entryTitled(const QMenu* menu, const QString& title)
{
    const QList<QAction*> actions = menu->actions();
    for (QAction* action : actions) {
        if (action->text() == title)
            return action;
    }
    return nullptr;
}

QSize swatchSize(const QAction* action)
{
    const QList<QSize> sizes = action->icon().availableSizes();
    // An entry without an icon gives an invalid QSize, which equals none of the expected sizes, so
    // a missing swatch fails the comparison instead of reading an empty list.
    return sizes.isEmpty() ? QSize() : sizes.first();
}

} // namespace

// Label menus and the label pop-up on a real library: the store manager's,
// in a scratch home folder, with its seven default labels.
class tst_OGLabelMenu : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around each test function, and around each data row of a
    // data-driven one, so label edits made in one test don't reach the next.
    void init();
    void cleanup();
    void waitsForTheLibrary();
    void entriesInTheManagersOrder();
    void ownerEntriesAroundARebuild();
    void changesShowAtNextOpeningOnly();
    void libraryWithoutLabels();
    void swatchSizeFollowsTheFont_data();
    void swatchSizeFollowsTheFont();
    void swatchDrawing();
    void copiesKeepSettingsAndFillThemselves();
    void staticMenuNamesLabelsByURI();
    void popUpKeepsItsSelectionAcrossChanges();
    void popUpChoosesFromTheMenu();

private:
    void openLibrary();
    OGLabelManager& manager() { return OGLabelManager::sharedManager(); }
    std::shared_ptr<OGLabel> label(const QString& name);
    void changeLabels(const std::function<void()>& change);

    std::unique_ptr<QTemporaryDir> m_home;
    // Optional so that it can be created after init() has set the environment and destroyed before
    // the folder goes. Being declared after m_home, it is also destroyed first if cleanup() has
    // not run.
    std::optional<LibraryServices> m_library;
};

void tst_OGLabelMenu::init()
{
    // The folder and both variables have to be in place before the library services are
    // constructed, so that whatever looks up the home folder from then on finds the scratch one.
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    qputenv("HOME", QFile::encodeName(m_home->path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->filePath(QStringLiteral("data"))));
    m_library.emplace();
}

void tst_OGLabelMenu::cleanup()
{
    // The services go first: destroying the QTemporaryDir deletes the folder and the store files
    // in it.
    m_library.reset();
    m_home.reset();
}

void tst_OGLabelMenu::openLibrary()
{
    // The steps are ordered: ask for the coordinator, wait until the stack is configured, then
    // wait for the labels. The QTRY macros keep the event loop running meanwhile.
    QVERIFY(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    QTRY_VERIFY(OGPersistentStoreManager::sharedManager().isPersistenceStackConfigured());
    // While labels() holds no value it counts as an empty list, so the comparison is simply tried
    // again until seven labels are there.
    QTRY_COMPARE(manager().labels().value_or(QList<std::shared_ptr<OGLabel>>()).size(), defaultLabels.size());
}

// Looks a label up by its present name, so after a rename only the new name finds it. An unknown
// name gives null, which callers here dereference without checking; pass only names that exist at
// that moment.
std::shared_ptr<OGLabel> tst_OGLabelMenu::label(const QString& name)
{
    for (const auto& label : manager().labels().value_or(QList<std::shared_ptr<OGLabel>>())) {
        if (label->name() == name)
            return label;
    }
    return nullptr;
}

void tst_OGLabelMenu::changeLabels(const std::function<void()>& change)
{
    // Pending changes are processed and saved before returning, so callers can check menus and
    // buttons on the next line without waiting. Edits made outside this helper would not have that
    // guarantee.
    change();
    manager().managedObjectContext()->processPendingChanges();
    QVERIFY_OK(manager().managedObjectContext()->save());
}

void tst_OGLabelMenu::waitsForTheLibrary()
{
    OGLabelMenu menu;
    auto* owner = menu.addAction(QStringLiteral("Owner's"));
    // Opened before the store is ready, the menu keeps the owner's entry alone and stays marked
    // for update. That mark is what lets the second opening below fill it.
    openAndClose(&menu);
    QVERIFY(!OGPersistentStoreManager::sharedManager().isPersistenceStackConfigured());
    QCOMPARE(entries(&menu), QStringList{QStringLiteral("Owner's")});
    QVERIFY(menu.needsUpdate());
    QVERIFY(!menu.isObservingLabelManager());

    openLibrary();
    openAndClose(&menu);
    // Twelve entries in all: the owner's, None, a separator, seven labels, a separator and the
    // edit entry.
    QCOMPARE(entries(&menu), QStringList{QStringLiteral("Owner's")} + withLabels(defaultLabels));
    QCOMPARE(menu.actions().first(), owner);
    QVERIFY(!menu.needsUpdate());
    QVERIFY(menu.isObservingLabelManager());
}

void tst_OGLabelMenu::entriesInTheManagersOrder()
{
    openLibrary();
    // Order is by display index, not by name: moving Grey first moves its entry.
    changeLabels([this] { label(QStringLiteral("Grey"))->setDisplayIndex(-1); });
    OGLabelMenu menu;
    openAndClose(&menu);
    QStringList expected = defaultLabels;
    // Grey moves from position 6 to 0, giving Grey, Red, Orange and so on; the other labels keep
    // their relative order.
    expected.move(expected.indexOf(QStringLiteral("Grey")), 0);
    QCOMPARE(entries(&menu), withLabels(expected));

    const QList<QAction*> actions = menu.actions();
    // Separators carry the tag too. It marks everything the menu made itself, as opposed to the
    // owner's entries.
    for (QAction* action : actions)
        QCOMPARE(ui::actionTag(action), OGLabelMenu::LabelMenuItemTag);
    // None stands for "no label" and so holds null data, while a label's entry holds the object ID
    // of its label.
    QVERIFY(actions.first()->data().isNull());
    QCOMPARE(ui::actionName(actions.first()), QStringLiteral("changeLabel"));
    QAction* blue = entryTitled(&menu, QStringLiteral("Blue"));
    QCOMPARE(blue->data().value<ManagedObjectID>(), label(QStringLiteral("Blue"))->objectID());
    QCOMPARE(ui::actionName(blue), QStringLiteral("changeLabel"));
    // Nothing answers the labels editor's action yet: the entry is disabled.
    QAction* edit = actions.last();
    QCOMPARE(ui::actionName(edit), QStringLiteral("customizeLabelMenu"));
    QVERIFY(edit->shortcut().isEmpty());
    QVERIFY(!ui::validateAction(edit));
    QVERIFY(!edit->isEnabled());
}

void tst_OGLabelMenu::ownerEntriesAroundARebuild()
{
    openLibrary();
    OGLabelMenu menu;
    QAction* kept = menu.addAction(QStringLiteral("Kept"));
    // Any tag other than the menu's own two will do here: the entry must survive the rebuild,
    // while the one tagged for removal must not.
    ui::setActionTag(kept, 7);
    QAction* dropped = menu.addAction(QStringLiteral("Dropped"));
    ui::setActionTag(dropped, OGLabelMenu::RemovedOnUpdateMenuItemTag);
    openAndClose(&menu);
    QCOMPARE(entries(&menu), QStringList{QStringLiteral("Kept")} + withLabels(defaultLabels));

    // An owner entry added after the labels still comes first after the next
    // rebuild, and the label entries are not doubled.
    QAction* late = menu.addAction(QStringLiteral("Late"));
    menu.setNeedsUpdate(true);
    menu.updateMenu();
    QCOMPARE(entries(&menu), (QStringList{QStringLiteral("Kept"), QStringLiteral("Late")} + withLabels(defaultLabels)));
    // Late was appended behind the edit entry, at index 12, and the rebuild brings it to index 1,
    // right after Kept. The pointer comparison shows it is still the same action and not a new one
    // with the same title.
    QCOMPARE(menu.actions().at(1), late);
}

void tst_OGLabelMenu::changesShowAtNextOpeningOnly()
{
    openLibrary();
    OGLabelMenu menu;
    // menuUpdated serves as the rebuild counter: one for the first opening, still one after an
    // opening without changes, two after the labels have changed.
    QSignalSpy rebuilds(&menu, &OGLabelMenu::menuUpdated);
    openAndClose(&menu);
    QCOMPARE(rebuilds.size(), 1);
    QAction* red = entryTitled(&menu, QStringLiteral("Red"));
    // The swatch is kept as an image of its own because the entry it comes from is replaced by the
    // rebuild further down.
    const QImage redSwatch = red->icon().pixmap(OGLabelMenu::labelImageSize(false)).toImage();

    // Opening again without changes keeps the very same entries.
    openAndClose(&menu);
    QCOMPARE(rebuilds.size(), 1);
    QCOMPARE(entryTitled(&menu, QStringLiteral("Red")), red);

    changeLabels([this] {
        label(QStringLiteral("Red"))->setName(QStringLiteral("Crimson"));
        // The rename above has already taken effect, so the same label must now be looked up as
        // Crimson; "Red" would give null.
        label(QStringLiteral("Crimson"))->setColor({0.2, 0.2, 0.9, 1});
    });
    QVERIFY(menu.needsUpdate());
    // Closed, the menu is only marked.
    QCOMPARE(rebuilds.size(), 1);
    QVERIFY(entryTitled(&menu, QStringLiteral("Red")));
    openAndClose(&menu);
    QCOMPARE(rebuilds.size(), 2);
    QVERIFY(!entryTitled(&menu, QStringLiteral("Red")));
    QAction* crimson = entryTitled(&menu, QStringLiteral("Crimson"));
    QVERIFY(crimson);
    QVERIFY(crimson->icon().pixmap(OGLabelMenu::labelImageSize(false)).toImage() != redSwatch);
    QCOMPARE(crimson->data().value<ManagedObjectID>(), label(QStringLiteral("Crimson"))->objectID());
}

void tst_OGLabelMenu::libraryWithoutLabels()
{
    openLibrary();
    changeLabels([this] {
        // value_or() returns a list by value, so the loop walks its own copy and deleting labels
        // doesn't disturb the iteration.
        for (const auto& label : manager().labels().value_or(QList<std::shared_ptr<OGLabel>>()))
            manager().managedObjectContext()->deleteObject(label);
    });
    OGLabelMenu menu;
    openAndClose(&menu);
    // With no labels the two separators stand next to each other: None, -, -, Edit Labels...
    // Without the edit entry only None and one separator remain.
    QCOMPARE(entries(&menu), withLabels({}));
    menu.setIncludesEditLabelsMenuItem(false);
    QVERIFY(menu.needsUpdate());
    openAndClose(&menu);
    QCOMPARE(entries(&menu), withLabels({}, false));
}

void tst_OGLabelMenu::swatchSizeFollowsTheFont_data()
{
    // "before" is the swatch size the menu starts with and "after" the size expected once it has
    // opened with the font. The first three rows start from the opposite size, so that an
    // unchanged swatch fails; the last two expect the starting size to stay.
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("otherFont");
    QTest::addColumn<QSize>("before");
    QTest::addColumn<QSize>("after");
    const QSize regular(32, 18), small(23, 13);
    QTest::newRow("regular font") << int(ControlSize::Regular) << false << small << regular;
    QTest::newRow("small font") << int(ControlSize::Small) << false << regular << small;
    QTest::newRow("mini font") << int(ControlSize::Mini) << false << regular << small;
    QTest::newRow("other font keeps regular") << 0 << true << regular << regular;
    QTest::newRow("other font keeps small") << 0 << true << small << small;
}

void tst_OGLabelMenu::swatchSizeFollowsTheFont()
{
    QFETCH(int, size);
    QFETCH(bool, otherFont);
    QFETCH(QSize, before);
    QFETCH(QSize, after);
    openLibrary();
    OGLabelMenu menu;
    // Turns the size into the menu's flag: 23 by 13 gives true, 32 by 18 gives false.
    menu.setUsesSmallLabelImages(before == OGLabelMenu::labelImageSize(true));
    QFont font = systemFontForControlSize(ControlSize(size));
    // Doubling the point size gives a font that is meant to match no control size, the case in
    // which the menu leaves its swatch setting alone.
    if (otherFont)
        font.setPointSizeF(font.pointSizeF() * 2);
    menu.setFont(font);
    openAndClose(&menu);
    for (const QString& title : {QStringLiteral("None"), QStringLiteral("Green")})
        QCOMPARE(swatchSize(entryTitled(&menu, title)), after);
}

void tst_OGLabelMenu::swatchDrawing()
{
    const QImage none = OGLabelMenu::labelImageForColor(Qt::white, false);
    const QImage red = OGLabelMenu::labelImageForColor(QColor::fromRgbF(0.988f, 0.361f, 0.349f), false);
    const QImage small = OGLabelMenu::labelImageForColor(Qt::white, true);
    // The pixel positions below rest on these sizes: in a 32 by 18 image, x 16 is the middle
    // column and y 9 the middle row, so (2, 9) lies at the left edge, halfway down.
    QCOMPARE(none.size(), QSize(32, 18));
    QCOMPARE(small.size(), QSize(23, 13));
    // The rim left of the inner gradient: light grey for white, not white.
    const QRgb rim = none.pixel(2, 9);
    QVERIFY2(qAbs(qGray(rim) - 217) <= 12 && qAlpha(rim) > 240, qPrintable(QString::number(qGray(rim))));
    QVERIFY(qRed(red.pixel(2, 9)) > 200 && qGreen(red.pixel(2, 9)) < 130);
    // The shadow falls below the swatch, not above it.
    QCOMPARE(qAlpha(none.pixel(16, 1)), 0);
    QVERIFY(qAlpha(none.pixel(16, 16)) > 0 && qAlpha(none.pixel(16, 16)) < 200);
    QVERIFY(qGray(none.pixel(16, 16)) < 40);
    // Together with the transparent pixel at y 1, this puts the top edge of the regular swatch at
    // row 2. The small one below starts at row 1.
    QVERIFY(qAlpha(none.pixel(16, 2)) > 240);
    // Small swatches sit one point higher.
    QVERIFY(qAlpha(small.pixel(11, 1)) > 240);
    QCOMPARE(qAlpha(small.pixel(11, 0)), 0);
    // Twice the pixels for a double-density screen, the same points.
    const QImage sharp = OGLabelMenu::labelImageForColor(Qt::white, false, 2.0);
    QCOMPARE(sharp.size(), QSize(64, 36));
    // The image carries its pixel ratio: 64 by 36 pixels divided by 2.0 gives 32 by 18 points.
    QCOMPARE(sharp.deviceIndependentSize().toSize(), QSize(32, 18));
}

void tst_OGLabelMenu::copiesKeepSettingsAndFillThemselves()
{
    openLibrary();
    OGLabelMenu menu;
    menu.setUsesSmallLabelImages(true);
    menu.setIncludesEditLabelsMenuItem(false);
    menu.setLabelMenuItemAction(QStringLiteral("chooseLabel"));
    menu.updateMenu();
    // The caller owns the copy. The original has just been filled, yet the copy starts empty,
    // marked for update and not observing: settings are copied, entries are not.
    std::unique_ptr<OGLabelMenu> copy(menu.copy());
    QVERIFY(copy->usesSmallLabelImages());
    QVERIFY(!copy->includesEditLabelsMenuItem());
    QCOMPARE(copy->labelMenuItemAction(), QStringLiteral("chooseLabel"));
    QVERIFY(copy->needsUpdate());
    QVERIFY(!copy->isObservingLabelManager());
    QVERIFY(copy->actions().isEmpty());
    // The copy's own font is the regular one: opening it would turn small swatches off.
    copy->setFont(systemFontForControlSize(ControlSize::Small));
    openAndClose(copy.get());
    QCOMPARE(entries(copy.get()), withLabels(defaultLabels, false));
    QCOMPARE(swatchSize(entryTitled(copy.get(), QStringLiteral("Red"))), QSize(23, 13));
    QCOMPARE(ui::actionName(entryTitled(copy.get(), QStringLiteral("Red"))), QStringLiteral("chooseLabel"));
    QVERIFY(copy->isObservingLabelManager());
}

void tst_OGLabelMenu::staticMenuNamesLabelsByURI()
{
    openLibrary();
    std::unique_ptr<QMenu> menu(OGLabelMenu::staticLabelMenu());
    // The static menu is a plain QMenu, so it has none of the updating behaviour; its entries are
    // those of the moment it was made.
    QVERIFY(!qobject_cast<OGLabelMenu*>(menu.get()));
    QCOMPARE(entries(menu.get()), withLabels(defaultLabels, false));
    const QList<QAction*> actions = menu->actions();
    QVERIFY(actions.first()->data().isNull());
    for (const QAction* action : actions) {
        QCOMPARE(ui::actionTag(action), 0);
        QVERIFY(ui::actionName(action).isEmpty());
        // Separators have no swatch, so they are left out of the size check.
        if (!action->isSeparator())
            QCOMPARE(swatchSize(action), QSize(23, 13));
    }
    const QVariant green = entryTitled(menu.get(), QStringLiteral("Green"))->data();
    // The stored type is checked first because toUrl() would also convert a string. Here the label
    // is named by a URL, not by the ManagedObjectID that the updating menu stores.
    QCOMPARE(green.metaType(), QMetaType::fromType<QUrl>());
    QCOMPARE(green.toUrl(), label(QStringLiteral("Green"))->objectID().uri());
    QVERIFY(green.toUrl().toString().startsWith(QStringLiteral("x-coredata://")));
}

void tst_OGLabelMenu::popUpKeepsItsSelectionAcrossChanges()
{
    openLibrary();
    OGPopUpLabelButton button;
    // Nine items: None, a separator and seven labels. The first label is therefore item 2, the
    // index used further down.
    QTRY_COMPARE(button.count(), int(withLabels(defaultLabels, false).size()));
    // The menu of a pop-up only offers choices.
    QCOMPARE(entries(button.labelMenu()), withLabels(defaultLabels, false));
    QVERIFY(ui::actionName(button.labelMenu()->actions().first()).isEmpty());
    QVERIFY(button.labelMenu()->actions().first()->isEnabled());

    const ManagedObjectID blue = label(QStringLiteral("Blue"))->objectID();
    QVERIFY(button.selectItemWithRepresentedObject(QVariant::fromValue(blue)));
    QCOMPARE(button.currentText(), QStringLiteral("Blue"));

    // No opening is needed here: the button's text must be right as soon as the change is saved.
    // The selection is tied to the object ID, so a rename leaves it in place.
    changeLabels([this] { label(QStringLiteral("Blue"))->setName(QStringLiteral("Navy")); });
    QCOMPARE(button.currentText(), QStringLiteral("Navy"));
    QCOMPARE(button.selectedRepresentedObject().value<ManagedObjectID>(), blue);

    // Another label renamed and moved before it: still on its label.
    changeLabels([this] {
        label(QStringLiteral("Grey"))->setName(QStringLiteral("Ash"));
        label(QStringLiteral("Ash"))->setDisplayIndex(-1);
    });
    QCOMPARE(button.currentText(), QStringLiteral("Navy"));
    QCOMPARE(button.selectedRepresentedObject().value<ManagedObjectID>(), blue);
    QCOMPARE(button.itemText(2), QStringLiteral("Ash"));

    changeLabels([this] { manager().managedObjectContext()->deleteObject(label(QStringLiteral("Navy"))); });
    // Deleting the selected label leaves nothing selected. The selection must not slide to a
    // neighbour or fall back to None, which is an item with an index of its own.
    QCOMPARE(button.currentIndex(), -1);
    QVERIFY(button.findText(QStringLiteral("Navy")) < 0);

    // "None" is a selection of its own, kept like any other.
    QVERIFY(button.selectItemWithRepresentedObject(QVariant()));
    QCOMPARE(button.currentText(), QStringLiteral("None"));
    changeLabels([this] { label(QStringLiteral("Red"))->setName(QStringLiteral("Rose")); });
    QCOMPARE(button.currentText(), QStringLiteral("None"));
}

void tst_OGLabelMenu::popUpChoosesFromTheMenu()
{
    openLibrary();
    OGPopUpLabelButton button;
    // The control size has to reach the menu inside the button; the 23 by 13 swatch checked below
    // shows that it did.
    button.setControlSize(ControlSize::Small);
    button.resize(140, 22);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QTRY_VERIFY(button.count() > 0);
    QSignalSpy activated(&button, &QComboBox::activated);
    button.showPopup();
    QVERIFY(button.labelMenu()->isVisible());
    QCOMPARE(swatchSize(entryTitled(button.labelMenu(), QStringLiteral("Yellow"))), QSize(23, 13));
    // trigger() stands in for a click but doesn't close the menu, hence the hidePopup() after it.
    // The choice must be reported by activated exactly once.
    entryTitled(button.labelMenu(), QStringLiteral("Yellow"))->trigger();
    button.hidePopup();
    QCOMPARE(activated.size(), 1);
    QCOMPARE(button.currentText(), QStringLiteral("Yellow"));
    QCOMPARE(button.selectedRepresentedObject().value<ManagedObjectID>(), label(QStringLiteral("Yellow"))->objectID());
    Screenshot::write(&button, QStringLiteral("label-popup"));

    // The full menu, as the main window's label pop-up shows it.
    // Nothing here answers "changeLabel", which would show every entry disabled.
    OGLabelMenu menu;
    menu.setLabelMenuItemAction(QString());
    menu.popup(QPoint(40, 40));
    // The window has to be exposed before it is captured, since popup() returns before anything is
    // drawn.
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    Screenshot::write(&menu, QStringLiteral("label-menu"));
    menu.hide();
}

// The test class is declared in a .cpp file with Q_OBJECT, so its generated moc code has to be
// included here, after the class.
VARNOTH_TEST_MAIN(tst_OGLabelMenu)
#include "tst_OGLabelMenu.moc"
