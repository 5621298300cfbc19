/*
 * Turns share times into the short texts of the sharing screens and makes the labels that carry
 * them. Remaining times are rounded up and counted from share_now(), so a replaced clock changes
 * them too, while a granted duration comes from the share's own start and end. Labels get their
 * colour and font through one style sheet template. A window's toast reuses a single label and
 * timer.
 */
#include "ui/shares/share_text.h"

#include "core/service_time.h"
#include "ui/components/line_label.h"
#include "ui/components/typography.h"
#include "ui/shares/share_clock.h"

#include <QLabel>
#include <QTimer>
#include <QWidget>

namespace orvane::ui {

namespace {

const char kLabelStyle[] = "QLabel { background:transparent; border:0; padding:0; color:%1; %2 }";

QString label_style(const QWidget* label, const QString& colour, double design_px, int weight)
{
    return QString::fromLatin1(kLabelStyle).arg(colour, components::ui_font_css(label, design_px, weight));
}

// Rounds up within the chosen unit, so time left is never understated: 61 seconds give 2 minutes,
// 3601 give 2 hours and 90000 give 2 days. The unit is picked before rounding, so 3590 seconds
// read as 60 minutes, not 1 hour.
QString rounded_up_text(std::int64_t s)
{
    if (s <= 0)
        return QStringLiteral("—");
    if (s < 3600)
        return QStringLiteral("%1 分钟").arg((s + 59) / 60);
    if (s < 86400)
        return QStringLiteral("%1 小时").arg((s + 3599) / 3600);
    return QStringLiteral("%1 天").arg((s + 86399) / 86400);
}

}  // namespace

bool share_is_live(const core::DeviceShareSummary& share) { return share.active && share.status == 1; }

// Uses the largest unit that divides the span exactly: 48 hours read as 2 days, but 36 hours stay
// 36 hours. Anything else is shown in whole minutes, with leftover seconds dropped. A time that
// can't be parsed gives a dash.
QString grant_duration_text(const core::DeviceShareSummary& share)
{
    const QDateTime start = core::parse_service_time(share.start_at);
    const QDateTime end = core::parse_service_time(share.end_at);
    if (!start.isValid() || !end.isValid())
        return QStringLiteral("—");
    const qint64 s = start.secsTo(end);
    if (s % 86400 == 0)
        return QStringLiteral("%1 天").arg(s / 86400);
    if (s % 3600 == 0)
        return QStringLiteral("%1 小时").arg(s / 3600);
    return QStringLiteral("%1 分钟").arg(s / 60);
}

QString grant_remaining_text(std::int64_t seconds) { return rounded_up_text(seconds); }

QString device_remaining_text(const QDateTime& expiry)
{
    if (!expiry.isValid())
        return QStringLiteral("—");
    const qint64 s = share_now().secsTo(expiry);
    // Tested here because rounded_up_text() would turn an expired time into a dash, the sign for
    // an unknown one.
    if (s <= 0)
        return QStringLiteral("已到期");
    return rounded_up_text(s);
}

QLabel* make_share_label(QWidget* parent, const QString& text, double design_px, const QString& colour, int weight,
                         bool single_line)
{
    QLabel* label = single_line ? new components::LineLabel(text, parent) : new QLabel(text, parent);
    // Plain text keeps names and phones from being read as markup; a caller that needs tags
    // switches the format afterwards.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(label_style(label, colour, design_px, weight));
    return label;
}

void set_share_status_text(QLabel* label, const QString& text, const QString& colour)
{
    if (!label)
        return;
    label->setText(text);
    // The colour is part of the style sheet, so changing it means setting the whole sheet again.
    label->setStyleSheet(label_style(label, colour, 11.5, 50));
}

void show_window_toast(QWidget* window, const QString& text)
{
    if (!window)
        return;
    // Label and timer are looked up by name among the window's direct children, so a second toast
    // replaces the first instead of covering it. The window owns both.
    auto* label = window->findChild<QLabel*>(QStringLiteral("shareStandaloneToast"), Qt::FindDirectChildrenOnly);
    auto* timer = window->findChild<QTimer*>(QStringLiteral("shareStandaloneToastTimer"), Qt::FindDirectChildrenOnly);
    if (!label) {
        label = make_share_label(window, QString(), 12.5, QStringLiteral("#ffffff"), 50, false);
        label->setObjectName(QStringLiteral("shareStandaloneToast"));
        // Clicks pass through to whatever lies under the toast.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setStyleSheet(
            QStringLiteral("QLabel {background:#111;color:white;border:0;border-radius:%1px;padding:%2px %3px;%4}")
                .arg(13)
                .arg(12)
                .arg(21)
                .arg(components::ui_font_css(label, 12.5, 50)));
    }
    if (!timer) {
        timer = new QTimer(window);
        timer->setObjectName(QStringLiteral("shareStandaloneToastTimer"));
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, label, &QWidget::hide);
    }
    label->setText(text);
    // The label must take the size of the new text before it is centred by its width.
    label->adjustSize();
    label->move((window->width() - label->width()) / 2, window->height() - label->height() - 63);
    label->show();
    label->raise();
    // Starting a running timer restarts it, so a toast that replaces another gets its full 3
    // seconds.
    timer->start(3000);
}

}  // namespace orvane::ui
