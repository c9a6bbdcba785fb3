/*
 * Checks that an alias made by OGAliasFile is a symbolic link with an absolute target, that it
 * resolves while the target exists, and that creating one fails cleanly otherwise. Both
 * data-driven tests work with real files in one temporary folder that lives as long as the test
 * object. Files therefore stay from row to row, and the failure test sets up its own starting
 * state each time. Errors are compared by domain and code.
 */
#include "interchange/OGAliasFile.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

class tst_OGAliasFile : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString pathFor(const QString& name) const { return m_dir.filePath(name); }

    // QVERIFY returns from this helper only: a failure is recorded, but the calling test goes on
    // to its next line.
    static void writeFile(const QString& path, const QByteArray& contents)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void createAndResolve_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("file") << false;
        QTest::newRow("folder") << true;
    }

    void createAndResolve()
    {
        QFETCH(bool, folder);
        const QString target = pathFor(folder ? QStringLiteral("Target Folder") : QStringLiteral("target file.pdf"));
        if (folder)
            QVERIFY(QDir().mkpath(target));
        else
            writeFile(target, "content");
        const QString aliasPath = pathFor(folder ? QStringLiteral("folder alias") : QStringLiteral("file alias"));
        // A relative target path still gives a link that works from anywhere.
        const QString relativeTarget = QDir::current().relativeFilePath(target);
        QVERIFY_OK(OGAliasFile::createAliasAtPath(aliasPath, relativeTarget));

        QVERIFY(OGAliasFile::isAliasFileAtPath(aliasPath));
        // The link was made from a relative path, yet has to hold the absolute one: a relative
        // link target is read from the link's own folder, not from the current directory.
        QCOMPARE(QFileInfo(aliasPath).symLinkTarget(), QFileInfo(target).absoluteFilePath());
        const auto alias = OGAliasFile::aliasFileWithPath(aliasPath);
        QVERIFY(alias);
        QCOMPARE(alias->path(), aliasPath);
        const auto resolved = alias->resolvedPath();
        QVERIFY_OK(resolved);
        // Canonical paths are compared because the temporary folder may itself be reached through
        // a symbolic link.
        QCOMPARE(QFileInfo(*resolved).canonicalFilePath(), QFileInfo(target).canonicalFilePath());

        // Once the target is gone the alias no longer resolves.
        if (folder)
            QVERIFY(QDir(target).removeRecursively());
        else
            QVERIFY(QFile::remove(target));
        // The same alias object is asked again, so the answer must come from the file system at
        // the time of the call and not from the first result.
        const auto dangling = alias->resolvedPath();
        QVERIFY(!dangling);
        QCOMPARE(dangling.error().domain(), Error::CocoaDomain);
        QCOMPARE(dangling.error().code(), 4);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("aliasName");
        QTest::addColumn<QString>("targetName");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<qint64>("code");
        QTest::newRow("file already there") << "existing"
                                            << "target" << OGAliasFile::OSStatusErrorDomain << qint64(-48);
        // An existence check that follows links reports a dangling link as absent, so this row
        // needs one that looks at the link itself.
        QTest::newRow("dangling link already there") << "dangling"
                                                     << "target" << OGAliasFile::OSStatusErrorDomain << qint64(-48);
        QTest::newRow("missing target") << "new alias"
                                        << "no such target" << Error::CocoaDomain << qint64(4);
        // The target exists here and only the alias's parent folder is missing; the error is the
        // same as for a missing target.
        QTest::newRow("missing folder") << "no/such/folder/alias"
                                        << "target" << Error::CocoaDomain << qint64(4);
        // 256 characters are one more than the 255 bytes that common Linux file systems allow for
        // a name.
        QTest::newRow("name too long") << QString(256, QLatin1Char('a')) << "target" << Error::CocoaDomain
                                       << qint64(514);
    }

    void failures()
    {
        QFETCH(QString, aliasName);
        QFETCH(QString, targetName);
        QFETCH(QString, domain);
        QFETCH(qint64, code);
        // Restores the same state before every row. The old link must go first, since QFile::link
        // does not replace an existing file; on the first row there is none and the failed remove
        // is ignored. "gone" is never created, which leaves the link dangling.
        writeFile(pathFor(QStringLiteral("target")), "target");
        writeFile(pathFor(QStringLiteral("existing")), "keep me");
        QFile::remove(pathFor(QStringLiteral("dangling")));
        QVERIFY(QFile::link(pathFor(QStringLiteral("gone")), pathFor(QStringLiteral("dangling"))));

        const auto created = OGAliasFile::createAliasAtPath(pathFor(aliasName), pathFor(targetName));
        QVERIFY(!created);
        QCOMPARE(created.error().domain(), domain);
        QCOMPARE(created.error().code(), code);
        QVERIFY(!created.error().localizedDescription().isEmpty());

        // What was there is left as it was.
        QFile existing(pathFor(QStringLiteral("existing")));
        // Checked after every row, though only the first two aim at these names.
        QVERIFY(existing.open(QIODevice::ReadOnly));
        QCOMPARE(existing.readAll(), QByteArray("keep me"));
        QCOMPARE(QFileInfo(pathFor(QStringLiteral("dangling"))).symLinkTarget(), pathFor(QStringLiteral("gone")));
    }

    void ordinaryFileIsNoAlias()
    {
        writeFile(pathFor(QStringLiteral("plain")), "plain");
        QVERIFY(!OGAliasFile::isAliasFileAtPath(pathFor(QStringLiteral("plain"))));
        QVERIFY(!OGAliasFile::aliasFileWithPath(pathFor(QStringLiteral("plain"))));
        // A path with nothing there gives null, just like an ordinary file.
        QVERIFY(!OGAliasFile::aliasFileWithPath(pathFor(QStringLiteral("nothing here"))));
    }
};

VARNOTH_TEST_GUILESS_MAIN(tst_OGAliasFile)
#include "tst_OGAliasFile.moc"
