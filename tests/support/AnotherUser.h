#pragma once

// Running a program as another user (uid and gid 65534, no groups) from a
// test run as root, to check that what we serve refuses it.
//
// That user can enter none of our folders: the checkout and the build may
// lie in a home folder of mode 0700, and each test's scratch folders are
// private. So whatever it is to run or read (a script, a program of the
// build with the libraries of the build it loads) is first copied into a
// folder of its own under /tmp that everyone may enter, and it runs from
// there.
//
//     if (::geteuid() != 0) QSKIP("...");
//     if (!toolInstalled(AnotherUser::Tool)) QSKIP_MISSING_TOOL("...");
//     AnotherUser stranger;
//     QVERIFY(stranger.isValid());
//     const QString script = stranger.share(QStringLiteral(PEER));
//     QVERIFY(!script.isEmpty());
//     stranger.start(process, python, {script, socketPath});

#include "support/ExternalProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

class AnotherUser
{
public:
    static constexpr int Id = 65534;
    // The program that runs a command as that user (util-linux).
    static inline const QString Tool = QStringLiteral("setpriv");

    AnotherUser() : m_folder(QStringLiteral("/tmp/varnoth-another-user-XXXXXX"))
    {
        m_valid = m_folder.isValid() && ::chmod(QFile::encodeName(m_folder.path()).constData(), 0755) == 0;
    }
    AnotherUser(const AnotherUser&) = delete;
    AnotherUser& operator=(const AnotherUser&) = delete;

    bool isValid() const { return m_valid; }
    // A folder that user can enter and read (not write); a test may put
    // there what the user is to reach, a socket's folder for one.
    QString folder() const { return m_folder.path(); }

    // A copy of `file` in folder(), readable by everyone, and runnable by
    // everyone when `file` is runnable; an empty string when it cannot be
    // made. A second copy of the same name replaces the first.
    QString share(const QString& file) const
    {
        if (!m_valid)
            return {};
        const QFileInfo source(file);
        const QString copy = QDir(m_folder.path()).filePath(source.fileName());
        QFile::remove(copy);
        if (!QFile::copy(file, copy))
            return {};
        const mode_t mode = source.isExecutable() ? 0555 : 0444;
        if (::chmod(QFile::encodeName(copy).constData(), mode) != 0)
            return {};
        return copy;
    }

    // A copy of the program `file` and of the libraries of ours it loads
    // (those outside the system's folders, which the copy could not reach
    // in the build folder), found there through LD_LIBRARY_PATH; an empty
    // string when they cannot be copied.
    QString shareProgram(const QString& file)
    {
        const QString copy = share(file);
        const ProcessResult linked = runProcess(QStringLiteral("ldd"), {file});
        if (copy.isEmpty() || !linked.ok())
            return {};
        // "\tlibname.so => /path/libname.so (0x...)"
        for (const QByteArray& line : linked.out.split('\n')) {
            const QList<QByteArray> parts = line.trimmed().split(' ');
            if (parts.size() < 3 || parts.at(1) != "=>")
                continue;
            const QString library = QFile::decodeName(parts.at(2));
            if (library.startsWith(QLatin1String("/lib")) || library.startsWith(QLatin1String("/usr/")))
                continue;
            if (share(library).isEmpty())
                return {};
            m_libraries = true;
        }
        return copy;
    }

    // The command line that runs `program` with `arguments` as that user.
    static QStringList command(const QString& program, const QStringList& arguments)
    {
        return QStringList{QStringLiteral("--reuid=%1").arg(Id), QStringLiteral("--regid=%1").arg(Id),
                           QStringLiteral("--clear-groups"), program}
               + arguments;
    }

    // Starts `program` as that user in `process`, from folder(): the
    // test's own working folder may be closed to it.
    void start(QProcess& process, const QString& program, const QStringList& arguments) const
    {
        process.setWorkingDirectory(m_folder.path());
        if (m_libraries) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(LibraryPath, m_folder.path());
            process.setProcessEnvironment(environment);
        }
        process.start(Tool, command(program, arguments));
    }

    // Runs `program` as that user from folder() to its end.
    ProcessResult run(const QString& program, const QStringList& arguments, ProcessOptions options = {}) const
    {
        options.workingDirectory = m_folder.path();
        if (m_libraries)
            options.environment.insert(LibraryPath, m_folder.path());
        return runProcess(Tool, command(program, arguments), options);
    }

private:
    static inline const QString LibraryPath = QStringLiteral("LD_LIBRARY_PATH");

    QTemporaryDir m_folder;
    bool m_valid = false;
    bool m_libraries = false;
};
