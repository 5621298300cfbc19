#pragma once

// Shared checks of the installer plug-in's wine tests: the window's scale as
// the test computes it, controls out of the harness's reports, and reading
// painted text back from a screenshot.

#include "installer/core/geometry.h"
#include "tests/support/wine_harness.h"

#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QRect>
#include <QString>

namespace orvane::installer::test {

// The scale the window must have, from the DPI and work area the harness saw.
struct Expected {
    double scale = 96;
    int px(double design) const { return design_to_physical(design, scale); }
    QRect rect(double x, double y, double w, double h) const { return QRect(px(x), px(y), px(w), px(h)); }
};
Expected expected_from(const QJsonObject& info);

QRect json_rect(const QJsonValue& value);
// A control of the harness's report by id (installer window or page dialog).
QJsonObject control(const QJsonObject& info, int id, const char* list = "controls");
// Screen centre of a control.
QPoint screen_centre(const QJsonObject& control);

int colour_distance(QRgb a, QRgb b);

// Columns of a band that hold ink (pixels away from the background).
struct InkSpan {
    int left = -1;
    int right = -1;
    int width() const { return left < 0 ? 0 : right - left + 1; }
};
InkSpan ink_span(const QImage& image, const QRect& band, QRgb background, int threshold = 40);

// Renders text with the build's own UI font at a pixel size and returns the
// width of its ink.
int rendered_ink_width(const QString& text, int pixel_size, bool semibold);

// The build's fonts folder as wine sees it.
QString fonts_folder();

}  // namespace orvane::installer::test
