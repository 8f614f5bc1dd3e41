#include "addresslist.h"

void AddressList::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                              const QList<int> &roles)
{
    // With uniform sizes the list lays out from its first shown row alone: a
    // change below it cannot move anything, and the base class repaints the
    // changed rows. Anything else goes the usual way.
    int sizingRow = 0;
    while (sizingRow < count() && isRowHidden(sizingRow))
        ++sizingRow;
    if (viewMode() == ListMode && uniformItemSizes() && topLeft.parent() == rootIndex()
        && topLeft.row() > sizingRow) {
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    QListWidget::dataChanged(topLeft, bottomRight, roles);
}
