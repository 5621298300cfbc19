#pragma once

#include <QString>

namespace orvane::ui {

// The device wall's page sheet in design pixels, keyed by object names;
// the wall converts it with scale_style_sheet at its logical DPI.
QString wall_style_sheet();

}  // namespace orvane::ui
