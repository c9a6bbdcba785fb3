// The editor's "View with" command on a real note: the desktop's default
// application for its exported file, found through a desktop entry in the
// test's own XDG folders whose Exec records the files it was given. The
// exported file lies in a folder only the user may enter, and the folder is
// gone once the application quits.
#include "RecordingViewers.h"
#include "editors/OGEditViewController.h"
#include "editors/OGExternalViewer.h"

#include "interchange/OGInterchangeServices.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "platform/ui/ValidatedItem.h"
#include "store/OGPersistentStoreManager.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

namespace {

int modeOf(const QString& path)
{
    struct stat status = {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

ui::ValidatedItem validated(OGEditViewController& controller, bool inMainMenu)
{
    ui::ValidatedItem item;
    item.action = QStringLiteral("openInExternalViewer");
    item.kind = ui::ValidatedItem::Kind::MenuItem;
    item.inMainMenu = inMainMenu;
    controller.validateItem(item);
    return item;
}

} // namespace

class tst_OGEditViewControllerExternalViewer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void menuNamesTheViewer();
    // Last: it quits the application.
    void exportLiesInAPrivateFolderGoneAfterQuit();

private:
    QTemporaryDir m_files;
    QString m_record;
    std::unique_ptr<OGManagedObjectContext> m_context;

private:
    TestServices m_services;
};

void tst_OGEditViewControllerExternalViewer::initTestCase()
{
    // Without a session bus GIO would start one through the X server named
    // here, and it would outlive the test.
    qunsetenv("DISPLAY");
    m_services.install(&OGClippingFileServices::install, OGInterchangeServices::clippingFileServices());
    QVERIFY(m_files.isValid());
    const QString script = RecordingViewers::writeScript(m_files.path());
    QVERIFY(!script.isEmpty());
    m_record = m_files.filePath(QStringLiteral("opened.txt"));
    QVERIFY(RecordingViewers::install(QStringLiteral("varnoth-kiln-reader.desktop"), QStringLiteral("Kiln Reader"),
                                      script, m_record, QStringLiteral("text/plain;")));
    QVERIFY(RecordingViewers::setDefaults("text/plain=varnoth-kiln-reader.desktop\n"));
    m_context = std::make_unique<OGManagedObjectContext>(
        OGPersistentStoreManager::sharedManager().persistentStoreCoordinator());
}

void tst_OGEditViewControllerExternalViewer::menuNamesTheViewer()
{
    OGEditViewController editor(QStringLiteral("Viewer"));
    editor.view();
    auto note = std::dynamic_pointer_cast<OGNote>(m_context->insertNewObject(QStringLiteral("Note")));
    editor.setControllerContent(note);
    const ui::ValidatedItem inContextMenu = validated(editor, false);
    QVERIFY(inContextMenu.enabled);
    QCOMPARE(inContextMenu.text, QStringLiteral("View with Kiln Reader"));
    const ui::ValidatedItem inMenuBar = validated(editor, true);
    QCOMPARE(inMenuBar.text, QStringLiteral("View with Kiln Reader"));
    QVERIFY(inMenuBar.icon.isNull());

    // A kind no other program shows.
    editor.setControllerContent(m_context->insertNewObject(QStringLiteral("Password")));
    const ui::ValidatedItem password = validated(editor, false);
    QVERIFY(!password.enabled);
    QCOMPARE(password.text, QStringLiteral("View with External Viewer"));
}

void tst_OGEditViewControllerExternalViewer::exportLiesInAPrivateFolderGoneAfterQuit()
{
    OGEditViewController editor(QStringLiteral("Viewer"));
    editor.view();
    auto note = std::dynamic_pointer_cast<OGNote>(m_context->insertNewObject(QStringLiteral("Note")));
    note->setName(QStringLiteral("Firing schedule"));
    QVERIFY_OK(note->setAttributedStringValue(AttributedString(QStringLiteral("Cone 6, hold 10 minutes."))));
    editor.setControllerContent(note);

    QVERIFY(editor.performAction(QStringLiteral("openInExternalViewer"), nullptr));
    QVERIFY(waitFor([&] { return QFileInfo::exists(m_record); }, 20000));
    QFile record(m_record);
    QVERIFY(record.open(QIODevice::ReadOnly));
    const QStringList opened = QString::fromUtf8(record.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(opened.size(), 1);
    const QString file = opened.first();
    QFile exported(file);
    QVERIFY(exported.open(QIODevice::ReadOnly));
    QVERIFY(exported.readAll().contains("Cone 6, hold 10 minutes."));

    // $XDG_RUNTIME_DIR/<ours>/<one export>/<file>, both folders the user's alone.
    const QString exportFolder = QFileInfo(file).absolutePath();
    const QString ours = OGExternalViewerExportsFolder();
    QCOMPARE(QFileInfo(exportFolder).absolutePath(), ours);
    QCOMPARE(QFileInfo(ours).absolutePath(), QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).absolutePath());
    QCOMPARE(modeOf(ours), 0700);
    QCOMPARE(modeOf(exportFolder), 0700);

    // A second export gets a folder of its own.
    QFile::remove(m_record);
    QVERIFY(editor.performAction(QStringLiteral("openInExternalViewer"), nullptr));
    QVERIFY(waitFor([&] { return QFileInfo::exists(m_record); }, 20000));
    QFile secondRecord(m_record);
    QVERIFY(secondRecord.open(QIODevice::ReadOnly));
    const QString second = QString::fromUtf8(secondRecord.readAll()).trimmed();
    QVERIFY(QFileInfo::exists(second));
    QVERIFY(QFileInfo(second).absolutePath() != exportFolder);

    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    QVERIFY(!QFileInfo::exists(ours));
}

VARNOTH_TEST_MAIN(tst_OGEditViewControllerExternalViewer)
#include "tst_OGEditViewControllerExternalViewer.moc"
