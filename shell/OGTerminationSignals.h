#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a call on the main thread. The
// handler only writes the signal's number to a pipe (nothing else is safe
// there); the event loop reads it and calls `quit`. One per process.
class OGTerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit OGTerminationSignals(std::function<void(int signal)> quit, QObject* parent = nullptr);
    ~OGTerminationSignals() override;

    // False when the pipe or the handlers could not be installed.
    bool isInstalled() const { return m_installed; }

private:
    void readSignal();

    std::function<void(int)> m_quit;
    QSocketNotifier* m_notifier = nullptr;
    bool m_installed = false;
};
