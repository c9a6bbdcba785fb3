/*
 * Checks how blobs keep their content, their plain text record and their encryption in step, both
 * in memory and in the SQLite file. Each test gets a new library, a context on it and a FakeKeys
 * object that stands in for the key cache and logs requests for keys. Tests write through items,
 * blobs or bare attributes, save, and then read the file with the sqlite3 tool, as raw bytes or
 * through a second context, so that a result does not rest on the objects that wrote it. The rule
 * behind most cases is that a plain note has a text record and an encrypted one has none, and that
 * encrypted content is readable only after the blob has been opened with a key.
 */
#include "CaptureLog.h"
#include "LibraryStack.h"

#include "model/OGBlob.h"
#include "model/OGBlobBasedItem.h"
#include "model/OGBlobStringRep.h"
#include "model/OGImageArchiveBlob.h"
#include "model/OGNote.h"
#include "model/OGNoteBlob.h"
#include "model/OGPDFArchiveBlob.h"
#include "model/OGWebArchiveBlob.h"

#include "foundation/CryptographyExtensions.h"
#include "foundation/OGDebugRuntime.h"
#include "platform/core/OGException.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/UndoManager.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTimeZone>
#include <fcntl.h>
#include <unistd.h>

using namespace objectstore;

namespace {

// A key cache of our own: one master key, and a log of what was asked for.
struct FakeKeys
{
    QByteArray masterKey = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"
                                               "0123456789abcdef0123456789abcdef");
    // `cached` decides what a look into the cache finds and `granted` what a request yields. They
    // are independent, so a test can have a cached key while requests are refused.
    bool cached = true;
    bool granted = true;
    struct Request
    {
        int reason;
        bool allowUserInteraction;
        bool extend;
    };
    QList<Request> requests;

    // The lambdas keep a pointer to this object, so it has to stay at its address for as long as
    // the access is installed. Only requestKey writes to the log: an empty log means that the key
    // came from the cache or was not needed.
    void install(TestServices& services)
    {
        OGBlob::KeyAccess access;
        access.cachedKey = [this](const ObjectRef&) { return cached ? masterKey : QByteArray(); };
        access.requestKey = [this](const ObjectRef&, int reason, bool allowUI, bool extend) {
            requests.append({reason, allowUI, extend});
            return granted ? masterKey : QByteArray();
        };
        services.install(&OGBlob::setKeyAccess, access);
    }
};

// Rows of the SQLite file as the sqlite3 tool reads them, one line per row.
QStringList queryFile(const QString& path, const QString& sql)
{
    const ProcessResult sqlite = runProcess(QStringLiteral("sqlite3"), {path, sql});
    if (!sqlite.ok())
        return {QStringLiteral("sqlite3 failed: ") + QString::fromUtf8(sqlite.report())};
    return QString::fromUtf8(sqlite.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class OGBlobTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void newItemsGetTheirBlob();
    void plainTextRecordFollowsContent();
    void identicalBytesLeaveModificationDate();
    void encryptedBlobStoresCiphertext();
    void encryptingDeletesTextRecordInTheFile();
    void detachedTextRecordIsDeletedAtSave();
    void openingReasons_data();
    void openingReasons();
    void lockedBlobs();
    void writingWithoutKeyFails();
    void undoNeverBringsBackCleartext();
    void validation_data();
    void validation();
    void blobOfWrongEntityIsRefused();
    void textRecordOfFaultLeavesBytesUnloaded();
    void metadataContent();
    void deletionClearsContent();
    void bytesWrittenBySyncKeepTheRecordInStep();

private:
    // The cast gives null when the entity's class is not a T, so the entity name and the template
    // argument have to agree.
    template <class T = OGBlobBasedItem> std::shared_ptr<T> newItem(const QString& entity)
    {
        return std::dynamic_pointer_cast<T>(m_context->insertNewObject(entity));
    }
    ObjectRef newKeyRecord() { return m_context->insertNewObject(QStringLiteral("EncryptionKey")); }
    QString libraryPath() const { return m_dir->filePath(QStringLiteral("Library.sqlite")); }
    // Writes the WAL into the main file, so that the sqlite3 tool and raw reads see it.
    void checkpoint()
    {
        m_context.reset();
        m_stack.close();
        QVERIFY(m_stack.open(libraryPath()));
        m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    LibraryStack m_stack;
    std::unique_ptr<OGManagedObjectContext> m_context;
    FakeKeys m_keys;
    // Declared after m_keys and so destroyed before it, since the installed lambdas point into
    // m_keys.
    TestServices m_services;
};

// The folder comes first, because libraryPath() is built from it. Assigning a new FakeKeys resets
// the flags and the log that the previous test may have changed, and the lambdas installed next
// point to m_keys itself, not to the temporary.
void OGBlobTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_stack.open(libraryPath()));
    m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
    m_keys = FakeKeys();
    m_keys.install(m_services);
}

// Qt Test calls this after a failed test too. The context goes before the stack it was made on.
void OGBlobTest::cleanup()
{
    m_context.reset();
    m_stack.close();
    m_services.end();
}

void OGBlobTest::newItemsGetTheirBlob()
{
    auto inserted = newItem(QStringLiteral("Note"));
    QVERIFY(inserted);
    QVERIFY(inserted->blob());
    QCOMPARE(inserted->blob()->entity()->name(), QStringLiteral("NoteBlob"));
    QCOMPARE(inserted->blob()->owner(), inserted);
    QVERIFY(inserted->blob()->stringRepStorage());
    QVERIFY(!inserted->isEncrypted());
    // A new note holds empty content, not nil.
    QVERIFY(!inserted->blob()->bytes().isNull());
    // The note was saved without any content being set, and its text record is stored all the
    // same.
    QVERIFY_OK(m_context->save());
    QCOMPARE(queryFile(libraryPath(), QStringLiteral("select count(*) from ZBLOBSTRINGREP")).value(0),
             QStringLiteral("1"));

    // Blobs inserted directly take the same rule, per kind.
    for (const auto& [entity, expected] :
         {std::pair{QStringLiteral("PDFArchiveBlob"), true}, std::pair{QStringLiteral("WebArchiveBlob"), true},
          std::pair{QStringLiteral("NoteBlob"), true}, std::pair{QStringLiteral("ImageArchiveBlob"), false}}) {
        // Image archives are the one kind here without text, so hasStringRepresentation() and the
        // presence of a record both have to be false for them.
        auto direct = OGBlob::insertNewBlobForEntityName(entity, m_context.get());
        QCOMPARE(direct->hasStringRepresentation(), expected);
        QCOMPARE(static_cast<bool>(direct->stringRepStorage()), expected);
    }

    // Objects a sync service inserts get no blob of their own.
    ManagedObjectContext plain(m_stack.coordinator);
    auto incoming = std::dynamic_pointer_cast<OGBlobBasedItem>(plain.insertNewObject(QStringLiteral("Note")));
    QVERIFY(!incoming->blob());
}

void OGBlobTest::plainTextRecordFollowsContent()
{
    auto note = newItem<OGNote>(QStringLiteral("Note"));
    note->setAttributedStringValue(AttributedString(QStringLiteral("Grüße aus Köln\nzweite Zeile")));
    // The record follows the setter at once and does not wait for the save.
    QCOMPARE(note->blob()->stringRepStorage()->string(), QStringLiteral("Grüße aus Köln\nzweite Zeile"));
    QVERIFY_OK(m_context->save());
    QCOMPARE(queryFile(libraryPath(), QStringLiteral("select ZSTRING from ZBLOBSTRINGREP")).join(u'\n'),
             QStringLiteral("Grüße aus Köln\nzweite Zeile"));

    // Another context reads the text from the stored bytes, and the text
    // record without loading them.
    OGManagedObjectContext other(m_stack.coordinator);
    auto again = std::dynamic_pointer_cast<OGNote>(*other.existingObjectWithID(note->objectID()));
    QCOMPARE(again->textRecordString(), QStringLiteral("Grüße aus Köln\nzweite Zeile"));
    QCOMPARE(again->stringValue(), QStringLiteral("Grüße aus Köln\nzweite Zeile"));

    // Attachment characters are no text.
    AttributedString withImage(QStringLiteral("before "));
    withImage.append(
        AttributedString::fromAttachment(TextAttachment(QStringLiteral("notes.txt"), QByteArray("attached file"))));
    withImage.append(QStringLiteral(" after"), {});
    again->setAttributedStringValue(withImage);
    // The attachment's placeholder character is left out and nothing takes its place, so the two
    // spaces around it, one from each side, now stand together.
    QCOMPARE(again->blob()->stringRepStorage()->string(), QStringLiteral("before  after"));
}

void OGBlobTest::identicalBytesLeaveModificationDate()
{
    auto note = newItem<OGNote>(QStringLiteral("Note"));
    auto blob = note->blob();
    blob->setBytes(OGNoteBlob::encodeContent(AttributedString(QStringLiteral("same"))));
    // Pins the date to a moment in 2001. Setting equal bytes must leave it there, and a real
    // change moves it to a later date, which could not be told reliably from a date that is itself
    // only moments old.
    note->setValue(u"dateModified", QDateTime::fromSecsSinceEpoch(1000000000, QTimeZone::utc()));
    blob->setBytes(OGNoteBlob::encodeContent(AttributedString(QStringLiteral("same"))));
    QCOMPARE(note->dateModified(), QDateTime::fromSecsSinceEpoch(1000000000, QTimeZone::utc()));
    blob->setBytes(OGNoteBlob::encodeContent(AttributedString(QStringLiteral("different"))));
    QVERIFY(note->dateModified() > QDateTime::fromSecsSinceEpoch(1000000000, QTimeZone::utc()));
}

void OGBlobTest::encryptedBlobStoresCiphertext()
{
    const ObjectRef key = newKeyRecord();
    // With a key passed in, the blob is encrypted from the start: it has the preferred cipher and
    // does not get a text record.
    auto blob = OGBlob::insertNewBlobForEntityName(QStringLiteral("NoteBlob"), m_context.get(), key);
    QVERIFY(blob->isEncrypted());
    QCOMPARE(blob->cipher(), QStringLiteral("AES-256-CBC"));
    QVERIFY(!blob->stringRepStorage());

    auto note = newItem<OGNote>(QStringLiteral("Note"));
    // The note came with a plain blob of its own, which has to make room for the encrypted one.
    m_context->deleteObject(note->blob());
    note->setBlob(blob);
    QVERIFY(note->isEncrypted());

    const QByteArray secret("the secret content of a note");
    blob->setData(secret);
    QCOMPARE(blob->data(), secret);
    QVERIFY(blob->isCachingCleartextData());
    QVERIFY(blob->bytes() != secret);
    // Decrypts the stored bytes directly with the master key, without the blob's own reading path,
    // which could answer from its cleartext cache.
    QCOMPARE(*dataDecryptedUsingCipher(blob->bytes(), QStringLiteral("AES-256-CBC"), m_keys.masterKey), secret);
    QVERIFY_OK(m_context->save());
    // Still open after the save: the cleartext belongs to the stored ciphertext.
    QCOMPARE(blob->data(), secret);

    checkpoint();
    // Read as hex because ciphertext can hold line ends and NUL bytes, which would not survive the
    // tool's text output. The condition leaves just the one encrypted blob.
    const QStringList hex =
        queryFile(libraryPath(), QStringLiteral("select hex(ZBYTES) from ZBLOB where ZENCRYPTIONKEY is not null"));
    QCOMPARE(hex.size(), 1);
    QCOMPARE(*dataDecryptedUsingCipher(QByteArray::fromHex(hex.first().toLatin1()), QStringLiteral("AES-256-CBC"),
                                       m_keys.masterKey),
             secret);
    QFile raw(libraryPath());
    QVERIFY(raw.open(QIODevice::ReadOnly));
    // Searches the whole file and not just the blob's column, so that a copy of the content in any
    // other table would be found as well.
    QVERIFY(!raw.readAll().contains(secret));

    // A fresh object is locked until opened.
    auto stored = std::dynamic_pointer_cast<OGBlob>(*m_context->existingObjectWithID(blob->objectID()));
    QVERIFY(!stored->isCachingCleartextData());
    // A locked blob answers with null rather than with its ciphertext. Discarding the cleartext
    // takes an opened blob back to this state.
    QVERIFY(stored->data().isNull());
    QVERIFY(stored->cacheCleartextDataForViewing(true));
    QCOMPARE(stored->data(), secret);
    stored->discardCleartextDataCache();
    QVERIFY(stored->data().isNull());
}

void OGBlobTest::encryptingDeletesTextRecordInTheFile()
{
    auto note = newItem<OGNote>(QStringLiteral("Note"));
    note->setAttributedStringValue(AttributedString(QStringLiteral("Kontonummer 4711 plaintext")));
    QVERIFY_OK(m_context->save());
    QCOMPARE(queryFile(libraryPath(), QStringLiteral("select count(*) from ZBLOBSTRINGREP")).value(0),
             QStringLiteral("1"));
    checkpoint();
    {
        QFile raw(libraryPath());
        QVERIFY(raw.open(QIODevice::ReadOnly));
        // Shows that the raw search does find the text while the note is plain. Without this, not
        // finding it later would prove nothing.
        QVERIFY(raw.readAll().contains("Kontonummer 4711"));
    }
    note = std::dynamic_pointer_cast<OGNote>(*m_context->existingObjectWithID(note->objectID()));

    // Encrypting the blob in place: the key comes first, then the content is
    // written again under it.
    auto blob = note->noteBlob();
    // The text has to be read before the key is set. From then on the blob counts as encrypted and
    // locked, while its bytes are still the old plain ones, and the content could no longer be
    // read through it.
    const auto text = *note->attributedStringValue();
    blob->setCipher(OGBlob::PreferredCipher);
    blob->setEncryptionKey(newKeyRecord());
    QVERIFY(note->isEncrypted());
    QVERIFY(!blob->stringRepStorage());
    // Writes the content under the new key. Until this line the bytes attribute still holds
    // cleartext, so the save must not come earlier.
    blob->setAttributedString(text);
    QVERIFY_OK(m_context->save());

    checkpoint();
    QCOMPARE(queryFile(libraryPath(), QStringLiteral("select count(*) from ZBLOBSTRINGREP")).value(0),
             QStringLiteral("0"));
    QCOMPARE(queryFile(libraryPath(), QStringLiteral("select count(*) from ZBLOBSTRINGREP where ZSTRING like '%4711%'"))
                 .value(0),
             QStringLiteral("0"));
    // Nor in the file's free pages.
    QFile raw(libraryPath());
    QVERIFY(raw.open(QIODevice::ReadOnly));
    const QByteArray file = raw.readAll();
    // SQLite can leave the bytes of a deleted row in the file until the space is used again, so a
    // row count of 0 does not show that the text is gone.
    QVERIFY(!file.contains("Kontonummer 4711"));
    // The write-ahead log may still hold earlier page contents. It is often absent after a
    // reopening, and then the check passes at once.
    QVERIFY(!QFile::exists(libraryPath() + QStringLiteral("-wal")) || ![&] {
        QFile wal(libraryPath() + QStringLiteral("-wal"));
        return wal.open(QIODevice::ReadOnly) && wal.readAll().contains("Kontonummer 4711");
    }());
    auto stored = std::dynamic_pointer_cast<OGNote>(*m_context->existingObjectWithID(note->objectID()));
    QVERIFY(stored->isEncrypted());
    // Both ways to the text are closed for the locked note, the record and the content, until the
    // blob is opened below.
    QVERIFY(stored->textRecordString().isNull());
    QVERIFY(!stored->attributedStringValue());
    QVERIFY(stored->blob()->cacheCleartextDataWithReason(OGBlob::ViewingReason));
    QCOMPARE(stored->stringValue(), QStringLiteral("Kontonummer 4711 plaintext"));
}

void OGBlobTest::detachedTextRecordIsDeletedAtSave()
{
    auto note = newItem<OGNote>(QStringLiteral("Note"));
    note->setAttributedStringValue(AttributedString(QStringLiteral("orphan text")));
    QVERIFY_OK(m_context->save());
    auto rep = note->blob()->stringRepStorage();
    // Whatever clears the relationship, the record does not outlive the save.
    rep->setValue(u"blob", QVariant());
    note->blob()->setStringRepStorage(nullptr);
    note->blob()->setValue(u"stringRepStorage",
                           QVariant::fromValue<ObjectRef>(m_context->insertNewObject(QStringLiteral("BlobStringRep"))));
    QVERIFY_OK(m_context->save());
    // Once a deletion is saved, the object may already have left its context, so either state
    // counts as deleted.
    QVERIFY(rep->isDeleted() || !rep->context());
    // The one remaining row is the replacement, and the query after this one shows that it has its
    // blob.
    QCOMPARE(queryFile(libraryPath(), QStringLiteral("select count(*) from ZBLOBSTRINGREP")).value(0),
             QStringLiteral("1"));
    QCOMPARE(
        queryFile(libraryPath(), QStringLiteral("select count(*) from ZBLOBSTRINGREP where ZBLOB is null")).value(0),
        QStringLiteral("0"));
}

// The reasons a blob is opened with and the reasons passed on to the key request are two separate
// scales: 2 becomes 3 here, while a request with reason 2 belongs to writing (see
// writingWithoutKeyFails()). Device sync is the one row that does not extend the time-out.
void OGBlobTest::openingReasons_data()
{
    QTest::addColumn<int>("blobReason");
    QTest::addColumn<int>("requestReason");
    QTest::addColumn<bool>("extend");
    QTest::newRow("viewing") << 0 << 6 << true;
    QTest::newRow("scripting") << 1 << 10 << true;
    QTest::newRow("removing encryption") << 2 << 3 << true;
    QTest::newRow("removing encryption from a script") << 3 << 5 << true;
    QTest::newRow("exporting") << 4 << 11 << true;
    QTest::newRow("device sync, key not cached") << 5 << 12 << false;
}

void OGBlobTest::openingReasons()
{
    QFETCH(int, blobReason);
    QFETCH(int, requestReason);
    QFETCH(bool, extend);
    auto blob = OGBlob::insertNewBlobForEntityName(QStringLiteral("PDFArchiveBlob"), m_context.get(), newKeyRecord());
    blob->setData(QByteArray("%PDF-1.4 not really"));
    blob->discardCleartextDataCache();
    // The content was written while the key was in the cache. The log is emptied and the cached
    // key taken away only now, so that the single request counted below belongs to the opening.
    m_keys.requests.clear();
    m_keys.cached = false;
    QVERIFY(blob->cacheCleartextDataWithReason(blobReason, false));
    QCOMPARE(m_keys.requests.size(), 1);
    QCOMPARE(m_keys.requests.first().reason, requestReason);
    QCOMPARE(m_keys.requests.first().extend, extend);
    // The `false` given to the blob has to arrive unchanged, since a caller that must not ask the
    // user relies on it.
    QCOMPARE(m_keys.requests.first().allowUserInteraction, false);
    QCOMPARE(blob->data(), QByteArray("%PDF-1.4 not really"));
}

void OGBlobTest::lockedBlobs()
{
    auto blob = OGBlob::insertNewBlobForEntityName(QStringLiteral("NoteBlob"), m_context.get(), newKeyRecord());
    // A null value is stored on purpose, to see that opening turns it into empty content. For
    // data(), null is kept for a locked blob.
    blob->setBytes(QByteArray());
    blob->discardCleartextDataCache();

    // Device sync takes a cached key without asking (even past the time-out,
    // which only the request path tests).
    m_keys.requests.clear();
    QVERIFY(blob->cacheCleartextDataForDeviceSync(false));
    QVERIFY(m_keys.requests.isEmpty());
    // No stored bytes open to empty content, not to nil.
    QVERIFY(!blob->data().isNull());
    QVERIFY(blob->data().isEmpty());
    blob->discardCleartextDataCache();

    // No key: stays locked.
    m_keys.granted = false;
    QVERIFY(!blob->cacheCleartextDataForViewing(true));
    QVERIFY(!blob->isCachingCleartextData());
    QVERIFY(!blob->cacheCleartextDataWithReason(99));

    // Bytes that do not decrypt under the key: locked, logged.
    m_keys.granted = true;
    // 32 bytes are two whole AES blocks, so the length is acceptable and the decryption itself has
    // to fail. Garbage can end in valid padding by chance, so whether it fails depends on the
    // fixed masterKey as well.
    blob->setBytes(QByteArray(32, 'x'));
    // A QVERIFY that fails inside the lambda leaves just the lambda, and the test function goes on
    // with the log.
    const QString log = captureLog([&] { QVERIFY(!blob->cacheCleartextDataForViewing(true)); });
    QVERIFY2(log.contains(QStringLiteral("Error while decrypting: ")), qPrintable(log));
    QVERIFY(blob->data().isNull());
}

void OGBlobTest::writingWithoutKeyFails()
{
    auto blob = OGBlob::insertNewBlobForEntityName(QStringLiteral("NoteBlob"), m_context.get(), newKeyRecord());
    m_keys.cached = false;
    m_keys.granted = false;
    // Compared after the failed write: the stored bytes have to stay as they were, with neither
    // cleartext nor a cleared value in their place.
    const QByteArray before = blob->bytes();
    auto result = blob->trySetData(QByteArray("cleartext"));
    QVERIFY(!result);
    QCOMPARE(blob->bytes(), before);
    // trySetData() reports the failure as a result, while setData() has no result to return and
    // throws instead.
    try {
        blob->setData(QByteArray("cleartext"));
        QFAIL("no exception");
    } catch (const OGException& exception) {
        QCOMPARE(exception.name(), QStringLiteral("NSGenericException"));
        QVERIFY(exception.reason().startsWith(QStringLiteral("Encryption failed: ")));
    }
    // A write asks for reason 2, with interaction, without extending the time-out.
    QCOMPARE(m_keys.requests.size(), 2);
    QCOMPARE(m_keys.requests.first().reason, 2);
    QVERIFY(m_keys.requests.first().allowUserInteraction);
    QVERIFY(!m_keys.requests.first().extend);
}

void OGBlobTest::undoNeverBringsBackCleartext()
{
    UndoManager undo;
    m_context->setUndoManager(&undo);
    auto blob = OGBlob::insertNewBlobForEntityName(QStringLiteral("NoteBlob"), m_context.get(), newKeyRecord());
    blob->setData(QByteArray("first"));
    QVERIFY_OK(m_context->save());
    // Turns the insertion and the first write into undo actions and then drops them, so that
    // undo() below takes back the second write alone.
    m_context->processPendingChanges();
    undo.removeAllActions();
    const QByteArray firstCiphertext = blob->bytes();

    blob->setData(QByteArray("second"));
    m_context->processPendingChanges();
    QCOMPARE(blob->data(), QByteArray("second"));
    undo.undo();
    // The ciphertext is back; the blob is closed instead of holding "second"
    // for the wrong bytes, and nothing held "first" for the undo.
    QCOMPARE(blob->bytes(), firstCiphertext);
    // Undo restores the bytes attribute without going through setData(). The blob has to notice
    // that its cleartext no longer belongs to these bytes, or data() would still answer "second".
    QVERIFY(!blob->isCachingCleartextData());
    QVERIFY(blob->cacheCleartextDataForViewing(false));
    QCOMPARE(blob->data(), QByteArray("first"));

    // Opening and closing register nothing.
    blob->discardCleartextDataCache();
    // Pending changes are processed before canUndo() is asked, because a change that is still
    // pending would not show there yet.
    m_context->processPendingChanges();
    undo.removeAllActions();
    QVERIFY(blob->cacheCleartextDataForViewing(false));
    blob->discardCleartextDataCache();
    m_context->processPendingChanges();
    QVERIFY(!undo.canUndo());
    // The context lives on until cleanup(), while `undo` is a local object, so the pointer has to
    // be taken back here.
    m_context->setUndoManager(nullptr);
}

// The four combinations of the rule that an encrypted blob has no text record and a plain one has
// to have it. An empty message marks a valid combination.
void OGBlobTest::validation_data()
{
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<bool>("withRecord");
    QTest::addColumn<QString>("message");
    QTest::newRow("encrypted with a record") << true << true << "Blob has non-nil stringRepStorage; nil was expected.";
    QTest::newRow("plain without a record")
        << false << false << "Blob has nil stringRepStorage; non-nil value was expected.";
    QTest::newRow("plain with a record") << false << true << "";
    QTest::newRow("encrypted without a record") << true << false << "";
}

void OGBlobTest::validation()
{
    QFETCH(bool, encrypted);
    QFETCH(bool, withRecord);
    QFETCH(QString, message);
    auto blob = OGBlob::insertNewBlobForEntityName(QStringLiteral("NoteBlob"), m_context.get(),
                                                   encrypted ? newKeyRecord() : ObjectRef());
    // Insertion already gives the valid state, a record for a plain blob and none for an encrypted
    // one. These two steps force the other state through the bare attribute, so that the invalid
    // rows can be reached.
    if (withRecord && !blob->stringRepStorage())
        blob->setValue(u"stringRepStorage",
                       QVariant::fromValue<ObjectRef>(m_context->insertNewObject(QStringLiteral("BlobStringRep"))));
    if (!withRecord && blob->stringRepStorage())
        blob->setValue(u"stringRepStorage", QVariant());
    Value value = blob->value(u"stringRepStorage");
    Error error;
    QCOMPARE(blob->validateValue(u"stringRepStorage", value, &error), message.isEmpty());
    if (message.isEmpty())
        return;
    QCOMPARE(error.domain(), Error::CocoaDomain);
    QCOMPARE(error.code(), 1550);
    QCOMPARE(error.localizedDescription(), message);
    QCOMPARE(error.userInfoValue(QStringLiteral("NSValidationKeyErrorKey")).toString(),
             QStringLiteral("stringRepStorage"));
    // The error names both the attribute and the object, so that whoever presents it can lead back
    // to the blob at fault.
    QCOMPARE(error.userInfoValue(QStringLiteral("NSValidationObjectErrorKey")).value<ObjectRef>(), ObjectRef(blob));
}

void OGBlobTest::blobOfWrongEntityIsRefused()
{
    auto note = newItem<OGNote>(QStringLiteral("Note"));
    // Takes the place of the note's own blob. A note expects a NoteBlob, and the relationship
    // itself accepts another kind of blob, so it is left to the validation to refuse it.
    auto image = OGBlob::insertNewBlobForEntityName(QStringLiteral("ImageArchiveBlob"), m_context.get());
    m_context->deleteObject(note->blob());
    note->setBlob(image);
    Error error;
    const QString log = captureLog([&] {
        Value value = note->value(u"blob");
        QVERIFY(!note->validateValue(u"blob", value, &error));
    });
    QCOMPARE(error.code(), 1550);
    QCOMPARE(error.localizedDescription(), QStringLiteral("Internal Storage is not valid."));
    QCOMPARE(error.userInfoValue(QStringLiteral("NSValidationKeyErrorKey")).toString(), QStringLiteral("blob"));
    QVERIFY(log.contains(QStringLiteral("*** Mismatch between the expected and actual entity type for a blob item")));
    QVERIFY(log.contains(QStringLiteral("    Our blob entity name: NoteBlob")));
    QVERIFY(log.contains(QStringLiteral("    Actual entity: ImageArchiveBlob")));
    // The save is refused as well, so the mismatch does not reach the file.
    QVERIFY(!m_context->save());
}

void OGBlobTest::textRecordOfFaultLeavesBytesUnloaded()
{
    auto note = newItem<OGNote>(QStringLiteral("Note"));
    note->setAttributedStringValue(AttributedString(QStringLiteral("indexed words")));
    QVERIFY_OK(m_context->save());

    OGManagedObjectContext other(m_stack.coordinator);
    auto again = std::dynamic_pointer_cast<OGNote>(*other.existingObjectWithID(note->objectID()));
    const auto blob = again->blob();
    QVERIFY(blob->isFault());
    QCOMPARE(OGBlobBasedItem::stringRepForBlob(blob)->string(), QStringLiteral("indexed words"));
    // The text came from the record alone. If reading it had loaded the blob, this second check
    // would fail, and going through the text of many items would load all their content too.
    QVERIFY(blob->isFault());
}

void OGBlobTest::metadataContent()
{
    auto note = newItem<OGNote>(QStringLiteral("Note"));
    note->setAttributedStringValue(AttributedString(QStringLiteral("shown in search")));
    QCOMPARE(note->metadataDictionary().value(QStringLiteral("content")).toString(), QStringLiteral("shown in search"));
    // A locked note shows no content.
    note->noteBlob()->setEncryptionKey(newKeyRecord());
    QVERIFY(!note->metadataDictionary().contains(QStringLiteral("content")));
}

void OGBlobTest::deletionClearsContent()
{
    auto note = newItem<OGNote>(QStringLiteral("Note"));
    note->setAttributedStringValue(AttributedString(QStringLiteral("gone soon")));
    QVERIFY_OK(m_context->save());
    // Only the note is deleted by name. Its blob and the blob's text record have to go with it,
    // and since the library holds nothing else, both tables end up empty.
    m_context->deleteObject(note);
    QVERIFY_OK(m_context->save());
    QCOMPARE(queryFile(libraryPath(), QStringLiteral("select count(*) from ZBLOB")).value(0), QStringLiteral("0"));
    QCOMPARE(queryFile(libraryPath(), QStringLiteral("select count(*) from ZBLOBSTRINGREP")).value(0),
             QStringLiteral("0"));
}

void OGBlobTest::bytesWrittenBySyncKeepTheRecordInStep()
{
    auto note = newItem<OGNote>(QStringLiteral("Note"));
    note->setAttributedStringValue(AttributedString(QStringLiteral("old words")));
    QVERIFY_OK(m_context->save());

    // A sync service writes attributes as they come, without our setters.
    ManagedObjectContext sync(m_stack.coordinator);
    auto blob = *sync.existingObjectWithID(note->blob()->objectID());
    blob->setValue(u"bytes", OGNoteBlob::encodeContent(AttributedString(QStringLiteral("new words from elsewhere"))));
    QVERIFY_OK(sync.save());
    // The bare attribute was set in a context without our additions, so the record cannot have
    // been updated by setBytes() or by OGManagedObjectContext. The blob itself brings it in step
    // by the time of the save.
    QCOMPARE(queryFile(libraryPath(), QStringLiteral("select ZSTRING from ZBLOBSTRINGREP")).value(0),
             QStringLiteral("new words from elsewhere"));

    // An encryption key arriving the same way takes the record with it.
    blob->setValue(u"encryptionKey", QVariant::fromValue(sync.insertNewObject(QStringLiteral("EncryptionKey"))));
    // The bytes need not decrypt under any key. The presence of the key alone decides that the
    // record goes.
    blob->setValue(u"bytes", QByteArray(32, 'c'));
    QVERIFY_OK(sync.save());
    QCOMPARE(queryFile(libraryPath(), QStringLiteral("select count(*) from ZBLOBSTRINGREP")).value(0),
             QStringLiteral("0"));
}

// The test class has its Q_OBJECT in this source file, so the code moc generates for it is
// included at the end, where the class is complete.
VARNOTH_TEST_MAIN(OGBlobTest)
#include "tst_OGBlob.moc"
