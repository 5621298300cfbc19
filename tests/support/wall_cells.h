#pragma once

// The device wall's cells as a client started with the "control" seam
// reports them ("wall-cells"), in the main window's screen coordinates.

#include "tests/support/child_process.h"

#include <QRect>
#include <QStringList>

#include <functional>
#include <map>

namespace orvane::test {

struct WallCells {
    bool dragging = false;
    bool saving = false;
    QRect held;           // the dragged tile's frame, empty when none
    QStringList ticked;   // device ids
    QStringList order;    // device ids, in the order the grid shows them
    std::map<QString, QRect> rects;
};

// "[test-trace] wall-cells dragging= D saving= S held= id:x,y,w,h|none
// ticked= a,b cells= id:x,y,w,h …"
WallCells read_wall_cells(ChildProcess& client);

// Reads again until `ready` holds (or the time is up); the last reading.
WallCells wait_wall_cells(ChildProcess& client, const std::function<bool(const WallCells&)>& ready,
                          int timeout_ms = 30000);

}  // namespace orvane::test
