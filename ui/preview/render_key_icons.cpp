// Build step: renders the navigation key shapes into the tile's key images
// ("preview-key-back.png", "-home.png", "-recent.png").
// Usage: render_key_icons <output folder> <side in pixels>
#include "ui/control/navigation_shapes.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

// Renders each entry of kNavigationShapes in black on a transparent square and saves it as a PNG.
// Bad arguments return 2; a shape that does not parse or a file that cannot be written returns 1
// at once, leaving the images saved before it.
int main(int argc, char** argv)
{
    // Must come before the application object, whose constructor picks the platform plugin;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: render_key_icons <output folder> <side>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const int side = QString::fromLocal8Bit(argv[2]).toInt();
    // toInt gives 0 for text that is not a number, so this catches that too.
    if (side <= 0 || !out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "render_key_icons: bad side or folder\n");
        return 2;
    }
    for (const orvane::ui::NavigationShape& key : orvane::ui::kNavigationShapes) {
        QSvgRenderer renderer(orvane::ui::navigation_icon_svg(key.shape, "#000000"));
        if (!renderer.isValid())
            return 1;
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, side, side));
        painter.end();
        const QString file = out.filePath(QStringLiteral("preview-key-%1.png").arg(QString::fromLatin1(key.name).toLower()));
        if (!image.save(file, "PNG")) {
            std::fprintf(stderr, "render_key_icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
