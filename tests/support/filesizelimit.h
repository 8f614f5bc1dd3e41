#pragma once

#include <csignal>
#include <sys/resource.h>

// A full disk, for this process only: writes past the limit fail with EFBIG
// instead of raising SIGXFSZ. Undone when it goes out of scope.
class FileSizeLimit
{
public:
    FileSizeLimit() { std::signal(SIGXFSZ, SIG_IGN); }
    ~FileSizeLimit() { lift(); }
    void set(rlim_t bytes)
    {
        if (!m_set && ::getrlimit(RLIMIT_FSIZE, &m_old) != 0)
            return;
        const rlimit limit{bytes, m_old.rlim_max};
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    void lift()
    {
        if (m_set)
            ::setrlimit(RLIMIT_FSIZE, &m_old);
        m_set = false;
    }
    bool isSet() const { return m_set; }

private:
    rlimit m_old{};
    bool m_set = false;
};
