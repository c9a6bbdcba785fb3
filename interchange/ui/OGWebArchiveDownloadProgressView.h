#pragma once

#include "interchange/OGWebArchiveDownloadTask.h"

#include "appkit/controls/OGRolloverButtonDelegate.h"

#include <QPointer>
#include <QWidget>

class OGRolloverButton;
class QLabel;
class QProgressBar;

// The row of one web archive download in the downloads window: the item's
// name, the URL, how it ended, a progress bar, and the stop and reveal
// buttons. It draws what its task's status says and hands the buttons and
// the pointer's comings and goings to the task.
class OGWebArchiveDownloadProgressView : public QWidget, public OGRolloverButtonDelegate
{
    Q_OBJECT

public:
    static constexpr int RowHeight = 49;

    explicit OGWebArchiveDownloadProgressView(OGWebArchiveDownloadTask* task, QWidget* parent = nullptr);

    OGWebArchiveDownloadTask* task() const { return m_task; }
    QLabel* primaryStatusField() const { return m_primary; }
    QLabel* secondaryStatusField() const { return m_secondary; }
    QLabel* tertiaryStatusField() const { return m_tertiary; }
    QProgressBar* progressIndicator() const { return m_progress; }
    OGRolloverButton* cancelButton() const { return m_cancelButton; }
    OGRolloverButton* revealButton() const { return m_revealButton; }

    void mouseEnteredRolloverButton(OGRolloverButton* button) override;
    void mouseExitedRolloverButton(OGRolloverButton* button) override;

    QSize sizeHint() const override;

private:
    void update();

    QPointer<OGWebArchiveDownloadTask> m_task;
    QLabel* m_primary;
    QLabel* m_secondary;
    QLabel* m_tertiary;
    QProgressBar* m_progress;
    OGRolloverButton* m_cancelButton;
    OGRolloverButton* m_revealButton;
};
