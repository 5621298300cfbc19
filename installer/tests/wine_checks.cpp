/*
 * Turns the harness's JSON replies and screenshots into values the tests can compare. Text on the
 * screen is checked by its width: ink_span measures it in a screenshot, and rendered_ink_width
 * draws the expected text with Qt and measures that with the same function.
 */
#include "installer/tests/wine_checks.h"

#include <QFontDatabase>
#include <QPainter>
#include <cstdlib>

namespace orvane::installer::test {

Expected expected_from(const QJsonObject& info)
{
    const QRect work = json_rect(info.value("work"));
    return Expected{installer_scale(info.value("dpi").toInt(), work.width(), work.height())};
}

QRect json_rect(const QJsonValue& value)
{
    const QJsonArray a = value.toArray();
    return QRect(a.at(0).toInt(), a.at(1).toInt(), a.at(2).toInt(), a.at(3).toInt());
}

// An id that is not in the list gives an empty object, which reads as not visible, without text
// and with a rectangle of zeros.
QJsonObject control(const QJsonObject& info, int id, const char* list)
{
    for (const QJsonValue& v : info.value(list).toArray()) {
        if (v.toObject().value("id").toInt() == id)
            return v.toObject();
    }
    return {};
}

QPoint screen_centre(const QJsonObject& control)
{
    return json_rect(control.value("screen")).center();
}

int colour_distance(QRgb a, QRgb b)
{
    // The largest channel difference counts: #c9cbd0 against white gives 54, 52 and 47, so 54.
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

InkSpan ink_span(const QImage& image, const QRect& band, QRgb background, int threshold)
{
    InkSpan span;
    const QRect r = band.intersected(image.rect());
    for (int x = r.left(); x <= r.right(); ++x) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            // One pixel is enough to mark a column. A band without ink leaves the span as it was
            // constructed.
            if (colour_distance(image.pixel(x, y), background) >= threshold) {
                if (span.left < 0)
                    span.left = x;
                span.right = x;
                break;
            }
        }
    }
    return span;
}

int rendered_ink_width(const QString& text, int pixel_size, bool semibold)
{
    // A static initialiser runs once, so repeated calls do not register the fonts again.
    static const bool loaded = [] {
        QFontDatabase::addApplicationFont(orvane::test::bin_path("fonts/Vurizorez-Regular.ttf"));
        QFontDatabase::addApplicationFont(orvane::test::bin_path("fonts/Vurizorez-SemiBold.ttf"));
        return true;
    }();
    (void)loaded;
    QFont font("Orvane UI");
    font.setPixelSize(pixel_size);
    font.setWeight(semibold ? QFont::DemiBold : QFont::Normal);
    // Leaves room around the text: ten characters at size 12 get 12 * 14 * 2 = 336 by 36 pixels.
    QImage image(pixel_size * (text.size() + 4) * 2, pixel_size * 3, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        p.setFont(font);
        p.setPen(QColor("#111111"));
        p.drawText(QPoint(pixel_size, pixel_size * 2), text);
    }
    return ink_span(image, image.rect(), qRgb(255, 255, 255)).width();
}

QString fonts_folder()
{
    return orvane::test::windows_path(orvane::test::bin_path("fonts"));
}

}  // namespace orvane::installer::test
