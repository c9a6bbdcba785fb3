#pragma once

#include "interchange/OGDownloadTask.h"

#include "platform/core/Error.h"
#include "platform/core/ObserverToken.h"
#include "platform/objectstore/ManagedObjectID.h"

#include <QPointer>
#include <QString>
#include <QUrl>
#include <memory>

class OGManagedObjectContext;
class OGWebArchive;
class PageCapture;

// What the row of a download shows: three status lines, a progress bar and
// the stop and reveal buttons. The task keeps it; the row view only draws it.
struct OGDownloadRowStatus
{
    QString primaryText;   // the item's name
    QString secondaryText; // the page URL
    QString tertiaryText;  // how it ended
    bool tertiaryHidden = true;
    bool stopButtonHidden = false;
    bool revealButtonEnabled = true;
    bool progressHidden = false;
    bool progressIndeterminate = true;
    bool progressAnimating = false;
    double progressValue = 0; // 0 to 1

    bool operator==(const OGDownloadRowStatus&) const = default;
};

// Loads a page into an existing, saved web archive item, in a context of its
// own. The page is captured without a browser engine (PageCapture); the
// task follows other contexts' saves so that a renamed item shows its new
// name and a deleted one ends the download without writing anything.
class OGWebArchiveDownloadTask : public OGDownloadTask
{
    Q_OBJECT

public:
    static inline const QString ErrorDomain = QStringLiteral("OGWebArchiveDownloadTaskErrorDomain");

    enum RolloverButton { StopButton, RevealButton };

    // None when the ID is null or names no web archive.
    static std::unique_ptr<OGWebArchiveDownloadTask> create(const QUrl& url,
                                                            const objectstore::ManagedObjectID& webArchiveID);
    ~OGWebArchiveDownloadTask() override;

    const QUrl& url() const { return m_url; }
    const objectstore::ManagedObjectID& webArchiveID() const { return m_webArchiveID; }
    const QString& webArchiveTitle() const { return m_webArchiveTitle; }
    const OGDownloadRowStatus& status() const { return m_status; }

    void startDownloading() override;
    void cancelDownloading() override;
    double estimatedProgress() const override;

    // The stop button: cancels a running download; false (the row beeps)
    // when there is nothing to stop.
    bool cancelDownload();
    // The reveal button: shows the item in the main window.
    void revealItem();

    void mouseEnteredRolloverButton(RolloverButton button);
    void mouseExitedRolloverButton(RolloverButton button);

    static QString untitledString();

signals:
    void statusChanged();

private:
    OGWebArchiveDownloadTask(const QUrl& url, const objectstore::ManagedObjectID& webArchiveID);

    enum class Field { None, Secondary, Tertiary };

    void captureCommitted();
    void captureTitleReceived(const QString& title);
    void captureProgressChanged();
    void captureFinished();
    void downloadDidFinish();
    void downloadDidFailWithError(const Error& error);
    void handleWebArchiveUpdated();
    void handleWebArchiveDeleted();
    void showCompletedLook();
    void releaseCapture();
    void releaseWebArchive();
    bool nameIsUntitled() const;
    void setSecondaryText(const QString& text);
    void setTertiaryText(const QString& text);
    void restoreRolloverText();
    void changed();

    QUrl m_url;
    std::unique_ptr<PageCapture> m_capture;
    std::unique_ptr<OGManagedObjectContext> m_context;
    objectstore::ManagedObjectID m_webArchiveID;
    std::shared_ptr<OGWebArchive> m_webArchive;
    QString m_webArchiveTitle;
    OGDownloadRowStatus m_status;
    Field m_savedRolloverField = Field::None;
    QString m_savedRolloverText;
    ObserverToken m_saveObserver;
    // Read on the main thread only; observers of other threads hold a copy
    // of the pointer to it and hand their work to the main thread.
    std::shared_ptr<QPointer<OGWebArchiveDownloadTask>> m_alive;
};
