/*
 * Keeps the keychain's items as objects in one JSON array on disk, and reads the file again for
 * each find or change, so that what another process saved is seen at the next call. find() loads
 * without taking the lock file: save() replaces the file by a rename, so a reader gets the old or
 * the new one in full. Writes hand a small change function to modify(), which makes the folder,
 * takes the lock file, loads, changes and saves, in that order.
 */
#include "platform/keychain/KeychainFileBackend.h"

#include "platform/keychain/KeychainError.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// These strings and the version are the format on disk: altering one makes existing files
// unreadable or hides fields of the items in them.
const QString FormatKey = QStringLiteral("format");
const QString FormatName = QStringLiteral("Varnoth keychain");
const QString VersionKey = QStringLiteral("version");
const int Version = 1;
const QString ItemsKey = QStringLiteral("items");
const QString ServiceKey = QStringLiteral("service");
const QString AccountKey = QStringLiteral("account");
const QString LabelKey = QStringLiteral("label");
const QString DescriptionKey = QStringLiteral("description");
const QString CommentKey = QStringLiteral("comment");
const QString SecretKey = QStringLiteral("secret");

bool matches(const QJsonValue& entry, const QString& service, const QString& account)
{
    const QJsonObject object = entry.toObject();
    // toString() gives an empty string for a missing or non-string value, so without the
    // isString() tests a search for an empty service could match an entry that has none.
    return object.value(ServiceKey).toString() == service && object.value(AccountKey).toString() == account
           && object.value(ServiceKey).isString() && object.value(AccountKey).isString();
}

// Position of the first match, or -1. add() refuses a pair that is taken, but in a file that holds
// one twice the earlier entry is the one read, updated and removed.
qsizetype indexOf(const QJsonArray& entries, const QString& service, const QString& account)
{
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (matches(entries.at(i), service, account))
            return i;
    }
    return -1;
}

// Null means that the entry has no readable password, which differs from an empty one: find()
// reports the first as Damaged and returns the second.
std::optional<QByteArray> decodeSecret(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    // Decoding is strict, so one stray character gives null instead of a password with bytes
    // missing.
    auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// write() may take fewer bytes than asked: when 4096 of 5000 are written, the next round starts at
// offset 4096 with 904 left. An interrupted call is repeated; on false, errno still tells why.
bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

} // namespace

KeychainFileBackend::KeychainFileBackend(QString path) : m_path(path.isEmpty() ? defaultPath() : std::move(path)) {}

QString KeychainFileBackend::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Varnoth/")
           + FileName;
}

std::expected<void, Error> KeychainFileBackend::lock()
{
    // Among the calls on items, only a find() with the secret is refused by this flag. The writes
    // do not look at it: asking for an unlock before them is the front's part.
    m_locked = true;
    return {};
}

// unlockItem() is not overridden, so it ends here too, without looking whether the item exists.
std::expected<void, Error> KeychainFileBackend::unlock()
{
    // There is no password to ask for: the file is as readable as the user's
    // other files, and pretending otherwise would mislead.
    m_locked = false;
    return {};
}

// For content that cannot be used, where failure() is for system calls that fail. The message says
// the file was left as it is, so return this only where nothing has been written.
Error KeychainFileBackend::damaged(const QString& reason) const
{
    return KeychainError::make(
               KeychainError::Damaged,
               QStringLiteral("The keychain file \u201c%1\u201d is damaged; it was left as it is.").arg(m_path), reason)
        .withUserInfoValue(Error::FilePathKey, m_path)
        .withUserInfoValue(KeychainError::BackendKey, name());
}

// `what` completes the sentence, as "read" or "written" do. The errno comes in as a value because
// close() and unlink() may change the global one before the error is built.
Error KeychainFileBackend::failure(const QString& what, int errnoValue) const
{
    return KeychainError::make(KeychainError::BackendFailure,
                               QStringLiteral("The keychain file \u201c%1\u201d could not be %2.").arg(m_path, what),
                               QString::fromLocal8Bit(std::strerror(errnoValue)))
        .withUserInfoValue(Error::FilePathKey, m_path)
        .withUserInfoValue(KeychainError::BackendKey, name())
        .withUnderlyingError(Error::posix(errnoValue, m_path));
}

std::expected<QJsonArray, Error> KeychainFileBackend::load() const
{
    const QByteArray path = QFile::encodeName(m_path);
    // O_NOFOLLOW refuses a symbolic link in place of the file; O_NONBLOCK keeps the open from
    // hanging on a FIFO, which the type test below then rejects.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        // No file yet is an empty keychain, so that a first add() can start from it. A file of
        // zero bytes is not: it does not parse and is reported as Damaged.
        if (errno == ENOENT)
            return QJsonArray();
        return std::unexpected(failure(QStringLiteral("read"), errno));
    }
    struct stat status
    {
    };
    // Type and mode come from the open descriptor, not the path, so they describe the very file
    // read below even when another process renames a new one into place.
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(failure(QStringLiteral("read"), error));
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return std::unexpected(damaged(QStringLiteral("It is not a regular file.")));
    }
    // Someone widened the mode: take it back before anyone else reads more.
    if ((status.st_mode & 077) != 0)
        ::fchmod(fd, S_IRUSR | S_IWUSR);
    QFile file;
    // From here the QFile owns the descriptor and closes it; only when its open() fails is it
    // still ours to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::unexpected(failure(QStringLiteral("read"), EIO));
    }
    const QByteArray bytes = file.readAll();
    file.close();

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return std::unexpected(damaged(
            QStringLiteral("It is not JSON: %1 at offset %2.").arg(parseError.errorString()).arg(parseError.offset)));
    const QJsonObject root = document.object();
    if (!document.isObject() || root.value(FormatKey).toString() != FormatName)
        return std::unexpected(damaged(QStringLiteral("It is not a Varnoth keychain file.")));
    // A missing or non-integer version becomes -1 and is refused, as is every number but 1. A file
    // of version 2 thus fails here, before modify() could write it back marked as version 1.
    if (root.value(VersionKey).toInt(-1) != Version)
        return std::unexpected(damaged(QStringLiteral("Its version %1 is not one this version of Varnoth reads.")
                                           .arg(root.value(VersionKey).toVariant().toString())));
    if (!root.value(ItemsKey).isArray())
        return std::unexpected(damaged(QStringLiteral("It has no list of items.")));
    return root.value(ItemsKey).toArray();
}

std::expected<void, Error> KeychainFileBackend::makeFolder() const
{
    const QString folder = QFileInfo(m_path).absolutePath();
    if (QFileInfo::exists(folder))
        return {};
    // mkpath() makes only the parents, with the usual mode; the last folder is left to mkdir()
    // below, which can set 0700. A failure here shows up there, as mkdir() then fails too. EEXIST
    // there means that another process was quicker.
    QDir().mkpath(QFileInfo(folder).absolutePath());
    // A folder made here holds secrets: nobody else needs to list it. One
    // that exists already is the data folder's owner's to set.
    if (::mkdir(QFile::encodeName(folder).constData(), S_IRWXU) != 0 && errno != EEXIST)
        return std::unexpected(failure(QStringLiteral("written"), errno));
    return {};
}

// Writes a complete new file beside the old one, which stays untouched until the rename. Call it
// with the lock file held, as modify() does, or the entries may be older than the file they
// replace.
std::expected<void, Error> KeychainFileBackend::save(const QJsonArray& entries) const
{
    const QFileInfo info(m_path);
    const QString folder = info.absolutePath();

    QJsonObject root;
    root.insert(FormatKey, FormatName);
    root.insert(VersionKey, Version);
    root.insert(ItemsKey, entries);
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);

    // mkstemp creates the file with mode 0600 whatever the umask, so the
    // secrets are never readable by others, not even for a moment.
    QByteArray temporary = QFile::encodeName(folder + QStringLiteral("/.") + info.fileName()) + ".XXXXXX";
    // The Xs are filled in within the buffer, so from here `temporary` is the real name that
    // unlink() and rename() use. It lies in the same folder because rename() works only within one
    // file system.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(failure(QStringLiteral("written"), errno));
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temporary.constData());
        return std::unexpected(failure(QStringLiteral("written"), error));
    };
    // The data has to be on disk before the rename, or a crash could leave the final name on a
    // file without its contents. errno is copied into the argument before fail() makes calls that
    // may change it.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0 || !writeAll(fd, bytes) || ::fsync(fd) != 0)
        return fail(errno);
    // Not through fail(), which would close the descriptor a second time; its number may by then
    // belong to a file of another thread.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return std::unexpected(failure(QStringLiteral("written"), error));
    }
    if (::rename(temporary.constData(), QFile::encodeName(m_path).constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return std::unexpected(failure(QStringLiteral("written"), error));
    }
    // Make the rename itself durable; a failure here loses nothing written.
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return {};
}

std::expected<void, Error>
KeychainFileBackend::modify(const std::function<std::expected<bool, Error>(QJsonArray&)>& change)
{
    // The folder comes first because the lock file lies in it.
    if (auto made = makeFolder(); !made)
        return made;
    QLockFile lockFile(m_path + QStringLiteral(".lock"));
    // Waits up to 10 seconds. The lock is released when lockFile leaves the scope, so on success
    // only after the save.
    if (!lockFile.tryLock(10000)) {
        return std::unexpected(
            KeychainError::make(KeychainError::BackendFailure,
                                QStringLiteral("The keychain file \u201c%1\u201d is being changed by another "
                                               "process.")
                                    .arg(m_path))
                .withUserInfoValue(Error::FilePathKey, m_path)
                .withUserInfoValue(KeychainError::BackendKey, name()));
    }
    // Loaded only once the lock is held: entries read earlier could miss another process's change,
    // and saving them would undo it.
    auto entries = load();
    if (!entries)
        return std::unexpected(entries.error());
    // `change` works on this copy in memory, so when it fails, or returns false for nothing to
    // save, the file stays as it was.
    auto changed = change(*entries);
    if (!changed)
        return std::unexpected(changed.error());
    if (!*changed)
        return {};
    return save(*entries);
}

std::expected<KeychainItem, Error> KeychainFileBackend::find(const QString& service, const QString& account,
                                                             bool withSecret)
{
    auto entries = load();
    if (!entries)
        return std::unexpected(entries.error());
    const qsizetype index = indexOf(*entries, service, account);
    if (index < 0)
        return std::unexpected(KeychainError::itemNotFound(service, account));
    const QJsonObject object = entries->at(index).toObject();
    KeychainItem item;
    item.service = service;
    item.account = account;
    item.label = object.value(LabelKey).toString();
    item.description = object.value(DescriptionKey).toString();
    item.comment = object.value(CommentKey).toString();
    item.locked = m_locked;
    // Everything but the password is returned from a locked keychain too, and for an entry whose
    // password cannot be decoded.
    if (!withSecret)
        return item;
    if (m_locked)
        return std::unexpected(KeychainError::make(KeychainError::Locked, QStringLiteral("The keychain is locked.")));
    // One unreadable entry makes only its own password unreadable; storing a
    // new password for it repairs it.
    const std::optional<QByteArray> secret = decodeSecret(object.value(SecretKey));
    if (!secret)
        return std::unexpected(damaged(
            QStringLiteral("The password for \u201c%1\u201d of \u201c%2\u201d cannot be read.").arg(account, service)));
    item.secret = *secret;
    return item;
}

std::expected<void, Error> KeychainFileBackend::add(const KeychainItem& item)
{
    return modify([&](QJsonArray& entries) -> std::expected<bool, Error> {
        // Tested with the lock file held, so two processes adding the same pair cannot both find
        // it free.
        if (indexOf(entries, item.service, item.account) >= 0)
            return std::unexpected(KeychainError::duplicateItem(item.service, item.account));
        QJsonObject object;
        object.insert(ServiceKey, item.service);
        object.insert(AccountKey, item.account);
        object.insert(LabelKey, item.label);
        object.insert(DescriptionKey, item.description);
        object.insert(CommentKey, item.comment);
        object.insert(SecretKey, QString::fromLatin1(item.secret.toBase64()));
        entries.append(object);
        return true;
    });
}

std::expected<void, Error> KeychainFileBackend::updateSecret(const QString& service, const QString& account,
                                                             const QByteArray& secret)
{
    return modify([&](QJsonArray& entries) -> std::expected<bool, Error> {
        const qsizetype index = indexOf(entries, service, account);
        if (index < 0)
            return std::unexpected(KeychainError::itemNotFound(service, account));
        // Label, description, comment and anything a later version added stay.
        QJsonObject object = entries.at(index).toObject();
        object.insert(SecretKey, QString::fromLatin1(secret.toBase64()));
        // `object` is a copy, so it has to be put back for save() to see the new secret.
        entries.replace(index, object);
        return true;
    });
}

std::expected<void, Error> KeychainFileBackend::remove(const QString& service, const QString& account)
{
    return modify([&](QJsonArray& entries) -> std::expected<bool, Error> {
        const qsizetype index = indexOf(entries, service, account);
        if (index < 0)
            return std::unexpected(KeychainError::itemNotFound(service, account));
        entries.removeAt(index);
        return true;
    });
}
