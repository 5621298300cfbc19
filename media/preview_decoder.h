#pragma once

#include "media/decoded_frame.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace orvane::media {

class D3d11VideoDevice;

// Decodes the H.264 stream of one live preview tile, one packet at a time in
// arrival order, dropping nothing while open. With a session device it
// decodes on that device's video execution thread and hands every GPU frame
// straight to the native-frame callback; without one it decodes on the
// process-wide preview pool into a full-size picture and a picture turned and
// scaled for the tile. Results reach the owner on its thread in packet order.
class PreviewDecoder : public QObject {
public:
    struct DisplayTarget {
        QSize size;
        double device_pixel_ratio = 1.0;
        bool landscape = false;

        bool operator==(const DisplayTarget& o) const
        {
            return size == o.size && device_pixel_ratio == o.device_pixel_ratio && landscape == o.landscape;
        }
        bool operator!=(const DisplayTarget& o) const { return !(*this == o); }
    };

    struct Result {
        QByteArray packet;
        bool has_frame = false;
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::vector<std::uint8_t> pixels;  // RGB32 rows of width * 4 bytes (CPU mode)
        DecodeReport diagnostics;
        QString error;  // set only when the stream failed for good
        QImage image;
        QImage display_image;
        DisplayTarget target;

        // Builds image (once) and display_image for target.
        void render_images(const DisplayTarget& for_target);
    };

    struct State;

    explicit PreviewDecoder(std::shared_ptr<D3d11VideoDevice> device);
    ~PreviewDecoder() override;

    // Pushes packets from any thread; harmless after the decoder is gone.
    std::function<void(QByteArray)> packet_sink() const;
    void submit(QByteArray packet);
    void set_display_target(QSize size, double device_pixel_ratio, bool landscape);
    void set_result_callback(std::function<void(Result)> callback);
    void set_native_frame_callback(std::function<void(NativeVideoFrame)> callback);
    // Called on this object's thread when decoding fell so far behind that
    // it skips to the next IDR picture: the stream's sender should send one.
    void set_keyframe_request_callback(std::function<void()> callback);
    NativeVideoFrame last_frame() const;
    // The full picture of a hardware frame; null for an empty frame or a
    // failed read-back.
    QImage capture_image(const NativeVideoFrame& frame) const;

    // Observation points for tests: a decode job starting (true) and ending
    // after its result was posted (false), the hardware resources being
    // released, a re-render being requested.
    struct TestHooks {
        std::function<void(bool)> job;
        std::function<void()> released;
        std::function<void()> rerender;
    };
    static void set_test_hooks(TestHooks hooks);

private:
    friend struct State;
    void queue_result(const std::shared_ptr<Result>& result, std::int32_t generation, std::uint64_t posted_ns);
    void deliver_results();
    void request_rerender(const std::shared_ptr<Result>& result);

    std::shared_ptr<State> state_;
    QList<std::shared_ptr<Result>> pending_results_;
    std::function<void(Result)> result_callback_;
    std::function<void()> keyframe_request_callback_;
    DisplayTarget target_;
    bool delivering_ = false;
};

}  // namespace orvane::media
