#pragma once

#include "core/client_exception.h"
#include "media/d3d11_video_device.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <vector>

namespace orvane::media {

// Proves once, on the GUI thread, that the hardware video path works: a
// capable probe device, the embedded two-picture clip decoded into two
// distinct NV12 slices of it, shader samples of both planes equal to the
// clip's known colours, and the composition resources. ready hands out the
// probe device; unsupported means no hardware path; failed is fatal.
DeviceCheck run_startup_preflight(QSize size);

// A failure of step `step` with the exception filled so far.
DeviceCheck make_preflight_failure(const QString& message, int state, std::int32_t hresult, int step,
                                   const core::ClientException& exception);

// The decode and sampling steps (21 to 33) on the probe device; runs on the
// probe's execution thread. Returns ready to go on.
DeviceCheck preflight_decode_and_sample(const std::shared_ptr<D3d11VideoDevice>& probe,
                                        core::ClientException& exception);

// The embedded clip's access units and the B, G, R, A each picture's centre
// must sample to.
struct PreflightClip {
    std::vector<QByteArray> units;
    std::vector<std::array<int, 4>> expected;
};
PreflightClip preflight_clip();

// Tests only: another clip (for instance a truncated one) and another FFmpeg
// folder; empty values restore the embedded clip and the program's folder.
void set_preflight_clip_for_tests(const PreflightClip& clip);
void set_preflight_runtime_dir_for_tests(const QString& dir);

}  // namespace orvane::media
