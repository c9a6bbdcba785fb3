#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

// Desktop applications for the tests of "View with …": each is a desktop
// entry in the test's XDG data folder whose program writes the files it was
// given, one per line, into a record file of its own.
namespace RecordingViewers {

inline bool writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// The program every viewer runs, written into `folder`; empty on failure.
inline QString writeScript(const QString& folder)
{
    const QString script = QDir(folder).filePath(QStringLiteral("viewer.sh"));
    if (!writeFile(script, "#!/bin/sh\nrecord=$1\nshift\nprintf '%s\\n' \"$@\" > \"$record.part\"\n"
                           "mv \"$record.part\" \"$record\"\n")
        || !QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return {};
    return script;
}

// A viewer named `name` for `mimeTypes` ("text/plain;image/png;"), recording into `record`.
inline bool install(const QString& desktopFileName, const QString& name, const QString& script, const QString& record,
                    const QString& mimeTypes)
{
    const QString applications = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications/");
    return writeFile(applications + desktopFileName,
                     QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2 %3 %F\nMimeType=%4\n")
                         .arg(name, script, record, mimeTypes)
                         .toUtf8());
}

// Makes the viewers the defaults: lines of "type=file.desktop".
inline bool setDefaults(const QByteArray& lines)
{
    return writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/mimeapps.list"),
                     "[Default Applications]\n" + lines);
}

} // namespace RecordingViewers
