#include "transport/realtime/sctp_tasks.h"

#include <QDebug>
#include <QString>

namespace orvane::transport {

namespace {

// Calls visit for each item of the iterator, starting over after a resync.
template <typename Visit>
void for_each(GstIterator* iterator, Visit visit)
{
    GValue item = G_VALUE_INIT;
    for (bool done = false; !done;) {
        switch (gst_iterator_next(iterator, &item)) {
        case GST_ITERATOR_OK:
            visit(g_value_get_object(&item));
            g_value_reset(&item);
            break;
        case GST_ITERATOR_RESYNC:
            gst_iterator_resync(iterator);
            break;
        default:
            done = true;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(iterator);
}

// Calls visit for each element of the pipeline, nested bins included; a
// null pipeline or one that is no bin has none.
template <typename Visit>
void for_each_element(GstElement* pipeline, Visit visit)
{
    if (!pipeline || !GST_IS_BIN(pipeline))
        return;
    for_each(gst_bin_iterate_recurse(GST_BIN(pipeline)),
             [&](gpointer object) { visit(GST_ELEMENT(object)); });
}

bool is_sctp_decoder(GstElement* element)
{
    GstElementFactory* factory = gst_element_get_factory(element);
    return factory && g_strcmp0(GST_OBJECT_NAME(factory), "sctpdec") == 0;
}

}  // namespace

int stop_elements_left_running(GstElement* pipeline)
{
    int stopped = 0;
    for_each_element(pipeline, [&](GstElement* element) {
        GstState state = GST_STATE_VOID_PENDING;
        gst_element_get_state(element, &state, nullptr, 0);
        if (state == GST_STATE_NULL)
            return;
        gst_element_set_locked_state(element, FALSE);
        gst_element_set_state(element, GST_STATE_NULL);
        ++stopped;
        qInfo().noquote() << "[rtc-native] element left running stopped element=" << GST_OBJECT_NAME(element)
                          << "state=" << gst_element_state_get_name(state);
    });
    return stopped;
}

int release_sctp_tasks(GstElement* pipeline)
{
    int released = 0;
    for_each_element(pipeline, [&](GstElement* element) {
        if (!is_sctp_decoder(element))
            return;
        for_each(gst_element_iterate_src_pads(element), [&](gpointer pad_object) {
            auto* pad = GST_PAD(pad_object);
            if (gst_pad_get_task_state(pad) != GST_TASK_STARTED)
                return;
            // The pad's handler flushes its queue before passing the event
            // upstream, where pads already stopped refuse it: the result
            // says nothing about the queue.
            gst_pad_send_event(pad, gst_event_new_flush_start());
            ++released;
            qInfo().noquote() << "[rtc-native] stream task released element=" << GST_OBJECT_NAME(element)
                              << "pad=" << GST_OBJECT_NAME(pad);
        });
    });
    return released;
}

}  // namespace orvane::transport
