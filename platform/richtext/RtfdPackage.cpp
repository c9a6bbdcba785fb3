/*
 * Saves and loads rich text with its attachments, either as a folder on disk or as one zip archive
 * in memory. Both writers store the attachments beside the text under the names RtfWriter gave
 * them. Both readers locate the text first, then hand it to RtfReader with a way to look up the
 * files it refers to: a loader that reads on demand for a folder, a ready map for an archive.
 * Nothing is kept between calls.
 */
#include "platform/richtext/RtfdPackage.h"

#include "platform/core/RegularFile.h"
#include "platform/richtext/RichTextError.h"
#include "platform/richtext/RtfWriter.h"
#include "platform/richtext/ZipContainer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>

#include <cstring>

namespace {

Error writeError(const QString& path, const QString& reason)
{
    return Error::withDescription(Error::CocoaDomain, RichTextError::FileWriteUnknown,
                                  QStringLiteral("The document could not be saved."), reason)
        .withUserInfoValue(Error::FilePathKey, path);
}

// QFileInfo::isDir follows links, so the link test is what makes a link to a folder lose just the
// link and not the folder's contents.
bool removePath(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

// Why the file `name` of the package at `package` was not read.
Error packageEntryError(const QString& package, const QString& name, const RegularFile::Failure& failure)
{
    qint64 code = RichTextError::FileReadUnknown;
    QString description;
    QString reason;
    switch (failure.refusal) {
    case RegularFile::Refusal::Link:
        description = QStringLiteral("The document could not be opened because \"%1\" in it is a link.");
        reason = QStringLiteral("Only the files a package holds itself are read, never what a link points to.");
        break;
    case RegularFile::Refusal::NotRegular:
        description = QStringLiteral("The document could not be opened because \"%1\" in it is not a regular file.");
        break;
    case RegularFile::Refusal::TooLarge:
        code = RichTextError::FileReadTooLarge;
        description = QStringLiteral("The document could not be opened because \"%1\" makes it too large.");
        // The shift turns bytes into whole megabytes: 67108864 would show as 64.
        reason = QStringLiteral("A document can hold at most %1 MB.").arg(ZipContainer::maximumTotalSize >> 20);
        break;
    case RegularFile::Refusal::NoSuchFile:
        code = RichTextError::FileReadNoSuchFile;
        description = QStringLiteral("The document could not be opened because \"%1\" in it is missing.");
        break;
    case RegularFile::Refusal::Unreadable:
        description = QStringLiteral("The document could not be opened because \"%1\" in it could not be read.");
        reason = QString::fromLocal8Bit(std::strerror(failure.errnoValue));
        break;
    }
    return Error::withDescription(Error::CocoaDomain, code, description.arg(name), reason)
        .withUserInfoValue(Error::FilePathKey, package);
}

} // namespace

std::expected<void, Error> RtfdPackage::writeFolder(const AttributedString& text, const QString& path,
                                                    const DocumentAttributes& document)
{
    const RtfWriter::Output output = RtfWriter(RtfWriter::AttachmentMode::FileReferences).write(text, document);
    const QFileInfo target(path);
    // The new folder is built beside the target, so the final rename stays within one directory;
    // for "/docs/Note.rtfd" it is something like "/docs/.Note.rtfd-AbC123". Until auto-removal is
    // switched off, an early return deletes it.
    QTemporaryDir scratch(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral("-XXXXXX"));
    if (!scratch.isValid())
        return std::unexpected(writeError(path, scratch.errorString()));
    const auto writeFile = [&](const QString& name, const QByteArray& bytes) {
        // A short write and an error that shows up at the flush both count as failure, so a full
        // disk is noticed before the old document is touched.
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
    // exists() follows links and is false for a dangling one, which would still occupy the name;
    // isSymLink() catches that case.
    if (target.exists() || target.isSymLink()) {
        old = scratch.path() + QStringLiteral("-old");
        if (!QDir().rename(path, old))
            return std::unexpected(writeError(path, QStringLiteral("The existing document could not be replaced.")));
    }
    // If this second rename fails, the old document is moved back to its name and the scratch
    // folder is deleted on return.
    if (!QDir().rename(scratch.path(), path)) {
        if (!old.isEmpty())
            QDir().rename(old, path);
        return std::unexpected(writeError(path, QStringLiteral("The document could not be moved into place.")));
    }
    // The folder now lives at the target path, so the scratch object must no longer clean up.
    scratch.setAutoRemove(false);
    if (!old.isEmpty())
        removePath(old);
    return {};
}

std::expected<RtfReader::Document, Error> RtfdPackage::readFolder(const QString& path)
{
    const auto noText = [&path] {
        return Error::withDescription(Error::CocoaDomain, RichTextError::FileReadNoSuchFile,
                                      QStringLiteral("The document could not be opened because there is no such file."),
                                      QStringLiteral("The folder holds no \"%1\".").arg(TextFileName))
            .withUserInfoValue(Error::FilePathKey, path);
    };
    // A package is read from the files it holds itself, never through a link
    // out of it: its own folder is resolved once, and every entry is opened
    // by a name read from that folder, refusing links, devices and FIFOs.
    // Only the files the text refers to are read, within the limit the flat
    // form has.
    const QFileInfo folder(path);
    // Empty when the path does not exist. The path itself may be a link to a folder; it is
    // resolved here and the entries are opened under the result.
    const QString root = folder.canonicalFilePath();
    if (root.isEmpty() || !folder.isDir())
        return std::unexpected(noText());
    // Shared by all reads of this call and lowered by each success: with a limit of 100, a text of
    // 30 and an image of 50 leave 20 for the next file.
    qint64 budget = ZipContainer::maximumTotalSize;
    const auto readEntry = [&](const QString& name) {
        auto bytes = RegularFile::read(root + u'/' + name, budget);
        if (bytes)
            budget -= bytes->size();
        return bytes;
    };
    const auto rtf = readEntry(TextFileName);
    if (!rtf)
        return std::unexpected(rtf.error().refusal == RegularFile::Refusal::NoSuchFile
                                   ? noText()
                                   : packageEntryError(path, TextFileName, rtf.error()));

    // The names come from the folder, so a reference such as "../x" names nothing.
    QSet<QString> names;
    // Fallback for references whose case differs from the file's. If two names fold alike, the one
    // listed last wins here, but an exact match is tried first.
    QHash<QString, QString> namesByFolding;
    // Hidden and System bring dangling links and FIFOs into the listing, so a reference to one
    // reaches readEntry instead of passing for a missing file.
    QDirIterator entries(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        // Tested before the insert, so maximumEntries names pass and one more ends the reading;
        // folders and files the text never refers to count too.
        if (names.size() >= ZipContainer::maximumEntries)
            return std::unexpected(
                RichTextError::corrupt(QStringLiteral("The package holds more files than can be read."), path));
        const QString name = entries.nextFileInfo().fileName();
        names.insert(name);
        namesByFolding.insert(name.toCaseFolded(), name);
    }
    QHash<QString, QByteArray> read;
    // Yields a file, nullopt when the reference names nothing to attach, or an error. It captures
    // locals by reference, so it must not outlive this call.
    const RtfReader::FileLoader loader =
        [&](const QString& reference) -> std::expected<std::optional<RtfReader::File>, Error> {
        const QString name = names.contains(reference) ? reference : namesByFolding.value(reference.toCaseFolded());
        // Tested on the resolved name, so a reference that reaches the document's own text by case
        // folding is turned away too.
        if (name.isEmpty() || name == TextFileName)
            return std::nullopt;
        // A file referred to twice is read once and charged to the budget once.
        if (const auto found = read.constFind(name); found != read.constEnd())
            return RtfReader::File{name, *found};
        const auto bytes = readEntry(name);
        if (!bytes) {
            // A folder attachment reads as nothing, as it always has; any
            // other entry that is no regular file ends the reading.
            const QFileInfo entry(root + u'/' + name);
            if (bytes.error().refusal == RegularFile::Refusal::NotRegular && entry.isDir() && !entry.isSymLink())
                return std::nullopt;
            return std::unexpected(packageEntryError(path, name, bytes.error()));
        }
        read.insert(name, *bytes);
        return RtfReader::File{name, *bytes};
    };
    auto document = RtfReader::read(*rtf, loader);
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
    // A top-level text wins wherever it stands in the archive; failing that, the first folder
    // directly holding one does. "Note.rtfd/TXT.rtf" has 17 characters, and dropping the last 7
    // leaves the prefix "Note.rtfd/".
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
        // An empty prefix matches every name, so the same loop serves both layouts.
        if (!name.startsWith(prefix))
            continue;
        const QString relative = name.mid(prefix.size());
        // Drops the folder's own entry, which is empty once the prefix is cut, and anything nested
        // deeper.
        if (relative.isEmpty() || relative.contains(u'/'))
            continue;
        if (relative == TextFileName)
            rtf = contents;
        else
            files.insert(relative, contents);
    }
    return RtfReader::read(rtf, files);
}

// Looks at the container alone; whether it holds a text shows when readFlatData runs.
bool RtfdPackage::isFlatData(const QByteArray& data)
{
    return ZipContainer::isZip(data);
}
