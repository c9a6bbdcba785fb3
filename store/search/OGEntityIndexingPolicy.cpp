/*
 * Holds the base policy's defaults and hashes the virtual version values, so that a changed value
 * yields a different hash.
 */
#include "store/search/OGEntityIndexingPolicy.h"

#include "foundation/CryptographyExtensions.h"
#include "platform/core/OGException.h"

OGEntityIndexingPolicy::OGEntityIndexingPolicy(const objectstore::EntityDescription* entity) : m_entity(entity) {}

OGEntityIndexingPolicy::~OGEntityIndexingPolicy() = default;

QString OGEntityIndexingPolicy::stringRepresentationForObject(const objectstore::ManagedObject&) const
{
    // Throws rather than returning empty text, which would index documents without words.
    throw OGException(QStringLiteral("OGSubclassReponsibilityException"),
                      QStringLiteral("Error: %1 must be overriden by subclasses.")
                          .arg(QStringLiteral("-[OGEntityIndexingPolicy stringRepresentationForObject:]")));
}

std::optional<QVariantMap> OGEntityIndexingPolicy::userInfoForObject(const objectstore::ManagedObject&) const
{
    return std::nullopt;
}

QByteArray OGEntityIndexingPolicy::policyVersionHash() const
{
    // Rewording or reordering this text changes the hash and so has existing indexes rebuilt.
    QString text = QStringLiteral("indexType=%1;\n").arg(indexType());
    text += QStringLiteral("analysisPropertiesVersion=%1;\n").arg(analysisPropertiesVersion());
    // An absent modifier adds no line, so it hashes differently from an empty one.
    if (const auto modifier = policyVersionHashModifier())
        text += QStringLiteral("policyVersionHashModifier=%1;\n").arg(*modifier);
    return sha1Digest(text.toUtf8());
}
