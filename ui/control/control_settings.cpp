#include "ui/control/control_settings.h"

#include <QSettings>

namespace orvane::ui {

namespace {

const char kCanvasHeightKey[] = "controlWindow/portraitCanvasHeight";
const char kMaximizedKey[] = "controlWindow/maximized";

// Opened afresh each time, so that every window sees the latest values.
struct Store : QSettings {
    Store() : QSettings(QSettings::UserScope, QStringLiteral("Tarvossa"), QStringLiteral("Tarvossa")) {}
};

}  // namespace

int stored_portrait_canvas_height()
{
    bool ok = false;
    const int height = Store().value(kCanvasHeightKey, 0).toInt(&ok);
    return ok && height > 0 ? height : 0;
}

bool stored_control_window_maximized()
{
    // Only a stored true counts; damaged text reads as false.
    const QVariant value = Store().value(kMaximizedKey, false);
    if (value.type() == QVariant::Bool)
        return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    return text == QLatin1String("true") || text == QLatin1String("1");
}

void store_portrait_canvas_height(int height)
{
    Store settings;
    settings.setValue(kCanvasHeightKey, height);
    settings.sync();
}

void store_control_window_maximized(bool maximized)
{
    Store settings;
    settings.setValue(kMaximizedKey, maximized);
    settings.sync();
}

}  // namespace orvane::ui
