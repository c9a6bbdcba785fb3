#pragma once

#include <csignal>
#include <sys/resource.h>

// Lowers the process's file-size limit while it lives: a write that would
// take any file past `bytes` fails with EFBIG (SIGXFSZ is ignored
// meanwhile), as on a file system that refuses to grow. Both come back
// when it goes.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        if (::getrlimit(RLIMIT_FSIZE, &m_saved) != 0)
            return;
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lowered{bytes, m_saved.rlim_max};
        m_valid = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
        if (!m_valid)
            std::signal(SIGXFSZ, m_handler);
    }
    ~FileSizeLimit() { restore(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool isValid() const { return m_valid; }
    void restore()
    {
        if (!m_valid)
            return;
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
        m_valid = false;
    }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = SIG_DFL;
    bool m_valid = false;
};
