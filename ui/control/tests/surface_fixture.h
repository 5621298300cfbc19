#pragma once

#include "app/platform/diagnostic_journal.h"
#include "app/platform/tests/journal_test_util.h"
#include "tests/support/test_env.h"
#include "ui/control/control_surface.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

namespace orvane::test {

// Knobs of a device whose peer answers the offer, with the peer's own knobs.
inline QJsonObject peer_knobs(const QJsonObject& peer = {})
{
    QJsonObject knobs;
    knobs.insert("reactions", QJsonObject{{"offer", QJsonArray{QJsonObject{{"answer", "peer"}}}}});
    knobs.insert("peer", peer);
    return knobs;
}

// A journal of its own so that tests read the surface's runtime events.
struct SurfaceJournal {
    SurfaceJournal() { opened = platform::open_diagnostic_journal(dir.filePath("journal"), "run-c"); }
    QList<QJsonObject> events(int code = -1) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject& e : journal_events(dir.filePath("journal")))
            if (code < 0 || e.value("event_code").toInt() == code)
                out << e;
        return out;
    }
    IsolatedEnvironment env;
    QTemporaryDir dir;
    bool opened = false;
};

}  // namespace orvane::test
