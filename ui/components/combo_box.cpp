/*
 * Draws a combo box by hand and opens its items in a separate menu dialog of painted buttons.
 * showPopup() builds the menu, hands it to prepare_popup(), runs it in a nested event loop and
 * turns the result into an index. Results count from 1, so that 0 can mean dismissed. Other events
 * run during that loop and may delete the box or the menu, so both are held by guarded pointers
 * and checked afterwards. Positions are in screen pixels and sizes in the window's own, and the
 * menu converts between them when its window is shown scaled.
 */
#include "ui/components/combo_box.h"

#include "ui/components/design_px.h"
#include "ui/components/plates.h"
#include "ui/components/raw_text.h"
#include "ui/components/scroll_rail.h"
#include "ui/components/typography.h"
#include "ui/components/window_coordinates.h"

#include <QAbstractItemView>
#include <QEventLoop>
#include <QFocusEvent>
#include "ui/components/drop_shadow_effect.h"
#include <QGraphicsDropShadowEffect>
#include <QGraphicsProxyWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

namespace orvane::ui::components {

namespace {

double s(double design) { return scale_design_px(design); }

const QColor kOutline(QStringLiteral("#e8e8e8"));

// The panel behind the entries.
class MenuBody : public QFrame {
public:
    explicit MenuBody(QWidget* parent) : QFrame(parent) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        paint_menu_plate(painter, QRectF(rect()), s(10));
    }
};

// One item of the list. The widget sits on whole pixels; `exact_rect` is its
// fractional place in its own coordinates.
class MenuEntry : public QPushButton {
public:
    // Painting goes by selected_; the property only shows the state to the outside, and changing
    // it later does not alter the look.
    MenuEntry(const QString& text, bool selected, QWidget* parent) : QPushButton(text, parent), selected_(selected)
    {
        setProperty("groupSelected", selected);
    }

    // Puts the widget on the whole pixels around `exact` (parent coordinates).
    void place(const QRectF& exact)
    {
        // Rounds outward, so the exact rectangle is never cut off. One that spans x 6.4 to 106.7
        // gets a widget from 6 to 107, and exact_rect_ then starts at 0.4 inside it.
        const QRect aligned = exact.toAlignedRect();
        setGeometry(aligned);
        exact_rect_ = exact.translated(-QPointF(aligned.topLeft()));
    }

protected:
    void focusInEvent(QFocusEvent* event) override
    {
        // The menu focuses the current entry with the popup reason as it opens, and that must not
        // look like a highlight. The arrow keys use another reason and do highlight.
        keyboard_focus_ = event->reason() != Qt::PopupFocusReason;
        QPushButton::focusInEvent(event);
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        const bool hot = underMouse() || (hasFocus() && keyboard_focus_);
        const bool has_ordinal = property("groupOrdinal").isValid();
        // Stays invalid when no plate is wanted. Highlighting wins over selection, and a selected
        // entry gets a plate only if it has an ordinal.
        QColor plate;
        if (hot)
            plate = QColor(QStringLiteral("#fafafa"));
        else if (selected_ && has_ordinal)
            plate = QColor(QStringLiteral("#f2f2f2"));
        if (plate.isValid()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(plate);
            painter.drawRoundedRect(exact_rect_, s(8), s(8));
        }

        QRectF text_rect = exact_rect_.adjusted(s(9), s(7), -s(9), -s(7));
        if (objectName() == QLatin1String("homeGroupPopupEntry")) {
            painter.setFont(make_ui_font(this, 11, kWeightNormal));
            painter.setPen(QColor(selected_ ? QStringLiteral("#111111") : QStringLiteral("#c8c8c8")));
            painter.drawText(QRectF(text_rect.left(), text_rect.top(), s(22), text_rect.height()), Qt::AlignCenter,
                             property("groupOrdinal").toString());
            // The ordinal takes a fixed column, so the texts of all such entries start at the same
            // x, 30 design px further in.
            text_rect.setLeft(text_rect.left() + s(22) + s(8));
        }
        const QVariant count = property("groupCount");
        if (count.isValid()) {
            const int weight = has_ordinal ? kWeightNormal : selected_ ? kWeightSemiBold : kWeightNormal;
            const QFont count_font = make_ui_font(this, 11.5, weight);
            painter.setFont(count_font);
            painter.setPen(QColor(QStringLiteral("#b8b8b8")));
            painter.drawText(text_rect, Qt::AlignRight | Qt::AlignVCenter, count.toString());
            // The count is drawn first and its width plus a gap taken off, so the item text wraps
            // before it instead of running underneath.
            text_rect.setRight(text_rect.right() - QFontMetricsF(count_font).horizontalAdvance(count.toString()) - s(8));
        }
        painter.setFont(font());
        painter.setPen(QColor((selected_ || hot) ? QStringLiteral("#111111") : QStringLiteral("#6b6b6b")));
        painter.drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text());
    }

private:
    QRectF exact_rect_;
    bool selected_ = false;
    bool keyboard_focus_ = false;
};

}  // namespace

// --- ComboBox ----------------------------------------------------------------

ComboBox::ComboBox(QWidget* parent) : QComboBox(parent), chevron_(QStringLiteral(":/images/home-caret.svg"))
{
    setFont(make_ui_font(this, 12.5, kWeightNormal));
    QPalette palette = this->palette();
    palette.setBrush(QPalette::All, QPalette::Text, QColor(QStringLiteral("#6b6b6b")));
    setPalette(palette);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QComboBox { color: #6b6b6b; padding: 0 12px; background: transparent; border: 0; "
                                 "%1 }QComboBox::drop-down { width: 20px; border: none; background: transparent; }")
                      .arg(ui_font_css(this, 12.5, kWeightNormal)));
}

void ComboBox::set_borderless(bool borderless)
{
    borderless_ = borderless;
    update();
}

// The flag and not the values switches the default off, so an origin of (0, 0) is honoured. The y
// is the text's baseline, as in the default in paintEvent().
void ComboBox::set_text_placement(const QPointF& origin, double width)
{
    text_origin_ = origin;
    text_width_ = width;
    custom_text_placement_ = true;
}

// A width of 0 makes showPopup() ignore the anchor and open below the box at the box's width.
void ComboBox::set_popup_anchor(const QPoint& global, int width)
{
    popup_anchor_ = global;
    popup_width_ = width;
}

// Called with the finished menu before it runs. showPopup() copes with the box or the menu being
// deleted in here.
void ComboBox::prepare_popup(QWidget*) {}

void ComboBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!borderless_)
        stroke_rounded_rect(painter, QRectF(rect()), s(9),
                            hasFocus() ? QColor(QStringLiteral("#111111")) : kOutline);
    const QRawFont raw = ui_raw_font(font(), this);
    const double m = s(12);
    QPointF origin = text_origin_;
    double width = text_width_;
    if (!custom_text_placement_) {
        // Each part is rounded by itself to land on whole pixels. Ascent 11.6, descent 3.2 and no
        // leading give 12 + 3 = 15; in a box 34 high the top is 9.5, rounded to 10, and the
        // baseline is 22.
        const int line = qRound(raw.ascent()) + qRound(raw.descent()) + qRound(raw.leading());
        origin = QPointF(s(10) + 1, qRound((height() - line) * 0.5) + qRound(raw.ascent()));
        // What remains after the 1 px border and the padding on both sides, the chevron and a gap
        // before it; longer text is elided.
        width = this->width() - 2 - 2 * s(10) - m - s(6);
    }
    draw_raw_text(painter, raw, elide_text(raw, currentText(), width), origin,
                  palette().color(QPalette::Text));
    // A null chevron_rect_ stands for the default place at the right edge, centred in height.
    const QRectF chevron =
        chevron_rect_.isNull() ? QRectF(this->width() - 1 - s(10) - m, (height() - m) * 0.5, m, m) : chevron_rect_;
    chevron_.render(&painter, snap_rect_origin(chevron));
}

void ComboBox::mousePressEvent(QMouseEvent* event)
{
    // QComboBox's own press handling reads the box's private data after the
    // popup returns, which is freed when the box is deleted while its popup
    // runs. The popup is opened here instead, touching nothing afterwards.
    if (event->button() != Qt::LeftButton || !isEnabled()) {
        QComboBox::mousePressEvent(event);
        return;
    }
    event->accept();
    // The popup runs in a nested loop, so a press can arrive here while it is still open; it must
    // not open a second one.
    if (!active_popup_)
        showPopup();
}

void ComboBox::showEvent(QShowEvent* event)
{
    QComboBox::showEvent(event);
    // Qt's own list (a popup window child that this box never opens) is
    // embedded in a window canvas's scene when the box is built inside
    // content already on a canvas, and shows with the box there as an open
    // popup: it would take every key of the window until the next click.
    QWidget* list = view() ? view()->window() : nullptr;
    // When the view has no window of its own, window() returns the one that holds this box, and
    // hiding that would hide the whole window.
    if (!list || list == window() || active_popup_)
        return;
    if (list->isVisible())
        list->hide();
    // Its item in the scene too: hiding the item gives back the keyboard
    // and pointer it grabbed as a popup.
    if (QGraphicsProxyWidget* item = list->graphicsProxyWidget())
        item->hide();
}

void ComboBox::showPopup()
{
    if (count() == 0)
        return;
    QStringList texts;
    for (int i = 0; i < count(); ++i)
        texts.append(itemText(i));
    QPointer<ComboBox> self(this);

    int width = popup_width_;
    QPoint anchor = popup_anchor_;
    if (popup_width_ == 0) {
        width = this->width();
        // Through the canvas when the box is shown scaled inside one.
        const QRectF on_screen = map_rect_to_screen(this);
        // The bottom left corner of the box in screen pixels, while the width stays in the box's
        // own pixels.
        anchor = QPoint(qRound(on_screen.left()), qRound(on_screen.bottom()));
    }

    // The box is the menu's parent, so deleting the box deletes the menu too.
    QPointer<Menu> menu = new Menu(this, texts, currentIndex(), anchor, width, -1, false);
    prepare_popup(menu.data());
    if (!self) {
        return;
    }
    active_popup_ = menu;
    // A menu already deleted by prepare_popup() counts as dismissed.
    const int result = menu ? menu->exec() : 0;
    if (!self)
        return;  // the box, and the popup with it, are gone: nothing is written back
    // The guarded pointer is null if the menu went away during its loop, and deleting null does
    // nothing.
    delete menu.data();
    // Result 1 is the first item, index 0. A result of 0 leaves the current index alone.
    if (result >= 1)
        setCurrentIndex(result - 1);
    QComboBox::hidePopup();
}

void ComboBox::hidePopup()
{
    // Rejecting finishes the dialog with 0, which ends the loop in Menu::exec() and tells
    // showPopup() that nothing was chosen.
    if (active_popup_)
        active_popup_->reject();
    QComboBox::hidePopup();
}

// --- Menu --------------------------------------------------------------------

Menu::Menu(QWidget* parent, const QStringList& items, int current, const QPoint& anchor, int width,
           int separator_before, bool scrollable)
    : QDialog(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
{
    // The inset of the entries from the panel's edge. At a scale of 1 and a width of 200 it is 6,
    // which leaves entries 188 wide; y runs down the panel from there.
    const double c = s(5) + 1;
    const double w = width - 2 * c;
    double y = c;

    setAttribute(Qt::WA_TranslucentBackground);
    // A menu of a window that is kept off the screen has to stay off it as well.
    if (parent)
        setAttribute(Qt::WA_DontShowOnScreen, parent->window()->testAttribute(Qt::WA_DontShowOnScreen));
    setStyleSheet(QStringLiteral("QDialog, QFrame { background: transparent; border: 0; }"
                                 "QPushButton { background: transparent; border: 0; padding: 0; }"));
    // Under a window canvas the popup is embedded in the canvas's scene at
    // its first polish and comes out shown: parts made then would stay
    // hidden when it runs. Hidden, it shows with its parts.
    if (isVisible())
        hide();

    body = new MenuBody(this);
    auto* shadow = new components::DropShadowEffect(body);
    shadow->setBlurRadius(s(30));
    shadow->setOffset(0, s(12));
    shadow->setColor(QColor(17, 17, 17, 36));
    body->setGraphicsEffect(shadow);

    QVector<QRectF> exact;
    for (int i = 0; i < items.size(); ++i) {
        // An index of -1 matches no item and so gives no separator.
        if (i == separator_before) {
            auto* line = new QFrame(body);
            line->setStyleSheet(QStringLiteral("background:%1;").arg(kOutline.name()));
            line->setGeometry(qRound(c), qRound(y + s(3)), qRound(w), 1);
            y += s(8) + 1;
        }
        const bool selected = i == current;
        auto* entry = new MenuEntry(items[i], selected, body);
        entry->setToolTip(items[i]);
        entry->setFont(make_ui_font(entry, 12.5, selected ? kWeightSemiBold : kWeightNormal));
        entry->setCursor(Qt::PointingHandCursor);
        entry->setAutoDefault(false);
        entries.append(entry);

        // The insets here and in the entry's height below are the ones MenuEntry::paintEvent()
        // takes off, so text is measured at the width it wraps at. Rounding down keeps the
        // measured width from exceeding the painted one.
        const int text_width = int(std::floor(w - 2 * s(9)));
        const double text_height = QFontMetrics(entry->font())
                                       .boundingRect(QRect(0, 0, text_width, 10000), Qt::TextWordWrap, items[i])
                                       .height();
        const QRectF rect(c, y, w, text_height + 2 * s(7));
        entry->place(rect);
        exact.append(rect);
        // done() emits finished, from which exec() takes the number. It starts at 1 because 0 is
        // QDialog's code for rejected.
        connect(entry, &QPushButton::clicked, this, [this, i] { done(i + 1); });
        y += rect.height();
        if (i + 1 < items.size())
            y += s(2);
    }

    // Room around the panel for the shadow, which reaches its blur radius on each side and is
    // shifted down. At a scale of 1 that is 30 left and right, 30 - 12 = 18 above and 30 + 12 = 42
    // below.
    const int left = int(std::ceil(s(30)));
    const int top = int(std::ceil(s(30) - s(12)));
    const int bottom = int(std::ceil(s(30) + s(12)));
    const int content_height = int(std::ceil(y + c));

    QWidget* window = parent ? parent->window() : nullptr;
    const QRectF on_screen = window ? map_rect_to_screen(window) : QRectF();
    // Screen pixels per window pixel: a window 1000 wide that covers 1500 on screen gives 1.5.
    // Without a usable window it is 1.
    const double k = window && window->width() > 0 && on_screen.width() > 0 ? on_screen.width() / window->width() : 1.0;

    int visible_height = content_height;
    if (scrollable) {
        // Height from the anchor to the window's bottom edge, brought into the menu's own pixels,
        // less a margin. With the bottom at 900, the anchor at 600 and a factor of 1.5, 200 are
        // left, and 188 after the margin at a scale of 1.
        const int room = int(std::floor((on_screen.bottom() - anchor.y()) / k)) - int(std::ceil(s(12)));
        visible_height = qMin(content_height, qMin(int(std::floor(s(420))), room));
        auto* area = new QScrollArea(body);
        area->setObjectName(QStringLiteral("homeGroupPopupScroll"));
        area->setFrameShape(QFrame::NoFrame);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setStyleSheet(QStringLiteral(
            "QScrollArea, QScrollArea>QWidget>QWidget { background:transparent; border:0; }"));
        area->setGeometry(qRound(c), qRound(c), qRound(w), visible_height - qRound(2 * c));
        auto* content = new QWidget;
        content->setFixedSize(area->width(), int(std::ceil(y - c)));
        for (int i = 0; i < entries.size(); ++i) {
            // The cast holds because the loop above appended only MenuEntry objects.
            auto* entry = static_cast<MenuEntry*>(entries[i]);
            entry->setParent(content);
            // Subtracts the same rounded inset the scroll area was placed with, so entries keep
            // their fractional positions. The narrower width leaves a strip for the rail.
            entry->place(QRectF(exact[i].x() - qRound(c), exact[i].y() - qRound(c), area->width() - s(14),
                                exact[i].height()));
            // setParent() hides a widget, so each entry has to be shown again.
            entry->show();
        }
        area->setWidget(content);
        new ScrollRail(area->verticalScrollBar(), area);
        if (current >= 0 && current < entries.size()) {
            // The viewport takes the area's size only once laid out.
            area->viewport()->resize(area->size());
            // The range is also set by hand, since without it ensureWidgetVisible() would have
            // nothing to scroll before the first layout.
            area->verticalScrollBar()->setRange(0, qMax(0, content->height() - area->height()));
            area->verticalScrollBar()->setPageStep(area->height());
            area->ensureWidgetVisible(entries[current], 50, 50);
        }
    }

    body->setGeometry(left, top, width, visible_height);
    setFixedSize(width + 2 * left, top + visible_height + bottom);
    // Puts the panel's corner, not the window's, on the anchor, so the shadow margin is scaled to
    // screen pixels first: anchor x 300, margin 30 and a factor of 1.5 give 255.
    move(qRound(anchor.x() - left * k), qRound(anchor.y() - top * k));
    // Without a current item (-1) the first entry gets the focus, so the keys work at once.
    // current must be below the number of items.
    if (!entries.isEmpty())
        entries[qMax(current, 0)]->setFocus(Qt::PopupFocusReason);
}

// Runs the menu until it finishes or is destroyed. The result is a local variable and no member is
// touched after the loop, so the method can still return when the menu was deleted meanwhile.
int Menu::exec()
{
    QEventLoop loop;
    int result = 0;
    connect(this, &QDialog::finished, &loop, [&loop, &result](int r) {
        result = r;
        loop.quit();
    });
    // A menu deleted while open may never emit finished, and the loop would then go on without
    // end.
    connect(this, &QObject::destroyed, &loop, [&loop, &result] {
        result = 0;
        loop.quit();
    });
    show();
    raise();
    loop.exec();
    return result;
}

void Menu::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The key is used up even if no entry has the focus, so it does not reach QDialog's
        // default button handling.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
            button->click();
        return;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const int n = entries.size();
        if (n == 0)
            break;
        const int position = entries.indexOf(qobject_cast<QPushButton*>(focusWidget()));
        // Wraps at both ends: of 4 entries, down from 3 goes to 0 and up from 0 to (0 + 4 - 1) % 4
        // = 3. Adding n keeps the left side from going negative there.
        const int next = event->key() == Qt::Key_Down ? (position + 1) % n : (position + n - 1) % n;
        entries[next]->setFocus(Qt::OtherFocusReason);
        return;
    }
    default:
        break;
    }
    // Escape goes on to QDialog, which rejects and so gives a result of 0.
    QDialog::keyPressEvent(event);
}

// --- ComboFrame --------------------------------------------------------------

ComboFrame::ComboFrame(QWidget* parent, Qt::WindowFlags flags) : QFrame(parent, flags) {}

void ComboFrame::set_divider_rect(const QRectF& rect)
{
    divider_rect_ = rect;
    update();
}

void ComboFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    stroke_rounded_rect(painter, QRectF(rect()), s(8), kOutline);
    // A null rectangle means no divider. Snapping it to pixels keeps the thin line sharp.
    if (!divider_rect_.isNull())
        painter.fillRect(snap_rect(divider_rect_), kOutline);
}

}  // namespace orvane::ui::components
