#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <optional>

// One resource of a web archive: the bytes of a page, image, style sheet or
// script as they were loaded, with the URL they came from and how to read them.
// A plain value; copying shares the bytes.
class WebResource
{
public:
    // Keys of a resource in the web-archive property list.
    static inline const QString URLKey = QStringLiteral("WebResourceURL");
    static inline const QString MIMETypeKey = QStringLiteral("WebResourceMIMEType");
    static inline const QString TextEncodingNameKey = QStringLiteral("WebResourceTextEncodingName");
    static inline const QString DataKey = QStringLiteral("WebResourceData");
    static inline const QString FrameNameKey = QStringLiteral("WebResourceFrameName");
    static inline const QString ResponseKey = QStringLiteral("WebResourceResponse");

    WebResource() = default;
    WebResource(QByteArray data, QString urlString, QString mimeType, QString textEncodingName = {},
                QString frameName = {});

    // A resource from its property-list dictionary; none unless it has a URL,
    // a MIME type and data (the data may be empty), each of the right type.
    static std::optional<WebResource> fromPropertyList(const QVariantMap& dictionary);
    // The dictionary, with the keys of this resource that this program does
    // not know carried over unchanged.
    QVariantMap propertyList() const;

    const QByteArray& data() const { return m_data; }
    void setData(const QByteArray& data) { m_data = data; }
    // The URL exactly as stored; url() parses it.
    const QString& urlString() const { return m_urlString; }
    QUrl url() const { return QUrl(m_urlString); }
    void setURLString(const QString& urlString) { m_urlString = urlString; }
    const QString& mimeType() const { return m_mimeType; }
    void setMIMEType(const QString& mimeType) { m_mimeType = mimeType; }
    // The character set of a text resource as its server named it ("utf-8",
    // "iso-8859-1", ...); empty when unknown.
    const QString& textEncodingName() const { return m_textEncodingName; }
    void setTextEncodingName(const QString& name) { m_textEncodingName = name; }
    const QString& frameName() const { return m_frameName; }
    void setFrameName(const QString& name)
    {
        m_frameName = name;
        m_writesFrameName = true;
    }
    // The archived URL response, kept as the bytes the capturing browser wrote;
    // empty when the archive has none.
    const QByteArray& response() const { return m_response; }
    void setResponse(const QByteArray& response) { m_response = response; }

    bool operator==(const WebResource&) const = default;

private:
    QByteArray m_data;
    QString m_urlString;
    QString m_mimeType;
    QString m_textEncodingName;
    QString m_frameName;
    QByteArray m_response;
    QVariantMap m_otherProperties;
    // Browsers write the main frame's name as an empty string: an empty name
    // that was read or set is written back, one never given is left out.
    bool m_writesFrameName = false;
};
