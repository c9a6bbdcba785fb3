#include "model/OGProgressPanelController.h"

#include "platform/core/Error.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex factoryLock;

OGProgressPanelController::Factory& factory()
{
    static OGProgressPanelController::Factory instance;
    return instance;
}

// Stands in for the panel where no toolkit is installed (tools, tests of the
// lower layers): it remembers what the operation sets so that the operation
// reads back its own values, and lets it run to the end.
class WindowlessProgressPanelController final : public OGProgressPanelController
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

} // namespace

std::unique_ptr<OGProgressPanelController> OGProgressPanelController::progressPanelController()
{
    Factory make;
    {
        QMutexLocker locker(&factoryLock);
        make = factory();
    }
    if (make) {
        if (auto panel = make())
            return panel;
    }
    return std::make_unique<WindowlessProgressPanelController>();
}

void OGProgressPanelController::setFactory(Factory newFactory)
{
    QMutexLocker locker(&factoryLock);
    factory() = std::move(newFactory);
}

Error OGProgressPanelController::userCancelledError()
{
    return Error(Error::CocoaDomain, UserCancelledErrorCode);
}
