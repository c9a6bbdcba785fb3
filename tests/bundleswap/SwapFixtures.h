#pragma once

// Copies of the program for the installer's tests, and the installer run as
// a real process. A copy has an executable bin/Varnoth (a small script that
// answers --version and, started otherwise, writes where it runs from to
// $FIXTURE_LAUNCHED), its desktop entry, and 200 files in all, with a
// manifest of their SHA-256 sums (MANIFEST) that `sha256sum --check` reads.

#include "support/ExternalProcess.h"
#include "support/WaitFor.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QString>
#include <QStringList>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace swapfixtures {

inline constexpr int FilesPerCopy = 200;

inline bool writeFile(const QString& path, const QByteArray& contents, QFile::Permissions permissions = {})
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size())
        return false;
    file.close();
    return permissions == QFile::Permissions() || file.setPermissions(permissions);
}

// A copy of the program at `folder`, its files telling `tag` apart. A
// `versionExit` other than 0 makes its --version fail.
inline bool makeCopy(const QString& folder, const QString& tag, int versionExit = 0)
{
    const QDir copy(folder);
    const QByteArray script = "#!/bin/sh\n"
                              "if [ \"$1\" = \"--version\" ]; then echo \"Varnoth "
                              + tag.toUtf8() + "\"; exit " + QByteArray::number(versionExit)
                              + "; fi\n"
                                "if [ -n \"$FIXTURE_LAUNCHED\" ]; then echo \"$0\" > \"$FIXTURE_LAUNCHED\"; fi\n";
    if (!writeFile(copy.filePath(QStringLiteral("bin/Varnoth")), script,
                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup))
        return false;
    if (!writeFile(copy.filePath(QStringLiteral("share/applications/com.orlenwick.varnoth4.desktop")),
                   "[Desktop Entry]\nType=Application\nName=Varnoth Fixture\nIcon=com.orlenwick.varnoth4\n"
                   "Exec=Varnoth %U\n"))
        return false;
    // The rest of the 200 (the manifest is the 200th), in folders two deep,
    // one of them kept private, and a link among them.
    for (int i = 0; i < FilesPerCopy - 3; ++i) {
        const QString path = copy.filePath(QStringLiteral("lib/part%1/data%2.bin").arg(i % 7).arg(i));
        if (!writeFile(path, QStringLiteral("%1 file %2\n").arg(tag).arg(i).toUtf8().repeated(1 + i % 13)))
            return false;
    }
    if (!QFile::setPermissions(copy.filePath(QStringLiteral("lib/part3")),
                               QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return false;
    if (!QFile::link(QStringLiteral("part1"), copy.filePath(QStringLiteral("lib/current"))))
        return false;
    QByteArray manifest;
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    QStringList paths;
    while (files.hasNext())
        paths.append(copy.relativeFilePath(files.next()));
    paths.sort();
    for (const QString& path : paths) {
        if (QFileInfo(copy.filePath(path)).isSymLink())
            continue;
        QFile file(copy.filePath(path));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        manifest +=
            QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex() + "  " + path.toUtf8() + '\n';
    }
    return writeFile(copy.filePath(QStringLiteral("MANIFEST")), tag.toUtf8() + '\n' + manifest);
}

// Whose whole copy `folder` holds: the tag of a copy with every file of its
// manifest, sound, its link, and nothing else; empty otherwise.
inline QString wholeCopy(const QString& folder)
{
    QFile manifestFile(QDir(folder).filePath(QStringLiteral("MANIFEST")));
    if (!QFileInfo(folder).isDir() || QFileInfo(folder).isSymLink() || !manifestFile.open(QIODevice::ReadOnly))
        return {};
    const QByteArray manifest = manifestFile.readAll();
    const qsizetype firstLine = manifest.indexOf('\n');
    const QString tag = QString::fromUtf8(manifest.left(firstLine));
    const QByteArray sums = manifest.mid(firstLine + 1);
    QSet<QString> listed{QStringLiteral("MANIFEST")};
    for (const QByteArray& line : sums.split('\n')) {
        if (!line.isEmpty())
            listed.insert(QString::fromUtf8(line.mid(66)));
    }
    QSet<QString> present;
    QDirIterator entries(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (entries.hasNext())
        present.insert(QDir(folder).relativeFilePath(entries.next()));
    // The link to a folder, which the walk over files leaves out.
    present.remove(QStringLiteral("lib/current"));
    if (present != listed || !QFileInfo(QDir(folder).filePath(QStringLiteral("lib/current"))).isSymLink())
        return {};
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(QDir(folder).filePath(QStringLiteral("lib/part3"))).constData(), &status) != 0
        || (status.st_mode & 0777) != 0700)
        return {};
    // Checked by a tool nobody here wrote.
    const ProcessResult check = runProcess(QStringLiteral("sha256sum"),
                                           {QStringLiteral("--check"), QStringLiteral("--quiet"), QStringLiteral("-")},
                                           {.input = sums, .workingDirectory = folder});
    return check.ok() ? tag : QString();
}

// The number of a process that has ended: a quit that has nothing to wait for.
inline qint64 endedProcess()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

// The folder holding the freedesktop Trash's files of this user.
inline QString trashFiles()
{
    const QString data = qEnvironmentVariable("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share"));
    return QDir(data).filePath(QStringLiteral("Trash/files"));
}

// The tags of the whole copies in the Trash.
inline QStringList trashedCopies()
{
    QStringList tags;
    const QDir trash(trashFiles());
    for (const QString& name : trash.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        tags.append(wholeCopy(trash.filePath(name)));
    tags.sort();
    return tags;
}

} // namespace swapfixtures
