/*
 * Keeps a web archive as the blob's bytes, with the decoded form cached beside them. The cache
 * remembers which bytes it was decoded from, so webArchive() decodes again only when the content
 * differs. setWebArchive fills the cache itself, and the cache is dropped when cleartext is
 * discarded or the object turns into a fault.
 */
#include "model/OGWebArchiveBlob.h"

#include "model/ModelLogging.h"
#include "model/OGBlobBasedItem.h"

#include "foundation/OGLog.h"

std::optional<WebArchive> OGWebArchiveBlob::webArchive() const
{
    if (m_decoded && isCurrentContent(m_decoded->from))
        return m_decoded->archive;
    m_decoded.reset();
    const QByteArray content = data();
    if (content.isEmpty())
        return std::nullopt;
    auto archive = WebArchive::fromData(content);
    if (!archive)
        OGLog(lcModel(), QStringLiteral("Could not read the web archive of blob %1: %2")
                             .arg(uuid(), archive.error().debugDescription()));
    // A failed decode is cached too, so unreadable bytes are parsed and logged once rather than at
    // each call.
    m_decoded = Decoded{archive ? std::optional<WebArchive>(*archive) : std::nullopt, content};
    return m_decoded->archive;
}

std::expected<void, Error> OGWebArchiveBlob::setWebArchive(const WebArchive& archive)
{
    auto serialised = archive.data();
    if (!serialised)
        return std::unexpected(serialised.error());
    // Kept so that a failed store can put the old cache back.
    auto previous = std::move(m_decoded);
    willChangeValue(u"webArchive");
    m_decoded = Decoded{archive, *serialised};
    auto stored = trySetData(*serialised);
    if (!stored)
        m_decoded = std::move(previous);
    // Sent after a failure as well, because each willChangeValue needs its didChangeValue.
    didChangeValue(u"webArchive");
    if (!stored)
        return stored;
    const QString source = archive.mainResource().urlString();
    if (const auto item = owner(); item && !source.isEmpty()) {
        // Sets the URL only on an owner whose entity has this attribute.
        if (item->entity()->attribute(u"sourceURLString"))
            item->setValue(u"sourceURLString", source);
        if (item->comments().isEmpty())
            item->setComments(source);
    }
    return {};
}

QString OGWebArchiveBlob::stringRepresentation() const
{
    const auto archive = webArchive();
    if (!archive)
        return {};
    return archive->text();
}

void OGWebArchiveBlob::discardCleartextDataCache()
{
    // An unencrypted blob keeps its decoded archive here.
    if (m_decoded && isEncrypted())
        discardDecodedValue(QStringLiteral("webArchive"), [this] { m_decoded.reset(); });
    OGBlob::discardCleartextDataCache();
}

void OGWebArchiveBlob::willTurnIntoFault()
{
    m_decoded.reset();
    OGBlob::willTurnIntoFault();
}
