#pragma once

// The test's X server seen and driven from outside the program under test:
// screenshots through xwd, pointer clicks and keys through xdotool (without
// waiting on this process's Qt, as x_input.h's calls do).

#include <QImage>
#include <QString>

namespace orvane::test {

// The whole X screen (null when xwd fails).
QImage screenshot();
// The whole X screen as the server has composed it for display (through
// MIT-SHM, by ffmpeg's x11grab): unlike xwd's plain GetImage of the root
// window, it shows the windows with an alpha channel that the server itself
// paints onto the screen when no compositing manager runs, shaped ones
// included. Null when ffmpeg fails.
QImage framebuffer_screenshot();
// Moves the pointer to a point of the X screen and clicks `button` there
// (1 left, 3 right).
bool click_at(int x, int y, int button = 1);
// Presses and releases a key by its X name ("Escape").
bool press_key(const QString& name);

}  // namespace orvane::test
