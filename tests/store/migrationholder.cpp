// Migrates the library of $HOME as the application does at launch, with a
// scripted progress panel and a quick stand-in for the backup. Prints
// "migrated <runs>" (how often the panel ran) or "failed <domain> <code>".
//
//   migrationholder                  migrate
//   migrationholder kill-at-run <n>  SIGKILL at the n-th run of the panel
//   migrationholder kill-at-swap <s> SIGKILL at swap stage s (0 to 3)
//   migrationholder serve            a fork of itself for each line of arguments (support/ForkServer.h)
#include "../support/ForkServer.h"
#include "MigrationFixtures.h"
#include "ScriptedProgressPanel.h"

#include "store/OGMigrationManager.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const auto arguments = forkserver::argumentsOfRun(application.arguments().mid(1));
    if (!arguments)
        return 0;
    ScriptedProgressPanel::Script script;
    TestServices services;
    const QString mode = arguments->size() > 1 ? arguments->at(0) : QString();
    const int at = arguments->size() > 1 ? arguments->at(1).toInt() : 0;
    if (mode == QLatin1String("kill-at-run")) {
        script.action = ScriptedProgressPanel::Action::Kill;
        script.atRun = at;
    } else if (mode == QLatin1String("kill-at-swap")) {
        services.install(&OGMigrationManager::setSwapStageObserver, [at](OGMigrationManager::SwapStage stage) {
            if (int(stage) == at) {
                std::fflush(stdout);
                std::raise(SIGKILL);
            }
        });
    }
    ScriptedProgressPanel::install(services, &script);
    migrationfixtures::installFakeBackup(services);
    const auto migrated = OGMigrationManager::sharedManager().migrateData();
    if (!migrated) {
        std::printf("failed %s %lld %s\n", qPrintable(migrated.error().domain()), migrated.error().code(),
                    qPrintable(migrated.error().localizedDescription()));
        return 1;
    }
    std::printf("migrated %d\n", script.runs);
    return 0;
}
