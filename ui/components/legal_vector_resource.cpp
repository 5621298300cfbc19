/*
 * Records, stores and replays pages as lists of drawing operations. A painter on the device feeds
 * the engine, which appends one operation per drawing call; the encoder turns such a list into a
 * compressed payload with shared pools of paths and styles. load_page reverses that into the same
 * engine list, and draw_page replays it under a page-to-target transform, leaving out what lies
 * outside the exposed area. Reader and writer share the stream settings in prepare and must keep
 * the same field order.
 */
#include "ui/components/legal_vector_resource.h"

#include <QBuffer>
#include <QDataStream>
#include <QHash>
#include <QPainter>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace orvane::ui::components {

namespace {

constexpr qint32 kPageMagic = 0x4C565234;  // "LVR4"
constexpr qint32 kFileMagic = 0x564B5244;  // "VKRD"
constexpr qint32 kFileVersion = 3;
// The fewest bytes an entry of each pool can take: an empty path, an empty
// style array, an operation without an image block.
constexpr qint64 kMinPathBytes = 4;
constexpr qint64 kMinStyleBytes = 4;
// Three 32-bit numbers, a transform of nine doubles and two rectangles of four doubles: 12 + 72 +
// 64 = 148 bytes.
constexpr qint64 kMinOperationBytes = 3 * 4 + 9 * 8 + 2 * 32;

void prepare(QDataStream& stream)
{
    stream.setVersion(QDataStream::Qt_5_15);
    stream.setByteOrder(QDataStream::BigEndian);
    stream.setFloatingPointPrecision(QDataStream::DoublePrecision);
}

qint64 bytes_left(const QDataStream& stream)
{
    return stream.device() ? stream.device()->bytesAvailable() : 0;
}

// Serialises what operations can share; path, transform, rectangles and pixels stay outside. The
// bytes also serve as the pool key, so two operations share a style when these fields are written
// identically. load_page reads the fields back in this order.
QByteArray style_blob(const LegalVectorResource::Operation& op)
{
    QByteArray blob;
    QDataStream out(&blob, QIODevice::WriteOnly);
    prepare(out);
    out << op.clip_path << op.pen << op.brush << op.opacity << qint32(op.composition_mode) << qint32(op.render_hints)
        << qint32(op.conversion_flags) << op.clipping;
    return blob;
}

// Reads an image block into `op`; false when the block is malformed or the
// image cannot be made (checked before anything is allocated for it).
bool read_image(QDataStream& in, LegalVectorResource::Operation& op)
{
    QSize size;
    qint32 format = 0;
    double ratio = 1;
    QVector<quint32> colours;
    in >> size >> format >> ratio >> colours;
    QByteArray bits;
    in >> bits;
    if (in.status() != QDataStream::Ok)
        return false;
    // The range check precedes the cast, so a number outside the enum never reaches toPixelFormat.
    if (format <= QImage::Format_Invalid || format >= QImage::NImageFormats || size.width() <= 0 ||
        size.height() <= 0)
        return false;
    const int depth = QImage::toPixelFormat(QImage::Format(format)).bitsPerPixel();
    // Rows are padded to whole 32-bit words: 10 pixels at 24 bits are 240 bits, rounded up to 8
    // words, so 32 bytes instead of 30.
    const qint64 line = ((qint64(size.width()) * depth + 31) / 32) * 4;
    const qint64 total = line * size.height();
    if (depth <= 0 || line > std::numeric_limits<int>::max() || total > std::numeric_limits<int>::max() ||
        total != bits.size())
        return false;
    QImage image(size, QImage::Format(format));
    // The pixels are copied as one block below, which is right only if QImage chose the same row
    // length and total size as the stored data.
    if (image.isNull() || image.bytesPerLine() != line || image.sizeInBytes() != total)
        return false;
    std::memcpy(image.bits(), bits.constData(), std::size_t(total));
    image.setDevicePixelRatio(ratio);
    if (!colours.isEmpty())
        image.setColorTable(QVector<QRgb>(colours.begin(), colours.end()));
    // Relies on the caller having set op.kind before the call; kind 1 becomes a pixmap, and the
    // other accepted kind stays an image.
    if (op.kind == 1)
        op.pixmap = QPixmap::fromImage(image);
    else
        op.image = image;
    return true;
}

// Writes the fields in the order read_image expects: size, format, pixel ratio, colour table, then
// the rows with their padding.
void write_image(QDataStream& out, const QImage& image)
{
    out << image.size() << qint32(image.format()) << image.devicePixelRatio();
    const QVector<QRgb> table = image.colorTable();
    out << QVector<quint32>(table.begin(), table.end());
    out << QByteArray(reinterpret_cast<const char*>(image.constBits()), int(image.sizeInBytes()));
}

}  // namespace

// --- Engine ---------------------------------------------------------------------

LegalVectorResource::Engine::Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}

LegalVectorResource::Engine::~Engine() = default;

bool LegalVectorResource::Engine::begin(QPaintDevice*)
{
    setActive(true);
    return true;
}

bool LegalVectorResource::Engine::end()
{
    setActive(false);
    return true;
}

// Nothing is tracked here, because from_painter asks the painter for its complete state at each
// recorded call.
void LegalVectorResource::Engine::updateState(const QPaintEngineState&) {}

LegalVectorResource::Operation LegalVectorResource::Engine::from_painter(int kind) const
{
    Operation op;
    const QPainter* p = painter();
    op.kind = kind;
    op.transform = p->worldTransform();
    op.pen = p->pen();
    op.brush = p->brush();
    op.opacity = p->opacity();
    op.composition_mode = int(p->compositionMode());
    op.render_hints = int(p->renderHints());
    op.clipping = p->hasClipping();
    // clipPath() is given in the logical coordinates of the current transform, so a replay has to
    // set the transform before the clip. Without clipping the path stays empty.
    if (op.clipping)
        op.clip_path = p->clipPath();
    return op;
}

void LegalVectorResource::Engine::drawPath(const QPainterPath& path)
{
    Operation op = from_painter(0);
    op.path = path;
    operations.push_back(std::move(op));
}

void LegalVectorResource::Engine::drawPixmap(const QRectF& target, const QPixmap& pixmap, const QRectF& source)
{
    Operation op = from_painter(1);
    op.pixmap = pixmap;
    op.target = target;
    op.source = source;
    operations.push_back(std::move(op));
}

void LegalVectorResource::Engine::drawTextItem(const QPointF&, const QTextItem&)
{
    // The count matters beyond statistics: load_page reports failure while it is not zero.
    ++text_items;
}

void LegalVectorResource::Engine::drawImage(const QRectF& target, const QImage& image, const QRectF& source,
                                            Qt::ImageConversionFlags flags)
{
    Operation op = from_painter(2);
    op.image = image;
    op.target = target;
    op.source = source;
    op.conversion_flags = int(flags);
    operations.push_back(std::move(op));
}

QPaintEngine::Type LegalVectorResource::Engine::type() const
{
    return QPaintEngine::User;
}

// --- Device ---------------------------------------------------------------------

LegalVectorResource::LegalVectorResource() = default;

LegalVectorResource::~LegalVectorResource() = default;

QPaintEngine* LegalVectorResource::paintEngine() const
{
    // paintEngine() is const but must hand out a modifiable engine, hence the mutable member.
    return &engine_;
}

int LegalVectorResource::metric(PaintDeviceMetric metric) const
{
    switch (metric) {
    case PdmWidth: return size_.width();
    case PdmHeight: return size_.height();
    // Millimetres follow from 96 dots per inch: 960 pixels are 960 * 25.4 / 96 = 254 mm. The
    // default branch returns the same 96 for the resolution metrics.
    case PdmWidthMM: return qRound(size_.width() * 25.4 / 96);
    case PdmHeightMM: return qRound(size_.height() * 25.4 / 96);
    case PdmNumColors: return 16777216;
    case PdmDepth: return 32;
    case PdmDevicePixelRatio: return 1;
    // Qt passes this ratio as a fixed-point number in which 65536 stands for 1.0.
    case PdmDevicePixelRatioScaled: return 65536;
    default: return 96;
    }
}

// Reads the path pool, the style pool and then the operations, which refer to both by index. The
// old list is cleared first; a failure midway leaves the operations read so far in the list, so
// callers must go by the return value.
bool LegalVectorResource::load_page(const QByteArray& payload)
{
    std::vector<Operation>& ops = engine_.operations;
    ops.clear();
    // Data that cannot be uncompressed yields an empty array, and the header check below then
    // fails on the stream status.
    const QByteArray list = qUncompress(payload);
    QDataStream in(list);
    prepare(in);
    qint32 magic = 0;
    qint32 path_count = 0;
    in >> magic >> path_count;
    // The count is held against the bytes that remain before memory is reserved: 400 bytes allow
    // at most 100 paths. Zero is refused because even an image operation names a path entry.
    if (in.status() != QDataStream::Ok || magic != kPageMagic || path_count <= 0 ||
        path_count > bytes_left(in) / kMinPathBytes)
        return false;
    std::vector<QPainterPath> paths;
    paths.reserve(std::size_t(path_count));
    for (qint32 i = 0; i < path_count; ++i) {
        QPainterPath path;
        in >> path;
        if (in.status() != QDataStream::Ok)
            return false;
        paths.push_back(std::move(path));
    }

    qint32 style_count = 0;
    in >> style_count;
    if (in.status() != QDataStream::Ok || style_count <= 0 || style_count > bytes_left(in) / kMinStyleBytes)
        return false;
    std::vector<Operation> styles;
    styles.reserve(std::size_t(style_count));
    for (qint32 i = 0; i < style_count; ++i) {
        QByteArray blob;
        in >> blob;
        if (in.status() != QDataStream::Ok)
            return false;
        // A separate stream per style keeps a short or damaged one from reading into the data of
        // the next.
        QDataStream style(blob);
        prepare(style);
        Operation op;
        qint32 composition = 0;
        qint32 hints = 0;
        qint32 flags = 0;
        style >> op.clip_path >> op.pen >> op.brush >> op.opacity >> composition >> hints >> flags >> op.clipping;
        if (style.status() != QDataStream::Ok)
            return false;
        op.composition_mode = composition;
        op.render_hints = hints;
        op.conversion_flags = flags;
        styles.push_back(std::move(op));
    }

    qint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok || count <= 0 || count > bytes_left(in) / kMinOperationBytes)
        return false;
    ops.reserve(std::size_t(count));
    for (qint32 i = 0; i < count; ++i) {
        qint32 kind = 0;
        qint32 path = 0;
        qint32 style = 0;
        in >> kind >> path >> style;
        if (in.status() != QDataStream::Ok || path < 0 || path >= path_count || style < 0 || style >= style_count)
            return false;
        // The pooled style is the starting point, and the fields of this operation are laid over
        // it. The copy is cheap because Qt's paths, pens and brushes share their data. kind must
        // be in place before read_image runs.
        Operation op = styles[std::size_t(style)];
        op.path = paths[std::size_t(path)];
        op.kind = kind;
        in >> op.transform >> op.target >> op.source;
        if (kind != 0) {
            if ((kind != 1 && kind != 2) || !read_image(in, op))
                return false;
        }
        if (in.status() != QDataStream::Ok)
            return false;
        ops.push_back(std::move(op));
    }
    return !ops.empty() && engine_.text_items == 0;
}

void LegalVectorResource::draw_page(QPainter& painter, const QRectF& page_rect, int fit_mode, const QRectF& target,
                                    const QRectF& exposed)
{
    drawn_ = 0;
    const QTransform base = painter.worldTransform();
    const double base_opacity = painter.opacity();
    // Device pixels per unit of the caller's coordinates: a painter scaled by 2 both ways has
    // determinant 4, so s is 2.
    const double s = std::sqrt(std::abs(painter.deviceTransform().determinant()));
    painter.save();
    QTransform local;
    // A 100 x 200 page in a 300 x 300 target becomes 150 x 300, scaled by 1.5 and shifted right by
    // 75. The other branch would scale it by 3 across and 1.5 down.
    if (fit_mode == 1) {
        const QSizeF fitted = page_rect.size().scaled(target.size(), Qt::KeepAspectRatio);
        local.translate(target.x() + (target.width() - fitted.width()) * 0.5,
                        target.y() + (target.height() - fitted.height()) * 0.5);
        local.scale(fitted.width() / page_rect.width(), fitted.height() / page_rect.height());
    } else {
        local.translate(target.x(), target.y());
        local.scale(target.width() / page_rect.width(), target.height() / page_rect.height());
    }
    // Comes last in code but acts first on a point: the page rectangle's corner moves to the
    // origin before scaling and placing.
    local.translate(-page_rect.left(), -page_rect.top());
    const QTransform page = local * base;
    // Takes the caller's own transform out again, because `exposed` is given in the caller's
    // coordinates, not in device pixels.
    const QTransform to_exposed = page * base.inverted();

    for (const Operation& op : engine_.operations) {
        const QTransform m = op.transform * to_exposed;
        // The control point rectangle always encloses the curve and costs less than its exact
        // bounds; being too large merely draws something unseen.
        const QRectF bounds = m.mapRect(op.kind == 0 ? op.path.controlPointRect() : op.target);
        // Two device pixels of slack for antialiasing. It also gives a horizontal or vertical
        // line's flat bounds some area, without which intersects() would be false.
        double margin = s > 0 ? 2 / s : 2;
        if (op.kind == 0 && op.pen.style() != Qt::NoPen) {
            const double width = op.pen.widthF() > 0 ? op.pen.widthF() : 1;
            // A cosmetic pen keeps its width in device pixels, so it is divided by s. For others
            // the root of the squared matrix entries is an upper bound on the stretch in any
            // direction: a uniform scale of 2 gives 2.83.
            const double factor = op.pen.isCosmetic()
                                      ? (s > 0 ? 1 / s : 1)
                                      : std::sqrt(m.m11() * m.m11() + m.m12() * m.m12() + m.m21() * m.m21() +
                                                  m.m22() * m.m22());
            margin += std::max(op.pen.miterLimit(), 2.0) * width * factor;
        }
        if (!bounds.adjusted(-margin, -margin, margin, margin).intersects(exposed))
            continue;
        // The clip is the one setting the next operation does not overwrite, so saving and
        // restoring is needed just for clipped operations.
        if (op.clipping)
            painter.save();
        // Replaces the world transform instead of adding to it; `page` already contains the
        // caller's transform.
        painter.setWorldTransform(op.transform * page);
        painter.setPen(op.pen);
        painter.setBrush(op.brush);
        painter.setOpacity(base_opacity * op.opacity);
        painter.setCompositionMode(QPainter::CompositionMode(op.composition_mode));
        const QPainter::RenderHints hints(op.render_hints);
        // Switching hints on does not switch others off, so the current ones are cleared first.
        // Equal sets skip both calls.
        if (painter.renderHints() != hints) {
            painter.setRenderHints(painter.renderHints(), false);
            painter.setRenderHints(hints, true);
        }
        // Intersecting keeps the clip the caller had already set on the painter.
        if (op.clipping)
            painter.setClipPath(op.clip_path, Qt::IntersectClip);
        if (op.kind == 0)
            painter.drawPath(op.path);
        else if (op.kind == 1)
            painter.drawPixmap(op.target, op.pixmap, op.source);
        else
            painter.drawImage(op.target, op.image, op.source, Qt::ImageConversionFlags(op.conversion_flags));
        if (op.clipping)
            painter.restore();
        ++drawn_;
    }
    painter.restore();
}

// --- Encoding -------------------------------------------------------------------

QByteArray encode_legal_page(const std::vector<LegalVectorResource::Operation>& operations)
{
    QVector<QByteArray> paths;
    // Maps serialised bytes to a pool position. Outlines A, B, A store two entries and give the
    // operations the indices 0, 1 and 0.
    QHash<QByteArray, qint32> path_index;
    QVector<QByteArray> styles;
    QHash<QByteArray, qint32> style_index;
    QByteArray body;
    // Operations go into a buffer of their own, since the pools must precede them in the list but
    // are complete only after the loop.
    QDataStream ops(&body, QIODevice::WriteOnly);
    prepare(ops);
    for (const LegalVectorResource::Operation& op : operations) {
        QByteArray path;
        QDataStream path_out(&path, QIODevice::WriteOnly);
        prepare(path_out);
        path_out << op.path;
        if (!path_index.contains(path)) {
            path_index.insert(path, qint32(paths.size()));
            paths << path;
        }
        const QByteArray style = style_blob(op);
        if (!style_index.contains(style)) {
            style_index.insert(style, qint32(styles.size()));
            styles << style;
        }
        ops << qint32(op.kind) << path_index.value(path) << style_index.value(style) << op.transform << op.target
            << op.source;
        if (op.kind == 1)
            write_image(ops, op.pixmap.toImage());
        else if (op.kind != 0)
            write_image(ops, op.image);
    }
    QByteArray list;
    QDataStream out(&list, QIODevice::WriteOnly);
    prepare(out);
    out << kPageMagic << qint32(paths.size());
    // Paths are written raw because a serialised path carries its own element count; styles go out
    // as byte arrays with a length in front, which load_page needs to split them.
    for (const QByteArray& path : paths)
        out.writeRawData(path.constData(), path.size());
    out << qint32(styles.size());
    for (const QByteArray& style : styles)
        out << style;
    out << qint32(operations.size());
    out.writeRawData(body.constData(), body.size());
    return qCompress(list, 9);
}

QByteArray encode_legal_document(const std::vector<LegalPageRecord>& pages)
{
    QByteArray file;
    QDataStream out(&file, QIODevice::WriteOnly);
    prepare(out);
    // The dialog reads this same header and record order. An empty page list gives a count of 0,
    // which it treats as a failed read.
    out << kFileMagic << kFileVersion << qint32(pages.size());
    for (const LegalPageRecord& page : pages)
        out << page.page_size << page.page_rect << qint32(page.fit_mode) << page.payload;
    return file;
}

}  // namespace orvane::ui::components
