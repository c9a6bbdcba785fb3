#pragma once

#include "platform/core/Clock.h"
#include "platform/core/Error.h"

#include <QCborMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace ipc {
class LinkConnection;
}

// The helper's end of the Quick Input link to the application, which keeps
// the library. Every call returns at once; its answer comes to a callback
// from the event loop (nothing here waits in a loop of its own), so that the
// panel keeps its values and shows its progress until the answer comes. A
// create has no time-out: the application may be asking for the master
// password. When the link dies, every waiting callback hears nullopt and
// `linkLost` follows.
class OGQuickInputLinkClient : public QObject
{
    Q_OBJECT

public:
    // Tag completions answered later than this are stale: the user has typed on.
    static constexpr qint64 TagCompletionsMaximumAgeMs = 2000;

    struct TagCompletions
    {
        // Nullopt for an empty substring (the index is then the one sent).
        std::optional<QStringList> completions;
        qint64 index = 0;
    };
    struct LabelMenuItem
    {
        QString title;
        // "#rrggbb"; empty for the no-label entry.
        QString colour;
        // The label's object URI, the value of "labelObjectID"; empty for no label.
        QString uri;
    };

    explicit OGQuickInputLinkClient(std::shared_ptr<Clock> clock = Clock::system(), QObject* parent = nullptr);
    ~OGQuickInputLinkClient() override;

    // Connects (checking the socket's owner and the serving process, which
    // must be `ownerPid` unless it is 0) and says hello; `connected` follows
    // the application's answer. Fails at once when the checks fail.
    std::expected<void, Error> connectToApplication(const QString& socketPath, qint64 ownerPid);
    // Said hello and was answered, and the link is open.
    bool isConnected() const;
    void disconnectFromApplication();

    // On every change of the panel: the application's menus read the last one.
    void sendPanelState(bool visible, bool canShow);

    // Whether a create of these properties fits in one message (an image
    // may not): check before sending, to say so to the user.
    static bool fitsInMessage(const QString& entityName, const QCborMap& properties);

    // Each returns false, calling nothing, when not connected or too large.
    // "created": the item was saved; nullopt: the link died first.
    bool createItem(const QString& entityName, const QCborMap& properties,
                    std::function<void(std::optional<bool> created)> done);
    // Dropped (never called) when the answer comes later than 2 s.
    bool tagCompletions(const QString& substring, qint64 index,
                        std::function<void(std::optional<TagCompletions>)> done);
    bool labelMenu(std::function<void(std::optional<QList<LabelMenuItem>>)> done);

signals:
    void connected();
    // "toggle": show or hide the panel; the token or X11 time lets it come forward.
    void toggleRequested(const QString& activationToken, quint32 x11Time);
    // The application quits.
    void quitRequested();
    // The link ended (refused, closed, or the application died).
    void linkLost();

private:
    void handleEvent(const QString& type, const class QCborValue& body);

    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<ipc::LinkConnection> m_connection;
    bool m_greeted = false;
};
