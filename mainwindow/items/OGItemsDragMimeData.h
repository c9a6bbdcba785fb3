#pragma once

#include "interchange/OGItemsMimeData.h"

#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectID.h"

#include <QPointer>
#include <optional>

// What a drag of items out of the list carries: the items for this program
// (OGItemsPasteboardRep's formats), and for other programs a "text/uri-list"
// naming files of the items beside the web addresses of bookmarks. The files
// are written only when a drop target asks for that list, once per drag,
// into a folder of their own under `folder`; items whose content needs the
// master password are left out unless the key is unlocked already, so that a
// drag never opens a password panel, and so are password items with a
// secret, which only File > Export writes (after its warning).
class OGItemsDragMimeData : public OGItemsMimeData
{
public:
    OGItemsDragMimeData(objectstore::ManagedObjectContext* context, QList<objectstore::ManagedObjectID> items,
                        QString folder);
    ~OGItemsDragMimeData() override;

    // The files written so far (none until the list was asked for).
    const QStringList& exportedFiles() const { return m_exportedFiles; }
    bool hasExportedFiles() const { return m_exported; }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    QByteArray uriList() const;

    QPointer<objectstore::ManagedObjectContext> m_context;
    QList<objectstore::ManagedObjectID> m_items;
    QString m_folder;
    mutable QStringList m_exportedFiles;
    mutable std::optional<QByteArray> m_uriList;
    mutable bool m_exported = false;
};
