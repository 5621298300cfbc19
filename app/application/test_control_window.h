#pragma once

#include <memory>

namespace orvane::media {
class D3d11VideoDevice;
}

namespace orvane::app {

// The client has no main window yet to open devices from. In the test build,
// "--open-device <rent id>" signs in with ORVANE_TEST_ACCOUNT ("phone:password"),
// asks the device's control plan and opens its control window on a session
// device of `probe`'s group (software video without one). Without a main
// window there is no owner whose composition device it could share.
void open_test_control_window(std::shared_ptr<media::D3d11VideoDevice> probe);

}  // namespace orvane::app
