#include "picturetooltips.h"

#include "entryroles.h"
#include "jpegthumbnail.h"

#include <QBuffer>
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

// The picture as rich text can show it: a PNG in a data: address.
QString imageTag(const QImage &image)
{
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
    list->viewport()->installEventFilter(this);
}

bool PictureTooltips::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QObject::eventFilter(watched, event);
    const auto *help = static_cast<QHelpEvent *>(event);
    QListWidgetItem *item = m_list->itemAt(help->pos());
    if (!item || !item->data(EntryRole::Saved).toBool() || !unchangedSinceSaved(item))
        return false;   // the entry's own text, as ever
    QString tag = item->data(EntryRole::Thumbnail).toString();
    if (tag.isEmpty()) {
        const QImage thumbnail = jpegThumbnail(item->data(EntryRole::Path).toString(), QSize(Side, Side));
        if (thumbnail.isNull())
            return false;
        tag = imageTag(thumbnail);
        item->setData(EntryRole::Thumbnail, tag);
    }
    const QString text = item->toolTip().toHtmlEscaped().replace(u'\n', QLatin1String("<br>"));
    QToolTip::showText(help->globalPos(), QStringLiteral("<p>%1</p><p>%2</p>").arg(tag, text), m_list->viewport(),
                       m_list->visualItemRect(item));
    return true;
}
