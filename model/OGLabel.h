#pragma once

#include "model/OGSyncableManagedObject.h"

#include <QByteArray>
#include <optional>

// A colour in device RGB, each component from 0 to 1. The model has no
// GUI dependency; views turn it into their own colour type.
struct OGLabelColor
{
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const OGLabelColor&) const = default;
};

// A named colour that items carry, at most one per item. The colour is
// stored as a keyed archive of its "rgba(r,g,b,a)" text, decoded again only
// when the stored data differs from what was decoded last: undo, a merge, a
// refresh or a sync may each replace it without going through setColor.
class OGLabel : public OGSyncableManagedObject
{
public:
    static inline const QString EntityName = QStringLiteral("Label");
    QString entityName() const override { return EntityName; }

    QString name() const { return value(u"name").toString(); }
    void setName(const QString& name) { setValue(u"name", name); }
    qint32 displayIndex() const { return value(u"displayIndex").toInt(); }
    // A missing index is 0.
    void setDisplayIndex(const QVariant& index) { setValue(u"displayIndex", index.isNull() ? 0 : index.toInt()); }
    void setUuid(const QString& uuid) override;

    std::optional<OGLabelColor> color() const;
    void setColor(const OGLabelColor& color);

    // The "rgba(%f,%f,%f,%f)" text form, six decimals each.
    static QString rgbaString(const OGLabelColor& color);
    static std::optional<OGLabelColor> colorWithRGBAString(const QString& text);

protected:
    void awakeFromInsert() override;
    void willTurnIntoFault() override;

private:
    struct DecodedColor
    {
        QByteArray data;
        std::optional<OGLabelColor> color;
    };
    mutable std::optional<DecodedColor> m_decoded;
};
