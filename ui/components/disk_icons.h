#pragma once

#include <QPixmap>
#include <QString>

namespace orvane::ui {

// The cloud disk's icon ":/images/disk-<name>.svg" with every "currentColor"
// replaced by `colour`, in a transparent square of design_size x 1.32 px
// (rounded). An unknown name gives a transparent square.
QPixmap render_disk_icon(const QString& name, const QString& colour, int design_size);

}  // namespace orvane::ui
