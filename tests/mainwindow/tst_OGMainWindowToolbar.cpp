/*
 * Drives the toolbar of a real library window and checks what its items say, do and show. One
 * fixture with four saved notes serves the whole run, while a main context and a window controller
 * are made anew for each test and data row and destroyed after it. Most tests change something in
 * the controller, such as the selection, the search or the set of toolbar items, and then read the
 * caption through a small helper. Captions that may follow a turn of the event loop later are
 * polled with QTRY_COMPARE; where a plain QCOMPARE is used, the state must already be right.
 */
#include "mainwindow/MainWindowTestLibrary.h"
#include "mainwindow/OGItemSearchFieldController.h"
#include "mainwindow/OGItemsArrayController.h"
#include "mainwindow/OGMainWindowController.h"

#include "appkit/controls/OGLabelMenu.h"
#include "appkit/extensions/ItemKindImages.h"
#include "appkit/windows/OGPopUpToolbarItem.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGItem.h"
#include "model/OGLabelManager.h"
#include "model/OGLibrary.h"
#include "model/OGManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/ui/Actions.h"
#include "platform/ui/Images.h"
#include "store/OGPersistentStoreManager.h"
#include "support/ExpectedAssertions.h"
#include "support/LibraryServices.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"
#include "support/ui/Screenshot.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolBar>

using namespace objectstore;

// The library window's toolbar on a library of the store manager: two plain
// and two flagged notes in the Library.
class tst_OGMainWindowToolbar : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void flagButtonFollowsTheSelection_data();
    void flagButtonFollowsTheSelection();
    void flagButtonFollowsChangesOfTheSelectedItems();
    void flagButtonIsBroughtUpToDateWhenAdded();
    void removingTheSearchFieldEndsTheSearch();
    void searchLabelCountsTheResults();
    void newItemMenuSendsTheCommands();
    void menuForms_data();
    void menuForms();
    void captionsStandApart();
    void newItemMenuShowsEachKindsIcon();

private:
    // Builds a list in the order of the given names. A name that is not in the hash yields a
    // default-constructed ID instead of an error, so names here must match those made in
    // initTestCase().
    QList<ManagedObjectID> notesNamed(const QStringList& names);
    QString label(const QString& identifier);

    // Made by init() and released by cleanup() after the controller, which is handed a plain
    // pointer to it.
    std::unique_ptr<OGManagedObjectContext> m_context;
    OGMainWindowController* m_controller = nullptr;
    // Holds object IDs rather than objects, because the context that made the notes ends with
    // initTestCase() and each test looks them up in a context of its own.
    QHash<QString, ManagedObjectID> m_notes;
    // An optional, so that the services start in initTestCase() and end in cleanupTestCase()
    // rather than with the lifetime of the test object.
    std::optional<LibraryServices> m_library;
};

void tst_OGMainWindowToolbar::initTestCase()
{
    // The services come first: the store manager's coordinator, used on the next line, is asked
    // for only once they are up.
    m_library.emplace(LibraryServices::KeepCore);
    OGManagedObjectContext maker(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    MainWindowTestLibrary::prepare(maker);
    // A failed check inside a helper returns from that helper alone, so the failure has to be
    // asked for here before the notes are built on top of it.
    if (QTest::currentTestFailed())
        return;
    QList<ObjectRef> notes;
    for (const auto& [name, flagged] : {std::pair{"Plain 1", false}, std::pair{"Plain 2", false},
                                        std::pair{"Flagged 1", true}, std::pair{"Flagged 2", true}}) {
        auto note = maker.insertNewObject(QStringLiteral("Note"));
        note->setValue(u"name", QString::fromLatin1(name));
        note->setValue(u"flagged", flagged);
        notes.append(note);
    }
    // The names and IDs are collected after the save, so the hash holds the IDs the notes have as
    // saved objects, which is how the tests' own contexts find them.
    QVERIFY_OK(maker.save());
    for (const ObjectRef& note : std::as_const(notes))
        m_notes.insert(note->value(u"name").toString(), note->objectID());
}

void tst_OGMainWindowToolbar::init()
{
    // The order matters: the controller is built on the context, and the window must be on screen
    // before tests ask for visible widgets or take pictures.
    m_context = MainWindowTestLibrary::makeMainContext();
    m_controller = OGMainWindowController::createSharedMainWindowController(m_context.get());
    m_controller->showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(m_controller->window()));
    QVERIFY(m_controller->toolbar());
    // Each test starts from the toolbar of a first launch.
    for (const QString& identifier : m_controller->defaultItemIdentifiers()) {
        // Tests take items out of the toolbar, so whatever is missing is put back. Items already
        // there are skipped, which avoids inserting one twice.
        if (!m_controller->itemIdentifiers().contains(identifier))
            m_controller->insertItemWithIdentifier(identifier);
    }
    // Two plain and two flagged notes make four. This also catches a note that an earlier test
    // left behind in the store, before it could upset the counts such as "2 of 4" further down.
    QCOMPARE(m_controller->itemsArrayController()->arrangedCount(), 4);
}

void tst_OGMainWindowToolbar::cleanup()
{
    // The controller goes before the context it works on. The reverse order would leave it with a
    // pointer to a destroyed context.
    OGMainWindowController::destroySharedMainWindowController();
    m_controller = nullptr;
    m_context.reset();
}

void tst_OGMainWindowToolbar::cleanupTestCase()
{
    m_library.reset();
}

QList<ManagedObjectID> tst_OGMainWindowToolbar::notesNamed(const QStringList& names)
{
    QList<ManagedObjectID> ids;
    for (const QString& name : names)
        ids.append(m_notes.value(name));
    return ids;
}

QString tst_OGMainWindowToolbar::label(const QString& identifier)
{
    // A missing item gives a marker text instead of a null dereference, so a failing comparison
    // prints what happened. QTRY_COMPARE calls this again on each attempt, so the item is looked
    // up afresh every time.
    OGToolbarItem* item = m_controller->itemWithIdentifier(identifier);
    return item ? item->label() : QStringLiteral("<not in the toolbar>");
}

void tst_OGMainWindowToolbar::flagButtonFollowsTheSelection_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("enabled");
    // The caption is "Unflag" just when something is selected and all of it is flagged. An empty
    // selection therefore reads "Flag" but is disabled, and one plain note among flagged ones is
    // enough to turn the caption back to "Flag".
    QTest::newRow("nothing") << QStringList{} << "Flag" << false;
    QTest::newRow("one plain") << QStringList{"Plain 1"} << "Flag" << true;
    QTest::newRow("one flagged") << QStringList{"Flagged 1"} << "Unflag" << true;
    QTest::newRow("mixed") << QStringList{"Flagged 1", "Plain 2"} << "Flag" << true;
    QTest::newRow("all flagged") << QStringList{"Flagged 1", "Flagged 2"} << "Unflag" << true;
}

void tst_OGMainWindowToolbar::flagButtonFollowsTheSelection()
{
    QFETCH(QStringList, selected);
    QFETCH(QString, label);
    QFETCH(bool, enabled);
    // From the opposite state, so that a label that does not move fails.
    m_controller->itemsArrayController()->setSelectedObjectIDs(
        notesNamed(label == u"Flag" ? QStringList{"Flagged 2"} : QStringList{"Plain 2"}));
    // The fetched variable hides the method of the same name, hence this->label(). For the row
    // "mixed", which expects "Flag", the test first selects "Flagged 2" and waits for "Unflag";
    // only then does the real selection follow.
    QTRY_COMPARE(this->label(OGMainWindowController::MarkAsFlaggedToolbarItemIdentifier),
                 label == u"Flag" ? QStringLiteral("Unflag") : QStringLiteral("Flag"));

    m_controller->itemsArrayController()->setSelectedObjectIDs(notesNamed(selected));
    // Guards the rows themselves: if the controller dropped a note from the selection, "mixed"
    // could turn into a selection of one and the caption would prove nothing.
    QCOMPARE(m_controller->itemsArrayController()->selectedObjectIDs().size(), selected.size());
    QTRY_COMPARE(this->label(OGMainWindowController::MarkAsFlaggedToolbarItemIdentifier), label);
    QCOMPARE(m_controller->selectionConsistsEntirelyOfFlaggedItems(), label == u"Unflag");
    OGToolbarItem* button = m_controller->toggleFlaggedToolbarItem();
    QVERIFY(button);
    QTRY_COMPARE(button->isEnabled(), enabled);
    // The menu's wording of the same command never reaches the button.
    ui::validateActions();
    // Compared without retrying, since validation has just run and a caption it had altered must
    // not get time to recover.
    QCOMPARE(button->label(), label);
    QCOMPARE(button->isEnabled(), enabled);
}

void tst_OGMainWindowToolbar::flagButtonFollowsChangesOfTheSelectedItems()
{
    const ManagedObjectID id = m_notes.value(QStringLiteral("Plain 1"));
    // The selection is set once here and left alone while the flag changes, so the later captions
    // can come only from the change to the note itself.
    m_controller->itemsArrayController()->setSelectedObjectIDs({id});
    QTRY_COMPARE(label(OGMainWindowController::MarkAsFlaggedToolbarItemIdentifier), QStringLiteral("Flag"));

    // Flagged (unsaved) while selected: the button follows without a new selection.
    ObjectRef note = m_context->objectWithID(id);
    note->setValue(u"flagged", true);
    // Makes the context deal with the change now, without a save and without waiting for the event
    // loop.
    m_context->processPendingChanges();
    QTRY_COMPARE(label(OGMainWindowController::MarkAsFlaggedToolbarItemIdentifier), QStringLiteral("Unflag"));
    note->setValue(u"flagged", false);
    m_context->processPendingChanges();
    QTRY_COMPARE(label(OGMainWindowController::MarkAsFlaggedToolbarItemIdentifier), QStringLiteral("Flag"));

    // A new item, not yet saved, counts with its own flag.
    auto made = m_context->insertNewObject(QStringLiteral("Note"));
    made->setValue(u"name", QStringLiteral("Made now"));
    made->setValue(u"flagged", true);
    m_context->processPendingChanges();
    // The new note has to arrive in the arranged list before it can be selected. A negative index
    // means it is not there yet.
    QTRY_VERIFY(m_controller->itemsArrayController()->arrangedIndexOfObject(made) >= 0);
    m_controller->itemsArrayController()->setSelectedObjects(
        {made, m_context->objectWithID(m_notes.value("Flagged 1"))});
    // Both selected notes are flagged, but one exists only in this context. "Unflag" appears only
    // if its unsaved flag is counted along with the saved one of "Flagged 1".
    QTRY_COMPARE(label(OGMainWindowController::MarkAsFlaggedToolbarItemIdentifier), QStringLiteral("Unflag"));
    // Drops the unsaved note, so the store keeps the four notes that init() counts before the next
    // test.
    m_context->rollback();
}

void tst_OGMainWindowToolbar::flagButtonIsBroughtUpToDateWhenAdded()
{
    m_controller->removeItemWithIdentifier(OGMainWindowController::MarkAsFlaggedToolbarItemIdentifier);
    QVERIFY(!m_controller->toggleFlaggedToolbarItem());
    m_controller->itemsArrayController()->setSelectedObjectIDs(notesNamed({"Flagged 1", "Flagged 2"}));
    // Gives any delayed update a chance to run while there is no button, which must not disturb
    // anything.
    runEventLoopTurns();
    // Out of the toolbar it is left alone, and labelled again on its return.
    m_controller->insertItemWithIdentifier(OGMainWindowController::MarkAsFlaggedToolbarItemIdentifier, 2);
    QVERIFY(m_controller->toggleFlaggedToolbarItem());
    // No retry here: the caption has to be right as soon as the item is inserted, not at the next
    // change of the selection. The item went in at index 2 and must be found there too.
    QCOMPARE(m_controller->toggleFlaggedToolbarItem()->label(), QStringLiteral("Unflag"));
    QCOMPARE(m_controller->itemIdentifiers().indexOf(OGMainWindowController::MarkAsFlaggedToolbarItemIdentifier), 2);
}

void tst_OGMainWindowToolbar::removingTheSearchFieldEndsTheSearch()
{
    OGItemsArrayController* items = m_controller->itemsArrayController();
    OGItemSearchFieldController* search = m_controller->searchFieldController();
    QCOMPARE(m_controller->searchFieldToolbarItem(),
             m_controller->itemWithIdentifier(OGMainWindowController::SearchFieldToolbarItemIdentifier));
    QVERIFY(m_controller->searchFieldToolbarItem()->view() == m_controller->toolbarSearchField());
    QCOMPARE(label(OGMainWindowController::SearchFieldToolbarItemIdentifier), QStringLiteral("Search"));

    // Shows the search results in the list without typing anything. The caption then changes from
    // "Search" to a count, built here from the controller's own numbers because the size of an
    // empty search is not what this test is about.
    search->bindItemsArrayControllerToSearchResults();
    QVERIFY(items->isBoundToSearchResults());
    QCOMPARE(label(OGMainWindowController::SearchFieldToolbarItemIdentifier),
             QStringLiteral("%1 of %2").arg(search->searchResults().size()).arg(search->targetObjects().size()));
    QVERIFY(m_controller->window()->windowTitle().contains(u"matching"));

    // Taking out the field must also undo the binding; otherwise the list would stay narrowed with
    // no field left to clear it.
    m_controller->removeItemWithIdentifier(OGMainWindowController::SearchFieldToolbarItemIdentifier);
    QVERIFY(!m_controller->searchFieldToolbarItem());
    QCOMPARE(items->contentBindingTarget(), int(OGItemsArrayController::SelectedCollectionsContentBindingTarget));
    // The binding switches at once, but the list may refill later, so the count is polled.
    QTRY_COMPARE(items->arrangedCount(), 4);
    QVERIFY(!m_controller->window()->windowTitle().contains(u"matching"));

    // Back in the toolbar: the field again, labelled for what the list shows.
    m_controller->insertItemWithIdentifier(OGMainWindowController::SearchFieldToolbarItemIdentifier);
    QVERIFY(m_controller->searchFieldToolbarItem());
    // The item returns with the very same line edit, compared by pointer: the field outlives its
    // removal from the toolbar.
    QCOMPARE(m_controller->searchFieldToolbarItem()->view(), m_controller->toolbarSearchField());
    QCOMPARE(label(OGMainWindowController::SearchFieldToolbarItemIdentifier), QStringLiteral("Search"));
}

void tst_OGMainWindowToolbar::searchLabelCountsTheResults()
{
    OGItemSearchFieldController* search = m_controller->searchFieldController();
    QLineEdit* field = m_controller->toolbarSearchField();
    // The field of a search controller that searches has its placeholder.
    QVERIFY2(!field->placeholderText().isEmpty(), "the search field has no placeholder: nothing searches");
    // Limits the search to names, so that "Flagged" matches the two notes called "Flagged 1" and
    // "Flagged 2" out of four.
    search->setSearchFilterIdentifier(OGItemSearchFieldController::NameIdentifier);
    field->setText(QStringLiteral("Flagged"));
    // The search is started by hand, so the test does not depend on how or when the field reacts
    // to a text set by the program.
    search->performSearch();
    QTRY_COMPARE(label(OGMainWindowController::SearchFieldToolbarItemIdentifier), QStringLiteral("2 of 4"));
    QCOMPARE(m_controller->itemsArrayController()->arrangedCount(), 2);
    QVERIFY(m_controller->window()->windowTitle().endsWith(u"(2 matching items)"));
    m_controller->itemsArrayController()->setSelectedObjectIDs(notesNamed({"Flagged 1"}));
    QTRY_COMPARE(label(OGMainWindowController::MarkAsFlaggedToolbarItemIdentifier), QStringLiteral("Unflag"));
    Screenshot::write(m_controller->window(), QStringLiteral("main-window-toolbar-search"));

    field->setText(QStringLiteral("Plain 2"));
    search->performSearch();
    // The total stays at four although the list held two notes a moment ago: the second search
    // runs over the collection, not over the results of the first.
    QTRY_COMPARE(label(OGMainWindowController::SearchFieldToolbarItemIdentifier), QStringLiteral("1 of 4"));
}

void tst_OGMainWindowToolbar::newItemMenuSendsTheCommands()
{
    auto* popUp = qobject_cast<OGPopUpToolbarItem*>(
        m_controller->itemWithIdentifier(OGMainWindowController::NewPopUpToolbarItemIdentifier));
    QVERIFY(popUp);
    QCOMPARE(popUp->popUpMenu(), m_controller->itemKindPopUpMenu());
    // Pairs each command with its tag in menu order. Comparing whole lists catches a missing,
    // additional or misplaced entry as well as a wrong tag; separators are left out and may move
    // freely.
    QList<std::pair<QString, int>> sent;
    for (QAction* entry : popUp->popUpMenu()->actions()) {
        if (!entry->isSeparator())
            sent.append({ui::actionName(entry), ui::actionTag(entry)});
    }
    const QList<std::pair<QString, int>> expected{
        {"addNote", OGItem::NoteKind},
        {"addWebBookmark", OGItem::WebBookmarkKind},
        {"addPassword", OGItem::PasswordKind},
        {"addSerialNumber", OGItem::SerialNumberKind},
        {"addImageArchive", OGItem::ImageArchiveKind},
        {"addWebArchive", OGItem::WebArchiveKind},
        {"addFolderCollection", OGMainWindowController::NewFolderCollectionMenuItemTag},
        {"addTagCollection", OGMainWindowController::NewTagCollectionMenuItemTag},
    };
    QCOMPARE(sent, expected);

    auto* labels = qobject_cast<OGPopUpToolbarItem*>(
        m_controller->itemWithIdentifier(OGMainWindowController::LabelPopUpToolbarItemIdentifier));
    QVERIFY(labels);
    QVERIFY(qobject_cast<OGLabelMenu*>(labels->popUpMenu()));
    QCOMPARE(labels->popUpMenu(), m_controller->labelMenu());
    QCOMPARE(m_controller->labelMenu()->labelMenuItemAction(), QStringLiteral("changeLabel"));

    // Puts the flag button into its enabled "Unflag" state, and waits for it, so that the picture
    // shows a settled toolbar.
    m_controller->itemsArrayController()->setSelectedObjectIDs(notesNamed({"Flagged 1"}));
    QTRY_COMPARE(label(OGMainWindowController::MarkAsFlaggedToolbarItemIdentifier), QStringLiteral("Unflag"));
    Screenshot::write(m_controller->toolbar(), QStringLiteral("main-window-toolbar"));
}

void tst_OGMainWindowToolbar::menuForms_data()
{
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<bool>("hasSubmenu");
    QTest::newRow("new") << OGMainWindowController::NewPopUpToolbarItemIdentifier << true;
    QTest::newRow("label") << OGMainWindowController::LabelPopUpToolbarItemIdentifier << true;
    QTest::newRow("search") << OGMainWindowController::SearchFieldToolbarItemIdentifier << false;
}

void tst_OGMainWindowToolbar::menuForms()
{
    QFETCH(QString, identifier);
    QFETCH(bool, hasSubmenu);
    OGToolbarItem* item = m_controller->itemWithIdentifier(identifier);
    QVERIFY(item);
    QAction* form = item->menuFormRepresentation();
    QVERIFY(form);
    QCOMPARE(form->text(), item->label());
    // The entry itself must carry no command and no shortcut; for the pop-ups, the commands belong
    // to the entries of the submenu.
    QVERIFY(ui::actionName(form).isEmpty());
    QVERIFY(form->shortcut().isEmpty());
    QVERIFY(!form->icon().isNull());
    for (const QSize& size : form->icon().availableSizes())
        QVERIFY2(size.width() <= 16 && size.height() <= 16,
                 qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())));
    QCOMPARE(form->menu() != nullptr, hasSubmenu);
    if (!hasSubmenu)
        return;

    // Not the pop-up's own menu, but the same choices, sending the same commands.
    auto* popUp = qobject_cast<OGPopUpToolbarItem*>(item);
    QVERIFY(popUp);
    QMenu* submenu = form->menu();
    QVERIFY(submenu != popUp->popUpMenu());
    if (auto* labels = qobject_cast<OGLabelMenu*>(submenu)) {
        QVERIFY(qobject_cast<OGLabelMenu*>(popUp->popUpMenu()));
        // Both label menus are brought up to date before they are compared, and the labels must
        // exist, since two menus without labels would agree for the wrong reason.
        labels->updateMenu();
        qobject_cast<OGLabelMenu*>(popUp->popUpMenu())->updateMenu();
        QVERIFY(OGLabelManager::sharedManager().labels());
        QVERIFY(!OGLabelManager::sharedManager().labels()->isEmpty());
    }
    // Turns a menu into lines of text, command and tag, so that two menus can be compared by
    // content although their actions are different objects. Separators become "---", so their
    // positions count as well.
    auto entries = [](const QMenu* menu) {
        QStringList list;
        for (QAction* entry : menu->actions())
            list.append(
                entry->isSeparator()
                    ? QStringLiteral("---")
                    : QStringLiteral("%1 %2 %3").arg(entry->text(), ui::actionName(entry)).arg(ui::actionTag(entry)));
        return list;
    };
    QCOMPARE(entries(submenu), entries(popUp->popUpMenu()));
    // Two empty menus would also be equal; the minimum size rules that out.
    QVERIFY(entries(submenu).size() > 3);
    // The entry owns its submenu: it goes with the item.
    QPointer<QMenu> watched = submenu;
    // The QPointer turns null when the menu is deleted. The check is polled because the deletion
    // may wait for the event loop.
    item->setMenuFormRepresentation(nullptr);
    QTRY_VERIFY(!watched);
}

// The slots are found through the class's meta-object, so the two methods defined below this line
// run like the others.
VARNOTH_TEST_MAIN(tst_OGMainWindowToolbar)
// Next to each other, two captions are read as two: the gap between
// "New" and "Label" (and any other neighbours) is clearly wider than the
// space between two words.
void tst_OGMainWindowToolbar::captionsStandApart()
{
    QToolBar* toolbar = m_controller->toolbar();
    QList<QLabel*> captions;
    for (QAction* action : toolbar->actions()) {
        auto* item = qobject_cast<OGToolbarItem*>(action);
        QWidget* shown = toolbar->widgetForAction(action);
        // Skips actions that are not items of this toolbar's own kind, such as separators, and
        // items that have no visible widget, for example when the window is too narrow for them.
        if (!item || !shown || !shown->isVisible())
            continue;
        for (QLabel* caption : shown->findChildren<QLabel*>()) {
            // An item's widget may contain other labels, so only a visible one whose text is the
            // item's own caption counts.
            if (caption->isVisible() && caption->text() == item->label() && !item->label().isEmpty())
                captions.append(caption);
        }
    }
    // Without at least two captions the loop below would compare nothing and pass. The next two
    // checks make sure that the pair "New" and "Label" is among those measured.
    QVERIFY(captions.size() >= 2);
    QCOMPARE(captions.at(0)->text(), QStringLiteral("New"));
    QCOMPARE(captions.at(1)->text(), QStringLiteral("Label"));
    for (qsizetype i = 1; i < captions.size(); ++i) {
        QLabel* left = captions.at(i - 1);
        QLabel* right = captions.at(i);
        // Where the text itself ends and begins, centred in each label.
        const QFontMetrics metrics(left->font());
        // A label can be wider than its text, so the text's edge is worked out from the centre.
        // With a centre at 100 and a text 30 wide, the text ends at 115; a neighbour centred at
        // 160 with a text 40 wide begins at 140, which leaves a gap of 25. If a space is 4 wide,
        // 12 would be enough.
        const int leftEnd =
            left->mapTo(toolbar, left->rect().center()).x() + metrics.horizontalAdvance(left->text()) / 2;
        const int rightStart =
            right->mapTo(toolbar, right->rect().center()).x() - metrics.horizontalAdvance(right->text()) / 2;
        const int wordSpace = metrics.horizontalAdvance(QLatin1Char(' '));
        QVERIFY2(rightStart - leftEnd >= 3 * wordSpace, qPrintable(QStringLiteral("\"%1\" and \"%2\" are %3 px apart")
                                                                       .arg(left->text(), right->text())
                                                                       .arg(rightStart - leftEnd)));
    }
    Screenshot::write(toolbar, QStringLiteral("main-window-toolbar-captions"));
}

// The New menu shows each kind it makes with the picture the items list gives
// that kind, and no two kinds share one.
void tst_OGMainWindowToolbar::newItemMenuShowsEachKindsIcon()
{
    // Keeps the picture of every kind handled so far. Comparing each new one with all earlier ones
    // covers every pair once.
    QHash<qint64, QImage> seen;
    for (QAction* entry : m_controller->itemKindPopUpMenu()->actions()) {
        const int kind = ui::actionTag(entry);
        // The entries that make collections carry tags outside this list and are passed over. The
        // PDF kind is listed although the menu should not offer it: such an entry would be counted
        // and break the total of six.
        if (entry->isSeparator()
            || !QList<int>{OGItem::NoteKind, OGItem::WebBookmarkKind, OGItem::PasswordKind, OGItem::SerialNumberKind,
                           OGItem::ImageArchiveKind, OGItem::WebArchiveKind, OGItem::PDFArchiveKind}
                    .contains(kind))
            continue;
        const QImage image = entry->icon().pixmap(QSize(16, 16)).toImage();
        // Checked before the comparison, because two null images would be equal and a missing icon
        // would pass.
        QVERIFY2(!image.isNull(), qPrintable(entry->text()));
        // Rendered at the same size and by the same steps as the menu's icon, so that the two
        // images can be compared pixel by pixel.
        const QImage expected = ui::Images::named(imageNameForItemKind(kind)).pixmap(QSize(16, 16)).toImage();
        QCOMPARE(image, expected);
        for (auto it = seen.cbegin(); it != seen.cend(); ++it)
            QVERIFY2(it.value() != image,
                     qPrintable(QStringLiteral("%1 looks like kind %2").arg(entry->text()).arg(it.key())));
        seen.insert(kind, image);
    }
    QCOMPARE(seen.size(), 6); // a PDF archive is imported, not made here
}

#include "tst_OGMainWindowToolbar.moc"
