/*
 * Shows one download as a fixed-height row and keeps it in step with the task's status. The
 * constructor builds the widgets, connects the task's statusChanged signal to update() and calls
 * update() once for the first state. From then on status flows from task to widgets, while clicks
 * and hover events flow from the buttons to the task. The row does not own the task and holds it
 * through a guarded pointer, so each use checks it first.
 */
#include "interchange/ui/OGWebArchiveDownloadProgressView.h"

#include "interchange/OGWebArchiveDownloadTask.h"

#include "appkit/controls/OGRolloverButton.h"

#include "platform/ui/Sound.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStyle>
#include <QVBoxLayout>

namespace {

OGRolloverButton* rolloverButton(QWidget* parent, QStyle::StandardPixmap pixmap, const QString& name)
{
    auto* button = new OGRolloverButton(parent);
    button->setObjectName(name);
    button->setRolloverBezelStyle(OGRolloverButton::RoundedRolloverBezel);
    button->setIcon(parent->style()->standardIcon(pixmap));
    button->setIconSize(QSize(14, 14));
    button->setFixedSize(20, 20);
    return button;
}

// The Ignored horizontal policy keeps a long name or URL from widening the row: the label takes
// whatever width the layout gives it, down to 10 pixels. Plain text format keeps markup in a name
// or URL from being rendered.
QLabel* statusLabel(QWidget* parent, qreal pointSizeDelta)
{
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() + pointSizeDelta);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    label->setMinimumWidth(10);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return label;
}

} // namespace

OGWebArchiveDownloadProgressView::OGWebArchiveDownloadProgressView(OGWebArchiveDownloadTask* task, QWidget* parent)
    : QWidget(parent), m_task(task)
{
    setFixedHeight(RowHeight);
    m_primary = statusLabel(this, 0);
    QFont bold = m_primary->font();
    bold.setBold(true);
    m_primary->setFont(bold);
    m_secondary = statusLabel(this, -2);
    m_tertiary = statusLabel(this, -2);
    m_progress = new QProgressBar(this);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(10);
    m_cancelButton = rolloverButton(this, QStyle::SP_BrowserStop, QStringLiteral("cancelButton"));
    m_revealButton = rolloverButton(this, QStyle::SP_FileDialogContentsView, QStringLiteral("revealButton"));
    // As the buttons' delegate, the row receives the mouseEntered and mouseExited calls that it
    // passes on to the task.
    m_cancelButton->setDelegate(this);
    m_revealButton->setDelegate(this);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    lines->addWidget(m_primary);
    lines->addWidget(m_progress);
    lines->addWidget(m_secondary);
    lines->addWidget(m_tertiary);
    lines->addStretch();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 3, 6, 3);
    // Stretch 1 gives the text column all the spare width; the buttons stay at their fixed 20
    // pixels.
    row->addLayout(lines, 1);
    row->addWidget(m_cancelButton, 0, Qt::AlignVCenter);
    row->addWidget(m_revealButton, 0, Qt::AlignVCenter);

    connect(m_cancelButton, &QAbstractButton::clicked, this, [this] {
        // Beeps when the task is gone or reports that it could not cancel.
        if (!m_task || !m_task->cancelDownload())
            ui::beep();
    });
    connect(m_revealButton, &QAbstractButton::clicked, this, [this] {
        if (m_task)
            m_task->revealItem();
    });
    if (task)
        connect(task, &OGWebArchiveDownloadTask::statusChanged, this, &OGWebArchiveDownloadProgressView::update);
    update();
}

QSize OGWebArchiveDownloadProgressView::sizeHint() const
{
    return QSize(285, RowHeight);
}

// Hides QWidget::update(), so calling update() on this class copies the task's status instead of
// scheduling a repaint. Once the task is destroyed the row keeps what it last showed.
void OGWebArchiveDownloadProgressView::update()
{
    if (!m_task)
        return;
    const OGDownloadRowStatus& status = m_task->status();
    m_primary->setText(status.primaryText);
    m_secondary->setText(status.secondaryText);
    m_tertiary->setText(status.tertiaryText);
    // The bar and the outcome take the same place: one shows while loading,
    // the other once it is over.
    m_tertiary->setVisible(!status.tertiaryHidden);
    m_progress->setVisible(!status.progressHidden);
    if (status.progressIndeterminate) {
        // An empty range makes QProgressBar show a busy indicator; the other branch has to set the
        // range again before a value can show.
        m_progress->setRange(0, 0);
    } else {
        m_progress->setRange(0, 1000);
        // The fraction is scaled to thousandths and truncated: 0.25 becomes 250, 0.9996 becomes
        // 999.
        m_progress->setValue(int(status.progressValue * 1000));
    }
    m_cancelButton->setVisible(!status.stopButtonHidden);
    m_revealButton->setEnabled(status.revealButtonEnabled);
    m_cancelButton->setToolTip(tr("Stop downloading"));
    m_revealButton->setToolTip(tr("Show in Main Window"));
}

// Any button other than the cancel button is reported as the reveal button; the row is the
// delegate of just these two.
void OGWebArchiveDownloadProgressView::mouseEnteredRolloverButton(OGRolloverButton* button)
{
    if (m_task)
        m_task->mouseEnteredRolloverButton(button == m_cancelButton ? OGWebArchiveDownloadTask::StopButton
                                                                    : OGWebArchiveDownloadTask::RevealButton);
}

void OGWebArchiveDownloadProgressView::mouseExitedRolloverButton(OGRolloverButton* button)
{
    if (m_task)
        m_task->mouseExitedRolloverButton(button == m_cancelButton ? OGWebArchiveDownloadTask::StopButton
                                                                   : OGWebArchiveDownloadTask::RevealButton);
}
