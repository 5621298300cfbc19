#pragma once

#include <QObject>

#include <cstdint>
#include <functional>

namespace orvane::media {

// The four long-lived threads "D3D11 video presentation and screenshot" that
// serve the video devices. Work reaches slot i by invoking a function on its
// context object. Null while the execution threads do not exist, and for an
// index above 3. Any thread.
QObject* video_execution_context(std::uint64_t index);

// Creates the one set of execution threads as a child of parent (the
// application object) unless it exists. Returns the owning object; deleting
// it stops the slots 3, 2, 1, 0 after their queued work has run.
QObject* start_video_execution(QObject* parent);

// Runs work on slot index's thread: directly when already there, otherwise
// with a blocking queued call. False when the slot does not exist.
bool run_on_execution_thread(std::uint64_t index, const std::function<void()>& work);

}  // namespace orvane::media
