#include "picturetooltips.h"

#include "entryroles.h"
#include "jpegthumbnail.h"

#include <QBuffer>
#include <QCursor>
#include <QDateTime>
#include <QFileInfo>
#include <QHelpEvent>
#include <QListWidget>
#include <QToolTip>

namespace {

bool unchangedSinceSaved(const QListWidgetItem *item)
{
    const QFileInfo file(item->data(EntryRole::Path).toString());
    return file.isFile() && file.size() == item->data(EntryRole::SavedSize).toLongLong()
            && file.lastModified() == item->data(EntryRole::SavedTime).toDateTime();
}

// The picture as rich text can show it: a PNG in a data: address. Empty
// when the file gives none.
QString imageTag(const QString &path)
{
    const QImage image = jpegThumbnail(path, QSize(PictureTooltips::Side, PictureTooltips::Side));
    if (image.isNull())
        return QString();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("<img src=\"data:image/png;base64,%1\" width=\"%2\" height=\"%3\">")
            .arg(QString::fromLatin1(png.toBase64()))
            .arg(image.width())
            .arg(image.height());
}

} // namespace

PictureTooltips::PictureTooltips(QListWidget *list)
    : QObject(list)
    , m_list(list)
{
    // One picture at a time: a hostile file costs its budget once, not once a hover.
    m_maker.setMaxThreadCount(1);
    list->viewport()->installEventFilter(this);
}

PictureTooltips::~PictureTooltips()
{
    // The picture being made is waited for; it is bounded by its budgets.
    m_maker.clear();
    m_maker.waitForDone();
}

bool PictureTooltips::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // A tooltip asked for, or the tooltip gone: a picture being made is not wanted now.
    if (type == QEvent::ToolTip || type == QEvent::Leave || type == QEvent::MouseButtonPress || type == QEvent::Wheel)
        m_waiting = Waiting();
    if (type != QEvent::ToolTip)
        return QObject::eventFilter(watched, event);
    const auto *help = static_cast<QHelpEvent *>(event);
    QListWidgetItem *item = m_list->itemAt(help->pos());
    if (!item || !item->data(EntryRole::Saved).toBool() || !unchangedSinceSaved(item))
        return false;   // the entry's own text, as ever
    const QVariant made = item->data(EntryRole::Thumbnail);
    if (made.isValid()) {
        if (made.toString().isEmpty())
            return false;   // its file gave no picture
        showWithPicture(item, made.toString(), help->globalPos());
        return true;
    }
    // The text now, the picture when it is made.
    m_waiting = { m_list->indexFromItem(item), help->globalPos() };
    QToolTip::showText(help->globalPos(), item->toolTip(), m_list->viewport(), m_list->visualItemRect(item));
    ask(item);
    return true;
}

void PictureTooltips::ask(QListWidgetItem *item)
{
    const QPersistentModelIndex entry(m_list->indexFromItem(item));
    if (m_latest.number != 0 && m_latest.entry == entry)
        return;   // already asked for
    m_maker.clear();   // those not begun are for entries left since
    m_latest = { ++m_requests, entry, item->data(EntryRole::Path).toString() };
    const quint64 number = m_latest.number;
    const QString path = m_latest.path;
    m_maker.start([this, number, path] {
        const QString tag = imageTag(path);
        // The destructor waits for this task, so the object outlives the call.
        QMetaObject::invokeMethod(this, [this, number, tag] { made(number, tag); }, Qt::QueuedConnection);
    });
}

void PictureTooltips::made(quint64 number, const QString &tag)
{
    if (number != m_latest.number)
        return;   // for an entry left since
    const QPersistentModelIndex entry = m_latest.entry;
    const QString path = m_latest.path;
    m_latest = Request();
    // Gone with its list, or another run's entry in its place.
    QListWidgetItem *item = m_list->itemFromIndex(entry);
    if (!item || item->data(EntryRole::Path).toString() != path)
        return;
    item->setData(EntryRole::Thumbnail, tag);   // empty: none, and not asked for again
    // Shown only while the pointer is still on the entry it was asked for, with
    // no other tooltip asked for, nor a click or the wheel, since.
    const bool stillWanted = m_waiting.entry == entry
            && m_list->itemAt(m_list->viewport()->mapFromGlobal(QCursor::pos())) == item;
    if (!tag.isEmpty() && stillWanted)
        showWithPicture(item, tag, m_waiting.globalPos);
    m_waiting = Waiting();
    Q_EMIT pictureMade(item);
}

void PictureTooltips::showWithPicture(QListWidgetItem *item, const QString &tag, const QPoint &globalPos)
{
    // The entry's tooltip is rich text that shows its text as it is (richTextShowing()).
    QToolTip::showText(globalPos, QStringLiteral("<p>%1</p>%2").arg(tag, item->toolTip()), m_list->viewport(),
                       m_list->visualItemRect(item));
}
