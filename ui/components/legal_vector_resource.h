#pragma once

#include <QBrush>
#include <QByteArray>
#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>
#include <QRectF>
#include <QSize>
#include <QTransform>

#include <vector>

class QPainter;

namespace orvane::ui::components {

// One page of a legal document as a list of drawing operations: filled and
// stroked outlines, pixmaps and images, each with its own transform, pen,
// brush and clip. Painting onto this device records such a list (text is
// counted, never recorded); load_page reads one from a page's compressed
// drawing list ("LVR4") and draw_page replays it scaled onto a painter.
class LegalVectorResource : public QPaintDevice {
public:
    struct Operation {
        QPainterPath path;
        QPainterPath clip_path;
        QTransform transform;
        QPen pen;
        QBrush brush;
        QImage image;
        QPixmap pixmap;
        QRectF target;
        QRectF source;
        double opacity = 1.0;
        int composition_mode = 0;
        int render_hints = 0;
        int conversion_flags = 0;
        bool clipping = false;
        int kind = 0;  // 0 path, 1 pixmap, 2 image
    };

    // Records what a painter draws on the device.
    class Engine : public QPaintEngine {
    public:
        Engine();
        ~Engine() override;

        bool begin(QPaintDevice* device) override;
        bool end() override;
        void updateState(const QPaintEngineState& state) override;
        void drawPath(const QPainterPath& path) override;
        void drawPixmap(const QRectF& target, const QPixmap& pixmap, const QRectF& source) override;
        void drawTextItem(const QPointF& point, const QTextItem& item) override;
        void drawImage(const QRectF& target, const QImage& image, const QRectF& source,
                       Qt::ImageConversionFlags flags = Qt::AutoColor) override;
        Type type() const override;

        std::vector<Operation> operations;
        int text_items = 0;

    private:
        Operation from_painter(int kind) const;
    };

    LegalVectorResource();
    ~LegalVectorResource() override;

    QPaintEngine* paintEngine() const override;
    // The size a painter sees; invalid (0 x 0) until set.
    void set_size(const QSize& size) { size_ = size; }

    // Replaces the operations with the decoded drawing list of `payload`;
    // true when the page can be drawn.
    bool load_page(const QByteArray& payload);
    // Draws the operations so that `page_rect` fills `target` (fit mode 1:
    // uniformly scaled and centred; otherwise stretched), skipping those
    // that cannot touch `exposed`. The painter's state is left as it was.
    void draw_page(QPainter& painter, const QRectF& page_rect, int fit_mode, const QRectF& target,
                   const QRectF& exposed);

    const std::vector<Operation>& operations() const { return engine_.operations; }
    int text_item_count() const { return engine_.text_items; }
    // Operations the last draw_page drew.
    int drawn_count() const { return drawn_; }

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    mutable Engine engine_;
    QSize size_;
    int drawn_ = 0;
};

// The producer's side: the compressed drawing list of `operations`, paths
// and styles pooled.
QByteArray encode_legal_page(const std::vector<LegalVectorResource::Operation>& operations);

// One page record of a document file.
struct LegalPageRecord {
    QSize page_size;
    QRectF page_rect;
    int fit_mode = 0;
    QByteArray payload;
};
// A whole document file: "VKRD", version 3, the page records.
QByteArray encode_legal_document(const std::vector<LegalPageRecord>& pages);

}  // namespace orvane::ui::components
