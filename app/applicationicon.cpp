#include "applicationicon.h"

#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <memory>

namespace {

// The sizes title bars, task bars and window switchers ask for.
const QList<QSize> Sizes{ {16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256} };

// Draws the icon at a size when it is first asked for, from one reading of
// its SVG. X11 asks for every size as the icon is set; the offscreen
// platform, which the tests use, asks for none.
class SvgIconEngine : public QIconEngine
{
public:
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override
    {
        if (!m_svg)
            m_svg = std::make_shared<QSvgRenderer>(QStringLiteral(":/tessavo.svg"));
        m_svg->render(painter, rect);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap &drawn = m_drawn[size];
        if (drawn.isNull()) {
            drawn = QPixmap(size);
            drawn.fill(Qt::transparent);
            QPainter painter(&drawn);
            paint(&painter, QRect(QPoint(), size), mode, state);
        }
        return drawn;
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return Sizes; }
    QIconEngine *clone() const override { return new SvgIconEngine(*this); }

private:
    std::shared_ptr<QSvgRenderer> m_svg;
    QHash<QSize, QPixmap> m_drawn;
};

} // namespace

QIcon applicationIcon()
{
    // Drawn with the linked SVG library, not Qt's SVG icon plugin: a plugin is
    // loaded at run time, so the package's computed dependencies would miss it.
    return QIcon(new SvgIconEngine);
}
