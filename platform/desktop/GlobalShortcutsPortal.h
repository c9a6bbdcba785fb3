#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QDBusMessage;

namespace desktop {

// The desktop's global shortcuts, through the XDG desktop portal
// (org.freedesktop.portal.GlobalShortcuts on the session bus): one session,
// our shortcuts bound in it, the desktop telling which trigger each has and
// when one is pressed. Every answer of the portal comes from outside and is
// checked.
class GlobalShortcutsPortal : public QObject
{
    Q_OBJECT

public:
    static inline const QString ServiceName = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString ObjectPath = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString Interface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

    struct Shortcut
    {
        QString id;
        QString description;
        // In the portal's notation ("CTRL+SHIFT+k"); empty for none.
        QString preferredTrigger;
    };

    explicit GlobalShortcutsPortal(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~GlobalShortcutsPortal() override;

    // Whether the bus offers the portal's global shortcuts, asked now and
    // waited for (at most `timeoutMs`).
    static bool isOffered(QDBusConnection bus, int timeoutMs = 2000);

    // Asks the bus whether the portal offers global shortcuts; the answer
    // comes as availabilityKnown().
    void probe();
    bool isAvailable() const { return m_available; }
    bool isAvailabilityKnown() const { return m_availabilityKnown; }

    // Binds these shortcuts, replacing what was bound before: the session is
    // opened on first use, and made anew when the shortcuts change (a portal
    // binds a session's shortcuts once).
    void bindShortcuts(const QList<Shortcut>& shortcuts);
    // The trigger the desktop reports for each bound shortcut, by id.
    const QHash<QString, QString>& triggers() const { return m_triggers; }
    bool hasSession() const { return !m_session.isEmpty(); }

    // The trigger of a combination in the portal's notation: modifiers
    // ("CTRL", "ALT", "SHIFT", "LOGO") then the key's keysym name.
    static QString triggerString(bool control, bool alt, bool shift, bool logo, const QString& keysymName);

Q_SIGNALS:
    void availabilityKnown(bool available);
    // A bound shortcut was pressed; the token lets our window come forward.
    void activated(const QString& id, quint64 timestamp, const QString& activationToken);
    // The desktop's triggers changed (after a bind, or in its settings).
    void triggersChanged();

private Q_SLOTS:
    void handleResponse(const QDBusMessage& message);
    void handleActivated(const QDBusMessage& message);
    void handleShortcutsChanged(const QDBusMessage& message);

private:
    enum class Step { None, CreatingSession, Binding };

    QString requestPath(const QString& token) const;
    QString newToken();
    void startRequest(const QString& method, const QList<QVariant>& arguments, const QString& token, Step step);
    void createSession();
    void sendBind();
    void closeSession();
    bool takeShortcuts(const QVariant& value);

    QDBusConnection m_bus;
    bool m_available = false;
    bool m_availabilityKnown = false;
    Step m_step = Step::None;
    QString m_pendingRequest;
    QString m_session;
    QList<Shortcut> m_shortcuts;
    bool m_bindPending = false;
    QHash<QString, QString> m_triggers;
    quint64 m_tokenCounter = 0;
};

} // namespace desktop
