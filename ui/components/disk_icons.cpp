/*
 * Renders a bundled SVG icon in a chosen colour by editing the SVG's text before it is parsed. The
 * transparent pixmap is made first, so an icon that cannot be read still yields a picture of the
 * expected size.
 */
#include "ui/components/disk_icons.h"

#include "ui/components/design_px.h"
#include "ui/components/kit_resources.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace orvane::ui {

QPixmap render_disk_icon(const QString& name, const QString& colour, int design_size)
{
    components::register_kit_resources();
    const int side = int(design_size * components::kDesignScale + 0.5);
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);

    QFile file(QStringLiteral(":/images/disk-%1.svg").arg(name));
    QByteArray svg = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (svg.isEmpty())
        return pixmap;
    svg.replace("currentColor", colour.toUtf8());
    QSvgRenderer renderer(svg);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

}  // namespace orvane::ui
