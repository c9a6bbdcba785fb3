#pragma once

#include "platform/objectstore/ManagedObjectID.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <expected>
#include <optional>
#include <utility>

class QMimeData;

// What other programs hand to the library: text, URLs and images, one item
// each. A pasteboard is a QMimeData built from MIME types; the item classes'
// pasteboard readers decide what they take. Every service makes its item in
// a context of its own on the library's coordinator and saves it there, so
// the library window's unsaved edits are never saved by a service; the item
// reaches the window's context through the merge of saves.
//
// The items made in one turn of the event loop are revealed together, in one
// reveal, in the library window, which comes to the front.
//
// A service answers the new item's permanent ID, or the text of its failure
// (after a beep). Main thread only.
class OGServiceProvider : public QObject
{
    Q_OBJECT

public:
    using Result = std::expected<objectstore::ManagedObjectID, QString>;

    // One entry of Open Contents: bytes and the MIME type they are.
    struct Content
    {
        QString mimeType;
        QByteArray data;
    };
    struct OpenContentsResult
    {
        // The items made, in the order of their entries.
        QList<objectstore::ManagedObjectID> made;
        // The last failure's text; the entries before it that could be made are.
        std::optional<QString> failure;
    };

    // The "OGPreferredURLBehavior" value that makes a web archive of a URL
    // both kinds can take; any other value makes a bookmark.
    static inline const QString PreferredURLBehaviorKey = QStringLiteral("OGPreferredURLBehavior");
    static constexpr qint64 PreferWebArchive = 2;
    // The most entries one Open Contents takes; more are refused whole.
    static constexpr qsizetype MaximumContentCount = 100;

    // The one instance, made on first use.
    static OGServiceProvider& sharedServiceProvider();

    // An image archive of the pasteboard's image.
    Result performImportImageService(const QMimeData& pasteboard);
    // A note of the pasteboard's text (the same as the next).
    Result performImportTextService(const QMimeData& pasteboard);
    Result performImportTextAsNoteService(const QMimeData& pasteboard);
    // A bookmark or a web archive of the pasteboard's URL: the one that can
    // read it, and when both can, a web archive only when
    // "OGPreferredURLBehavior" is 2.
    Result performImportURLService(const QMimeData& pasteboard);
    Result performImportTextAsBookmark(const QMimeData& pasteboard);
    // The archive's page is downloaded after the item is made.
    Result performImportTextAsWebArchiveService(const QMimeData& pasteboard);

    // Content dropped on the application: each entry in order, text
    // (text/plain, text/rtf) to the URL service when a URL can be taken from
    // it, else to the text service; an image of a type Qt reads to the image
    // service. An entry of any other type ends the handling with "No service
    // handler found for data in event."; a service's failure is kept (a later
    // one replaces it) and the next entry is handled.
    OpenContentsResult handleOpenContents(const QList<Content>& contents);
    // What a clipboard offers as one Open Contents entry: an image of the
    // types above first, else its plain text, else its RTF; none when it
    // holds nothing of these.
    static QList<Content> contentsOfPasteboard(const QMimeData& pasteboard);
    // Whether Open Contents takes `mimeType` as text, or as an image.
    static bool isOpenContentsTextType(const QString& mimeType);
    static bool isOpenContentsImageType(const QString& mimeType);
    // Whether the text entry holds a URL of a scheme the desktop opens,
    // other than "file".
    static bool canExtractURLFromContent(const Content& content);

    // True while handleOpenContents() runs.
    bool isHandlingOpenContentEvent() const { return m_handlingOpenContents; }

    // While one lives, the services serve the person's own request (the
    // command line, the desktop's actions), not a caller on the bus: a page
    // on the local network is then fetched without asking first.
    class UserRequestScope
    {
    public:
        UserRequestScope() : m_was(std::exchange(sharedServiceProvider().m_servingUser, true)) {}
        ~UserRequestScope() { sharedServiceProvider().m_servingUser = m_was; }
        UserRequestScope(const UserRequestScope&) = delete;
        UserRequestScope& operator=(const UserRequestScope&) = delete;

    private:
        bool m_was;
    };
    bool isServingUser() const { return m_servingUser; }

    // Queues a saved item for the next reveal; a temporary ID raises
    // NSInternalInconsistencyException. The reveal runs on the next turn of
    // the event loop; a reveal already scheduled is put off to it.
    void enqueueItemForRevealInMainWindow(const objectstore::ManagedObjectID& objectID);
    // Reveals the queued items now (in one reveal) and empties the queue.
    void revealQueuedItemsInMainWindow();
    const QList<objectstore::ManagedObjectID>& itemsToRevealQueue() const { return m_itemsToRevealQueue; }
    // How many reveals have run, for tests.
    int revealCount() const { return m_revealCount; }

private:
    OGServiceProvider();

    QList<objectstore::ManagedObjectID> m_itemsToRevealQueue;
    QTimer m_revealTimer;
    bool m_handlingOpenContents = false;
    bool m_servingUser = false;
    int m_revealCount = 0;
};
