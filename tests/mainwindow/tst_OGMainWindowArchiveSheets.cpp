// The library window's New Image Archive… and New Web Archive… commands:
// each opens its sheet on the window, and Add makes the item in the library
// through the window's add operations.
#include "MainWindowTestLibrary.h"

#include "appkit/views/OGImageView.h"
#include "editors/archives/OGImageArchiveEditViewController.h"
#include "editors/archives/OGNewImageArchiveWindowController.h"
#include "editors/archives/OGNewWebArchiveWindowController.h"
#include "interchange/OGDownloadManager.h"
#include "mainwindow/OGMainWindowController.h"
#include "model/OGBlob.h"
#include "model/OGImageArchive.h"
#include "model/OGWebArchive.h"
#include "platform/imaging/ImageType.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/ui/Actions.h"
#include "platform/ui/Sheet.h"
#include "support/InterchangeServices.h"
#include "support/LibraryServices.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

using objectstore::FetchRequest;
using objectstore::ObjectRef;
using objectstore::Predicate;

// Both tests fill the clipboard, send the command by name, type a name into the sheet and press
// Add. They then look the new item up by that name in the window's own context.
class tst_OGMainWindowArchiveSheets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void newImageArchiveFromTheClipboard();
    void newWebArchiveStartsItsDownload();

private:
    // Returns null when the fetch fails as well as when no item has the name. The callers cast the
    // result, so their one check also catches an item of the wrong type.
    ObjectRef itemNamed(const QString& name);

    std::unique_ptr<OGManagedObjectContext> m_context;
    // Not owned here: the controller is shared, made in init and destroyed in cleanup through its
    // class's static functions.
    OGMainWindowController* m_controller = nullptr;
    std::optional<LibraryServices> m_library;
};

void tst_OGMainWindowArchiveSheets::initTestCase()
{
    m_library.emplace(LibraryServices::KeepCore);
    OGManagedObjectContext maker(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
    MainWindowTestLibrary::prepare(maker);
    // Saved because the maker ends with this function; the tests read the library through contexts
    // of their own.
    QVERIFY(maker.save());
}

void tst_OGMainWindowArchiveSheets::init()
{
    // The sheets take their content from the clipboard, so nothing left there by an earlier test
    // may get in.
    QApplication::clipboard()->clear();
    m_context = MainWindowTestLibrary::makeMainContext(true);
    m_controller = OGMainWindowController::createSharedMainWindowController(m_context.get());
    m_controller->showWindow();
    // The commands are sent without naming a window, so the library window has to be the active
    // one first.
    QVERIFY(QTest::qWaitForWindowActive(m_controller->window()));
}

void tst_OGMainWindowArchiveSheets::cleanup()
{
    // Drops what the test left unsaved. The controller is destroyed next, while the context it was
    // given still exists, and the context goes last.
    m_context->rollback();
    OGMainWindowController::destroySharedMainWindowController();
    m_controller = nullptr;
    m_context.reset();
}

void tst_OGMainWindowArchiveSheets::cleanupTestCase()
{
    m_library.reset();
}

ObjectRef tst_OGMainWindowArchiveSheets::itemNamed(const QString& name)
{
    // The name is passed as an argument and not written into the format, so quotes in it could not
    // break the predicate.
    auto found = m_context->fetchObjects(FetchRequest(m_context->coordinator()->model()->entity(u"Item"),
                                                      Predicate::fromFormat(QStringLiteral("name == %@"), {name})));
    return found && !found->isEmpty() ? found->first() : nullptr;
}

void tst_OGMainWindowArchiveSheets::newImageArchiveFromTheClipboard()
{
    // Encoded in memory, so that the test holds the exact bytes to compare the stored archive
    // with.
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(200, 80, 40));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    auto* clip = new QMimeData;
    // Set as raw PNG data and not as an image, which Qt would have to encode again, perhaps into
    // other bytes. The clipboard takes ownership of the mime data, so it is not deleted here.
    clip->setData(QStringLiteral("image/png"), png);
    QApplication::clipboard()->setMimeData(clip);

    QVERIFY(ui::sendAction(QStringLiteral("addImageArchive")));
    OGNewImageArchiveWindowController* sheet = OGNewImageArchiveWindowController::current();
    QVERIFY(sheet);
    // The sheet must hang on the library window, not stand on its own.
    QCOMPARE(ui::Sheet::attachedSheet(m_controller->window()), sheet->window());
    QVERIFY(waitFor([&] { return sheet->window()->isVisible(); }, 5000));
    // Selects whatever name the field already holds, so that typing replaces it.
    sheet->nameEditField()->selectAll();
    QTest::keyClicks(sheet->nameEditField(), QStringLiteral("Terracotta"));
    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    // No current sheet any more means that Add has been carried out and the item can be looked up.
    QVERIFY(waitFor([] { return !OGNewImageArchiveWindowController::current(); }, 5000));

    auto archive = std::dynamic_pointer_cast<OGImageArchive>(itemNamed(QStringLiteral("Terracotta")));
    QVERIFY(archive);
    QCOMPARE(archive->imageType(), ImageType::PNG);
    // The blob holds the clipboard's bytes unchanged, not a new encoding of the picture.
    QCOMPARE(archive->blob()->data(), png);
    // Revealed and shown in the image editor below the list.
    QVERIFY(waitFor(
        [&] {
            // While another editor is shown, or none, the cast gives null and the wait goes on; an
            // image editor without its picture does not satisfy it either.
            auto* editor = qobject_cast<OGImageArchiveEditViewController*>(m_controller->currentEditor());
            return editor && editor->imageView()->hasImage();
        },
        5000));
}

void tst_OGMainWindowArchiveSheets::newWebArchiveStartsItsDownload()
{
    // Needed by this test only. Declared first, it outlives everything else in the function.
    InterchangeServices interchange;
    auto* clip = new QMimeData;
    // Port 9 on loopback: nobody answers, and nothing leaves the machine.
    clip->setText(QStringLiteral("http://127.0.0.1:9/recipes.html"));
    QApplication::clipboard()->setMimeData(clip);

    QVERIFY(ui::sendAction(QStringLiteral("addWebArchive")));
    OGNewWebArchiveWindowController* sheet = OGNewWebArchiveWindowController::current();
    QVERIFY(sheet);
    QCOMPARE(ui::Sheet::attachedSheet(m_controller->window()), sheet->window());
    // The address is filled in from the clipboard text, with nothing typed.
    QCOMPARE(sheet->URLString(), QStringLiteral("http://127.0.0.1:9/recipes.html"));
    QTest::keyClicks(sheet->nameEditField(), QStringLiteral("Recipes"));
    QVERIFY(waitFor([&] { return sheet->window()->isVisible(); }, 5000));
    // Clicked only after the sheet is visible, since the click goes to a position on the button.
    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    QVERIFY(waitFor([] { return !OGNewWebArchiveWindowController::current(); }, 5000));

    // The item has to exist although its page cannot be loaded: adding does not depend on the
    // download succeeding.
    auto archive = std::dynamic_pointer_cast<OGWebArchive>(itemNamed(QStringLiteral("Recipes")));
    QVERIFY(archive);
    // Saved before its download starts.
    QVERIFY(!archive->objectID().isTemporary());
}

VARNOTH_TEST_MAIN(tst_OGMainWindowArchiveSheets)
#include "tst_OGMainWindowArchiveSheets.moc"
