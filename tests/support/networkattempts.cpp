#include "networkattempts.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// 0 means that no port is watched.
std::atomic<int> watchedPort{ 0 };
std::atomic<int> connectCount{ 0 };
std::atomic<int> lookupCount{ 0 };
std::mutex nameMutex;   // libcurl looks names up on a thread of its own
QByteArray watchedName;

template<typename Function>
Function next(const char *name)
{
    // RTLD_NEXT finds the definition after this program's own; calling by plain name would
    // recurse.
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

bool isWatched(const sockaddr *address)
{
    if (watchedPort == 0 || !address || address->sa_family != AF_INET)
        return false;
    const auto *ipv4 = reinterpret_cast<const sockaddr_in *>(address);
    return ntohs(ipv4->sin_port) == watchedPort && ntohl(ipv4->sin_addr.s_addr) == INADDR_LOOPBACK;
}

} // namespace

NetworkAttempts::NetworkAttempts(quint16 port, const QByteArray &hostName)
{
    const std::lock_guard lock(nameMutex);
    watchedName = hostName;
    watchedPort = port;
    connectCount = 0;
    lookupCount = 0;
}

NetworkAttempts::~NetworkAttempts()
{
    const std::lock_guard lock(nameMutex);
    watchedName.clear();
    watchedPort = 0;
}

int NetworkAttempts::connects() const
{
    return connectCount;
}

int NetworkAttempts::lookups() const
{
    return lookupCount;
}

// These take the place of the C library's for the whole test program.
extern "C" int connect(int fd, const sockaddr *address, socklen_t length)
{
    using Connect = int (*)(int, const sockaddr *, socklen_t);
    static const auto system = next<Connect>("connect");
    if (isWatched(address))
        ++connectCount;
    if (!system) {
        errno = ENOSYS;
        return -1;
    }
    return system(fd, address, length);
}

extern "C" int getaddrinfo(const char *node, const char *service, const addrinfo *hints, addrinfo **result)
{
    using GetAddrInfo = int (*)(const char *, const char *, const addrinfo *, addrinfo **);
    static const auto system = next<GetAddrInfo>("getaddrinfo");
    {
        // Released before the real lookup, which can block for long.
        const std::lock_guard lock(nameMutex);
        // The comparison is exact, including case.
        if (node && !watchedName.isEmpty() && watchedName == node)
            ++lookupCount;
    }
    return system ? system(node, service, hints, result) : EAI_SYSTEM;
}
