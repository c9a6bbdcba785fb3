// VarnothHelper: keeps the Quick Input panel ready beside the running
// application, which starts it with "--owner-pid PID --link SOCKET". It ends
// with its owner (however the owner ends), when the application tells it to
// quit, or when its link breaks; the application starts it again on the next
// toggle. It never opens the library: everything of the library comes over
// the link.
#include "helper/HelperLogging.h"
#include "helper/OGHelperApplicationController.h"
#include "helper/OGQuickInputLinkClient.h"
#include "helper/OGQuickInputModule.h"
#include "helper/OGQuickInputPanel.h"
#include "helper/OGQuickInputWindowController.h"
#include "platform/core/ProcessMemory.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

namespace helpermain {

struct Arguments
{
    qint64 ownerPid = 0;
    QString link;
};

std::optional<Arguments> parseArguments(const QStringList& arguments)
{
    Arguments parsed;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (i + 1 >= arguments.size())
            return std::nullopt;
        const QString& name = arguments.at(i);
        const QString& value = arguments.at(++i);
        if (name == QStringLiteral("--owner-pid")) {
            bool ok = false;
            parsed.ownerPid = value.toLongLong(&ok);
            if (!ok || parsed.ownerPid <= 0)
                return std::nullopt;
        } else if (name == QStringLiteral("--link")) {
            parsed.link = value;
        } else {
            return std::nullopt;
        }
    }
    if (parsed.ownerPid == 0 || parsed.link.isEmpty())
        return std::nullopt;
    return parsed;
}

int pidfdOpen(qint64 pid)
{
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
}

// Under the debug switch, tells when the panel has painted after a show,
// whether it offers the autofill strip, and which module it shows after a
// change: the end-to-end test and the benchmark wait for these lines.
class ShowReporter : public QObject
{
public:
    explicit ShowReporter(OGQuickInputWindowController* panel)
        : QObject(panel), m_panel(panel), m_module(panel->currentModule())
    {
        // A module change always asks again whether the item can be made.
        connect(panel, &OGQuickInputWindowController::canCreateItemChanged, this, [this] {
            if (m_panel->currentModule() == m_module)
                return;
            m_module = m_panel->currentModule();
            if (m_module)
                qCDebug(lcHelper).noquote() << "module shown:" << m_module->identifier();
        });
        connect(panel, &OGQuickInputWindowController::shown, this, [this] {
            qCInfo(lcHelper) << "panel shown";
            qCDebug(lcHelper) << (m_panel->autofillControlsVisible() ? "the autofill strip is offered"
                                                                     : "no autofill strip");
            m_awaitingPaint = true;
        });
        panel->window()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The window's own paint comes first in a repaint; its children's
        // follow in the same turn, so the line waits for the next one.
        if (m_awaitingPaint && event->type() == QEvent::Paint && watched == m_panel->window()) {
            m_awaitingPaint = false;
            QTimer::singleShot(0, this, [] { qCDebug(lcHelper) << "panel painted"; });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    OGQuickInputWindowController* m_panel;
    OGQuickInputModule* m_module;
    bool m_awaitingPaint = false;
};

} // namespace helpermain

int main(int argc, char* argv[])
{
    ProcessMemory::keepGraphicsDriversLoaded();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VarnothHelper"));
    QApplication::setOrganizationDomain(QStringLiteral("orlenwick.com"));
    QApplication::setQuitOnLastWindowClosed(false);

    const auto arguments = helpermain::parseArguments(QCoreApplication::arguments());
    if (!arguments) {
        std::fputs("usage: VarnothHelper --owner-pid PID --link SOCKET\n"
                   "The Quick Input helper is started by Varnoth.\n",
                   stderr);
        return 2;
    }

    // The owner's end wakes us through its process descriptor, whoever ends it.
    const int owner = helpermain::pidfdOpen(arguments->ownerPid);
    if (owner < 0) {
        qCWarning(lcHelper).noquote() << "cannot follow the owner" << arguments->ownerPid << ":"
                                      << QString::fromLocal8Bit(std::strerror(errno));
        return 1;
    }
    QSocketNotifier ownerEnded(owner, QSocketNotifier::Read);
    QObject::connect(&ownerEnded, &QSocketNotifier::activated, &application, [] {
        qCInfo(lcHelper) << "the owner ended";
        QCoreApplication::exit(0);
    });

    OGQuickInputLinkClient link;
    OGQuickInputWindowController panel(&link, OGQuickInputWindowController::defaultConfiguration());
    QObject::connect(&link, &OGQuickInputLinkClient::connected, &application, [&link, &panel] {
        qCInfo(lcHelper) << "linked to the application";
        link.sendPanelState(panel.isWindowVisible(), panel.canShowQuickInputWindowForCurrentSystemUIMode());
    });
    QObject::connect(&panel, &OGQuickInputWindowController::panelStateChanged, &link,
                     [&link](bool visible, bool canShow) { link.sendPanelState(visible, canShow); });
    new helpermain::ShowReporter(&panel);
    // The panel's context menu: show or hide, quit, and the Debug items.
    OGHelperApplicationController commands(&panel);
    QObject::connect(&commands, &OGHelperApplicationController::terminateRequested, &application, [] {
        qCInfo(lcHelper) << "quit from its menu";
        QCoreApplication::exit(0);
    });
    QObject::connect(&link, &OGQuickInputLinkClient::toggleRequested, &panel,
                     [&panel](const QString& token, quint32 time) { panel.toggle(token, time); });
    QObject::connect(&link, &OGQuickInputLinkClient::quitRequested, &application, [] { QCoreApplication::exit(0); });
    // The application starts a new helper on its next toggle.
    QObject::connect(&link, &OGQuickInputLinkClient::linkLost, &application, [] { QCoreApplication::exit(1); });
    if (auto linked = link.connectToApplication(arguments->link, arguments->ownerPid); !linked) {
        qCWarning(lcHelper).noquote() << linked.error().localizedDescription();
        ::close(owner);
        return 1;
    }
    const int status = QApplication::exec();
    link.disconnectFromApplication();
    ::close(owner);
    return status;
}
