#pragma once

#include "platform/core/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <atomic>
#include <expected>
#include <memory>

// The attributes an entry records. A null date leaves the DOS date zeroed.
struct ZipEntryAttributes
{
    QDateTime modified;
    // File type and permission bits as stat gives them (0100644, 040755, ...);
    // 0 records none.
    quint32 mode = 0;
};

// Writes a new zip archive, to a file or into memory, one entry after another.
// Names are UTF-8 (and flagged so), entries carry Unix modes and DOS dates,
// files are read and compressed in pieces so that an entry of any size needs
// little memory, and entries or archives past 4 GB get zip64 records.
class ZipWriter
{
public:
    using Attributes = ZipEntryAttributes;

    // How much of a file is read and compressed at a time.
    static constexpr qint64 PieceSize = qint64(1) << 20;

    ZipWriter();
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // A new archive at `path`. An existing file there is truncated and keeps
    // its permissions; a new one gets 0666 less the umask.
    std::expected<void, Error> open(const QString& path);
    // A new archive in `bytes`, complete once close() succeeds. `bytes` must
    // outlive the writer's use of it.
    std::expected<void, Error> open(QByteArray* bytes);
    bool isOpen() const;

    // A folder entry; the name gets its closing "/". Stored, with no data.
    std::expected<void, Error> addFolder(const QString& name, const Attributes& attributes = {});
    // A deflated entry holding `contents`.
    std::expected<void, Error> addData(const QString& name, const QByteArray& contents,
                                       const Attributes& attributes = {});
    // The item at `path`, without following a final symbolic link: a folder
    // gives a folder entry (not its contents), a symbolic link an entry
    // holding its target, a regular file a deflated entry streamed in pieces.
    // Its mode and modification date go with it. An item that cannot be read,
    // or of another type, fails the add: an archive never holds an empty entry
    // in place of a file it could not read.
    std::expected<void, Error> addPath(const QString& path, const QString& name);

    // Checked between pieces: once it is set, the add under way fails with the
    // user-cancelled error.
    void setCancelFlag(const std::atomic<bool>* cancel) { m_cancel = cancel; }
    // Bytes of files read so far, for progress.
    qint64 bytesRead() const { return m_bytesRead; }
    // Also counted here, piece by piece, for another thread to watch.
    void setProgressCounter(std::atomic<qint64>* counter) { m_progress = counter; }

    // Writes the central directory and closes the archive. Fails when anything
    // written since open() failed, so a caller can rely on the last answer.
    std::expected<void, Error> close();

    // The error of the Cocoa domain a cancelled add reports.
    static Error cancelledError();

private:
    struct Output;
    std::expected<void, Error> openWith(std::unique_ptr<Output> output, const QString& path);
    std::expected<void, Error> beginEntry(const QString& name, const Attributes& attributes, bool deflate,
                                          qint64 expectedSize);
    std::expected<void, Error> write(const char* data, qint64 size);
    std::expected<void, Error> endEntry();
    Error writeError(const QString& reason) const;

    void* m_zip = nullptr;
    std::unique_ptr<Output> m_output;
    QString m_path;
    const std::atomic<bool>* m_cancel = nullptr;
    qint64 m_bytesRead = 0;
    std::atomic<qint64>* m_progress = nullptr;
    bool m_failed = false;
};
