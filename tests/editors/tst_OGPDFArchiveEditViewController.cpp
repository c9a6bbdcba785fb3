// The PDF archive editor on a real library: display options kept per viewer
// (read back with plistlib), the layout commands, the fit command's
// enabling, the owner-password sheet for copy and print, highlighting of
// search terms, the find panel, the cloud wait, and damaged content. PDFs
// are written by Qt's PDF writer; protected copies are made by qpdf.
#include "../platform/pdf/PDFTestFiles.h"

#include "appkit/text/OGTextFinder.h"
#include "appkit/text/OGTextFinderTarget.h"
#include "editors/OGEditorClasses.h"
#include "editors/archives/OGPDFArchiveEditViewController.h"
#include "editors/panels/OGProtectedPDFPasswordWindowController.h"
#include "model/OGBlob.h"
#include "model/OGEncryptableItem.h"
#include "model/OGEncryptionKey.h"
#include "model/OGEncryptionKeyCache.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGPDFArchive.h"
#include "model/OGPDFArchiveBlob.h"
#include "model/OGScriptedPasswordPanels.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/Actions.h"
#include "platform/ui/Sound.h"
#include "platform/ui/ValidatedItem.h"
#include "store/OGPersistentStoreManager.h"
#include "store/OGSecurityPolicyManager.h"
#include "support/ExpectedAssertions.h"
#include "support/FreshHome.h"
#include "support/LibraryServices.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"
#include "support/ui/DialogScript.h"
#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using namespace pdffixtures;

namespace {

// Lets queued events run. It takes several turns because an event handled in one can queue work
// for the next. It doesn't wait for anything, so results that come from another thread need
// waitFor() instead.
void settle()
{
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
}

// Turns each run of spaces, line ends and form feeds into one space, so that the same text taken
// from the view and from pdftotext compares equal however each breaks its lines. The argument is a
// copy, so the caller's string stays as it was.
QString words(QString text)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    return text.replace(whitespace, QStringLiteral(" ")).trimmed();
}

// Asks the responder about one command. An action the responder doesn't answer for gives nullopt,
// which equals neither true nor false, so expecting "disabled" doesn't pass for a command that
// isn't known at all.
std::optional<bool> enabled(ui::Responder& responder, const QString& action)
{
    ui::ValidatedItem item;
    item.action = action;
    if (!responder.validateItem(item))
        return std::nullopt;
    return item.enabled;
}

} // namespace

// Each case gets its own home folder, context and window. makeArchive() saves a PDF archive into
// the library and openEditor() puts an editor on it into `m_window`; calling openEditor() again
// stands for closing the window and opening another.
class tst_OGPDFArchiveEditViewController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void registeredForPDFArchives();
    void newViewerDefaultsAndSeparateOptions();
    void autoscaleStoresNoScale();
    void storedOptionsWithRefusedValues_data();
    void storedOptionsWithRefusedValues();
    void layoutCommands_data();
    void layoutCommands();
    void zoomToFitEnabling();
    void contextMenu();
    void toolbarCommandsAndStates();

    void copyAsksForTheOwnerPassword();
    void printAsksForTheOwnerPassword();

    void highlightingSearchTerms();
    void newerSearchReplacesARunningOne();
    void findPanelNextAndPrevious();

    void cloudWaitFillsInWhenTheDataArrives();
    void unreadableContent_data();
    void unreadableContent();
    void lockedArchiveShowsThePlaceholder();

private:
    std::shared_ptr<OGPDFArchive> makeArchive(const QByteArray& data);
    void openEditor(const std::shared_ptr<OGPDFArchive>& archive, bool embedded = false);
    static OGPersistentStoreManager& store() { return OGPersistentStoreManager::sharedManager(); }

    QTemporaryDir m_files;
    // The six-page PDF is kept both as a file, which qpdf needs as its source, and as bytes, which
    // go into the archives.
    QString m_sixPath;
    QByteArray m_six;
    std::unique_ptr<QTemporaryDir> m_home;
    std::optional<LibraryServices> m_library;
    std::unique_ptr<OGManagedObjectContext> m_context;
    std::unique_ptr<OGScriptedPasswordPanels> m_panels;
    std::unique_ptr<QWidget> m_window;
    // Owned by `m_window`, whose child it is. It must not be used between a reset of the window
    // and the next openEditor().
    OGPDFArchiveEditViewController* m_editor = nullptr;
};

void tst_OGPDFArchiveEditViewController::initTestCase()
{
    // openEditor() gets its controller by the kind's name, and another test asks for the kind that
    // belongs to an object. Both need the classes registered.
    OGRegisterEditorClasses();
    m_sixPath = m_files.filePath(QStringLiteral("six.pdf"));
    // The tests below count on this text: "alpha" and "gamma" are each found once on every one of
    // the six pages, and x, y and z are words of a single character.
    m_six = writeTextPDF(m_sixPath, numberedPages(6, {QStringLiteral("alpha beta gamma"), QStringLiteral("x y z")}),
                         QStringLiteral("Six pages"));
    QVERIFY(!m_six.isEmpty());
}

void tst_OGPDFArchiveEditViewController::init()
{
    // The steps build on one another: the services come first, then the move to a fresh home, and
    // only after it is the coordinator asked for on which the context is made.
    m_library.emplace();
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(moveToFreshHome(*m_home));
    QVERIFY(store().persistentStoreCoordinator());
    m_context = std::make_unique<OGManagedObjectContext>(store().persistentStoreCoordinator());
    m_panels = std::make_unique<OGScriptedPasswordPanels>();
    // The count of beeps is shared by the whole program, and the copy test expects exactly one.
    ui::resetBeepCount();
    // The defaults file is not in the home folder: each case starts without
    // the options an earlier one stored.
    for (const QString& name :
         {OGPDFArchiveEditViewController::WindowAutosaveName, OGPDFArchiveEditViewController::EmbeddedAutosaveName})
        UserDefaults::standardUserDefaults().removeObject(OGPDFView::DisplayOptionsKeyFormat.arg(name));
}

void tst_OGPDFArchiveEditViewController::cleanup()
{
    // Taken down from the outside in: the window goes first and takes the editor with it while the
    // archive's context still exists. The services, which init() set up first, go last.
    m_window.reset();
    // The editor was destroyed along with the window, so the pointer is cleared with it.
    m_editor = nullptr;
    m_context.reset();
    m_panels.reset();
    m_library.reset();
}

// Unlike the note editor's helper this one saves, so the archive is in the store when an editor
// opens it. Empty data is allowed and makes an archive whose content hasn't arrived yet.
std::shared_ptr<OGPDFArchive> tst_OGPDFArchiveEditViewController::makeArchive(const QByteArray& data)
{
    auto archive = std::dynamic_pointer_cast<OGPDFArchive>(m_context->insertNewObject(QStringLiteral("PDFArchive")));
    archive->setName(QStringLiteral("Manual"));
    archive->blob()->setData(data);
    // The lambda returns void so that a check leaving with a bare return, as Qt's own macros do,
    // fits into a function that returns a pointer.
    [&] { QVERIFY_OK(m_context->save()); }();
    return archive;
}

void tst_OGPDFArchiveEditViewController::openEditor(const std::shared_ptr<OGPDFArchive>& archive, bool embedded)
{
    m_window = std::make_unique<QWidget>();
    m_window->resize(700, 560);
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // Made through the lookup by kind instead of by its constructor, so each test that opens an
    // editor also covers the registration. The cast gives null for a controller of another class.
    m_editor = qobject_cast<OGPDFArchiveEditViewController*>(
        OGEditViewController::editViewControllerWithKind(QStringLiteral("PDFArchiveEditor")));
    QVERIFY(m_editor);
    // Hands the editor over to the window. Resetting `m_window` is from then on enough to end
    // both.
    m_editor->setParent(m_window.get());
    // The flag decides under which name the viewer keeps its display options, so it is set before
    // the view is asked for and the content given.
    m_editor->setIsEmbeddedEditor(embedded);
    layout->addWidget(m_editor->view());
    m_editor->setControllerContent(archive);
    m_window->show();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    settle();
}

void tst_OGPDFArchiveEditViewController::registeredForPDFArchives()
{
    const auto archive = makeArchive(m_six);
    // The kind the archive leads to is the same name that openEditor() uses for the lookup.
    QCOMPARE(OGEditViewController::editViewControllerKindForObject(archive), QStringLiteral("PDFArchiveEditor"));
    openEditor(archive);
    QCOMPARE(m_editor->initialFirstResponder(), m_editor->PDFView());
    QCOMPARE(m_editor->PDFView()->pageCount(), 6);
    QCOMPARE(m_editor->minimumSearchTermLengthForHighlighting(), 2);
    QVERIFY(m_editor->canPrint());
    // The ideal width is the pages' plus the scroll bar.
    QVERIFY(m_editor->idealContentFrameSize().width() > m_editor->PDFView()->documentViewSize().width());
}

void tst_OGPDFArchiveEditViewController::newViewerDefaultsAndSeparateOptions()
{
    const auto archive = makeArchive(m_six);
    openEditor(archive, false);
    OGPDFView* view = m_editor->PDFView();
    // A fresh viewer opens at actual size with single pages in one continuous column. Other tests
    // rely on these values, as the refused scales do on 1.0.
    QCOMPARE(view->autosaveName(), OGPDFArchiveEditViewController::WindowAutosaveName);
    QCOMPARE(view->scaleFactor(), 1.0);
    QCOMPARE(view->displayMode(), int(PDFView::SinglePageContinuous));
    // The picture shows the first page drawn, not its blank sheet.
    QTRY_VERIFY_WITH_TIMEOUT(view->hasPageImage(0), 20000);
    Screenshot::write(m_window.get(), QStringLiteral("pdfeditor-window"));

    view->setDisplayMode(PDFView::TwoUp);
    view->setScaleFactor(1.5);
    // Destroys the viewer whose options were just changed. What a later one shows can then only
    // come from the stored defaults.
    m_window.reset();

    // The embedded viewer keeps its own options.
    openEditor(archive, true);
    // Opened while the window viewer's TwoUp and 1.5 are stored, so the plain defaults seen here
    // show that the embedded viewer doesn't read that entry.
    QCOMPARE(m_editor->PDFView()->autosaveName(), OGPDFArchiveEditViewController::EmbeddedAutosaveName);
    QCOMPARE(m_editor->PDFView()->displayMode(), int(PDFView::SinglePageContinuous));
    QCOMPARE(m_editor->PDFView()->scaleFactor(), 1.0);
    m_window.reset();

    openEditor(archive, false);
    // Back to the window's entry: opening the embedded viewer in between has left it untouched.
    QCOMPARE(m_editor->PDFView()->displayMode(), int(PDFView::TwoUp));
    QCOMPARE(m_editor->PDFView()->scaleFactor(), 1.5);

    // What is stored, as another program reads it.
    UserDefaults::standardUserDefaults().synchronize();
    // The defaults were synchronized just before because Python reads the file on disk, not this
    // program's memory. The file's path is the script's first argument.
    const QByteArray read = pythonOutput(
        QStringLiteral("import plistlib,sys,json\n"
                       "d=plistlib.load(open(sys.argv[1],'rb'))['OGPDFView DisplayOptions OGPDFArchiveViewer']\n"
                       "print(json.dumps(d, sort_keys=True))"),
        {}, {UserDefaults::standardUserDefaults().filePath()});
    const QJsonObject options = QJsonDocument::fromJson(read).object();
    // Mode 2 is TwoUp, stored as a plain number.
    QCOMPARE(options.value(QStringLiteral("displayMode")).toInt(), 2);
    QCOMPARE(options.value(QStringLiteral("scaleFactor")).toDouble(), 1.5);
    QCOMPARE(options.value(QStringLiteral("autoscales")).toBool(), false);
    // With autoscaling off each option has an entry, the scale included. autoscaleStoresNoScale
    // shows that the scale's entry is missing while autoscaling is on.
    QCOMPARE(options.keys().size(), OGPDFView::DisplayOptionKeys.size());
}

void tst_OGPDFArchiveEditViewController::autoscaleStoresNoScale()
{
    openEditor(makeArchive(m_six));
    OGPDFView* view = m_editor->PDFView();
    const QString entry = OGPDFView::DisplayOptionsKeyFormat.arg(view->autosaveName());
    view->setAutoScales(true);
    // Read straight after the setter and without synchronizing, so changing an option must store
    // the dictionary at once.
    QVariantMap stored = UserDefaults::standardUserDefaults().dictionaryForKey(entry);
    QCOMPARE(stored.value(QStringLiteral("autoscales")).toBool(), true);
    // While the scale follows the window it is a result, not a choice, so it isn't kept.
    QVERIFY(!stored.contains(QStringLiteral("scaleFactor")));
    const double fitted = view->scaleFactor();
    // Turning autoscaling off freezes the scale that is on screen, and from that moment it is
    // stored like one set by hand.
    view->setAutoScales(false);
    stored = UserDefaults::standardUserDefaults().dictionaryForKey(entry);
    QCOMPARE(stored.value(QStringLiteral("scaleFactor")).toDouble(), fitted);
}

// A stored dictionary with an unknown key or a value the view refuses still
// applies the others; refused scales leave the scale finite and positive.
void tst_OGPDFArchiveEditViewController::storedOptionsWithRefusedValues_data()
{
    // The column holds a QVariant because one row stores a string where a number belongs.
    QTest::addColumn<QVariant>("scaleFactor");
    QTest::addColumn<double>("expectedScale");
    QTest::newRow("zero") << QVariant(0.0) << 1.0;
    QTest::newRow("negative") << QVariant(-3.0) << 1.0;
    QTest::newRow("not a number") << QVariant(std::nan("")) << 1.0;
    QTest::newRow("infinite") << QVariant(std::numeric_limits<double>::infinity()) << 1.0;
    // Finite and positive, so it passes the checks that the rows above fail. It is turned down for
    // its size alone.
    QTest::newRow("beyond the limit") << QVariant(1e6) << 1.0;
    QTest::newRow("a string") << QVariant(QStringLiteral("large")) << 1.0;
    QTest::newRow("accepted") << QVariant(2.0) << 2.0;
}

void tst_OGPDFArchiveEditViewController::storedOptionsWithRefusedValues()
{
    QFETCH(QVariant, scaleFactor);
    QFETCH(double, expectedScale);
    // Written before the editor opens, since the viewer takes its options from the defaults when
    // it starts.
    UserDefaults::standardUserDefaults().setObject(
        OGPDFView::DisplayOptionsKeyFormat.arg(OGPDFArchiveEditViewController::WindowAutosaveName),
        QVariantMap{{QStringLiteral("scaleFactor"), scaleFactor},
                    {QStringLiteral("displayMode"), 3},
                    {QStringLiteral("displaysPageBreaks"), false},
                    {QStringLiteral("noSuchOption"), 12},
                    {QStringLiteral("greekingThreshold"), QStringLiteral("high")}});
    openEditor(makeArchive(m_six));
    OGPDFView* view = m_editor->PDFView();
    QCOMPARE(view->scaleFactor(), expectedScale);
    // Mode 3 and hidden page breaks both differ from what a fresh viewer shows. They can only come
    // from the stored dictionary, which was thus applied in spite of the unknown and the refused
    // entries.
    QCOMPARE(view->displayMode(), 3);
    QCOMPARE(view->displaysPageBreaks(), false);
    // A fit worked out from a refused scale could turn out infinite, zero or NaN, so it is checked
    // apart from the scale itself.
    QVERIFY(std::isfinite(view->sizeToFitScaleFactor()) && view->sizeToFitScaleFactor() > 0);
}

void tst_OGPDFArchiveEditViewController::layoutCommands_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("single");
    QTest::addColumn<int>("facing");
    QTest::addColumn<int>("continuous");
    // The mode numbers work like two switches: an odd number is continuous, and 2 or more means
    // facing pages. Single pages take 2 away (3 becomes 1), facing pages add it (1 becomes 3), and
    // the toggle swaps 2 and 3 or 0 and 1.
    QTest::newRow("0") << 0 << 0 << 2 << 1;
    QTest::newRow("1") << 1 << 1 << 3 << 0;
    QTest::newRow("2") << 2 << 0 << 2 << 3;
    QTest::newRow("3") << 3 << 1 << 3 << 2;
    // A mode outside 0 to 3 comes back unchanged from all three functions instead of being forced
    // into a known one.
    QTest::newRow("unknown") << 7 << 7 << 7 << 7;
}

void tst_OGPDFArchiveEditViewController::layoutCommands()
{
    QFETCH(int, mode);
    QFETCH(int, single);
    QFETCH(int, facing);
    QFETCH(int, continuous);
    QCOMPARE(OGPDFView::singlePagesMode(mode), single);
    QCOMPARE(OGPDFView::facingPagesMode(mode), facing);
    QCOMPARE(OGPDFView::toggledContinuousMode(mode), continuous);
    // The unknown mode is tried on the functions alone; a view is opened just for the real ones.
    if (mode > 3)
        return;
    // The same through the commands, with the menu states.
    openEditor(makeArchive(m_six));
    OGPDFView* view = m_editor->PDFView();
    const QList<QPair<QString, int>> commands{{QStringLiteral("setSinglePages"), single},
                                              {QStringLiteral("setFacingPages"), facing},
                                              {QStringLiteral("toggleContinuousPage"), continuous}};
    for (const auto& [action, result] : commands) {
        // Set again for each command, because the one before it has already changed the mode.
        view->setDisplayMode(mode);
        QVERIFY(m_editor->performAction(action, nullptr));
        QCOMPARE(view->displayMode(), result);
    }
    view->setDisplayMode(mode);
    ui::ValidatedItem item;
    item.action = QStringLiteral("toggleContinuousPage");
    QVERIFY(m_editor->validateItem(item));
    // The check mark shows the current mode, not the one the command would lead to: continuous for
    // 1 and 3, facing for 2 and 3.
    QCOMPARE(item.state == Qt::Checked, mode == 1 || mode == 3);
    item.action = QStringLiteral("setFacingPages");
    QVERIFY(m_editor->validateItem(item));
    QCOMPARE(item.state == Qt::Checked, mode >= 2);
}

void tst_OGPDFArchiveEditViewController::zoomToFitEnabling()
{
    openEditor(makeArchive(m_six));
    OGPDFView* view = m_editor->PDFView();
    const double fit = view->sizeToFitScaleFactor();
    // Zooming to fit is off when it would change next to nothing. A scale 1.5 per cent above the
    // fit still counts as fitting, one 5 per cent above it no longer does.
    view->setScaleFactor(fit * 1.015);
    QCOMPARE(enabled(*m_editor, QStringLiteral("zoomToFit")), false);
    view->setScaleFactor(fit * 1.05);
    QCOMPARE(enabled(*m_editor, QStringLiteral("zoomToFit")), true);
    QVERIFY(m_editor->performAction(QStringLiteral("zoomToFit"), nullptr));
    QVERIFY(std::abs(view->scaleFactor() - fit) < 1e-9);
    // The command sets the scale once. It doesn't switch on autoscaling, so resizing the window
    // afterwards leaves the scale alone.
    QVERIFY(!view->autoScales());
    QCOMPARE(enabled(*m_editor, QStringLiteral("zoomToActualSize")), true);
    view->setScaleFactor(1.0);
    QCOMPARE(enabled(*m_editor, QStringLiteral("zoomToActualSize")), false);
    // Page commands follow the view's own tests.
    QCOMPARE(enabled(*m_editor, QStringLiteral("goToPreviousPage")), false);
    QCOMPARE(enabled(*m_editor, QStringLiteral("goToNextPage")), true);
}

void tst_OGPDFArchiveEditViewController::contextMenu()
{
    openEditor(makeArchive(m_six));
    // The menu is built without an event and belongs to the caller, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(m_editor->PDFView()->createContextMenu(nullptr));
    QStringList actions;
    // Separators go into the list as "-", so the comparison covers the grouping as well as the
    // order of the commands.
    for (QAction* action : menu->actions())
        actions.append(action->isSeparator() ? QStringLiteral("-") : ui::actionName(action));
    QCOMPARE(actions,
             (QStringList{QStringLiteral("zoomToActualSize"), QStringLiteral("zoomIn"), QStringLiteral("zoomOut"),
                          QStringLiteral("-"), QStringLiteral("toggleAutoscales"), QStringLiteral("-"),
                          QStringLiteral("setSinglePages"), QStringLiteral("setFacingPages"), QStringLiteral("-"),
                          QStringLiteral("toggleContinuousPage"), QStringLiteral("-"), QStringLiteral("goToNextPage"),
                          QStringLiteral("goToPreviousPage")}));
    QCOMPARE(menu->actions().first()->text(), QStringLiteral("Actual Size"));
}

// The bar above the pages acts on the editor's own view and shows its state:
// buttons enabled and checked as the view validates them, the page number,
// the history control; nothing is enabled without pages.
void tst_OGPDFArchiveEditViewController::toolbarCommandsAndStates()
{
    openEditor(makeArchive(m_six));
    OGPDFView* view = m_editor->PDFView();
    QToolBar* bar = m_editor->PDFToolbar();
    QVERIFY(bar && bar->isVisible());
    QVERIFY(bar->isAncestorOf(m_editor->toolbarHistoryControl()));
    // Finds the widget that the bar shows for a command, so the test can click it as a user does
    // instead of triggering the action. A command the bar doesn't know gives null.
    const auto button = [&](const char* action) {
        QAction* command = m_editor->toolbarAction(QString::fromLatin1(action));
        return command ? bar->widgetForAction(command) : nullptr;
    };
    const auto checked = [&](const char* action) {
        return m_editor->toolbarAction(QString::fromLatin1(action))->isChecked();
    };
    const auto isEnabled = [&](const char* action) {
        return m_editor->toolbarAction(QString::fromLatin1(action))->isEnabled();
    };
    QCOMPARE(m_editor->pageNumberLabel()->text(), QStringLiteral("Page 1 of 6"));
    // A fresh viewer's state: single pages, continuous, page breaks shown. At a scale of 1.0 there
    // is nothing for the actual-size button to do, so it is off.
    QVERIFY(checked("setSinglePages") && checked("toggleContinuousPage") && checked("togglePageBreaks"));
    QVERIFY(!checked("setFacingPages"));
    QVERIFY(!isEnabled("zoomToActualSize") && isEnabled("zoomIn") && isEnabled("zoomOut"));

    // Only the facing part changes, so the continuous column becomes TwoUpContinuous. The toggle
    // after it takes the continuous part away and leaves TwoUp.
    QTest::mouseClick(button("setFacingPages"), Qt::LeftButton);
    QCOMPARE(view->displayMode(), int(PDFView::TwoUpContinuous));
    QVERIFY(checked("setFacingPages") && !checked("setSinglePages"));
    QTest::mouseClick(button("toggleContinuousPage"), Qt::LeftButton);
    QCOMPARE(view->displayMode(), int(PDFView::TwoUp));
    QVERIFY(!checked("toggleContinuousPage"));
    QTest::mouseClick(button("togglePageBreaks"), Qt::LeftButton);
    QVERIFY(!view->displaysPageBreaks() && !checked("togglePageBreaks"));

    QTest::mouseClick(button("zoomIn"), Qt::LeftButton);
    // One step multiplies the scale, and starting from 1.0 the result is ZoomStep itself.
    QCOMPARE(view->scaleFactor(), PDFView::ZoomStep);
    QVERIFY(isEnabled("zoomToActualSize"));
    QTest::mouseClick(button("zoomToFit"), Qt::LeftButton);
    QVERIFY(std::abs(view->scaleFactor() - view->sizeToFitScaleFactor()) < 1e-9);
    QVERIFY(!isEnabled("zoomToFit"));
    // The fit depends on the view's size: a smaller window makes it useful again.
    m_window->resize(520, 420);
    // The button has to follow a change of size that no command made. The new size may reach the
    // view with later events, so its state is polled for.
    QTRY_VERIFY(isEnabled("zoomToFit"));

    // Zoomed out as far as it goes, the button holds back.
    while (view->canZoomOut())
        QTest::mouseClick(button("zoomOut"), Qt::LeftButton);
    // The limit isn't hit exactly: zooming out stops when one further step would fall below the
    // minimum, so the scale can stay a little above it.
    QVERIFY(view->scaleFactor() / PDFView::ZoomStep < PDFView::MinimumScaleFactor);
    QVERIFY(!isEnabled("zoomOut"));
    view->setScaleFactor(1.0);

    // A page jump: the number and the history control follow.
    view->goToPage(3);
    // Pages are counted from 0 in the view and from 1 in the label, so index 3 reads "Page 4".
    QCOMPARE(m_editor->pageNumberLabel()->text(), QStringLiteral("Page 4 of 6"));
    QVERIFY(m_editor->historyBackButton()->isEnabled());
    Screenshot::write(m_window.get(), QStringLiteral("pdfeditor-toolbar-two-up"));
    QTest::mouseClick(m_editor->historyBackButton(), Qt::LeftButton);
    // Back returns to the page shown before the jump, which in turn gives the forward button
    // somewhere to go.
    QCOMPARE(view->currentPageIndex(), 0);
    QVERIFY(m_editor->historyForwardButton()->isEnabled());

    // No document: nothing to do.
    m_editor->setControllerContent(nullptr);
    settle();
    // Entries of the bar without an object name aren't commands of the editor, for example
    // separators, and are passed over.
    for (QAction* action : bar->actions())
        if (!action->objectName().isEmpty())
            QVERIFY2(!action->isEnabled(), qPrintable(action->objectName()));
    QVERIFY(m_editor->pageNumberLabel()->text().isEmpty());
}

// Copy from a copy-protected PDF: the sheet with the copy message; a wrong
// password clears the field and beeps; the owner password closes it and the
// clipboard holds the selected text.
void tst_OGPDFArchiveEditViewController::copyAsksForTheOwnerPassword()
{
    if (!toolInstalled(QStringLiteral("qpdf")) || !toolInstalled(QStringLiteral("pdftotext")))
        QSKIP_MISSING_TOOL("qpdf and pdftotext are needed");
    const QString restrictedPath = m_files.filePath(QStringLiteral("restricted.pdf"));
    // The copy has an empty user password and the owner password "owner". It opens without a
    // question, but printing and taking text out are denied until the owner password is given.
    const QByteArray restricted = protectedCopy(m_sixPath, restrictedPath, QString(), QStringLiteral("owner"),
                                                {QStringLiteral("--print=none"), QStringLiteral("--extract=n")});
    QVERIFY(!restricted.isEmpty());
    openEditor(makeArchive(restricted));
    OGPDFView* view = m_editor->PDFView();
    // Page index 1 is the second page. The same page is number 2 for pdftotext, which counts from
    // 1 and supplies the text to compare with at the end.
    const int length = int(view->displayedDocument()->pageTextWithBoxes(1)->text.size());
    view->setSelection({view->selectionForRange(1, 0, length)});
    view->goToPage(1);
    QVERIFY(waitFor([&] { return view->hasPageImage(1); }, 20000));
    // A known text on the clipboard lets the test see when the copy has happened.
    QApplication::clipboard()->setText(QStringLiteral("before"));

    DialogScript dialogs;
    QString message;
    int beepsAfterWrong = -1;
    bool fieldClearedAfterWrong = false;
    // Answers the sheet for the first time, with a wrong password. The findings go into variables
    // and are compared after the copy, because a check that fails inside the lambda leaves only
    // the lambda and not the test.
    dialogs.answer([&](QDialog* dialog) {
        auto* sheet = qobject_cast<OGProtectedPDFPasswordWindowController*>(dialog);
        QVERIFY(sheet);
        message = sheet->messageTextField()->text();
        Screenshot::writeWindow(m_window.get(), QStringLiteral("pdfeditor-password-sheet"));
        QTest::keyClicks(sheet->passwordField(), QStringLiteral("wrong"));
        sheet->okButton()->click();
        beepsAfterWrong = ui::beepCount();
        fieldClearedAfterWrong = sheet->passwordField()->text().isEmpty();
    });
    // Meets the same sheet again, which the wrong password left open. The field was cleared, so
    // typing "owner" gives just that and not "wrongowner".
    dialogs.answer([&](QDialog* dialog) {
        auto* sheet = qobject_cast<OGProtectedPDFPasswordWindowController*>(dialog);
        QTest::keyClicks(sheet->passwordField(), QStringLiteral("owner"));
        sheet->okButton()->click();
    });
    QVERIFY(m_editor->performAction(QStringLiteral("copy"), nullptr));
    // The clipboard is waited for instead of read at once, so the copy may also take place after
    // performAction() has returned.
    QVERIFY(waitFor([&] { return QApplication::clipboard()->text() != QLatin1String("before"); }, 10000));
    QCOMPARE(message, QStringLiteral("Without the proper password, you do not have permission to copy portions of "
                                     "this PDF document."));
    QCOMPARE(beepsAfterWrong, 1);
    QVERIFY(fieldClearedAfterWrong);
    // One record for two answers: the sheet stayed open after the wrong password and wasn't closed
    // and shown anew.
    QCOMPARE(dialogs.records().size(), 1);
    QCOMPARE(words(QApplication::clipboard()->text()), words(pdftotext(restrictedPath, 2)));
}

void tst_OGPDFArchiveEditViewController::printAsksForTheOwnerPassword()
{
    if (!toolInstalled(QStringLiteral("qpdf")) || !toolInstalled(QStringLiteral("pdfinfo")))
        QSKIP_MISSING_TOOL("qpdf and pdfinfo are needed");
    // Here printing alone is denied. The sheet must name the permission that is missing, so its
    // message differs from the one for copying.
    const QByteArray restricted = protectedCopy(m_sixPath, m_files.filePath(QStringLiteral("noprint.pdf")), QString(),
                                                QStringLiteral("owner"), {QStringLiteral("--print=none")});
    openEditor(makeArchive(restricted));
    const QString out = m_files.filePath(QStringLiteral("printed-after-password.pdf"));
    DialogScript dialogs;
    QString message;
    dialogs.answer([&](QDialog* dialog) {
        auto* sheet = qobject_cast<OGProtectedPDFPasswordWindowController*>(dialog);
        QVERIFY(sheet);
        message = sheet->messageTextField()->text();
        QTest::keyClicks(sheet->passwordField(), QStringLiteral("owner"));
        sheet->okButton()->click();
    });
    // The second dialog in line is the print dialog, which comes up only when the owner password
    // has been accepted.
    dialogs.answerPrintingToPdf(out);
    QVERIFY(m_editor->performAction(QStringLiteral("printDocument"), nullptr));
    // Waits for both signs, the file having content and the script having no answer left, since
    // either alone could come before the printing is done.
    QVERIFY(waitFor([&] { return QFileInfo(out).size() > 0 && dialogs.unusedAnswers() == 0; }, 20000));
    settle();
    QCOMPARE(message,
             QStringLiteral("Without the proper password, you do not have permission to print this PDF document."));
    const ProcessResult info = runProcess(QStringLiteral("pdfinfo"), {out});
    QVERIFY2(info.ok(), info.report());
    // All six pages have to arrive in the printed file, not just the one on view.
    QVERIFY(QString::fromUtf8(info.out).contains(QRegularExpression(QStringLiteral("Pages:\\s+6"))));
}

void tst_OGPDFArchiveEditViewController::highlightingSearchTerms()
{
    openEditor(makeArchive(m_six));
    // "x", "y" and "z" are single characters: only "alpha" is looked for.
    m_editor->highlightSearchTermsFromSearchString(QStringLiteral("alpha x"));
    // The search runs in the background and reports itself as running as soon as it is asked for.
    // Its results are looked at only after that flag has gone down.
    QVERIFY(m_editor->asyncHighlightSearchTermsInProgress());
    QVERIFY(waitFor([&] { return !m_editor->asyncHighlightSearchTermsInProgress(); }, 20000));
    const auto highlights = m_editor->PDFView()->highlightedSelections();
    // One hit on each of the six pages. Had the x been searched for too, there would be more.
    QCOMPARE(highlights.size(), 6);
    for (const PDFSelection& highlight : highlights)
        QCOMPARE(highlight.string, QStringLiteral("alpha"));
    QVERIFY(m_editor->hasHighlightedSearchTerms());
    QVERIFY(waitFor([&] { return m_editor->PDFView()->hasPageImage(0); }, 20000));
    Screenshot::write(m_editor->PDFView(), QStringLiteral("pdfeditor-highlights"));

    m_editor->clearHighlightedSearchTerms();
    QVERIFY(m_editor->PDFView()->highlightedSelections().isEmpty());
    QVERIFY(!m_editor->hasHighlightedSearchTerms());

    // A single character: nothing is looked for.
    m_editor->highlightSearchTermsFromSearchString(QStringLiteral("x"));
    // The shortest term looked for has two characters, so this starts no search; the events are
    // run first in case one had been queued.
    settle();
    QVERIFY(!m_editor->asyncHighlightSearchTermsInProgress());
    QVERIFY(m_editor->PDFView()->highlightedSelections().isEmpty());
}

void tst_OGPDFArchiveEditViewController::newerSearchReplacesARunningOne()
{
    openEditor(makeArchive(m_six));
    m_editor->highlightSearchTermsFromSearchString(QStringLiteral("alpha"));
    // Asked for while the first search may still be running. The newer one has to end it, not wait
    // behind it or join its results.
    m_editor->highlightSearchTermsFromSearchString(QStringLiteral("gamma"));
    QVERIFY(waitFor([&] { return !m_editor->asyncHighlightSearchTermsInProgress(); }, 20000));
    // The replaced search's thread ended before the new one began: anything
    // it posted is among the events that run now.
    settle();
    const auto highlights = m_editor->PDFView()->highlightedSelections();
    // Six and not twelve: hits for "alpha" were neither kept from before nor added late.
    QCOMPARE(highlights.size(), 6);
    for (const PDFSelection& highlight : highlights)
        QCOMPARE(highlight.string, QStringLiteral("gamma"));
}

void tst_OGPDFArchiveEditViewController::findPanelNextAndPrevious()
{
    // The text finder is one object shared by the program, with a find string and options that
    // would otherwise pass from one test to another.
    StartsAfresh<&OGTextFinder::resetSharedTextFinder> textFinder;
    openEditor(makeArchive(m_six));
    OGPDFView* view = m_editor->PDFView();
    view->setFocus();
    settle();
    // The finder acts on the target that belongs to the focused widget. From the PDF view this has
    // to lead to the editor's own target, or the searches below would go elsewhere.
    QCOMPARE(textFinderTargetForWidget(view), m_editor->textFinderTarget());
    OGTextFinder* finder = OGTextFinder::sharedTextFinder();
    // Written in capitals while the pages have "alpha", so a hit depends on the case option being
    // honoured.
    finder->setFindString(QStringLiteral("ALPHA"));
    finder->setCaseInsensitive(true);
    finder->setWrapsAround(true);
    QList<int> pages;
    // Seven searches over six pages with one hit on each: the seventh has to wrap from the last
    // page to the first.
    for (int i = 0; i < 7; ++i) {
        QVERIFY(finder->findNext());
        pages.append(view->selection().first().pageIndex);
    }
    QCOMPARE(pages, (QList<int>{0, 1, 2, 3, 4, 5, 0}));
    // Searching backwards from the hit on the first page wraps the other way, to the last page.
    QVERIFY(finder->findPrevious());
    QCOMPARE(view->selection().first().pageIndex, 5);
    finder->setFindString(QStringLiteral("absent"));
    QVERIFY(!finder->findNext());
}

void tst_OGPDFArchiveEditViewController::cloudWaitFillsInWhenTheDataArrives()
{
    // An archive without bytes is taken as one whose data is still on its way, so the editor waits
    // and shows no message about damage.
    const auto archive = makeArchive(QByteArray());
    openEditor(archive);
    QVERIFY(m_editor->isWaitingForCloudStall());
    QVERIFY(!m_editor->isShowingUnreadablePDF());
    archive->blob()->setData(m_six);
    // Nobody tells the editor that the data is there; it has to notice by itself within the time
    // allowed.
    QVERIFY(waitFor([&] { return !m_editor->isWaitingForCloudStall(); }, 5000));
    QCOMPARE(m_editor->PDFView()->pageCount(), 6);
    QVERIFY(m_editor->PDFView()->isVisible());
}

// Content that is present but no readable PDF says so and starts no wait.
void tst_OGPDFArchiveEditViewController::unreadableContent_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("problem");
    QTest::newRow("text") << QByteArray("These are not the bytes of a PDF.") << QStringLiteral("not a PDF");
    QTest::newRow("an image") << QByteArray::fromHex("89504e470d0a1a0a0000000d49484452") << QStringLiteral("not a PDF");
    // Has the right beginning and end but nothing in between, which shows that a look at the
    // header isn't enough to accept a file.
    QTest::newRow("header only") << QByteArray("%PDF-1.4\n%%EOF\n") << QStringLiteral("not a PDF");
}

void tst_OGPDFArchiveEditViewController::unreadableContent()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, problem);
    openEditor(makeArchive(data));
    QVERIFY(m_editor->isShowingUnreadablePDF());
    QVERIFY(!m_editor->isWaitingForCloudStall());
    QVERIFY(m_editor->unreadableMessageLabel()->isVisible());
    QVERIFY2(m_editor->unreadableMessageLabel()->text().contains(problem),
             qPrintable(m_editor->unreadableMessageLabel()->text()));
    // A poll changes nothing, and printing is off.
    m_editor->pollForCloudData();
    // Polling by hand saves waiting for the editor's own turn. Bytes that are present but damaged
    // must not be mistaken for data that is still to come, or the message would give way to an
    // endless wait.
    QVERIFY(!m_editor->isWaitingForCloudStall());
    QVERIFY(!m_editor->canPrint());
    if (QString::fromLatin1(QTest::currentDataTag()) == QLatin1String("text"))
        Screenshot::write(m_window.get(), QStringLiteral("pdfeditor-unreadable"));
}

// An encrypted archive whose content is locked shows the encryption
// placeholder: no wait, no message. Decrypted for viewing, it shows the
// document; locked again, the view lets go of it.
void tst_OGPDFArchiveEditViewController::lockedArchiveShowsThePlaceholder()
{
    const auto archive = makeArchive(m_six);
    // The scripted panels stand in for the user: this password is on hand when encrypting asks for
    // one.
    m_panels->setPassword(QStringLiteral("master"));
    QVERIFY(OGEncryptableItem::encryptItem(*archive, OGBlob::EncryptingRequest));
    QVERIFY_OK(m_context->save());
    // The readable copy held by the blob is dropped and the key cache reset before the editor
    // opens, so that it meets content it can't read without asking for the password.
    archive->blob()->discardCleartextDataCache();
    OGEncryptionKeyCache::shared().resetTimeout();
    m_panels->clearPrompts();
    settle();
    openEditor(archive);
    QVERIFY(m_editor->isDisplayingPlaceholderView());
    QVERIFY(!m_editor->isWaitingForCloudStall());
    QVERIFY(!m_editor->isShowingUnreadablePDF());
    QVERIFY(!m_editor->canPrint());

    // Queued before the click, because the click is what brings up the question.
    m_panels->enterPassword(QStringLiteral("master"));
    QTest::mouseClick(m_editor->placeholderDecryptForViewingButton(), Qt::LeftButton);
    settle();
    QVERIFY(!m_editor->isDisplayingPlaceholderView());
    QVERIFY(m_editor->PDFView()->document());
    QCOMPARE(m_editor->PDFView()->pageCount(), 6);
    QVERIFY(!m_editor->isShowingUnreadablePDF());

    // Drops the readable copy while the document is on show. The editor has to notice by itself
    // and go back to the placeholder.
    archive->blob()->discardCleartextDataCache();
    settle();
    QVERIFY(m_editor->isDisplayingPlaceholderView());
    // Covering the pages wouldn't be enough: a view that held on to its document would keep the
    // decrypted content in memory after the archive was locked.
    QVERIFY(!m_editor->PDFView()->document());
}

VARNOTH_TEST_MAIN(tst_OGPDFArchiveEditViewController)
#include "tst_OGPDFArchiveEditViewController.moc"
