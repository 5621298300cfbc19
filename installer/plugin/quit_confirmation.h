#pragma once

namespace orvane::installer {

// Shows the modal quit confirmation over the installer window. Returns 1
// (quit), 2 (stay, or a confirmation is already open) or 3 (failure).
int show_quit_confirmation();

}  // namespace orvane::installer
