// What a test hands to another user reaches it even from a folder only its
// owner may enter, as a checkout in a home folder of mode 0700.
#include "support/AnotherUser.h"
#include "support/TestPrograms.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// Checks that a program run under another uid is shut out of a script in a 0700 folder, yet can
// run and read the copy share() makes of it. initTestCase() writes the script once, and the tests
// after it only read or share it, each through an AnotherUser of its own.
class tst_AnotherUser : public QObject
{
    Q_OBJECT

    QTemporaryDir m_private{QStringLiteral("/tmp/varnoth-private-XXXXXX")};
    QString m_script;

private slots:
    void initTestCase()
    {
        // Changing to another uid takes root; a skip here skips the tests below too.
        if (::geteuid() != 0)
            QSKIP("only root can run a program as another user");
        if (!toolInstalled(AnotherUser::Tool))
            QSKIP_MISSING_TOOL("setpriv is not installed");
        QVERIFY(m_private.isValid());
        QCOMPARE(::chmod(QFile::encodeName(m_private.path()).constData(), 0700), 0);
        m_script = m_private.filePath(QStringLiteral("whoami.sh"));
        QFile script(m_script);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho \"uid $(id -u) gid $(id -g) groups $(id -G)\"\n");
        script.close();
        // The script itself is also 0700, so a copy that kept its owner and mode would be refused
        // to the other user.
        QCOMPARE(::chmod(QFile::encodeName(m_script).constData(), 0700), 0);
    }

    void privateFolderIsClosedToThatUser()
    {
        AnotherUser stranger;
        const ProcessResult read = stranger.run(QStringLiteral("cat"), {m_script});
        // Asking for finished too keeps a cat that never ran from passing as a refusal.
        QVERIFY2(read.finished && read.exitCode != 0, read.report().constData());
        QVERIFY2(read.err.contains("Permission denied"), read.report().constData());
    }

    void sharedCopyRunsAsThatUser()
    {
        AnotherUser stranger;
        QVERIFY(stranger.isValid());
        const QString copy = stranger.share(m_script);
        QVERIFY(!copy.isEmpty());
        QVERIFY(!copy.startsWith(m_private.path()));
        const ProcessResult ran = stranger.run(copy, {});
        QVERIFY2(ran.ok(), ran.report().constData());
        // id -G lists supplementary groups as well, so a root group kept by mistake would show up
        // here.
        QCOMPARE(ran.out.trimmed(), QByteArray("uid 65534 gid 65534 groups 65534"));
        // Read, not written: the copy is the test's.
        const ProcessResult written = stranger.run(QStringLiteral("sh"), {QStringLiteral("-c"), "echo x >> " + copy});
        QVERIFY2(written.finished && written.exitCode != 0, written.report().constData());

        QProcess process;
        stranger.start(process, QStringLiteral("cat"), {copy});
        QVERIFY(process.waitForFinished(60000));
        QVERIFY(process.readAllStandardOutput().startsWith("#!/bin/sh"));
    }

    void sharingAgainReplacesTheCopy()
    {
        AnotherUser stranger;
        QVERIFY(!stranger.share(m_script).isEmpty());
        const QString again = stranger.share(m_script);
        QVERIFY(!again.isEmpty());
        QVERIFY(QFileInfo(again).isReadable());
        // A source that does not exist gives an empty path.
        QVERIFY(stranger.share(m_private.filePath(QStringLiteral("missing"))).isEmpty());
    }
};

VARNOTH_TEST_GUILESS_MAIN(tst_AnotherUser)
#include "tst_AnotherUser.moc"
