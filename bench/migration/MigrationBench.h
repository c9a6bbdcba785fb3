#pragma once

#include <QString>

// The backup half of the benchmark lives in its own source file of this
// folder. When that file is part of the program it defines this function,
// which measures the backup of `dataFolder` (a library of `items` items)
// against "zip -r -q" and prints its figures; without it the repair figures
// are printed alone.
__attribute__((weak)) void benchBackupOfDataFolder(const QString& dataFolder, int items);
