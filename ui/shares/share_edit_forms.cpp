// Lengthening and taking back live shares from the sharing page, one share
// or several at once. Neither asks for the password.
#include "ui/shares/share_forms.h"

#include "transport/api/real_api_client.h"
#include "ui/components/button.h"
#include "ui/components/choice_card.h"
#include "ui/components/typography.h"
#include "ui/shares/share_clock.h"
#include "ui/shares/share_text.h"
#include "ui/shares/share_overlay.h"

#include <QBoxLayout>
#include <QLabel>

#include <memory>

namespace orvane::ui {

namespace {

// What the replies of one batch share.
struct BatchResult {
    // Replies still awaited; the one that brings this to zero reports for the whole batch.
    int pending = 0;
    int successes = 0;
    QStringList failures;
};

// Closing comes first because it drops the overlay the page keeps; done after keep_overlay it
// would hit the new one. The overlay lies over the page's window rather than the page, so the
// whole window is dimmed. `link.page` must be alive here, which both callers check.
ShareOverlay* open_page_overlay(const SharePageLink& link, const QString& prefix, const QString& title)
{
    if (link.close_forms)
        link.close_forms();
    auto* overlay = new ShareOverlay(link.page->window(), prefix, title, 430);
    if (link.keep_overlay)
        link.keep_overlay(overlay);
    return overlay;
}

// The overlay's message: plain text unless `rich` (the revoke questions,
// whose inserts are escaped).
void add_message(ShareOverlay* overlay, const QString& text, bool rich)
{
    QLabel* label = make_share_label(overlay->panel(), text, 11.5, QStringLiteral("#9a9a9a"),
                                     components::kWeightNormal, false);
    label->setObjectName(overlay->prefix() + QStringLiteral("Message"));
    label->setWordWrap(true);
    if (rich)
        label->setTextFormat(Qt::RichText);
    overlay->layout()->addWidget(label);
}

// The reply of a single extend or revoke: reload on success, toast always.
transport::RealApiClient::ResultCallback row_completion(const SharePageLink& link)
{
    // The link is copied into the callback because the reply can arrive after the form has gone.
    // If the page was destroyed meanwhile its guarded pointer is null, and the reply is dropped
    // without reload or toast.
    return [link](bool ok, std::string message) {
        if (!link.page)
            return;
        if (ok && link.changed)
            link.changed();
        if (link.toast)
            link.toast(QString::fromStdString(message));
    };
}

// One request per share through `send`; the last reply reloads (after any
// success) and toasts the totals.
void send_batch(const SharePageLink& link, const std::vector<core::DeviceShareSummary>& shares,
                const QString& done_text, const QString& partial_text,
                const std::function<void(const core::DeviceShareSummary&,
                                         transport::RealApiClient::ResultCallback)>& send)
{
    // The counters are shared on the heap because the replies can outlast this call. `pending`
    // gets the full count before the first send, so an immediate reply could not end the batch
    // early. Three shares answered ok, failed, ok take it from 3 to 0 and leave 2 successes and 1
    // failure, which selects the partial text.
    auto result = std::make_shared<BatchResult>();
    result->pending = int(shares.size());
    for (const core::DeviceShareSummary& share : shares) {
        send(share, [link, result, done_text, partial_text](bool ok, std::string message) {
            if (!link.page)
                return;
            if (ok)
                ++result->successes;
            else
                result->failures << QString::fromStdString(message);
            if (--result->pending > 0)
                return;
            if (result->successes > 0 && link.changed)
                link.changed();
            // The joined messages go in with the last arg(), so a "%1" inside one of them is not
            // taken for a placeholder.
            const QString text = result->failures.isEmpty()
                ? done_text.arg(result->successes)
                : partial_text.arg(result->successes)
                      .arg(result->failures.size())
                      .arg(result->failures.join(QStringLiteral("；")));
            if (link.toast)
                link.toast(text);
        });
    }
}

void open_extend(const SharePageLink& link, const std::vector<core::DeviceShareSummary>& shares)
{
    if (!link.page || shares.empty())
        return;
    ShareOverlay* overlay = open_page_overlay(link, QStringLiteral("shareExtend"), QStringLiteral("延长授权"));
    if (shares.size() == 1) {
        const core::DeviceShareSummary& share = shares.front();
        add_message(overlay,
                    QStringLiteral("%1 · %2 · 当前授权给 %3")
                        .arg(text_or_dash(share.device_name), text_or_dash(share.device_designation),
                             text_or_dash(share.counterparty_phone)),
                    false);
    } else {
        QStringList names;
        for (const core::DeviceShareSummary& share : shares)
            names << text_or_dash(share.device_name);
        // Both values go in through one arg() call, which fills the places in a single pass, so a
        // percent sign in a device name stays as it is.
        add_message(overlay, QStringLiteral("%1 台设备：%2").arg(QString::number(shares.size()), names.join(QStringLiteral("、"))),
                    false);
    }
    // Taken once, when the form opens: the same figure decides which durations the row enables and
    // what the click handler accepts, so the two agree.
    const std::int64_t room = allowed_extension_seconds(shares);
    ShareDurationField* duration =
        add_duration_row(overlay, QStringLiteral("shareExtend"), QStringLiteral("延长时长"), room);
    components::Button* confirm = add_overlay_actions(overlay, QStringLiteral("shareExtend"), QStringLiteral("确定"));
    const QPointer<ShareOverlay> held(overlay);
    const QPointer<ShareDurationField> field(duration);
    // The handler keeps its own copies of the link and the shares, since the references passed in
    // may be gone by the time of the click.
    QObject::connect(confirm, &QPushButton::clicked, overlay, [link, shares, room, held, field] {
        if (!held || !field || !link.page)
            return;
        const int index = field->currentIndex();
        // Index -1 means that neither default duration fitted when the row was built. With 30000
        // seconds of room, 6 hours (21600) passes and 1 day (86400) is refused; the form then
        // stays open for another choice.
        if (index < 0 || index >= kShareDurationCount || room < share_duration(index).seconds()) {
            if (link.toast)
                link.toast(QStringLiteral("延长后的截止时间不能晚于设备到期，请选择可用时长"));
            return;
        }
        // dismiss() only schedules the deletion, so the button whose click is being handled
        // outlives this handler. Deleting the overlay here directly would destroy the button in
        // the middle of its own signal.
        held->dismiss();
        const int hours = share_duration(index).hours;
        QPointer<transport::RealApiClient> api(link.api);
        if (!api)
            return;
        // A single share shows the service's own message, while a batch waits for its replies and
        // shows one total.
        if (shares.size() == 1) {
            api->extend_share(link.session, shares.front().id, hours, std::string(), row_completion(link));
            return;
        }
        send_batch(link, shares, QStringLiteral("已延长 %1 台设备的授权"), QStringLiteral("已延长 %1 台；失败 %2 台：%3"),
                   [link, api, hours](const core::DeviceShareSummary& share,
                                      transport::RealApiClient::ResultCallback reply) {
                       if (api)
                           api->extend_share(link.session, share.id, hours, std::string(), std::move(reply));
                   });
    });
}

// One share that may not be revoked yet stops the whole batch, and revoke_blocked() has already
// told the user why, so the form just doesn't open. The same test runs again on the click.
void open_revoke(const SharePageLink& link, const std::vector<core::DeviceShareSummary>& shares)
{
    if (!link.page || shares.empty() || revoke_blocked(link, shares))
        return;
    ShareOverlay* overlay = open_page_overlay(link, QStringLiteral("shareRevoke"), QStringLiteral("收回授权"));
    // The message is shown as rich text, so names and phones are escaped before they go between
    // the tags; otherwise a "<" in a device name would be read as markup.
    auto escaped = [](const std::string& text) { return text_or_dash(text).toHtmlEscaped(); };
    if (shares.size() == 1) {
        const core::DeviceShareSummary& share = shares.front();
        add_message(overlay,
                    QStringLiteral("确定要立即收回 <b>%1</b> 给 <b>%2</b> 的授权吗？对方会马上失去使用权限。")
                        .arg(escaped(share.device_name), escaped(share.counterparty_phone)),
                    true);
    } else {
        QStringList names;
        QStringList grantees;
        for (const core::DeviceShareSummary& share : shares) {
            names << escaped(share.device_name);
            // Phones are compared unescaped and escaped only when inserted. Three shares given to
            // two phones count as 2 grantees, and a single shared phone is named in full.
            const QString phone = text_or_dash(share.counterparty_phone);
            if (!grantees.contains(phone))
                grantees << phone;
        }
        const QString who = grantees.size() == 1
            ? QStringLiteral("对方（<b>%1</b>）").arg(grantees.front().toHtmlEscaped())
            : QStringLiteral("涉及 <b>%1 位受权人</b>，他们").arg(grantees.size());
        add_message(overlay,
                    QStringLiteral("确定要立即收回 <b>%1</b> 这 %2 台设备的授权吗？%3会马上失去使用权限。")
                        .arg(names.join(QStringLiteral("、")), QString::number(shares.size()), who),
                    true);
    }
    components::Button* confirm =
        add_overlay_actions(overlay, QStringLiteral("shareRevoke"), QStringLiteral("确认收回"));
    const QPointer<ShareOverlay> held(overlay);
    QObject::connect(confirm, &QPushButton::clicked, overlay, [link, shares, held] {
        // The wait depends on the current time, so it is tested afresh here. A blocked click
        // toasts the reason and leaves the form open, because dismiss() comes after the test.
        if (!held || !link.page || revoke_blocked(link, shares))
            return;
        held->dismiss();
        QPointer<transport::RealApiClient> api(link.api);
        if (!api)
            return;
        if (shares.size() == 1) {
            api->revoke_share(link.session, shares.front().id, std::string(), row_completion(link));
            return;
        }
        send_batch(link, shares, QStringLiteral("已收回 %1 台设备的授权"), QStringLiteral("已收回 %1 台；失败 %2 台：%3"),
                   [link, api](const core::DeviceShareSummary& share, transport::RealApiClient::ResultCallback reply) {
                       if (api)
                           api->revoke_share(link.session, share.id, std::string(), std::move(reply));
                   });
    });
}

}  // namespace

// Gathers the wait of each blocked share into one toast instead of stopping at the first,
// measuring all of them against the same moment. A true result means the toast has been handed
// over, so callers simply return. An empty list is not blocked.
bool revoke_blocked(const SharePageLink& link, const std::vector<core::DeviceShareSummary>& shares)
{
    const QDateTime now = share_now();
    QStringList entries;
    for (const core::DeviceShareSummary& share : shares) {
        const QString wait = revoke_wait_text(share, now);
        if (!wait.isEmpty())
            entries << QStringLiteral("%1：%2").arg(text_or_dash(share.device_name), wait);
    }
    if (entries.isEmpty())
        return false;
    if (link.toast)
        link.toast(entries.join(QStringLiteral("、")));
    return true;
}

void open_extend_overlay(const SharePageLink& link, const core::DeviceShareSummary& share)
{
    // A list of one takes the single-share wording and the single request in open_extend().
    open_extend(link, {share});
}

void open_batch_extend_overlay(const SharePageLink& link, const std::vector<core::DeviceShareSummary>& shares)
{
    open_extend(link, shares);
}

void open_revoke_overlay(const SharePageLink& link, const core::DeviceShareSummary& share)
{
    open_revoke(link, {share});
}

void open_batch_revoke_overlay(const SharePageLink& link, const std::vector<core::DeviceShareSummary>& shares)
{
    // The length of the list, not this entry point, decides the wording: a batch of one reads like
    // a single revoke.
    open_revoke(link, shares);
}

}  // namespace orvane::ui
