#include "appkit/windows/OGProgressPanel.h"

#include "platform/core/Clock.h"
#include "platform/core/Error.h"
#include "platform/ui/Strings.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

namespace {
// The bar counts in integers; the panel's values are mapped onto this many steps.
constexpr int ProgressSteps = 10000;
} // namespace

OGProgressPanel::OGProgressPanel(std::shared_ptr<Clock> clock) : m_clock(clock ? std::move(clock) : Clock::system())
{
    loadWindow();
}

OGProgressPanel::~OGProgressPanel()
{
    close();
}

OGProgressPanelController::Factory OGProgressPanel::factory(std::shared_ptr<Clock> clock)
{
    return [clock]() -> std::unique_ptr<OGProgressPanelController> { return std::make_unique<OGProgressPanel>(clock); };
}

void OGProgressPanel::loadWindow()
{
    m_window = std::make_unique<QDialog>(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    m_window->setObjectName(QStringLiteral("OGProgressPanel"));
    m_window->setWindowModality(Qt::ApplicationModal);
    m_window->setWindowTitle(QApplication::applicationDisplayName());
    m_window->installEventFilter(this);

    m_messageTextField = new QLabel(m_window.get());
    m_messageTextField->setObjectName(QStringLiteral("messageText"));
    QFont bold = m_messageTextField->font();
    bold.setBold(true);
    m_messageTextField->setFont(bold);
    m_messageTextField->setWordWrap(true);

    m_progressIndicator = new QProgressBar(m_window.get());
    m_progressIndicator->setObjectName(QStringLiteral("progressIndicator"));
    m_progressIndicator->setTextVisible(false);

    m_informativeTextField = new QLabel(m_window.get());
    m_informativeTextField->setObjectName(QStringLiteral("informativeText"));
    QFont small = m_informativeTextField->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_informativeTextField->setFont(small);
    m_informativeTextField->setWordWrap(true);

    m_cancelButton = new QPushButton(ui::localizedString(QStringLiteral("Cancel")), m_window.get());
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setAutoDefault(false);
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancel(); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(8);
    layout->addWidget(m_messageTextField);
    layout->addWidget(m_progressIndicator);
    layout->addWidget(m_informativeTextField);
    layout->addLayout(buttons);
    m_window->setFixedWidth(440);

    // A freshly loaded panel says nothing and shows an empty bar of the unit range.
    m_messageTextField->clear();
    m_informativeTextField->clear();
    m_minValue = 0;
    m_maxValue = 1;
    m_value = 0;
    updateProgressIndicator();
}

QDialog* OGProgressPanel::window() const
{
    return m_window.get();
}

QString OGProgressPanel::messageText() const
{
    return m_messageTextField->text();
}

void OGProgressPanel::setMessageText(const QString& text)
{
    m_messageTextField->setText(text);
}

QString OGProgressPanel::informativeText() const
{
    return m_informativeTextField->text();
}

void OGProgressPanel::setInformativeText(const QString& text)
{
    m_informativeTextField->setText(text);
}

bool OGProgressPanel::isCancelButtonEnabled() const
{
    return m_cancelButton->isEnabled();
}

void OGProgressPanel::setCancelButtonEnabled(bool enabled)
{
    m_cancelButton->setEnabled(enabled);
}

void OGProgressPanel::setProgressIsIndeterminate(bool indeterminate)
{
    m_indeterminate = indeterminate;
    updateProgressIndicator();
}

void OGProgressPanel::setProgressMinValue(double value)
{
    m_minValue = value;
    updateProgressIndicator();
}

void OGProgressPanel::setProgressMaxValue(double value)
{
    m_maxValue = value;
    updateProgressIndicator();
}

void OGProgressPanel::setProgressValue(double value)
{
    m_value = value;
    updateProgressIndicator();
}

void OGProgressPanel::updateProgressIndicator()
{
    // A range of zero makes Qt's bar animate as a busy indicator.
    if (m_indeterminate) {
        m_progressIndicator->setRange(0, 0);
        return;
    }
    m_progressIndicator->setRange(0, ProgressSteps);
    const double span = m_maxValue - m_minValue;
    const double fraction = span > 0 ? std::clamp((m_value - m_minValue) / span, 0.0, 1.0) : 0.0;
    m_progressIndicator->setValue(int(std::lround(fraction * ProgressSteps)));
}

bool OGProgressPanel::isInFirstHalfOfRange() const
{
    // Measured from the minimum: a range that does not start at 0 would
    // otherwise compare its absolute value with half its width and, for
    // most ranges, never show the panel at all.
    return m_value - m_minValue <= (m_maxValue - m_minValue) / 2;
}

bool OGProgressPanel::isVisible() const
{
    return m_window && m_window->isVisible();
}

void OGProgressPanel::showWindow()
{
    beginModalSession();
}

void OGProgressPanel::close()
{
    endModalSession();
    if (m_window)
        m_window->hide();
}

void OGProgressPanel::displayIfNeeded()
{
    if (isVisible())
        m_window->repaint();
}

bool OGProgressPanel::run(Error* error)
{
    const qint64 now = m_clock->monotonicMSecs();
    if (!m_startTime)
        m_startTime = now;
    if (!m_lastRunTime || now - *m_lastRunTime >= RunIntervalMSecs) {
        // Quick work never shows a panel, and work that is past half its range
        // when it turns out slow finishes soon enough without one.
        if (!m_modalSession && now - *m_startTime > ShowDelayMSecs && isInFirstHalfOfRange())
            beginModalSession();
        if (m_modalSession)
            runModalSession();
        m_lastRunTime = now;
    }
    if (m_canceled) {
        if (error)
            *error = userCancelledError();
        return false;
    }
    return true;
}

void OGProgressPanel::cancel()
{
    if (!m_canceled)
        m_stopCode = 0;
    m_canceled = true;
}

void OGProgressPanel::beginModalSession()
{
    if (m_modalSession)
        return;
    m_modalSession = true;
    m_stopCode.reset();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

int OGProgressPanel::runModalSession()
{
    if (!m_modalSession)
        return RunStoppedResponse;
    // Work started from an event handled here may call run() again; one
    // pass at a time keeps the event processing from nesting.
    if (!m_runningSession) {
        m_runningSession = true;
        QApplication::processEvents(QEventLoop::AllEvents);
        m_runningSession = false;
    }
    return m_stopCode.value_or(RunContinuesResponse);
}

void OGProgressPanel::endModalSession()
{
    m_modalSession = false;
}

bool OGProgressPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window.get())
        return false;
    // The panel goes away when the operation closes it, never by itself:
    // closing it from the window's title bar or with Escape means Cancel,
    // and nothing at all while Cancel is disabled.
    if (event->type() == QEvent::Close) {
        event->ignore();
        if (isCancelButtonEnabled())
            cancel();
        return true;
    }
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        if (isCancelButtonEnabled())
            cancel();
        return true;
    }
    return false;
}
