/*
 * Turns the client's one-line report of the device wall into a structure, and polls for a wanted
 * state. Each reading asks the client anew and parses the whole line with regular expressions.
 * Parts that do not match keep their empty defaults.
 */
#include "tests/support/wall_cells.h"

#include "tests/support/seamed_client.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QThread>

namespace orvane::test {

WallCells read_wall_cells(ChildProcess& client)
{
    const QString line = ask(client, "wall-cells", "[test-trace] wall-cells ");
    WallCells cells;
    cells.dragging = line.contains("dragging= true");
    cells.saving = line.contains("saving= true");
    // "held= 7:-10,20,160,90 " gives a 160 by 90 rectangle at (-10, 20); "held= none" does not
    // match and leaves it null.
    static const QRegularExpression held(QStringLiteral("held= \\d+:(-?\\d+),(-?\\d+),(\\d+),(\\d+) "));
    if (const QRegularExpressionMatch m = held.match(line); m.hasMatch())
        cells.held = QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
    static const QRegularExpression ticked(QStringLiteral("ticked= ([\\d,]*) cells="));
    cells.ticked = ticked.match(line).captured(1).split(',', Qt::SkipEmptyParts);
    static const QRegularExpression row(QStringLiteral("(\\d+):(-?\\d+),(-?\\d+),(\\d+),(\\d+)"));
    // Matching starts at "cells=" because the held tile has the same id:x,y,w,h form and would
    // otherwise count as a cell.
    for (auto it = row.globalMatch(line.mid(line.indexOf("cells="))); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        cells.order << m.captured(1);
        cells.rects[m.captured(1)] =
            QRect(m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt(), m.captured(5).toInt());
    }
    return cells;
}

WallCells wait_wall_cells(ChildProcess& client, const std::function<bool(const WallCells&)>& ready, int timeout_ms)
{
    WallCells cells = read_wall_cells(client);
    // A timeout also returns the last reading, so the caller must check it.
    for (QDeadlineTimer deadline(timeout_ms); !ready(cells) && !deadline.hasExpired(); QThread::msleep(50))
        cells = read_wall_cells(client);
    return cells;
}

}  // namespace orvane::test
