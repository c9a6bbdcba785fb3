#pragma once

#include "model/OGSyncableManagedObject.h"

#include "platform/core/Error.h"
#include "platform/objectstore/ManagedObjectID.h"
#include "platform/scripting/ScriptError.h"

#include <QDateTime>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <optional>

class OGLabel;
class OGTag;

// The type identifier of an item's metadata file; each kind has its own.
inline const QString OGUTTypeVarnothItem = QStringLiteral("com.orlenwick.varnoth4.varnothitem");

// What every stored item shares: name, comments, dates, trash, flag, label,
// tags and folder collections, the kind number, the item link, the metadata
// record and the export file name. The kinds derive from it.
class OGItem : public OGSyncableManagedObject
{
public:
    enum Kind : qint32 {
        NoteKind = 1000,
        PDFArchiveKind = 1001,
        WebArchiveKind = 1002,
        ImageArchiveKind = 1003,
        PasswordKind = 3000,
        SerialNumberKind = 3001,
        WebBookmarkKind = 3002,
    };

    QString entityName() const override { return QStringLiteral("Item"); }

    // Kind table: entity names by kind number, and back. Unknown numbers give
    // an empty name; entities outside the table give 0.
    static QString entityNameForKind(qint32 kind);
    static qint32 kindForEntityName(const QString& entityName);
    static QList<qint32> allKinds();

    qint32 kind() const { return value(u"kind").toInt(); }
    void setKind(qint32 kind) { setValue(u"kind", kind); }
    qint32 computeItemKind() const;
    virtual QString kindString() const;

    QString name() const { return value(u"name").toString(); }
    void setName(const QString& name);
    QString comments() const { return value(u"comments").toString(); }
    void setComments(const QString& comments);

    QDateTime dateCreated() const { return value(u"dateCreated").toDateTime(); }
    QDateTime dateModified() const { return value(u"dateModified").toDateTime(); }
    QDateTime dateImported() const { return value(u"dateImported").toDateTime(); }
    QDateTime dateTrashed() const { return value(u"dateTrashed").toDateTime(); }
    void setDateImported(const QDateTime& date) { setValue(u"dateImported", date); }
    void touchDateModified();
    // False while copying from another object and for objects sync brings in:
    // their dates are the source's.
    bool shouldStampDateModified() const;

    // "x-varnoth-item://<uuid>". QUrl lower-cases the host, so the exact
    // text (for pasteboards and exports) is URIString(); resolving a link
    // compares uuids without regard to case.
    QUrl URIRepresentation() const;
    QString URIString() const;

    bool isInTrash() const { return value(u"inTrash").toBool(); }
    void setInTrash(bool inTrash);
    bool isEncrypted() const { return value(u"encrypted").toBool(); }
    void setEncrypted(bool encrypted) { setValue(u"encrypted", encrypted); }
    bool isFlagged() const { return value(u"flagged").toBool(); }
    void setFlagged(bool flagged);

    std::shared_ptr<OGLabel> label() const;
    void setLabel(const std::shared_ptr<OGLabel>& label);
    std::optional<objectstore::ManagedObjectID> labelObjectID() const;
    // An object ID or its URI (QUrl); anything else, or a label that no
    // longer exists, clears the label.
    void setLabelObjectID(const QVariant& idOrURI);

    bool hasTags() const { return value(u"hasTags").toBool(); }
    objectstore::ObjectSet tags() const { return value(u"tags").value<objectstore::ObjectSet>(); }
    void setTags(const objectstore::ObjectSet& tags);
    void addTagsObject(const objectstore::ObjectRef& tag);
    void removeTagsObject(const objectstore::ObjectRef& tag);
    void addTags(const objectstore::ObjectSet& tags);
    void removeTags(const objectstore::ObjectSet& tags);
    void intersectTags(const objectstore::ObjectSet& tags);
    QStringList tagNames() const;
    // Creates the missing tags through the tag manager; on failure (a name
    // that is no tag name, a save of the tags that fails) nothing changes and
    // the error says why, for the editor to show.
    std::expected<void, Error> setTagNames(const QStringList& names);
    void invalidateTagNames();
    QString tagNamesSummary() const { return tagNames().join(QStringLiteral(", ")); }

    // Scripting's "add" and "remove" on an item: tags (objects or their
    // IDs) taken in the item's context. Anything that is no tag is refused
    // (-1703, expected class "tag") and nothing changes.
    std::expected<void, scripting::ScriptError> handleAddScriptCommand(const QVariantList& tags);
    std::expected<void, scripting::ScriptError> handleRemoveScriptCommand(const QVariantList& tags);
    // "add tags" and "remove tags" by name: adding makes the missing tags
    // first (a name still without a tag then is -1728), removing skips names
    // that have none.
    std::expected<void, scripting::ScriptError> handleAddTagsScriptCommand(const QStringList& names);
    std::expected<void, scripting::ScriptError> handleRemoveTagsScriptCommand(const QStringList& names);
    // "open": an item in the trash is refused (-10000); unsaved changes are
    // saved first, so that the window reads the stored item; then the
    // handler the application installs opens the item's window. Without one
    // the command is not handled (-1708).
    using OpenScriptHandler = std::function<std::expected<void, scripting::ScriptError>(OGItem& item)>;
    static void setOpenScriptHandler(OpenScriptHandler handler);
    std::expected<void, scripting::ScriptError> handleOpenScriptCommand();

    bool hasFolderCollections() const { return value(u"hasFolderCollections").toBool(); }
    objectstore::ObjectSet folderCollections() const
    {
        return value(u"folderCollections").value<objectstore::ObjectSet>();
    }
    void setFolderCollections(const objectstore::ObjectSet& collections);
    void addFolderCollectionsObject(const objectstore::ObjectRef& collection);
    void removeFolderCollectionsObject(const objectstore::ObjectRef& collection);

    void setUuid(const QString& uuid) override;

    // Export: the kinds name their type identifier and write themselves, so
    // that an exporter never asks which kind it holds.
    virtual QString exportFileType() const;
    virtual std::expected<void, Error> exportToFile(const QString& path);
    // The bytes of the export when exportToFile(path) writes one plain file
    // whole, so that a caller may write them itself (from another thread);
    // nullopt when the kind writes something else there and only
    // exportToFile() can. Fails as exportToFile() does before it writes.
    virtual std::expected<std::optional<QByteArray>, Error> exportFileData(const QString& path);
    // The same with the AppleDouble sidecar ("._" and the file's name) that
    // some kinds write beside their file; by default exportFileData()'s
    // bytes alone.
    struct ExportData
    {
        QByteArray file;
        std::optional<QByteArray> sidecar;
    };
    virtual std::expected<std::optional<ExportData>, Error> exportFilesData(const QString& path);
    // What exportToFile(path) answers when writing those bytes failed so.
    virtual Error exportWriteError(const QString& path, const Error& failure) const;
    QString exportFilenameExtension() const;
    QString exportFilename() const;

    // External viewer: the kinds whose exported file another program shows
    // (notes, PDF, image and web archives) name the MIME type of that file,
    // from its extension; the desktop's default application for the type is
    // the viewer. Empty for the other kinds and for files of no known type.
    bool canOpenInExternalViewer() const;
    QString externalViewerContentType() const;

    virtual QString metadataStubType() const { return OGUTTypeVarnothItem; }
    QVariantMap metadataDictionary() const;
    virtual void writeMetadataAttributesToDictionary(QVariantMap& dictionary) const;

    // Scripting. Items expose their tags; scripts name an item by its
    // reference path, or, while it is shown in an editor window of its own,
    // as that window's item (".../editorWindows/<n>/item").
    std::shared_ptr<OGManagedScriptContainerDescription> scriptContainerDescription() const override;
    QString objectSpecifier() const override;
    // The reference of the editor window that shows the item on its own;
    // empty when none does. The windows install it; the model knows no windows.
    using EditorWindowReferenceProvider = std::function<QString(const OGItem& item)>;
    static void setEditorWindowReferenceProvider(EditorWindowReferenceProvider provider);
    // The label, or none.
    std::shared_ptr<OGLabel> scriptingLabel() const { return label(); }
    // None (an invalid or null value) clears the label; a label of another
    // context stands for the one with its ID here (none while its ID is
    // temporary); anything else is -1703 and changes nothing.
    std::expected<void, scripting::ScriptError> setScriptingLabel(const QVariant& value);
    // The label's name; empty without a label.
    QString scriptingLabelName() const;
    // Empty clears the label; otherwise the one label whose name is this one
    // without regard to case; none or several is -1708 and changes nothing.
    std::expected<void, scripting::ScriptError> setScriptingLabelName(const QString& name);
    // The one label of `context` a script names by `name`, without regard
    // to case; none or several is -1708. A make of an item names its label
    // this way too.
    static std::expected<std::shared_ptr<OGLabel>, scripting::ScriptError>
    scriptingLabelNamed(const QString& name, objectstore::ManagedObjectContext* context);

    bool validateValue(QStringView key, objectstore::Value& value, Error* error) override;
    bool shouldCopyAttributeWithName(const QString& name, const OGManagedObject& source) const override;
    bool shouldCopyRelationshipWithName(const QString& name, const OGManagedObject& source) const override;

    // Items made into objects from stored rows, for tests that must show an
    // operation does not load every item.
    static quint64 awakeFromFetchCount();

protected:
    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void willTurnIntoFault() override;

private:
    bool repairInconsistentValue(const char* message, qint64 expected, objectstore::Value& value, bool isBoolean,
                                 Error* error);
    void updateHasTags();
    void updateHasFolderCollections();

    mutable std::optional<QStringList> m_tagNames;
    static std::atomic<quint64> s_awakeFromFetchCount;
};
