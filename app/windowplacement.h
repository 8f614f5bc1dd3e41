#pragma once

#include <QRect>

// Where a window's frame opens when it was designed at designed, on a screen
// whose free area (less its panels) is available: as designed where that
// fits; otherwise moved onto the area by as little as it takes, and made no
// larger than the area. A screen at double scale has half the room, so the
// designed frame of a window made for 96 dpi may reach past its edges.
QRect placedOnScreen(const QRect &designed, const QRect &available);
