/*
 * Converts one archived resource to and from its property-list dictionary. Reading checks the
 * three required members, moves the optional ones out of a copy of the dictionary and keeps the
 * rest; writing starts from that rest and lays the known members over it. A flag beside the frame
 * name lets an empty name survive the round trip.
 */
#include "platform/webarchive/WebResource.h"

#include <QMetaType>

WebResource::WebResource(QByteArray data, QString urlString, QString mimeType, QString textEncodingName,
                         QString frameName)
    : m_data(std::move(data)), m_urlString(std::move(urlString)), m_mimeType(std::move(mimeType)),
      m_textEncodingName(std::move(textEncodingName)), m_frameName(std::move(frameName)),
      m_writesFrameName(!m_frameName.isEmpty())
{
}

std::optional<WebResource> WebResource::fromPropertyList(const QVariantMap& dictionary)
{
    const QVariant data = dictionary.value(DataKey);
    const QVariant url = dictionary.value(URLKey);
    const QVariant mimeType = dictionary.value(MIMETypeKey);
    // Types must match exactly, without conversion. A missing key yields an invalid variant and so
    // no resource, while an empty byte array passes.
    if (data.metaType() != QMetaType::fromType<QByteArray>() || url.metaType() != QMetaType::fromType<QString>()
        || mimeType.metaType() != QMetaType::fromType<QString>())
        return std::nullopt;

    WebResource resource(data.toByteArray(), url.toString(), mimeType.toString());
    QVariantMap others = dictionary;
    others.remove(DataKey);
    others.remove(URLKey);
    others.remove(MIMETypeKey);
    // The optional members are taken only in their own type; anything else
    // stays among the other properties and is written back as it came.
    auto takeString = [&others](const QString& key, QString& into) {
        const QVariant value = others.value(key);
        if (value.metaType() == QMetaType::fromType<QString>()) {
            into = value.toString();
            others.remove(key);
        }
    };
    takeString(TextEncodingNameKey, resource.m_textEncodingName);
    // Has to run before takeString removes the key. An empty string sets the flag too, though
    // m_frameName stays empty.
    resource.m_writesFrameName = others.value(FrameNameKey).metaType() == QMetaType::fromType<QString>();
    takeString(FrameNameKey, resource.m_frameName);
    const QVariant response = others.value(ResponseKey);
    if (response.metaType() == QMetaType::fromType<QByteArray>()) {
        resource.m_response = response.toByteArray();
        others.remove(ResponseKey);
    }
    resource.m_otherProperties = others;
    return resource;
}

QVariantMap WebResource::propertyList() const
{
    // The leftovers go in first, so a known member replaces a leftover under its key, such as an
    // encoding name that was no string but has been set since.
    QVariantMap dictionary = m_otherProperties;
    dictionary.insert(DataKey, m_data);
    dictionary.insert(URLKey, m_urlString);
    dictionary.insert(MIMETypeKey, m_mimeType);
    if (!m_textEncodingName.isEmpty())
        dictionary.insert(TextEncodingNameKey, m_textEncodingName);
    if (m_writesFrameName || !m_frameName.isEmpty())
        dictionary.insert(FrameNameKey, m_frameName);
    if (!m_response.isEmpty())
        dictionary.insert(ResponseKey, m_response);
    return dictionary;
}
