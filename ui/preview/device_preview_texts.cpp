// What a tile says about its device: name, plan, Android version and
// configuration, the remaining time and the share, the latency and the
// status of a restart, factory reset or other operation.
#include "ui/preview/device_preview.h"

#include "core/service_time.h"
#include "ui/components/line_label.h"
#include "ui/preview/preview_glass.h"
#include "ui/video/connection_spinner.h"
#include "ui/video/stream_debug_overlay.h"

#include <QLabel>

#include <algorithm>

namespace orvane::ui {

namespace {

// Ten minutes. refresh_operation_status compares with >=, so a wait of exactly 600 s already shows
// the text that sends the user to the administrator.
constexpr qint64 kOperationGiveUpSeconds = 600;
// Both limits are tested with <, the urgent one first: exactly 4 days left counts as "soon", and
// exactly 8 days as "normal".
constexpr qint64 kUrgentSeconds = 4 * 86400;
constexpr qint64 kSoonSeconds = 8 * 86400;
constexpr int kCountdownTickMs = 1000;
constexpr int kExpiryTickMs = 60000;

QString from_utf8(const std::string& text)
{
    return QString::fromStdString(text);
}

// "3天" reads "3 天": a space before the unit of a count.
QString spaced(const QString& text, bool only_before_letter)
{
    // The leading-digit test lets texts such as "已过期" or "时间未知" through unchanged. The split puts
    // the space before the last character, so a unit has to be one character long.
    if (text.size() < 2 || !text.front().isDigit() || (only_before_letter && !text.back().isLetter()))
        return text;
    return text.left(text.size() - 1) + QLatin1Char(' ') + text.back();
}

// The range matches the one in which remaining_time_text counts seconds, so the fast timer runs
// only while the text changes every second. An end already reached is not counting down.
bool counting_down(const QDateTime& end, const QDateTime& now)
{
    if (!end.isValid())
        return false;
    const qint64 t = now.secsTo(end);
    return t >= 1 && t <= 59;
}

}  // namespace

QString remaining_time_text(const QDateTime& end, const QDateTime& now)
{
    if (!end.isValid() || !now.isValid())
        return QStringLiteral("时间未知");
    // Units are cut off, not rounded: 172799 s reads "1天", 3599 s reads "59分". The tests run from
    // the largest unit down, so the last line only sees 60 to 3599 s.
    const qint64 s = now.secsTo(end);
    if (s <= 0)
        return QStringLiteral("已过期");
    if (s >= 86400)
        return QStringLiteral("%1天").arg(s / 86400);
    if (s >= 3600)
        return QStringLiteral("%1时").arg(s / 3600);
    if (s < 60)
        return QStringLiteral("%1秒").arg(s);
    return QStringLiteral("%1分").arg(s / 60);
}

void DevicePreview::set_clock(Clock clock)
{
    clock_ = std::move(clock);
}

QDateTime DevicePreview::now() const
{
    // An injected clock takes precedence, so expiry and operation waits both follow it. An empty
    // one falls back to the system time.
    return clock_ ? clock_() : QDateTime::currentDateTime();
}

void DevicePreview::set_device(const core::DeviceSummary& device)
{
    const QString name = from_utf8(device.nick_name);
    name_label_->setText(name);
    name_label_->setToolTip(name);

    const QString android = device.android_version.empty()
                                ? QStringLiteral("安卓版本未提供")
                                : QStringLiteral("安卓 %1").arg(from_utf8(device.android_version));
    const QString plan = device.plan_name.empty() ? QStringLiteral("档位未提供") : from_utf8(device.plan_name);
    const QString configuration =
        device.hardware_text.empty() ? QStringLiteral("配置未采集") : from_utf8(device.hardware_text);
    // One arg call: a "%1" inside a value stays literal.
    const QString meta = QStringLiteral("%1 · %2 · %3").arg(plan, android, configuration);
    meta_label_->setText(meta);
    meta_label_->setToolTip(meta);

    const QString number =
        device.device_designation.empty() ? from_utf8(device.phone_id) : from_utf8(device.device_designation);
    const QString number_text = QStringLiteral("编号 %1").arg(number);
    number_label_->setText(number_text);
    number_label_->setToolTip(number_text);
    set_device_number(number);

    // The end times are kept as raw text because refresh_expiry parses them again on each run,
    // without needing the device summary.
    expiry_text_ = from_utf8(device.expiry);
    share_end_text_ = from_utf8(device.share_end_at);
    shared_with_me_ = device.is_shared;
    // Both flags are required: a grant that exists but is not active shows no remaining time and
    // no "granted" tip.
    granted_out_ = device.shared_out && device.share_active;
    counterparty_ = from_utf8(device.is_shared ? device.owner_phone : device.grantee_phone);

    // An offline device streams nothing: its tile says so until it is back,
    // then waits for the wall's reconnection.
    const bool was_online = device_online_;
    device_online_ = device.online;
    // A running operation or a live stream keeps its own spinner state. Otherwise going offline
    // sets state 7, and only the change from offline to online leaves it for state 1; a tile that
    // stayed online keeps the state it had.
    if (!operation_active_ && !has_stream()) {
        if (!device_online_)
            spinner_->set_state(7, QStringLiteral("设备离线"));
        else if (!was_online && spinner_->state() == 7)
            spinner_->set_state(1, QStringLiteral("正在连接…"));
    }

    // refresh_expiry runs a relayout, so the tile is used afterwards only if the guarded pointer
    // shows that it still exists.
    QPointer<DevicePreview> self(this);
    refresh_expiry();
    if (self && operation_active_)
        refresh_operation_status();
}

void DevicePreview::refresh_expiry()
{
    const QDateTime at = now();
    const QDateTime expiry = core::parse_service_time(expiry_text_);
    remaining_label_->setText(spaced(remaining_time_text(expiry, at), true));

    // For an unreadable expiry t is 0, which would rank as urgent; the tone therefore tests
    // validity first and stays "normal". A date in the past gives a negative t and is "urgent".
    const qint64 t = expiry.isValid() ? at.secsTo(expiry) : 0;
    const char* tone = !expiry.isValid() ? "normal" : t < kUrgentSeconds ? "urgent" : t < kSoonSeconds ? "soon" : "normal";
    if (remaining_label_->property("expiryTone").toString() != QLatin1String(tone)) {
        remaining_label_->setProperty("expiryTone", QString::fromLatin1(tone));
    }

    // This date is read as plain ISO, while the expiry goes through the service's own parser. An
    // empty or unreadable value leaves share_end invalid, and its text becomes "时间未知".
    const QDateTime share_end = QDateTime::fromString(share_end_text_, Qt::ISODate);
    const QString share_left = spaced(remaining_time_text(share_end, at), false);
    share_label_->setText(granted_out_ ? share_left : QString());
    QString tip;
    // Being a recipient comes first: if both flags are set, the tip names the owner, which is also
    // the number set_device stored in that case.
    if (shared_with_me_)
        tip = QStringLiteral("由 %1 授权给我").arg(counterparty_);
    else if (granted_out_)
        tip = QStringLiteral("已授权给 %1 · 剩 %2").arg(counterparty_, share_left);
    share_badge_->setToolTip(tip);
    share_label_->setAccessibleName(tip);

    if (expiry.isValid() || share_end.isValid()) {
        // The share end speeds up the timer only while its text is on the tile. With 61 s left the
        // interval is still 60000 ms; a refresh at 59 s or less switches it to 1000 ms.
        const bool fast = counting_down(expiry, at) || (granted_out_ && counting_down(share_end, at));
        expiry_timer_.start(fast ? kCountdownTickMs : kExpiryTickMs);
    } else {
        expiry_timer_.stop();
    }

    QPointer<DevicePreview> self(this);
    relayout();
    if (self)
        refresh_backdrops();
}

void DevicePreview::refresh_operation_status()
{
    // Without a valid start time there is no wait to measure, so the existing texts stay as they
    // are.
    if (!operation_active_ || !operation_since_.isValid())
        return;
    // The clamp keeps a clock that was set back from showing a negative wait.
    const qint64 s = std::max<qint64>(0, operation_since_.secsTo(now()));
    // The kind of operation is recognised by words in its status text, so changing those texts
    // also changes the branch taken here. A text with both words is treated as a restart until the
    // limit.
    const bool restart = operation_status_.contains(QStringLiteral("重启"));
    const bool restore = operation_status_.contains(QStringLiteral("恢复"));
    if (s >= kOperationGiveUpSeconds && (restart || restore)) {
        spinner_->set_state(5, operation_status_ + QStringLiteral("，尚未确认完成，请联系管理员"));
    } else if (s >= kOperationGiveUpSeconds) {
        // The stored status is overwritten, so the label and the overlay below show it too. It
        // contains neither the restart nor the restore word, so later calls with the same start
        // time end up in this branch again.
        operation_status_ = QStringLiteral("已离线");
        spinner_->set_state(7, QStringLiteral("设备长时间未恢复，请联系管理员"));
    } else if (restart) {
        spinner_->set_state(5, QStringLiteral("约 10 分钟内恢复"));
    } else if (restore) {
        spinner_->set_state(5, QStringLiteral("恢复出厂 · 约 10 分钟内恢复"));
    } else if (operation_status_.contains(QStringLiteral("关机"))) {
        spinner_->set_state(6, QStringLiteral("云机关机中，已等待 %1 秒").arg(s));
    } else if (operation_status_.contains(QStringLiteral("离线"))) {
        spinner_->set_state(7, QStringLiteral("设备已离线"));
    } else {
        spinner_->set_state(1, QStringLiteral("正在连接，已等待 %1 秒").arg(s));
    }
    status_label_->setObjectName(QStringLiteral("devicePreviewOffline"));
    status_label_->setText(operation_status_);
    debug_overlay_->set_status_text(operation_status_);
    // The relayout may outlive the tile's last use, so the backdrops are redrawn only while the
    // object exists.
    QPointer<DevicePreview> self(this);
    relayout();
    if (self)
        refresh_backdrops();
}

void DevicePreview::refresh_latency_text()
{
    QString text;
    switch (spinner_->state()) {
    case 7:
        text = QStringLiteral(" · 待机中");
        break;
    case 8:
        text = QStringLiteral(" · 连接失败");
        break;
    case 2:
        text = QStringLiteral(" · 连接中断");
        break;
    case 0: {
        // A valid control_latency_ replaces the preview's own value. A negative number means no
        // measurement and reads "--ms".
        const qint64 ms = control_latency_.valid ? control_latency_.ms : preview_latency_;
        text = ms < 0 ? QStringLiteral(" · 延迟 --ms") : QStringLiteral(" · 延迟 %1ms").arg(ms);
        break;
    }
    default:
        text = QStringLiteral(" · 正在连接");
        break;
    }
    latency_label_->setText(text);
}

}  // namespace orvane::ui
