/*
 * Lends connections from a small stock of idle ones and opens a new one when the stock is empty;
 * the mutex guards the stock and the shutdown flag.
 */
#include "platform/textindex/TextIndexReaderPool.h"

namespace {
constexpr size_t MaximumIdleReaders = 4;
}

std::expected<std::unique_ptr<TextIndexConnection>, Error> TextIndexReaderPool::acquire()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            std::unique_ptr<TextIndexConnection> connection = std::move(m_idle.back());
            m_idle.pop_back();
            return connection;
        }
    }
    // Opened outside the lock, so that other searches need not wait for it.
    auto connection = TextIndexConnection::open(m_path, m_readOnly ? TextIndexConnection::Mode::ReadOnly
                                                                   : TextIndexConnection::Mode::ReadWrite);
    if (!connection)
        return connection;
    // These settings belong to the connection and last through reuse; a negative cache_size counts
    // KiB, here 16 MiB.
    if (auto set = (*connection)->exec("PRAGMA cache_size = -16384; PRAGMA mmap_size = 268435456;"); !set)
        return std::unexpected(set.error());
    return connection;
}

void TextIndexReaderPool::release(std::unique_ptr<TextIndexConnection> connection)
{
    std::lock_guard lock(m_mutex);
    if (!m_shutDown && m_idle.size() < MaximumIdleReaders)
        m_idle.push_back(std::move(connection));
}

void TextIndexReaderPool::shutdown()
{
    // Declared outside the lock's scope, so that the connections close after the mutex is
    // released.
    std::vector<std::unique_ptr<TextIndexConnection>> closing;
    {
        std::lock_guard lock(m_mutex);
        m_shutDown = true;
        closing.swap(m_idle);
    }
}
