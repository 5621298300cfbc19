#pragma once

class QObject;

namespace orvane::ui::components {

// Replaces Qt's tooltips with the kit's dark balloon for the whole
// application: one controller, a child of `application`, installed as its
// event filter. Start-up calls it once, after the style sheet.
void install_tip_controller(QObject* application);

}  // namespace orvane::ui::components
