// A program linked with the test isolation, as every test is: it writes a
// preference and prints what it was given, one "name=value" a line. With
// "--child" it also starts a copy of itself and prints that copy's lines
// prefixed "child.".
#include "platform/core/UserDefaults.h"
#include "support/TestIsolation.h"

#include <QCoreApplication>
#include <QProcess>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setObject(QStringLiteral("IsolationProbe"), QStringLiteral("written"));
    std::printf("preferences=%s\n", qPrintable(defaults.filePath()));
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                             "XDG_RUNTIME_DIR", "VARNOTH_KEYCHAIN_BACKEND", "QT_QPA_PLATFORM", "VARNOTH_KEEP_STDERR",
                             TestIsolation::ScratchVariable, "DBUS_SESSION_BUS_ADDRESS"}) {
        std::printf("%s=%s\n", name, qEnvironmentVariableIsSet(name) ? qgetenv(name).constData() : "<unset>");
    }
    if (application.arguments().contains(QStringLiteral("--child"))) {
        QProcess child;
        child.start(application.applicationFilePath(), {});
        if (!child.waitForFinished(30000) || child.exitCode() != 0)
            return 1;
        for (const QByteArray& line : child.readAllStandardOutput().split('\n'))
            if (!line.isEmpty())
                std::printf("child.%s\n", line.constData());
    }
    return 0;
}
