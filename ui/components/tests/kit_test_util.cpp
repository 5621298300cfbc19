/*
 * Makes white host windows for widget tests and measures grabbed images pixel by pixel. The
 * counting and bounding helpers read a null rectangle as the whole image and clip others to it, so
 * an area outside the image gives 0 or a null box.
 */
#include "ui/components/tests/kit_test_util.h"

#include <QApplication>
#include <QTest>

namespace orvane::test {

QWidget* make_host(QSize size)
{
    auto* host = new QWidget;
    // Closing the host deletes it, so a caller that closes it must not delete it too.
    host->setAttribute(Qt::WA_DeleteOnClose);
    QPalette palette = host->palette();
    palette.setColor(QPalette::Window, Qt::white);
    host->setPalette(palette);
    host->setAutoFillBackground(true);
    host->resize(size);
    host->show();
    QApplication::setActiveWindow(host);
    (void)QTest::qWaitForWindowExposed(host);
    return host;
}

QImage grab_image(QWidget* widget)
{
    // One fixed format without premultiplied alpha, so colours compare the same whatever the grab
    // produced.
    return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

int count_colour(const QImage& image, const QColor& colour, const QRect& rect)
{
    const QRect area = (rect.isNull() ? image.rect() : rect) & image.rect();
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += QColor::fromRgba(image.pixel(x, y)) == colour;
    return count;
}

int count_near(const QImage& image, const QColor& colour, int tolerance, const QRect& rect)
{
    const QRect area = (rect.isNull() ? image.rect() : rect) & image.rect();
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += close_to(QColor::fromRgba(image.pixel(x, y)), colour, tolerance);
    return count;
}

QRect ink_box(const QImage& image, const QColor& background, const QRect& rect)
{
    const QRect area = (rect.isNull() ? image.rect() : rect) & image.rect();
    // Starts null and grows by union: ink at (3, 4) and (7, 5) gives a box at (3, 4) of 5 x 2.
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (QColor::fromRgba(image.pixel(x, y)) != background)
                box |= QRect(x, y, 1, 1);
    return box;
}

}  // namespace orvane::test
