#pragma once

#include "platform/core/Clock.h"

#include <QObject>
#include <QPointer>
#include <memory>

class QMimeData;

// The clipboard as passwords use it: a copied secret carries the mark that
// tells clipboard managers to keep it out of their history
// ("x-kde-passwordManagerHint" = "secret"), and it is taken off the clipboard
// again after the delay the security preferences set. Whatever was copied
// meanwhile, here or in another program, is left alone.
class OGPasswordClipboard : public QObject
{
    Q_OBJECT

public:
    static inline const QString PasswordManagerHintType = QStringLiteral("x-kde-passwordManagerHint");
    // Seconds a copied password stays on the clipboard; 0 keeps it there.
    static inline const QString ClearDelayKey = QStringLiteral("OGPasswordClipboardClearDelay");
    static constexpr int DefaultClearDelaySeconds = 90;

    static OGPasswordClipboard& shared();
    // For tests: the clock the delay runs on (the system's when null); a
    // pending clearing is dropped.
    static void setClock(std::shared_ptr<Clock> clock);
    static void registerDefaults();
    // The delay the preferences set, in seconds (0: never cleared).
    static int clearDelaySeconds();

    void copySecret(const QString& secret);
    bool isClearingPending() const;

private:
    OGPasswordClipboard();
    void clearIfUnchanged();

    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<Timer> m_timer;
    // The clipboard deletes what it held once anything else is copied.
    QPointer<QMimeData> m_copied;
};
