// The login items over real autostart entries in the test's own
// XDG_CONFIG_HOME: what counts as the program's item, adding and removing
// it, and the change notice on a later turn.
#include "shell/OGLoginItemsManager.h"

#include "platform/core/NotificationCenter.h"
#include "platform/desktop/AutostartEntries.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace loginitemstest {

// Makes the missing parent folders first, because QFile::open creates a file but no folders, and
// init() has removed the autostart folder. An existing file is overwritten. False means the file
// could not be opened or took fewer bytes than given.
bool writeEntryFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

QString entryPath(const QString& name)
{
    return desktop::autostartFolder() + u'/' + name;
}

} // namespace loginitemstest

using loginitemstest::entryPath;
using loginitemstest::writeEntryFile;

// initTestCase() runs once and makes the program file. init() runs before each test and each data
// row, so they all start without an autostart folder and with a restarted manager. The tests
// change entries through the manager or by writing files, then check both its answers and the
// entries on disk.
class OGLoginItemsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void addRemoveAndFind();
    void addingTwiceChangesOnlyTheHideFlag();
    void onlyTheExactPathMatches_data();
    void onlyTheExactPathMatches();
    void deletedEntriesCountAsAbsent();
    void changesArePostedOnALaterTurn();

private:
    QString m_program;
    QTemporaryDir m_files;
    StartsAfresh<&OGLoginItemsManager::resetSharedManager> m_manager;
};

void OGLoginItemsTest::initTestCase()
{
    QVERIFY(m_files.isValid());
    // The space in "My Apps" tests the quoting of the Exec line. Split at the space, the entry
    // would have two arguments, ".../My" and "Apps/Varnoth", and the comparisons with a single
    // m_program would fail.
    m_program = m_files.filePath(QStringLiteral("My Apps/Varnoth"));
    QVERIFY(writeEntryFile(m_program, "#!/bin/sh\n"));
}

void OGLoginItemsTest::init()
{
    // The folder goes before the manager is restarted, so the new manager starts with no folder at
    // all. changesArePostedOnALaterTurn() depends on that.
    QDir(desktop::autostartFolder()).removeRecursively();
    m_manager.restart();
}

void OGLoginItemsTest::addRemoveAndFind()
{
    OGLoginItemsManager* manager = OGLoginItemsManager::sharedManager();
    QVERIFY(manager);
    QVERIFY(!manager->hasLoginItemWithPath(m_program));
    // Removing what is not there does nothing.
    manager->removeLoginItemWithPath(m_program);

    manager->addLoginItemWithPath(m_program, false);
    QVERIFY(manager->hasLoginItemWithPath(m_program));
    // The item is identified by the full path of its entry file, not by the program's path.
    QCOMPARE(manager->loginItemWithPath(m_program), entryPath(OGLoginItemsManager::EntryFileName));
    QCOMPARE(desktop::autostartEntries().front().arguments, QStringList{m_program});

    manager->removeLoginItemWithPath(m_program);
    QVERIFY(!manager->hasLoginItemWithPath(m_program));
    // Removing deletes the file itself. An entry left behind with Hidden=true would also count as
    // absent, so the check above is not enough.
    QVERIFY(!QFile::exists(entryPath(OGLoginItemsManager::EntryFileName)));
}

void OGLoginItemsTest::addingTwiceChangesOnlyTheHideFlag()
{
    OGLoginItemsManager* manager = OGLoginItemsManager::sharedManager();
    manager->addLoginItemWithPath(m_program, false);
    manager->addLoginItemWithPath(m_program, true);
    std::vector<desktop::AutostartEntry> entries = desktop::autostartEntries();
    // The second call has to rewrite the first entry: still one file, now with the hide argument
    // after the program.
    QCOMPARE(entries.size(), size_t(1));
    QCOMPARE(entries.front().arguments, QStringList({m_program, OGLoginItemsManager::HiddenArgument}));

    // The user's own entry for the program is the item: it keeps its name
    // and its other lines, and none of ours is added beside it.
    QDir(desktop::autostartFolder()).removeRecursively();
    // The manager is not restarted after the folder is emptied, so the next add has to find this
    // file on disk.
    const QString own = entryPath(QStringLiteral("my-varnoth.desktop"));
    QVERIFY(writeEntryFile(own, "[Desktop Entry]\nType=Application\nName=Mine\nExec=\"" + m_program.toUtf8()
                                    + "\" --hidden\nX-Mine=1\n"));
    manager->addLoginItemWithPath(m_program, false);
    entries = desktop::autostartEntries();
    QCOMPARE(entries.size(), size_t(1));
    QCOMPARE(entries.front().filePath, own);
    // The file was written with --hidden and the item added with false, so the argument must be
    // gone from the user's own entry.
    QCOMPARE(entries.front().arguments, QStringList{m_program});
    QFile file(own);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("X-Mine=1"));
}

void OGLoginItemsTest::onlyTheExactPathMatches_data()
{
    QTest::addColumn<QString>("asked");
    const QString folder = QFileInfo(m_program).path();
    // Each row is close to the stored path, and some even reach the same file, yet none may match:
    // paths are compared as text, without cleaning them or following links.
    QTest::newRow("trailing slash") << m_program + u'/';
    QTest::newRow("doubled slash") << folder + QStringLiteral("//Varnoth");
    QTest::newRow("through a link") << m_files.filePath(QStringLiteral("link/Varnoth"));
    QTest::newRow("other case") << folder + QStringLiteral("/varnoth");
    QTest::newRow("empty") << QString();
}

void OGLoginItemsTest::onlyTheExactPathMatches()
{
    QFETCH(QString, asked);
    // The link is made for the first row and stays in m_files for the others, where link() returns
    // false because the name is taken. The result is therefore not checked.
    QFile::link(QFileInfo(m_program).path(), m_files.filePath(QStringLiteral("link")));
    OGLoginItemsManager* manager = OGLoginItemsManager::sharedManager();
    manager->addLoginItemWithPath(m_program, true);
    QVERIFY(!manager->hasLoginItemWithPath(asked));
    // Removing by a path that does not match must leave the real item alone.
    manager->removeLoginItemWithPath(asked);
    QVERIFY(manager->hasLoginItemWithPath(m_program));
}

void OGLoginItemsTest::deletedEntriesCountAsAbsent()
{
    // The user deleted our entry in the desktop's settings (Hidden=true).
    QVERIFY(writeEntryFile(entryPath(OGLoginItemsManager::EntryFileName),
                           "[Desktop Entry]\nType=Application\nName=Varnoth\nExec=\"" + m_program.toUtf8()
                               + "\"\nHidden=true\n"));
    OGLoginItemsManager* manager = OGLoginItemsManager::sharedManager();
    QVERIFY(!manager->hasLoginItemWithPath(m_program));
    // Turning it on again gives an entry that starts.
    manager->addLoginItemWithPath(m_program, true);
    QVERIFY(manager->hasLoginItemWithPath(m_program));
    // The hidden entry is brought back in place; a second one beside it would make this 2.
    QCOMPARE(desktop::autostartEntries().size(), size_t(1));
    QVERIFY(!desktop::autostartEntries().front().hidden);
}

void OGLoginItemsTest::changesArePostedOnALaterTurn()
{
    OGLoginItemsManager* manager = OGLoginItemsManager::sharedManager();
    int posted = 0;
    const NotificationCenter::Token token = NotificationCenter::defaultCenter().addObserver(
        OGLoginItemsManager::DidChangeNotification, manager, [&posted](const Notification&) { ++posted; });

    // The folder does not exist yet: its making and the entry are seen.
    manager->addLoginItemWithPath(m_program, false);
    // Still zero right after the call: a notice sent from inside addLoginItemWithPath() would
    // already have been counted.
    QCOMPARE(posted, 0);
    // Asks for at least one notice, not exactly one, since the new folder and the new file may be
    // noticed separately.
    QVERIFY(waitFor([&] { return posted > 0; }, 10000));

    // Another program's entry, written by somebody else, is a change too.
    posted = 0;
    QVERIFY(writeEntryFile(entryPath(QStringLiteral("other.desktop")), "[Desktop Entry]\nExec=/opt/other\n"));
    QVERIFY(waitFor([&] { return posted > 0; }, 10000));
}

VARNOTH_TEST_MAIN(OGLoginItemsTest)
#include "tst_OGLoginItems.moc"
