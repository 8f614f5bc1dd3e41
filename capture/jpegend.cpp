#include "jpegend.h"

#include <cstring>

namespace {

constexpr unsigned char EndOfImage = 0xD9;
constexpr unsigned char StartOfScan = 0xDA;

// Markers that stand alone, with no length after them: the start of the
// image, the restart markers and TEM.
bool standsAlone(unsigned char code)
{
    return code == 0xD8 || (code >= 0xD0 && code <= 0xD7) || code == 0x01;
}

} // namespace

void JpegEnd::feed(QByteArrayView bytes)
{
    const auto *at = reinterpret_cast<const unsigned char *>(bytes.data());
    const unsigned char *const end = at + bytes.size();
    while (at < end && m_state != State::Ended) {
        switch (m_state) {
        case State::BetweenSegments:
            // Bytes that are no marker are skipped, as a decoder does.
            if (*at++ == 0xFF)
                m_state = State::Marker;
            break;
        case State::Marker: {
            const unsigned char code = *at++;
            if (code == 0xFF)
                break;   // a fill byte
            if (code == EndOfImage)
                m_state = State::Ended;
            else if (standsAlone(code) || code == 0x00)
                m_state = State::BetweenSegments;
            else {
                m_marker = code;
                m_state = State::LengthHigh;
            }
            break;
        }
        case State::LengthHigh:
            m_left = *at++ << 8;
            m_state = State::LengthLow;
            break;
        case State::LengthLow:
            // The length counts its own two bytes.
            m_left = (m_left | *at++) - 2;
            m_state = m_left > 0 ? State::InSegment
                    : m_marker == StartOfScan ? State::Compressed
                                              : State::BetweenSegments;
            break;
        case State::InSegment: {
            const int skipped = int(qMin<qsizetype>(m_left, end - at));
            at += skipped;
            m_left -= skipped;
            if (m_left == 0)
                m_state = m_marker == StartOfScan ? State::Compressed : State::BetweenSegments;
            break;
        }
        case State::Compressed: {
            const void *ff = std::memchr(at, 0xFF, size_t(end - at));
            if (!ff) {
                at = end;
                break;
            }
            at = static_cast<const unsigned char *>(ff) + 1;
            m_state = State::CompressedFF;
            break;
        }
        case State::CompressedFF: {
            const unsigned char code = *at;
            if (code == 0xFF) {
                ++at;
                break;
            }
            if (code == 0x00 || (code >= 0xD0 && code <= 0xD7)) {
                ++at;
                m_state = State::Compressed;
                break;
            }
            // The scan ends at a marker: the next scan's tables, the next
            // scan, or the end. Read as any marker.
            m_state = State::Marker;
            break;
        }
        case State::Ended:
            break;
        }
    }
}
