/*
 * Converts an archive between its value form and a property list, and searches or reads text
 * across its tree of frames. Reading goes from bytes to fromPropertyList(), which calls itself for
 * each subframe entry; writing mirrors that, as propertyList() nests dictionaries for data() to
 * serialize. Reading is strict about the main resource and lenient about the rest, so an archive
 * read and written again can hold fewer entries than its source.
 */
#include "platform/webarchive/WebArchive.h"

#include "platform/core/PropertyList.h"
#include "platform/webarchive/HTMLText.h"

#include <QMetaType>

namespace {

// The description is the same for each way reading can fail; the code and the reason tell the
// cases apart.
Error archiveError(WebArchive::ErrorCode code, const QString& reason)
{
    return Error::withDescription(WebArchive::ErrorDomain, code, QStringLiteral("The data is not a valid web archive."),
                                  reason);
}

} // namespace

WebArchive::WebArchive(WebResource mainResource, QList<WebResource> subresources, QList<WebArchive> subframeArchives)
    : m_mainResource(std::move(mainResource)), m_subresources(std::move(subresources)),
      m_subframeArchives(std::move(subframeArchives))
{
}

std::expected<WebArchive, Error> WebArchive::fromData(const QByteArray& data)
{
    auto propertyList = PropertyList::fromData(data);
    if (!propertyList) {
        return std::unexpected(archiveError(NotAPropertyListError, QStringLiteral("It is not a property list."))
                                   .withUnderlyingError(propertyList.error()));
    }
    return fromPropertyList(*propertyList);
}

std::expected<WebArchive, Error> WebArchive::fromPropertyList(const QVariant& propertyList)
{
    // The exact type is compared because toMap() turns an unsuitable value into an empty map,
    // which would then be reported as a missing main resource.
    if (propertyList.metaType() != QMetaType::fromType<QVariantMap>())
        return std::unexpected(
            archiveError(NotAWebArchiveError, QStringLiteral("Its property list is not a dictionary.")));
    const QVariantMap dictionary = propertyList.toMap();
    const QVariant main = dictionary.value(MainResourceKey);
    if (!main.isValid())
        return std::unexpected(archiveError(MissingMainResourceError, QStringLiteral("It has no main resource.")));
    std::optional<WebResource> mainResource;
    // A main value that is no dictionary leaves the optional empty and so ends in the same error
    // as a dictionary that WebResource rejects.
    if (main.metaType() == QMetaType::fromType<QVariantMap>())
        mainResource = WebResource::fromPropertyList(main.toMap());
    if (!mainResource) {
        return std::unexpected(archiveError(InvalidMainResourceError,
                                            QStringLiteral("Its main resource lacks a URL, a MIME type or data.")));
    }

    WebArchive archive(*mainResource);
    // A missing key gives an invalid QVariant, whose toList() is empty, so the optional arrays
    // need no check of their own.
    for (const QVariant& entry : dictionary.value(SubresourcesKey).toList()) {
        if (entry.metaType() != QMetaType::fromType<QVariantMap>())
            continue;
        if (std::optional<WebResource> resource = WebResource::fromPropertyList(entry.toMap()))
            archive.m_subresources.append(*resource);
    }
    for (const QVariant& entry : dictionary.value(SubframeArchivesKey).toList()) {
        // A frame that fails is dropped with everything below it and its error is discarded. The
        // loss stops there: a frame with one bad child is kept without that child.
        if (auto subframe = fromPropertyList(entry))
            archive.m_subframeArchives.append(*subframe);
    }
    return archive;
}

QVariantMap WebArchive::propertyList() const
{
    QVariantMap dictionary{{MainResourceKey, m_mainResource.propertyList()}};
    // Empty lists get no key; reading takes a missing key as an empty list, so nothing is lost.
    if (!m_subresources.isEmpty()) {
        QVariantList resources;
        for (const WebResource& resource : m_subresources)
            resources.append(resource.propertyList());
        dictionary.insert(SubresourcesKey, resources);
    }
    if (!m_subframeArchives.isEmpty()) {
        QVariantList archives;
        for (const WebArchive& archive : m_subframeArchives)
            archives.append(archive.propertyList());
        dictionary.insert(SubframeArchivesKey, archives);
    }
    return dictionary;
}

std::expected<QByteArray, Error> WebArchive::data() const
{
    return PropertyList::toData(propertyList(), PropertyList::Format::Binary);
}

WebArchive WebArchive::emptyArchive()
{
    return WebArchive(
        WebResource(QByteArray(), QStringLiteral("about:blank"), QStringLiteral("text/html"), QStringLiteral("utf-8")));
}

// The result points into this archive or one nested in it, so it must not be used after the
// archive is changed or destroyed.
const WebResource* WebArchive::resourceForURL(const QUrl& url) const
{
    // The whole URL is compared, fragment included: an address ending in "#top" does not find the
    // resource stored without it.
    if (m_mainResource.url() == url)
        return &m_mainResource;
    for (const WebResource& resource : m_subresources)
        if (resource.url() == url)
            return &resource;
    for (const WebArchive& subframe : m_subframeArchives)
        if (const WebResource* found = subframe.resourceForURL(url))
            return found;
    return nullptr;
}

QString WebArchive::text(int options) const
{
    QString result =
        HTMLText::fromResource(m_mainResource.data(), m_mainResource.mimeType(), m_mainResource.textEncodingName());
    if (options & MainFrameOnly)
        return result;
    for (const WebArchive& subframe : m_subframeArchives) {
        const QString frameText = subframe.text(options);
        // Frames without text are skipped before the separator is added: "A", "" and "B" give
        // "A\nB", not an empty line between them.
        if (frameText.isEmpty())
            continue;
        // An empty main text gets no separator, so the result never starts with one added here.
        if (!result.isEmpty())
            result.append(QLatin1Char('\n'));
        result.append(frameText);
    }
    return result;
}
