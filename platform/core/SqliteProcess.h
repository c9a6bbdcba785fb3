#pragma once

#include <sqlite3.h>

// SQLite's settings for the whole process, made before its first connection
// opens (SQLite refuses them, harmlessly, once it has begun): no count of the
// memory it holds. Counting takes one mutex of the process at every
// allocation of every connection, so that readers on several threads (the
// window's first rows, the items fetched in the background, the content
// index) wait for one another at each step.
inline void configureSqliteForProcess()
{
    static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)configured;
}
