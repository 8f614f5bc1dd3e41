/*
 * Fits a frame to a screen area by shrinking it first and then sliding it.
 */
#include "windowplacement.h"

#include <QtGlobal>

QRect placedOnScreen(const QRect &designed, const QRect &available)
{
    if (available.isEmpty() || available.contains(designed))
        return designed;
    QRect placed(designed.topLeft(), designed.size().boundedTo(available.size()));
    // The width is capped already, so the upper bound never falls below the lower.
    placed.moveLeft(qBound(available.left(), placed.left(), available.left() + available.width() - placed.width()));
    placed.moveTop(qBound(available.top(), placed.top(), available.top() + available.height() - placed.height()));
    return placed;
}
