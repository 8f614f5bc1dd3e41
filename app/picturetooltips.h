#pragma once

#include <QObject>

class QListWidget;

// The tooltip of a saved entry shows its picture, at most 160 x 160 pixels,
// above the entry's own text. It is made from the saved file when the
// tooltip is first asked for, and kept; a file that has changed or gone
// since it was saved shows the text alone.
class PictureTooltips : public QObject
{
    Q_OBJECT
public:
    static constexpr int Side = 160;

    explicit PictureTooltips(QListWidget *list);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QListWidget *m_list;
};
