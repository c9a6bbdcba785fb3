#pragma once

#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

// What starts ask of the running library besides files: links, and the
// services that make an item of a text, an address or the clipboard. They
// run one at a time in the order they arrived, each to its end, also when
// one of them waits (the clipboard for the window, an alert for the user).
//
// A failure goes back to the start. A start whose standard error is no
// terminal (the desktop's, a browser's) has nobody reading it, so its
// failures are also shown: a critical alert "Error" with the text and "OK".
// Main thread only.
class Clock;

class OGStartRequests : public QObject
{
    Q_OBJECT

public:
    // A job's end: the failure's text, or none. Called once.
    using Done = std::function<void(std::optional<QString> failure)>;
    using Job = std::function<void(Done done)>;
    using Reply = std::function<void(std::optional<QString> failure)>;

    explicit OGStartRequests(QObject* parent = nullptr);
    ~OGStartRequests() override;

    // Queues the job behind the others; `reply` hears its end.
    void enqueue(Job job, bool terminal, Reply reply);

    // The alert a failure of a start without a terminal shows.
    static void showFailure(const QString& failure);

    // The jobs of the command line's services: "--new-note", "--add-url",
    // "--new-bookmark" and "--new-web-archive" with their word, each making
    // one item through the services provider.
    static Job serviceJob(const QString& option, const QString& value);
    // "--add-clipboard": the clipboard's content as the application icon's
    // drop takes it (an image, else a text or address). The desktop hands the
    // clipboard only to an active window, so the library window is raised
    // first; when it is not active within ClipboardActivationMs the job fails.
    static Job clipboardJob(std::shared_ptr<Clock> clock);
    static constexpr qint64 ClipboardActivationMs = 2000;

private:
    struct Entry
    {
        Job job;
        bool terminal = false;
        Reply reply;
    };
    void scheduleNext();
    void runNext();
    void finished(const Entry& entry, const std::optional<QString>& failure);

    std::deque<Entry> m_queue;
    bool m_running = false;
    bool m_scheduled = false;
    // Ends that arrive after this object is gone change nothing.
    std::shared_ptr<OGStartRequests*> m_self = std::make_shared<OGStartRequests*>(this);
};
