#pragma once

#include <QElapsedTimer>
#include <QObject>

// When the user last pressed a key, clicked, scrolled, moved the pointer or
// touched the screen, from the events the Qt application delivers. Installs
// itself as the application's event filter on first use (from the main thread).
class OGUserInputMonitor : public QObject
{
    Q_OBJECT

public:
    static OGUserInputMonitor& sharedMonitor();
    // Seconds since the last input event; a large number when there was none.
    double secondsSinceLastInput() const;
    // Counts as input now (the application's own injected input, tests).
    void noteInput();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    OGUserInputMonitor();
    QElapsedTimer m_sinceInput;
};
