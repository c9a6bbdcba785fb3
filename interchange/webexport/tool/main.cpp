#include "interchange/webexport/tool/SiteIndexWriter.h"

#include <QCoreApplication>
#include <QTextStream>

// build-website-index <export folder>
// Exit status: 0 written; 1 "index.plist" unreadable (nothing changed);
// 2 wrong arguments; 3 an index file could not be written.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    QTextStream err(stderr);
    if (arguments.size() != 2) {
        err << "usage: build-website-index <export folder>\n";
        return 2;
    }
    const auto built = SiteIndex::buildIndex(arguments.at(1));
    if (!built) {
        err << "build-website-index: " << built.error().debugDescription() << '\n';
        const QString reason = built.error().localizedFailureReason();
        if (!reason.isEmpty())
            err << "  " << reason << '\n';
        return built.error().userInfoValue(QStringLiteral("SiteIndexStage")).toString() == u"read" ? 1 : 3;
    }
    return 0;
}
