#pragma once

#include <QString>
#include <expected>
#include <optional>

namespace bundleswap {

struct SwapArguments;

// Where a run stands, in a small file beside the installed copy
// (".<name>.bundleswap-progress"), written and flushed to the disk before
// each step, so that a run stopped anywhere (killed, power gone) is finished
// by the next one. Folders are named by their device and inode, which a
// rename keeps: that tells whether the swap happened.
struct SwapProgress
{
    enum class Mode { Rename, Copy };

    // "stage": the new copy is being moved or copied to the staging folder;
    // "swap": it is staged, and about to trade places with the installed one;
    // "trash": it has, and the old copy in the staging folder goes to the Trash;
    // "remove-source": (copies) the new copy's source is removed.
    QString step;
    Mode mode = Mode::Rename;
    QString srcPath;
    QString srcCopy; // identity of the folder at srcPath when the run began
    QString newCopy; // identity of the new copy ("<device>:<inode>"), once known
    QString oldCopy; // identity of the installed copy, once known

    static QString pathBeside(const QString& dstPath);
    static QString stagingPathBeside(const QString& dstPath);
    // The identity of the folder at `path`; empty when nothing is there.
    static QString identity(const QString& path);

    // The record beside `dstPath`: none, or the reason it cannot be read.
    static std::expected<std::optional<SwapProgress>, QString> read(const QString& dstPath);
    // What the user is told of a record that cannot be acted on.
    static QString damagedMessage(const QString& dstPath);

    // Whether the record is one this run may finish: it names this run's
    // new copy, its paths pass the checks the arguments pass, and the
    // folders it names by identity are where it says. Anyone who can write
    // one file beside the installed copy can write a record, so nothing in
    // it is believed otherwise. The reason when it is not.
    std::expected<void, QString> fits(const SwapArguments& arguments, const QString& homeFolder) const;
    // Replaces the record in one step and flushes it and its folder.
    std::expected<void, QString> write(const QString& dstPath) const;
    static std::expected<void, QString> remove(const QString& dstPath);
};

// Flushes a folder's entries to the disk (after a rename in it).
bool syncFolder(const QString& folder);

} // namespace bundleswap
