// The tile's overlays: where the name strip, the badges, the key bar, the
// spinner and the debug overlay go for the tile's size, density (5, 10 or
// 15 tiles per portrait row) and orientation, and the glass under them.
#include "ui/preview/device_preview.h"

#include "app/diagnostics/paint_timing.h"
#include "app/diagnostics/preview_stage_table.h"
#include "ui/components/design_px.h"
#include "ui/components/line_label.h"
#include "ui/components/typography.h"
#include "ui/preview/preview_glass.h"
#include "ui/video/connection_spinner.h"
#include "ui/video/d3d_video/d3d_video.h"
#include "ui/video/stream_debug_overlay.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace orvane::ui {

namespace {

using components::scale_design_px;

// Percent of the tile's width, by column: landscape d = 15, d = 10, other;
// portrait d = 15, d = 10, other.
constexpr double kNameFactor[6] = {5.4, 4.6, 3.6, 6.6, 6.4, 5.6};
// Indexed by layout_column like the name factors. The meta line is hidden at density 15, so
// entries 0 and 3 only size a font that is not drawn.
constexpr double kMetaFactor[6] = {4.1, 3.8, 3.2, 5.0, 5.2, 5.0};
// Side padding of the strip, taken off both ends of the text row. In portrait at density 10 a 200
// px tile gets 200 * 5.2 / 100 = 10.4, rounded to 10 px per side.
constexpr double kPadX[6] = {4.7, 3.3, 2.6, 2.0, 5.2, 4.4};
// In landscape the top and bottom padding only add to the strip's height, because the texts are
// centred vertically there. In portrait the top value also places the name.
constexpr double kPadTop[6] = {1.2, 1.1, 1.7, 1.6, 3.9, 3.2};
constexpr double kPadBottom[6] = {1.2, 1.1, 1.7, 1.6, 2.8, 2.4};
// The space between name and meta: vertical in portrait, where they are stacked, and horizontal in
// landscape, where they share a row.
constexpr double kGap[6] = {2.3, 2.2, 2.2, 1.1, 1.0, 1.1};

// Upper limits in pixels. update_key_bar shrinks the bar to the strip when the strip is smaller.
constexpr int kKeyBarWidth = 124;
constexpr int kKeyBarHeight = 34;
constexpr double kGlassStrength = 7;

// Picks the entry in the six-entry factor tables. A density that is neither 15 nor 10 falls into
// the last column of its orientation, so the result stays within 0 to 5: landscape at 10 gives 1,
// portrait at 5 gives 5.
int layout_column(bool landscape, int density)
{
    return (landscape ? 0 : 3) + (density == 15 ? 0 : density == 10 ? 1 : 2);
}

// Halves go up for negative values too: 2.5 becomes 3 and -2.5 becomes -2, where std::round would
// give -3.
int round_half_up(double x)
{
    return int(std::floor(x + 0.5));
}

// Keeps paddings and gaps from vanishing on narrow tiles: 1.1 percent of 20 px is 0.22, which
// rounds to 0 and is lifted to 1.
int at_least_1(double x)
{
    return std::max(1, round_half_up(x));
}

// Only the presence of the variable counts, so setting it to 0 still turns the overlay on.
bool debug_overlay_wanted()
{
    return qEnvironmentVariableIsSet("ORVANE_DEBUG_OVERLAY");
}

// The kit's font at a pixel size; a tile too small for text keeps 1 px.
QFont tile_text_font(const QWidget* tile, double pixels, int weight)
{
    // The clamp works on real pixels, then the division by kDesignScale turns them into the unit
    // make_ui_font takes.
    return components::make_ui_font(tile, std::max(1.0, pixels) / components::kDesignScale, weight);
}

// relayout runs on every resize, and setFont makes Qt send change events and recompute hints, so
// an equal font is skipped.
void set_font_if_changed(QWidget* widget, const QFont& font)
{
    if (widget->font() != font)
        widget->setFont(font);
}

// An unknown tone, or the empty string of a property that was not set, ends up grey.
QColor tone_colour(const QString& tone)
{
    if (tone == QLatin1String("urgent"))
        return QColor(0xb2, 0x46, 0x3e);
    if (tone == QLatin1String("soon"))
        return QColor(0xa8, 0x85, 0x1a);
    return QColor(0x6b, 0x6b, 0x6b);
}

}  // namespace

// Creates the frames and labels that relayout uses without null checks, so it has to run before
// the first layout. Qt parents own everything made here, and hiding a frame hides the labels
// inside it.
void DevicePreview::build_overlays()
{
    info_overlay_ = new PreviewGlassFrame(this);
    info_overlay_->setObjectName(QStringLiteral("devicePreviewInfoOverlay"));
    expiry_badge_ = new PreviewGlassFrame(this);
    expiry_badge_->setObjectName(QStringLiteral("devicePreviewExpiryBadge"));
    // Clicks on the badge go through to the tile.
    expiry_badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
    share_badge_ = new PreviewGlassFrame(this);
    share_badge_->setObjectName(QStringLiteral("devicePreviewSharedBadge"));
    // Stays hidden until update_key_bar finds a share flag set outside key mode.
    share_badge_->hide();

    share_label_ = new PreviewShareLabel(share_badge_);
    share_label_->setObjectName(QStringLiteral("devicePreviewSharedBadgeText"));
    share_label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    share_label_->setStyleSheet(QStringLiteral("QLabel { color:#111; background:transparent; border:0; }"));

    remaining_label_ = new components::LineLabel(QString(), expiry_badge_);
    remaining_label_->setObjectName(QStringLiteral("devicePreviewRemaining"));
    remaining_label_->setStyleSheet(QStringLiteral("QLabel { background:transparent; border:0; }"));

    status_label_ = new QLabel(info_overlay_);
    status_label_->setObjectName(QStringLiteral("devicePreviewOnline"));
    // Plain text keeps Qt from reading markup into the string.
    status_label_->setTextFormat(Qt::PlainText);
    status_label_->hide();

    name_label_ = new components::LineLabel(QString(), info_overlay_);
    name_label_->setObjectName(QStringLiteral("devicePreviewName"));
    name_label_->setStyleSheet(QStringLiteral("QLabel { color:#111; background:transparent; border:0; }"));
    name_label_->set_elide(true);

    meta_label_ = new components::LineLabel(QString(), info_overlay_);
    meta_label_->setObjectName(QStringLiteral("devicePreviewMeta"));
    meta_label_->setStyleSheet(QStringLiteral("QLabel { color:#9a9a9a; background:transparent; border:0; }"));
    meta_label_->set_elide(true);

    number_label_ = new QLabel(this);
    number_label_->setObjectName(QStringLiteral("devicePreviewNumber"));
    number_label_->setTextFormat(Qt::PlainText);
    number_label_->hide();

    latency_label_ = new QLabel(QStringLiteral(" · 延迟 --ms"), info_overlay_);
    latency_label_->setObjectName(QStringLiteral("devicePreviewLatency"));
    latency_label_->setTextFormat(Qt::PlainText);
    latency_label_->hide();

    // The alignment is a start value for name and meta, which relayout sets again by orientation
    // and density; the remaining time keeps it. Mouse events on the texts fall through to the
    // widget below.
    for (components::LineLabel* label : {name_label_, meta_label_, remaining_label_}) {
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

// ---- layout --------------------------------------------------------------------

void DevicePreview::set_orientation(int orientation)
{
    // An unchanged orientation costs no layout. Otherwise the field has to be stored before
    // relayout, which reads it for the columns and for the decoders' display target.
    if (orientation == orientation_)
        return;
    orientation_ = orientation;
    relayout();
    // Layout alone does not turn the picture, so the last frame is submitted or scaled again for
    // the new orientation.
    present_last_frame();
}

// Density moves the strip and the badges but leaves the picture's size alone, so only the glass is
// taken again and no frame is presented.
void DevicePreview::set_density(int density)
{
    density_ = density;
    spinner_->set_density(density);
    relayout();
    refresh_backdrops();
}

// Takes all three values in one pass, so a change of density, orientation and size together does
// not lay the tile out once per setter. The fields are stored before resize because resizeEvent
// calls relayout, which reads them.
void DevicePreview::apply_wall_layout(int density, int orientation, const QSize& size)
{
    const bool changed = density != density_ || orientation != orientation_;
    density_ = density;
    orientation_ = orientation;
    spinner_->set_density(density);
    if (size != this->size()) {
        // Qt holds back the resize event of a hidden widget until it is about to be shown, so a
        // hidden tile lays out then.
        resize(size);  // the resize event lays out
    } else if (changed) {
        relayout();
        present_last_frame();
    }
}

bool DevicePreview::event(QEvent* event)
{
    const bool handled = QFrame::event(event);
    // Another screen can have another pixel ratio without any change in logical size. The scaled
    // picture, the display target and the glass mask depend on that ratio, and no resize event
    // would refresh them.
    if (event->type() == QEvent::ScreenChangeInternal) {
        relayout();
        present_last_frame();
    }
    return handled;
}

bool DevicePreview::eventFilter(QObject* watched, QEvent* event)
{
    // Raising the two frames sends the order change to them and not to the spinner, so this branch
    // does not trigger itself.
    if (watched == spinner_ && event->type() == QEvent::ZOrderChange) {
        // The strip and the badge stay above the spinner's card.
        info_overlay_->raise();
        expiry_badge_->raise();
    } else if (watched == debug_overlay_ && event->type() == QEvent::Show) {
        // relayout skips the debug overlay while it is hidden, so its place is computed when it
        // appears. A 300 x 60 tile gives it 284 px of width and min(64, 52) = 52 px of height.
        debug_overlay_->setGeometry(8, 8, std::max(0, width() - 16), std::min(64, std::max(0, height() - 8)));
    }
    return QFrame::eventFilter(watched, event);
}

void DevicePreview::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    // Layout comes first because present_last_frame scales to the video label's size, which
    // relayout sets.
    relayout();
    present_last_frame();
}

// Works in dependency order: fonts give the line heights, those give the strip, the badges hang
// from the strip, and the glass mask is painted last from the finished frames. Moving a step up
// makes it use the previous layout's values.
void DevicePreview::relayout()
{
    PreviewStageScope stage(StagePreviewLayout);
    // Timing runs only with the segment log on and a started stage mark. The clock is not started
    // otherwise, which is why each reading below is guarded by the same flag.
    const bool segments = paint_segment_log() && mark_preview_stage().start_ns != 0;
    QElapsedTimer clock;
    if (segments)
        clock.start();

    const int w = width();
    const int h = height();
    // Only the value 1 means landscape; other values lay out as portrait.
    const bool landscape = orientation_ == 1;
    const int d = density_;
    const bool dense = d == 15;
    const int column = layout_column(landscape, d);

    // 1. The video label's backdrop, greyer while the device is offline.
    const QString video_style = spinner_->state() == 7 ? QStringLiteral("background:#f7f7f7; border:0;")
                                                       : QStringLiteral("background:#fbfbfb; border:0;");
    // Setting a style sheet makes Qt polish the widget again, so it is done only when the colour
    // really changes.
    if (video_label_->styleSheet() != video_style)
        video_label_->setStyleSheet(video_style);

    // 2. Fonts and alignment.
    set_font_if_changed(name_label_, tile_text_font(this, w * kNameFactor[column] / 100, components::kWeightSemiBold));
    set_font_if_changed(meta_label_, tile_text_font(this, w * kMetaFactor[column] / 100, components::kWeightNormal));
    // At density 15 the strip holds the name alone, and meta_h is counted as 0 further down.
    meta_label_->setVisible(!dense);
    meta_label_->setAlignment(landscape ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter);
    // Only portrait at density 15 centres the name. The conditional binds last, so both flags on
    // the right form one value.
    name_label_->setAlignment(!landscape && dense ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);

    // 3-4. Status and latency texts.
    if (!operation_active_) {
        // While an operation is active this switch is skipped and the label keeps the text it has.
        switch (spinner_->state()) {
        case 0:
            status_label_->setText(QStringLiteral("在线"));
            break;
        case 7:
            status_label_->setText(QStringLiteral("离线"));
            break;
        case 8:
            status_label_->setText(QStringLiteral("连接失败"));
            break;
        case 2:
            status_label_->setText(QStringLiteral("连接中断"));
            break;
        default:
            status_label_->setText(QStringLiteral("连接中"));
            break;
        }
    }
    refresh_latency_text();
    const qint64 fonts_us = segments ? clock.nsecsElapsed() / 1000 : 0;

    // 5. The strip's height.
    const int name_h = name_label_->line_height_hint();
    // Both hints are read after the fonts were set above; earlier they would describe the old
    // size.
    const int meta_h = dense ? 0 : meta_label_->line_height_hint();
    const int pad_x = at_least_1(w * kPadX[column] / 100);
    const int pad_top = at_least_1(w * kPadTop[column] / 100);
    const int pad_bottom = at_least_1(w * kPadBottom[column] / 100);
    const int gap = at_least_1(w * kGap[column] / 100);
    // Side by side the taller text decides, stacked the heights and the gap add up.
    const int content = landscape ? std::max(name_h, meta_h) : name_h + (dense ? 0 : gap + meta_h);
    // The strip cannot outgrow the tile or turn negative. In portrait at density 10, a width of
    // 200 with name_h 16 and meta_h 14 gives a gap of 2 and paddings of 8 and 6: 16 + 2 + 14 + 8 +
    // 6 = 46, plus the rounded design scale.
    const int info_h =
        std::max(0, std::min(h, content + round_half_up(components::kDesignScale * (landscape ? 2 : 1)) + pad_bottom + pad_top));

    // 6. The picture and the debug overlay.
    video_label_->setGeometry(0, 0, w, h);
    if (native_view_)
        native_view_->setGeometry(video_label_->geometry());
    // A hidden overlay is left out here; eventFilter gives it the same rectangle on its Show
    // event.
    if (!debug_overlay_->isHidden())
        debug_overlay_->setGeometry(8, 8, std::max(0, w - 16), std::min(64, std::max(0, h - 8)));

    // 7. The strip.
    info_overlay_->setGeometry(0, std::max(0, h - info_h), std::max(0, w), info_h);
    const QRect info = info_overlay_->geometry();
    // Needs the strip's new rectangle for the key bar, and settles which frames are hidden before
    // sync_glass_mask reads that.
    update_key_bar(info);
    info_overlay_->set_corner_radius(scale_design_px(dense ? 5 : d == 10 ? 10 : 16), true);

    // 8. Name and meta in the strip.
    const int inner = std::max(0, info.width() - 2 * pad_x);
    if (landscape) {
        // The name takes its natural width up to half the row and the meta text gets the rest.
        // With inner 300 and gap 6, a 90 px name leaves 204 for the meta, while a 200 px name is
        // cut to 150 and leaves 144.
        const int name_w = dense ? inner : std::min(inner / 2, name_label_->sizeHint().width());
        name_label_->setGeometry(pad_x, (info_h - name_h) / 2, name_w, name_h);
        if (!dense)
            meta_label_->setGeometry(pad_x + name_w + gap, (info_h - meta_h) / 2, std::max(0, inner - name_w - gap), meta_h);
    } else {
        // With pad_top 8, name_h 16 and gap 2 the name starts at y 9 and the meta line at 8 + 1 +
        // 16 + 2 = 27.
        name_label_->setGeometry(pad_x, pad_top + 1, inner, name_h);
        if (!dense)
            meta_label_->setGeometry(pad_x, pad_top + 1 + name_h + gap, inner, meta_h);
    }

    // 9. The remaining time's font and tone.
    const double rf = landscape && dense ? scale_design_px(6) : w * (landscape ? 2.6 : 4.4) / 100;
    // The share badge uses this same font, so both badges match in text size.
    const QFont remaining_font = tile_text_font(this, rf, components::kWeightSemiBold);
    set_font_if_changed(remaining_label_, remaining_font);
    // The label's style sheet names no colour, so the palette decides it. The comparison avoids a
    // palette change event on every layout.
    QPalette palette = remaining_label_->palette();
    const QColor tone = tone_colour(remaining_label_->property("expiryTone").toString());
    if (palette.color(QPalette::WindowText) != tone) {
        palette.setColor(QPalette::WindowText, tone);
        remaining_label_->setPalette(palette);
    }

    // 10. Badge metrics.
    const bool flat = landscape && dense;
    // Landscape at density 15 drops the padding altogether. A 200 px portrait tile gets 4 px at
    // the sides here and 1 px above and below.
    const int hpad = flat ? 0 : at_least_1(w * (landscape ? 1.3 : 2.2) / 100);
    const int vpad = flat ? 0 : at_least_1(w * (landscape ? 0.45 : 0.7) / 100);
    const int edge = dense ? 0 : int(std::floor(scale_design_px(1)));
    // The badge's height comes from the font size and not from a hint: in portrait 200 px of width
    // gives rf 8.8 and 8.8 * 1.7 = 14.96, so 15 px.
    const int label_h = round_half_up(rf * (dense ? 1.0 : 1.7));
    const int label_w = remaining_label_->sizeHint().width();
    const int margin = dense ? 4 : 0;
    // Distance between the badge and the strip: 1.1 percent of 200 px is 2, plus 1 makes 3.
    const int lift = (flat ? 1 : at_least_1(w * 1.1 / 100)) + 1;
    const int side = at_least_1(w * 1.1 / 100);

    // 11. The expiry badge, enlarged at density 15 to give the halo room.
    const QSize badge(label_w + 2 * (hpad + edge), label_h + 2 * (vpad + edge));
    // The margin is subtracted from the position and added twice to the size, so the halo grows
    // outwards and the badge itself stays put, its lower edge lift px above the strip. On a very
    // short tile the top stops at 0.
    expiry_badge_->setGeometry(info.x() + side - margin, std::max(0, info.y() - margin - lift - badge.height()),
                               badge.width() + 2 * margin, badge.height() + 2 * margin);

    // 12. The share badge.
    if (granted_out_ || shared_with_me_) {
        set_font_if_changed(share_label_, remaining_font);
        // The outline follows shared_with_me_ alone, so a tile with both share flags set gets it.
        share_label_->set_outline(shared_with_me_);
        share_label_->set_dense(dense);
        share_label_->updateGeometry();
        const int hpad2 = dense ? 0 : hpad;
        const int vpad2 = dense ? 0 : vpad;
        // Read after font, outline and density are applied, so that the hint is measured with
        // them.
        const QSize hint = share_label_->sizeHint();
        // Outside density 15 the label is at least as tall as the remaining time's, which keeps
        // the two badges level.
        const int share_label_h = dense ? 9 : std::max(label_h, hint.height());
        const QSize share(hint.width() + 2 * (hpad2 + edge), share_label_h + 2 * (vpad2 + edge));
        const int lift2 = (dense ? 1 : at_least_1(w * 1.1 / 100)) + 1;
        const int right = dense ? 3 : at_least_1(w * 1.1 / 100);
        // Placed from the right end of the strip: with a 200 px strip, right 2 and a 40 px badge,
        // x is 158.
        share_badge_->setGeometry(info.x() + info.width() - right - share.width(),
                                  std::max(0, info.y() - lift2 - share.height()), share.width(), share.height());
        share_label_->setGeometry(hpad2 + edge, vpad2 + edge, hint.width(), share_label_h);
        share_badge_->set_corner_radius(scale_design_px(6), false);
        share_badge_->set_dense(dense, false);
    }

    // 13. The remaining label in its badge.
    remaining_label_->setGeometry(margin + edge + hpad, margin + edge + vpad, label_w, label_h);
    expiry_badge_->set_corner_radius(scale_design_px(6), false);
    expiry_badge_->set_dense(dense, dense);
    const qint64 geometry_us = segments ? clock.nsecsElapsed() / 1000 : 0;

    // 14. The picture, the GL view's glass and the spinner.
    sync_presentation();
    const qint64 sync_us = segments ? clock.nsecsElapsed() / 1000 : 0;
    // Has to follow the geometry, visibility, radius and dense settings above, since the mask is
    // painted from them.
    sync_glass_mask();
    const qint64 native_us = segments ? clock.nsecsElapsed() / 1000 : 0;
    spinner_->setGeometry(0, 0, w, h);
    if (segments) {
        // The stamps all count from the same start, so each logged value is the difference to the
        // stamp before it.
        const qint64 end_us = clock.nsecsElapsed() / 1000;
        qInfo().noquote() << "[preview-overlays-segments] window=" << preview_stage_table().current_window
                          << "fonts_us=" << fonts_us << "geometry_us=" << geometry_us - fonts_us
                          << "sync_us=" << sync_us - geometry_us << "native_us=" << native_us - sync_us
                          << "spinner_us=" << end_us - native_us;
    }
}

// ---- key mode ------------------------------------------------------------------

bool DevicePreview::in_key_mode() const
{
    // Every condition must hold at once, so losing control or starting an operation brings the
    // name strip back at the next refresh_key_mode or relayout.
    return passthrough_.enabled && passthrough_.active && visible_ && !operation_active_ && passthrough_.holds_control &&
           passthrough_.granted;
}

void DevicePreview::set_passthrough_flags(const PassthroughFlags& flags)
{
    passthrough_ = flags;
    refresh_key_mode();
}

void DevicePreview::refresh_key_mode()
{
    // The strip is hidden exactly while the keys are applied, so its hidden state records the mode
    // of the last layout and relayout runs only when the two disagree. Code that changes an input
    // of in_key_mode has to call this or relayout.
    if (in_key_mode() != info_overlay_->isHidden())
        relayout();
}

void DevicePreview::update_key_bar(const QRect& info)
{
    const bool keys = in_key_mode();
    // isHidden reports an explicit hide only, so a hidden parent does not look like a mode change.
    // The debug overlay is switched only at a change of mode.
    if (keys != info_overlay_->isHidden()) {
        info_overlay_->setVisible(!keys);
        debug_overlay_->setVisible(!keys && debug_overlay_wanted());
    }
    expiry_badge_->setVisible(!keys);
    if (keys || !(granted_out_ || shared_with_me_)) {
        share_badge_->hide();
    } else {
        share_badge_->show();
        if (key_bar_)
            key_bar_->hide();
    }
    if (!keys) {
        if (key_bar_)
            key_bar_->hide();
        return;
    }
    // Built at the first use of key mode; until then the pointer is null, hence the checks above.
    if (!key_bar_)
        build_key_bar();
    const int bar_w = std::min(info.width(), kKeyBarWidth);
    const int bar_h = std::min(info.height(), kKeyBarHeight);
    // Centred where the strip was: in a 200 x 46 strip the 124 x 34 bar is offset by 38 and 6.
    key_bar_->setGeometry(info.x() + (info.width() - bar_w) / 2, info.y() + (info.height() - bar_h) / 2, bar_w, bar_h);
    key_bar_->show();
}

void DevicePreview::build_key_bar()
{
    key_bar_ = new QWidget(this);
    key_bar_->setObjectName(QStringLiteral("devicePreviewKeys"));
    key_bar_->setAttribute(Qt::WA_StyledBackground);
    key_bar_->setStyleSheet(QStringLiteral("#devicePreviewKeys { background: rgba(242, 242, 242, 242); border-radius: %1px; }")
                                .arg(PreviewNavigationButton::kBarRadius));
    auto* layout = new QHBoxLayout(key_bar_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    // Without this the layout would impose its minimum size, and the bar could not shrink to a
    // narrow strip.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    // The id sent on a click is the key's index in kNavigationShapes, so reordering that table
    // changes what the buttons send.
    int id = 0;
    for (const NavigationKey& key : kNavigationShapes) {
        const QString name = QString::fromLatin1(key.name);
        auto* button = new PreviewNavigationButton(name, key_bar_);
        button->setObjectName(QStringLiteral("devicePreview") + name);
        button->setToolTip(QString::fromUtf8(key.tooltip));
        button->setAccessibleName(QString::fromUtf8(key.tooltip));
        button->setCursor(Qt::PointingHandCursor);
        // A click must not take the keyboard focus away from the widget that has it.
        button->setFocusPolicy(Qt::NoFocus);
        // Ignored size hints together with the equal stretch give the buttons equal widths
        // whatever their content.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        layout->addWidget(button, 1);
        connect(button, &QPushButton::clicked, this, [this, id] { send_navigation_key(id); });
        ++id;
    }
    // rebuild_native_view registers the bar only if it already exists, so one built later
    // registers itself here.
    if (native_view_)
        native_view_->add_overlay_widget(key_bar_);
}

// ---- glass ---------------------------------------------------------------------

void DevicePreview::refresh_backdrops()
{
    PreviewStageScope stage(StageRefreshBackdrops);
    // An empty label yields a null pixmap. It is passed on as well, so the frames do not keep
    // glass from an earlier picture.
    const QPixmap picture = video_label_->pixmap(Qt::ReturnByValue);
    for (PreviewGlassFrame* frame : {info_overlay_, expiry_badge_, share_badge_})
        refresh_glass_backdrop(frame, picture, size());
}

void DevicePreview::sync_glass_mask()
{
    if (!native_view_)
        return;
    PreviewStageScope stage(StagePreviewComposition);
    // The style sheet's colours reach the palette only when the label is polished, so this comes
    // before the palette is copied.
    video_label_->ensurePolished();
    native_view_->setPalette(video_label_->palette());
    native_view_->setGeometry(video_label_->geometry());
    native_view_->set_shape_masks(QImage(), QImage());
    const double ratio = devicePixelRatioF();
    // The mask is in device pixels while the frames' shapes are logical: a 200 x 120 tile at ratio
    // 1.5 needs 300 x 180, and the painter's scale maps one to the other.
    QImage mask(QSize(round_half_up(width() * ratio), round_half_up(height() * ratio)),
                QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(ratio, ratio);
        // Dense frames have no glass and are left out. Visibility is asked relative to the tile,
        // so the mask is also right while the tile itself is hidden.
        for (PreviewGlassFrame* frame : {info_overlay_, expiry_badge_, share_badge_})
            if (!frame->dense() && frame->isVisibleTo(this))
                painter.fillPath(frame->shape_path().translated(frame->pos()), Qt::white);
    }
    native_view_->set_glass_mask(mask, kGlassStrength);
}

}  // namespace orvane::ui
