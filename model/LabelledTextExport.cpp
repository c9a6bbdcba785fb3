#include "model/LabelledTextExport.h"

#include <QCoreApplication>
#include <QSaveFile>

std::expected<void, Error> writeDataAtomically(const QString& path, const QByteArray& data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        QVariantMap info;
        info.insert(Error::LocalizedDescriptionKey,
                    QCoreApplication::translate("OGItem", "The file \"%1\" could not be written.").arg(path));
        info.insert(Error::LocalizedFailureReasonKey, file.errorString());
        info.insert(Error::FilePathKey, path);
        return std::unexpected(Error(Error::CocoaDomain, 512, info));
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
