#include "app/ui_setup/ui_fonts.h"

#include <QtGui/private/qfont_p.h>

#include <QCoreApplication>
#include <QFontDatabase>

#include <atomic>
#include <cmath>
#include <mutex>

namespace orvane::ui {
namespace {

const char* const kWeightNames[] = {"Regular", "Medium", "SemiBold", "Bold"};

std::atomic<int> g_loads{0};

void ensure_fonts_loaded()
{
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] { loaded = load_ui_fonts(); });
    (void)loaded;
}

}  // namespace

QString ui_font_family()
{
    return QStringLiteral("Orvane UI");
}

QString ui_font_path(const QString& weight_name)
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/fonts/Vurizorez-%1.ttf").arg(weight_name);
}

bool load_ui_fonts()
{
    ++g_loads;
    for (const char* name : kWeightNames) {
        const QString path = ui_font_path(QString::fromLatin1(name));
        if (QFontDatabase::addApplicationFont(path) < 0)
            qFatal("Cannot load the bundled UI font: %s", path.toLocal8Bit().constData());
    }
    return true;
}

QFont build_ui_font(double pixel_size, double dpi, int weight)
{
    ensure_fonts_loaded();
    QFont font(ui_font_family());
    font.setItalic(false);
    font.setPointSizeF(pixel_size * 72.0 / dpi);
    font.setWeight(weight);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QRawFont build_ui_raw_font(double pixel_size, int weight)
{
    QFont font = build_ui_font(pixel_size, 96.0, weight);
    font.setPixelSize(static_cast<int>(std::ceil(pixel_size)));
    // setPixelSize takes whole pixels only: the exact size goes into the
    // font's request itself.
    QFontPrivate::get(font)->request.pixelSize = pixel_size;
    QRawFont raw = QRawFont::fromFont(font, QFontDatabase::Any);
    // The fontconfig database loads scalable engines at the whole-pixel part
    // of the request; re-sizing the raw font's own engine restores the exact
    // metrics.
    if (raw.isValid() && raw.pixelSize() != pixel_size)
        raw.setPixelSize(pixel_size);
    return raw;
}

int ui_font_load_count()
{
    return g_loads.load();
}

}  // namespace orvane::ui
