#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QDBusConnection;

namespace scripting {

class ScriptCommandPerformer;

// The library on the session bus: the object "/com/orlenwick/varnoth4" with
// the interfaces "com.orlenwick.varnoth4.Scripting" and
// "com.orlenwick.varnoth4.Services", under the library's own name and, when
// no other copy holds it, the plain name.
//
// Each method call becomes a ScriptCommandCall for the performer. Calls run
// one at a time in arrival order on the main thread and are answered with
// delayed replies; a caller of another uid is refused with AccessDenied.
class ScriptingBus : public QObject
{
    Q_OBJECT

public:
    static inline const QString PlainName = QStringLiteral("com.orlenwick.varnoth4");
    static inline const QString ObjectPath = QStringLiteral("/com/orlenwick/varnoth4");
    static inline const QString InterfaceName = QStringLiteral("com.orlenwick.varnoth4.Scripting");
    // The services on the same object: items made from pasteboard contents.
    static inline const QString ServicesInterfaceName = QStringLiteral("com.orlenwick.varnoth4.Services");

    // "com.orlenwick.varnoth4.L" and the first 16 hex digits of the SHA-256
    // of the library's canonical data folder.
    static QString busNameForDataFolder(const QString& dataFolder);

    explicit ScriptingBus(ScriptCommandPerformer& performer, QObject* parent = nullptr);
    ~ScriptingBus() override;

    // Registers the object and takes the names on the connection (the
    // session bus by default). False, with the reason logged, when the bus
    // or the library's own name cannot be had: the program then runs
    // without scripting. Failing to take the plain name is no failure.
    bool start(const QString& busName);
    bool start(const QString& busName, const QDBusConnection& connection);
    // Releases the names and unregisters the object; calls not yet started
    // are refused, the one in progress is answered when it ends.
    void stop();
    bool isRunning() const;
    const QString& busName() const;
    bool ownsPlainName() const;
    // Calls waiting for their turn, the running one not counted.
    qsizetype pendingCallCount() const;

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace scripting
