/*
 * Supplies the widgets and builders from which the settings card is put together. A group builder
 * adds a titled section to the card and returns its layout, which the row builder then takes to
 * append a button with icon, two texts and an arrow. Icons are SVG bodies wrapped in a common
 * stroked root and rendered at paint time. Rows take their size from their layout, and hovering
 * sets a property on the label that the page's style sheet can match.
 */
#include "ui/account/settings_rows.h"

#include "ui/components/line_label.h"
#include "ui/components/plates.h"
#include "ui/components/raw_text.h"
#include "ui/components/typography.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QStyle>
#include <QVBoxLayout>

namespace orvane::ui {

using components::LineLabel;

QString mask_phone_number(const QString& text)
{
    // The middle four digits are matched but not captured, so they cannot reach the result. The
    // masked form is built from the captures alone and so loses any surrounding spaces.
    static const QRegularExpression pattern(QStringLiteral(R"(^(\d{3})\d{4}(\d{4})$)"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return text;
    return QStringLiteral("%1****%2").arg(match.captured(1), match.captured(2));
}

QByteArray settings_icon_svg(const QString& body)
{
    // Fill, stroke and line caps sit on the root element, and the shapes in the body inherit them
    // unless they set their own.
    return QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' "
                          "stroke='#6b6b6b' stroke-width='1.6' stroke-linecap='round'>%1</svg>")
        .arg(body)
        .toUtf8();
}

SettingRow::SettingRow(QWidget* parent) : QPushButton(parent)
{
    // The layout is installed here because make_setting_row casts it to QHBoxLayout, and sizeHint
    // reads it.
    setLayout(new QHBoxLayout);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
}

SettingRow::~SettingRow() = default;

QSize SettingRow::sizeHint() const
{
    // A push button normally sizes itself from its own text and icon, which these rows leave
    // empty. The layout's total hint covers the child widgets and the margins.
    return layout() ? layout()->totalSizeHint() : QPushButton::sizeHint();
}

QSize SettingRow::minimumSizeHint() const
{
    // Minimum and preferred size are the same, so a parent layout does not squeeze a row below its
    // contents.
    return sizeHint();
}

void SettingRow::enterEvent(QEvent* event)
{
    QPushButton::enterEvent(event);
    mark_hovered(true);
}

void SettingRow::leaveEvent(QEvent* event)
{
    QPushButton::leaveEvent(event);
    mark_hovered(false);
}

void SettingRow::mark_hovered(bool hovered)
{
    // Looked up on each call, since the label is added after construction; a bare row has none and
    // is left alone.
    auto* label = findChild<QLabel*>(QStringLiteral("settingsRowLabel"));
    if (!label)
        return;
    label->setProperty("rowHovered", hovered);
    // A property selector only applies after the style looks again.
    label->style()->unpolish(label);
    label->style()->polish(label);
    label->update();
}

SettingsRowIcon::SettingsRowIcon(const QString& body, QWidget* parent)
    : QWidget(parent), icon_(settings_icon_svg(body))
{
    setObjectName(QStringLiteral("settingsRowIcon"));
    setFixedSize(40, 40);
}

SettingsRowIcon::~SettingsRowIcon() = default;

void SettingsRowIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(QStringLiteral("#fafafa")));
    painter.drawRoundedRect(rect(), 11, 11, Qt::AbsoluteSize);
    // The offsets are whole-number divisions: on the 40-pixel plate (40 - 21) / 2 gives 9, leaving
    // 9 pixels before the icon and 10 after it.
    icon_.render(&painter, QRectF((width() - 21) / 2, (height() - 21) / 2, 21, 21));
}

SettingsDisclosure::SettingsDisclosure(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("settingsFoldArrow"));
    setFont(components::make_ui_font(this, 13, components::kWeightNormal));
    setStyleSheet(QStringLiteral("QWidget { %1 }").arg(components::ui_font_css(this, 13, components::kWeightNormal)));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

SettingsDisclosure::~SettingsDisclosure() = default;

QSize SettingsDisclosure::sizeHint() const
{
    const QRawFont raw = components::ui_raw_font(font(), this);
    // Each metric is rounded on its own, exactly as in paintEvent, so the two agree on the line
    // height. An ascent of 12.6, descent of 3.3 and leading of 0 give 13 + 3 + 0 = 16, used for
    // both sides.
    const int side = qRound(raw.ascent()) + qRound(raw.descent()) + qRound(raw.leading());
    return QSize(side, side);
}

void SettingsDisclosure::paintEvent(QPaintEvent*)
{
    const QRawFont raw = components::ui_raw_font(font(), this);
    const int ascent = qRound(raw.ascent());
    const int descent = qRound(raw.descent());
    const int leading = qRound(raw.leading());
    const QString arrow(QChar(0x203A));
    const double advance = components::text_advance(raw, arrow);
    QPainter painter(this);
    // The arrow's advance ends at the right edge. Its baseline is the ascent plus half of any
    // spare height: with the 13 + 3 example in a 16-pixel box nothing is spare, so the baseline is
    // at 13.
    components::draw_raw_text(painter, raw, arrow,
                              QPointF(width() - advance, ascent + qRound((height() - leading - descent - ascent) / 2.0)),
                              QColor(QStringLiteral("#c0c0c0")));
}

SettingsAvatar::SettingsAvatar(QWidget* parent) : QLabel(parent) {}

SettingsAvatar::~SettingsAvatar() = default;

void SettingsAvatar::paintEvent(QPaintEvent* event)
{
    {
        // This painter has to end before QLabel::paintEvent opens its own on the same widget. The
        // plate is painted first so that the pixmap lands on top.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(QStringLiteral("#fafafa")));
        painter.drawEllipse(rect());
        components::stroke_rounded_rect(painter, rect(), qMin(width(), height()) / 2.0,
                                        QColor(QStringLiteral("#e8e8e8")));
    }
    QLabel::paintEvent(event);
}

QVBoxLayout* make_settings_group(QVBoxLayout* card, const QString& title, const QString& object_name)
{
    card->addSpacing(18);
    // The parent is the widget that owns the card's layout, so that layout must already be
    // installed on one.
    auto* group = new QWidget(card->parentWidget());
    group->setObjectName(object_name);
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (!title.isEmpty()) {
        auto* caption = new LineLabel(title, group);
        caption->setObjectName(QStringLiteral("settingsCardTitle"));
        layout->addWidget(caption);
        layout->addSpacing(3);
    }
    card->addWidget(group);
    return layout;
}

SettingRow* make_setting_row(QVBoxLayout* group, const QString& label, const QString& detail,
                             const QString& object_name, const QString& icon_body)
{
    auto* row = new SettingRow(group->parentWidget());
    row->setObjectName(object_name);
    row->setProperty("settingRow", true);
    // Valid because the SettingRow constructor always installs a QHBoxLayout.
    auto* layout = static_cast<QHBoxLayout*>(row->layout());
    layout->setContentsMargins(0, 15, 0, 15);
    layout->setSpacing(13);
    layout->addWidget(new SettingsRowIcon(icon_body, row));
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(4);
    auto* name = new LineLabel(label, row);
    name->setObjectName(QStringLiteral("settingsRowLabel"));
    auto* info = new LineLabel(detail, row);
    info->setObjectName(QStringLiteral("settingsRowDetail"));
    texts->addWidget(name);
    texts->addWidget(info);
    layout->addLayout(texts);
    // The stretch takes up the spare width and keeps the arrow at the right end.
    layout->addStretch();
    layout->addWidget(new SettingsDisclosure(row));
    group->addWidget(row);
    return row;
}

}  // namespace orvane::ui
