#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QFileSystemWatcher;

// Tells when the way dates read may have changed: the time zone file
// (/etc/localtime, replaced when the zone is changed) or the application's
// locale. Whatever caches formatted dates or their widths listens.
class OGSystemDateSettings : public QObject
{
    Q_OBJECT

public:
    static OGSystemDateSettings* shared();

    QString timeZoneFile() const { return m_path; }
    // For tests: watch another file in place of /etc/localtime.
    void setTimeZoneFile(const QString& path);

Q_SIGNALS:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    OGSystemDateSettings();
    void watch();
    void check();
    // What identifies the zone file's content: its link target, size and time.
    QByteArray fingerprint() const;

    QFileSystemWatcher* m_watcher = nullptr;
    QString m_path;
    QByteArray m_fingerprint;
};
