#include "platform/richtext/RtfdPackage.h"

#include "platform/richtext/RichTextError.h"
#include "platform/richtext/RtfWriter.h"
#include "platform/richtext/ZipContainer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

namespace {

Error writeError(const QString& path, const QString& reason)
{
    return Error::withDescription(Error::CocoaDomain, RichTextError::FileWriteUnknown,
                                  QStringLiteral("The document could not be saved."), reason)
        .withUserInfoValue(Error::FilePathKey, path);
}

bool removePath(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

} // namespace

std::expected<void, Error> RtfdPackage::writeFolder(const AttributedString& text, const QString& path,
                                                    const DocumentAttributes& document)
{
    const RtfWriter::Output output = RtfWriter(RtfWriter::AttachmentMode::FileReferences).write(text, document);
    const QFileInfo target(path);
    QTemporaryDir scratch(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral("-XXXXXX"));
    if (!scratch.isValid())
        return std::unexpected(writeError(path, scratch.errorString()));
    const auto writeFile = [&](const QString& name, const QByteArray& bytes) {
        QFile file(scratch.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
    };
    if (!writeFile(TextFileName, output.rtf))
        return std::unexpected(writeError(path, QStringLiteral("The text could not be written.")));
    for (const auto& [name, attachment] : output.files) {
        if (!writeFile(name, attachment.contents()))
            return std::unexpected(
                writeError(path, QStringLiteral("The attachment \"%1\" could not be written.").arg(name)));
    }
    // The old document goes only when the new one is complete.
    QString old;
    if (target.exists() || target.isSymLink()) {
        old = scratch.path() + QStringLiteral("-old");
        if (!QDir().rename(path, old))
            return std::unexpected(writeError(path, QStringLiteral("The existing document could not be replaced.")));
    }
    if (!QDir().rename(scratch.path(), path)) {
        if (!old.isEmpty())
            QDir().rename(old, path);
        return std::unexpected(writeError(path, QStringLiteral("The document could not be moved into place.")));
    }
    scratch.setAutoRemove(false);
    if (!old.isEmpty())
        removePath(old);
    return {};
}

std::expected<RtfReader::Document, Error> RtfdPackage::readFolder(const QString& path)
{
    QFile textFile(QDir(path).filePath(TextFileName));
    if (!QFileInfo(path).isDir() || !textFile.open(QIODevice::ReadOnly)) {
        return std::unexpected(
            Error::withDescription(Error::CocoaDomain, RichTextError::FileReadNoSuchFile,
                                   QStringLiteral("The document could not be opened because there is no such file."),
                                   QStringLiteral("The folder holds no \"%1\".").arg(TextFileName))
                .withUserInfoValue(Error::FilePathKey, path));
    }
    const QByteArray rtf = textFile.readAll();
    QHash<QString, QByteArray> files;
    const QFileInfoList entries = QDir(path).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.fileName() == TextFileName)
            continue;
        QFile file(entry.filePath());
        if (file.open(QIODevice::ReadOnly))
            files.insert(entry.fileName(), file.readAll());
    }
    auto document = RtfReader::read(rtf, files);
    if (!document)
        return std::unexpected(document.error().withUserInfoValue(Error::FilePathKey, path));
    return document;
}

QByteArray RtfdPackage::flatData(const AttributedString& text, const DocumentAttributes& document)
{
    const RtfWriter::Output output = RtfWriter(RtfWriter::AttachmentMode::FileReferences).write(text, document);
    QList<ZipContainer::Entry> entries{{TextFileName, output.rtf}};
    for (const auto& [name, attachment] : output.files)
        entries.append({name, attachment.contents()});
    return ZipContainer::write(entries);
}

std::expected<RtfReader::Document, Error> RtfdPackage::readFlatData(const QByteArray& data)
{
    auto entries = ZipContainer::read(data);
    if (!entries)
        return std::unexpected(entries.error());
    // The folder inside: none, or the one folder that holds the text.
    QString prefix;
    bool found = false;
    for (const auto& [name, contents] : *entries) {
        if (name == TextFileName) {
            found = true;
            prefix.clear();
            break;
        }
        if (name.count(u'/') == 1 && name.endsWith(u'/' + TextFileName) && !found) {
            prefix = name.left(name.size() - TextFileName.size());
            found = true;
        }
    }
    if (!found)
        return std::unexpected(
            RichTextError::corrupt(QStringLiteral("The archive holds no \"%1\".").arg(TextFileName)));
    QByteArray rtf;
    QHash<QString, QByteArray> files;
    for (const auto& [name, contents] : *entries) {
        if (!name.startsWith(prefix))
            continue;
        const QString relative = name.mid(prefix.size());
        if (relative.isEmpty() || relative.contains(u'/'))
            continue;
        if (relative == TextFileName)
            rtf = contents;
        else
            files.insert(relative, contents);
    }
    return RtfReader::read(rtf, files);
}

bool RtfdPackage::isFlatData(const QByteArray& data)
{
    return ZipContainer::isZip(data);
}
