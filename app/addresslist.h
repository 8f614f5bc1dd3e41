#pragma once

#include <QListWidget>

// The list of a page's image addresses. Its rows all take the size of the
// first one (uniform item sizes), so renaming any other row cannot move
// anything: only that row is repainted, instead of the whole list being
// laid out and repainted again, which QListView does for every change and
// which cost a few milliseconds per saved picture.
class AddressList : public QListWidget
{
    Q_OBJECT
public:
    using QListWidget::QListWidget;

protected:
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = QList<int>()) override;
};
