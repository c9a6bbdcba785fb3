#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <expected>
#include <optional>

namespace bundleswap {

// What the installer is told: "-key value" pairs, in any order.
//
//   -pid            the process number of the running copy to quit
//   -quitEventClass, -quitEventID
//                   four-character codes of the quit event of the system the
//                   installer came from; read and logged, of no other use here
//   -srcPath        the new copy of the program (a folder with bin/Varnoth)
//   -dstPath        the installed copy it replaces
//   -installerPath  removed at the end of a run that went past the quit
//   -relaunch       "YES" starts the new copy afterwards; any other value does not
//   -testHarness    any value: only the quit step runs
struct SwapArguments
{
    std::optional<qint64> pid;
    QString quitEventClass;
    QString quitEventID;
    QString srcPath;
    QString dstPath;
    QString installerPath;
    QString relaunch;
    bool testHarness = false;
    // The keys given, without their hyphen.
    QSet<QString> given;

    bool relaunches() const { return relaunch == QLatin1String("YES"); }
};

// The required keys, in the order they are checked.
inline const QStringList RequiredKeys{QStringLiteral("pid"),         QStringLiteral("quitEventClass"),
                                      QStringLiteral("quitEventID"), QStringLiteral("srcPath"),
                                      QStringLiteral("dstPath"),     QStringLiteral("installerPath"),
                                      QStringLiteral("relaunch")};

// The pairs of a command line (without the program's name). A word that is
// not a key, a key without its value, a key given twice, a process number
// that is not one, or a value too long to be a path: the reason.
std::expected<SwapArguments, QString> parseArguments(const QStringList& arguments);

// The required keys that were not given, in the order of RequiredKeys.
QStringList missingArguments(const SwapArguments& arguments);

// Refuses paths whose use would harm more than the program: a "dstPath" or
// "srcPath" that is the root, the home folder or a folder above it; the two
// the same or one inside the other; an "installerPath" that is, holds or lies
// inside "dstPath", or is the root or the home folder or above it. Relative
// paths are made absolute first (in `arguments`).
std::expected<void, QString> checkPaths(SwapArguments& arguments, const QString& homeFolder);

// The path with its existing part resolved (links, "..") and the rest kept.
QString resolvedPath(const QString& path);

// A four-character code read as the system the installer came from reads
// it: exactly four characters, each held by Mac OS Roman, the first in the
// most significant byte; anything else is 0.
quint32 fourCharCode(const QString& text);

} // namespace bundleswap
