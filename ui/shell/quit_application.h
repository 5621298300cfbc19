#pragma once

namespace orvane::ui {

// Ends the client. Background work that must stop first (the home gauges'
// sampling thread) gets to finish before the event loop quits; without any,
// the client quits at once.
void quit_application();

}  // namespace orvane::ui
