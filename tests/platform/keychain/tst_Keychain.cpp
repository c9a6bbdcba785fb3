// The keychain on both back-ends. The file back-end runs in every run on a
// file in a temporary folder: items and their errors, the locked state,
// the file's mode, its atomic replacement, writers in parallel and damaged
// files. The Secret Service back-end runs in a child of this program under a
// D-Bus session of its own with GNOME Keyring started unlocked, and is
// checked against secret-tool.
#include "platform/keychain/Keychain.h"
#include "platform/keychain/KeychainError.h"
#include "platform/keychain/KeychainFileBackend.h"
#include "platform/keychain/KeychainSecretService.h"
#include "platform/keychain/KeychainSecretServiceBackend.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/UnlockedKeyring.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using Interaction = Keychain::Interaction;

namespace {

// Passed to this same program when it is started again as the child; tst_KeychainMain() looks for
// it to decide which test class to run.
const char* const ChildArgument = "--secret-service-child";

// The tests compare stored items with these fixed texts. The label contains the account, so for
// "ada" it is "Varnoth Password (ada)".
KeychainItem sampleItem(const QString& account, const QByteArray& secret)
{
    KeychainItem item;
    item.service = QStringLiteral("Varnoth");
    item.account = account;
    item.label = QStringLiteral("Varnoth Password (%1)").arg(account);
    item.description = QStringLiteral("Varnoth password");
    item.comment = QStringLiteral("The master password used by Varnoth.");
    item.secret = secret;
    return item;
}

// Gives an empty array for a file that is missing or cannot be opened, just as for an empty one.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the folder first, since init() only chooses a path inside one that does not exist yet. The
// bytes are flushed when the QFile goes out of scope, before the caller opens the file through a
// keychain.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Permission bits without the file type. A file that cannot be examined gives 0, which matches
// none of the modes the tests expect.
mode_t modeOf(const QString& path)
{
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return status.st_mode & 07777;
}

// A macro and not a function, so that a failing check returns from the test itself and is reported
// at the test's line. It expands `result` several times: pass a variable, not a call, or the
// operation would run again for each use. The first check also guards the later ones, since
// error() may be read only when there is no value. The domain is compared before the code because
// a code means something only within its domain.
#define VERIFY_CODE(result, expected)                                                                                  \
    do {                                                                                                               \
        QVERIFY2(!(result), "succeeded where it should have failed");                                                  \
        QCOMPARE((result).error().domain(), KeychainError::Domain);                                                    \
        QVERIFY2((result).error().code() == (expected),                                                                \
                 qPrintable(QStringLiteral("code %1: %2")                                                              \
                                .arg((result).error().code())                                                          \
                                .arg((result).error().localizedDescription())));                                       \
    } while (false)

} // namespace

class TestKeychain : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void addFindUpdateRemove();
    void fileIsPlainJsonForOtherReaders();
    void missingAndTakenItems_data();
    void missingAndTakenItems();
    void accountsOfOneServiceAreSeparate();
    void lockedKeychain();
    void fileModeIs0600();
    void rewriteReplacesTheFileAtomically();
    void parallelWritersLoseNothing();
    void damagedFileIsRefusedAndKept_data();
    void damagedFileIsRefusedAndKept();
    void damagedEntryLosesNothingElse();
    void backendChoice_data();
    void backendChoice();
    void sharedKeychainFollowsTheChoice();
    void secretServiceWithoutItsLibrary();

    void secretService();

private:
    // Each call gives a keychain with a back-end of its own on the same file. Tests that need two
    // programs sharing a keychain call it twice.
    std::unique_ptr<Keychain> makeKeychain() const
    {
        return std::make_unique<Keychain>(std::make_unique<KeychainFileBackend>(m_path));
    }

    // Replaced before each test, which deletes the previous folder with what the last test left in
    // it.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

// Qt Test calls this before each test function and for each data row, so no row sees items stored
// by another.
void TestKeychain::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The folder "Varnoth" is left out on purpose: the back-end has to make it with the first
    // write, and fileModeIs0600() checks the mode it gets.
    m_path = m_dir->filePath(QStringLiteral("Varnoth/Keychain.json"));
}

void TestKeychain::addFindUpdateRemove()
{
    auto keychain = makeKeychain();
    QVERIFY(!QFile::exists(m_path));
    // A keychain whose file does not exist yet is empty, not broken: the answer is a plain false
    // and no error.
    QCOMPARE(keychain->contains(QStringLiteral("Varnoth"), QStringLiteral("ada")).value(), false);

    // Bytes that are not UTF-8 and a terminator inside must come back as they went in.
    const QByteArray secret("p\xc3\xa4ss\0w\xff"
                            "rd",
                            9);
    QVERIFY(keychain->add(sampleItem(QStringLiteral("ada"), secret)));
    QCOMPARE(keychain->contains(QStringLiteral("Varnoth"), QStringLiteral("ada")).value(), true);

    // A second keychain on the same file sees what the first stored.
    auto other = makeKeychain();
    // An unlocked keychain must give the password without needing to ask anybody, hence
    // NotAllowed.
    auto found = other->find(QStringLiteral("Varnoth"), QStringLiteral("ada"), Interaction::NotAllowed);
    QVERIFY_OK(found);
    QCOMPARE(found->secret, secret);
    QCOMPARE(found->label, QStringLiteral("Varnoth Password (ada)"));
    QCOMPARE(found->description, QStringLiteral("Varnoth password"));
    QCOMPARE(found->comment, QStringLiteral("The master password used by Varnoth."));
    QVERIFY(!found->locked);

    auto attributes = other->attributes(QStringLiteral("Varnoth"), QStringLiteral("ada"));
    QVERIFY(attributes);
    // attributes() finds the item but leaves the password out, so callers can show an item without
    // reading its secret.
    QVERIFY(attributes->secret.isEmpty());
    QCOMPARE(attributes->label, found->label);

    // Updating replaces the password only.
    QVERIFY(keychain->updateSecret(QStringLiteral("Varnoth"), QStringLiteral("ada"), "second"));
    // This keychain has already read the file once. It sees the new password only if it reads
    // again instead of answering from what it held.
    found = other->find(QStringLiteral("Varnoth"), QStringLiteral("ada"), Interaction::NotAllowed);
    QCOMPARE(found->secret, QByteArray("second"));
    QCOMPARE(found->label, QStringLiteral("Varnoth Password (ada)"));
    QCOMPARE(found->comment, QStringLiteral("The master password used by Varnoth."));

    QVERIFY(keychain->remove(QStringLiteral("Varnoth"), QStringLiteral("ada")));
    QCOMPARE(other->contains(QStringLiteral("Varnoth"), QStringLiteral("ada")).value(), false);
    // Interaction is allowed here, and still the answer is ItemNotFound: there is nothing to
    // unlock or ask for.
    auto gone = other->find(QStringLiteral("Varnoth"), QStringLiteral("ada"), Interaction::Allowed);
    VERIFY_CODE(gone, KeychainError::ItemNotFound);
}

void TestKeychain::fileIsPlainJsonForOtherReaders()
{
    auto keychain = makeKeychain();
    // The byte 0xff cannot occur in UTF-8, so this secret would not survive being stored as JSON
    // text. It has to come out as 73 ff 71 below.
    QVERIFY(keychain->add(sampleItem(QStringLiteral("ada"), QByteArray("s\xffq", 3))));
    QVERIFY(keychain->add(sampleItem(QStringLiteral("bob"), "hunter2")));

    if (!toolInstalled(pythonExecutable()))
        QSKIP_MISSING_TOOL("python3 is not installed");
    // Decoding with validate=True makes Python refuse characters outside the base64 alphabet,
    // which it would otherwise skip silently.
    const ProcessResult python = runPython(QStringLiteral(R"(
import base64, json, sys
d = json.load(open(sys.argv[1]))
for item in d["items"]:
    print(item["service"], item["account"], base64.b64decode(item["secret"], validate=True).hex())
)"),
                                           {m_path});
    QVERIFY2(python.ok(), python.report().constData());
    // The items come in the order in which they were added.
    QCOMPARE(QString::fromUtf8(python.out), QStringLiteral("Varnoth ada 73ff71\nVarnoth bob 68756e74657232\n"));
}

void TestKeychain::missingAndTakenItems_data()
{
    QTest::addColumn<QString>("operation");
    // The codes are cast to qint64 in the rows because QFETCH needs exactly the type the column
    // was declared with.
    QTest::addColumn<qint64>("code");
    QTest::newRow("find a missing item") << "find" << qint64(KeychainError::ItemNotFound);
    QTest::newRow("attributes of a missing item") << "attributes" << qint64(KeychainError::ItemNotFound);
    QTest::newRow("update a missing item") << "update" << qint64(KeychainError::ItemNotFound);
    QTest::newRow("remove a missing item") << "remove" << qint64(KeychainError::ItemNotFound);
    // The one row that works on an account that exists, "ada"; the others ask for "bob".
    QTest::newRow("add a taken service and account") << "add" << qint64(KeychainError::DuplicateItem);
}

// Runs one failing operation per row on a keychain that holds "ada" under "Varnoth" and "bob"
// under "Varnoth Web Exporter". Asking for "bob" under "Varnoth" therefore fits one item by its
// service and the other by its account, but neither by both. A lookup that compared one of the
// two, or only the beginning of the service, would find something.
void TestKeychain::missingAndTakenItems()
{
    QFETCH(QString, operation);
    QFETCH(qint64, code);
    auto keychain = makeKeychain();
    // Items beside the missing one: a near name must not count as a match.
    QVERIFY(keychain->add(sampleItem(QStringLiteral("ada"), "one")));
    KeychainItem otherService = sampleItem(QStringLiteral("bob"), "two");
    otherService.service = QStringLiteral("Varnoth Web Exporter");
    QVERIFY_OK(keychain->add(otherService));
    // Taken after both additions, so the comparison at the end sees what the failing operation did
    // and nothing else.
    const QByteArray before = readFile(m_path);

    const QString service = QStringLiteral("Varnoth");
    const QString account = operation == "add" ? QStringLiteral("ada") : QStringLiteral("bob");
    // find() and attributes() return an item, the other operations nothing. Reducing them all to
    // this type lets the checks below serve every row.
    std::expected<void, Error> result;
    if (operation == "find") {
        auto found = keychain->find(service, account, Interaction::Allowed);
        result = found ? std::expected<void, Error>() : std::unexpected(found.error());
    } else if (operation == "attributes") {
        auto found = keychain->attributes(service, account);
        result = found ? std::expected<void, Error>() : std::unexpected(found.error());
    } else if (operation == "update") {
        result = keychain->updateSecret(service, account, "new");
    } else if (operation == "remove") {
        result = keychain->remove(service, account);
    } else {
        // What remains is "add": "ada" again with another password.
        result = keychain->add(sampleItem(account, "again"));
    }
    VERIFY_CODE(result, code);
    QVERIFY(!result.error().localizedDescription().isEmpty());
    // A failed operation leaves the file as it was, byte for byte.
    QCOMPARE(readFile(m_path), before);
    // For the "add" row this shows that the refused password "again" did not replace "one".
    QCOMPARE(keychain->find(service, QStringLiteral("ada"), Interaction::NotAllowed)->secret, QByteArray("one"));
}

void TestKeychain::accountsOfOneServiceAreSeparate()
{
    auto keychain = makeKeychain();
    KeychainItem first = sampleItem(QStringLiteral("ada@example.com"), "first");
    first.service = QStringLiteral("Varnoth Cloud Sync");
    // A full copy, so both items carry the same label too. Service and account tell items apart;
    // the label has no part in it.
    KeychainItem second = first;
    second.account = QStringLiteral("bob@example.com");
    second.secret = "second";
    QVERIFY_OK(keychain->add(first));
    QVERIFY_OK(keychain->add(second));
    QVERIFY(keychain->updateSecret(first.service, first.account, "first, changed"));
    QVERIFY_OK(keychain->remove(second.service, second.account));
    // Neither change touched the other item: the update kept to the first account and the removal
    // to the second.
    QCOMPARE(keychain->find(first.service, first.account, Interaction::NotAllowed)->secret,
             QByteArray("first, changed"));
    QCOMPARE(keychain->contains(second.service, second.account).value(), false);
}

// Goes through the locked state from the outside in: first what the keychain refuses when it may
// not ask, then what still works, then the back-end by itself, and last the unlocking read. That
// read has to come at the end because it leaves the keychain unlocked.
void TestKeychain::lockedKeychain()
{
    auto keychain = makeKeychain();
    QVERIFY(keychain->add(sampleItem(QStringLiteral("ada"), "secret")));
    QVERIFY_OK(keychain->lock());
    QCOMPARE(keychain->isLocked().value(), true);
    // Taken once the keychain is locked, so the comparison further down covers just the refused
    // operations.
    const QByteArray before = readFile(m_path);

    // Without interaction a locked keychain refuses every read and write of a password...
    auto read = keychain->find(QStringLiteral("Varnoth"), QStringLiteral("ada"), Interaction::NotAllowed);
    VERIFY_CODE(read, KeychainError::InteractionNotAllowed);
    // The code says that interaction was not allowed; the text has to tell the user why it was
    // needed.
    QVERIFY(read.error().localizedDescription().contains(QStringLiteral("locked")));
    auto added = keychain->add(sampleItem(QStringLiteral("bob"), "x"), Interaction::NotAllowed);
    VERIFY_CODE(added, KeychainError::InteractionNotAllowed);
    auto updated =
        keychain->updateSecret(QStringLiteral("Varnoth"), QStringLiteral("ada"), "x", Interaction::NotAllowed);
    VERIFY_CODE(updated, KeychainError::InteractionNotAllowed);
    auto removed = keychain->remove(QStringLiteral("Varnoth"), QStringLiteral("ada"), Interaction::NotAllowed);
    VERIFY_CODE(removed, KeychainError::InteractionNotAllowed);
    // The three refused writes must not have changed the file, not even by rewriting the same
    // items.
    QCOMPARE(readFile(m_path), before);

    // ...but finding an item without its password works, and says it is locked,
    // and a missing item is reported as missing, not as locked.
    auto attributes = keychain->attributes(QStringLiteral("Varnoth"), QStringLiteral("ada"));
    QVERIFY(attributes);
    // The flag tells callers that the item is there but that its password needs an unlock first.
    QVERIFY(attributes->locked);
    QVERIFY(attributes->secret.isEmpty());
    QCOMPARE(keychain->contains(QStringLiteral("Varnoth"), QStringLiteral("ada")).value(), true);
    // The lookup comes before the lock matters: asking the user to unlock for an item that is not
    // there would be pointless.
    auto missing = keychain->find(QStringLiteral("Varnoth"), QStringLiteral("nobody"), Interaction::NotAllowed);
    VERIFY_CODE(missing, KeychainError::ItemNotFound);

    // The back-end itself never hands out a secret while locked.
    KeychainFileBackend backend(m_path);
    // A separate back-end object on the same file, locked here by itself.
    QVERIFY_OK(backend.lock());
    auto direct = backend.find(QStringLiteral("Varnoth"), QStringLiteral("ada"), true);
    // The back-end says Locked where the keychain says InteractionNotAllowed. Deciding whether the
    // user may be asked is the keychain's part, so callers of the back-end must expect the other
    // code.
    VERIFY_CODE(direct, KeychainError::Locked);

    // With interaction the keychain unlocks and reads.
    read = keychain->find(QStringLiteral("Varnoth"), QStringLiteral("ada"), Interaction::Allowed);
    QVERIFY(read);
    QCOMPARE(read->secret, QByteArray("secret"));
    // The unlock lasts beyond the read that caused it.
    QCOMPARE(keychain->isLocked().value(), false);
}

void TestKeychain::fileModeIs0600()
{
    // A permissive umask must not leak into the file or a folder made for it.
    const mode_t oldMask = ::umask(0);
    auto keychain = makeKeychain();
    // The result is kept and checked after the umask is back. A failing QVERIFY returns at once
    // and would leave the whole process with a umask of 0 for the tests that follow.
    auto added = keychain->add(sampleItem(QStringLiteral("ada"), "secret"));
    ::umask(oldMask);
    QVERIFY(added);
    QCOMPARE(modeOf(m_path), mode_t(0600));
    // With a umask of 0, a folder made with the usual mode would be 0777, so 0700 shows that the
    // mode was asked for.
    QCOMPARE(modeOf(QFileInfo(m_path).absolutePath()), mode_t(0700));

    ::umask(0);
    // An update puts a new file in place of the old one, so the mode has to be right again each
    // time and not only when the keychain is first made.
    added = keychain->updateSecret(QStringLiteral("Varnoth"), QStringLiteral("ada"), "changed");
    ::umask(oldMask);
    QVERIFY(added);
    QCOMPARE(modeOf(m_path), mode_t(0600));

    // A file someone opened up is closed again on the next read.
    QVERIFY(::chmod(QFile::encodeName(m_path).constData(), 0644) == 0);
    // A read is enough to close the file again; nothing has to be written for it.
    QVERIFY(keychain->find(QStringLiteral("Varnoth"), QStringLiteral("ada"), Interaction::NotAllowed));
    QCOMPARE(modeOf(m_path), mode_t(0600));
}

void TestKeychain::rewriteReplacesTheFileAtomically()
{
    auto keychain = makeKeychain();
    QVERIFY(keychain->add(sampleItem(QStringLiteral("ada"), "old secret")));
    // What the early reader must still see after two rewrites.
    const QByteArray before = readFile(m_path);
    struct stat oldStatus
    {
    };
    QVERIFY(::stat(QFile::encodeName(m_path).constData(), &oldStatus) == 0);

    // A reader that opened the file before the rewrite keeps reading the
    // whole old file: the new one took its place by rename, never by
    // truncating and writing in place.
    const int reader = ::open(QFile::encodeName(m_path).constData(), O_RDONLY);
    // This descriptor stays open across both rewrites. It refers to the old file itself and not to
    // its name, so a rename over the name does not affect it.
    QVERIFY(reader >= 0);
    QVERIFY(keychain->updateSecret(QStringLiteral("Varnoth"), QStringLiteral("ada"), "new secret"));
    QVERIFY(keychain->add(sampleItem(QStringLiteral("bob"), "another")));
    // A hundred bytes longer than the old contents, so that text written into the old file beyond
    // its end would show up as well.
    QByteArray seen(before.size() + 100, '\0');
    // Reads from offset 0, whatever the descriptor's position.
    const ssize_t length = ::pread(reader, seen.data(), size_t(seen.size()), 0);
    ::close(reader);
    // A failed read gives -1, which becomes an empty array here and so fails the comparison.
    seen.truncate(qMax<ssize_t>(length, 0));
    QCOMPARE(seen, before);

    struct stat newStatus
    {
    };
    QVERIFY(::stat(QFile::encodeName(m_path).constData(), &newStatus) == 0);
    // The open reader kept the old inode in use during both rewrites, so its number could not be
    // given to a new file. Equal numbers would mean that the old file was written in place.
    QVERIFY(newStatus.st_ino != oldStatus.st_ino);
    // No temporary or lock file stays behind.
    QCOMPARE(QDir(QFileInfo(m_path).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("Keychain.json")});
    // By name, the path leads to the new file, while the descriptor above still led to the old
    // one.
    QCOMPARE(keychain->find(QStringLiteral("Varnoth"), QStringLiteral("ada"), Interaction::NotAllowed)->secret,
             QByteArray("new secret"));
}

void TestKeychain::parallelWritersLoseNothing()
{
    // Two keychains on one file stand for two processes: each change is a
    // read, a change and a rewrite, and neither may undo the other's.
    auto first = makeKeychain();
    // A separate object for each thread: the file is the only thing the two share, as between
    // processes.
    auto second = makeKeychain();
    const int perWriter = 15;
    // The threads count their failures and the main thread checks the count after joining them. A
    // QVERIFY inside the lambda would return from the lambda and not from the test.
    std::atomic<int> failures = 0;
    // Writes accounts prefix0 to prefix14. The prefixes differ, so the threads do not collide on a
    // name, and a missing account can come only from a lost write.
    auto write = [&](Keychain* keychain, const QString& prefix) {
        for (int i = 0; i < perWriter; ++i) {
            if (!keychain->add(sampleItem(prefix + QString::number(i), prefix.toUtf8())))
                ++failures;
        }
    };
    std::thread a(write, first.get(), QStringLiteral("a"));
    std::thread b(write, second.get(), QStringLiteral("b"));
    a.join();
    b.join();
    QCOMPARE(failures.load(), 0);
    // Counts the entries in the file itself, without going through the keychain that wrote them.
    const QJsonArray items = QJsonDocument::fromJson(readFile(m_path)).object().value("items").toArray();
    // 2 * 15 = 30. Together with the names looked up below this rules out both lost and doubled
    // items.
    QCOMPARE(items.size(), 2 * perWriter);
    for (int i = 0; i < perWriter; ++i) {
        QVERIFY(first->contains(QStringLiteral("Varnoth"), QStringLiteral("a%1").arg(i)).value());
        QVERIFY(first->contains(QStringLiteral("Varnoth"), QStringLiteral("b%1").arg(i)).value());
    }
}

void TestKeychain::damagedFileIsRefusedAndKept_data()
{
    // The files are damaged at different depths: some are not JSON at all, others are good JSON in
    // the wrong shape, and two have the right shape but a format or version this code does not
    // know.
    QTest::addColumn<QByteArray>("contents");
    QTest::newRow("not JSON") << QByteArray("this is not a keychain");
    // An ordinary literal: moc counts the brackets inside raw strings, and
    // an unbalanced one there hides the classes that follow from it.
    QTest::newRow("cut short") << QByteArray("{\"format\": \"Varnoth keychain\", \"version\": 1, \"items\": [{\"serv");
    // Valid JSON, so the parser has no complaint; the check that the top is an object has to catch
    // it.
    QTest::newRow("a list at the top") << QByteArray(R"([{"service": "Varnoth"}])");
    QTest::newRow("another format") << QByteArray(R"({"format": "something else", "version": 1, "items": []})");
    // A later version may mean something this code cannot keep, so it is refused like damage and
    // not read on trust.
    QTest::newRow("a later version") << QByteArray(R"({"format": "Varnoth keychain", "version": 2, "items": []})");
    // An object where the list belongs. Taken for an empty list, it would be overwritten by the
    // next add().
    QTest::newRow("items not a list") << QByteArray(R"({"format": "Varnoth keychain", "version": 1, "items": {}})");
    // An empty file is damaged, whereas a missing one is a new keychain, as addFindUpdateRemove()
    // shows. Something emptied this file, and that must not pass unnoticed.
    QTest::newRow("empty file") << QByteArray();
}

// Tries each operation on the damaged file, reads first and then writes, and checks at the end
// that its bytes are still the same, so that whatever can be rescued from it is still there.
void TestKeychain::damagedFileIsRefusedAndKept()
{
    QFETCH(QByteArray, contents);
    writeFile(m_path, contents);
    auto keychain = makeKeychain();

    auto found = keychain->find(QStringLiteral("Varnoth"), QStringLiteral("ada"), Interaction::Allowed);
    VERIFY_CODE(found, KeychainError::Damaged);
    // The user needs to know which file to look at, so its path is in the text and also in the
    // error's details, where code can pick it up.
    QVERIFY(found.error().localizedDescription().contains(m_path));
    QCOMPARE(found.error().userInfoValue(Error::FilePathKey).toString(), m_path);
    // Must be an error and not false: "no such item" would lead a caller to store a new password
    // over a file that may still hold the old one.
    auto contains = keychain->contains(QStringLiteral("Varnoth"), QStringLiteral("ada"));
    VERIFY_CODE(contains, KeychainError::Damaged);
    // Writing would replace whatever the file still holds: refused as well.
    auto added = keychain->add(sampleItem(QStringLiteral("ada"), "secret"));
    VERIFY_CODE(added, KeychainError::Damaged);
    auto updated = keychain->updateSecret(QStringLiteral("Varnoth"), QStringLiteral("ada"), "secret");
    VERIFY_CODE(updated, KeychainError::Damaged);
    auto removed = keychain->remove(QStringLiteral("Varnoth"), QStringLiteral("ada"));
    VERIFY_CODE(removed, KeychainError::Damaged);
    QCOMPARE(readFile(m_path), contents);
}

void TestKeychain::damagedEntryLosesNothingElse()
{
    // One readable item, one whose secret is not base64, one that is not an
    // item at all and one with a field a later version added.
    writeFile(m_path, R"({"format": "Varnoth keychain", "version": 1, "items": [
        {"service": "Varnoth", "account": "good", "label": "L", "description": "D", "comment": "C", "secret": "Z29vZA=="},
        {"service": "Varnoth", "account": "bad", "label": "B", "secret": "***"},
        42,
        {"service": "Varnoth", "account": "later", "secret": "bGF0ZXI=", "accessGroup": "x"}
    ]})");
    auto keychain = makeKeychain();
    // "Z29vZA==" is base64 for "good". The broken neighbours do not keep a sound item from being
    // read.
    QCOMPARE(keychain->find(QStringLiteral("Varnoth"), QStringLiteral("good"), Interaction::NotAllowed)->secret,
             QByteArray("good"));
    auto bad = keychain->find(QStringLiteral("Varnoth"), QStringLiteral("bad"), Interaction::NotAllowed);
    // The damage is reported for this item alone, unlike a damaged file, which fails all lookups.
    VERIFY_CODE(bad, KeychainError::Damaged);
    // The label can be read although the secret cannot, since attributes() has no need to decode
    // the secret.
    QCOMPARE(keychain->attributes(QStringLiteral("Varnoth"), QStringLiteral("bad"))->label, QStringLiteral("B"));

    // A write elsewhere keeps every entry, readable or not, as it was.
    QVERIFY(keychain->add(sampleItem(QStringLiteral("new"), "new")));
    // Changes the entry that has the unknown field, so the check below covers an entry that was
    // itself rewritten and not just carried along.
    QVERIFY(keychain->updateSecret(QStringLiteral("Varnoth"), QStringLiteral("later"), "changed"));
    const QJsonArray items = QJsonDocument::fromJson(readFile(m_path)).object().value("items").toArray();
    // The four entries from above, among them the bare 42, plus "new".
    QCOMPARE(items.size(), 5);
    // The entries keep their places, so index 1 is still "bad", index 2 the number and index 3
    // "later".
    QCOMPARE(items.at(1).toObject().value("secret").toString(), QStringLiteral("***"));
    QCOMPARE(items.at(2).toInt(), 42);
    // The update replaced the secret inside the entry and kept a field it does not know. Building
    // the entry anew from the known fields would have dropped it.
    QCOMPARE(items.at(3).toObject().value("accessGroup").toString(), QStringLiteral("x"));
    QCOMPARE(keychain->find(QStringLiteral("Varnoth"), QStringLiteral("later"), Interaction::NotAllowed)->secret,
             QByteArray("changed"));

    // Storing a new password repairs the damaged one.
    QVERIFY(keychain->updateSecret(QStringLiteral("Varnoth"), QStringLiteral("bad"), "repaired"));
    QCOMPARE(keychain->find(QStringLiteral("Varnoth"), QStringLiteral("bad"), Interaction::NotAllowed)->secret,
             QByteArray("repaired"));
}

void TestKeychain::backendChoice_data()
{
    QTest::addColumn<QByteArray>("value");
    // The choices are passed as int, a type Qt Test can store and print without being taught the
    // enumeration.
    QTest::addColumn<int>("choice");
    QTest::newRow("unset") << QByteArray() << int(Keychain::BackendChoice::Automatic);
    QTest::newRow("file") << QByteArray("file") << int(Keychain::BackendChoice::File);
    QTest::newRow("secret service") << QByteArray("secret-service") << int(Keychain::BackendChoice::SecretService);
    // Spaces around the value and the case of its letters make no difference.
    QTest::newRow("case and spaces") << QByteArray(" Secret-Service ") << int(Keychain::BackendChoice::SecretService);
    // A value nobody knows falls back to the automatic choice instead of failing.
    QTest::newRow("unknown") << QByteArray("kwallet") << int(Keychain::BackendChoice::Automatic);
}

void TestKeychain::backendChoice()
{
    QFETCH(QByteArray, value);
    QFETCH(int, choice);
    // The variable may be set for the whole run to choose a back-end, so its value has to survive
    // this test.
    const QByteArray saved = qgetenv(Keychain::BackendVariable);
    qputenv(Keychain::BackendVariable, value);
    // Parsed into a variable first: the environment is restored before the comparison, which may
    // return early.
    const Keychain::BackendChoice parsed = Keychain::choiceFromEnvironment();
    // A null array means the variable was not set. Writing it back as an empty value would leave
    // it set, which is not the same state.
    if (saved.isNull())
        qunsetenv(Keychain::BackendVariable);
    else
        qputenv(Keychain::BackendVariable, saved);
    QCOMPARE(int(parsed), choice);
}

void TestKeychain::sharedKeychainFollowsTheChoice()
{
    // The shared keychain the environment asks for, once the test is over.
    TestServices services;
    services.atEnd([] { Keychain::resetShared(Keychain::choiceFromEnvironment()); });
    QCOMPARE(Keychain::open(Keychain::BackendChoice::File)->backendName(), QStringLiteral("file"));
    // Opening succeeds whether or not a service is running; a missing one shows when an operation
    // is called, as below.
    QCOMPARE(Keychain::open(Keychain::BackendChoice::SecretService)->backendName(), QStringLiteral("Secret Service"));

    // Without a session bus the automatic choice is the file, and it does
    // not launch a bus to find out.
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    // A session bus is also looked for as a socket named "bus" in the runtime folder. Clearing the
    // address is therefore not enough, and the variable points to a folder without such a socket.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir->path()));
    QVERIFY(!KeychainSecretServiceBackend::isReachable());
    QCOMPARE(Keychain::open(Keychain::BackendChoice::Automatic)->backendName(), QStringLiteral("file"));

    // A forced Secret Service that is not there fails with a clear error
    // instead of silently storing passwords elsewhere.
    Keychain::resetShared(Keychain::BackendChoice::SecretService);
    // The environment still has no bus at this point, so the forced service cannot be reached.
    auto refused = Keychain::shared().add(sampleItem(QStringLiteral("ada"), "x"));
    VERIFY_CODE(refused, KeychainError::BackendFailure);
    QVERIFY(!refused.error().localizedFailureReason().isEmpty());

    // The shared file keychain lives in the data folder.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    // Set before the shared keychain is made anew, so that the add() below writes into the test's
    // folder and not into the data folder of whoever runs the tests.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir->filePath(QStringLiteral("data"))));
    Keychain::resetShared(Keychain::BackendChoice::File);
    QVERIFY(Keychain::shared().add(sampleItem(QStringLiteral("ada"), "x")));
    QVERIFY(QFile::exists(m_dir->filePath(QStringLiteral("data/Varnoth/Keychain.json"))));
    // The shared keychain and defaultPath() must agree on the place; both follow XDG_DATA_HOME.
    QCOMPARE(KeychainFileBackend::defaultPath(), m_dir->filePath(QStringLiteral("data/Varnoth/Keychain.json")));

    // Puts a variable back as it was, with null standing for "was not set".
    auto restore = [](const char* name, const QByteArray& value) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    restore("DBUS_SESSION_BUS_ADDRESS", address);
    restore("XDG_RUNTIME_DIR", runtime);
    restore("XDG_DATA_HOME", dataHome);
}

void TestKeychain::secretServiceWithoutItsLibrary()
{
    // As in the program when its "secretservice" plug-in cannot be loaded:
    // this test program has none beside it, so taking the linked back-end
    // away leaves the face without one.
    const KeychainSecretService::Engine* linked = KeychainSecretService::registeredEngine();
    // The test takes the engine away and puts it back, so one has to be there at the start;
    // otherwise the checks below would pass without showing anything.
    QVERIFY2(linked, "the back-end this program links did not register itself");
    TestServices withoutEngine;
    // The engine is shared by the whole process, so the linked one has to return however this test
    // ends, or later tests would run without it.
    withoutEngine.atEnd([linked] { KeychainSecretService::setEngine(linked); });
    withoutEngine.install(&KeychainSecretService::setEngine, nullptr);
    // A bus seems to be there, so that the automatic choice asks for the back-end.
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // An address that looks usable but leads nowhere. With no address at all, the automatic choice
    // could take the file for lack of a bus and would not get as far as the missing back-end.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/varnoth-test-bus");
    // From here to the call of end(), results are collected and nothing is checked, because a
    // failing check would return while the environment and the engine are still changed.
    const bool reachable = KeychainSecretService::isReachable();
    const auto automatic = Keychain::open(Keychain::BackendChoice::Automatic);
    const auto forced = Keychain::open(Keychain::BackendChoice::SecretService);
    auto refused = forced->add(sampleItem(QStringLiteral("ada"), "x"));
    auto lockState = forced->isLocked();
    auto found = forced->find(QStringLiteral("Varnoth"), QStringLiteral("ada"), Interaction::Allowed);
    if (address.isNull())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    // Ended by hand and not at the end of the scope, so the checks below run with the engine back
    // in place.
    withoutEngine.end();

    // The automatic choice takes the file, as where no service runs.
    QVERIFY(!reachable);
    QCOMPARE(automatic->backendName(), QStringLiteral("file"));
    // A forced Secret Service fails each call, saying why.
    QCOMPARE(forced->backendName(), QStringLiteral("Secret Service"));
    VERIFY_CODE(refused, KeychainError::BackendFailure);
    // The reason names the library file that could not be loaded, which is what someone needs to
    // repair an installation.
    QVERIFY2(refused.error().localizedFailureReason().contains(QStringLiteral("libvarnoth-secretservice.so")),
             qPrintable(refused.error().debugDescription()));
    QCOMPARE(refused.error().userInfo().value(KeychainError::BackendKey).toString(), QStringLiteral("Secret Service"));
    // Asking for the lock state fails too. Reporting "not locked" would suggest a working
    // keychain.
    VERIFY_CODE(lockState, KeychainError::BackendFailure);
    // Not ItemNotFound: without a back-end nobody can know whether the item exists.
    VERIFY_CODE(found, KeychainError::BackendFailure);
}

void TestKeychain::secretService()
{
    if (!UnlockedKeyring::toolsInstalled())
        QSKIP_MISSING_TOOL(UnlockedKeyring::missingToolsReason());
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // Starts this very program again with ChildArgument. The last argument is the line Qt Test
    // prints when that child test passes, which tells a real run from a child that ended before
    // testing anything. It contains the names of the class and the slot, so renaming either means
    // changing it here.
    UnlockedKeyring::run(scratch.path(), QCoreApplication::applicationFilePath(), ChildArgument,
                         QStringLiteral("PASS   : SecretServiceChild::storeReadUpdateRemove"));
}

// Runs in the child, on the private session bus with the keyring unlocked.
class SecretServiceChild : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void storeReadUpdateRemove();
    void findsWhatOtherToolsStored();
    // Qt Test runs the slots in the order of their declaration. This one leaves the keyring
    // locked, so new tests belong above it.
    void lockedKeychain();

private:
    // Runs secret-tool on the same session bus and returns what it prints. Since it reaches the
    // service without this project's code, it shows whether items are stored so that other
    // programs can find them.
    QString secretTool(const QStringList& arguments, const QByteArray& input = {}, int* exitCode = nullptr);

    // Opened once in initTestCase() and used by the later slots.
    std::unique_ptr<Keychain> m_keychain;
    QString m_account;
};

QString SecretServiceChild::secretTool(const QStringList& arguments, const QByteArray& input, int* exitCode)
{
    // The input goes to the tool's standard input, from which "store" takes the password; that way
    // it does not appear among the arguments.
    const ProcessResult tool = runProcess(QStringLiteral("secret-tool"), arguments, {.input = input});
    if (exitCode)
        *exitCode = tool.exitCode;
    return QString::fromUtf8(tool.out);
}

void SecretServiceChild::initTestCase()
{
    // Checked first because Qt Test runs none of the other slots when initTestCase() fails, so a
    // missing service gives one clear message instead of a row of failures.
    QVERIFY2(KeychainSecretServiceBackend::isReachable(), "the keyring daemon runs but its service is not on the bus");
    // The automatic choice takes the service it can reach.
    QCOMPARE(Keychain::open(Keychain::BackendChoice::Automatic)->backendName(), QStringLiteral("Secret Service"));
    m_keychain = Keychain::open(Keychain::BackendChoice::SecretService);
    // The process id keeps this account apart from those of other runs.
    m_account = QStringLiteral("varnoth-test-%1").arg(QCoreApplication::applicationPid());
}

void SecretServiceChild::storeReadUpdateRemove()
{
    const QByteArray secret = QStringLiteral("s3cret \u00fc").toUtf8();
    QCOMPARE(m_keychain->contains(QStringLiteral("Varnoth"), m_account).value(), false);
    auto added = m_keychain->add(sampleItem(m_account, secret));
    QVERIFY_OK(added);
    // Adding must not overwrite: the lookup below still finds the first password and not "other".
    auto duplicate = m_keychain->add(sampleItem(m_account, "other"));
    VERIFY_CODE(duplicate, KeychainError::DuplicateItem);

    // Another tool finds it by service and account.
    int exitCode = -1;
    // Compared without trimming, so a byte too many or too few in the stored password would show.
    QCOMPARE(secretTool({QStringLiteral("lookup"), QStringLiteral("service"), QStringLiteral("Varnoth"),
                         QStringLiteral("account"), m_account},
                        {}, &exitCode),
             QString::fromUtf8(secret));
    QCOMPARE(exitCode, 0);

    auto found = m_keychain->find(QStringLiteral("Varnoth"), m_account, Interaction::NotAllowed);
    QVERIFY_OK(found);
    QCOMPARE(found->secret, secret);
    QCOMPARE(found->label, QStringLiteral("Varnoth Password (%1)").arg(m_account));
    QCOMPARE(found->description, QStringLiteral("Varnoth password"));
    QCOMPARE(found->comment, QStringLiteral("The master password used by Varnoth."));
    QVERIFY(!found->locked);

    QVERIFY(m_keychain->updateSecret(QStringLiteral("Varnoth"), m_account, "changed"));
    // Asks the other tool and not the keychain, which shows that the change reached the service.
    QCOMPARE(secretTool({QStringLiteral("lookup"), QStringLiteral("service"), QStringLiteral("Varnoth"),
                         QStringLiteral("account"), m_account}),
             QStringLiteral("changed"));
    // An update does not create an item that is missing; add() is there for that.
    auto missingUpdate = m_keychain->updateSecret(QStringLiteral("Varnoth"), QStringLiteral("nobody"), "x");
    VERIFY_CODE(missingUpdate, KeychainError::ItemNotFound);

    QVERIFY(m_keychain->remove(QStringLiteral("Varnoth"), m_account));
    // Run for its exit code alone: secret-tool ends with a code other than 0 when nothing matches.
    // The variable still holds 0 from the lookup above, so the check depends on this call setting
    // it.
    secretTool({QStringLiteral("lookup"), QStringLiteral("service"), QStringLiteral("Varnoth"),
                QStringLiteral("account"), m_account},
               {}, &exitCode);
    QVERIFY(exitCode != 0);
    auto gone = m_keychain->find(QStringLiteral("Varnoth"), m_account, Interaction::Allowed);
    VERIFY_CODE(gone, KeychainError::ItemNotFound);
    auto removedAgain = m_keychain->remove(QStringLiteral("Varnoth"), m_account);
    // Removing an item twice is reported and not passed over, as with the file back-end.
    VERIFY_CODE(removedAgain, KeychainError::ItemNotFound);
}

void SecretServiceChild::findsWhatOtherToolsStored()
{
    int exitCode = -1;
    // The item gets just the attributes "service" and "account". That find() returns it below
    // shows that the back-end needs no mark of its own on an item.
    secretTool({QStringLiteral("store"), QStringLiteral("--label=Stored elsewhere"), QStringLiteral("service"),
                QStringLiteral("Varnoth Cloud Sync"), QStringLiteral("account"), QStringLiteral("ada@example.com")},
               "from secret-tool", &exitCode);
    QCOMPARE(exitCode, 0);
    auto found = m_keychain->find(QStringLiteral("Varnoth Cloud Sync"), QStringLiteral("ada@example.com"),
                                  Interaction::NotAllowed);
    QVERIFY_OK(found);
    QCOMPARE(found->secret, QByteArray("from secret-tool"));
    QCOMPARE(found->label, QStringLiteral("Stored elsewhere"));
    // Another account of the same service is another item.
    QCOMPARE(m_keychain->contains(QStringLiteral("Varnoth Cloud Sync"), QStringLiteral("bob@example.com")).value(),
             false);
    // Leaves the keyring without this item for the slot that follows.
    QVERIFY(m_keychain->remove(QStringLiteral("Varnoth Cloud Sync"), QStringLiteral("ada@example.com")));
}

void SecretServiceChild::lockedKeychain()
{
    // Last: nothing here can unlock the keyring again without a prompter.
    QVERIFY(m_keychain->add(sampleItem(m_account, "locked away")));
    QCOMPARE(m_keychain->isLocked().value(), false);
    auto locked = m_keychain->lock();
    QVERIFY_OK(locked);
    // The state is asked for again after lock(), so a lock that was accepted but had no effect
    // would be noticed.
    QCOMPARE(m_keychain->isLocked().value(), true);

    // With NotAllowed the call has to return an error by itself. A prompt would wait for an answer
    // that nobody in this session can give.
    auto read = m_keychain->find(QStringLiteral("Varnoth"), m_account, Interaction::NotAllowed);
    VERIFY_CODE(read, KeychainError::InteractionNotAllowed);
    auto added = m_keychain->add(sampleItem(QStringLiteral("another"), "x"), Interaction::NotAllowed);
    VERIFY_CODE(added, KeychainError::InteractionNotAllowed);
    auto attributes = m_keychain->attributes(QStringLiteral("Varnoth"), m_account);
    // A locked item can still be found and described; its password is what the lock protects.
    QVERIFY_OK(attributes);
    QVERIFY(attributes->locked);

    // The back-end itself refuses the secret of a locked item instead of prompting.
    KeychainSecretServiceBackend backend;
    // This object has not locked anything itself. It learns of the lock from the service, unlike
    // the file back-end's test, which calls lock() on its own object first.
    auto direct = backend.find(QStringLiteral("Varnoth"), m_account, true);
    VERIFY_CODE(direct, KeychainError::Locked);
}

// One program in two roles: started normally it runs TestKeychain, and started with ChildArgument,
// under the private session bus, it runs SecretServiceChild.
static int tst_KeychainMain(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments();
    // The argument is taken out as well as looked for, because Qt Test would stop at an option it
    // does not know. What is left, such as the name of a test function, is passed on.
    if (arguments.removeAll(QString::fromLatin1(ChildArgument)) > 0) {
        SecretServiceChild child;
        // Returns before TestKeychain is made, so the child does not run secretService() and start
        // a child of its own.
        return QTest::qExec(&child, arguments);
    }
    TestKeychain test;
    return QTest::qExec(&test, arguments);
}
VARNOTH_TEST_PROGRAM(tst_KeychainMain)

#include "tst_Keychain.moc"
