// SCTP tasks left running in a stopped WebRTC pipeline are released and
// freeing the pipeline returns: a decoder's stream task that still waits on
// its queue, and an encoder held out of the pipeline's stop. Two real SCTP
// associations in one pipeline, each encoder feeding the other association's
// decoder.
#include "tests/support/wait.h"
#include "transport/realtime/sctp_tasks.h"

#include <QString>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>

using orvane::test::wait_until;
using orvane::transport::release_sctp_tasks;
using orvane::transport::stop_elements_left_running;

namespace {

bool has_sctp()
{
    for (const char* name : {"sctpenc", "sctpdec"}) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (!factory)
            return false;
        gst_object_unref(factory);
    }
    return true;
}

GstPad* running_source_pad(GstElement* decoder)
{
    GstPad* found = nullptr;
    GstIterator* pads = gst_element_iterate_src_pads(decoder);
    GValue item = G_VALUE_INIT;
    while (!found && gst_iterator_next(pads, &item) == GST_ITERATOR_OK) {
        auto* pad = GST_PAD(g_value_get_object(&item));
        if (gst_pad_get_task_state(pad) == GST_TASK_STARTED)
            found = GST_PAD(gst_object_ref(pad));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(pads);
    return found;
}

void link_to_sink(GstElement* decoder, GstPad* pad, gpointer pipeline)
{
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(pipeline), sink);
    gst_element_sync_state_with_parent(sink);
    GstPad* input = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, input);
    gst_object_unref(input);
    (void)decoder;
}

void count_established(GstElement*, gboolean up, gpointer counter)
{
    if (up)
        ++*static_cast<std::atomic<int>*>(counter);
}

// Two real SCTP associations (ids first and first + 1) in one pipeline, each
// encoder ("a_out", "b_out") feeding the other association's decoder ("b_in",
// "a_in").
GstElement* association_pair(int first)
{
    const QString launch = QStringLiteral("sctpenc name=a_out sctp-association-id=%1 remote-sctp-port=5000 "
                                          "! sctpdec name=b_in sctp-association-id=%2 local-sctp-port=5000 "
                                          "sctpenc name=b_out sctp-association-id=%2 remote-sctp-port=5000 "
                                          "! sctpdec name=a_in sctp-association-id=%1 local-sctp-port=5000")
                               .arg(first)
                               .arg(first + 1);
    return gst_parse_launch(launch.toUtf8().constData(), nullptr);
}

// Plays the pipeline; true once both associations are up.
bool play_until_established(GstElement* pipeline)
{
    std::atomic<int> established{0};
    GstElement* encoders[] = {gst_bin_get_by_name(GST_BIN(pipeline), "a_out"),
                              gst_bin_get_by_name(GST_BIN(pipeline), "b_out")};
    for (GstElement* encoder : encoders)
        g_signal_connect(encoder, "sctp-association-established", G_CALLBACK(count_established), &established);
    const bool up = gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE &&
                    wait_until([&] { return established.load() == 2; }, 10000);
    for (GstElement* encoder : encoders) {
        g_signal_handlers_disconnect_by_data(encoder, &established);
        gst_object_unref(encoder);
    }
    return up;
}

// Freed on another thread: a task left waiting would keep it from returning.
bool frees_in_time(GstElement* pipeline)
{
    auto freed = std::async(std::launch::async, [pipeline] {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    });
    return freed.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

class SctpTasks : public ::testing::Test {
protected:
    void SetUp() override
    {
        gst_init(nullptr, nullptr);
        if (!has_sctp())
            GTEST_SKIP() << "GStreamer's sctp elements are not installed";
    }
};

TEST_F(SctpTasks, ARunningStreamTaskIsReleasedAndFreeingThePipelineReturns)
{
    GstElement* pipeline = association_pair(4101);
    ASSERT_NE(pipeline, nullptr);
    GstElement* sender = gst_bin_get_by_name(GST_BIN(pipeline), "a_out");
    GstElement* receiver = gst_bin_get_by_name(GST_BIN(pipeline), "b_in");
    g_signal_connect(receiver, "pad-added", G_CALLBACK(link_to_sink), pipeline);
    ASSERT_TRUE(play_until_established(pipeline));

    // A message on stream 1 makes the receiver's source pad and its task.
    GstPad* stream = gst_element_request_pad(sender, gst_element_get_pad_template(sender, "sink_%u"), "sink_1",
                                             nullptr);
    ASSERT_NE(stream, nullptr);
    gst_pad_send_event(stream, gst_event_new_stream_start("sctp-test"));
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_BYTES);
    gst_pad_send_event(stream, gst_event_new_segment(&segment));
    const char text[] = "hello";
    ASSERT_EQ(gst_pad_chain(stream, gst_buffer_new_memdup(text, std::strlen(text))), GST_FLOW_OK);
    GstPad* task_pad = nullptr;
    ASSERT_TRUE(wait_until([&] { return (task_pad = running_source_pad(receiver)) != nullptr; }, 10000));

    // A pipeline without the element, and none at all, are left alone.
    GstElement* plain = gst_parse_launch("fakesrc ! fakesink", nullptr);
    EXPECT_EQ(release_sctp_tasks(plain), 0);
    gst_object_unref(plain);
    EXPECT_EQ(release_sctp_tasks(nullptr), 0);

    EXPECT_EQ(release_sctp_tasks(pipeline), 1);
    EXPECT_TRUE(wait_until([&] { return gst_pad_get_task_state(task_pad) != GST_TASK_STARTED; }, 5000));
    EXPECT_EQ(release_sctp_tasks(pipeline), 0);

    gst_object_unref(task_pad);
    gst_object_unref(stream);
    gst_object_unref(sender);
    gst_object_unref(receiver);
    EXPECT_TRUE(frees_in_time(pipeline));
}

TEST_F(SctpTasks, AnEncoderHeldOutOfTheStopIsStoppedAndFreeingThePipelineReturns)
{
    GstElement* pipeline = association_pair(4201);
    ASSERT_NE(pipeline, nullptr);
    GstElement* sender = gst_bin_get_by_name(GST_BIN(pipeline), "a_out");
    ASSERT_TRUE(play_until_established(pipeline));

    // The way webrtcbin holds its encoder until the DTLS transport is up:
    // the pipeline stops around it, and its sending task waits on its queue.
    gst_element_set_locked_state(sender, TRUE);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    GstPad* sending = gst_element_get_static_pad(sender, "src");
    ASSERT_EQ(gst_pad_get_task_state(sending), GST_TASK_STARTED);

    EXPECT_EQ(stop_elements_left_running(pipeline), 1);
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(sender, &state, nullptr, 0);
    EXPECT_EQ(state, GST_STATE_NULL);
    EXPECT_NE(gst_pad_get_task_state(sending), GST_TASK_STARTED);
    EXPECT_EQ(stop_elements_left_running(pipeline), 0);
    EXPECT_EQ(release_sctp_tasks(pipeline), 0);

    gst_object_unref(sending);
    gst_object_unref(sender);
    EXPECT_TRUE(frees_in_time(pipeline));
}

}  // namespace
