/*
 * Converts a label's colour between numeric components and the archived text in which it is
 * stored. Setting a colour formats, archives and stores it; reading one unarchives and parses it.
 * Both keep the result beside the bytes it came from, so a later read can tell whether it still
 * applies.
 */
#include "model/OGLabel.h"

#include "platform/core/KeyedArchive.h"

#include <QStringList>

void OGLabel::setUuid(const QString& uuid)
{
    OGManagedObject::setUuid(uuid);
    setGuidFromUUID();
}

void OGLabel::awakeFromInsert()
{
    OGManagedObject::awakeFromInsert();
    // A label that sync brings in gets no default colour here.
    if (isIncomingCloudObject())
        return;
    // The platform's light grey.
    setColor({2.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0, 1.0});
}

void OGLabel::willTurnIntoFault()
{
    m_decoded.reset();
    OGManagedObject::willTurnIntoFault();
}

QString OGLabel::rgbaString(const OGLabelColor& color)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red, 0, 'f', 6)
        .arg(color.green, 0, 'f', 6)
        .arg(color.blue, 0, 'f', 6)
        .arg(color.alpha, 0, 'f', 6);
}

std::optional<OGLabelColor> OGLabel::colorWithRGBAString(const QString& text)
{
    QString inner = text.trimmed();
    if (!inner.startsWith(QLatin1String("rgba(")) || !inner.endsWith(QLatin1Char(')')))
        return std::nullopt;
    // Drops the five characters of "rgba(" and the closing bracket: "rgba(1,0,0,1)" has 13
    // characters, so 7 are taken from position 5, giving "1,0,0,1".
    inner = inner.mid(5, inner.size() - 6);
    const QStringList parts = inner.split(QLatin1Char(','));
    if (parts.size() != 4)
        return std::nullopt;
    double values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
    }
    return OGLabelColor{values[0], values[1], values[2], values[3]};
}

std::optional<OGLabelColor> OGLabel::color() const
{
    const QByteArray data = value(u"colorData").toByteArray();
    // Data that can't be decoded is remembered as no colour, so it isn't unarchived again on each
    // call.
    if (!m_decoded || m_decoded->data != data) {
        std::optional<OGLabelColor> decoded;
        if (!data.isEmpty())
            if (auto root = KeyedArchive::unarchive(data))
                decoded = colorWithRGBAString(root->toString());
        m_decoded = DecodedColor{data, decoded};
    }
    return m_decoded->color;
}

void OGLabel::setColor(const OGLabelColor& color)
{
    auto data = KeyedArchive::archive(rgbaString(color));
    // If archiving fails, the label keeps its previous colour.
    if (!data)
        return;
    setValue(u"colorData", *data);
    m_decoded = DecodedColor{*data, color};
}
