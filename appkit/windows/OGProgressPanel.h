#pragma once

#include "model/OGProgressPanelController.h"

#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>

class Clock;
class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;

// The progress panel of the toolkit: an application-modal window with a
// message line, a progress bar, an informative line and a Cancel button.
// The operation it reports on keeps the main thread, so the panel never runs
// a nested event loop of its own: while it is shown, each run() lets pending
// events through once (other windows stay blocked by the modality), and
// Cancel only marks the panel for the operation's next run().
//
// Time is read from the clock given at creation, so that tests drive the
// panel's timing without waiting.
class OGProgressPanel final : public QObject, public OGProgressPanelController
{
    Q_OBJECT

public:
    // The panel's timing: how long the work must take before the panel shows,
    // and how often it lets events through.
    static constexpr qint64 ShowDelayMSecs = 1000;
    static constexpr qint64 RunIntervalMSecs = 100;

    explicit OGProgressPanel(std::shared_ptr<Clock> clock = nullptr);
    ~OGProgressPanel() override;

    // The panels OGProgressPanelController::progressPanelController() answers
    // once installed as its factory: of this class, reading `clock` (the
    // system's when null).
    static OGProgressPanelController::Factory factory(std::shared_ptr<Clock> clock = nullptr);

    QString messageText() const override;
    void setMessageText(const QString& text) override;
    QString informativeText() const override;
    void setInformativeText(const QString& text) override;
    bool isCancelButtonEnabled() const override;
    void setCancelButtonEnabled(bool enabled) override;

    bool progressIsIndeterminate() const override { return m_indeterminate; }
    void setProgressIsIndeterminate(bool indeterminate) override;
    double progressMinValue() const override { return m_minValue; }
    void setProgressMinValue(double value) override;
    double progressMaxValue() const override { return m_maxValue; }
    void setProgressMaxValue(double value) override;
    double progressValue() const override { return m_value; }
    void setProgressValue(double value) override;

    bool isVisible() const override;
    void showWindow() override;
    void close() override;
    void displayIfNeeded() override;

    bool run(Error* error = nullptr) override;
    void cancel() override;
    bool isCanceled() const override { return m_canceled; }

    void beginModalSession() override;
    int runModalSession() override;
    void endModalSession() override;
    bool hasModalSession() const { return m_modalSession; }

    QDialog* window() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadWindow();
    void updateProgressIndicator();
    // Whether the work is early enough in its range to be worth a panel.
    bool isInFirstHalfOfRange() const;

    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<QDialog> m_window;
    QPointer<QLabel> m_messageTextField;
    QPointer<QLabel> m_informativeTextField;
    QPointer<QProgressBar> m_progressIndicator;
    QPointer<QPushButton> m_cancelButton;

    bool m_indeterminate = false;
    double m_minValue = 0;
    double m_maxValue = 1;
    double m_value = 0;

    // Monotonic milliseconds of the first run() and of the last one that let events through.
    std::optional<qint64> m_startTime;
    std::optional<qint64> m_lastRunTime;
    bool m_canceled = false;
    bool m_modalSession = false;
    bool m_runningSession = false;
    std::optional<int> m_stopCode;
};
