#include "platform/ui/PrintOperation.h"

#include "platform/core/PlugIns.h"
#include "platform/ui/ErrorPresentation.h"
#include "platform/ui/PrintEngine.h"
#include "platform/ui/Strings.h"
#include "platform/ui/UiLogging.h"

#include <QPagedPaintDevice>
#include <QWidget>

#include <atomic>
#include <cmath>

namespace ui {

namespace {

// Constant-initialised: the engine registers from a static initializer,
// which may run before any other of this library's.
constinit std::atomic<const PrintEngine*> s_printEngine{nullptr};

// The caller's render function as the engine calls it: at a usable scale,
// and a failure said in the log under the document's name.
PrintOperation::Render renderingAtUsableScale(PrintOperation::Render render, const QString& jobTitle)
{
    return [render = std::move(render), jobTitle](const PrintTarget& target, double scale) {
        if (!render || !target.device)
            return false;
        const bool printed = render(target, PrintOperation::sanitizedScale(scale));
        if (!printed)
            qCWarning(lcUi).noquote() << "printing" << jobTitle << "failed";
        return printed;
    };
}

} // namespace

namespace PrintEngines {

void setEngine(const PrintEngine* engine)
{
    s_printEngine.store(engine);
}

const PrintEngine* registeredEngine()
{
    return s_printEngine.load();
}

std::expected<const PrintEngine*, Error> engine()
{
    auto found = PlugIns::registeredEngine(QStringLiteral("print"), &registeredEngine);
    if (found)
        return *found;
    return std::unexpected(Error::withDescription(PrintOperation::ErrorDomain, PrintOperation::PrintingUnavailableError,
                                                  localizedString(QStringLiteral("Printing could not be loaded."),
                                                                  QStringLiteral("PrintOperation")),
                                                  found.error().localizedDescription())
                               .withUnderlyingError(found.error()));
}

} // namespace PrintEngines

QPageLayout PrintTarget::pageLayout() const
{
    return device ? device->pageLayout() : QPageLayout();
}

void PrintOperation::runSheet(QWidget* window, const Options& options, Render render, DidEnd didEnd)
{
    auto found = PrintEngines::engine();
    if (!found) {
        qCWarning(lcUi).noquote() << "Nothing can be printed:" << found.error().debugDescription();
        // No dialog takes the tabs.
        qDeleteAll(options.optionTabs);
        presentError(found.error(), window, [didEnd = std::move(didEnd)] {
            if (didEnd)
                didEnd(false);
        });
        return;
    }
    (*found)->runSheet(window, options, renderingAtUsableScale(std::move(render), options.jobTitle), std::move(didEnd));
}

bool PrintOperation::printToPdf(const QString& path, const Options& options, const Render& render)
{
    if (path.isEmpty())
        return false;
    auto found = PrintEngines::engine();
    if (!found) {
        qCWarning(lcUi).noquote() << "Nothing can be printed into" << path << ':' << found.error().debugDescription();
        return false;
    }
    return (*found)->printToPdf(path, options, renderingAtUsableScale(render, options.jobTitle));
}

double PrintOperation::sanitizedScale(double scale)
{
    // Layouts divide the paper by the scale: 0 would divide by zero, a
    // negative scale turn the page inside out, NaN poison every position.
    return std::isfinite(scale) && scale > 0 ? scale : 1.0;
}

} // namespace ui
