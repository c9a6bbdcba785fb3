#include "model/LabelledTextExport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>

std::expected<void, Error> writeDataAtomically(const QString& path, const QByteArray& data)
{
    const auto failure = [&](const QString& reason) {
        QVariantMap info;
        info.insert(Error::LocalizedDescriptionKey,
                    QCoreApplication::translate("OGItem", "The file \"%1\" could not be written.").arg(path));
        info.insert(Error::LocalizedFailureReasonKey, reason);
        info.insert(Error::FilePathKey, path);
        return std::unexpected(Error(Error::CocoaDomain, 512, info));
    };
    // Written beside its place under a hidden name, then renamed over it:
    // nobody sees half a file, and an old file stays whole until the new one
    // is complete. Not forced to the disk first: these are copies made for
    // the user (exports), and a flush per file made an export of thousands
    // of items many times slower than writing them.
    const QFileInfo target(path);
    const QString partial = target.dir().filePath(
        QStringLiteral(".%1.%2.partial").arg(target.fileName(), QUuid::createUuid().toString(QUuid::Id128)));
    QFile file(partial);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return failure(file.errorString());
    const bool written = file.write(data) == data.size() && file.flush();
    const QString writeError = file.errorString();
    file.close();
    if (!written || file.error() != QFile::NoError) {
        QFile::remove(partial);
        return failure(writeError);
    }
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(path).constData()) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(partial);
        return failure(reason);
    }
    return {};
}

std::expected<void, Error> writeLabelledTextFile(const QString& path, const QList<QPair<QString, QString>>& lines)
{
    QString text;
    for (const auto& [label, value] : lines)
        text += QStringLiteral("%1: %2\n").arg(label, value);
    return writeDataAtomically(path, text.toUtf8());
}
