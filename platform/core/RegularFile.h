#pragma once

#include <QByteArray>
#include <QString>
#include <expected>

// Reading a file that something from outside named: an attachment of a
// package, an image of a page. Only a regular file is read; a link at the
// path is refused rather than followed, and a FIFO or device is never opened
// for reading (one could block for ever, the other never end).
namespace RegularFile {

enum class Refusal {
    NoSuchFile,
    Link,
    NotRegular, // a folder, FIFO, socket or device
    TooLarge,
    Unreadable,
};

struct Failure
{
    Refusal refusal = Refusal::Unreadable;
    int errnoValue = 0;
};

// The whole file at `path` when it is a regular file of at most
// `maximumBytes`, the size checked before anything is read.
std::expected<QByteArray, Failure> read(const QString& path, qint64 maximumBytes);

} // namespace RegularFile
