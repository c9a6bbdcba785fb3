#include "interchange/OGItemsMimeData.h"

#include "interchange/OGItemsPasteboardRepConverter.h"

QStringList OGItemsMimeData::formats() const
{
    QStringList all = m_declared;
    for (const QString& format : QMimeData::formats())
        if (!all.contains(format))
            all.append(format);
    return all;
}

QVariant OGItemsMimeData::retrieveData(const QString& mimeType, QMetaType type) const
{
    // What was set (the items' property list) is served as it is.
    // (QMimeData::formats() called by name lists only the data set.)
    if (QMimeData::formats().contains(mimeType) || !m_declared.contains(mimeType))
        return QMimeData::retrieveData(mimeType, type);
    const auto data = OGItemsPasteboardRepConverter::sharedConverter().provideDataForType(this, mimeType);
    if (!data)
        return {};
    if (type == QMetaType::fromType<QString>())
        return QString::fromUtf8(*data);
    return *data;
}
