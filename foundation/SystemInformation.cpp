/*
 * Answers questions about the machine, the user and the Dropbox folder from system files, the
 * password database and the user defaults. Small helpers read a file or a quoted value, and each
 * lookup falls back to a next source when one is missing or unusable. The machine identifier,
 * names, Dropbox path and packed version are found once and held in function statics, so later
 * changes on the system are not seen until the process restarts. The parsing functions for machine
 * IDs, versions and type identifiers work on their argument alone.
 */
#include "foundation/SystemInformation.h"

#include "foundation/StringExtensions.h"
#include "platform/core/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

#include <cctype>
#include <pwd.h>
#include <unistd.h>

namespace {

const QString UnknownName = QStringLiteral("<unknown>");

// An empty file gives an empty array; only one that cannot be opened gives nothing.
std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// A value of an os-release style file: KEY=value, the value possibly quoted.
QString shellValue(const QByteArray& contents, const QByteArray& key)
{
    for (const QByteArray& rawLine : contents.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        // Including "=" keeps a key from matching a longer one that begins with it. The first
        // matching line decides.
        if (!line.startsWith(key + '='))
            continue;
        QByteArray value = line.mid(key.size() + 1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            const char quote = value.front();
            value = value.mid(1, value.size() - 2);
            // Only double quotes give the backslash a meaning: "My \"PC\"" becomes My "PC", while
            // single-quoted text is taken literally. Skipping the backslash before appending also
            // turns a doubled one into a single one.
            if (quote == '"') {
                QByteArray unescaped;
                for (qsizetype i = 0; i < value.size(); ++i) {
                    if (value.at(i) == '\\' && i + 1 < value.size())
                        ++i;
                    unescaped.append(value.at(i));
                }
                value = unescaped;
            }
        }
        return QString::fromUtf8(value).trimmed();
    }
    return QString();
}

bool isDirectory(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

} // namespace

std::optional<QString> OGMachineIdentifierFromMachineID(const QByteArray& contents)
{
    // Exactly one final newline is tolerated; any other extra character fails the length test.
    const QByteArray id = contents.endsWith('\n') ? contents.chopped(1) : contents;
    if (id.size() != 32)
        return std::nullopt;
    for (char c : id) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    // An all-zero ID is what an image that was never booted carries.
    if (id == QByteArray(32, '0'))
        return std::nullopt;
    const QString hex = QString::fromLatin1(id).toUpper();
    // Grouped 8-4-4-4-12 like a UUID: "0123456789abcdef0123456789abcdef" becomes
    // "01234567-89AB-CDEF-0123-456789ABCDEF".
    return hex.mid(0, 8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' + hex.mid(16, 4) + u'-' + hex.mid(20);
}

std::optional<QString> OGUniqueMachineIdentifier()
{
    static const std::optional<QString> identifier = []() -> std::optional<QString> {
        // The second file is tried when the first is unreadable and also when its contents are
        // rejected. A failure of both is remembered as well.
        for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
            if (const auto contents = readFile(QString::fromLatin1(path))) {
                if (auto id = OGMachineIdentifierFromMachineID(*contents))
                    return id;
            }
        }
        return std::nullopt;
    }();
    return identifier;
}

QString OGComputerName()
{
    static const QString name = [] {
        if (const auto machineInfo = readFile(QStringLiteral("/etc/machine-info"))) {
            const QString pretty = shellValue(*machineInfo, "PRETTY_HOSTNAME");
            if (!pretty.isEmpty())
                return pretty;
        }
        return OGHostName();
    }();
    return name;
}

QString OGHostName()
{
    static const QString name = [] {
        const QString host = QSysInfo::machineHostName();
        return host.isEmpty() ? UnknownName : host;
    }();
    return name;
}

namespace {

struct UserNames
{
    QString login;
    QString full;
};

const UserNames& userNames()
{
    static const UserNames names = [] {
        UserNames result;
        // getpwuid() returns storage that a later call may overwrite, so the names are copied into
        // QStrings right away.
        if (const passwd* entry = getpwuid(getuid())) {
            result.login = QString::fromLocal8Bit(entry->pw_name);
            // The rest of the GECOS entry (room, telephone numbers) is not part of the name.
            if (entry->pw_gecos)
                result.full = QString::fromLocal8Bit(entry->pw_gecos).section(QLatin1Char(','), 0, 0).trimmed();
        }
        if (result.login.isEmpty())
            result.login = qEnvironmentVariable("USER");
        // The login name must be settled before this, as it stands in for a missing full name.
        if (result.full.isEmpty())
            result.full = result.login;
        return result;
    }();
    return names;
}

} // namespace

QString OGUserLoginName()
{
    return userNames().login;
}

QString OGUserFullName()
{
    return userNames().full;
}

std::optional<QString> OGFindDropboxPath()
{
    const QString infoPath = stringByExpandingTildeInPath(QStringLiteral("~/.dropbox/info.json"));
    if (const auto contents = readFile(infoPath)) {
        const QJsonObject info = QJsonDocument::fromJson(*contents).object();
        QJsonObject account = info.value(QStringLiteral("personal")).toObject();
        // The business account counts only when there is no "personal" entry at all; a personal
        // one without a usable folder leads on to the search below.
        if (!info.contains(QStringLiteral("personal")))
            account = info.value(QStringLiteral("business")).toObject();
        const QString path = account.value(QStringLiteral("path")).toString();
        if (isDirectory(path))
            return path;
    }

    const QByteArray dropboxFolder = QFile::encodeName(stringByExpandingTildeInPath(QStringLiteral("~/.dropbox/")));
    // The settings folder must be listable and enterable before a default location is considered.
    // A non-empty string under DropboxRoot then replaces "~/Dropbox", and either must be an
    // existing directory.
    if (::access(dropboxFolder.constData(), R_OK | X_OK) == 0) {
        QString candidate = QStringLiteral("~/Dropbox");
        const QVariant root = UserDefaults::standardUserDefaults().objectForKey(QStringLiteral("DropboxRoot"));
        if (root.typeId() == QMetaType::QString && !root.toString().isEmpty())
            candidate = root.toString();
        candidate = stringByExpandingTildeInPath(candidate);
        if (isDirectory(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<QString> OGDropboxPath()
{
    // Keeps the first answer, even an empty one; OGFindDropboxPath() searches anew each time.
    static const std::optional<QString> path = OGFindDropboxPath();
    return path;
}

quint32 OGPackSystemVersion(const QString& productVersion)
{
    const QStringList parts = productVersion.split(u'.');
    if (parts.size() != 2 && parts.size() != 3)
        return 0;
    bool ok = true;
    // Reading the major number as hexadecimal keeps its decimal digits visible in the result:
    // "10.4.11" packs to 0x1000 | 0x40 | 0xB = 0x104B. Each later part is parsed only while ok
    // holds, since a further toUInt() would overwrite an earlier failure.
    const quint32 major = parts[0].toUInt(&ok, 16);
    const quint32 minor = ok ? parts[1].toUInt(&ok, 10) : 0;
    const quint32 patch = ok && parts.size() == 3 ? parts[2].toUInt(&ok, 10) : 0;
    if (!ok)
        return 0;
    return (major << 8) | ((minor & 0xF) << 4) | (patch & 0xF);
}

quint32 OGSystemVersion()
{
    static const quint32 version = OGPackSystemVersion(OGSystemProductVersion);
    return version;
}

bool OGUTTypeIdentifierIsValid(const QString& identifier)
{
    if (identifier.size() <= 2 || !identifier.contains(u'.'))
        return false;
    for (const QString& component : identifier.split(u'.')) {
        if (component.isEmpty())
            return false;
        for (qsizetype i = 0; i < component.size(); ++i) {
            const char16_t c = component.at(i).unicode();
            const bool alphanumeric = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
            // A hyphen is allowed only inside a component: "public.plain-text" passes,
            // "public.-text" does not.
            if (!alphanumeric && (c != u'-' || i == 0 || i == component.size() - 1))
                return false;
        }
    }
    return true;
}

bool OGUTTypeIdentifierIsDynamic(const QString& identifier)
{
    // The length test makes the bare prefix "dyn." fail.
    return identifier.size() > 4 && identifier.startsWith(QStringLiteral("dyn."))
           && OGUTTypeIdentifierIsValid(identifier);
}
