// The cloud disk page's image preview: a modal viewer over the images of the
// page's current file list, one at a time, with paging, zoom in fixed steps
// and a retry. Each load has a generation; a newer load cancels the one
// still on its way (its request is aborted) and a result of an older load is
// dropped, so fast paging never shows a stale picture.
#include "ui/clouddisk/cloud_disk_page.h"

#include "ui/clouddisk/cloud_picture_loader.h"
#include "ui/components/button.h"
#include "ui/components/button_painter.h"
#include "ui/components/design_px.h"
#include "ui/components/form_dialog.h"
#include "ui/components/line_label.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/raw_text.h"
#include "ui/components/style_sheet.h"
#include "ui/components/typography.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QtDebug>

#include <algorithm>
#include <cmath>

namespace orvane::ui {

namespace {

// The picture area: the image scaled for the zoom and the viewport, or a
// one-line message.
class ImagePreviewStage : public QScrollArea {
public:
    // Sets up the empty stage with a fixed height and one label, which serves for both the picture
    // and the messages.
    explicit ImagePreviewStage(QWidget* parent) : QScrollArea(parent)
    {
        setObjectName(QStringLiteral("cloudDiskPreviewStage"));
        setFrameShape(QFrame::NoFrame);
        setAlignment(Qt::AlignCenter);
        setFixedHeight(449);
        // The label is sized by hand in render and show_message. If the area resized it, an
        // enlarged picture would be squeezed to the viewport and there would be nothing to scroll.
        setWidgetResizable(false);
        setStyleSheet(components::scale_style_pixels(QStringLiteral(
            "QScrollArea#cloudDiskPreviewStage {background:#fafafa;border:1px solid #e8e8e8;border-radius:10px;}")));
        // The style sheet's selector names the scroll area alone, so the viewport gets the same
        // colour through its palette, in all three groups so that it does not change when the
        // window loses focus or is disabled.
        QPalette colours = viewport()->palette();
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            colours.setColor(group, QPalette::Window, QColor(QStringLiteral("#fafafa")));
        viewport()->setPalette(colours);
        picture_ = new QLabel;
        picture_->setObjectName(QStringLiteral("cloudDiskImagePreview"));
        picture_->setAlignment(Qt::AlignCenter);
        picture_->setTextFormat(Qt::PlainText);
        picture_->setFont(components::make_ui_font(picture_, 11.5, components::kWeightNormal));
        picture_->setStyleSheet(QStringLiteral("color:#9a9a9a;background:transparent;"));
        // setWidget takes ownership, so the label created without a parent is deleted with the
        // stage.
        setWidget(picture_);
    }

    // A null source is what marks message mode: resizeEvent and the zoom buttons go by it.
    bool has_image() const { return !source_.isNull(); }
    double zoom() const { return zoom_; }
    // Limits the zoom to 25%–400% but does not redraw; the caller follows up with render. A step
    // up from 4.0 therefore stays at 4.0.
    void set_zoom(double zoom) { zoom_ = std::clamp(zoom, 0.25, 4.0); }

    // Each new picture starts at zoom 1 again, whatever zoom the previous one was left at.
    void set_image(const QPixmap& image)
    {
        source_ = image;
        zoom_ = 1.0;
        render();
    }

    // Zoom 1 fits the image into the viewport but never enlarges it; above 1
    // the zoom is relative to the image's own size.
    void render()
    {
        if (source_.isNull())
            return;
        const double pw = source_.width(), ph = source_.height();
        const QSize view = viewport()->size();
        // The tighter of the two ratios. For a 2000 x 1000 image in a 600 x 400 viewport it is
        // min(0.4, 0.3) = 0.3, so zoom 1 shows 600 x 300 and zoom 0.5 shows 300 x 150. A 300 x 200
        // image has a ratio of 2, capped at 1, and keeps its size; zoom 1.25 makes it 375 x 250.
        const double fit = std::min(view.height() / ph, view.width() / pw);
        const double scale = zoom_ > 1.0 ? zoom_ : zoom_ * std::min(1.0, fit);
        // At least one pixel each way: a 4000 x 1 strip scaled by 0.15 would otherwise round to a
        // height of 0.
        const QSize target(std::max(1, int(std::floor(pw * scale + 0.5))),
                           std::max(1, int(std::floor(ph * scale + 0.5))));
        // Scaling starts from the untouched source each time, so repeated zooming does not add up
        // losses in quality.
        picture_->setPixmap(source_.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        picture_->resize(target);
    }

    // Dropping the source switches the stage to message mode, so a later resize keeps the text
    // centred instead of drawing the old picture. The zoom is left as it was, since set_image
    // resets it.
    void show_message(const QString& text)
    {
        source_ = QPixmap();
        picture_->setPixmap(QPixmap());
        picture_->setText(text);
        picture_->resize(viewport()->size());
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        // The viewport's size is what both branches below depend on: a picture is fitted again and
        // a message label fills the new area.
        QScrollArea::resizeEvent(event);
        if (has_image())
            render();
        else
            picture_->resize(viewport()->size());
    }

private:
    QPixmap source_;
    double zoom_ = 1.0;
    QLabel* picture_ = nullptr;
};

// What every handler of one preview shares.
struct PreviewState {
    // Copies taken when the preview opens, so paging does not depend on later changes to the
    // page's file list.
    std::vector<core::CloudFile> images;
    // Zero-based, and within images whenever a load runs; the counter shows it plus one.
    int index = 0;
    // Goes up by one with each load; a reply carrying a lower number is out of date.
    int generation = 0;
    // Guarded pointers, because the handlers and a pending reply share this state and can outlive
    // the widgets, which belong to the dialog.
    QPointer<components::FormDialog> dialog;
    QPointer<ImagePreviewStage> stage;
    QPointer<components::LineLabel> counter;
    QPointer<components::ParagraphLabel> hint;
    QPointer<components::Button> prev, next, zoom_out, zoom_in, fit, retry;
    // The load on its way and its generation; a newer load cancels it.
    PictureTicket ticket;
    int ticket_generation = 0;
};

// A load that a newer one replaces is cancelled (its request aborted) and
// its result dropped.
void drop_running_load(PreviewState& state)
{
    // No ticket means that no load is waiting: none was started, or the last one has delivered its
    // result.
    if (!state.ticket)
        return;
    state.ticket->cancel();
    state.ticket.reset();
    qWarning().noquote() << "[cloud] preview dropped stale reply generation=" << state.ticket_generation;
}

// Makes a secondary button just wide enough for its text. The font size has to be set before the
// text is measured.
components::Button* toolbar_button(const QString& text, const char* name, QWidget* parent)
{
    auto* button = new components::Button(text, components::ButtonSecondary, parent);
    button->setObjectName(QLatin1String(name));
    button->set_font_size(12);
    const double advance = components::text_advance(components::ui_raw_font(button->font(), button), text);
    // The measured advance is divided by the design scale because set_design_size expects design
    // pixels. A text 48 design pixels wide gives a button of 74 by 30.
    button->set_design_size(QSizeF(advance / components::kDesignScale + 26, 30));
    return button;
}

void refresh_hint(PreviewState& state)
{
    if (!state.hint || !state.stage)
        return;
    // With two or more images the hint shows the zoom, 1.25 as 125%; with a single one it says
    // that this is the only picture, and zooming does not change it.
    state.hint->setText(state.images.size() >= 2
                            ? QStringLiteral("当前缩放 %1%").arg(int(std::floor(state.stage->zoom() * 100 + 0.5)))
                            : QStringLiteral("云盘里只有这一张图片"));
}

// The three zoom buttons work only while a picture is shown; each is checked because it may
// already be gone with the dialog.
void enable_zoom(PreviewState& state, bool on)
{
    for (components::Button* button : {state.zoom_out.data(), state.zoom_in.data(), state.fit.data()}) {
        if (button)
            button->setEnabled(on);
    }
}

// Ends a load. A null pixmap stands for failure: the stage shows a fixed text, the hint gives the
// reason from the loader and the retry button appears.
void show_result(PreviewState& state, const QPixmap& image, const QString& message)
{
    if (!state.stage)
        return;
    if (image.isNull()) {
        state.stage->show_message(QStringLiteral("图片加载失败"));
        state.hint->setText(message);
        state.retry->show();
    } else {
        // Before refresh_hint, because set_image resets the zoom that the hint reads.
        state.stage->set_image(image);
        state.retry->hide();
        refresh_hint(state);
    }
    enable_zoom(state, state.stage->has_image());
}

// Takes the new zoom itself, not a step. The stage limits it first, so the hint shows the value
// actually in use.
void zoom_by(PreviewState& state, double zoom)
{
    if (!state.stage)
        return;
    state.stage->set_zoom(zoom);
    state.stage->render();
    refresh_hint(state);
}

}  // namespace

void CloudDiskPage::open_image_preview(const core::CloudFile& file)
{
    // Without a path there is nothing to load, so no dialog opens.
    if (file.file_path.empty())
        return;
    // Shared by the handlers below and by the loader's callback; the last holder to go frees it.
    auto state = std::make_shared<PreviewState>();
    for (const core::CloudFile& f : visible_files()) {
        if (f.type_file == "img" && !f.file_path.empty())
            state->images.push_back(f);
    }
    const auto opened = std::find_if(state->images.begin(), state->images.end(),
                                     [&](const core::CloudFile& f) { return f.id == file.id; });
    // Taken before the push_back below, which would invalidate the iterator. If the file is not in
    // the list, the index equals the list's size, which is exactly where the file is then added:
    // with three other images it is 3, shown as 4 / 4.
    state->index = int(opened - state->images.begin());
    if (opened == state->images.end())
        state->images.push_back(file);

    auto* dialog = new components::FormDialog(QStringLiteral("cloudDiskPreview"), QStringLiteral("图片预览"), this, true);
    dialog->set_design_width(720);
    state->dialog = dialog;
    QVBoxLayout* body = dialog->body_layout();
    QWidget* host = body->parentWidget();
    auto* stage = new ImagePreviewStage(host);
    state->stage = stage;
    body->addWidget(stage);

    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(0, 16, 0, 0);
    toolbar->setSpacing(11);
    auto* counter = new components::LineLabel(QString(), host);
    counter->setObjectName(QStringLiteral("cloudDiskPreviewCounter"));
    counter->setFont(components::make_ui_font(counter, 12.5, components::kWeightNormal));
    counter->setStyleSheet(QStringLiteral("color:#6b6b6b;"));
    state->counter = counter;
    toolbar->addWidget(counter);
    state->prev = toolbar_button(QStringLiteral("上一张"), "cloudDiskPreviewPrev", host);
    state->next = toolbar_button(QStringLiteral("下一张"), "cloudDiskPreviewNext", host);
    toolbar->addWidget(state->prev);
    toolbar->addWidget(state->next);
    toolbar->addStretch(1);
    state->zoom_out = toolbar_button(QStringLiteral("缩小"), "cloudDiskPreviewZoomOut", host);
    state->zoom_in = toolbar_button(QStringLiteral("放大"), "cloudDiskPreviewZoomIn", host);
    state->fit = toolbar_button(QStringLiteral("适应窗口"), "cloudDiskPreviewFit", host);
    toolbar->addWidget(state->zoom_out);
    toolbar->addWidget(state->zoom_in);
    toolbar->addWidget(state->fit);
    body->addLayout(toolbar);
    body->addSpacing(11);

    auto* hint = new components::ParagraphLabel(QString(), host);
    hint->setObjectName(QStringLiteral("cloudDiskPreviewHint"));
    hint->setTextFormat(Qt::PlainText);
    hint->setFont(components::make_ui_font(hint, 11.5, components::kWeightNormal));
    hint->setStyleSheet(QStringLiteral("color:#9a9a9a;"));
    state->hint = hint;
    body->addWidget(hint);
    auto* retry = new components::Button(QStringLiteral("重试"), components::ButtonSecondary, host);
    retry->setObjectName(QStringLiteral("cloudDiskPreviewRetry"));
    retry->hide();
    state->retry = retry;
    body->addWidget(retry, 0, Qt::AlignHCenter);
    dialog->add_done_button(QStringLiteral("cloudDiskPreview"), false);

    QPointer<CloudDiskPage> self(this);
    // A load of the current image with its own generation.
    auto load = [self, state] {
        // The page owns the loader and the stage shows the result, so without either there is
        // nothing to do.
        if (!self || !state->stage)
            return;
        // Counted up first, so that a reply to any earlier load no longer matches from here on.
        const int generation = ++state->generation;
        const int n = int(state->images.size());
        const int i = state->index;
        // Takes the previous picture down at once, so it is never seen under the new file's name.
        state->stage->show_message(QStringLiteral("正在加载图片…"));
        state->hint->clear();
        state->retry->hide();
        enable_zoom(*state, false);
        state->counter->setText(QStringLiteral("%1 / %2").arg(i + 1).arg(n));
        // At the first of three images only "next" is enabled, at the last only "previous"; a
        // single image disables both.
        state->prev->setEnabled(i > 0);
        state->next->setEnabled(i + 1 < n);
        const QString name = QString::fromStdString(state->images[std::size_t(i)].file_name);
        state->dialog->title_label()->setText(name);
        state->dialog->setWindowTitle(name);
        qInfo().noquote() << "[cloud] preview load index=" << i + 1 << "total=" << n;
        // Off the GUI thread, from the network or the disk; what the header
        // declares is checked before anything is decoded.
        drop_running_load(*state);
        const QString url = QString::fromStdString(state->images[std::size_t(i)].file_path);
        // Set after the running load was dropped, whose log line still needs the old number.
        state->ticket_generation = generation;
        state->ticket = self->pictures_->load(url, QSize(), [state, generation](QImage image, QString error) {
            if (!state->stage)
                return;
            // Second guard after the cancel: a reply that still arrives is recognised by the
            // generation captured when its load began.
            if (generation != state->generation) {
                qWarning().noquote() << "[cloud] preview dropped stale reply generation=" << generation;
                return;
            }
            // The load is finished, so the next one must not cancel it or log it as stale.
            state->ticket.reset();
            // The result becomes a pixmap only here, next to the widgets, since pixmaps belong to
            // the GUI thread.
            show_result(*state, image.isNull() ? QPixmap() : QPixmap::fromImage(std::move(image)), error);
        });
    };

    // The handlers have the dialog as their context, so they are disconnected when it is
    // destroyed. The bound is tested again before the index moves, which keeps it valid for load.
    connect(state->prev, &QAbstractButton::clicked, dialog, [state, load] {
        if (state->index > 0) {
            --state->index;
            load();
        }
    });
    connect(state->next, &QAbstractButton::clicked, dialog, [state, load] {
        if (state->index + 1 < int(state->images.size())) {
            ++state->index;
            load();
        }
    });
    // A step of 0.25, so 1.0 goes to 0.75. The 1.0 for a missing stage is only a filler, as
    // zoom_by then returns at once.
    connect(state->zoom_out, &QAbstractButton::clicked, dialog,
            [state] { zoom_by(*state, state->stage ? state->stage->zoom() - 0.25 : 1.0); });
    connect(state->zoom_in, &QAbstractButton::clicked, dialog,
            [state] { zoom_by(*state, state->stage ? state->stage->zoom() + 0.25 : 1.0); });
    connect(state->fit, &QAbstractButton::clicked, dialog, [state] { zoom_by(*state, 1.0); });
    // Runs the same load again: the index stays, the generation is new.
    connect(retry, &QAbstractButton::clicked, dialog, load);
    auto* left = new QShortcut(QKeySequence(Qt::Key_Left), dialog);
    left->setContext(Qt::WindowShortcut);
    // The arrow keys click the buttons, and click() does nothing on a disabled button, so the keys
    // stop at the first and last image too.
    connect(left, &QShortcut::activated, state->prev, &QAbstractButton::click);
    auto* right = new QShortcut(QKeySequence(Qt::Key_Right), dialog);
    right->setContext(Qt::WindowShortcut);
    connect(right, &QShortcut::activated, state->next, &QAbstractButton::click);

    // A closed preview asks for nothing more.
    connect(dialog, &QObject::destroyed, [state] {
        if (state->ticket)
            state->ticket->cancel();
    });

    dialog->show();
    dialog->raise();
    // The first load waits one turn of the event loop after show(); with the dialog as context it
    // is dropped if the dialog goes first.
    QTimer::singleShot(0, dialog, load);
}

}  // namespace orvane::ui
