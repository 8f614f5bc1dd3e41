// The JPEG header check against any bytes.
//
// Properties:
// - every real JPEG of the seed set (fuzz/corpus/jpeg) is accepted, checked
//   once at start-up, and still accepted with any bytes appended, since the
//   check stops at the first scan;
// - a buffer that is accepted starts with the SOI marker FF D8;
// - no read past the buffer: the input is copied to end exactly where an
//   inaccessible page begins. AddressSanitizer alone would not do: it sees
//   only instrumented code, and the header is read by the system's libjpeg.

#include "jpegheader.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

std::vector<QByteArray> seeds;

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

// Bytes placed right before a page that may not be touched; QByteArray's
// own copy would add a terminating zero that hides a one-byte over-read.
class GuardedBuffer
{
public:
    ~GuardedBuffer() { release(); }

    QByteArray hold(const uint8_t *data, size_t size)
    {
        if (size > m_capacity)
            reserve(size);
        char *start = m_guard - size;
        if (size)
            std::memcpy(start, data, size);
        return QByteArray::fromRawData(start, qsizetype(size));
    }

private:
    void reserve(size_t size)
    {
        release();
        const size_t page = size_t(::sysconf(_SC_PAGESIZE));
        const size_t usable = (size + page - 1) / page * page;
        void *map = ::mmap(nullptr, usable + page, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        check(map != MAP_FAILED, "cannot map the guarded buffer");
        m_map = static_cast<char *>(map);
        m_length = usable + page;
        m_guard = m_map + usable;
        check(::mprotect(m_guard, page, PROT_NONE) == 0, "cannot protect the guard page");
        m_capacity = usable;
    }

    void release()
    {
        if (m_map)
            ::munmap(m_map, m_length);
        m_map = m_guard = nullptr;
        m_capacity = m_length = 0;
    }

    char *m_map = nullptr;
    char *m_guard = nullptr;
    size_t m_capacity = 0;
    size_t m_length = 0;
};

GuardedBuffer guarded;

bool checkExactly(const uint8_t *data, size_t size)
{
    return readsAsJpegHeader(guarded.hold(data, size));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const QDir folder(QStringLiteral(TESSAVO_JPEG_SEEDS));
    const QStringList names = folder.entryList({ QStringLiteral("*.jpg") }, QDir::Files, QDir::Name);
    check(!names.isEmpty(), "no seed JPEG found in " TESSAVO_JPEG_SEEDS);
    for (const QString &name : names) {
        QFile file(folder.filePath(name));
        check(file.open(QIODevice::ReadOnly), "a seed JPEG cannot be read");
        seeds.push_back(file.readAll());
        const QByteArray &seed = seeds.back();
        if (!checkExactly(reinterpret_cast<const uint8_t *>(seed.constData()), size_t(seed.size()))) {
            std::fprintf(stderr, "real JPEG rejected: %s\n", qPrintable(name));
            std::abort();
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (checkExactly(data, size))
        check(size >= 2 && data[0] == 0xFF && data[1] == 0xD8, "accepted without the SOI marker first");

    if (size > 0 && !seeds.empty()) {
        QByteArray withTail = seeds[data[0] % seeds.size()];
        withTail.append(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
        check(checkExactly(reinterpret_cast<const uint8_t *>(withTail.constData()), size_t(withTail.size())),
              "a real JPEG with bytes appended is rejected");
    }
    return 0;
}
