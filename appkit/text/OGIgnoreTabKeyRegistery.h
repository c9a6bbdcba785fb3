#pragma once

#include <QHash>
#include <memory>

class Clock;
class QObject;
class Timer;

// Token field editors whose next Tab, if it comes within 0.2 s, belongs to
// the completion it follows: a Tab that accepted a candidate made a token,
// and a Tab typed on its heels must not carry focus out of the field.
class OGIgnoreTabKeyRegistery
{
public:
    static OGIgnoreTabKeyRegistery& sharedRegistry();
    ~OGIgnoreTabKeyRegistery();

    // Holds `editor` for 0.2 s (on the registry's clock), or until unregistered.
    void registerTokenTextView(QObject* editor);
    void unregisterTokenTextView(const QObject* editor);
    bool isTokenTextViewRegistered(const QObject* editor) const;

    // The clock that ends registrations (the system's by default).
    void setClock(std::shared_ptr<Clock> clock);

private:
    OGIgnoreTabKeyRegistery();

    std::shared_ptr<Clock> m_clock;
    // By identity: the registry never keeps an editor alive, and forgets one
    // that is destroyed.
    QHash<const QObject*, std::shared_ptr<Timer>> m_registeredTokenTextViews;
};
