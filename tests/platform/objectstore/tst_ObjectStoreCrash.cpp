#include "ObjectStoreFixture.h"

#include "platform/objectstore/ObjectStoreError.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/ForkServer.h"
#include "support/TestPrograms.h"

#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace objectstore;

// Saves that cannot finish: a process killed in the middle of saving, a disk
// that fills up, a store that may not be written. Each leaves a store that
// opens and holds whole saves only.
class ObjectStoreCrashTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void killedWhileSaving();
    void fullDisk();
    void readOnlyStore();

private:
    QString child() const { return qEnvironmentVariable("VARNOTH_SAVE_CHILD"); }
    // A store with the tag and the counter label the child saves with.
    void seed(const QString& path);
    // Opens the store and checks that it holds whole batches; returns the last batch.
    qint64 verify(const QString& path);
    qint64 count(ManagedObjectContext& context, const QString& entity, const QString& predicate = {});
    QTemporaryDir m_dir;
};

void ObjectStoreCrashTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    if (child().isEmpty() || !QFileInfo(child()).isExecutable())
        QSKIP_MISSING_TOOL("the save child is not built");
}

void ObjectStoreCrashTest::seed(const QString& path)
{
    auto stack = ObjectStoreFixture::open(path);
    QVERIFY2(stack, qPrintable(stack.error.localizedDescription()));
    stack.context->insertNewObject(QStringLiteral("Tag"))->setValue(u"name", QStringLiteral("crash"));
    ObjectRef counter = stack.context->insertNewObject(QStringLiteral("Label"));
    counter->setValue(u"name", QStringLiteral("counter"));
    counter->setValue(u"displayIndex", 0);
    QVERIFY_OK(stack.context->save());
}

qint64 ObjectStoreCrashTest::count(ManagedObjectContext& context, const QString& entity, const QString& predicate)
{
    FetchRequest request;
    request.entity = context.coordinator()->model()->entity(entity);
    if (!predicate.isEmpty())
        request.predicate = Predicate::parse(predicate, {}).value();
    auto n = context.count(request);
    return n ? *n : -1;
}

qint64 ObjectStoreCrashTest::verify(const QString& path)
{
    if (toolInstalled(pythonExecutable())) {
        const ProcessResult check =
            runPython(QStringLiteral("import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
                                     "print(c.execute('PRAGMA integrity_check').fetchone()[0])"),
                      {path});
        if (QString::fromUtf8(check.out).trimmed() != u"ok") {
            qWarning("integrity check: %s", check.report().constData());
            return -1;
        }
    }
    auto stack = ObjectStoreFixture::open(path);
    if (!stack) {
        qWarning() << "does not open:" << stack.error.localizedDescription();
        return -1;
    }
    ManagedObjectContext& context = *stack.context;
    FetchRequest labels;
    labels.entity = stack.coordinator->model()->entity(u"Label");
    auto found = context.fetchObjects(labels);
    if (!found || found->size() != 1)
        return -1;
    const qint64 batch = found->first()->value(u"displayIndex").toLongLong();
    const qint64 notes = count(context, QStringLiteral("Note"));
    const qint64 blobs = count(context, QStringLiteral("Blob"));
    const qint64 owned = count(context, QStringLiteral("Blob"), QStringLiteral("owner != nil"));
    FetchRequest tags;
    tags.entity = stack.coordinator->model()->entity(u"Tag");
    auto tag = context.fetchObjects(tags);
    const qint64 tagged = tag && tag->size() == 1 ? tag->first()->value(u"items").value<ObjectSet>().size() : -1;
    if (notes != 10 * batch || blobs != notes || owned != notes || tagged != notes) {
        qWarning() << "half a save: batch" << batch << "notes" << notes << "blobs" << blobs << "owned" << owned
                   << "tagged" << tagged;
        return -1;
    }
    return batch;
}

void ObjectStoreCrashTest::killedWhileSaving()
{
    const QString path = m_dir.filePath(QStringLiteral("killed.sqlite"));
    seed(path);
    qint64 last = 0;
    // Every child is a fork of one program: a start of it per round would
    // cost more than the saves.
    ForkServer children(child());
    for (int round = 0; round < 15; ++round) {
        QVERIFY(children.request({QStringLiteral("kill"), path}));
        const QByteArray saving = children.readLine().value_or(QByteArray());
        QVERIFY2(saving.startsWith("saving "), saving.constData());
        // The child prints each batch it saved: once the first is through (a slow
        // or loaded machine may take longer than the kill delay just to start),
        // let it save a while, then kill it at a random point. The child is a
        // process of its own: the point is chosen by time, on purpose.
        QVERIFY(children.readLine().has_value());
        QTest::qWait(int(QRandomGenerator::global()->bounded(20, 250)));
        QVERIFY(::kill(pid_t(saving.mid(7).toLongLong()), SIGKILL) == 0);
        const ProcessResult killed = children.finish(10000);
        QVERIFY2(killed.finished && killed.exitCode == -1, killed.report().constData());
        const qint64 batch = verify(path);
        QVERIFY2(batch >= last, qPrintable(QStringLiteral("round %1").arg(round)));
        last = batch;
    }
    QVERIFY(last > 0); // the child did get saves through
}

void ObjectStoreCrashTest::fullDisk()
{
    const QString path = m_dir.filePath(QStringLiteral("full.sqlite"));
    seed(path);
    const qint64 size = QFileInfo(path).size();
    QProcess process;
    process.start(child(), {QStringLiteral("full"), path, QString::number(size + 256 * 1024)});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    const QStringList reported = QString::fromUtf8(process.readAllStandardOutput()).split(u' ');
    QCOMPARE(reported.value(0), Error::CocoaDomain);
    QCOMPARE(reported.value(1).trimmed().toLongLong(), qint64(ObjectStoreError::SQLiteFailure));

    QCOMPARE(verify(path), 0);
    auto stack = ObjectStoreFixture::open(path);
    QVERIFY(stack);
    QCOMPARE(count(*stack.context, QStringLiteral("Note")), 0);
    stack.context->insertNewObject(QStringLiteral("Note"));
    QVERIFY_OK(stack.context->save());
}

void ObjectStoreCrashTest::readOnlyStore()
{
    const QString path = m_dir.filePath(QStringLiteral("readonly.sqlite"));
    seed(path);
    StoreOptions options;
    options.readOnly = true;
    auto stack = ObjectStoreFixture::open(path, options);
    QVERIFY(stack);
    ObjectRef note = stack.context->insertNewObject(QStringLiteral("Note"));
    auto saved = stack.context->save();
    QVERIFY(!saved);
    QVERIFY(note->objectID().isTemporary());
    QVERIFY(note->isInserted());
    stack = {};
    QCOMPARE(verify(path), 0);
}

VARNOTH_TEST_GUILESS_MAIN(ObjectStoreCrashTest)
#include "tst_ObjectStoreCrash.moc"
