#pragma once

#include "platform/core/Error.h"
#include "platform/textindex/TextIndexConnection.h"

#include <expected>
#include <memory>
#include <mutex>
#include <vector>

// Read connections of one index file, lent to searches so that each search
// has its own snapshot and any number of them run beside the writer (WAL).
// Shared by the index and its searches: a search may outlive the index object.
class TextIndexReaderPool
{
public:
    TextIndexReaderPool(QString path, bool readOnly) : m_path(std::move(path)), m_readOnly(readOnly) {}

    std::expected<std::unique_ptr<TextIndexConnection>, Error> acquire();
    void release(std::unique_ptr<TextIndexConnection> connection);
    // Closes the idle connections and makes released ones close too.
    void shutdown();

private:
    QString m_path;
    bool m_readOnly;
    std::mutex m_mutex;
    bool m_shutDown = false;
    std::vector<std::unique_ptr<TextIndexConnection>> m_idle;
};
