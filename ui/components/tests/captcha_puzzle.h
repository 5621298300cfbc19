#pragma once

// The open slider captcha's parts, and a drag of its handle as the mouse
// would do it, for tests that must really pass (or fail) the puzzle.

#include <QEvent>

class QLabel;
class QPushButton;
class QTimer;
class QWidget;

namespace orvane::ui::components {
class SliderStage;
}

namespace orvane::test {

struct Puzzle {
    QWidget* dialog = nullptr;
    ui::components::SliderStage* stage = nullptr;
    QPushButton* handle = nullptr;
    QWidget* track = nullptr;
    QWidget* fill = nullptr;
    QLabel* hint = nullptr;
    QPushButton* close = nullptr;

    // The visible puzzle, or one whose dialog is null.
    static Puzzle find();
    QTimer* timer(const char* name) const;

    void send(QEvent::Type type, int x, Qt::MouseButton button, Qt::MouseButtons buttons) const;
    // Drags the handle from its place to x in the track and lets go.
    void drag_to(int x, bool release = true) const;
};

// From the event loop, once the next puzzle shows: drags its piece onto the
// published "targetX" (pass) or closes it.
void answer_next_puzzle(bool pass);

}  // namespace orvane::test
