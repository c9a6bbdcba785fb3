#pragma once

#include <QString>
#include <functional>
#include <memory>

class Error;

// The modal progress panel of a long operation that runs on the main thread
// (an import, an export, a migration, a foreground index rebuild). The
// operation calls run() after each unit of work; the panel stays hidden for
// quick work, shows itself when the work is slow, and lets the user cancel,
// which run() reports as the Cocoa error 3072 (user cancelled).
//
// The toolkit layer provides the real panel through setFactory(). Until one
// is installed, progressPanelController() answers a windowless controller
// that keeps its texts and values, never shows anything and never cancels,
// so that lower layers (and their tests) run the same code either way.
class OGProgressPanelController
{
public:
    using Factory = std::function<std::unique_ptr<OGProgressPanelController>()>;

    // What run() and isCanceled() answer once the user cancelled.
    static constexpr qint64 UserCancelledErrorCode = 3072;
    // What runModalSession() answers without a session.
    static constexpr int RunStoppedResponse = -1000;
    // What runModalSession() answers while the session goes on.
    static constexpr int RunContinuesResponse = -1002;

    virtual ~OGProgressPanelController() = default;

    // A new panel with its window loaded (never null).
    static std::unique_ptr<OGProgressPanelController> progressPanelController();
    // Installs (or, with an empty function, removes) the maker of real panels.
    static void setFactory(Factory factory);

    virtual QString messageText() const = 0;
    virtual void setMessageText(const QString& text) = 0;
    virtual QString informativeText() const = 0;
    virtual void setInformativeText(const QString& text) = 0;
    virtual bool isCancelButtonEnabled() const = 0;
    virtual void setCancelButtonEnabled(bool enabled) = 0;

    virtual bool progressIsIndeterminate() const = 0;
    virtual void setProgressIsIndeterminate(bool indeterminate) = 0;
    virtual double progressMinValue() const = 0;
    virtual void setProgressMinValue(double value) = 0;
    virtual double progressMaxValue() const = 0;
    virtual void setProgressMaxValue(double value) = 0;
    virtual double progressValue() const = 0;
    virtual void setProgressValue(double value) = 0;
    void incrementProgressValueBy(double delta) { setProgressValue(progressValue() + delta); }

    // The window is loaded and visible.
    virtual bool isVisible() const = 0;
    // Shows the panel by beginning its modal session when none runs.
    virtual void showWindow() = 0;
    // Ends the modal session when one runs and closes the window; harmless
    // when the panel was never shown.
    virtual void close() = 0;
    // Paints what changed at once, for callers that update the texts between
    // two calls of run() and want them seen before the next unit of work.
    virtual void displayIfNeeded() = 0;

    // Called by the operation after each unit of work: lets the panel show
    // itself and handle the user's input. False once the user cancelled,
    // with the user-cancelled error in `error` when one is given.
    virtual bool run(Error* error = nullptr) = 0;
    // What the Cancel button does.
    virtual void cancel() = 0;
    virtual bool isCanceled() const = 0;

    virtual void beginModalSession() = 0;
    // Lets the session handle pending events once; RunStoppedResponse without a session.
    virtual int runModalSession() = 0;
    virtual void endModalSession() = 0;

    // The error run() reports after a cancel.
    static Error userCancelledError();
};

// Stands in for the panel where no toolkit is installed (tools, tests of the
// lower layers): it remembers what the operation sets so that the operation
// reads back its own values, and lets it run to the end. Tests derive from it
// to record or script what they look at.
class OGWindowlessProgressPanelController : public OGProgressPanelController
{
public:
    QString messageText() const override { return m_message; }
    void setMessageText(const QString& text) override { m_message = text; }
    QString informativeText() const override { return m_informative; }
    void setInformativeText(const QString& text) override { m_informative = text; }
    bool isCancelButtonEnabled() const override { return m_cancelEnabled; }
    void setCancelButtonEnabled(bool enabled) override { m_cancelEnabled = enabled; }

    bool progressIsIndeterminate() const override { return m_indeterminate; }
    void setProgressIsIndeterminate(bool indeterminate) override { m_indeterminate = indeterminate; }
    double progressMinValue() const override { return m_min; }
    void setProgressMinValue(double value) override { m_min = value; }
    double progressMaxValue() const override { return m_max; }
    void setProgressMaxValue(double value) override { m_max = value; }
    double progressValue() const override { return m_value; }
    void setProgressValue(double value) override { m_value = value; }

    bool isVisible() const override { return false; }
    void showWindow() override {}
    void close() override {}
    void displayIfNeeded() override {}

    // Nobody can press a Cancel button that is not there.
    bool run(Error*) override { return true; }
    void cancel() override {}
    bool isCanceled() const override { return false; }

    void beginModalSession() override {}
    int runModalSession() override { return RunStoppedResponse; }
    void endModalSession() override {}

private:
    QString m_message;
    QString m_informative;
    bool m_cancelEnabled = true;
    bool m_indeterminate = false;
    double m_min = 0;
    double m_max = 1;
    double m_value = 0;
};
