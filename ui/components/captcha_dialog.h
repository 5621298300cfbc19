#pragma once

class QWidget;

namespace orvane::ui::components {

// Runs the slider puzzle modally over `widget`'s window. True only when the
// user dragged the piece onto its hole; false when the puzzle was closed or
// its owner went away while it was open. No service call is made.
bool exec_captcha_dialog(QWidget* widget);

}  // namespace orvane::ui::components
