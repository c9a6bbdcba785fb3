// The bookmark form over a real library: Open and Copy follow the URL, a
// browser that refuses beeps, opening is counted and saved without asking,
// and a bookmark trashed once opened closes its own window.
#include "editors/OGWebBookmarkEditViewController.h"

#include "model/LibraryStack.h"

#include "model/OGManagedObjectContext.h"
#include "model/OGWebBookmark.h"
#include "platform/ui/Sound.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

// Each test function gets a new editor over a shared library. A recording opener takes the place
// of the browser for the whole case: it notes the URLs in m_opened and answers with
// m_browserAccepts, which a test can turn off to play a refusal.
class OGWebBookmarkEditViewControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void buttonsFollowTheURL_data();
    void buttonsFollowTheURL();
    void openCountsAndRefusalBeeps();
    void copyURLPutsOnlyTheText();
    void autosavedProperties_data();
    void autosavedProperties();
    void trashedAfterOpeningClosesOnlyItsOwnWindow_data();
    void trashedAfterOpeningClosesOnlyItsOwnWindow();

private:
    std::shared_ptr<OGWebBookmark> newBookmark(const QVariant& URLString);
    void showEditorWith(const std::shared_ptr<OGWebBookmark>& bookmark);

    QTemporaryDir m_dir;
    LibraryStack m_stack;
    // Made from the stack's coordinator, so cleanupTestCase() resets it before the stack closes.
    std::unique_ptr<OGManagedObjectContext> m_context;
    std::unique_ptr<OGWebBookmarkEditViewController> m_editor;
    QList<QUrl> m_opened;
    // The answer the opener gives back to the bookmark: true lets the opening count, false is a
    // refusal. init() sets it to true again before each test.
    bool m_browserAccepts = true;
    TestServices m_caseServices; // for the whole test case
    TestServices m_services;     // for one test function
};

void OGWebBookmarkEditViewControllerTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_stack.open(m_dir.filePath(QStringLiteral("Library.sqlite"))));
    m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
    // The URL is recorded before the answer is given, so a refused attempt also adds to m_opened.
    // The lambda reads m_browserAccepts at each call, so a test can change the answer between two
    // clicks.
    m_caseServices.install(&OGWebBookmark::setURLOpener, [this](const QUrl& url) {
        m_opened.append(url);
        return m_browserAccepts;
    });
}

void OGWebBookmarkEditViewControllerTest::init()
{
    m_opened.clear();
    m_browserAccepts = true;
    // The beep count is shared by the whole program. Starting from zero lets the tests compare it
    // with plain numbers.
    ui::resetBeepCount();
    m_editor = std::make_unique<OGWebBookmarkEditViewController>(
        QVariantMap{{QStringLiteral("ControllerKind"), QStringLiteral("WebBookmarkEditor")}});
}

void OGWebBookmarkEditViewControllerTest::cleanup()
{
    // The editor goes first, so that it no longer shows a bookmark when the rollback undoes that
    // bookmark's insertion.
    m_editor.reset();
    m_services.end();
    m_context->rollback();
}

void OGWebBookmarkEditViewControllerTest::cleanupTestCase()
{
    // The opener captures this object, so it is uninstalled before the test object is destroyed.
    m_caseServices.end();
    QApplication::clipboard()->clear();
    m_context.reset();
    m_stack.close();
}

// Takes a QVariant and writes it by key, so that a row can also store a null value, which is not
// the same as an empty string.
std::shared_ptr<OGWebBookmark> OGWebBookmarkEditViewControllerTest::newBookmark(const QVariant& URLString)
{
    auto bookmark = std::dynamic_pointer_cast<OGWebBookmark>(m_context->insertNewObject(QStringLiteral("WebBookmark")));
    bookmark->setName(QStringLiteral("Tide tables"));
    bookmark->setValue(u"URLString", URLString);
    return bookmark;
}

void OGWebBookmarkEditViewControllerTest::showEditorWith(const std::shared_ptr<OGWebBookmark>& bookmark)
{
    // The view is asked for before the content is set, so the content arrives at a form that is
    // already built.
    QWidget* pane = m_editor->view();
    m_editor->setControllerContent(bookmark);
    pane->resize(520, 400);
    pane->show();
    QVERIFY(QTest::qWaitForWindowExposed(pane));
    // The tests that type into the URL field need an active window, since focus is not given to a
    // widget outside it.
    QApplication::setActiveWindow(pane);
}

void OGWebBookmarkEditViewControllerTest::buttonsFollowTheURL_data()
{
    QTest::addColumn<QVariant>("URLString");
    QTest::addColumn<bool>("enabled");
    // An invalid variant means that no URL is stored at all. The next row holds a valid variant
    // with an empty string; both must leave the buttons disabled.
    QTest::newRow("none") << QVariant() << false;
    QTest::newRow("empty") << QVariant(QString()) << false;
    // A single space counts as a URL: the buttons ask whether there is text and neither trim it
    // nor check that it is an address.
    QTest::newRow("a space") << QVariant(QStringLiteral(" ")) << true;
    QTest::newRow("web page") << QVariant(QStringLiteral("https://tides.example/harbour")) << true;
}

void OGWebBookmarkEditViewControllerTest::buttonsFollowTheURL()
{
    QFETCH(QVariant, URLString);
    QFETCH(bool, enabled);
    const auto bookmark = newBookmark(URLString);
    showEditorWith(bookmark);
    // The two questions and the two buttons are compared separately, because a right answer from
    // the editor does not prove that the button was updated.
    QCOMPARE(m_editor->canOpenURL(), enabled);
    QCOMPARE(m_editor->canCopyURL(), enabled);
    QCOMPARE(m_editor->openURLButton()->isEnabled(), enabled);
    QCOMPARE(m_editor->copyURLButton()->isEnabled(), enabled);

    // Typed into the field: the buttons follow once the field commits.
    QLineEdit* field = m_editor->URLField();
    field->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(field->hasFocus());
    field->selectAll();
    // Each row is turned into its opposite. A row with a URL types nothing here, and Backspace
    // then deletes the selected text; a row without one gets an address typed in.
    QTest::keyClicks(field, enabled ? QString() : QStringLiteral("https://tides.example/"));
    if (enabled)
        QTest::keyClick(field, Qt::Key_Backspace);
    // Return commits the field. Until then the bookmark still holds the old value and the buttons
    // are not expected to change.
    QTest::keyClick(field, Qt::Key_Return);
    // For the "web page" row enabled is true, the field is now empty, and so both buttons must be
    // disabled.
    QCOMPARE(m_editor->openURLButton()->isEnabled(), !enabled);
    QCOMPARE(m_editor->copyURLButton()->isEnabled(), !enabled);

    // No bookmark at all.
    m_editor->setControllerContent(nullptr);
    QVERIFY(!m_editor->openURLButton()->isEnabled());
    QVERIFY(!m_editor->copyURLButton()->isEnabled());
}

void OGWebBookmarkEditViewControllerTest::openCountsAndRefusalBeeps()
{
    const auto bookmark = newBookmark(QStringLiteral("https://tides.example/harbour"));
    bookmark->setComments(QStringLiteral("High water at noon on Sundays."));
    showEditorWith(bookmark);
    QLabel* lastOpened = m_editor->lastOpenedDateField();
    // A bookmark that was not opened yet has no date, and the field shows a word instead of
    // staying blank.
    QCOMPARE(lastOpened->text(), QStringLiteral("Never"));
    Screenshot::write(m_editor->view(), QStringLiteral("bookmark-form"));

    // The browser refuses: a beep, and nothing counted.
    m_browserAccepts = false;
    QTest::mouseClick(m_editor->openURLButton(), Qt::LeftButton);
    QCOMPARE(ui::beepCount(), 1);
    // The opener was called once, which proves that the click reached the browser step and that it
    // was the refusal that kept openedCount at 0.
    QCOMPARE(m_opened.size(), 1);
    QCOMPARE(bookmark->openedCount(), 0);
    QCOMPARE(lastOpened->text(), QStringLiteral("Never"));

    m_browserAccepts = true;
    QTest::mouseClick(m_editor->openURLButton(), Qt::LeftButton);
    // Still 1 from the refusal: a successful opening must not beep.
    QCOMPARE(ui::beepCount(), 1);
    QCOMPARE(m_opened.constLast(), QUrl(QStringLiteral("https://tides.example/harbour")));
    QCOMPARE(bookmark->openedCount(), 1);
    QVERIFY(bookmark->lastOpenedDate().isValid());
    // The exact text depends on the time and the locale, so the test asks only that it is neither
    // "Never" nor empty.
    QVERIFY(lastOpened->text() != QStringLiteral("Never"));
    QVERIFY(!lastOpened->text().isEmpty());

    // Without a bookmark, the command beeps.
    m_editor->setControllerContent(nullptr);
    // Called directly because the button is disabled without a bookmark and would swallow a click.
    // The beep count goes from 1 to 2.
    m_editor->openURL();
    QCOMPARE(ui::beepCount(), 2);
}

void OGWebBookmarkEditViewControllerTest::copyURLPutsOnlyTheText()
{
    const auto bookmark = newBookmark(QStringLiteral("https://tides.example/harbour"));
    showEditorWith(bookmark);
    // An edit still in the field is what gets copied.
    QLineEdit* field = m_editor->URLField();
    field->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(field->hasFocus());
    // Focus by the Tab reason selects the whole text of a line edit. Moving to the end without
    // marking drops the selection, so the typing below appends instead of replacing the address.
    field->end(false);
    QTest::keyClicks(field, QStringLiteral("?day=sunday"));
    // No Return was pressed, so the new text is still only in the field. The copy command has to
    // commit it first, and the last comparison checks that the bookmark received it too.
    QTest::mouseClick(m_editor->copyURLButton(), Qt::LeftButton);
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    QVERIFY(copied);
    // The format list must hold plain text and nothing else. An added URI list or HTML form would
    // make this comparison fail even with the right text.
    QCOMPARE(copied->formats(), QStringList{QStringLiteral("text/plain")});
    QCOMPARE(copied->text(), QStringLiteral("https://tides.example/harbour?day=sunday"));
    QCOMPARE(bookmark->URLString(), QStringLiteral("https://tides.example/harbour?day=sunday"));
}

void OGWebBookmarkEditViewControllerTest::autosavedProperties_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("entity");
    QTest::addColumn<bool>("autosaved");
    // These first three properties change as a result of opening a bookmark, so they are saved
    // without asking. The URL and the name are the user's own edits and are not.
    QTest::newRow("last opened") << "lastOpenedDate"
                                 << "WebBookmark" << true;
    QTest::newRow("opened count") << "openedCount"
                                  << "WebBookmark" << true;
    QTest::newRow("modification date") << "dateModified"
                                       << "WebBookmark" << true;
    QTest::newRow("URL") << "URLString"
                         << "WebBookmark" << false;
    QTest::newRow("name") << "name"
                          << "WebBookmark" << false;
    // The same property name as above, but on a Note: the entity is part of the rule, not the name
    // alone.
    QTest::newRow("another kind's count") << "openedCount"
                                          << "Note" << false;
}

void OGWebBookmarkEditViewControllerTest::autosavedProperties()
{
    QFETCH(QString, property);
    QFETCH(QString, entity);
    QFETCH(bool, autosaved);
    // The editor has no content here, so the answer must come from the two names alone.
    QCOMPARE(m_editor->shouldAutosaveForModifiedPropertyName(property, entity), autosaved);
}

void OGWebBookmarkEditViewControllerTest::trashedAfterOpeningClosesOnlyItsOwnWindow_data()
{
    QTest::addColumn<bool>("embedded");
    QTest::addColumn<bool>("trashAfterOpening");
    // How many times the handler is expected to be called. Only a trashed bookmark in the editor's
    // own window gives 1.
    QTest::addColumn<int>("closes");
    QTest::newRow("own window, trashed") << false << true << 1;
    QTest::newRow("own window, kept") << false << false << 0;
    QTest::newRow("embedded, trashed") << true << true << 0;
}

void OGWebBookmarkEditViewControllerTest::trashedAfterOpeningClosesOnlyItsOwnWindow()
{
    QFETCH(bool, embedded);
    QFETCH(bool, trashAfterOpening);
    QFETCH(int, closes);
    QList<OGEditViewController*> closed;
    // The handler records the editor instead of closing a window. It belongs to m_services, so
    // cleanup() removes it while the opener in m_caseServices stays.
    m_services.install(&OGWebBookmarkEditViewController::setSaveAndCloseOwnWindowHandler,
                       [&closed](OGEditViewController* editor) { closed.append(editor); });
    const auto bookmark = newBookmark(QStringLiteral("https://tides.example/harbour"));
    bookmark->setTrashAfterOpening(trashAfterOpening);
    // Set before the bookmark is shown and opened, since opening is what decides whether a window
    // closes.
    m_editor->setIsEmbeddedEditor(embedded);
    showEditorWith(bookmark);
    m_editor->openURL();
    // An embedded editor trashes the bookmark as well. Being embedded changes only whether a
    // window is closed.
    QCOMPARE(bookmark->isInTrash(), trashAfterOpening);
    QCOMPARE(closed.size(), closes);
    // The list is empty in the rows that expect 0, and constFirst() needs at least one element.
    if (closes)
        QCOMPARE(closed.constFirst(), m_editor.get());
}

VARNOTH_TEST_MAIN(OGWebBookmarkEditViewControllerTest)
#include "tst_OGWebBookmarkEditViewController.moc"
