/*
 * Turns the command line's "-key value" pairs into a SwapArguments and decides whether its paths
 * may be acted on. parseArguments checks the form and notes each known key in `given`;
 * missingArguments reads that set, so a key with an empty value still counts as given. checkPaths
 * makes the three paths absolute in place and compares them with the links in their parent folders
 * resolved, so it has to run before the paths are used. fourCharCode stands apart and packs a code
 * into a number.
 */
#include "bundleswap/SwapArguments.h"

#include "bundleswap/SwapLogging.h"

#include <QDir>
#include <QFileInfo>

Q_LOGGING_CATEGORY(lcBundleSwap, "varnoth.bundleswap")

namespace bundleswap {

namespace swaparguments {

// More than any path or code we take; a longer word is not ours.
constexpr qsizetype MaximumValueLength = 4096;
// The seven required keys and -testHarness take 16 words with their values; the rest is room for
// unknown keys.
constexpr qsizetype MaximumWords = 64;

// Mac OS Roman's upper half, from 0x80 on; the lower half is ASCII.
const char16_t MacRomanUpperHalf[] =
    u"ÄÅÇÉÑÖÜáàâäãåçéèêëíìîïñóòôöõúùûü†°¢£§•¶ß®©™´¨≠ÆØ∞±≤≥¥µ∂∑∏π∫ªºΩæø¿¡¬√ƒ≈∆«»…\u00a0ÀÃÕŒœ–—“”‘’÷◊ÿŸ⁄€‹›ﬁﬂ‡·‚„‰"
    u"ÂÊÁËÈÍÎÏÌÓÔ\uf8ffÒÚÛÙıˆ˜¯˘˙˚¸˝˛ˇ";
// 128 characters for the bytes 0x80 to 0xFF, and the closing null. The search in macRomanByte
// relies on that length.
static_assert(sizeof(MacRomanUpperHalf) / sizeof(char16_t) == 129);

// The byte is the character's place in the table plus 0x80: Ä, at place 0, gives 0x80 and Å gives
// 0x81.
std::optional<quint8> macRomanByte(char16_t character)
{
    if (character < 0x80)
        return quint8(character);
    for (int i = 0; i < 128; ++i) {
        if (MacRomanUpperHalf[i] == character)
            return quint8(0x80 + i);
    }
    return std::nullopt;
}

// Compares text, so both paths must be clean already. The slash keeps /opt/app2 from counting as
// inside /opt/app; the root has its own case because adding a slash to it would give "//".
bool isSameOrInside(const QString& path, const QString& folder)
{
    return path == folder || folder == QLatin1String("/") || path.startsWith(folder + QLatin1Char('/'));
}

} // namespace swaparguments

using namespace swaparguments;

quint32 fourCharCode(const QString& text)
{
    if (text.size() != 4)
        return 0;
    quint32 code = 0;
    for (const QChar character : text) {
        const auto byte = macRomanByte(character.unicode());
        if (!byte)
            return 0;
        // Each byte pushes the earlier ones up by eight bits: "quit" ends as 0x71756974.
        code = (code << 8) | *byte;
    }
    return code;
}

std::expected<SwapArguments, QString> parseArguments(const QStringList& words)
{
    if (words.size() > MaximumWords)
        return std::unexpected(QStringLiteral("Too many arguments (%1).").arg(words.size()));
    SwapArguments arguments;
    // Words are taken in twos, so a value may itself begin with a hyphen.
    for (qsizetype i = 0; i < words.size(); i += 2) {
        const QString& word = words.at(i);
        if (!word.startsWith(QLatin1Char('-')) || word.size() < 2)
            return std::unexpected(QStringLiteral("“%1” is not a key such as -srcPath.").arg(word.left(100)));
        const QString key = word.mid(1);
        if (i + 1 >= words.size())
            return std::unexpected(QStringLiteral("The key -%1 has no value.").arg(key.left(100)));
        const QString& value = words.at(i + 1);
        if (value.size() > MaximumValueLength)
            return std::unexpected(QStringLiteral("The value of -%1 is too long.").arg(key.left(100)));
        if (arguments.given.contains(key))
            return std::unexpected(QStringLiteral("The key -%1 is given twice.").arg(key));
        if (key == QLatin1String("pid")) {
            bool ok = false;
            const qint64 pid = value.toLongLong(&ok);
            // The upper limit keeps the later cast to pid_t from cutting the number. 0 passes here
            // and is turned down by TargetQuit::quit.
            if (!ok || pid < 0 || pid > std::numeric_limits<int>::max())
                return std::unexpected(QStringLiteral("-pid takes a process number, not “%1”.").arg(value.left(100)));
            arguments.pid = pid;
        } else if (key == QLatin1String("quitEventClass")) {
            arguments.quitEventClass = value;
        } else if (key == QLatin1String("quitEventID")) {
            arguments.quitEventID = value;
        } else if (key == QLatin1String("srcPath")) {
            arguments.srcPath = value;
        } else if (key == QLatin1String("dstPath")) {
            arguments.dstPath = value;
        } else if (key == QLatin1String("installerPath")) {
            arguments.installerPath = value;
        } else if (key == QLatin1String("relaunch")) {
            arguments.relaunch = value;
        } else if (key == QLatin1String("testHarness")) {
            arguments.testHarness = true;
        } else {
            // The updater that starts us may know keys we do not; they do nothing here.
            qCInfo(lcBundleSwap).noquote() << "ignoring the unknown key" << word.left(100);
            // Skips the insertion into `given`, so an unknown key may be repeated without being
            // refused.
            continue;
        }
        arguments.given.insert(key);
    }
    return arguments;
}

QStringList missingArguments(const SwapArguments& arguments)
{
    QStringList missing;
    for (const QString& key : RequiredKeys) {
        if (!arguments.given.contains(key))
            missing.append(key);
    }
    return missing;
}

QString resolvedPath(const QString& path)
{
    QString rest;
    QString existing = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    const QString whole = existing;
    // canonicalFilePath is empty for a path that does not exist, so the last name moves to the
    // front of `rest` until a parent resolves. With /data a link to /mnt/d and no folder `new` in
    // it, /data/new/app becomes /mnt/d/new/app.
    while (true) {
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        if (!canonical.isEmpty())
            return rest.isEmpty() ? canonical : QDir::cleanPath(canonical + QLatin1Char('/') + rest);
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        // Only the root is left above, which adds nothing to resolve.
        if (slash <= 0)
            return whole;
        rest = rest.isEmpty() ? existing.mid(slash + 1) : existing.mid(slash + 1) + QLatin1Char('/') + rest;
        existing = existing.left(slash);
    }
}

std::expected<void, QString> checkPaths(SwapArguments& arguments, const QString& homeFolder)
{
    for (QString* path : {&arguments.srcPath, &arguments.dstPath, &arguments.installerPath}) {
        // Has to come before the path is made absolute, which would turn an empty one into the
        // current folder.
        if (path->isEmpty())
            return std::unexpected(QStringLiteral("A path is empty."));
        *path = QDir::cleanPath(QDir::current().absoluteFilePath(*path));
    }
    // Without a home folder, the root alone is protected.
    const QString home = resolvedPath(homeFolder.isEmpty() ? QStringLiteral("/") : homeFolder);
    // The folder itself, as a link resolves: a swap moves that name, not
    // what a link points to, so the name's own folder is what counts.
    const auto real = [](const QString& path) {
        const QFileInfo info(path);
        return QDir::cleanPath(resolvedPath(info.path()) + QLatin1Char('/') + info.fileName());
    };
    const QString source = real(arguments.srcPath);
    const QString destination = real(arguments.dstPath);
    const QString installer = real(arguments.installerPath);
    // With the home folder /home/user, both /home and /home/user are protected, but
    // /home/user/apps is not.
    const auto isProtected = [&home](const QString& path) {
        return path == QLatin1String("/") || isSameOrInside(home, path);
    };
    if (isProtected(destination))
        return std::unexpected(
            QStringLiteral("“%1” is the root, the home folder or a folder above it; it is never replaced.")
                .arg(arguments.dstPath));
    if (isProtected(source))
        return std::unexpected(
            QStringLiteral("“%1” is the root, the home folder or a folder above it; it is never moved.")
                .arg(arguments.srcPath));
    if (isSameOrInside(source, destination) || isSameOrInside(destination, source))
        return std::unexpected(QStringLiteral("The new copy “%1” and the installed copy “%2” overlap.")
                                   .arg(arguments.srcPath, arguments.dstPath));
    if (isProtected(installer))
        return std::unexpected(
            QStringLiteral("“%1” is the root, the home folder or a folder above it; it is never removed.")
                .arg(arguments.installerPath));
    if (isSameOrInside(installer, destination) || isSameOrInside(destination, installer))
        return std::unexpected(QStringLiteral("Removing the installer's files “%1” would remove the program at “%2”.")
                                   .arg(arguments.installerPath, arguments.dstPath));
    return {};
}

} // namespace bundleswap
