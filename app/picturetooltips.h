#pragma once

#include <QObject>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QString>
#include <QThreadPool>

class QListWidget;
class QListWidgetItem;

// The tooltip of a saved entry shows its picture, at most 160 x 160 pixels,
// above the entry's own text. The picture is made from the saved file when
// the tooltip is first asked for, and kept; a file that has changed or gone
// since it was saved shows the text alone, and so does one that gives no
// picture or would cost too much to make one of (jpegThumbnail()).
//
// It is made on a thread of its own, so a large or hostile file never holds
// up the window: the tooltip shows the text at once, and the picture once
// it is made, if the pointer is still on that entry. The one thread works
// for the latest entry asked for: asking for another drops those not begun,
// and what was being made for an entry left since is not kept.
class PictureTooltips : public QObject
{
    Q_OBJECT
public:
    static constexpr int Side = 160;

    explicit PictureTooltips(QListWidget *list);
    ~PictureTooltips() override;

Q_SIGNALS:
    // The picture of item was made, or its file gave none, and is kept; it
    // is in the tooltip by now if the pointer was still on the entry.
    void pictureMade(QListWidgetItem *item);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The entry the thread was last asked to make a picture for.
    struct Request
    {
        quint64 number = 0;
        QPersistentModelIndex entry;
        QString path;
    };
    // A tooltip shown with the text alone while its picture is made.
    struct Waiting
    {
        QPersistentModelIndex entry;
        QPoint globalPos;
    };

    void ask(QListWidgetItem *item);
    // On the GUI thread, with what the thread made for request number:
    // an <img> tag, or nothing when the file gave no picture.
    void made(quint64 number, const QString &tag);
    void showWithPicture(QListWidgetItem *item, const QString &tag, const QPoint &globalPos);

    QListWidget *m_list;
    QThreadPool m_maker;
    quint64 m_requests = 0;
    Request m_latest;
    Waiting m_waiting;
};
