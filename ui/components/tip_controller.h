#pragma once

class QObject;

namespace orvane::ui::components {

// Replaces Qt's tooltips with the kit's dark balloon for the whole
// application: one controller, a child of `application`, installed as its
// event filter. Start-up calls it once, after the style sheet.
void install_tip_controller(QObject* application);
// Deletes the controller and its balloon window. The application object's
// destructor calls it: a widget must go while QApplication still exists,
// and its children outlive QApplication's own teardown.
void remove_tip_controller(QObject* application);

}  // namespace orvane::ui::components
