#pragma once

#include <QByteArrayView>

// Follows a JPEG picture's markers as its bytes pass, to tell whether its
// data reaches the end-of-image marker (FF D9) of the picture itself: not
// one inside a header segment (an Exif thumbnail ends with one), nor a byte
// pair of the compressed data, where every FF is followed by 00 or a
// restart marker. What comes after that end marker (cameras and phones
// append some) changes nothing. Each byte is looked at once; the bytes of a
// segment are skipped by its length, and compressed data is searched for
// FF only, so the cost is that of a memchr() over the picture.
class JpegEnd
{
public:
    void feed(QByteArrayView bytes);
    bool reached() const { return m_state == State::Ended; }

private:
    enum class State {
        BetweenSegments,   // looking for a marker's FF
        Marker,            // after FF: the marker's code
        LengthHigh,
        LengthLow,
        InSegment,         // skipping a segment's bytes
        Compressed,        // a scan's data
        CompressedFF,      // after an FF in it
        Ended,
    };

    State m_state = State::BetweenSegments;
    unsigned char m_marker = 0;   // whose length is read
    int m_left = 0;               // of the segment's bytes
};
