/*
 * Shows a window-modal card centred over a backdrop that covers the owner, and keeps it there as
 * the owner changes. The constructor nests the canvas, its content, the panel, the header and the
 * body; rows then go into the body layout, and a footer is added below them. Events of the owner
 * and its host window reach the dialog's event filter, which reuses the placing, width and
 * visibility methods. In the scrollable form the body is sized by hand, so that its wrapped
 * height, the scroll bar and the panel's height limit agree.
 */
#include "ui/components/form_dialog.h"

#include "app/application/host_window.h"
#include "ui/components/button.h"
#include "ui/components/desktop_forms.h"
#include "ui/components/design_px.h"
#include "ui/components/overlay_form.h"
#include "ui/components/line_label.h"
#include "ui/components/typography.h"
#include "ui/components/window_canvas.h"
#include "ui/components/window_coordinates.h"
#include "ui/components/window_corner_clip.h"

#include <QEvent>
#include "ui/components/drop_shadow_effect.h"
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace orvane::ui::components {

namespace {

const QColor kBackdrop(17, 17, 17, 82);

QGraphicsDropShadowEffect* card_shadow(QObject* parent)
{
    auto* shadow = new components::DropShadowEffect(parent);
    shadow->setBlurRadius(84);
    shadow->setOffset(0, 32);
    shadow->setColor(QColor(17, 17, 17, 77));
    return shadow;
}

// The most the area's viewport can be (Qt keeps that accessor protected).
struct ViewportPeek : QScrollArea {
    static QSize maximum(const QScrollArea* area)
    {
        // Naming the protected member through the derived struct satisfies access control, yet the
        // pointer's type belongs to the base class, so it can be called on an ordinary QScrollArea
        // without a cast.
        return (area->*(&ViewportPeek::maximumViewportSize))();
    }
};

}  // namespace

// --- FormDialogCanvas, FormPanel, FormBodyScroll -----------------------------

void FormDialogCanvas::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Opaque, only the card's rounded edge shows it: the dialog's window is
    // cut to the card and the owner's own window is dimmed (OverlayForm).
    painter.fillRect(rect(), translucent_windows_shown() ? kBackdrop : OverlayForm::opaque_backdrop(kBackdrop));
}

FormPanel::FormPanel(QWidget* parent) : ChoiceCard(12, 0, parent) {}

// Measures the height at the panel's present width, which set_design_width() fixes, rather than at
// the hint's own width; wrapped text would otherwise give a wrong height.
QSize FormPanel::sizeHint() const
{
    QSize hint = QFrame::sizeHint();
    if (layout() && layout()->hasHeightForWidth())
        hint.setHeight(layout()->totalHeightForWidth(width()));
    return hint;
}

// Sizes the body in two passes. It first tries the full viewport width; if the body is then too
// tall, it gives up the scroll bar's width and measures again, since narrower text may wrap to
// more lines. With 500 x 300 available, a 10 px bar and a body 340 high at 500, the body becomes
// 490 wide with the height it needs at 490. Starting from the maximum viewport size keeps the
// result independent of whether the bar is showing now.
void fit_form_body(QScrollArea* area)
{
    QWidget* body = area ? area->widget() : nullptr;
    if (!body)
        return;
    const QSize available = ViewportPeek::maximum(area);
    auto height_for = [body](int width) {
        return body->hasHeightForWidth() ? body->heightForWidth(width) : body->sizeHint().height();
    };
    int width = available.width();
    int height = height_for(width);
    if (height > available.height()) {
        width -= area->verticalScrollBar()->sizeHint().width();
        height = height_for(width);
    }
    if (body->size() != QSize(width, height))
        body->resize(width, height);
}

void FormBodyScroll::fit()
{
    fit_form_body(this);
    // The size hint follows the body's content, so the surrounding layout has to ask for it again.
    if (sizeAdjustPolicy() != QAbstractScrollArea::AdjustIgnored)
        updateGeometry();
}

bool FormBodyScroll::eventFilter(QObject* watched, QEvent* event)
{
    const bool result = QScrollArea::eventFilter(watched, event);
    // QScrollArea filters the events of its own widget, so a change in the body's layout arrives
    // here and the body is measured again.
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
        fit();
    return result;
}

bool FormBodyScroll::viewportEvent(QEvent* event)
{
    const bool result = QScrollArea::viewportEvent(event);
    // A new viewport width can change how the body wraps, and with it the height.
    if (event->type() == QEvent::Resize)
        fit();
    return result;
}

// Lets the panel's layout ask for the body's height at a given width, which FormPanel::sizeHint()
// relies on for wrapped content.
bool FormBodyScroll::hasHeightForWidth() const
{
    return sizeAdjustPolicy() != QAbstractScrollArea::AdjustIgnored && widget() && widget()->hasHeightForWidth();
}

int FormBodyScroll::heightForWidth(int width) const
{
    return widget() ? widget()->heightForWidth(width) : 0;
}

// Lets the layout squeeze the area to any height, so the panel's maximum height leads to scrolling
// instead of being pushed up by the content.
QSize FormBodyScroll::minimumSizeHint() const
{
    return QSize(0, 0);
}

QSize FormBodyScroll::sizeHint() const
{
    if (sizeAdjustPolicy() == QAbstractScrollArea::AdjustIgnored)
        return QScrollArea::sizeHint();
    // Asks the body's layout rather than the body's current size, which fit() may not have updated
    // yet.
    QLayout* content = widget() ? widget()->layout() : nullptr;
    if (!content)
        return QSize(0, 0);
    const int width = viewport()->width();
    const int height =
        content->hasHeightForWidth() ? content->totalHeightForWidth(width) : content->totalSizeHint().height();
    return QSize(width, height);
}

// --- FormDialog ----------------------------------------------------------------

FormDialog::FormDialog(const QString& prefix, const QString& title, QWidget* owner, bool scrollable)
    : QDialog(host_window(find_dialog_host(owner))), scrollable_(scrollable)
{
    // owner_ is the widget to cover and may be the content of a canvas inside the window; host_,
    // the dialog's parent, supplies the global position and the minimised state. The two can be
    // the same widget, hence the comparisons before the second filter is installed or removed.
    owner_ = find_dialog_host(owner);
    host_ = parentWidget();

    setObjectName(prefix + QStringLiteral("Dialog"));
    setWindowTitle(title);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::BypassGraphicsProxyWidget |
                   Qt::NoDropShadowWindowHint);
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_TranslucentBackground);
    // A host that is kept off the screen keeps its dialogs off the screen as well.
    if (host_)
        setAttribute(Qt::WA_DontShowOnScreen, host_->testAttribute(Qt::WA_DontShowOnScreen));
    // Rejecting the dialog deletes it too, so a pointer kept beyond that point needs a guard such
    // as QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(make_ui_font(this, 12.5, kWeightNormal));

    auto* content = new FormDialogCanvas;
    content->setAttribute(Qt::WA_TranslucentBackground);
    content->setFont(font());
    canvas_ = new WindowCanvas(content, owner_ ? owner_->size() : size(), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(canvas_);

    place_over_owner();

    if (owner_)
        owner_->installEventFilter(this);
    if (host_ && host_ != owner_)
        host_->installEventFilter(this);

    // The widget passed in may lie deep inside owner_; the dialog goes with it even when owner_
    // stays.
    if (owner && owner != owner_)
        connect(owner, &QObject::destroyed, this, &QObject::deleteLater);
    if (owner_) {
        // The owner may go inside this dialog's own event handling (a footer
        // slot that deletes it): hide now, delete once control has left.
        connect(owner_, &QObject::destroyed, this, [this] {
            hide();
            deleteLater();
        });
    }

    auto* centre = new QVBoxLayout(content);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->setSpacing(0);
    centre->addStretch();
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch();
    panel_ = new FormPanel(content);
    panel_->setObjectName(prefix + QStringLiteral("Panel"));
    // Maximum lets the panel shrink below its height hint but not grow past it; the stretches
    // around it take the spare space.
    panel_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
    panel_->set_border_color(QColor("#dcdcdc"));
    panel_->setContentsMargins(0, 0, 0, 0);
    row->addWidget(panel_);
    row->addStretch();
    centre->addLayout(row);
    centre->addStretch();
    set_design_width(440);
    panel_->setGraphicsEffect(card_shadow(panel_));
    overlay_form_ = new OverlayForm(this, panel_, scale_design_px(12), owner_, kBackdrop);

    panel_layout_ = new QVBoxLayout(panel_);
    panel_layout_->setSpacing(0);
    if (scrollable_)
        panel_layout_->setContentsMargins(0, 0, 0, 0);
    else
        panel_layout_->setContentsMargins(26, 21, 26, 18);
    // In the plain form, body rows go straight into the panel's layout, after the header. The
    // scrollable form replaces this with the layout of the scrolled body further down.
    body_layout_ = panel_layout_;

    header_row_ = new QHBoxLayout;
    header_row_->setContentsMargins(0, 0, 0, 0);
    header_row_->setSpacing(13);
    title_ = new LineLabel(title, panel_);
    title_->setObjectName(prefix + QStringLiteral("Title"));
    title_->set_elide(true);
    title_->setStyleSheet(QStringLiteral("QLabel { color:#111; %1 }").arg(ui_font_css(title_, 15, kWeightBold)));
    header_row_->addWidget(title_, 1);
    auto* close = new Button(QStringLiteral("✕"), 4, panel_);
    close->setObjectName(prefix + QStringLiteral("Close"));
    close->set_font_size(13);
    close->set_design_size(QSizeF(22, 22));
    close->set_text_color(QColor("#b0b0b0"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    header_row_->addWidget(close);

    if (!scrollable_) {
        panel_layout_->addLayout(header_row_);
        panel_layout_->addSpacing(18);
        return;
    }
    auto* header = new QFrame(panel_);
    header->setObjectName(prefix + QStringLiteral("Header"));
    header->setStyleSheet(
        QStringLiteral("QFrame#%1 { border:0; border-bottom:1px solid #e8e8e8; }").arg(header->objectName()));
    auto* header_layout = new QVBoxLayout(header);
    header_layout->setContentsMargins(26, 18, 26, 16);
    header_layout->addLayout(header_row_);
    // Header and footer sit in the panel's layout outside the scroll area, so they stay in place
    // while the body scrolls.
    panel_layout_->addWidget(header);

    auto* scroll = new FormBodyScroll(panel_);
    scroll->setObjectName(prefix + QStringLiteral("BodyScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    scroll->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumSize(0, 0);
    // The area must not resize the body itself, because fit_form_body() decides its size.
    scroll->setWidgetResizable(false);
    auto* body = new QWidget;
    body_layout_ = new QVBoxLayout(body);
    body_layout_->setContentsMargins(26, 18, 26, 18);
    body_layout_->setSpacing(0);
    QPalette white = body->palette();
    white.setBrush(QPalette::Window, QBrush(Qt::white));
    body->setPalette(white);
    body->setAutoFillBackground(true);
    scroll->setWidget(body);
    scroll->viewport()->setPalette(white);
    panel_layout_->addWidget(scroll, 1);
}

FormDialog::~FormDialog()
{
    if (owner_)
        owner_->removeEventFilter(this);
    if (host_ && host_ != owner_)
        host_->removeEventFilter(this);
}

// The window takes the owner's rectangle as shown in the host window, while the canvas keeps the
// owner's own size as its design size. If a 1000 x 600 owner is shown at half size, the dialog
// covers 500 x 300 but its content is still laid out at 1000 x 600.
void FormDialog::place_over_owner()
{
    if (!owner_ || !host_)
        return;
    const QRectF r = map_rect_to_window(owner_);
    setGeometry(QRect(host_->mapToGlobal(r.topLeft().toPoint()), r.size().toSize()));
    canvas_->set_content_design_size(owner_->size());
    inherit_corner_clip(this, host_);
}

// Scales the width by 1.32 and caps it 53 px below the owner's width, though the cap never drops
// under 317. For 440 the scaled width is 581: an owner 1000 wide gives 581, one 600 wide gives
// 547, and one 300 wide gives 317. The design width is remembered so that a resize of the owner
// can repeat the calculation.
void FormDialog::set_design_width(int design_width)
{
    design_width_ = design_width;
    const int owner_width = owner_ ? owner_->width() : width();
    panel_->setFixedWidth(std::min(int(design_width * 1.32 + 0.5), std::max(317, owner_width - 53)));
    // An owner 600 high limits the panel to 552; content beyond that scrolls.
    if (scrollable_ && owner_)
        panel_->setMaximumHeight(qRound(owner_->height() * 0.92));
}

// Call this after the body rows are in: in the plain form the footer is appended to the same
// layout and would otherwise land above later rows. The leading stretch pushes buttons to the
// right, and the returned row's parentWidget() is the footer frame, which serves as the buttons'
// parent.
QHBoxLayout* FormDialog::add_footer(const QString& prefix)
{
    if (!scrollable_)
        body_layout_->addSpacing(18);
    auto* footer = new QFrame(panel_);
    footer->setObjectName(prefix + QStringLiteral("Footer"));
    footer->setStyleSheet(
        QStringLiteral("QFrame#%1 { border:0; border-top:1px solid #e8e8e8; }").arg(footer->objectName()));
    auto* row = new QHBoxLayout(footer);
    if (scrollable_)
        row->setContentsMargins(26, 16, 26, 16);
    else
        row->setContentsMargins(0, 18, 0, 0);
    row->setSpacing(13);
    row->addStretch();
    panel_layout_->addWidget(footer);
    return row;
}

// Both variants end in reject(), so exec() returns Rejected even for the primary button.
Button* FormDialog::add_done_button(const QString& prefix, bool primary)
{
    QHBoxLayout* row = add_footer(prefix);
    auto* done = new Button(primary ? QStringLiteral("完成") : QStringLiteral("关闭"), primary ? 0 : 1,
                            row->parentWidget());
    done->setObjectName(prefix + QStringLiteral("Done"));
    connect(done, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(done);
    return done;
}

// Connects only the cancel button. The submit button is returned unconnected, so the caller
// decides what submitting does and whether the dialog then closes.
Button* add_form_actions(FormDialog* dialog, const QString& prefix, const QString& submit_label, bool with_cancel)
{
    if (!dialog)
        return nullptr;
    QHBoxLayout* row = dialog->add_footer(prefix);
    if (with_cancel) {
        auto* cancel = new Button(QStringLiteral("取消"), 1, row->parentWidget());
        cancel->setObjectName(prefix + QStringLiteral("Cancel"));
        QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
        row->addWidget(cancel);
    }
    auto* submit = new Button(submit_label, 0, row->parentWidget());
    submit->setObjectName(prefix + QStringLiteral("Submit"));
    row->addWidget(submit);
    return submit;
}

// Records the request before acting on it. A show request while the owner is hidden or the host
// minimised is only held, and the event filter repeats it later. Hiding goes through QDialog,
// which ends a running exec(), and clears the request so that the owner's next Show does not bring
// the dialog back.
void FormDialog::setVisible(bool visible)
{
    requested_visible_ = visible;
    if (!visible) {
        QDialog::setVisible(false);
        return;
    }
    place_over_owner();
    if (owner_ && owner_->isVisible() && host_ && !host_->isMinimized())
        QDialog::setVisible(true);
    else
        hide_for_owner();
}

// Leaves requested_visible_ unchanged, so the dialog can return with its owner.
void FormDialog::hide_for_owner()
{
    // QDialog would end a running exec() here; the dialog only steps aside.
    QWidget::setVisible(false);
}

bool FormDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != owner_ && watched != host_)
        return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Move:
        place_over_owner();
        break;
    case QEvent::Resize:
        place_over_owner();
        // The width cap and the maximum height both depend on the owner's size, so a resize needs
        // more than a new position.
        set_design_width(design_width_);
        break;
    case QEvent::Show:
    case QEvent::WindowStateChange:
        // Repeats the last request: a held dialog appears once owner and host allow it, and a
        // shown one steps aside if the host has just been minimised.
        setVisible(requested_visible_);
        break;
    case QEvent::Hide:
        hide_for_owner();
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void FormDialog::mousePressEvent(QMouseEvent* event)
{
    // A press on the backdrop does not close the dialog.
    QWidget::mousePressEvent(event);
}

// Walks up to the nearest dialog, dialog canvas or "appShell" and falls back to the widget itself
// when there is none. If the result holds a WindowCanvas as a direct child, that canvas's content
// is returned instead. A button on a FormDialog's card therefore finds the FormDialogCanvas
// directly, and passing the FormDialog itself leads to the same widget through its canvas. Null
// gives null.
QWidget* find_dialog_host(QWidget* widget)
{
    QWidget* found = widget;
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (qobject_cast<QDialog*>(w) || dynamic_cast<FormDialogCanvas*>(w) ||
            w->objectName() == QLatin1String("appShell")) {
            found = w;
            break;
        }
    }
    if (!found)
        return nullptr;
    for (QObject* child : found->children()) {
        if (auto* canvas = dynamic_cast<WindowCanvas*>(child))
            return canvas->content_widget() ? canvas->content_widget() : found;
    }
    return found;
}

}  // namespace orvane::ui::components
