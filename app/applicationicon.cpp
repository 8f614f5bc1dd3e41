#include "applicationicon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

QIcon applicationIcon()
{
    // Drawn with the linked SVG library, not Qt's SVG icon plugin: a plugin is
    // loaded at run time, so the package's computed dependencies would miss it.
    QSvgRenderer renderer(QStringLiteral(":/tessavo.svg"));
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
