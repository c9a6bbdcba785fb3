/*
 * Turns a plug-in name into a shared object's path, loads it with QLibrary, runs its start
 * function and remembers the outcome. load() is the way in: under one mutex it looks in the table
 * of outcomes and goes on to loadAndStart() just for a name not yet there, so failures stick as
 * well as successes. isLoaded() reads the same table, and failure() gives the errors one
 * translated wording.
 */
#include "platform/core/PlugIns.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLibrary>
#include <QMutex>
#include <QRegularExpression>

#ifndef VARNOTH_PLUGIN_FOLDER
#error "VARNOTH_PLUGIN_FOLDER names the plug-in folder relative to the program's"
#endif

namespace PlugIns {
namespace {

QMutex& loadMutex()
{
    static QMutex mutex;
    return mutex;
}

// Every load's outcome, kept for the process: a plug-in is never unloaded.
QHash<QString, std::expected<void, Error>>& outcomes()
{
    static QHash<QString, std::expected<void, Error>> loaded;
    return loaded;
}

Error failure(ErrorCode code, const QString& name, const QString& reason)
{
    return Error::withDescription(
        ErrorDomain, code,
        QCoreApplication::translate("PlugIns", "The part of Varnoth that shows this (%1) could not be loaded: %2")
            .arg(name, reason));
}

std::expected<void, Error> loadAndStart(const QString& name)
{
    // The name goes into both a file path and a C symbol, so it is matched before either is built.
    static const QRegularExpression plainName(QStringLiteral("^[a-z0-9]+$"));
    if (!plainName.match(name).hasMatch())
        return std::unexpected(failure(NotFoundError, name, QStringLiteral("not a plug-in name")));
    const QString path = pathOf(name);
    if (!QFileInfo(path).isFile())
        return std::unexpected(failure(NotFoundError, name, QStringLiteral("%1 is missing").arg(path)));
    // Resolved in full now: a symbol the program lacks is a clear error here,
    // not a crash when the code that needs it first runs.
    QLibrary library(path);
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!library.load())
        return std::unexpected(failure(LoadError, name, library.errorString()));
    // For a name "web" this asks for varnoth_plugin_web_start in libvarnoth-web.so.
    const QByteArray startName = "varnoth_plugin_" + name.toLatin1() + "_start";
    auto start = reinterpret_cast<void (*)()>(library.resolve(startName.constData()));
    if (!start)
        return std::unexpected(failure(NoStartError, name, library.errorString()));
    start();
    // The QLibrary object goes away here, but its destructor does not unload, so the started code
    // stays mapped.
    return {};
}

} // namespace

QString folder()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/')
                           + QStringLiteral(VARNOTH_PLUGIN_FOLDER));
}

QString pathOf(const QString& name)
{
    return folder() + QStringLiteral("/libvarnoth-") + name + QStringLiteral(".so");
}

std::expected<void, Error> load(const QString& name)
{
    // Held while the start function runs, and not recursive: a start function must not call load()
    // or isLoaded().
    QMutexLocker locker(&loadMutex());
    const auto known = outcomes().constFind(name);
    if (known != outcomes().constEnd())
        return *known;
    return *outcomes().insert(name, loadAndStart(name));
}

Error noEngineError(const QString& name)
{
    return failure(NoEngineError, name, QStringLiteral("%1 registered nothing").arg(pathOf(name)));
}

// False both for a name never asked for and for one whose load failed.
bool isLoaded(const QString& name)
{
    QMutexLocker locker(&loadMutex());
    const auto known = outcomes().constFind(name);
    return known != outcomes().constEnd() && known->has_value();
}

} // namespace PlugIns
