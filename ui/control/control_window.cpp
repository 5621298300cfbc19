#include "ui/control/control_window.h"

#include "ui/components/design_px.h"
#include "ui/components/style_sheet.h"
#include "ui/components/typography.h"
#include "ui/components/window_canvas.h"
#include "ui/components/window_corner_clip.h"
#include "ui/components/window_frame.h"
#include "ui/components/window_sizing.h"
#include "ui/components/window_title_bar.h"
#include "ui/control/control_geometry.h"
#include "ui/control/control_outline.h"
#include "ui/control/control_resize_watcher.h"
#include "ui/control/control_settings.h"
#include "ui/control/control_title_bar.h"
#include "ui/control/control_toast.h"
#include "ui/control/control_window_shadow.h"
#include "ui/control/dwm_frame.h"
#include "ui/video/d3d_video/composition_windows.h"
#include "ui/video/d3d_video/d3d_video.h"
#include "ui/video/d3d_video/preview_layout_publication.h"

#include <QAbstractButton>
#include <QDebug>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace orvane::ui {

namespace {

// Canvas pixels to the kit's design pixels.
double kit_px(double canvas_px)
{
    return canvas_px / components::kDesignScale;
}

const char kPageStyle[] =
    "#controlTitleBarText { color: #111111; }\n"
    "#controlPage { background: transparent; }\n"
    "#controlMediaStage, #controlSurface { background: #111111; }\n"
    "#controlActionSidebar { background: #ffffff; border: none; }\n"
    "#controlActionSeparator { border: none; border-top: 0.9px solid #e8e8e8; margin: 2.7px 3.6px; }";

QWidget* make_box(const char* name, QWidget* parent)
{
    auto* w = new QWidget(parent);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

}  // namespace

ControlWindow::ControlWindow(core::DeviceSummary device, core::RealtimePlan plan, QWidget* parent,
                             transport::RtcWarmPool* warm_pool, std::shared_ptr<media::D3d11VideoDevice> gpu_device,
                             ControlSurface::Environment surface_environment)
    : QMainWindow(parent), device_(std::move(device))
{
    setWindowFlag(Qt::FramelessWindowHint, true);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    attach_dcomp_video_device(this, gpu_device);
    setAttribute(Qt::WA_DeleteOnClose);

    setProperty("controlManualCanvasHeight", stored_portrait_canvas_height());
    enlarged_ = stored_control_window_maximized();

    setWindowTitle(QString::fromStdString(device_.nick_name));
    setFont(components::make_ui_font(this, kit_px(11.7), components::kWeightNormal));
    setMinimumSize(1, 1);
    set_window_background(this, Qt::white);
    setProperty("windowDesignSize", kControlPortraitDesignSize);

    shadow_ = new ControlWindowShadow(this);
    install_screen_watcher(this, [this] {
        if (surface_)
            apply_orientation(surface_->orientation());
    });

    page_ = make_box("controlPage", nullptr);
    content_ = make_box("controlContent", page_);
    auto* content_layout = new QVBoxLayout(content_);
    content_layout->setContentsMargins(0, 0, 0, 0);
    content_layout->setSpacing(0);
    build_title_bar();

    auto* stage_row = make_box("controlStageRow", page_);
    auto* row_layout = new QHBoxLayout(stage_row);
    row_layout->setContentsMargins(0, 0, 0, 0);
    row_layout->setSpacing(0);
    media_stage_ = make_box("controlMediaStage", stage_row);
    auto* stage_layout = new QVBoxLayout(media_stage_);
    stage_layout->setContentsMargins(0, 0, 0, 0);

    QPointer<ControlWindow> self(this);
    surface_ = new ControlSurface(
        std::move(plan),
        [self](DisplayOrientation orientation) {
            if (self)
                self->apply_orientation(orientation);
        },
        media_stage_, warm_pool, std::move(gpu_device), std::move(surface_environment));
    stage_layout->addWidget(surface_);

    toast_ = new ControlToast(page_);
    toast_->setObjectName(QStringLiteral("controlSyncToast"));
    toast_->setAlignment(Qt::AlignCenter);
    toast_->setAttribute(Qt::WA_TransparentForMouseEvents);
    toast_->setFont(components::make_ui_font(this, kit_px(13.75), components::kWeightNormal));
    toast_->hide();
    if (D3dVideo* d3d = surface_->d3d_video())
        d3d->add_overlay_widget(toast_);
    toast_timer_.setParent(this);
    toast_timer_.setObjectName(QStringLiteral("controlToastTimer"));
    toast_timer_.setSingleShot(true);
    connect(&toast_timer_, &QTimer::timeout, this, [this] { toast_->fade_to(0.0); });

    row_layout->addWidget(media_stage_, 1);
    content_layout->addWidget(stage_row, 1);

    canvas_ = new WindowCanvas(page_, control_design_size(surface_->orientation()), this);
    setCentralWidget(canvas_);
    page_->setStyleSheet(components::apply_ui_font_to_style(QString::fromLatin1(kPageStyle)));
    new ControlOutline(page_);
    page_->installEventFilter(this);
    apply_orientation(surface_->orientation());

    resize_watcher_ = new ControlResizeWatcher(this, [this] {
        set_enlarged(false);
        saved_normal_geometry_ = QRect();
    });
}

ControlWindow::~ControlWindow() = default;

void ControlWindow::build_title_bar()
{
    title_bar_ = new TitleBar(page_, [this] { toggle_enlarged(); });
    title_bar_->setObjectName(QStringLiteral("controlTitleBar"));
    title_bar_->setFixedHeight(38);
    auto* layout = new QHBoxLayout(title_bar_);
    layout->setContentsMargins(11, 0, 11, 1);
    layout->setSpacing(9);

    // Device names come from the service: shown as typed, never as markup.
    auto* title = new QLabel(QString::fromStdString(device_.nick_name), title_bar_);
    title->setObjectName(QStringLiteral("controlTitleBarText"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(components::make_ui_font(this, kit_px(11.7), components::kWeightBold));
    layout->addWidget(title);
    layout->addStretch(1);

    auto* cells = new QHBoxLayout;
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setSpacing(14);
    auto* minimize = create_title_cell(0, title_bar_, 37, 0.9);
    auto* maximize = create_title_cell(1, title_bar_, 37, 0.9);
    auto* close_cell = create_title_cell(2, title_bar_, 37, 0.9);
    set_maximize_cell_state(maximize, enlarged_);
    maximize_cell_ = maximize;
    for (auto* cell : {minimize, maximize, close_cell})
        cells->addWidget(cell);
    layout->addLayout(cells);
    connect(minimize, &QAbstractButton::clicked, this, [this] { showMinimized(); });
    connect(maximize, &QAbstractButton::clicked, this, [this] { toggle_enlarged(); });
    connect(close_cell, &QAbstractButton::clicked, this, [this] { close(); });
    content_->layout()->addWidget(title_bar_);
}

QRect ControlWindow::available_area() const
{
    QScreen* s = screen();
    if (!s)
        s = QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect(QPoint(0, 0), kControlPortraitDesignSize);
}

void ControlWindow::apply_orientation(DisplayOrientation orientation)
{
    const QRect area = available_area();
    const QSize design = control_design_size(orientation);
    publish_preview_layout(page_, [&] {
        canvas_->set_content_design_size(design);
        setProperty("windowDesignSize", design);
        setProperty("controlWindowEnlarged", enlarged_);

        if (enlarged_) {
            const QSize size =
                fit_control_window_size(orientation, double(area.height()) / design.height(), area.size());
            setGeometry(QRect(area.topLeft() + QPoint((area.width() - size.width()) / 2,
                                                      (area.height() - size.height()) / 2),
                              size));
            relayout_chrome();
            return;
        }
        QSize size = fit_control_window_size(orientation, 1.0, area.size());
        const int manual = property("controlManualCanvasHeight").toInt();
        if (manual > 0)
            size = fit_control_window_size(orientation, double(manual) / kControlPortraitCanvasHeight, area.size());
        qInfo() << "[control-window] resize for stream frame=" << surface_->frame_size() << "orientation="
                << (orientation == Landscape ? "landscape" : "portrait") << "from=" << this->size() << "to=" << size;
        setGeometry(QRect(clamp_into_area(QRect(geometry().topLeft(), size), area), size));
        fit_window_to_screen(this, size, QSize(1, 1));
    });
}

void ControlWindow::set_enlarged(bool enlarged)
{
    enlarged_ = enlarged;
    setProperty("controlWindowEnlarged", enlarged);
    store_control_window_maximized(enlarged);
    set_maximize_cell_state(maximize_cell_, enlarged);
}

void ControlWindow::toggle_enlarged()
{
    const DisplayOrientation orientation = surface_->orientation();
    if (enlarged_ && !saved_normal_geometry_.isNull()) {
        set_enlarged(false);
        QRect r = saved_normal_geometry_;
        const QRect area = available_area();
        const double scale = double(r.height()) / control_design_size(saved_orientation_).height();
        const QSize size = fit_control_window_size(orientation, scale, area.size());
        if (size != r.size()) {
            const QPoint centre = r.topLeft() + QPoint(r.width() / 2, r.height() / 2);
            r = QRect(centre - QPoint(size.width() / 2, size.height() / 2), size);
        }
        r.moveTopLeft(clamp_into_area(r, area));
        setGeometry(r);
    } else if (enlarged_) {
        // Nothing to go back to: the normal layout of the orientation.
        set_enlarged(false);
        apply_orientation(orientation);
    } else {
        saved_orientation_ = orientation;
        saved_normal_geometry_ = geometry();
        set_enlarged(true);
        apply_orientation(orientation);
    }
    relayout_chrome();
    if (dwm_applied_)
        apply_dwm_frame_attributes(winId());
}

void ControlWindow::first_show()
{
    const bool remembered = enlarged_;
    enlarged_ = false;
    const DisplayOrientation orientation = surface_->orientation();
    apply_orientation(orientation);
    center_in_work_area(this);
    saved_normal_geometry_ = geometry();
    saved_orientation_ = orientation;
    enlarged_ = remembered;
    setProperty("controlWindowEnlarged", enlarged_);
    set_maximize_cell_state(maximize_cell_, enlarged_);
    if (enlarged_)
        apply_orientation(orientation);
}

void ControlWindow::relayout_chrome()
{
    if (!page_ || !canvas_)
        return;
    const QRect r = page_->rect();
    content_->setGeometry(r);
    content_->layout()->activate();
    content_->layout()->setGeometry(content_->rect());
    set_corner_clip(this, kControlFrameRadius * canvas_->transform().m11(), false, 0);
    if (media_stage_) {
        QWidget* row = media_stage_->parentWidget();
        row->layout()->activate();
        row->layout()->setGeometry(row->rect());
        media_stage_->layout()->activate();
        media_stage_->layout()->setGeometry(media_stage_->rect());
    }
    if (surface_) {
        set_corner_clip(surface_, 13.95, true, 0.9);
        hide_corner_clip(surface_);
    }
    auto* outline =
        page_->findChild<ControlOutline*>(QStringLiteral("controlWindowOutline"), Qt::FindDirectChildrenOnly);
    if (!outline || !surface_)
        return;
    outline->setGeometry(r);
    outline->show();
    outline->raise();

    const double d = surface_->devicePixelRatioF();
    const QRect s(surface_->mapTo(page_, QPoint(0, 0)), surface_->size());
    const QPoint o = s.topLeft() - outline->pos();
    QImage edge = render_corner_mask(surface_, surface_->rect(), d);
    if (!edge.isNull()) {
        QPainter painter(&edge);
        painter.drawImage(QPointF(0, 0), render_outline_image(outline, QRect(o, surface_->size()), d));
    }
    const bool d3d = surface_->d3d_video() != nullptr;
    if (!d3d) {
        set_corner_clip(page_, kControlFrameRadius, false, 0);
        hide_corner_clip(page_);
    }
    const QImage coverage = d3d ? QImage() : render_corner_mask(page_, s, d);
    surface_->set_shape_masks(coverage, edge);
}

void ControlWindow::show_toast(const QString& text)
{
    toast_->setText(text);
    if (centralWidget()) {
        toast_->resize(toast_->sizeHint());
        place_toast(toast_);
    }
    toast_->resize(toast_->sizeHint());
    toast_->show();
    toast_->raise();
    place_toast(toast_);
    toast_->fade_to(1.0);
    toast_timer_.start(1800);
}

bool ControlWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == page_ && event->type() == QEvent::Resize) {
        relayout_chrome();
        if (toast_ && centralWidget()) {
            toast_->resize(toast_->sizeHint());
            place_toast(toast_);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void ControlWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (canvas_)
        set_corner_clip(this, kControlFrameRadius * canvas_->transform().m11(), false, 0);
}

void ControlWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (QWindow* native = windowHandle())
        native->setProperty("orvaneAtomicLayeredResize", true);
    if (!first_show_done_) {
        first_show_done_ = true;
        first_show();
    }
    relayout_chrome();
    if (!dwm_applied_) {
        apply_dwm_frame_attributes(winId());
        dwm_applied_ = true;
    }
}

}  // namespace orvane::ui
