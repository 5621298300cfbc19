/*
 * Checks what reaches the diagnostic journal when a view reports trouble. The first test sends one
 * decode report per step name through make_view_exception() and apply_media_failure(), then reads
 * the events with code 6 back from a journal of its own and compares them field by field. The
 * second looks at the returned event directly, without a journal, to see which source the device
 * key is hashed from.
 */
#include "ui/video/view_events.h"

#include "ui/control/tests/surface_fixture.h"

#include <QObject>

#include <gtest/gtest.h>

namespace orvane::ui {
namespace {

using Event = transport::RuntimeDiagnosticEvent;

TEST(ViewEvents, FailureRecordsFillTheEventByStep)
{
    // The journal must be open before the loop below, since the events are read back from its
    // directory.
    test::SurfaceJournal journal;
    ASSERT_TRUE(journal.opened);
    struct Case {
        const char* step;
        std::optional<int> decode_step;
        bool nal;
        std::optional<int> error_code;
    };
    // A step name selects the fields: "send" reports send_result -11, "receive" reports
    // receive_result -22. "mystery" has no step number yet keeps the packet fields, while
    // "runtime" and "" drop them.
    const Case cases[] = {
        {"runtime", 1, false, std::nullopt},
        {"send", 5, true, -11},
        {"receive", 6, true, -22},
        {"scaler", 9, true, std::nullopt},
        {"mystery", std::nullopt, true, std::nullopt},
        {"", std::nullopt, false, std::nullopt},
    };
    QObject view;
    view.setProperty("deviceId", "dev-7");
    for (const Case& c : cases) {
        media::DecodeReport failure;
        failure.step = c.step;
        failure.nal_type = 5;
        failure.packet_bytes = 321;
        failure.send_result = -11;
        failure.receive_result = -22;
        failure.message = QString("broken %1").arg(c.step);
        apply_media_failure(make_view_exception(Event::ControlRuntime, Event::VideoDecodeFailed, &view, {}), failure);
    }
    const QList<QJsonObject> events = journal.events(6);
    // An assertion, because the loop indexes cases by event position and a surplus event would
    // read past the array.
    ASSERT_EQ(events.size(), int(std::size(cases)));
    for (int i = 0; i < events.size(); ++i) {
        const QJsonObject& e = events[i];
        const Case& c = cases[i];
        SCOPED_TRACE(c.step);
        EXPECT_EQ(e.value("error_text").toString(), QString("broken %1").arg(c.step));
        EXPECT_EQ(e.value("view_kind").toInt(), 2);
        EXPECT_EQ(e.value("device_key").toString(), transport::message_hash("dev-7"));
        EXPECT_EQ(e.contains("decode_step"), c.decode_step.has_value());
        if (c.decode_step) {
            EXPECT_EQ(e.value("decode_step").toInt(), *c.decode_step);
        }
        EXPECT_EQ(e.contains("nal_type"), c.nal);
        EXPECT_EQ(e.contains("packet_bytes"), c.nal);
        EXPECT_EQ(e.contains("error_code"), c.error_code.has_value());
        if (c.error_code) {
            EXPECT_EQ(e.value("error_code").toInt(), *c.error_code);
        }
    }
}

TEST(ViewEvents, KeyTextWinsOverTheDeviceProperty)
{
    QObject tile;
    tile.setProperty("deviceId", "from-property");
    EXPECT_EQ(make_view_exception(1, 5, &tile, {}).device_key, transport::message_hash("from-property"));
    EXPECT_EQ(make_view_exception(1, 5, &tile, "given").device_key, transport::message_hash("given"));
    EXPECT_EQ(make_view_exception(1, 5, &tile, {}).view_kind, 1);
    QObject bare;
    EXPECT_EQ(make_view_exception(2, 5, &bare, {}).device_key, QString());
}

}  // namespace
}  // namespace orvane::ui
