#pragma once

#include "sys/dcomp/composition.h"
#include "sys/dcomp/window_composition.h"

#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>

namespace orvane::sys {

class VideoRoot;

// The composition state of one top-level window.
struct WindowRecord {
    QWindow* window = nullptr;  // the key; the record goes when the window does
    QPointer<QWidget> widget;
    ComPtr<DCompDevice> device;
    ComPtr<DCompVisual> root_visual;
    QSharedPointer<QMutex> lock;  // the composition lock, shared with the device
    QPointer<VideoRoot> root;
    bool owns_device = true;  // false for a child window on its owner's device

    // Under `lock`: what the last commit shows, bottom to top.
    std::vector<DCompDevice::Shown> shown;
    // Under `lock`: the window's rounded clip.
    WindowClip clip;
    QRegion shape;
    QSize shape_size;
    WindowClipCalls calls;

    // Under `contents_mutex`: the swap chains in `shown`, for presents.
    std::mutex contents_mutex;
    std::set<const SwapChain*> contents;
    std::atomic<bool> update_queued{false};

    // Takes the last committed tree from the device; under `lock`.
    void take_committed();
    // One coalesced repaint of the root; any thread.
    void schedule_update();
};

// The record of a window, or null. GUI thread and presents.
std::shared_ptr<WindowRecord> find_record(QWindow* window);

}  // namespace orvane::sys
