/*
 * Replaces rename() and pathconf() with versions that consult settings shared through file-level
 * atomics, since C functions get no object. A constructor sets them and the destructor returns
 * them to 0, which lets calls through again.
 */
#include "refusednames.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<int> refusal{ 0 };
std::atomic<long> takenLength{ 0 };
std::atomic<long> reportedLength{ 0 };
std::atomic<int> refused{ 0 };

// The error a rename to path meets, or 0.
int refusalOf(const char *path)
{
    // Only the last part counts: "a?b/c.jpg" is checked as "c.jpg".
    const char *slash = std::strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    if (refusal != 0 && std::strpbrk(name, "?*\"<>|") != nullptr)
        return refusal;
    // Lengths are in bytes, and the limit itself passes: with 255 taken, 256 is refused.
    if (takenLength > 0 && long(std::strlen(name)) > takenLength)
        return ENAMETOOLONG;
    return 0;
}

} // namespace

RefusedNames::RefusedNames(int error)
{
    refusal = error;
    refused = 0;
}

RefusedNames::RefusedNames(qsizetype taken, long reported)
{
    takenLength = long(taken);
    reportedLength = reported;
    refused = 0;
}

RefusedNames::~RefusedNames()
{
    refusal = 0;
    takenLength = 0;
    reportedLength = 0;
}

int RefusedNames::refusals() const
{
    return refused;
}

// These take the place of the C library's for the whole test program.
extern "C" int rename(const char *from, const char *to) noexcept
{
    if (const int error = refusalOf(to)) {
        ++refused;
        errno = error;
        return -1;
    }
    // Calling rename() here would recurse; renameat() with AT_FDCWD resolves both paths the same
    // way.
    return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

extern "C" long pathconf(const char *path, int name) noexcept
{
    if (name == _PC_NAME_MAX && reportedLength > 0)
        return reportedLength;
    using Pathconf = long (*)(const char *, int);
    // RTLD_NEXT skips this definition and finds the C library's, looked up once on the first call
    // that needs it.
    static const auto system = reinterpret_cast<Pathconf>(::dlsym(RTLD_NEXT, "pathconf"));
    if (!system) {
        errno = ENOSYS;
        return -1;
    }
    return system(path, name);
}
