// Migrates the library of $HOME as the application does at launch, with a
// scripted progress panel and a quick stand-in for the backup. Prints
// "migrated <runs>" (how often the panel ran) or "failed <domain> <code>".
//
//   migrationholder                  migrate
//   migrationholder kill-at-run <n>  SIGKILL at the n-th run of the panel
//   migrationholder kill-at-swap <s> SIGKILL at swap stage s (0 to 3)
#include "MigrationFixtures.h"
#include "ScriptedProgressPanel.h"

#include "store/OGMigrationManager.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ScriptedProgressPanel::Script script;
    const QByteArray mode = argc > 2 ? QByteArray(argv[1]) : QByteArray();
    const int at = argc > 2 ? QByteArray(argv[2]).toInt() : 0;
    if (mode == "kill-at-run") {
        script.action = ScriptedProgressPanel::Action::Kill;
        script.atRun = at;
    } else if (mode == "kill-at-swap") {
        OGMigrationManager::setSwapStageObserver([at](OGMigrationManager::SwapStage stage) {
            if (int(stage) == at) {
                std::fflush(stdout);
                std::raise(SIGKILL);
            }
        });
    }
    ScriptedProgressPanel::install(&script);
    migrationfixtures::installFakeBackup();
    const auto migrated = OGMigrationManager::sharedManager().migrateData();
    if (!migrated) {
        std::printf("failed %s %lld %s\n", qPrintable(migrated.error().domain()), migrated.error().code(),
                    qPrintable(migrated.error().localizedDescription()));
        return 1;
    }
    std::printf("migrated %d\n", script.runs);
    return 0;
}
