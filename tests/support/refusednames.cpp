#include "refusednames.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>

namespace {

std::atomic<int> refusal{ 0 };

bool refused(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return std::strpbrk(slash ? slash + 1 : path, "?*\"<>|") != nullptr;
}

} // namespace

RefusedNames::RefusedNames(int error)
{
    refusal = error;
}

RefusedNames::~RefusedNames()
{
    refusal = 0;
}

// Takes the place of the C library's for the whole test program.
extern "C" int rename(const char *from, const char *to) noexcept
{
    if (refusal != 0 && refused(to)) {
        errno = refusal;
        return -1;
    }
    return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}
