// The desktop's default applications, found and started through real
// desktop entries, a mimeapps.list and a MIME package in the test's own XDG
// folders, the way the file manager would find them.
#include "platform/desktop/DesktopApplications.h"

#include "platform/core/PlugIns.h"
#include "platform/desktop/DesktopApplicationsEngine.h"

#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using desktop::DesktopApplication;

namespace {

// initTestCase() writes the entries under these two IDs and names them again in mimeapps.list, and
// the cases compare against the same strings. An ID is the entry's file name in the applications
// folder, suffix included.
const QString viewerID = QStringLiteral("varnoth-test-viewer.desktop");
const QString themedID = QStringLiteral("varnoth-themed-viewer.desktop");
const QString madeUpType = QStringLiteral("application/x-varnoth-test");

// Comparing the count that write() returns with the full size makes a short write fail as well as
// an error, which gives -1.
bool writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// An unreadable file and an empty one look the same here, so launchAndRecord() waits until the
// record exists before it reads.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The cases share one set of fixtures, written once by initTestCase(): two entries that claim
// overlapping types, the list that picks the default between them, and one icon for each. The
// viewer's command is a script that writes its arguments to a record file, which is how a launch
// is checked from outside.
class DesktopApplicationsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the cases, and a failure here keeps the cases from running.
    void initTestCase();

    void defaultForContentType_data();
    void defaultForContentType();
    void defaultForFile_data();
    void defaultForFile();
    void iconFromFileOrTheme();
    void launchHandsOverTheFiles();
    void launchUnknownApplicationFails();
    void withoutGIONothingIsOfferedOrLaunched();

private:
    // The paths the viewer's command received, one per line, once it has run.
    QStringList launchAndRecord(const QList<QUrl>& files);

    // Holds the script, its record, the icon file and the documents the cases open; it is deleted
    // together with the test object.
    QTemporaryDir m_files;
    QString m_record;
    QString m_iconPath;
    // Stays false when update-mime-database is not installed; defaultForFile() then skips the row
    // that needs the made-up type's name pattern.
    bool m_mimePackage = false;
};

void DesktopApplicationsTest::initTestCase()
{
    // Starting an application announces it on the session bus; with none
    // running, GIO would start one through the X server named here, and it
    // would outlive the test.
    qunsetenv("DISPLAY");
    QVERIFY(m_files.isValid());
    // Both variables must be set before the test starts: an unset one reads as an empty string,
    // and the paths below would begin at the root, as in "/applications/".
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");

    // The viewer records the arguments it was started with; it writes beside
    // the record and renames, so a reader never sees half of it.
    m_record = m_files.filePath(QStringLiteral("arguments.txt"));
    const QString script = m_files.filePath(QStringLiteral("viewer.sh"));
    // arg() fills all three %1 places with the record's path and leaves printf's %s alone. The
    // path stands between single quotes, so it must not contain one. Started with two files, the
    // script writes two lines.
    QVERIFY(writeFile(
        script,
        QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.part'\nmv '%1.part' '%1'\n").arg(m_record).toUtf8()));
    // The entry's Exec names the script itself, so it needs the execute bit to be started.
    QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    m_iconPath = m_files.filePath(QStringLiteral("viewer-icon.png"));
    // One plain colour for each icon, red here and blue for the themed one, lets
    // iconFromFileOrTheme() tell from a single pixel which image it got.
    QImage iconImage(16, 16, QImage::Format_ARGB32);
    iconImage.fill(Qt::red);
    QVERIFY(iconImage.save(m_iconPath));

    const QString applications = data + QStringLiteral("/applications/");
    // %F is no numbered place, so arg() leaves it in the entry. It stands for the whole list of
    // files, so two files reach the script in one start; with one start for each file, the later
    // record would replace the earlier one.
    QVERIFY(writeFile(applications + viewerID, QStringLiteral("[Desktop Entry]\nType=Application\nName=Test Viewer\n"
                                                              "Exec=%1 %F\nIcon=%2\nTerminal=false\n"
                                                              "MimeType=%3;application/pdf;\n")
                                                   .arg(script, m_iconPath, madeUpType)
                                                   .toUtf8()));
    // A second viewer that claims the same types but is not the default, and
    // names its icon by a theme name.
    QVERIFY(
        writeFile(applications + themedID, QStringLiteral("[Desktop Entry]\nType=Application\nName=Themed Viewer\n"
                                                          "Exec=%1 %F\nIcon=varnoth-test-icon\nTerminal=false\n"
                                                          "MimeType=%2;application/pdf;application/x-varnoth-themed;\n")
                                               .arg(script, madeUpType)
                                               .toUtf8()));
    // Both entries claim application/pdf, so it is this list that decides for the first viewer.
    // The themed type goes to the second one, which shows that the answer follows the list and not
    // merely one favoured entry.
    QVERIFY(writeFile(config + QStringLiteral("/mimeapps.list"),
                      QStringLiteral("[Default Applications]\n%1=%2\napplication/pdf=%2\n"
                                     "application/x-varnoth-themed=%3\n")
                          .arg(madeUpType, viewerID, themedID)
                          .toUtf8()));
    QImage themed(16, 16, QImage::Format_ARGB32);
    themed.fill(Qt::blue);
    // QImage::save() makes no folders, so the theme's folder has to exist first. Its name, 16x16,
    // matches the size of the image.
    QVERIFY(QDir().mkpath(data + QStringLiteral("/icons/hicolor/16x16/apps")));
    QVERIFY(themed.save(data + QStringLiteral("/icons/hicolor/16x16/apps/varnoth-test-icon.png")));

    // The made-up type's file name pattern, compiled as the desktop does.
    if (toolInstalled(QStringLiteral("update-mime-database"))) {
        // The source goes into the "packages" folder, while the tool below is given the "mime"
        // folder above it, where it writes the compiled result.
        QVERIFY(writeFile(data + QStringLiteral("/mime/packages/varnoth-test.xml"),
                          QStringLiteral("<?xml version=\"1.0\"?>\n<mime-info "
                                         "xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                                         "<mime-type type=\"%1\"><comment>Test file</comment>"
                                         "<glob pattern=\"*.vntest\"/></mime-type>\n</mime-info>\n")
                              .arg(madeUpType)
                              .toUtf8()));
        const ProcessResult compiled =
            runProcess(QStringLiteral("update-mime-database"), {data + QStringLiteral("/mime")});
        QVERIFY2(compiled.ok(), compiled.report().constData());
        // Reached only when the tool succeeded; a failed run ends the set-up at the check above.
        m_mimePackage = true;
    }
}

void DesktopApplicationsTest::defaultForContentType_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("expectedID");
    QTest::addColumn<QString>("expectedName");

    QTest::newRow("made-up type") << madeUpType << viewerID << QStringLiteral("Test Viewer");
    QTest::newRow("pdf, over the other viewer")
        << QStringLiteral("application/pdf") << viewerID << QStringLiteral("Test Viewer");
    QTest::newRow("another default") << QStringLiteral("application/x-varnoth-themed") << themedID
                                     << QStringLiteral("Themed Viewer");
    // No entry's MimeType line names this type. An empty expected ID means that no application may
    // be offered.
    QTest::newRow("type nobody opens") << QStringLiteral("application/x-varnoth-unclaimed") << QString() << QString();
    QTest::newRow("no type") << QString() << QString() << QString();
}

void DesktopApplicationsTest::defaultForContentType()
{
    QFETCH(QString, type);
    QFETCH(QString, expectedID);
    QFETCH(QString, expectedName);

    const auto application = desktop::defaultApplicationForContentType(type);
    // Checks presence before content: for "no type" the expected ID is empty, so has_value() must
    // be false, and the block below is passed over.
    QCOMPARE(application.has_value(), !expectedID.isEmpty());
    if (application) {
        QCOMPARE(application->id, expectedID);
        QCOMPARE(application->name, expectedName);
    }
}

void DesktopApplicationsTest::defaultForFile_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("expectedID");

    const QByteArray pdf = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
    // Three bytes that say nothing about the type, so the answer has to come from the ".vntest"
    // suffix.
    QTest::newRow("made-up type by name")
        << QStringLiteral("notes.vntest") << QByteArray("\x01\x02\x03", 3) << viewerID;
    QTest::newRow("pdf by name") << QStringLiteral("Report.pdf") << pdf << viewerID;
    // No suffix here, so only the "%PDF-" at the start of the contents can give the type.
    QTest::newRow("pdf by content alone") << QStringLiteral("document") << pdf << viewerID;
    // The length is given because the data starts with a zero byte; taken as a plain C string it
    // would be empty.
    QTest::newRow("unknown binary") << QStringLiteral("blob.vnunknown") << QByteArray("\x00\x01\xfe\xff", 4)
                                    << QString();
    // The "missing/" prefix tells defaultForFile() not to write the file, so the name alone must
    // be enough.
    QTest::newRow("missing file named pdf") << QStringLiteral("missing/gone.pdf") << QByteArray() << viewerID;
}

void DesktopApplicationsTest::defaultForFile()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, contents);
    QFETCH(QString, expectedID);
    if (fileName.endsWith(QStringLiteral(".vntest")) && !m_mimePackage)
        QSKIP_MISSING_TOOL("update-mime-database is not installed");

    const QString path = m_files.filePath(fileName);
    if (!fileName.startsWith(QStringLiteral("missing/")))
        QVERIFY(writeFile(path, contents));
    const auto application = desktop::defaultApplicationForFile(path);
    // No application is turned into an empty string, which matches the rows with an empty expected
    // ID.
    QCOMPARE(application ? application->id : QString(), expectedID);
}

void DesktopApplicationsTest::iconFromFileOrTheme()
{
    // An entry's icon file is read as it is.
    const auto byFile = desktop::defaultApplicationForContentType(madeUpType);
    QVERIFY(byFile);
    QVERIFY(!byFile->icon.isNull());
    // Pixel (8, 8) lies in the middle of the 16 by 16 image, away from any edge that scaling might
    // blend.
    QCOMPARE(byFile->icon.pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::red));

    // A theme name is looked up in the icon theme (hicolor under the data folder).
    const auto byTheme = desktop::defaultApplicationForContentType(QStringLiteral("application/x-varnoth-themed"));
    QVERIFY(byTheme);
    QVERIFY(!byTheme->icon.isNull());
    QCOMPARE(byTheme->icon.pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::blue));
}

QStringList DesktopApplicationsTest::launchAndRecord(const QList<QUrl>& files)
{
    // A record left by an earlier launch would satisfy the wait below at once and pass for the new
    // one.
    QFile::remove(m_record);
    const auto launched = desktop::launchApplication(viewerID, files);
    if (!launched) {
        qWarning() << launched.error().debugDescription();
        // The bracketed words can equal no expected path, so the caller's comparison fails and
        // shows which step went wrong.
        return {QStringLiteral("<launch failed>")};
    }
    // A successful launch does not mean that the script has finished, so the record is awaited for
    // up to 20 seconds.
    if (!waitFor([&] { return QFileInfo::exists(m_record); }, 20000))
        return {QStringLiteral("<never ran>")};
    // The script ends each path with a newline, so "a\nb\n" splits into "a", "b" and an empty
    // part, which is dropped.
    return QString::fromUtf8(readFile(m_record)).split(u'\n', Qt::SkipEmptyParts);
}

void DesktopApplicationsTest::launchHandsOverTheFiles()
{
    // Names with spaces and letters outside ASCII travel as URLs and must
    // arrive as the same paths.
    const QString first = m_files.filePath(QStringLiteral("Récit du jour 1.pdf"));
    // An unescaped "#" would start a URL's fragment and cut the name short; QUrl::fromLocalFile()
    // keeps it in the path.
    const QString second = m_files.filePath(QStringLiteral("notes #2.vntest"));
    QVERIFY(writeFile(first, "%PDF-1.4\n"));
    QVERIFY(writeFile(second, "text"));

    QCOMPARE(launchAndRecord({QUrl::fromLocalFile(first)}), QStringList{first});
    // Both paths must stand in one record and in the order given, so this also checks that they
    // went to a single start.
    QCOMPARE(launchAndRecord({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)}), (QStringList{first, second}));
}

void DesktopApplicationsTest::launchUnknownApplicationFails()
{
    const auto missing =
        desktop::launchApplication(QStringLiteral("varnoth-not-installed.desktop"), {QUrl::fromLocalFile(m_record)});
    QVERIFY(!missing);
    // The message has to name the entry that was asked for, so that a user can tell what is
    // missing.
    QVERIFY(missing.error().localizedDescription().contains(QStringLiteral("varnoth-not-installed.desktop")));
    QVERIFY(!desktop::launchApplication(QString(), {}));
}

void DesktopApplicationsTest::withoutGIONothingIsOfferedOrLaunched()
{
    // As in the program when its "gio" plug-in cannot be loaded: this test
    // program has none beside it, so taking the linked engine away leaves
    // the face without one.
    const auto* linked = desktop::DesktopApplicationsEngines::registeredEngine();
    // This pointer is what gets put back afterwards; a null one would leave the last check below
    // without an engine.
    QVERIFY2(linked, "the engine this program links did not register itself");
    TestServices withoutEngine;
    withoutEngine.atEnd([linked] { desktop::DesktopApplicationsEngines::setEngine(linked); });
    withoutEngine.install(&desktop::DesktopApplicationsEngines::setEngine, nullptr);
    const auto application = desktop::defaultApplicationForContentType(madeUpType);
    const auto byFile = desktop::defaultApplicationForFile(m_files.filePath(QStringLiteral("Report.pdf")));
    const auto launched = desktop::launchApplication(viewerID, {QUrl::fromLocalFile(m_record)});
    // The engine goes back before the results are checked, because a failing QVERIFY returns from
    // the function at once.
    withoutEngine.end();

    QVERIFY(!application);
    QVERIFY(!byFile);
    QVERIFY(!launched);
    QCOMPARE(launched.error().domain(), desktop::ApplicationsErrorDomain);
    QCOMPARE(launched.error().code(), qint64(desktop::ApplicationsUnavailableError));
    // The error is checked in layers: the outer one says that applications are unavailable and its
    // reason names the library, while the underlying one comes from the plug-in loader.
    QVERIFY2(launched.error().localizedFailureReason().contains(QStringLiteral("libvarnoth-gio.so")),
             qPrintable(launched.error().debugDescription()));
    QVERIFY(launched.error().underlyingError().has_value());
    QCOMPARE(launched.error().underlyingError()->domain(), PlugIns::ErrorDomain);
    // The engine back, the answers are back.
    QVERIFY(desktop::defaultApplicationForContentType(madeUpType));
}

VARNOTH_TEST_MAIN(DesktopApplicationsTest)
#include "tst_DesktopApplications.moc"
