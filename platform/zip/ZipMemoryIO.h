#pragma once

// minizip's file functions over a byte buffer, for archives that live in
// memory (the writer's in-memory mode and readers of such archives). Only
// code that drives minizip itself includes this.

#include <QByteArray>
#include <ioapi.h>

struct ZipMemoryFile
{
    QByteArray* bytes = nullptr;
    qint64 position = 0;
};

// The functions read and write `file`, which must outlive the zip handle.
zlib_filefunc64_def zipMemoryFunctions(ZipMemoryFile* file);
