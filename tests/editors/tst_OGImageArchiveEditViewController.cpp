// The image archive editor on a real library: what the image view shows for
// each state of the archive (image, damaged bytes, bytes still in the cloud,
// locked), one update for a burst of changes, the image view's commands
// reaching it through the editor, printing, and the file a drag carries.
#include "editors/OGEditViewController.h"
#include "editors/OGEditorClasses.h"
#include "editors/OGExternalViewer.h"
#include "editors/RecordingViewers.h"
#include "editors/archives/OGImageArchiveEditViewController.h"

#include "appkit/views/OGImageView.h"
#include "model/OGBlob.h"
#include "model/OGEncryptionKey.h"
#include "model/OGEncryptionKeyCache.h"
#include "model/OGImageArchive.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGScriptedPasswordPanels.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "platform/imaging/ImageType.h"
#include "platform/objectstore/UndoManager.h"
#include "platform/ui/Actions.h"
#include "platform/ui/ValidatedItem.h"
#include "store/OGPersistentStoreManager.h"
#include "store/OGSecurityPolicyManager.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/FreshHome.h"
#include "support/ImageFixtures.h"
#include "support/LibraryServices.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"
#include "support/ui/DialogScript.h"
#include "support/ui/Screenshot.h"

#include <QBuffer>
#include <QDialog>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

namespace {

// The format name is lowercased on the way, so callers can write "PNG" or "JPEG" as the data rows
// do.
QByteArray encoded(const QImage& image, const char* format)
{
    return writtenByQt(image, QByteArray(format).toLower());
}

// A picture with something to see in it: a sky, a hill and a sun.
QImage landscape(int width, int height)
{
    // All shapes are fractions of the size, so any size gives the same scene. At 480 by 320 the
    // hill is an ellipse from (-96, 176), 672 wide and 320 high, cut off by the left, right and
    // bottom edges; the sun lies at (336, 32), 120 by 80.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(120, 170, 230));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(70, 140, 60));
    painter.drawEllipse(QRectF(-width * 0.2, height * 0.55, width * 1.4, height));
    painter.setBrush(QColor(250, 210, 60));
    painter.drawEllipse(QRectF(width * 0.7, height * 0.1, height * 0.25, height * 0.25));
    return image;
}

// Gives back the program's standard output alone. The exit status is not looked at, so a failed
// run shows up as text that lacks what the caller expects.
QString run(const QString& program, const QStringList& arguments)
{
    return QString::fromUtf8(runProcess(program, arguments).out);
}

// Handling one event can post another, so a single pass may leave follow-up work undone; five
// passes let short chains finish. It does not sleep, so anything that takes time, such as a zoom
// animation, needs waitFor instead.
void settle()
{
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
}

// Keeps three answers apart: nothing when the responder does not take the action at all, false
// when it takes it but has it disabled, true when it can be carried out. While bytes are missing,
// for example, the editor gives nothing for zoomIn but false for printDocument.
std::optional<bool> validated(ui::Responder& responder, const QString& action)
{
    ui::ValidatedItem item;
    item.action = action;
    if (!responder.validateItem(item))
        return std::nullopt;
    return item.enabled;
}

} // namespace

// Each test runs on a library in a home folder of its own. The usual path is makeArchive, which
// saves an archive in m_context, then openEditor, which puts the editor for it in a shown window;
// the test then changes the model or sends actions and looks at the image view. Model changes
// reach the view through a queued update, so most checks after a change come after settle() or a
// wait.
class tst_OGImageArchiveEditViewController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void registryBuildsTheEditorForImageArchives();
    void showsTheImageAndUpdatesOnceForABurst();
    void badContentShowsTheViewsError_data();
    void badContentShowsTheViewsError();
    void missingBytesWaitForTheCloud();
    void lockedArchiveShowsThePlaceholderAndNoCommands();
    void zoomCommandsReachTheImageThroughTheEditor();
    void autosaveNameFollowsEmbedding_data();
    void autosaveNameFollowsEmbedding();
    void printingNeedsAnImageAndPrintsOnePage();
    void dragCarriesAnExportedFile_data();
    void dragCarriesAnExportedFile();
    void contextMenuOffersTheViewer();

private:
    std::shared_ptr<OGImageArchive> makeArchive(const QString& name, const QByteArray& data, const QString& type);
    void openEditor(const std::shared_ptr<OGImageArchive>& archive, bool embedded = false);
    static OGPersistentStoreManager& store() { return OGPersistentStoreManager::sharedManager(); }

    std::unique_ptr<QTemporaryDir> m_home;
    std::optional<LibraryServices> m_library;
    // Optional, like the library above, so that init and cleanup can create and destroy it around
    // each test instead of once for the whole run.
    std::optional<StartsAfresh<&OGImageArchiveEditViewController::resetSimulatedDelayForTesting>> m_simulatedDelay;
    std::unique_ptr<OGScriptedPasswordPanels> m_panels;
    std::unique_ptr<OGManagedObjectContext> m_context;
    std::unique_ptr<QWidget> m_window;
    QPointer<QLineEdit> m_otherField;
    // Not owned here: the window is its parent and deletes it, so cleanup clears this pointer as
    // soon as the window is gone.
    OGImageArchiveEditViewController* m_editor = nullptr;
    // The 480 by 320 landscape as PNG, encoded once. The data functions use it too, which works
    // because QtTest runs initTestCase before them.
    QByteArray m_png;
};

void tst_OGImageArchiveEditViewController::initTestCase()
{
    // Without a session bus GIO would start one through the X server named
    // here, and it would outlive the test.
    qunsetenv("DISPLAY");
    // openEditor gets its editor by kind, so the classes have to be registered before the first
    // test asks for one.
    OGRegisterEditorClasses();
    m_png = encoded(landscape(480, 320), "PNG");
}

void tst_OGImageArchiveEditViewController::init()
{
    m_library.emplace();
    m_simulatedDelay.emplace();
    m_home = std::make_unique<QTemporaryDir>();
    // The home is changed before the store is asked for its coordinator, so that the library this
    // test works on lies in the new folder.
    QVERIFY(moveToFreshHome(*m_home));
    QVERIFY(store().persistentStoreCoordinator());
    m_panels = std::make_unique<OGScriptedPasswordPanels>();
    m_context = std::make_unique<OGManagedObjectContext>(store().persistentStoreCoordinator());
    // The burst test takes back its changes through this undo manager.
    m_context->setUndoManager(new objectstore::UndoManager(m_context.get()));
    // With no animation time the header takes its final size at once, and settle() is enough
    // before sizes and focus are used. The setting is static and would carry over to later tests,
    // so cleanup takes it back.
    OGEncryptableEditViewController::setHeaderAnimationTimeForTesting(0.0);
}

// Taken down from the user of things to what it uses: the window with the editor first, as the
// editor still shows an item of the context, then the context, then the services under it. The
// home folder stays until the next init replaces it.
void tst_OGImageArchiveEditViewController::cleanup()
{
    m_window.reset();
    m_editor = nullptr;
    m_context.reset();
    m_panels.reset();
    m_library.reset();
    OGEncryptableEditViewController::setHeaderAnimationTimeForTesting(std::nullopt);
    m_simulatedDelay.reset();
    // The drag test expects a file named exactly "Hill", so exports of one row are not left lying
    // for the next.
    OGRemoveExternalViewerExports();
}

// A null byte array leaves the blob without data, which is how a test gets an archive whose bytes
// are still to come; an empty array that is not null would be set as data. The archive is saved
// before it is returned, so a test can later tell from hasChanges() whether showing it altered
// anything.
std::shared_ptr<OGImageArchive>
tst_OGImageArchiveEditViewController::makeArchive(const QString& name, const QByteArray& data, const QString& type)
{
    auto archive =
        std::dynamic_pointer_cast<OGImageArchive>(m_context->insertNewObject(QStringLiteral("ImageArchive")));
    archive->setName(name);
    archive->setImageType(type);
    if (!data.isNull())
        archive->blob()->setData(data);
    // The check sits in a lambda because it may leave with a plain return, which this function
    // with a result cannot contain.
    [&] { QVERIFY_OK(m_context->save()); }();
    return archive;
}

// Takes the same way from object to kind to editor that the registry test checks. When it returns,
// the window has been exposed and the first queued image update has had its turn, so callers can
// look at the image and its scale directly.
void tst_OGImageArchiveEditViewController::openEditor(const std::shared_ptr<OGImageArchive>& archive, bool embedded)
{
    m_window = std::make_unique<QWidget>();
    m_window->resize(560, 420);
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // Somewhere else for the focus to be, as the library window's lists are.
    m_otherField = new QLineEdit;
    layout->addWidget(m_otherField);
    m_editor = qobject_cast<OGImageArchiveEditViewController*>(OGEditViewController::editViewControllerWithKind(
        OGEditViewController::editViewControllerKindForObject(archive)));
    QVERIFY(m_editor);
    m_editor->setParent(m_window.get());
    // Decided before the view is first asked for and before any content is set; the autosave name
    // of the image view depends on it.
    m_editor->setIsEmbeddedEditor(embedded);
    // The stretch gives the editor all the height that the line edit above does not need.
    layout->addWidget(m_editor->view(), 1);
    m_editor->setControllerContent(archive);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    settle();
}

void tst_OGImageArchiveEditViewController::registryBuildsTheEditorForImageArchives()
{
    const auto archive = makeArchive(QStringLiteral("Hill"), m_png, ImageType::PNG);
    QCOMPARE(OGEditViewController::editViewControllerKindForObject(archive), QStringLiteral("ImageArchiveEditor"));
    // This editor never gets a parent, unlike the one of openEditor, so the test has to own it.
    std::unique_ptr<OGEditViewController> editor(OGEditViewController::editViewControllerWithKind(
        OGEditViewController::editViewControllerKindForObject(archive)));
    QVERIFY(qobject_cast<OGImageArchiveEditViewController*>(editor.get()));
    QVERIFY(editor->supportsPrinting());
}

void tst_OGImageArchiveEditViewController::showsTheImageAndUpdatesOnceForABurst()
{
    const auto archive = makeArchive(QStringLiteral("Hill"), m_png, ImageType::PNG);
    openEditor(archive);
    OGImageView* view = m_editor->imageView();
    QVERIFY(view->hasImage());
    QCOMPARE(view->image().size(), QSize(480, 320));
    QVERIFY(view->autoscales());
    QCOMPARE(m_editor->initialFirstResponder(), view);
    QVERIFY(!m_editor->isWaitingForCloudStall());
    Screenshot::write(m_window.get(), QStringLiteral("image-archive-editor"));

    // A new picture: bytes and type change together, the view decodes once.
    const quint64 before = m_editor->imageUpdateCount();
    // For a moment the type says JPEG while the bytes are still PNG. An update for each change
    // would try to decode that mismatched pair; the queued one runs after both changes and sees
    // them agree.
    archive->setImageType(ImageType::JPEG);
    archive->blob()->setData(encoded(landscape(200, 300), "JPEG"));
    // Still pending, as no event has been handled since the changes. The count below must then
    // rise by exactly one.
    QVERIFY(m_editor->isImageUpdatePending());
    settle();
    QCOMPARE(m_editor->imageUpdateCount(), before + 1);
    QCOMPARE(view->image().size(), QSize(200, 300));
    QCOMPARE(view->imageContentType(), ImageType::JPEG);

    // Undo of the context brings the old picture back the same way.
    m_context->processPendingChanges();
    // The pending changes are processed first, so that the undo manager knows of the new type and
    // the new bytes before it is asked to take them back.
    m_context->undoManager()->undo();
    settle();
    QCOMPARE(view->image().size(), QSize(480, 320));

    // Another item kind, or none: nothing left on screen.
    m_editor->setControllerContent(nullptr);
    settle();
    QVERIFY(!view->hasImage());
    // No content is not an error: the view is empty here, but unlike with damaged bytes it has
    // nothing to report.
    QCOMPARE(view->imageError(), OGImageView::ImageError::None);
}

void tst_OGImageArchiveEditViewController::badContentShowsTheViewsError_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("error");
    // The length 28 is that of the text without its terminating zero.
    QTest::newRow("bytes that are no image") << QByteArray("this is not a picture at all", 28) << ImageType::PNG
                                             << int(OGImageView::ImageError::CannotDecodeImage);
    // The first 60 bytes keep the PNG signature and the header with the picture's size, 33 bytes
    // together, but not the complete pixel data. The format can be recognised, and decoding still
    // has to fail.
    QTest::newRow("a PNG cut short") << m_png.left(60) << ImageType::PNG
                                     << int(OGImageView::ImageError::CannotDecodeImage);
    // The bytes are a sound PNG: the declared type alone leads to this error, and the view does
    // not fall back on looking at the content.
    QTest::newRow("a type nothing here reads")
        << m_png << QStringLiteral("com.example.unknown-image") << int(OGImageView::ImageError::UnsupportedImageType);
}

void tst_OGImageArchiveEditViewController::badContentShowsTheViewsError()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, type);
    QFETCH(int, error);
    const auto archive = makeArchive(QStringLiteral("Damaged"), data, type);
    openEditor(archive);
    QVERIFY(!m_editor->imageView()->hasImage());
    // The data column holds the error as an int, so both sides are compared as numbers.
    QCOMPARE(int(m_editor->imageView()->imageError()), error);
    // The bytes have arrived: no waiting for them, and nothing of them changes.
    QVERIFY(!m_editor->isWaitingForCloudStall());
    QVERIFY(!m_editor->loadingFromCloudView());
    QVERIFY(m_editor->isImageViewVisible());
    QCOMPARE(archive->blob()->data(), data);
    // makeArchive saved the archive, so a change found here would have been made by showing it.
    QVERIFY(!m_context->hasChanges());
    // False rather than nothing: the editor still answers for printing, but without a decoded
    // image it is disabled.
    QCOMPARE(validated(*m_editor, QStringLiteral("printDocument")), std::optional<bool>(false));
}

void tst_OGImageArchiveEditViewController::missingBytesWaitForTheCloud()
{
    const auto archive = makeArchive(QStringLiteral("On its way"), QByteArray(), ImageType::PNG);
    openEditor(archive);
    // The null data left the blob without bytes. That is a state of its own, apart from damaged
    // bytes, which show an error, and from a locked archive, which shows a placeholder.
    QVERIFY(m_editor->isWaitingForCloudStall());
    QVERIFY(m_editor->loadingFromCloudView());
    QVERIFY(!m_editor->isImageViewVisible());
    QVERIFY(!m_editor->imageView()->hasImage());
    // Under the wait nothing of the image view is offered.
    QCOMPARE(validated(*m_editor, QStringLiteral("zoomIn")), std::nullopt);
    QCOMPARE(validated(*m_editor, QStringLiteral("printDocument")), std::optional<bool>(false));

    // The bytes arrive; a poll finds them even when nobody said so.
    archive->blob()->setData(m_png);
    // Called directly, so the test need not wait for the editor's own polling. The checks that
    // follow come without settle(): the poll itself has to end the wait and bring up the image.
    m_editor->pollForCloudData();
    QVERIFY(!m_editor->isWaitingForCloudStall());
    QVERIFY(m_editor->isImageViewVisible());
    QVERIFY(m_editor->imageView()->hasImage());
    QCOMPARE(validated(*m_editor, QStringLiteral("printDocument")), std::optional<bool>(true));
}

void tst_OGImageArchiveEditViewController::lockedArchiveShowsThePlaceholderAndNoCommands()
{
    const auto archive = makeArchive(QStringLiteral("Private"), m_png, ImageType::PNG);
    m_panels->setPassword(QStringLiteral("master"));
    // The scripted panels supply the password set above in place of a person.
    QVERIFY(OGEncryptableItem::encryptItem(*archive, OGBlob::EncryptingRequest));
    QVERIFY_OK(m_context->save());
    // The clear bytes kept by the blob are dropped and the key cache is reset before the editor
    // opens, so that it meets an archive it cannot read yet. The placeholder check below confirms
    // that state.
    archive->blob()->discardCleartextDataCache();
    OGEncryptionKeyCache::shared().resetTimeout();
    m_panels->clearPrompts();

    openEditor(archive);
    QVERIFY(m_editor->isDisplayingPlaceholderView());
    // Locked is not missing: no loading state.
    QVERIFY(!m_editor->isWaitingForCloudStall());
    QVERIFY(!m_editor->loadingFromCloudView());
    QVERIFY(!m_editor->isImageViewVisible());
    QVERIFY(!m_editor->imageView()->hasImage());
    const double scale = m_editor->imageView()->scaleFactor();
    QCOMPARE(validated(*m_editor, QStringLiteral("zoomIn")), std::nullopt);
    QCOMPARE(validated(*m_editor, QStringLiteral("printDocument")), std::optional<bool>(false));
    // Performed directly, without asking first whether it is valid. Even then the hidden image
    // view must not be zoomed, so the scale is compared with the one noted before.
    m_editor->performAction(QStringLiteral("zoomIn"), nullptr);
    QCOMPARE(m_editor->imageView()->scaleFactor(), scale);

    // Opened for viewing, the picture shows and its commands are back.
    m_panels->enterPassword(QStringLiteral("master"));
    // The password is queued before the click, as the click is what asks for it. The image and the
    // visibility of its view are awaited separately, since one need not come in the same moment as
    // the other.
    QTest::mouseClick(m_editor->placeholderDecryptForViewingButton(), Qt::LeftButton);
    QVERIFY(waitFor([&] { return m_editor->imageView()->hasImage(); }, 5000));
    QVERIFY(waitFor([&] { return m_editor->isImageViewVisible(); }, 5000));
    QCOMPARE(validated(*m_editor, QStringLiteral("zoomIn")), std::optional<bool>(true));
}

void tst_OGImageArchiveEditViewController::zoomCommandsReachTheImageThroughTheEditor()
{
    // Much larger than the window, so that fitting has to shrink it: at a width of 560 points the
    // scale is at most 560 / 2400, about 0.23. The usual 480 by 320 picture would not show the
    // difference so clearly.
    const auto archive = makeArchive(QStringLiteral("Hill"), encoded(landscape(2400, 1600), "PNG"), ImageType::PNG);
    openEditor(archive);
    OGImageView* view = m_editor->imageView();
    // Sent by name as a menu does, from the item's name field in the header:
    // the chain runs through the editor's pane, and the editor hands the
    // image's commands to the image.
    m_editor->nameTextField()->setFocus();
    settle();
    const double fitted = view->scaleFactor();
    QVERIFY(fitted < 1.0);
    QVERIFY(ui::sendAction(QStringLiteral("zoomToActualSize")));
    // The scale moves step by step during the animation, so it is read after the end. The exact
    // 1.0 below would not hold on the way there.
    QVERIFY(waitFor([&] { return !view->isZoomAnimationRunning(); }, 5000));
    QCOMPARE(view->scaleFactor(), 1.0);
    // Choosing a fixed size ends the automatic fitting; otherwise the next layout could undo the
    // zoom.
    QVERIFY(!view->autoscales());
    QVERIFY(ui::sendAction(QStringLiteral("zoomToFit")));
    QVERIFY(waitFor([&] { return !view->isZoomAnimationRunning(); }, 5000));
    settle();
    // The whole picture in sight again.
    QVERIFY(view->scaleFactor() < 1.0);
    const QSize viewport = m_editor->scrollArea()->viewport()->size();
    // One point of tolerance covers rounding, as the scaled picture need not come out at whole
    // points.
    QVERIFY(view->imageRect().width() <= viewport.width() + 1);
    QVERIFY(view->imageRect().height() <= viewport.height() + 1);

    // With the focus in the image, what it does not take itself goes on to
    // the editor: the editor is its next responder.
    view->setFocus();
    settle();
    QCOMPARE(view->nextResponder(), m_editor);
    QVERIFY(!archive->isFlagged());
    // Flagging belongs to the item and not to the picture, so the action has to pass from the
    // focused view to the editor, which holds the archive.
    QVERIFY(ui::sendAction(QStringLiteral("markAsFlagged")));
    QVERIFY(archive->isFlagged());
}

void tst_OGImageArchiveEditViewController::autosaveNameFollowsEmbedding_data()
{
    QTest::addColumn<bool>("embedded");
    QTest::addColumn<QString>("name");
    QTest::newRow("in the library window") << true << QStringLiteral("OGEmbeddedImageArchiveViewer");
    QTest::newRow("in a window of its own") << false << QStringLiteral("OGImageArchiveViewer");
}

// The two names keep the display options of the library window apart from those of a separate
// window, as the name becomes part of the key in the user defaults.
void tst_OGImageArchiveEditViewController::autosaveNameFollowsEmbedding()
{
    QFETCH(bool, embedded);
    QFETCH(QString, name);
    openEditor(makeArchive(QStringLiteral("Hill"), m_png, ImageType::PNG), embedded);
    QCOMPARE(m_editor->imageView()->autosaveName(), name);
    // A display option changed here is kept under that name.
    m_editor->imageView()->toggleAutoscales();
    // Waits for the key to appear, as the option need not be written at the moment of the toggle.
    // The fresh home of each row keeps an earlier row's value from answering here.
    QVERIFY(waitFor(
        [&] {
            return UserDefaults::standardUserDefaults()
                .objectForKey(OGImageView::DisplayOptionsKeyFormat.arg(name))
                .isValid();
        },
        5000));
}

void tst_OGImageArchiveEditViewController::printingNeedsAnImageAndPrintsOnePage()
{
    const auto archive = makeArchive(QStringLiteral("Hill to print"), m_png, ImageType::PNG);
    openEditor(archive);
    QCOMPARE(validated(*m_editor, QStringLiteral("printDocument")), std::optional<bool>(true));
    m_editor->imageView()->setFocus();
    settle();
    // Zoomed on screen; the paper gets the whole picture all the same.
    m_editor->imageView()->setScaleFactor(4.0);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("printed.pdf"));
    DialogScript dialogs;
    // The answer is prepared before the action is sent, because the dialog opens in the course of
    // printing.
    dialogs.answerPrintingToPdf(path);
    QVERIFY(ui::sendAction(QStringLiteral("printDocument")));
    QVERIFY(dialogs.waitForDialogs(1));
    QVERIFY(waitFor([&] { return QFileInfo(path).size() > 0; }, 20000));
    QCOMPARE(dialogs.records().first().kind, ui::DialogKind::Sheet);

    const QString info = run(QStringLiteral("pdfinfo"), {path});
    // pdfinfo pads its columns with a varying number of spaces. The line end after the 1 keeps
    // counts such as 10 or 12 from matching.
    QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))), qPrintable(info));
    QVERIFY2(info.contains(QStringLiteral("Hill to print")), qPrintable(info));
    // One picture on the page, drawn whole.
    const QString images = run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path});
    QVERIFY2(images.count(QStringLiteral("image ")) >= 1, qPrintable(images));
    // Printing must leave the zoom on screen as it was.
    QCOMPARE(m_editor->imageView()->scaleFactor(), 4.0);
}

// The extension follows from the image type, hence "jpeg" and not "jpg". The last column is the
// beginning of what the file command says about the content, so a wrong format under the right
// name would still be noticed.
void tst_OGImageArchiveEditViewController::dragCarriesAnExportedFile_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("fileSays");
    QTest::newRow("PNG") << ImageType::PNG << QByteArray("PNG") << QStringLiteral("png")
                         << QStringLiteral("PNG image data");
    QTest::newRow("JPEG") << ImageType::JPEG << QByteArray("JPEG") << QStringLiteral("jpeg")
                          << QStringLiteral("JPEG image data");
    // Bytes of a type without a file name extension offer no file.
    QTest::newRow("no known extension") << QStringLiteral("com.example.unknown-image") << QByteArray("PNG") << QString()
                                        << QString();
}

void tst_OGImageArchiveEditViewController::dragCarriesAnExportedFile()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, format);
    QFETCH(QString, extension);
    QFETCH(QString, fileSays);
    const QByteArray bytes = encoded(landscape(300, 200), format.constData());
    const auto archive = makeArchive(QStringLiteral("Hill"), bytes, type);
    openEditor(archive);
    OGImageView* view = m_editor->imageView();
    if (extension.isEmpty()) {
        QVERIFY(!view->hasImage());
        // The view, the type and the bytes are real, but there is no mime data to write to: the
        // refusal has to come before that is used. The second call offers a real object and asks
        // for the file itself, and must leave it without URLs.
        QVERIFY(!m_editor->imageViewWriteDataToPasteboard(view, nullptr, type));
        QMimeData mimeData;
        QVERIFY(!m_editor->imageViewWriteDataToPasteboard(
            view, &mimeData, OGImageArchiveEditViewController::ExportedFilePasteboardType));
        QVERIFY(!mimeData.hasUrls());
        return;
    }
    QVERIFY(view->writablePasteboardTypes().contains(OGImageArchiveEditViewController::ExportedFilePasteboardType));
    // What a drag out of the view carries.
    std::unique_ptr<QMimeData> mimeData(view->createMimeData());
    QVERIFY(mimeData);
    QCOMPARE(mimeData->urls().size(), 1);
    const QUrl url = mimeData->urls().first();
    QVERIFY(url.isLocalFile());
    const QFileInfo file(url.toLocalFile());
    QCOMPARE(file.suffix(), extension);
    QCOMPARE(file.completeBaseName(), QStringLiteral("Hill"));
    // In the private folder of exports, not in the shared /tmp.
    QVERIFY(file.absoluteFilePath().startsWith(OGExternalViewerExportsFolder() + QLatin1Char('/')));
    // Only the read bits of group and others are looked at. The result must be empty, so that no
    // other user can list the exported items.
    QCOMPARE(QFileInfo(OGExternalViewerExportsFolder()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
             QFile::Permissions());
    // With --brief the command leaves out the file name, and its answer begins with the format.
    const QString says = run(QStringLiteral("file"), {QStringLiteral("--brief"), file.absoluteFilePath()});
    QVERIFY2(says.startsWith(fileSays), qPrintable(says));
    // The archive's own bytes, unchanged.
    QFile exported(file.absoluteFilePath());
    QVERIFY(exported.open(QIODevice::ReadOnly));
    QCOMPARE(exported.readAll(), bytes);
    // And the image itself, for whoever takes pictures rather than files.
    QVERIFY(mimeData->hasFormat(QStringLiteral("image/png")));
}

void tst_OGImageArchiveEditViewController::contextMenuOffersTheViewer()
{
    // The desktop's viewer of PNG pictures (looked up for the first time
    // here: the desktop's lists are read once).
    QTemporaryDir files;
    const QString script = RecordingViewers::writeScript(files.path());
    QVERIFY(!script.isEmpty());
    QVERIFY(RecordingViewers::install(QStringLiteral("varnoth-picture-viewer.desktop"),
                                      QStringLiteral("Picture Viewer"), script,
                                      files.filePath(QStringLiteral("opened.txt")), QStringLiteral("image/png;")));
    // Written into this test's own home, like the desktop entry, so the viewer's name in the menu
    // below is known in advance.
    QVERIFY(RecordingViewers::setDefaults("image/png=varnoth-picture-viewer.desktop\n"));
    openEditor(makeArchive(QStringLiteral("Hill"), m_png, ImageType::PNG));
    OGImageView* view = m_editor->imageView();

    // The names of the view's own commands are noted before the editor sees the menu, as it adds
    // to this same menu in place.
    std::unique_ptr<QMenu> menu(view->createContextMenu());
    const QStringList own = [&] {
        QStringList names;
        for (QAction* action : menu->actions())
            names.append(ui::actionName(action));
        return names;
    }();
    // The result is an optional menu, and the test wants the one passed in, not a replacement. No
    // event is given: the additions depend on the item, not on where the click was.
    const std::optional<QMenu*> shown = m_editor->imageViewMenuForEvent(view, menu.get(), nullptr);
    QVERIFY(shown && *shown == menu.get());
    const QList<QAction*> actions = menu->actions();
    // The two additions are the viewer's command and a separator, both in front, so the view's
    // first own command moves from position 0 to 2.
    QCOMPARE(actions.size(), own.size() + 2);
    QCOMPARE(ui::actionName(actions[0]), QStringLiteral("openInExternalViewer"));
    QCOMPARE(actions[0]->text(), QStringLiteral("View with Picture Viewer"));
    QVERIFY(actions[0]->shortcut().isEmpty());
    QVERIFY(actions[1]->isSeparator());
    QCOMPARE(ui::actionName(actions[2]), own.first());
}

VARNOTH_TEST_MAIN(tst_OGImageArchiveEditViewController)
#include "tst_OGImageArchiveEditViewController.moc"
