#pragma once

#include "platform/core/Error.h"
#include "platform/webarchive/WebResource.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <expected>

// A captured web page in the web-archive format: the main resource, the
// resources it loaded, and one archive of the same shape per frame inside it.
// Stored as a binary property list whose layout browsers on the Mac share:
//   WebMainResource       dictionary (one WebResource)
//   WebSubresources       array of resource dictionaries (optional)
//   WebSubframeArchives   array of archive dictionaries (optional)
// A plain value; copying shares the bytes of the resources.
class WebArchive
{
public:
    static inline const QString MainResourceKey = QStringLiteral("WebMainResource");
    static inline const QString SubresourcesKey = QStringLiteral("WebSubresources");
    static inline const QString SubframeArchivesKey = QStringLiteral("WebSubframeArchives");

    static inline const QString ErrorDomain = QStringLiteral("OGWebArchiveErrorDomain");
    enum ErrorCode {
        NotAPropertyListError = 1, // the bytes are no property list (underlying error attached)
        NotAWebArchiveError = 2,   // a property list, but not a dictionary
        MissingMainResourceError = 3,
        InvalidMainResourceError = 4 // a main resource without URL, MIME type or data
    };

    // Options of the text for the content index.
    enum TextOption { MainFrameOnly = 1 };

    WebArchive() = default;
    WebArchive(WebResource mainResource, QList<WebResource> subresources = {}, QList<WebArchive> subframeArchives = {});

    // Reads binary or XML property-list data. Subresources and subframe
    // archives that lack what a resource needs are left out (a page still
    // shows without one image); a missing or unusable main resource is an error.
    static std::expected<WebArchive, Error> fromData(const QByteArray& data);
    static std::expected<WebArchive, Error> fromPropertyList(const QVariant& propertyList);
    // A binary property list.
    std::expected<QByteArray, Error> data() const;
    QVariantMap propertyList() const;

    // The archive written for an item whose page has not been loaded yet:
    // an empty "text/html" main resource at "about:blank" in "utf-8".
    static WebArchive emptyArchive();

    const WebResource& mainResource() const { return m_mainResource; }
    void setMainResource(const WebResource& resource) { m_mainResource = resource; }
    const QList<WebResource>& subresources() const { return m_subresources; }
    void setSubresources(const QList<WebResource>& resources) { m_subresources = resources; }
    const QList<WebArchive>& subframeArchives() const { return m_subframeArchives; }
    void setSubframeArchives(const QList<WebArchive>& archives) { m_subframeArchives = archives; }

    // The resource a viewer serves for `url`: the main resource when its URL
    // is equal, else the first subresource with that URL, else the same search
    // in each subframe archive, depth first; nullptr when none has it.
    const WebResource* resourceForURL(const QUrl& url) const;

    // The readable text of the page for the content index: the main frame's
    // text, then (unless MainFrameOnly is given) that of every subframe
    // archive, depth first with parents before children, separated by "\n".
    // Frames of a kind without text (images, PDF) contribute nothing.
    // Safe to call from any thread.
    QString text(int options = 0) const;

    bool operator==(const WebArchive&) const = default;

private:
    WebResource m_mainResource;
    QList<WebResource> m_subresources;
    QList<WebArchive> m_subframeArchives;
};
