/*
 * Builds a popup menu from rows stacked on a rounded plate and runs it in a nested event loop. An
 * added entry is a QAction paired with a push button that follows the action's state. Adding a row
 * or changing the note lays the plate out again, so its size is known before popup() places it. A
 * click, Enter on a focused entry and a typed shortcut lead to choose(), which records the action,
 * triggers it and accepts the dialog. The finished signal then carries the recorded action out of
 * the loop; a dismissal leaves it null.
 */
#include "ui/components/context_menu.h"

#include "ui/components/plates.h"
#include "ui/components/raw_text.h"
#include "ui/components/typography.h"
#include "ui/components/window_coordinates.h"

#include <QAction>
#include <QEventLoop>
#include "ui/components/drop_shadow_effect.h"
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>

#include <cmath>

namespace orvane::ui::components {

namespace {

constexpr double kEntryFontSize = 65.0 / 6.0;
constexpr double kNoteFontSize = 55.0 / 6.0;
constexpr int kMinContentWidth = 187;
constexpr int kBodyLeft = 44;
constexpr int kBodyTop = 26;
constexpr int kEdgeInset = 12;
constexpr int kEdgeOutset = 8;

QRawFont entry_raw_font(const QWidget* widget, int weight = kWeightNormal)
{
    return ui_raw_font(make_ui_font(widget, kEntryFontSize, weight), widget);
}

int line_height(const QRawFont& font)
{
    return qRound(font.ascent()) + qRound(font.descent()) + qRound(font.leading());
}

QString label_of(const QString& text)
{
    const int tab = text.indexOf(QLatin1Char('\t'));
    return tab < 0 ? text : text.left(tab);
}

QString shortcut_of(const QString& text)
{
    const int tab = text.indexOf(QLatin1Char('\t'));
    return tab < 0 ? QString() : text.mid(tab + 1);
}

}  // namespace

// --- ContextMenu -------------------------------------------------------------

ContextMenu::ContextMenu(QWidget* parent)
    : QDialog(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
{
    // Under a window canvas the dialog is embedded in the canvas's scene as
    // it is made, and comes out shown: rows made then would stay hidden when
    // the menu pops up (no click could reach them), and the empty plate would
    // show in the scene. Hidden, it shows with its rows at the popup.
    if (isVisible())
        hide();
    setObjectName(QStringLiteral("contextMenu"));
    setAttribute(Qt::WA_TranslucentBackground);
    if (parent)
        setAttribute(Qt::WA_DontShowOnScreen, parent->window()->testAttribute(Qt::WA_DontShowOnScreen));
    setStyleSheet(QStringLiteral("QDialog, QFrame { background:transparent; border:0; }"));

    body_ = new ContextBody(this);
    auto* shadow = new components::DropShadowEffect(body_);
    shadow->setBlurRadius(44);
    shadow->setOffset(0, 17.6);
    shadow->setColor(QColor(17, 17, 17, 41));
    body_->setGraphicsEffect(shadow);
    relayout();
}

QWidget* ContextMenu::body() const
{
    return body_;
}

// The 20 px are 10 above and 10 below the text line, and the entry's paintEvent starts its line at
// the same 10. A line of 13 gives 33, or 37 with an icon, whose 16.5 px need 17.
int ContextMenu::entry_height(bool with_icon) const
{
    int height = line_height(entry_raw_font(this));
    if (with_icon)
        height = qMax(height, 17);
    return height + 20;
}

QAction* ContextMenu::add_entry(const QString& text)
{
    return add_entry(text, QByteArray());
}

QAction* ContextMenu::add_entry(const QString& text, const QByteArray& svg)
{
    auto* action = new QAction(text, this);
    // Being the action's parent does not list it in actions(), which keyPressEvent searches for
    // shortcuts.
    addAction(action);
    auto* entry = new ContextEntry(text, svg, body_);
    // Looked up before the new row is appended, while last() is still the preceding row. The 2 px
    // gap goes between two adjacent entries; a note or separator above gives none.
    const bool after_entry = !rows_.isEmpty() && dynamic_cast<ContextEntry*>(rows_.last().widget);
    entries_.append(entry);
    rows_.append({entry, entry_height(entry->has_icon()), after_entry});

    QPointer<ContextEntry> guarded(entry);
    connect(action, &QAction::changed, entry, [action, guarded] {
        if (!guarded)
            return;
        guarded->setEnabled(action->isEnabled());
        // Checkable is set before checked, since a button that is not checkable ignores
        // setChecked.
        guarded->setCheckable(action->isCheckable());
        guarded->setChecked(action->isChecked());
        guarded->update();
    });
    connect(entry, &QPushButton::clicked, this, [this, action] { choose(action); });
    relayout();
    return action;
}

QAction* ContextMenu::add_separator()
{
    auto* action = new QAction(this);
    action->setSeparator(true);
    addAction(action);
    rows_.append({new ContextSeparator(body_), 10, false});
    relayout();
    return action;
}

void ContextMenu::set_note(const QString& text)
{
    if (!note_) {
        note_ = new QLabel(body_);
        note_->setObjectName(QStringLiteral("contextMenuNote"));
        note_->setTextFormat(Qt::RichText);
        note_->setWordWrap(true);
        note_->setContentsMargins(11, 7, 11, 7);
        note_->setStyleSheet(QStringLiteral("QLabel { color:%1; background:transparent; %2 }")
                                 .arg(QStringLiteral("#6b6b6b"), ui_font_css(this, kNoteFontSize, kWeightNormal)));
        // The note goes to the front, above entries added earlier. It stores no height, because
        // that depends on the width relayout() settles on.
        rows_.prepend({note_, 0, false});
    }
    // The note is the caller's plain text: escaped, it can carry no markup.
    note_->setText(QStringLiteral("<p style='line-height:150%;margin:0'>%1</p>").arg(text.toHtmlEscaped()));
    // relayout() reads this to tell whether the note is empty, because the label's own text always
    // contains the markup. It must be set before that call.
    note_->setProperty("noteText", text);
    note_->setVisible(!text.isEmpty());
    relayout();
}

void ContextMenu::relayout()
{
    int width = kMinContentWidth;
    for (ContextEntry* entry : qAsConst(entries_)) {
        if (!entry->text().contains(QLatin1Char('\t')))
            continue;
        const QRawFont font = entry_raw_font(entry);
        // Without an icon, 48 is 12 px at either end plus 24 between label and shortcut: 100 +
        // 60.3 + 48 = 208.3 gives a width of 209.
        const double wanted =
            text_advance(font, entry->label()) + text_advance(font, entry->shortcut_text()) + 48;
        width = qMax(width, int(std::ceil(wanted)));
    }

    // Rows stack from y = 8: two entries of 33 px start at 8 and 43 and end at 76, which makes the
    // body 84 px high.
    int y = 8;
    for (const MenuRow& row : qAsConst(rows_)) {
        if (row.gap_before)
            y += 2;
        int height = row.height;
        if (row.widget == note_)
            height = note_->property("noteText").toString().isEmpty() ? 0 : note_->heightForWidth(width);
        row.widget->setGeometry(8, y, width, height);
        y += height;
    }
    body_->setGeometry(kBodyLeft, kBodyTop, width + 15, y + 8);
    // The 88 px hold the shadow: 44 + 44 across, and 26 + 62 down, since its blur of 44 is shifted
    // down by 17.6 (26.4 above, 61.6 below).
    setFixedSize(body_->width() + 88, body_->height() + 88);
}

void ContextMenu::choose(QAction* action)
{
    // Recorded before the trigger, so that a slot which closes the menu itself still lets popup()
    // return this action.
    chosen_ = action;
    // The action's slots may delete the menu (with its parent): it is not
    // touched again then, and popup() returns null.
    QPointer<ContextMenu> self(this);
    action->activate(QAction::Trigger);
    if (self)
        accept();
}

// The point is where the plate's corner goes, so the dialog itself is moved further up and left by
// the shadow margin.
void ContextMenu::place(const QPoint& global_point)
{
    // A menu opened on another popup (a list's entry) stays inside the
    // window that popup belongs to, not inside the popup.
    QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
    while (host && host->windowType() == Qt::Popup && host->parentWidget())
        host = host->parentWidget()->window();
    if (!host)
        return;
    const QRectF visible = map_rect_to_screen(host);
    // Ratio of the host's width on screen to its own width; plate sizes and insets are multiplied
    // by it before they meet screen positions.
    const double s = host->width() > 0 ? visible.width() / host->width() : 1.0;

    const double right = visible.x() + visible.width();
    const double bottom = visible.y() + visible.height();
    // The outer maximum wins when the window is too small for the plate, which keeps the left edge
    // in view. In a window from 0 to 1000 at scale 1, a plate of 202 asked for at 900 goes to 1000
    // - 214 = 786, and the dialog to 742.
    const double x = qMax(qMin(double(global_point.x()), right - (body_->width() + kEdgeInset) * s),
                          visible.x() + kEdgeOutset * s);
    const double y = qMax(qMin(double(global_point.y()), bottom - (body_->height() + kEdgeInset) * s),
                          visible.y() + kEdgeOutset * s);
    move(qRound(x - kBodyLeft * s), qRound(y - kBodyTop * s));
}

QAction* ContextMenu::popup(const QPoint& global_point)
{
    place(global_point);
    // Clears the choice of an earlier run, which a dismissal would otherwise return again.
    chosen_ = nullptr;
    // The first enabled entry gets the focus so that the keyboard has a starting point; the popup
    // reason keeps it from looking highlighted yet.
    for (ContextEntry* entry : qAsConst(entries_)) {
        if (entry->isEnabled()) {
            entry->setFocus(Qt::PopupFocusReason);
            break;
        }
    }

    QEventLoop loop;
    // A guarded pointer local to this call: the action, or the whole menu, may be deleted before
    // the loop returns, and the result is then null.
    QPointer<QAction> result;
    connect(this, &QDialog::finished, &loop, [this, &loop, &result] {
        result = chosen_;
        loop.quit();
    });
    // Deleting the menu must end the loop too, or this call would not return. No member may be
    // read after the loop for the same reason.
    connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
    show();
    raise();
    loop.exec();
    return result.data();
}

void ContextMenu::mousePressEvent(QMouseEvent* event)
{
    // A press in the transparent shadow margin counts as outside and dismisses the menu.
    if (body_->geometry().contains(event->pos()))
        QDialog::mousePressEvent(event);
    else
        reject();
}

void ContextMenu::keyPressEvent(QKeyEvent* event)
{
    // The keypad flag is dropped, so Ctrl with the keypad's 5 matches a shortcut of Ctrl+5.
    const QKeySequence pressed(int(event->modifiers() & ~Qt::KeypadModifier) | event->key());
    for (QAction* action : actions()) {
        if (!action->isEnabled() || !action->text().contains(QLatin1Char('\t')))
            continue;
        const QKeySequence shortcut(shortcut_of(action->text()), QKeySequence::NativeText);
        // An unparsable text gives an empty sequence or an unknown key.
        if (shortcut.isEmpty() || shortcut[0] == Qt::Key_unknown || shortcut[0] == 0)
            continue;
        if (shortcut == pressed) {
            choose(action);
            return;
        }
    }

    auto* focused = dynamic_cast<ContextEntry*>(focusWidget());
    const int position = focused && focused->hasFocus() ? entries_.indexOf(focused) : -1;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (position >= 0)
            focused->click();
        return;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const int n = entries_.size();
        if (n == 0)
            return;
        const int step = event->key() == Qt::Key_Down ? 1 : -1;
        for (int k = 1; k <= n; ++k) {
            // Adding 2n keeps the dividend from going negative, even at position -1 with k = n
            // going up: -1 - n + 2n = n - 1. With n = 3, Up from entry 0 gives (0 - 1 + 6) % 3 =
            // 2, a wrap to the end.
            ContextEntry* candidate = entries_[(position + step * k + 2 * n) % n];
            if (candidate->isEnabled()) {
                candidate->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
        return;
    }
    default:
        QDialog::keyPressEvent(event);
    }
}

// --- ContextBody -------------------------------------------------------------

ContextBody::ContextBody(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("contextMenuBody"));
}

void ContextBody::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint_menu_plate(painter, QRectF(rect()), 13.2);
}

// --- ContextEntry ------------------------------------------------------------

ContextEntry::ContextEntry(const QString& text, const QByteArray& svg, QWidget* parent)
    : QPushButton(text, parent), svg_(svg)
{
    setObjectName(QStringLiteral("contextMenuEntry"));
    if (!svg_.isEmpty())
        setProperty("contextMenuSvg", svg_);
    setFont(make_ui_font(this, kEntryFontSize, kWeightNormal));
    setStyleSheet(QStringLiteral("QPushButton { background:transparent; border:0; padding:0; min-width:0; "
                                 "min-height:0; %1 }")
                      .arg(ui_font_css(this, kEntryFontSize, kWeightNormal)));
    setCursor(Qt::PointingHandCursor);
    // Buttons in a dialog are auto-default unless told otherwise and would take Enter themselves;
    // this way it reaches the menu's keyPressEvent.
    setAutoDefault(false);
}

QString ContextEntry::label() const
{
    return label_of(text());
}

QString ContextEntry::shortcut_text() const
{
    return shortcut_of(text());
}

bool ContextEntry::highlighted() const
{
    return isEnabled() && (underMouse() || (hasFocus() && keyboard_focus_));
}

void ContextEntry::focusInEvent(QFocusEvent* event)
{
    // Focus given by popup() does not light the entry; focus for another reason, such as moving
    // with the arrow keys, does.
    keyboard_focus_ = event->reason() != Qt::PopupFocusReason;
    QPushButton::focusInEvent(event);
}

void ContextEntry::enterEvent(QEvent* event)
{
    QPushButton::enterEvent(event);
    update();
}

void ContextEntry::leaveEvent(QEvent* event)
{
    QPushButton::leaveEvent(event);
    update();
}

void ContextEntry::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const bool lit = highlighted();
    if (lit) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(QStringLiteral("#fafafa")));
        painter.drawRoundedRect(QRectF(rect()), 8.8, 8.8);
    }

    const QRawFont font = entry_raw_font(this, isChecked() ? kWeightSemiBold : kWeightNormal);
    const QColor colour(!isEnabled() ? QStringLiteral("#b0b0b0")
                                     : (lit || isChecked()) ? QStringLiteral("#111111") : QStringLiteral("#6b6b6b"));

    if (!svg_.isEmpty()) {
        // The colour goes into a copy, so svg_ keeps its placeholder and the icon can be
        // recoloured when the state changes.
        QByteArray source = svg_;
        const QColor icon_colour((lit || isChecked()) ? QStringLiteral("#111111") : QStringLiteral("#b0b0b0"));
        source.replace("currentColor", icon_colour.name().toLatin1());
        QSvgRenderer renderer(source);
        renderer.render(&painter, QRectF(12, (height() - 16.5) * 0.5, 16.5, 16.5));
    }

    const double baseline = qRound(font.ascent()) + 10;
    draw_raw_text(painter, font, label(), QPointF(svg_.isEmpty() ? 12 : 40, baseline), colour);
    // The shortcut is right-aligned: in a row of 187 an advance of 40 starts at 187 - 12 - 40 =
    // 135.
    const QString shortcut = shortcut_text();
    if (!shortcut.isEmpty())
        draw_raw_text(painter, font, shortcut, QPointF(width() - 12 - text_advance(font, shortcut), baseline), colour);
}

// --- ContextSeparator --------------------------------------------------------

ContextSeparator::ContextSeparator(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("contextMenuSeparator"));
}

void ContextSeparator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(QRectF(7, 4, width() - 14, 1), QColor(QStringLiteral("#e8e8e8")));
}

}  // namespace orvane::ui::components
