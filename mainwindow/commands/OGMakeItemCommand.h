#pragma once

#include "mainwindow/commands/OGCommand.h"

#include "platform/core/Error.h"
#include "platform/objectstore/ManagedObjectID.h"
#include "platform/objectstore/Value.h"

#include <QMetaType>
#include <QString>
#include <QVariantMap>
#include <expected>
#include <functional>

namespace objectstore {
class ManagedObjectContext;
}
class OGItem;

// What a new item is to hold: its entity and its values by key. A value is
// text (QString), a flag (bool), bytes (QByteArray), a list of texts
// (QStringList, for "tagNames") or null (no label).
struct OGItemProperties
{
    QString entityName;
    QVariantMap values;
};
Q_DECLARE_METATYPE(OGItemProperties)

// Makes one item, whoever asks: the library window's New commands, a
// script's make, a link, a service or the Quick Input helper. Each sender
// only turns its own input into a property set and the refusal into its own
// answer; the checks live here, once, and run before anything is inserted,
// so a refused set leaves the library as it was.
//
// Checked: the entity is one of the item kinds; each key is one the kind
// takes, of its type and within its bound; a bookmark's address is of a
// scheme the desktop opens (not a file, not one of our own schemes, no
// control character); a web archive's page is on the web (http or https);
// the label exists (or, if the sender says so, was deleted); the tag names are what the tag field makes of them, at
// most 100.
class OGMakeItemCommand : public OGCommand
{
public:
    static inline const QString ErrorDomain = QStringLiteral("OGMakeItemErrorDomain");
    enum ErrorCode {
        UnknownKindError = 1,
        UnknownKeyError,
        WrongTypeError,
        TooLongError,
        BadBookmarkAddressError,
        MissingPageAddressError,
        BadPageAddressError,
        NoSuchLabelError,
        BadTagNameError,
        TooManyTagsError,
        UnreadableContentsError,
        LibraryNotOpenError,
        CancelledError,
        SaveFailedError,
    };
    // The key at fault, in the error's user information.
    static inline const QString KeyErrorKey = QStringLiteral("OGMakeItemKey");

    // Who asks. A link or a service may come from a web page: before a page
    // on the user's own network is fetched for them, the user is asked.
    enum class Origin { User, QuickInput, Script, Link, Service };

    // The keys, as the helper, the links, the services and scripts give them.
    static inline const QString NameKey = QStringLiteral("name");
    static inline const QString CommentsKey = QStringLiteral("comments");
    static inline const QString FlaggedKey = QStringLiteral("flagged");
    static inline const QString LabelObjectIDKey = QStringLiteral("labelObjectID");
    static inline const QString TagNamesKey = QStringLiteral("tagNames");
    static inline const QString URLStringKey = QStringLiteral("URLString");
    static inline const QString TrashAfterOpeningKey = QStringLiteral("trashAfterOpening");
    static inline const QString AttributedStringKey = QStringLiteral("blob.attributedString");
    static inline const QString DataKey = QStringLiteral("blob.data");
    static inline const QString ImageTypeKey = QStringLiteral("imageType");
    static inline const QString PasswordKey = QStringLiteral("password");
    static inline const QString AccountKey = QStringLiteral("account");
    static inline const QString LocationKey = QStringLiteral("location");
    static inline const QString SerialNumberKey = QStringLiteral("serialNumber");
    static inline const QString OwnerNameKey = QStringLiteral("ownerName");
    static inline const QString OrganizationKey = QStringLiteral("organization");
    static inline const QString OwnerEmailKey = QStringLiteral("ownerEmail");
    static inline const QString ActivationKeyKey = QStringLiteral("activationKey");

    // Bounds: a name (as long as a link may carry); a field of one line; an
    // address; comments; the bytes of a note's text or an image; tag names.
    static constexpr qsizetype MaximumNameLength = 64 * 1024;
    static constexpr qsizetype MaximumFieldLength = 4096;
    static constexpr qsizetype MaximumAddressLength = 16 * 1024;
    static constexpr qsizetype MaximumCommentsLength = 32 * 1024;
    static constexpr qsizetype MaximumContentsBytes = 64 * 1024 * 1024;
    static constexpr qsizetype MaximumTagNames = 100;

    // Whether the entity is a kind of item this command makes.
    static bool isItemEntity(const QString& entityName);
    // The set's own checks, which need no library: kind, keys, types,
    // bounds, addresses, tag names.
    static std::expected<void, Error> check(const OGItemProperties& properties);
    // What becomes of a label that was in this library and is deleted: a
    // panel that offered it before may still hand it over.
    enum class DeletedLabel { Refuse, Drop };
    // The check above, then the ones that look into the library (the label),
    // in `context`. A label that is no ID of a label of this library is
    // refused whatever `deletedLabel` says.
    static std::expected<void, Error> check(const OGItemProperties& properties,
                                            objectstore::ManagedObjectContext& context,
                                            DeletedLabel deletedLabel = DeletedLabel::Refuse);
    // Writes a checked set into a new item of its entity.
    static std::expected<void, Error> apply(const OGItemProperties& properties, OGItem& item);

    struct Options
    {
        Origin origin = Origin::User;
        // Drop: the item is made without the label.
        DeletedLabel deletedLabel = DeletedLabel::Refuse;
        // Hears the saved item, to show it; unset: the library window
        // selects it and comes forward.
        std::function<void(const objectstore::ManagedObjectID&)> reveal;
    };
    // Checks, makes and saves the item in a context of its own (the library
    // window's unsaved edits are not saved with it), starts a web archive's
    // download, and reveals it. A password asks for the master password.
    static std::expected<objectstore::ManagedObjectID, Error> make(const OGItemProperties& properties,
                                                                   const Options& options);

    // The argument is the OGItemProperties to make.
    Outcome perform(OGItemsSelectionContext& context, const QVariant& argument) override;

    // Tests hear every refusal, whatever the sender makes of it.
    using RefusalObserver = std::function<void(const Error&)>;
    static void setRefusalObserver(RefusalObserver observer);
};
