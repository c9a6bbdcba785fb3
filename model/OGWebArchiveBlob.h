#pragma once

#include "model/OGBlob.h"

#include "platform/webarchive/WebArchive.h"

#include <optional>

// The blob of a web archive: the serialised web archive (a binary property
// list). Its text record holds the page's readable text, taken from the
// archive itself when it is stored; an encrypted blob has none.
class OGWebArchiveBlob : public OGBlob
{
public:
    QString entityName() const override { return QStringLiteral("WebArchiveBlob"); }

    // The decoded archive, kept while the content stays the same; nullopt
    // without content, while locked or for bytes that are no web archive.
    std::optional<WebArchive> webArchive() const;
    // Stores the archive (encrypting when the blob is encrypted). The owner
    // takes the main resource's URL as its source URL, and as its comments
    // when it has none. Fails when the archive cannot be serialised or no
    // key is available.
    std::expected<void, Error> setWebArchive(const WebArchive& archive);

    QString stringRepresentation() const override;
    void discardCleartextDataCache() override;

protected:
    void willTurnIntoFault() override;

private:
    struct Decoded
    {
        std::optional<WebArchive> archive;
        QByteArray from;
    };
    mutable std::optional<Decoded> m_decoded;
};
