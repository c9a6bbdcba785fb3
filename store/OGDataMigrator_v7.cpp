/*
 * Converts the values whose stored form changes in one store migration, and checks the converted
 * results. The two selectors pick a member function by the kind of the destination entity and wrap
 * it in a lambda, or fall back to the base class when none fits. The copies for collections,
 * labels and tags start with the shared uuid copy, which itself starts with the base copy, and
 * then overwrite single values on the destination. The validators run the base validation first
 * and then test the form that the matching copy writes. The free functions at the top decode
 * archived icons and colours and decide what counts as a blank name.
 */
#include "store/OGDataMigrator_v7.h"

#include "foundation/OGDebugRuntime.h"
#include "model/OGLabel.h"
#include "platform/core/KeyedArchive.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "store/StoreLogging.h"

#include <QBuffer>
#include <QImage>

using namespace objectstore;

namespace {

// The eight bytes that open a PNG file; validateCollectionObject accepts a non-empty icon if it
// starts with them.
const QByteArray PNGSignature("\x89PNG\r\n\x1a\n", 8);

// An empty name is blank too, since the loop then finds nothing to object to. Spaces and tabs are
// the blank characters here; a line break counts as content. The tag copy and the tag validation
// share this test and so cannot disagree.
bool isBlank(const QString& name)
{
    for (const QChar c : name) {
        if (c != u' ' && c != u'\t')
            return false;
    }
    return true;
}

// The image of an archived icon: an image object whose representation data
// (TIFF, PNG or any format the image readers know) is one of its fields.
QImage archivedImage(const QByteArray& data, QString* problem)
{
    // On failure the reason goes through problem, which must not be null, and the result is a null
    // image.
    auto root = KeyedArchive::unarchive(data);
    if (!root) {
        *problem = root.error().localizedDescription();
        return {};
    }
    if (root->canConvert<ArchivedObject>()) {
        const ArchivedObject object = root->value<ArchivedObject>();
        for (auto it = object.fields.cbegin(); it != object.fields.cend(); ++it) {
            if (it.value().typeId() != QMetaType::QByteArray)
                continue;
            // The format is recognised from the bytes themselves. Data that is no image gives a
            // null image, and the search goes on to the next field.
            const QImage image = QImage::fromData(it.value().toByteArray());
            if (!image.isNull())
                return image;
        }
    }
    *problem = QStringLiteral("the archive holds no image");
    return {};
}

// An archived colour: calibrated or device RGB ("NSRGB", "r g b [a]") or
// white ("NSWhite", "w [a]"), as colours encode their components.
std::optional<OGLabelColor> archivedColor(const QByteArray& data)
{
    // The result is empty for whatever cannot be read as one of the known colour forms;
    // copyPropertiesFromLabelObject then leaves the value from the general copy in place.
    auto root = KeyedArchive::unarchive(data);
    if (!root || !root->canConvert<ArchivedObject>())
        return std::nullopt;
    const ArchivedObject object = root->value<ArchivedObject>();
    if (object.className() != u"NSColor")
        return std::nullopt;
    // Parts that are not numbers are dropped, including the empty ones that double spaces produce.
    // A missing key gives an empty list.
    auto components = [&](const char* key) {
        QList<double> values;
        const QList<QByteArray> parts =
            object.fields.value(QString::fromLatin1(key)).toByteArray().trimmed().split(' ');
        for (const QByteArray& part : parts) {
            bool ok = false;
            const double value = part.trimmed().toDouble(&ok);
            if (ok)
                values.append(value);
        }
        return values;
    };
    // A missing field reads as 0, which matches neither branch and so gives no colour.
    const qint64 space = object.fields.value(QStringLiteral("NSColorSpace")).toLongLong();
    if (space == 1 || space == 2) {
        const QList<double> rgb = components("NSRGB");
        // Alpha defaults to 1: "0.2 0.4 0.6" becomes (0.2, 0.4, 0.6, 1.0), and a fourth number
        // would replace the 1.0.
        if (rgb.size() >= 3)
            return OGLabelColor{rgb[0], rgb[1], rgb[2], rgb.value(3, 1.0)};
    } else if (space == 3 || space == 4) {
        const QList<double> white = components("NSWhite");
        // The one white level fills red, green and blue: "0.5 0.8" becomes (0.5, 0.5, 0.5, 0.8).
        if (!white.isEmpty())
            return OGLabelColor{white[0], white[0], white[0], white.value(1, 1.0)};
    }
    return std::nullopt;
}

} // namespace

OGDataMigrator::CopyFunction OGDataMigrator_v7::copyPropertiesFunction(const EntityDescription* destinationEntity,
                                                                       const ManagedObjectModel& destinationModel)
{
    using Copy = bool (OGDataMigrator_v7::*)(const ObjectRef&, const ObjectRef&, Error*);
    Copy copy = nullptr;
    // The specific kinds are tested before the general uuid case. Tested first, that case would
    // claim any of them that has a uuid and skip its conversion; their own copies set the guid
    // anyway.
    if (entityIsKindOf(destinationEntity, QStringLiteral("Label")))
        copy = &OGDataMigrator_v7::copyPropertiesFromLabelObject;
    else if (entityIsKindOf(destinationEntity, QStringLiteral("Collection")))
        copy = &OGDataMigrator_v7::copyPropertiesFromCollectionObject;
    else if (entityIsKindOf(destinationEntity, QStringLiteral("Tag")))
        copy = &OGDataMigrator_v7::copyPropertiesFromTagObject;
    else if (destinationEntity->property(u"uuid"))
        copy = &OGDataMigrator_v7::copyPropertiesFromObjectWithUUID;
    if (!copy)
        return OGDataMigrator::copyPropertiesFunction(destinationEntity, destinationModel);
    return [this, copy](const ObjectRef& source, const ObjectRef& destination, Error* error) {
        return (this->*copy)(source, destination, error);
    };
}

OGDataMigrator::ValidateFunction OGDataMigrator_v7::validateObjectFunction(const EntityDescription* destinationEntity,
                                                                           const ManagedObjectModel& destinationModel)
{
    using Validate = bool (OGDataMigrator_v7::*)(const ObjectRef&, Error*);
    Validate validate = nullptr;
    if (entityIsKindOf(destinationEntity, QStringLiteral("Label")))
        validate = &OGDataMigrator_v7::validateLabelObject;
    else if (entityIsKindOf(destinationEntity, QStringLiteral("Collection")))
        validate = &OGDataMigrator_v7::validateCollectionObject;
    else if (entityIsKindOf(destinationEntity, QStringLiteral("Tag")))
        validate = &OGDataMigrator_v7::validateTagObject;
    // Entities that merely have a uuid get no validator of their own here, unlike in
    // copyPropertiesFunction, and use the base one.
    if (!validate)
        return OGDataMigrator::validateObjectFunction(destinationEntity, destinationModel);
    return [this, validate](const ObjectRef& object, Error* error) { return (this->*validate)(object, error); };
}

bool OGDataMigrator_v7::copyPropertiesFromObjectWithUUID(const ObjectRef& source, const ObjectRef& destination,
                                                         Error* error)
{
    if (!copyPropertiesFromObject(source, destination, error))
        return false;
    const Value uuid = source->value(u"uuid");
    // The guid is made from the uuid, so an object without one fails the copy.
    if (uuid.isNull())
        return false;
    // Without a sync account the sync identifier is the uuid itself.
    destination->setValue(u"guid", uuid.toString());
    return true;
}

bool OGDataMigrator_v7::copyPropertiesFromCollectionObject(const ObjectRef& source, const ObjectRef& destination,
                                                           Error* error)
{
    if (!copyPropertiesFromObjectWithUUID(source, destination, error))
        return false;
    // Read from the source, so the conversion starts from the original archive. No icon is a
    // normal case and leaves nothing to convert.
    const QByteArray icon = source->value(u"customIconData").toByteArray();
    if (icon.isEmpty())
        return true;
    QString problem;
    const QImage image = archivedImage(icon, &problem);
    if (image.isNull()) {
        OGDebugLog(lcStore(), QStringLiteral("Exception raised while decoding custom icon for sync:\n    %1"), problem);
        return true;
    }
    QByteArray png;
    QBuffer buffer(&png);
    // The destination is overwritten after the buffer opened, the encoder succeeded and bytes came
    // out; a failed encoding leaves its value alone.
    if (buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG") && !png.isEmpty())
        destination->setValue(u"customIconData", png);
    return true;
}

bool OGDataMigrator_v7::copyPropertiesFromLabelObject(const ObjectRef& source, const ObjectRef& destination,
                                                      Error* error)
{
    if (!copyPropertiesFromObjectWithUUID(source, destination, error))
        return false;
    // The archived colour object is replaced by an archived string, the form that
    // validateLabelObject asks for.
    if (const auto color = archivedColor(source->value(u"colorData").toByteArray())) {
        if (auto archived = KeyedArchive::archive(OGLabel::rgbaString(*color)))
            destination->setValue(u"colorData", *archived);
    }
    return true;
}

bool OGDataMigrator_v7::copyPropertiesFromTagObject(const ObjectRef& source, const ObjectRef& destination, Error* error)
{
    if (!copyPropertiesFromObjectWithUUID(source, destination, error))
        return false;
    // A missing name reads as an empty string and is replaced as well. A name such as " a" is not
    // blank and keeps its leading space.
    if (isBlank(source->value(u"name").toString()))
        destination->setValue(u"name", QStringLiteral("<empty>"));
    return true;
}

bool OGDataMigrator_v7::validateCollectionObject(const ObjectRef& object, Error* error)
{
    if (!validateObject(object, error))
        return false;
    const QByteArray icon = object->value(u"customIconData").toByteArray();
    // An absent icon is valid, since icons are optional.
    return icon.isEmpty() || icon.startsWith(PNGSignature);
}

bool OGDataMigrator_v7::validateLabelObject(const ObjectRef& object, Error* error)
{
    if (!validateObject(object, error))
        return false;
    // Three things must hold: the data unarchives, the result is a string, and that string has the
    // "rgba(" opening and the closing bracket.
    auto text = KeyedArchive::unarchive(object->value(u"colorData").toByteArray());
    if (text && text->typeId() == QMetaType::QString && text->toString().startsWith(QLatin1String("rgba("))
        && text->toString().endsWith(QLatin1Char(')')))
        return true;
    if (error)
        *error = Error::withDescription(Error::CocoaDomain, 1550,
                                        QStringLiteral("Invalid type or string contents for label color"));
    return false;
}

bool OGDataMigrator_v7::validateTagObject(const ObjectRef& object, Error* error)
{
    if (!validateObject(object, error))
        return false;
    return !isBlank(object->value(u"name").toString());
}
