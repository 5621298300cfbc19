/*
 * Runs a modal slider puzzle over a window and reports whether it was solved. exec_captcha_dialog
 * creates a CaptchaDialog, which builds the panel, hands stage, track, fill, hint and timers to a
 * SliderHandle, and follows its owner's geometry through an event filter. Dragging the handle
 * moves the piece; on release judge() compares it with the target and starts one of two timers.
 * The accept timer ends the dialog as accepted, the reset timer calls reset_challenge() for a new
 * puzzle. The handle is disabled while either runs, so a second judgement can't start in between.
 */
#include "ui/components/captcha_dialog.h"

#include "app/application/host_window.h"
#include "ui/components/button.h"
#include "ui/components/design_px.h"
#include "ui/components/desktop_forms.h"
#include "ui/components/overlay_form.h"
#include "ui/components/slider_stage.h"
#include "ui/components/window_canvas.h"
#include "ui/components/window_coordinates.h"
#include "ui/components/window_corner_clip.h"

#include <QDialog>
#include <QEvent>
#include "ui/components/drop_shadow_effect.h"
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace orvane::ui::components {

namespace {

// Equal to kHandleSize, so the handle fills the track's height and has to move only sideways.
constexpr int kTrackHeight = 53;
constexpr int kHandleSize = 53;
constexpr int kPanelWidth = 449;
// Largest accepted gap between piece and target, inclusive and in either direction: with the
// target at 200, 192 to 208 pass and 209 fails.
constexpr int kPassDistance = 8;
constexpr int kAcceptDelayMs = 520;
constexpr int kResetDelayMs = 700;

const QColor kBackdrop(17, 17, 17, 71);
const QString kIdleHint = QStringLiteral("拖动滑块完成拼图");

// The two colours go in with one arg() call and fill %1 and %2 together; the chained call then
// takes the lowest marker left, %3, for the radius.
QString track_style(const char* background, const char* border)
{
    return QStringLiteral("background:%1;border:1px solid %2;border-radius:%3px;")
        .arg(QLatin1String(background), QLatin1String(border))
        .arg(13);
}

QString hint_style(const char* colour)
{
    return QStringLiteral("background:transparent;border:0;font-size:%1px;color:%2;").arg(17).arg(QLatin1String(colour));
}

QString fill_style(const char* colour)
{
    return QStringLiteral("background:%1;border:0;border-radius:%2px;").arg(QLatin1String(colour)).arg(12);
}

// The stroke colour is baked into the markup, so changing the arrow's colour means building and
// loading a new SVG, as reset() and judge() do.
QByteArray arrow_svg(const char* stroke)
{
    return QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"") + stroke +
           "\" stroke-width=\"1.8\" stroke-linecap=\"round\" stroke-linejoin=\"round\">"
           "<path d=\"M9.4 6.6 15 12l-5.6 5.4\"/></svg>";
}

// The dimming backdrop over the whole owner.
class CaptchaCanvas : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Opaque, only the panel's rounded edge shows it: without a
        // compositor the dialog's window is cut to its panel (OverlayForm).
        painter.fillRect(rect(), translucent_windows_shown() ? kBackdrop : OverlayForm::opaque_backdrop(kBackdrop));
    }
};

class CaptchaDialog;

// The handle of the slider track: dragging it moves the puzzle piece; the
// release judges the piece's place.
class SliderHandle : public QPushButton {
public:
    // Stage, hint, fill and timers are borrowed: the dialog sets them up first and the handle
    // drives them. The track is also the Qt parent, so x() is measured along it.
    SliderHandle(SliderStage* stage, QWidget* track, QLabel* hint, QWidget* fill, QDialog* dialog,
                 QTimer* reset_timer, QTimer* accept_timer)
        : QPushButton(track), stage_(stage), track_(track), hint_(hint), fill_(fill), dialog_(dialog),
          reset_timer_(reset_timer), accept_timer_(accept_timer)
    {
        setObjectName(QStringLiteral("captchaSliderHandle"));
        setFixedSize(kHandleSize, kHandleSize);
        setCursor(Qt::OpenHandCursor);
        setFocusPolicy(Qt::NoFocus);
        arrow_.load(arrow_svg("#6b6b6b"));
        // Single-shot is set here for the reset timer, while the dialog's constructor sets it for
        // the accept timer. A repeating reset timer would keep replacing the puzzle during the
        // user's next drag.
        reset_timer_->setSingleShot(true);
        setProperty("passed", false);
    }

    // Restores the handle alone and unlocks it after a miss. Track, fill and hint are put back by
    // reset_challenge(), which calls this.
    void reset()
    {
        move(0, y());
        setEnabled(true);
        setProperty("passed", false);
        arrow_.load(arrow_svg("#6b6b6b"));
        update();
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // Other buttons keep the base class behaviour. A left press is not passed on, so the base
        // class doesn't enter its pressed state and emits no click for a drag.
        if (event->button() != Qt::LeftButton) {
            QPushButton::mousePressEvent(event);
            return;
        }
        dragging_ = true;
        // Positions are taken in the track's coordinates because the handle moves under the
        // pointer; in its own coordinates each move would shift the next reading.
        press_x_ = mapTo(track_, event->pos()).x();
        start_x_ = x();
        setCursor(Qt::ClosedHandCursor);
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!dragging_)
            return;
        // Keeps the grab point under the pointer: pressed at 20 with the handle at 0, a pointer at
        // 120 gives x = 100. The clamp ends at the track's width minus the handle's, so the handle
        // can't be dragged off the track.
        const int x = std::clamp(start_x_ + (mapTo(track_, event->pos()).x() - press_x_), 0,
                                 track_->width() - width());
        move(x, y());
        stage_->set_piece_x(x);
        // The same x drives the piece and the fill, whose width is x plus one piece, capped at the
        // track.
        fill_->setFixedWidth(std::min(track_->width(), x + SliderStage::kPieceSize));
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton || !dragging_) {
            QPushButton::mouseReleaseEvent(event);
            return;
        }
        dragging_ = false;
        setCursor(Qt::OpenHandCursor);
        judge();
        event->accept();
    }

    void paintEvent(QPaintEvent*) override
    {
        const bool passed = property("passed").toBool();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(17, 17, 17, 46));
        painter.drawRoundedRect(QRectF(rect()).translated(0, 1), 13, 13);
        painter.setPen(QPen(QColor(passed ? "#111111" : "#dcdcdc"), 1));
        painter.setBrush(QColor(passed ? "#111111" : "#ffffff"));
        painter.drawRoundedRect(QRectF(rect()), 13, 13);
        const QRectF icon(width() / 2.0 - 10.5, height() / 2.0 - 10.5, 21, 21);
        arrow_.render(&painter, icon);
    }

private:
    // Reads the piece's position back from the stage, then locks the handle on both outcomes. A
    // pass stays locked until the accept timer closes the dialog after 520 ms; a miss is unlocked
    // by reset() when the reset timer fires after 700 ms.
    void judge()
    {
        const int distance = qAbs(stage_->piece_x() - stage_->target_x());
        if (distance <= kPassDistance) {
            hint_->setText(QStringLiteral("验证通过"));
            hint_->setStyleSheet(hint_style("#ffffff"));
            track_->setStyleSheet(track_style("#f7f7f7", "#e8e8e8"));
            fill_->setStyleSheet(fill_style("#111111"));
            arrow_.load(arrow_svg("#ffffff"));
            setProperty("passed", true);
            update();
            setEnabled(false);
            accept_timer_->start(kAcceptDelayMs);
        } else {
            hint_->setText(QStringLiteral("拼图未对齐，请重试"));
            hint_->setStyleSheet(hint_style("#b2463e"));
            track_->setStyleSheet(track_style("#fdf4f3", "#c9867f"));
            setEnabled(false);
            reset_timer_->start(kResetDelayMs);
        }
    }

    SliderStage* stage_;
    QWidget* track_;
    QLabel* hint_;
    QWidget* fill_;
    QDialog* dialog_;
    QTimer* reset_timer_;
    QTimer* accept_timer_;
    QSvgRenderer arrow_;
    int press_x_ = 0;
    int start_x_ = 0;
    bool dragging_ = false;
};

// The modal puzzle laid over its owner window, scaled with it.
class CaptchaDialog : public QDialog {
public:
    explicit CaptchaDialog(QWidget* widget)
        : QDialog(ui::host_window(widget), Qt::Dialog | Qt::FramelessWindowHint |
                                                       Qt::BypassGraphicsProxyWidget | Qt::NoDropShadowWindowHint),
          owner_(widget->window())
    {
        setObjectName(QStringLiteral("captchaSliderDialog"));
        setModal(true);
        setAttribute(Qt::WA_TranslucentBackground);
        // Follows a host that is kept off screen, so the puzzle doesn't appear without it.
        if (parentWidget())
            setAttribute(Qt::WA_DontShowOnScreen, parentWidget()->testAttribute(Qt::WA_DontShowOnScreen));

        auto* content = new CaptchaCanvas;
        content->setAttribute(Qt::WA_TranslucentBackground);
        content->setFont(font());
        canvas_ = new WindowCanvas(content, owner_->size(), this);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(canvas_);

        // The order matters: the panel must exist before findChild looks it up by name for
        // OverlayForm, and canvas_ must be set before fit_to_owner() uses it.
        build_panel(content);
        fit_to_owner();
        new OverlayForm(this, content->findChild<QWidget*>(QStringLiteral("captchaSliderPanel")), 18, owner_,
                        kBackdrop);
        owner_->installEventFilter(this);
        // fit_to_owner() works from both the owner and the parent, so the parent is watched too
        // when it is a different window.
        if (parentWidget() && parentWidget() != owner_)
            parentWidget()->installEventFilter(this);

        accept_timer_.setSingleShot(true);
        connect(&accept_timer_, &QTimer::timeout, this, &QDialog::accept);
        reset_timer_.setObjectName(QStringLiteral("captchaSliderResetTimer"));
        accept_timer_.setObjectName(QStringLiteral("captchaSliderAcceptTimer"));
        // The timers are members and also children of the dialog, which lets findChild reach them
        // by name. Members are destroyed before QObject deletes its remaining children, and a
        // destroyed timer leaves its parent's list, so neither is deleted twice.
        reset_timer_.setParent(this);
        accept_timer_.setParent(this);
        connect(&reset_timer_, &QTimer::timeout, this, [this] { reset_challenge(); });
        // Closing in any state ends the pending judgement.
        connect(this, &QDialog::finished, this, [this] {
            accept_timer_.stop();
            reset_timer_.stop();
        });
    }

    ~CaptchaDialog() override
    {
        // owner_ is a QPointer and reads null once the owner is gone, so the filter is removed
        // only from a window that still exists.
        if (owner_)
            owner_->removeEventFilter(this);
        if (parentWidget())
            parentWidget()->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if ((watched == owner_ || watched == parentWidget()) &&
            (event->type() == QEvent::Move || event->type() == QEvent::Resize))
            fit_to_owner();
        return QDialog::eventFilter(watched, event);
    }

private:
    // Builds in order of dependence: the stage gives the track its width and target, and the
    // handle comes last because it takes pointers to stage, track, hint and fill.
    void build_panel(QWidget* content)
    {
        auto* outer = new QVBoxLayout(content);
        outer->setContentsMargins(0, 0, 0, 0);
        auto* row = new QHBoxLayout;
        outer->addStretch();
        outer->addLayout(row);
        outer->addStretch();

        auto* panel = new QFrame(content);
        panel->setObjectName(QStringLiteral("captchaSliderPanel"));
        panel->setFixedWidth(kPanelWidth);
        panel->setStyleSheet(
            QStringLiteral("QFrame#captchaSliderPanel{background:#fff;border:1px solid #e8e8e8;border-radius:%1px;}")
                .arg(18));
        auto* shadow = new components::DropShadowEffect(panel);
        shadow->setBlurRadius(84);
        shadow->setOffset(0, 32);
        shadow->setColor(QColor(17, 17, 17, 66));
        panel->setGraphicsEffect(shadow);
        row->addStretch();
        row->addWidget(panel);
        row->addStretch();

        auto* column = new QVBoxLayout(panel);
        column->setContentsMargins(21, 18, 21, 16);
        column->setSpacing(0);

        auto* header = new QHBoxLayout;
        auto* title = new QLabel(QStringLiteral("安全验证"), panel);
        title->setTextFormat(Qt::PlainText);
        title->setStyleSheet(QStringLiteral("font-size:%1px;font-weight:600;color:#111;").arg(18));
        auto* close = new Button(QString(QChar(0x2715)), 4, panel);
        close->setObjectName(QStringLiteral("captchaSliderClose"));
        close->set_font_size(15 / kDesignScale);
        close->setFixedSize(close->sizeHint());
        connect(close, &QPushButton::clicked, this, &QDialog::reject);
        header->addWidget(title);
        header->addStretch();
        header->addWidget(close);
        column->addLayout(header);

        column->addSpacing(15);
        stage_ = new SliderStage(panel);
        column->addWidget(stage_, 0, Qt::AlignHCenter);
        column->addSpacing(16);

        track_ = new QWidget(panel);
        track_->setObjectName(QStringLiteral("captchaSliderTrack"));
        track_->setAttribute(Qt::WA_StyledBackground);
        track_->setFixedSize(stage_->width(), kTrackHeight);
        track_->setProperty("targetX", stage_->target_x());
        track_->setStyleSheet(track_style("#f7f7f7", "#e8e8e8"));
        column->addWidget(track_, 0, Qt::AlignHCenter);

        fill_ = new QWidget(track_);
        fill_->setObjectName(QStringLiteral("captchaSliderFill"));
        fill_->setAttribute(Qt::WA_StyledBackground);
        fill_->setGeometry(0, 0, 0, kTrackHeight);
        fill_->setFixedSize(0, kTrackHeight);
        fill_->setAttribute(Qt::WA_TransparentForMouseEvents);
        fill_->setStyleSheet(fill_style("#ededed"));

        hint_ = new QLabel(kIdleHint, track_);
        hint_->setObjectName(QStringLiteral("captchaSliderHint"));
        hint_->setTextFormat(Qt::PlainText);
        hint_->setGeometry(track_->rect());
        hint_->setAlignment(Qt::AlignCenter);
        hint_->setAttribute(Qt::WA_TransparentForMouseEvents);
        hint_->setStyleSheet(hint_style("#9a9a9a"));

        handle_ = new SliderHandle(stage_, track_, hint_, fill_, this, &reset_timer_, &accept_timer_);
        handle_->move(0, 0);
        // Has to stay above fill and hint, which share the track and would otherwise cover it.
        handle_->raise();

        column->addSpacing(12);
        auto* note = new QLabel(QStringLiteral("验证通过后自动发送验证码"), panel);
        note->setTextFormat(Qt::PlainText);
        note->setStyleSheet(QStringLiteral("font-size:%1px;color:#9a9a9a;").arg(15));
        column->addWidget(note);
    }

    // Places the dialog over the owner's area. As a top-level window it needs global coordinates,
    // so the mapped rectangle's origin goes through the parent's mapToGlobal. The canvas is given
    // the owner's unmapped size as its design size before its scale is updated.
    void fit_to_owner()
    {
        if (!owner_)
            return;
        const QRectF r = map_rect_to_window(owner_);
        QWidget* parent = parentWidget();
        const QPoint top_left = parent ? parent->mapToGlobal(r.topLeft().toPoint()) : r.topLeft().toPoint();
        setGeometry(QRect(top_left, r.size().toSize()));
        canvas_->set_content_design_size(owner_->size());
        canvas_->update_scale();
        if (parent)
            ui::inherit_corner_clip(this, parent);
    }

    // Runs when the reset timer fires after a miss. The stage gets its new challenge first, so
    // that targetX is copied from the new puzzle and not the old one.
    void reset_challenge()
    {
        stage_->new_challenge();
        track_->setProperty("targetX", stage_->target_x());
        handle_->reset();
        track_->setStyleSheet(track_style("#f7f7f7", "#e8e8e8"));
        fill_->setFixedWidth(0);
        fill_->setStyleSheet(fill_style("#ededed"));
        hint_->setStyleSheet(hint_style("#9a9a9a"));
        hint_->setText(kIdleHint);
    }

    QPointer<QWidget> owner_;
    WindowCanvas* canvas_ = nullptr;
    SliderStage* stage_ = nullptr;
    QWidget* track_ = nullptr;
    QWidget* fill_ = nullptr;
    QLabel* hint_ = nullptr;
    SliderHandle* handle_ = nullptr;
    QTimer reset_timer_;
    QTimer accept_timer_;
};

}  // namespace

bool exec_captcha_dialog(QWidget* widget)
{
    if (!widget)
        return false;
    // On the heap: when the owner window goes while the puzzle runs (a
    // deferred delete inside the dialog's own loop), Qt deletes the dialog as
    // its child; a stack object would then be deleted twice.
    QPointer<CaptchaDialog> dialog = new CaptchaDialog(widget);
    const int result = dialog->exec();
    // A null pointer here means the dialog was destroyed during exec(), so the result is dropped
    // and nothing is left to delete.
    if (!dialog)
        return false;
    delete dialog.data();
    return result == QDialog::Accepted;
}

}  // namespace orvane::ui::components
