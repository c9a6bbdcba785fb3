// The running application scripted over a D-Bus daemon of the test's own:
// the application controller with its scripting environment, every
// registered command in the dispatcher and the bus bridge on the private
// connection, driven by a dbus-python client in a process of its own (so this
// process's event loop keeps serving the bus while the client waits).
#include "shell/OGApplicationController.h"
#include "shell/OGApplicationServices.h"
#include "shell/OGServiceProvider.h"
#include "shell/scripting/OGApplicationScripting.h"
#include "shell/scripting/OGScriptCommands.h"
#include "shell/scripting/OGScriptingService.h"
#include "shell/scripting/OGServiceCommands.h"

#include "ApplicationRelaunch.h"
#include "editors/OGEditWindowController.h"
#include "editors/panels/OGPasswordPanel.h"
#include "interchange/OGDownloadManager.h"
#include "mainwindow/MetadataFixtures.h"
#include "mainwindow/OGMainWindowController.h"
#include "model/OGFolderCollection.h"
#include "model/OGImageArchive.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGScriptingDictionary.h"
#include "model/OGWebArchive.h"
#include "model/OGWebBookmark.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "platform/scripting/ScriptCommandDispatcher.h"
#include "platform/scripting/bus/ScriptingBus.h"
#include "platform/ui/DialogHook.h"
#include "platform/ui/Sound.h"
#include "platform/webarchive/WebArchive.h"
#include "store/OGApplicationDataLock.h"
#include "store/OGPersistentStoreManager.h"
#include "store/search/OGManagedSearchIndex.h"
#include "support/BusClient.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/ImageFixtures.h"
#include "support/InterchangeServices.h"
#include "support/LibraryServices.h"
#include "support/PDFFixtures.h"
#include "support/PrivateBus.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"
#include "support/ui/DialogScript.h"
#include "support/web/WebTestServer.h"

#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDialog>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace objectstore;
using namespace scripting;
using MetadataFixtures::fetchAll;

namespace {

// Two minutes, in milliseconds. It bounds the wait for a client process and the longer waits on
// the event loop; those waits end as soon as their condition holds, so the length costs time only
// when something fails.
constexpr int WaitMs = 120000;
// Both ends use this name: PrivateConnectionBus::start() takes it on the private daemon and
// startClient() sends the calls to it. The two must agree or no call arrives.
const QString BusName = QStringLiteral("com.orlenwick.varnoth4.L00000000000000bb");
const QString ConnectionName = QStringLiteral("scripting-over-the-bus");
// The beginning of an answer that names an item, in the client's notation: "o:" marks an object
// path and the path follows. Code that needs the bare path drops those two characters.
const QString ItemPathPrefix = QStringLiteral("o:/com/orlenwick/varnoth4/items/");
// Beginning of the application's own error names. The test runners also use it to tell the two
// kinds of row apart: a row whose expected text starts with it must fail, and other rows must
// succeed, apart from the org.freedesktop errors in edgeCases().
const QString ErrorPrefix = QStringLiteral("com.orlenwick.varnoth4.Error.");

// The application's bus, on the private daemon instead of the session bus.
class PrivateConnectionBus : public OGScriptingService::Bus
{
public:
    // Builds the dispatcher from the shared scripting dictionary, puts the bus on top of it and
    // registers both sets of commands before start() can be called, so that no call is served
    // while commands are lacking. The bus is also handed back through `running`.
    PrivateConnectionBus(ScriptingEnvironment& environment, const QDBusConnection& connection,
                         QPointer<ScriptingBus>& running)
        : m_dispatcher(environment, QString::fromUtf8(OGScriptingDictionary::sharedDictionary().json())),
          m_bus(new ScriptingBus(m_dispatcher)), m_connection(connection)
    {
        registerScriptCommands(m_dispatcher);
        registerServiceCommands(m_dispatcher);
        // The test gets a QPointer and not ownership: it turns null by itself when this object,
        // and the bus with it, is destroyed.
        running = m_bus.get();
    }

    // The name the application passes is ignored. The bus starts under BusName on the private
    // connection, which is where the client looks for it.
    bool start(const QString&) override { return m_bus->start(BusName, m_connection); }
    void stop() override { m_bus->stop(); }

private:
    // Declared before m_bus, so it is constructed first and destroyed last: the bus is built on
    // the dispatcher and must not outlive it.
    ScriptCommandDispatcher m_dispatcher;
    std::unique_ptr<ScriptingBus> m_bus;
    QDBusConnection m_connection;
};

// Types the master password into the set-password panel and confirms it, or
// cancels the panel.
void answerSetPasswordPanel(QDialog* dialog, bool confirm)
{
    // Catches an unexpected dialog before anything is typed. A failed check returns from this
    // helper only; the test function that called it learns of it through Qt Test's record of the
    // failure.
    QCOMPARE(dialog->objectName(), QStringLiteral("OGSetPasswordPanel"));
    if (confirm) {
        // The panel has a second field to verify the password, so the same text goes into both.
        // encryptThenDecrypt() types this text again later and must use the same one.
        for (const QString& key : {OGPasswordPanel::PasswordKey, OGPasswordPanel::VerifiedPasswordKey}) {
            auto* field = dialog->findChild<QLineEdit*>(key);
            QVERIFY(field);
            field->setFocus(Qt::OtherFocusReason);
            // Key events, unlike setText(), make the line edit send textEdited as it does for a
            // person's typing.
            QTest::keyClicks(field, QStringLiteral("lantern"));
        }
        // The box is switched off whatever state the panel opened with. encryptThenDecrypt() later
        // expects to be asked for the password once.
        dialog->findChild<QCheckBox*>(OGPasswordPanel::UseKeychainKey)->setChecked(false);
    }
    ui::answerDialogWithButton(dialog, confirm ? QStringLiteral("OK") : QStringLiteral("Cancel"));
}

} // namespace

// One application, one library and one bus serve all the test functions. Qt Test runs the slots in
// the order they are declared, and some rely on it: encryptThenDecrypt() needs the master password
// made by masterPasswordPanelHoldsTheCall(). Most tests start a client process, wait for its
// replies while the event loop runs, and then look at the library through the model, the windows
// or the store file. cleanup() puts preferences and edit windows back between rows.
class tst_ScriptingOverTheBus : public QObject
{
    Q_OBJECT

public:
    // A call over the bus and what it must answer: an error's name (with a
    // text its message holds), or the beginning of the answer; `check` looks
    // at the library afterwards.
    struct BusCase
    {
        const char* name;
        // The method as the client calls it. The services carry the prefix "Services." in the same
        // column.
        const char* method;
        // D-Bus signature of the arguments, as in "ass" for a list of strings followed by one
        // string.
        const char* signature;
        // Python source for the tuple of arguments, which is why a single argument keeps its
        // trailing comma, as in ('x',).
        QString arguments; // "@DIR@" stands for the row's scratch folder
        QString expected;  // an error name, or the answer's beginning
        QString message;   // text the error's message holds
        std::function<void(const BusReply&, const QString& folder)> check;
    };

    // A call of the Services interface and what it must answer: an error's
    // name with a text its message holds, or the beginning of the answer;
    // the items it makes (counted in the store), the beeps it sounds, and
    // `check` on the items named by the answer.
    struct ServiceCase
    {
        const char* name;
        const char* method;
        const char* signature;
        QString arguments; // "@PAGE@" stands for the loopback server's page
        // Written to PreferredURLBehaviorKey before the call; 0 leaves the preference unset. In
        // the rows for a URL given as text, 1 yields a bookmark and 2 a web archive.
        qint64 preferredURLBehavior;
        QString expected;
        QString message;
        // Counted for failed calls too: the row whose second entry has an unknown type answers an
        // error and has still made one item.
        int made;
        int beeps;
        // Receives the items found from the answer, so the list is empty when the call failed.
        std::function<void(const QList<ObjectRef>& items)> check;
        // A page of the loopback server is kept: the person is asked first.
        bool asksForLocalPage = false;
    };

private slots:
    void initTestCase();
    void cleanupTestCase();
    // Qt Test calls this after every test function and every data row, also after a row that
    // failed, so a row cannot leave its preferences or windows to the next.
    void cleanup();

    void edgeCases_data();
    void edgeCases();
    void masterPasswordPanelHoldsTheCall_data();
    // Must stay ahead of encryptThenDecrypt(), which needs the master password that the "OK" row
    // leaves in the library.
    void masterPasswordPanelHoldsTheCall();
    void encryptThenDecrypt();
    void callWaitsBehindTheCloseSheet();
    void openFilesThatFailAnswersAtOnce();
    void services_data();
    void services();
    void servicesOfOneTurnAreRevealedTogether();
    void clipboardContents_data();
    void clipboardContents();
    void quickInputPanelWithoutItsHelper();
    void selectionFollowsTheFrontWindow();

private:
    // Built afresh by the _data function and again by the test function, with a row's index as the
    // only link. Both builds must therefore give the same rows in the same order; edgeCaseTable()
    // works the same way.
    QList<ServiceCase> serviceTable();
    QList<ObjectRef> itemsNamedBy(const QString& answer);
    QList<BusCase> edgeCaseTable();
    std::unique_ptr<QProcess> startClient(const QStringList& lines, bool asynchronous = false);
    QList<BusReply> finish(QProcess& process);
    QList<BusReply> call(const QStringList& lines);
    BusReply callOne(const char* method, const char* signature, const QString& arguments);
    QString sqlite(const QString& query);
    std::shared_ptr<OGNote> makeNote(const QString& name);
    OGMainWindowController* mainWindow() const { return OGMainWindowController::sharedMainWindowController(); }
    ManagedObjectContext* context() const { return m_controller->managedObjectContext(); }
    void resetServices();

    // Members are destroyed from the last to the first, so the scratch folder outlives the daemon
    // that was started in it.
    QTemporaryDir m_scratch;
    PrivateBus m_daemon;
    QString m_python;
    // Empty until initTestCase() has connected, and still empty if it gave up earlier, which is
    // why cleanupTestCase() looks before it disconnects.
    std::optional<QDBusConnection> m_connection;
    // Set by PrivateConnectionBus when the application asks the factory for its bus. It is null
    // before that and again once that bus is gone.
    QPointer<ScriptingBus> m_bus;
    std::unique_ptr<OGApplicationController> m_controller;
    TestServices m_services;
    std::optional<OGApplicationServices> m_application;
    ApplicationRelaunch m_launch;
    // Shared by the tests. They belong to the controller's context and are let go in
    // cleanupTestCase() before the controller is.
    std::shared_ptr<OGNote> m_bowl, m_cup, m_jug;
    WebTestServer m_web;
};

void tst_ScriptingOverTheBus::resetServices()
{
    // Called once before the controller exists and once after it has gone, and never while it is
    // running.
    m_launch.relaunch();
}

void tst_ScriptingOverTheBus::initTestCase()
{
    // The tests need two outside tools. Without either one initTestCase() stops here, before the
    // application or its data folder is touched.
    if (!PrivateBus::isAvailable())
        QSKIP_MISSING_TOOL("dbus-daemon is not installed");
    m_python = pythonWithDBus();
    if (m_python.isEmpty())
        QSKIP_MISSING_TOOL("no Python with dbus-python (python3-dbus) and GLib");
    QVERIFY(m_scratch.isValid());
    // start() gives the daemon's address; an empty one means that it did not start.
    QVERIFY(!m_daemon.start(m_scratch.path()).isEmpty());
    m_connection = QDBusConnection::connectToBus(m_daemon.address(), ConnectionName);
    QVERIFY(m_connection->isConnected());

    // Has to come before the controller, which runs on these services, and is taken down only
    // after the controller has gone.
    m_application.emplace(OGApplicationServices::Interface | OGApplicationServices::Application
                          | OGApplicationServices::Panels | OGApplicationServices::PasswordPanels);
    // The handler does nothing, so a request to terminate that reaches it leaves the test process
    // running.
    OGApplicationController::setTerminateHandler([] {});
    resetServices();
    const QString data = OGPersistentStoreManager::sharedManager().applicationDataFolder();
    // The library starts from an empty folder, and this has to happen before the controller opens
    // the store. Later checks count on it: exactly three notes named Bowl, Cup and Jug, and no
    // password before the panel is confirmed.
    QDir(data).removeRecursively();
    QVERIFY(QDir().mkpath(data));
    // Web archives made by the services download their pages.
    QVERIFY(m_web.start());
    m_services.install(&OGWebArchive::setDownloadStarter, &OGDownloadManager::startDownload);
    UserDefaults::standardUserDefaults().setBool(OGDownloadManager::OpenWindowAutomaticallyDefaultsKey, false);
    // Installed before the launch below, because the application asks for its bus while it starts.
    // The lambda reads m_connection when it is called, and it is connected by then.
    m_services.install(&OGScriptingService::setBusFactory, [this](ScriptingEnvironment& environment) {
        return std::make_unique<PrivateConnectionBus>(environment, *m_connection, m_bus);
    });

    m_controller = std::make_unique<OGApplicationController>();
    // The launch steps in order. Initialization may end on a later turn of the event loop, so it
    // is waited for before the main window and the bus are looked at.
    m_controller->applicationWillFinishLaunching();
    QVERIFY(m_controller->applicationWillHandleFirstAppleEvent());
    QTRY_VERIFY(m_controller->isInitialized());
    QVERIFY(mainWindow());
    // m_bus is tested first because it stays null until the factory has run.
    QTRY_VERIFY_WITH_TIMEOUT(m_bus && m_bus->isRunning(), WaitMs);

    // Notes "Bowl" (in the folder "Work"), "Cup" and "Jug"; the tag "clay".
    m_bowl = makeNote(QStringLiteral("Bowl"));
    m_cup = makeNote(QStringLiteral("Cup"));
    m_jug = makeNote(QStringLiteral("Jug"));
    QVERIFY_OK(m_bowl->setTagNames({QStringLiteral("clay")}));
    auto work =
        std::dynamic_pointer_cast<OGFolderCollection>(context()->insertNewObject(OGFolderCollection::EntityName));
    work->setName(QStringLiteral("Work"));
    work->addItemsObject(m_bowl);
    // Saved so that sqlite(), which reads the store file from another process, finds the notes.
    QVERIFY_OK(context()->save());
}

// Removing the two preferences, rather than writing a value, lets the next row start from their
// defaults.
void tst_ScriptingOverTheBus::cleanup()
{
    UserDefaults::standardUserDefaults().removeObject(OGEditWindowController::AutosaveSeparateEditorsKey);
    UserDefaults::standardUserDefaults().removeObject(OGServiceProvider::PreferredURLBehaviorKey);
    // No sheet may appear here: callWaitsBehindTheCloseSheet() cancels its Close and so ends with
    // an edited window still open.
    OGEditWindowController::closeAllWindowsWithoutAsking();
    // deleteLater() only posts an event, and Qt holds it back until control returns to the right
    // event loop. Sending these events now finishes the deletions before the next row starts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Undoes initTestCase() from the top down: notes, controller, installed hooks, application
// services, connection. It also runs when initTestCase() stopped early, so each part that may not
// exist is tested first.
void tst_ScriptingOverTheBus::cleanupTestCase()
{
    m_bowl.reset();
    m_cup.reset();
    m_jug.reset();
    if (m_controller) {
        m_controller->applicationWillTerminate();
        m_controller.reset();
    }
    m_services.end();
    if (m_application) {
        // Done while m_application still exists and the controller no longer does, mirroring the
        // order in initTestCase().
        resetServices();
        m_application.reset();
    }
    // Drops the name from Qt's list of connections. The connection itself closes when its last
    // copy goes, and m_connection is still one.
    if (m_connection)
        QDBusConnection::disconnectFromBus(ConnectionName);
}

// Makes a note whose text is its name followed by " holds water", so "Cup" reads "Cup holds
// water"; encryptThenDecrypt() compares that text. The note is only inserted in the context, and
// the caller has to save.
std::shared_ptr<OGNote> tst_ScriptingOverTheBus::makeNote(const QString& name)
{
    auto note = std::dynamic_pointer_cast<OGNote>(context()->insertNewObject(QStringLiteral("Note")));
    note->setName(name);
    ScriptError status;
    // On failure QVERIFY executes a plain return, which does not compile in a function that
    // returns a value. Inside the lambda it does; a failure is recorded and the note is returned
    // all the same.
    [&] { QVERIFY(note->setContents(QVariant(name + QStringLiteral(" holds water")), &status)); }();
    return note;
}

// Returns as soon as the client is started. With `asynchronous` the client sends its calls without
// waiting for the answer to the one before, which is how a test gets two calls to the bus at once.
std::unique_ptr<QProcess> tst_ScriptingOverTheBus::startClient(const QStringList& lines, bool asynchronous)
{
    return startBusClient(m_python, QStringLiteral(BUS_CLIENT), m_daemon.address(), BusName, lines, asynchronous);
}

// The calls are served during this wait, since the bus lives in this process. Dialogs that a call
// opens come up in here too, so their answers must be scripted beforehand.
QList<BusReply> tst_ScriptingOverTheBus::finish(QProcess& process)
{
    return finishBusClient(process, WaitMs);
}

// Runs one client for all the lines, each call sent after the previous answer, and waits for it to
// end.
QList<BusReply> tst_ScriptingOverTheBus::call(const QStringList& lines)
{
    auto process = startClient(lines);
    return finish(*process);
}

BusReply tst_ScriptingOverTheBus::callOne(const char* method, const char* signature, const QString& arguments)
{
    const QList<BusReply> replies = call({callLine(method, signature, arguments)});
    // When the client gave no reply, or more than one, the caller gets a failed reply with index
    // -1 and the text "no answer". Its own check of `ok` then fails with something to read, and
    // first() is not called on an empty list.
    return replies.size() == 1 ? replies.first() : BusReply{-1, false, {}, QStringLiteral("no answer"), {}};
}

// Asks the store file itself through the sqlite3 program, so it sees only what has been saved;
// changes still held in the context do not count. The answer is the trimmed text, a count of three
// being "3".
QString tst_ScriptingOverTheBus::sqlite(const QString& query)
{
    const ProcessResult result =
        runProcess(QStringLiteral("sqlite3"), {OGPersistentStoreManager::sharedManager().existingStorePath(), query});
    // The failure comes back as text, so a QCOMPARE against an expected count prints the reason.
    if (!result.ok())
        return QStringLiteral("sqlite3 failed: ") + QString::fromUtf8(result.report());
    return QString::fromUtf8(result.out).trimmed();
}

QList<tst_ScriptingOverTheBus::BusCase> tst_ScriptingOverTheBus::edgeCaseTable()
{
    const QString notHandled = ErrorPrefix + QStringLiteral("NotHandled");
    const QString noContainer = QStringLiteral("-1708: No container given.");
    // Takes a bare SQL condition and gives the count as text. Callers save the context first if
    // the change they look for may still be in memory.
    auto countOf = [this](const char* where) {
        return sqlite(QStringLiteral("SELECT count(*) FROM ZITEM WHERE %1").arg(QString::fromLatin1(where)));
    };
    return {
        {"add without container", "Add", "ass", R"((['notes["Cup"]'], ''))", notHandled, noContainer, {}},
        {"add tags without container", "AddTags", "avs", R"((dbus.Array(['glaze'], signature='v'), ''))", notHandled,
         noContainer, [this](const BusReply&, const QString&) { QVERIFY(m_cup->tagNames().isEmpty()); }},
        {"prepend without container", "Prepend", "vs", R"(('first ', ''))", notHandled, noContainer, {}},
        {"missing object is named",
         "Get",
         "s",
         R"(('notes["Vase"]/name',))",
         ErrorPrefix + QStringLiteral("NoSuchObject"),
         QStringLiteral("\noffending object: "),
         {}},
        {"tag into a folder is the wrong class",
         "Add",
         "ass",
         R"((['tags["clay"]'], 'collections["Work"]'))",
         ErrorPrefix + QStringLiteral("WrongClass"),
         QStringLiteral("-1703: "),
         {}},
        {"pdf archive cannot be made",
         "Make",
         "sa{sv}vs",
         R"(('pdfArchive', dbus.Dictionary({}, signature='sv'), dbus.ObjectPath('/'), ''))",
         ErrorPrefix + QStringLiteral("CannotMake"),
         QStringLiteral("-2710: "),
         {}},
        {"malformed specifier names the column",
         "Get",
         "s",
         R"(('notes["Cup"/name',))",
         QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
         QStringLiteral("column"),
         {}},
        // A make that fails once its note exists takes the note back: the
        // next save stores nothing of it.
        {"failed make leaves nothing", "Make", "sa{sv}vs",
         R"(('note', dbus.Dictionary({'name': 'Mended'}, signature='sv'), dbus.Int64(5), ''))",
         ErrorPrefix + QStringLiteral("WrongClass"), QStringLiteral("-1703: "),
         [this, countOf](const BusReply&, const QString&) {
             // Without this save a leftover note would stay in memory and the count would be 0 for
             // the wrong reason.
             QVERIFY_OK(context()->save());
             QCOMPARE(countOf("ZNAME = 'Mended'"), QStringLiteral("0"));
             // The contrast to the 0 above: the same query form finds the three notes from
             // initTestCase(), so the store is readable and the failed make took nothing else with
             // it.
             QCOMPARE(countOf("ZNAME IN ('Bowl', 'Cup', 'Jug')"), QStringLiteral("3"));
         }},
        {"export writes the files",
         "Export",
         "ass",
         R"((['notes["Cup"]', 'notes["Jug"]'], '@DIR@'))",
         QStringLiteral("av["),
         {},
         [](const BusReply& reply, const QString& folder) {
             // Sorted by name, so Cup comes before Jug and the two can be checked by position once
             // the size is known to be 2.
             const QStringList written = QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
             QCOMPARE(written.size(), 2);
             // Only the beginning is compared, which leaves the file's extension open.
             QVERIFY2(written.at(0).startsWith(QStringLiteral("Cup")), qPrintable(written.join(u',')));
             QVERIFY2(written.at(1).startsWith(QStringLiteral("Jug")), qPrintable(written.join(u',')));
             // The reply has to give the full path of each file that was really written.
             for (const QString& name : written)
                 QVERIFY2(reply.value.contains(QDir(folder).filePath(name)), qPrintable(reply.value));
         }},
        {"import pdf makes an item",
         "ImportPDF",
         "sb",
         R"(('@DIR@/kiln.pdf', False))",
         ItemPathPrefix,
         {},
         [this, countOf](const BusReply& reply, const QString&) {
             // Drops the leading "o:" from the answer and uses the rest as a specifier:
             // "o:/com/…/items/X" becomes '/com/…/items/X/name'. This also shows that a path the
             // bus hands out can be used in a later call.
             const BusReply named = callOne("Get", "s", QStringLiteral("('%1/name',)").arg(reply.value.mid(2)));
             // "Kiln" is the text given to makePDF() in edgeCases(); the file is called kiln.pdf,
             // so a name taken from the file would differ in its first letter.
             QCOMPARE(named.value, QStringLiteral("s:\"Kiln\""));
             QVERIFY_OK(context()->save());
             QCOMPARE(countOf("ZNAME = 'Kiln'"), QStringLiteral("1"));
         }},
        {"reveal selects the items in the library window",
         "Reveal",
         "as",
         R"((['notes["Jug"]'],))",
         QStringLiteral("none"),
         {},
         [this](const BusReply&, const QString&) {
             // Looked at as soon as the reply is in, with no further wait: the selection has to be
             // made before Reveal answers.
             const QList<ObjectRef> selected = mainWindow()->selectedItems();
             QCOMPARE(selected.size(), 1);
             QCOMPARE(selected.first()->objectID(), m_jug->objectID());
         }},
    };
}

void tst_ScriptingOverTheBus::edgeCases_data()
{
    // The data column holds only an index; the test function builds the table again and takes the
    // case from it.
    QTest::addColumn<int>("row");
    const QList<BusCase> table = edgeCaseTable();
    for (int row = 0; row < table.size(); ++row)
        QTest::newRow(table.at(row).name) << row;
}

void tst_ScriptingOverTheBus::edgeCases()
{
    QFETCH(int, row);
    const BusCase edge = edgeCaseTable().at(row);
    // Each row has a folder of its own, deleted when the function returns.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    if (qstrcmp(edge.method, "ImportPDF") == 0) {
        QFile pdf(folder.filePath(QStringLiteral("kiln.pdf")));
        QVERIFY(pdf.open(QIODevice::WriteOnly));
        pdf.write(makePDF({QStringLiteral("Cone 6, slow cool")}, QStringLiteral("Kiln"), QStringLiteral("Firing")));
        // Closing writes out what QFile still buffers, so the import finds a complete file.
        pdf.close();
    }
    // A folder of its own for exports, so the check lists nothing but the files that Export wrote.
    const QString exports = folder.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(exports));
    // The order matters. "@DIR@/" is replaced first, so '@DIR@/kiln.pdf' becomes the file in the
    // row's folder; a bare '@DIR@' is left for the second step and becomes its "out" folder. The
    // other way round the import would look in "out", where there is no PDF.
    const QString arguments = QString(edge.arguments)
                                  .replace(QStringLiteral("@DIR@/"), folder.path() + u'/')
                                  .replace(QStringLiteral("@DIR@"), exports);
    const BusReply reply = callOne(edge.method, edge.signature, arguments);
    // The expected text decides which kind of row this is. An error row needs the exact error name
    // and its message text somewhere in the message; another row needs success and an answer that
    // begins as given.
    if (edge.expected.startsWith(ErrorPrefix) || edge.expected.startsWith(QStringLiteral("org.freedesktop."))) {
        QVERIFY2(!reply.ok && reply.name == edge.expected, qPrintable(describe(reply)));
        QVERIFY2(reply.message.contains(edge.message), qPrintable(reply.message));
    } else {
        QVERIFY2(reply.ok && reply.value.startsWith(edge.expected), qPrintable(describe(reply)));
    }
    if (edge.check)
        edge.check(reply, exports);
}

// Making a password in a library without a master password opens the panel
// that makes one while the script's call waits: Cancel answers -128 and
// makes nothing; OK makes the master password and the item.
void tst_ScriptingOverTheBus::masterPasswordPanelHoldsTheCall_data()
{
    QTest::addColumn<bool>("confirm");
    // Cancel first: the master password OK makes stays for the tests after.
    QTest::newRow("Cancel") << false;
    QTest::newRow("OK") << true;
}

void tst_ScriptingOverTheBus::masterPasswordPanelHoldsTheCall()
{
    QFETCH(bool, confirm);
    // Declared before `dialogs`, whose handler refers to it, so it is destroyed after it. It is
    // still null when the handler is set; the handler can run only once a call from the client has
    // opened the panel.
    std::unique_ptr<QProcess> client;
    // Starts as true so that the test fails if the panel never appears and the handler never runs.
    bool answeredBeforePanel = true;
    DialogScript dialogs;
    dialogs.answer([&](QDialog* dialog) {
        // While the panel is up the client must still be running and must have printed nothing;
        // either sign would mean that the call was answered early.
        answeredBeforePanel = client->state() == QProcess::NotRunning || client->bytesAvailable() > 0;
        answerSetPasswordPanel(dialog, confirm);
    });
    // Started only after the dialog script is in place, since the panel opens while finish() below
    // is waiting.
    client = startClient({callLine(
        "Make", "sa{sv}vs",
        QStringLiteral("('password', dbus.Dictionary({'name': 'Bank'}, signature='sv'), dbus.ObjectPath('/'), '')"))});
    const QList<BusReply> replies = finish(*client);
    QCOMPARE(dialogs.records().size(), 1);
    QVERIFY(!answeredBeforePanel);
    QCOMPARE(replies.size(), 1);
    const BusReply& reply = replies.first();
    if (confirm) {
        QVERIFY2(reply.ok && reply.value.startsWith(ItemPathPrefix), qPrintable(describe(reply)));
        // Saved first, because the count is read from the store file.
        QVERIFY_OK(context()->save());
        QCOMPARE(sqlite(QStringLiteral("SELECT count(*) FROM ZITEM WHERE ZNAME = 'Bank'")), QStringLiteral("1"));
    } else {
        QVERIFY2(!reply.ok, qPrintable(describe(reply)));
        QCOMPARE(reply.name, ErrorPrefix + QStringLiteral("Cancelled"));
        QVERIFY2(reply.message.startsWith(QStringLiteral("-128: ")), qPrintable(reply.message));
        // Asks the context, not the file, so a password made but not yet saved would be found as
        // well. It can expect 0 only because this row runs before the one that confirms.
        QCOMPARE(fetchAll(*context(), QStringLiteral("Password")).size(), 0);
    }
}

// With the master password made above, a note is encrypted and decrypted
// by script (decrypting asks for the password while the call waits); its
// text reads the same afterwards.
void tst_ScriptingOverTheBus::encryptThenDecrypt()
{
    DialogScript dialogs;
    // Decrypting asks for the master password while the call waits.
    dialogs.answer([](QDialog* dialog) {
        auto* field = dialog->findChild<QLineEdit*>(OGPasswordPanel::PasswordKey);
        QVERIFY(field);
        field->setFocus(Qt::OtherFocusReason);
        // The same password that answerSetPasswordPanel() typed when the master password was made.
        QTest::keyClicks(field, QStringLiteral("lantern"));
        ui::answerDialogWithButton(dialog, QStringLiteral("OK"));
    });
    const auto encrypted = [this] { return callOne("Get", "s", QStringLiteral(R"(('notes["Cup"]/encrypted',))")); };
    // Establishes the starting state, so that the "true" after Encrypt is known to be a change.
    QCOMPARE(encrypted().value, QStringLiteral("b:false"));
    // One client sends the four calls in turn, each after the answer to the last, so each Get
    // reads the state left by the command before it.
    const QList<BusReply> replies = call({
        callLine("Encrypt", "as", QStringLiteral(R"((['notes["Cup"]'],))")),
        callLine("Get", "s", QStringLiteral(R"(('notes["Cup"]/encrypted',))")),
        callLine("Decrypt", "as", QStringLiteral(R"((['notes["Cup"]'],))")),
        callLine("Get", "s", QStringLiteral(R"(('notes["Cup"]/encrypted',))")),
    });
    QCOMPARE(replies.size(), 4);
    QVERIFY2(replies[0].ok, qPrintable(describe(replies[0])));
    QCOMPARE(replies[1].value, QStringLiteral("b:true"));
    QVERIFY2(replies[2].ok, qPrintable(describe(replies[2])));
    QCOMPARE(replies[3].value, QStringLiteral("b:false"));
    // One dialog for all four calls: Decrypt asked for the password and Encrypt did not ask for
    // anything.
    QCOMPARE(dialogs.records().size(), 1);
    ScriptError status;
    // Read from the note object this test has held since the start, not over the bus, so the
    // object itself must have followed both changes.
    auto contents = m_cup->contents(&status);
    QVERIFY(contents);
    QCOMPARE(contents->string(), QStringLiteral("Cup holds water"));
    QVERIFY_OK(context()->save());
    // Encrypting and decrypting replace the note's data: the file keeps
    // the last copy and no other, and every item's data is there.
    QCOMPARE(sqlite(QStringLiteral("SELECT count(*) FROM ZITEM WHERE ZBLOB IS NOT NULL AND ZBLOB NOT IN "
                                   "(SELECT Z_PK FROM ZBLOB)")),
             QStringLiteral("0"));
    // The reverse: data rows that no item points at. The inner IS NOT NULL is needed, because in
    // SQL a NOT IN over a list holding a NULL is never true; one item without data would make this
    // count 0 whatever the table holds.
    QCOMPARE(sqlite(QStringLiteral("SELECT count(*) FROM ZBLOB WHERE Z_PK NOT IN "
                                   "(SELECT ZBLOB FROM ZITEM WHERE ZBLOB IS NOT NULL)")),
             QStringLiteral("0"));
}

// A Close with "ask" holds the calls behind it while the edit window's sheet
// is up: the Count sent after it waits, unanswered, until the sheet is
// answered, and then is answered after the Close.
void tst_ScriptingOverTheBus::callWaitsBehindTheCloseSheet()
{
    // With autosave off the edit below stays unsaved, and the Close has something to ask about.
    UserDefaults::standardUserDefaults().setBool(OGEditWindowController::AutosaveSeparateEditorsKey, false);
    // The path is built from the uuid, so it still finds the note after its name is changed below;
    // notes["Jug"] would depend on the name. The quotes are part of the Python source it is put
    // into.
    const QString jug = QStringLiteral("'%1'").arg(ScriptObjectReference::itemPath(m_jug->uuid()));
    const BusReply opened = callOne("Open", "as", QStringLiteral("([%1],)").arg(jug));
    QVERIFY2(opened.ok, qPrintable(describe(opened)));
    // A QPointer, so the last check of this test can tell whether the window is still there.
    QPointer<OGEditWindowController> window = OGEditWindowController::openControllerForObjectID(m_jug->objectID());
    QVERIFY(window);
    window->item()->setValue(u"name", QStringLiteral("Pitcher"));
    // Confirms that the window holds an unsaved change; without one there would be no sheet to
    // wait behind.
    QVERIFY(window->canSave());

    std::unique_ptr<QProcess> client;
    bool countWaited = false;
    // Any text but the empty one will do: if the handler never runs, the comparison with an empty
    // array fails.
    QByteArray outputWhileSheetWasUp = "not shown";
    DialogScript dialogs;
    dialogs.answer([&](QDialog* dialog) {
        // The Count arrives and waits its turn behind the Close.
        countWaited = waitFor([&] { return m_bus->pendingCallCount() == 1; }, WaitMs);
        // Must be empty, since neither call may have been answered yet. Reading also takes the
        // output away from finish(), so a reply that came too early would be missing there.
        outputWhileSheetWasUp = client->readAllStandardOutput();
        ui::answerDialogWithButton(dialog, QStringLiteral("Cancel"));
    });
    // Sent with `asynchronous` set. A client that waited for the Close would never send the Count
    // while the sheet is up, and the handler's wait would run out.
    client = startClient({callLine("Close", "ass", QStringLiteral("([%1], 'ask')").arg(jug)),
                          callLine("Count", "s", QStringLiteral("('notes',)"))},
                         true);
    const QList<BusReply> replies = finish(*client);
    QCOMPARE(dialogs.records().size(), 1);
    QVERIFY(countWaited);
    QCOMPARE(outputWhileSheetWasUp, QByteArray());
    QCOMPARE(replies.size(), 2);
    // The index is the call's place in the list given to the client, counted from 0; checking 0
    // and then 1 fixes the order of the two answers.
    QCOMPARE(replies[0].index, 0);
    QCOMPARE(replies[0].name, ErrorPrefix + QStringLiteral("Cancelled"));
    QVERIFY2(replies[0].message.startsWith(QStringLiteral("-128: ")), qPrintable(replies[0].message));
    QCOMPARE(replies[1].index, 1);
    QVERIFY2(replies[1].ok && replies[1].value.startsWith(QStringLiteral("i:")), qPrintable(describe(replies[1])));
    // A cancelled Close leaves the window open. cleanup() closes it.
    QVERIFY(window);
}

// Files that cannot be imported (a FIFO, a link to /dev/zero: neither may
// be read) make OpenFiles answer the failure in its reply, with no alert
// that would hold this call and every later one; the next call is served.
void tst_ScriptingOverTheBus::openFilesThatFailAnswersAtOnce()
{
    // Both names end in .txt, but opening a FIFO to read blocks until something writes to it, and
    // /dev/zero never comes to an end. An import that tried to read either would hang.
    const QString fifo = m_scratch.filePath(QStringLiteral("pipe.txt"));
    const QString zero = m_scratch.filePath(QStringLiteral("zero.txt"));
    // mkfifo() and link() both fail when the name is already taken, so anything left there is
    // removed first.
    QFile::remove(fifo);
    QFile::remove(zero);
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), zero));
    // Runs also when a failed check returns early. Removing the link leaves its target alone.
    const auto removed = qScopeGuard([&] {
        QFile::remove(fifo);
        QFile::remove(zero);
    });

    // In this mode a dialog that nobody scripted is recorded, so an unexpected alert shows up in
    // the last check of the test.
    DialogScript dialogs(DialogScript::Unscripted::IsRecorded);
    const QList<BusReply> replies =
        call({callLine("OpenFiles", "as", QStringLiteral("(['%1', '%2'],)").arg(fifo, zero)),
              callLine("Count", "s", QStringLiteral("('notes',)"))});
    QCOMPARE(replies.size(), 2);
    QVERIFY2(!replies[0].ok, qPrintable(describe(replies[0])));
    QVERIFY2(replies[0].message.startsWith(QStringLiteral("-10000: Multiple files could not be imported.")),
             qPrintable(replies[0].message));
    QVERIFY2(replies[1].ok && replies[1].value.startsWith(QStringLiteral("i:")), qPrintable(describe(replies[1])));
    // value(0) gives an empty record when the list is empty, where at(0) would need an entry.
    QVERIFY2(dialogs.records().isEmpty(), qPrintable(dialogs.records().value(0).message));
}

// Turns an answer into the items it names, for one path as well as for a list of them, in the
// order of the answer. It searches for each "o:/…", takes the uuid from the path and looks the
// item up in the controller's context.
QList<ObjectRef> tst_ScriptingOverTheBus::itemsNamedBy(const QString& answer)
{
    QList<ObjectRef> items;
    // Object paths consist of letters, digits, "_" and "/", so a match ends by itself at the
    // bracket, comma or quote after it. The group leaves out the "o:".
    static const QRegularExpression path(QStringLiteral("o:(/[A-Za-z0-9_/]+)"));
    for (const QRegularExpressionMatch& match : path.globalMatch(answer)) {
        const QString uuid = ScriptObjectReference::uuidFromItemPath(match.captured(1));
        const QList<ObjectRef> found =
            fetchAll(*context(), QStringLiteral("Item"), QStringLiteral("uuid == %@"), {uuid});
        // A uuid that matches no item, or more than one, is passed over; services() then sees a
        // list shorter than the row expects and fails.
        if (found.size() == 1)
            items.append(found.first());
    }
    return items;
}

QList<tst_ScriptingOverTheBus::ServiceCase> tst_ScriptingOverTheBus::serviceTable()
{
    const QString notHandled = ErrorPrefix + QStringLiteral("NotHandled");
    const QString item = ItemPathPrefix;
    const QString items = QStringLiteral("ao[") + ItemPathPrefix;
    // Python source for a pasteboard with a single type. `bytes` has to be a complete Python
    // literal, such as b'Cone 6', quotes included.
    const auto pasteboard = [](const QString& type, const QString& bytes) {
        return QStringLiteral("(dbus.Dictionary({'%1': dbus.ByteArray(%2)}, signature='say'),)").arg(type, bytes);
    };
    // Python source for a list of (type, bytes) pairs; each entry comes without its parentheses.
    // The text is read twice, by C++ and by Python, so the four backslashes in the RTF row are two
    // in the Python source and one in the bytes sent.
    const auto contents = [](const QStringList& entries) {
        QStringList structs;
        for (const QString& entry : entries)
            structs.append(QStringLiteral("(%1)").arg(entry));
        return QStringLiteral("(dbus.Array([%1], signature='(say)'),)").arg(structs.join(u", "));
    };
    // The picture travels as hex digits, since raw PNG bytes could not stand inside the Python
    // source. The colours only make the three images differ.
    const auto png = [](QRgb colour) {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(colour);
        return QStringLiteral("'image/png', dbus.ByteArray(bytes.fromhex('%1'))")
            .arg(QString::fromLatin1(writtenByQt(image, "PNG").toHex()));
    };
    // Gives null unless exactly one item was made and its entity is `kind`. A cast of null is null
    // again, so one QVERIFY in the check covers a wrong number, a wrong entity and a wrong class.
    // The checks capture it by copy because they run after serviceTable() has returned.
    const auto one = [](const QList<ObjectRef>& made, const char* kind) -> ObjectRef {
        if (made.size() != 1)
            return nullptr;
        return made.first()->entity()->name() == QString::fromLatin1(kind) ? made.first() : nullptr;
    };
    // Only the marker goes into the table; services() puts in the address of the page when the row
    // runs.
    const QString pageURL = QStringLiteral("@PAGE@");

    return {
        {"text is a note",
         "Services.ImportText",
         "a{say}",
         pasteboard("text/plain", "b'Glaze notes\\nCone 6'"),
         0,
         item,
         {},
         1,
         0,
         [one](const QList<ObjectRef>& made) {
             auto note = std::dynamic_pointer_cast<OGNote>(one(made, "Note"));
             QVERIFY(note);
             // The text sent has a line break after "notes"; in the note's name it has become a
             // space.
             QCOMPARE(note->name(), QStringLiteral("Glaze notes Cone 6"));
         }},
        {"a URL as text is a bookmark",
         "Services.OpenContents",
         "a(say)",
         contents({QStringLiteral("'text/plain', dbus.ByteArray(b'%1')").arg(pageURL)}),
         1,
         items,
         {},
         1,
         0,
         [one, this](const QList<ObjectRef>& made) {
             auto bookmark = std::dynamic_pointer_cast<OGWebBookmark>(one(made, "WebBookmark"));
             QVERIFY(bookmark);
             // The bookmark must keep the address exactly as it was sent.
             QCOMPARE(bookmark->URLString(), m_web.url(QStringLiteral("/titled.html")));
         }},
        {"a URL as text is a web archive of its page when preferred",
         "Services.OpenContents",
         "a(say)",
         contents({QStringLiteral("'text/plain', dbus.ByteArray(b'%1')").arg(pageURL)}),
         2,
         items,
         {},
         1,
         0,
         [one](const QList<ObjectRef>& made) {
             auto archive = std::dynamic_pointer_cast<OGWebArchive>(one(made, "WebArchive"));
             QVERIFY(archive);
             // The page arrives from the loopback server after the answer.
             const ManagedObjectID id = archive->objectID();
             // Each look opens a context of its own on the store, so it reads what has been saved
             // and not what `archive` holds in memory. The object is found by its ID; if it is
             // missing, is another class or has no page yet, the result is empty and the poll goes
             // on.
             const auto stored = [id]() -> std::optional<WebArchive> {
                 OGManagedObjectContext fresh(OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
                 auto object = fresh.existingObjectWithID(id);
                 auto found = object ? std::dynamic_pointer_cast<OGWebArchive>(*object) : nullptr;
                 return found ? found->webArchive() : std::nullopt;
             };
             const auto pageHeld = [&stored] {
                 const std::optional<WebArchive> page = stored();
                 return page && page->mainResource().data().contains("<title>Kiln Notes</title>");
             };
             QTRY_VERIFY_WITH_TIMEOUT(pageHeld(), WaitMs);
         },
         true},
        {"a URL in rich text is a bookmark",
         "Services.OpenContents",
         "a(say)",
         contents({QStringLiteral("'text/rtf', dbus.ByteArray(b'{\\\\rtf1\\\\ansi %1}')").arg(pageURL)}),
         0,
         items,
         {},
         1,
         0,
         [one](const QList<ObjectRef>& made) {
             QVERIFY(std::dynamic_pointer_cast<OGWebBookmark>(one(made, "WebBookmark")));
         }},
        {"a file URL as text is a note",
         "Services.OpenContents",
         "a(say)",
         contents({QStringLiteral("'text/plain', dbus.ByteArray(b'file:///etc/hostname')")}),
         2,
         items,
         {},
         1,
         0,
         [one](const QList<ObjectRef>& made) {
             auto note = std::dynamic_pointer_cast<OGNote>(one(made, "Note"));
             QVERIFY(note);
             // The preference is 2 here, which makes web archives of page URLs, yet a file URL
             // stays plain text: it becomes the note's name and nothing is archived.
             QCOMPARE(note->name(), QStringLiteral("file:///etc/hostname"));
         }},
        {"text that only begins with a URL is a note",
         "Services.OpenContents",
         "a(say)",
         contents({QStringLiteral("'text/plain', dbus.ByteArray(b'%1\\nfired twice')").arg(pageURL)}),
         1,
         items,
         {},
         1,
         0,
         [one](const QList<ObjectRef>& made) { QVERIFY(std::dynamic_pointer_cast<OGNote>(one(made, "Note"))); }},
        {"a new web archive whatever the preference",
         "Services.NewWebArchive",
         "a{say}",
         pasteboard("text/plain", "b'@PAGE@'"),
         1,
         item,
         {},
         1,
         0,
         [one](const QList<ObjectRef>& made) {
             QVERIFY(std::dynamic_pointer_cast<OGWebArchive>(one(made, "WebArchive")));
         },
         true},
        {"import URL needs a URL",
         "Services.ImportURL",
         "a{say}",
         pasteboard("text/plain", "b'Cone 6'"),
         0,
         notHandled,
         QStringLiteral("-1708: The Import URL service could not create a new item."),
         0,
         1,
         {}},
        {"a bookmark needs a URL",
         "Services.NewBookmark",
         "a{say}",
         pasteboard("text/plain", "b'no link here'"),
         0,
         notHandled,
         QStringLiteral("-1708: The New Varnoth Bookmark service could not create a new item."),
         0,
         1,
         {}},
        {"three images are revealed together",
         "Services.OpenContents",
         "a(say)",
         contents({png(qRgb(255, 0, 0)), png(qRgb(0, 255, 0)), png(qRgb(0, 0, 255))}),
         0,
         items,
         {},
         3,
         0,
         [](const QList<ObjectRef>& made) {
             QCOMPARE(made.size(), 3);
             for (const ObjectRef& image : made)
                 QVERIFY(std::dynamic_pointer_cast<OGImageArchive>(image));
         }},
        {"an entry of another type ends the call", "Services.OpenContents", "a(say)",
         contents({QStringLiteral("'text/plain', dbus.ByteArray(b'First of two')"),
                   QStringLiteral("'application/x-kiln', dbus.ByteArray(b'?')"),
                   QStringLiteral("'text/plain', dbus.ByteArray(b'Never made')")}),
         0, notHandled, QStringLiteral("-1708: No service handler found for data in event."), 1, 0,
         [this](const QList<ObjectRef>&) {
             // The call failed, so its answer names no items and the store is searched by name.
             // The entry before the unknown type was made and kept; the one after it was never
             // reached.
             QCOMPARE(sqlite(QStringLiteral("SELECT count(*) FROM ZITEM WHERE ZNAME = 'First of two'")),
                      QStringLiteral("1"));
             QCOMPARE(sqlite(QStringLiteral("SELECT count(*) FROM ZITEM WHERE ZNAME = 'Never made'")),
                      QStringLiteral("0"));
         }},
        {"an image that cannot be read fails",
         "Services.ImportImage",
         "a{say}",
         pasteboard("image/png", "b'not a picture'"),
         0,
         notHandled,
         QStringLiteral("-1708: The Import Image service could not create new image"),
         0,
         1,
         {}},
        {"too many entries make nothing",
         "Services.OpenContents",
         "a(say)",
         QStringLiteral("(dbus.Array([('text/plain', dbus.ByteArray(b'x'))] * 101, signature='(say)'),)"),
         0,
         notHandled,
         QStringLiteral("-1708: Too many contents (at most 100)."),
         0,
         0,
         {}},
    };
}

void tst_ScriptingOverTheBus::services_data()
{
    QTest::addColumn<int>("row");
    const QList<ServiceCase> table = serviceTable();
    for (int row = 0; row < table.size(); ++row)
        QTest::newRow(table.at(row).name) << row;
}

// The services over the bus, each row in its own call: what each makes from
// the pasteboard or the contents it is given, with the preference that
// chooses between bookmark and web archive, its failures with the beeps
// they sound, and the reveal of what one call made.
void tst_ScriptingOverTheBus::services()
{
    QFETCH(int, row);
    const ServiceCase service = serviceTable().at(row);
    // Rows with 0 leave the preference as cleanup() left it, that is, unset.
    if (service.preferredURLBehavior)
        UserDefaults::standardUserDefaults().setInteger(OGServiceProvider::PreferredURLBehaviorKey,
                                                        service.preferredURLBehavior);
    const QString arguments =
        QString(service.arguments).replace(QStringLiteral("@PAGE@"), m_web.url(QStringLiteral("/titled.html")));
    const QString countItems = QStringLiteral("SELECT count(*) FROM ZITEM");
    // The library grows from row to row, so the rows compare with the count before the call and
    // not with a fixed number.
    const int itemsBefore = sqlite(countItems).toInt();
    const int revealsBefore = OGServiceProvider::sharedServiceProvider().revealCount();
    ui::resetBeepCount();

    // Made only for rows that expect the question, and before the call, so the answer is ready
    // whenever the question comes.
    std::optional<DialogScript> dialogs;
    if (service.asksForLocalPage)
        dialogs.emplace().answer("Download");
    const BusReply reply = callOne(service.method, service.signature, arguments);
    if (service.expected.startsWith(ErrorPrefix)) {
        QVERIFY2(!reply.ok && reply.name == service.expected, qPrintable(describe(reply)));
        QVERIFY2(reply.message.startsWith(service.message), qPrintable(reply.message));
    } else {
        QVERIFY2(reply.ok && reply.value.startsWith(service.expected), qPrintable(describe(reply)));
    }
    QCOMPARE(ui::beepCount(), service.beeps);
    // Nothing here saves the context, so the file's count can rise only if the service has saved
    // its items by the time the answer is in.
    QCOMPARE(sqlite(countItems).toInt(), itemsBefore + service.made);
    // An error names no items, even in the row where one was made before the failure; `made` is
    // then empty while service.made is 1.
    const QList<ObjectRef> made = reply.ok ? itemsNamedBy(reply.value) : QList<ObjectRef>();
    QCOMPARE(made.size(), reply.ok ? service.made : 0);

    // What one call made is revealed in one reveal, on the next turn: the
    // library window selects all of it.
    if (service.made > 0) {
        OGServiceProvider& provider = OGServiceProvider::sharedServiceProvider();
        // Both conditions are needed: the count shows that a reveal has happened and the empty
        // queue that nothing is left for another. The exact comparison after it then holds three
        // images to one reveal, not three.
        QTRY_VERIFY_WITH_TIMEOUT(provider.revealCount() > revealsBefore && provider.itemsToRevealQueue().isEmpty(),
                                 WaitMs);
        QCOMPARE(provider.revealCount(), revealsBefore + 1);
        if (reply.ok) {
            QList<ManagedObjectID> selected;
            for (const ObjectRef& object : mainWindow()->selectedItems())
                selected.append(object->objectID());
            for (const ObjectRef& object : made)
                QVERIFY(selected.contains(object->objectID()));
            // Each made item is selected and the sizes agree, so the selection is those items and
            // no others.
            QCOMPARE(selected.size(), made.size());
        }
    } else {
        // Nothing was made, so nothing may be waiting to be revealed either.
        QCOMPARE(OGServiceProvider::sharedServiceProvider().itemsToRevealQueue().size(), 0);
        QCOMPARE(OGServiceProvider::sharedServiceProvider().revealCount(), revealsBefore);
    }
    if (service.check)
        service.check(made);
    if (service.asksForLocalPage) {
        // Checked last, because the question belongs to the page's download, which may still be
        // under way after the call has been answered.
        QVERIFY(dialogs->waitForDialogs(1, WaitMs));
        QVERIFY(dialogs->records().first().informativeText.contains(QStringLiteral("127.0.0.1")));
        QTRY_COMPARE_WITH_TIMEOUT(dialogs->unusedAnswers(), 0, WaitMs);
    }
}

// Two services called in one turn of the event loop are revealed in one
// reveal, on the next turn: the library window then selects both.
void tst_ScriptingOverTheBus::servicesOfOneTurnAreRevealedTogether()
{
    OGServiceProvider& provider = OGServiceProvider::sharedServiceProvider();
    const int revealsBefore = provider.revealCount();
    QMimeData saucer, teapot;
    saucer.setText(QStringLiteral("Saucer"));
    teapot.setText(QStringLiteral("Teapot"));
    // Called directly and not over the bus, so the event loop cannot turn between the two calls.
    const OGServiceProvider::Result first = provider.performImportTextService(saucer);
    const OGServiceProvider::Result second = provider.performImportTextAsNoteService(teapot);
    // error() is meant only for a result that failed, so the message is asked for only then.
    QVERIFY2(first, qPrintable(first ? QString() : first.error()));
    QVERIFY2(second, qPrintable(second ? QString() : second.error()));
    // The queue and the later selection are compared with these same IDs, so they must already be
    // the final ones.
    QVERIFY(!first->isTemporary() && !second->isTemporary());
    // Both items wait in the order of the calls, and the check after this one shows that no reveal
    // has run yet.
    QCOMPARE(provider.itemsToRevealQueue(), (QList<ManagedObjectID>{*first, *second}));
    QCOMPARE(provider.revealCount(), revealsBefore);

    QTRY_VERIFY_WITH_TIMEOUT(provider.revealCount() > revealsBefore && provider.itemsToRevealQueue().isEmpty(), WaitMs);
    QCOMPARE(provider.revealCount(), revealsBefore + 1);
    QList<ManagedObjectID> selected;
    for (const ObjectRef& object : mainWindow()->selectedItems())
        selected.append(object->objectID());
    QCOMPARE(selected.size(), 2);
    QVERIFY(selected.contains(*first) && selected.contains(*second));
}

// What a clipboard offers as one Open Contents entry: an image of a type Qt
// reads first (in the clipboard's order), then plain text, then RTF.
void tst_ScriptingOverTheBus::clipboardContents_data()
{
    using Formats = QList<std::pair<QString, QByteArray>>;
    // A list of pairs and not a map, because the clipboard's order is part of what is tested.
    // clipboardContents() must fetch the column with this same type.
    QTest::addColumn<Formats>("formats");
    QTest::addColumn<bool>("qtImage");
    // An empty type stands for a clipboard that offers nothing usable.
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("data");

    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(qRgb(10, 20, 30));
    const QByteArray png = writtenByQt(image, "PNG");
    const QByteArray jpeg = writtenByQt(image, "JPEG");
    const QByteArray rtf("{\\rtf1\\ansi Kiln}");
    QTest::newRow("an image before text")
        << Formats{{QStringLiteral("text/plain"), "Kiln"}, {QStringLiteral("image/png"), png}} << false << "image/png"
        << png;
    QTest::newRow("the clipboard's first image")
        << Formats{{QStringLiteral("image/jpeg"), jpeg}, {QStringLiteral("image/png"), png}} << false << "image/jpeg"
        << jpeg;
    QTest::newRow("an image Qt does not read is passed over")
        << Formats{{QStringLiteral("image/x-portable-kiln"), "P9"}, {QStringLiteral("text/plain"), "Kiln"}} << false
        << "text/plain" << QByteArray("Kiln");
    QTest::newRow("plain text before RTF")
        << Formats{{QStringLiteral("text/rtf"), rtf}, {QStringLiteral("text/plain"), "Kiln"}} << false << "text/plain"
        << QByteArray("Kiln");
    QTest::newRow("RTF") << Formats{{QStringLiteral("text/rtf"), rtf}} << false << "text/rtf" << rtf;
    // The data column is empty because the exact PNG bytes are not compared; the test decodes them
    // and compares the picture.
    QTest::newRow("Qt's own image as PNG") << Formats{} << true << "image/png" << QByteArray();
    QTest::newRow("nothing usable") << Formats{{QStringLiteral("application/x-kiln"), "?"}} << false << QString()
                                    << QByteArray();
}

void tst_ScriptingOverTheBus::clipboardContents()
{
    using Formats = QList<std::pair<QString, QByteArray>>;
    QFETCH(Formats, formats);
    QFETCH(bool, qtImage);
    QFETCH(QString, type);
    QFETCH(QByteArray, data);

    QMimeData clipboard;
    // The formats are added in the row's order, which decides between the PNG and the JPEG.
    for (const auto& [format, bytes] : formats)
        clipboard.setData(format, bytes);
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(qRgb(200, 100, 0));
    // Puts the image in as Qt's own image data, without any encoded bytes from this test; the
    // entry's PNG has to be written from it.
    if (qtImage)
        clipboard.setImageData(image);
    const QList<OGServiceProvider::Content> contents = OGServiceProvider::contentsOfPasteboard(clipboard);
    if (type.isEmpty()) {
        QVERIFY(contents.isEmpty());
        return;
    }
    QCOMPARE(contents.size(), 1);
    QCOMPARE(contents.first().mimeType, type);
    if (qtImage)
        QCOMPARE(QImage::fromData(contents.first().data, "PNG").convertToFormat(QImage::Format_RGB32), image);
    else
        QCOMPARE(contents.first().data, data);
}

// The application here has no Quick Input helper: the panel reads as
// hidden, and a script that shows it gets the alert that the helper cannot
// be reached, while its call waits; the call then succeeds.
void tst_ScriptingOverTheBus::quickInputPanelWithoutItsHelper()
{
    QCOMPARE(callOne("Get", "s", QStringLiteral("('scriptingQuickInputPanel/visible',)")).value,
             QStringLiteral("b:false"));
    DialogScript dialogs;
    // Two answers for two alerts: Open and Set each try to show the panel, and each meets the
    // missing helper.
    dialogs.answer(QStringLiteral("OK")).answer(QStringLiteral("OK"));
    const QList<BusReply> replies =
        call({callLine("Open", "as", QStringLiteral("(['scriptingQuickInputPanel'],)")),
              callLine("Set", "sv", QStringLiteral("('scriptingQuickInputPanel/visible', True)"))});
    QCOMPARE(replies.size(), 2);
    for (const BusReply& reply : replies)
        QVERIFY2(reply.ok, qPrintable(describe(reply)));
    QCOMPARE(dialogs.records().size(), 2);
    for (const auto& record : dialogs.records())
        QCOMPARE(record.informativeText, QStringLiteral("Varnoth could not communicate with the Quick Input Helper."));
    // Both calls succeeded, and still the panel reads as hidden.
    QCOMPARE(callOne("Get", "s", QStringLiteral("('scriptingQuickInputPanel/visible',)")).value,
             QStringLiteral("b:false"));
}

// "selection" names what the front window has selected: the library
// window's selected items, the item of an edit window once that one is in
// front, and the library window's again when it comes back to the front;
// the library window's own "selection" stays its own meanwhile.
void tst_ScriptingOverTheBus::selectionFollowsTheFrontWindow()
{
    UserDefaults::standardUserDefaults().setBool(OGEditWindowController::AutosaveSeparateEditorsKey, false);
    const QString jugPath = ScriptObjectReference::itemPath(m_jug->uuid());
    const QString cupPath = ScriptObjectReference::itemPath(m_cup->uuid());
    // Makes the Jug the library window's selection, which it has to keep through all the steps
    // below.
    const BusReply revealed = callOne("Reveal", "as", QStringLiteral("(['%1'],)").arg(jugPath));
    QVERIFY2(revealed.ok, qPrintable(describe(revealed)));
    QMainWindow* library = mainWindow()->window();
    mainWindow()->itemsTableView()->setFocus(Qt::OtherFocusReason);
    // Asks the platform for activation, sets the active window in Qt as well for platforms that do
    // not grant it, and waits. The result is false when the window did not become active in time,
    // and callers verify it.
    auto bringToFront = [](QWidget* window) {
        window->raise();
        window->activateWindow();
        QApplication::setActiveWindow(window);
        return QTest::qWaitForWindowActive(window);
    };
    QVERIFY(bringToFront(library));

    const BusReply opened = callOne("Open", "as", QStringLiteral("(['%1'],)").arg(cupPath));
    QVERIFY2(opened.ok, qPrintable(describe(opened)));
    QPointer<OGEditWindowController> cup = OGEditWindowController::openControllerForObjectID(m_cup->objectID());
    // The steps below take this window's pointer, so it must exist before they are built.
    QVERIFY(cup);

    struct Step
    {
        QWidget* front;
        QString selected; // the item "selection" names
        QString other;    // an item it must not name
    };
    // Edit window, library, edit window again: the last step repeats the first, so a "selection"
    // that stayed with the library after its return would be noticed.
    const Step steps[] = {
        {cup->window(), cupPath, jugPath},
        {library, jugPath, cupPath},
        {cup->window(), cupPath, jugPath},
    };
    for (const Step& step : steps) {
        QVERIFY(bringToFront(step.front));
        // One client asks both questions, so both are answered with the same window in front.
        const QList<BusReply> replies =
            call({callLine("Get", "s", QStringLiteral("('selection',)")),
                  callLine("Get", "s", QStringLiteral("('browserWindows[1]/selection',)"))});
        QCOMPARE(replies.size(), 2);
        for (const BusReply& reply : replies)
            QVERIFY2(reply.ok, qPrintable(describe(reply)));
        const QString& selection = replies[0].value;
        QVERIFY2(selection.contains(step.selected) && !selection.contains(step.other), qPrintable(selection));
        // The same in every step: the library window's own selection is the Jug, whichever window
        // is in front.
        QVERIFY2(replies[1].value.contains(jugPath) && !replies[1].value.contains(cupPath),
                 qPrintable(replies[1].value));
    }
}

// The class with Q_OBJECT is declared in this .cpp, so the code moc makes for it has to be
// included here, after the class.
VARNOTH_TEST_MAIN(tst_ScriptingOverTheBus)
#include "tst_ScriptingOverTheBus.moc"
