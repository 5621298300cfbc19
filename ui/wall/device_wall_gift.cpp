// The new-user gift's claim behind its confirmation, and its reply.

#include "ui/wall/device_wall.h"

#include "transport/api/real_api_client.h"
#include "ui/components/app_message.h"
#include "ui/wall/home_group_selector.h"
#include "ui/wall/phone_frame.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QSignalBlocker>

#include <memory>

namespace orvane::ui {

// Asks the user to confirm the new-user gift, sends the claim through the API client and applies
// the reply to the wall. gift_claim_in_flight_ is set before the dialog opens and cleared by a
// declined prompt or by finish_gift_claim(), so a repeated request in between returns at once. The
// card's former accessible name travels in the reply's closure, which lets a failure restore it.
PhoneFrame* DeviceWall::gift_card() const
{
    return gift_card_;
}

PhoneFrame* DeviceWall::purchase_card() const
{
    return purchase_card_;
}

void DeviceWall::confirm_new_user_gift()
{
    if (!gift_known_ || !gift_eligible_ || gift_claim_in_flight_)
        return;
    gift_claim_in_flight_ = true;
    QPointer<DeviceWall> self(this);
    const bool accepted = show_app_message(
        this, AppMessageQuestion, QStringLiteral("新人专属福利"),
        QStringLiteral("确定领取免费 6 小时云手机吗？\n\n领取后立即到账，可正常续费延长。\n可以正常使用，到期未续费会自动回收。"),
        QStringLiteral("确定领取"), QStringLiteral("取消"));
    // The wall can be destroyed while the message is open, so no member may be touched before this
    // check.
    if (!self)
        return;
    if (!accepted || !gift_card_ || !api_) {
        gift_claim_in_flight_ = false;
        return;
    }
    const QString former_name = gift_card_->accessibleName();
    gift_card_->setAccessibleName(QStringLiteral("领取中..."));
    gift_card_->setEnabled(false);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    api_->claim_new_user_gift(session_, [self, former_name, clock](bool ok, std::string message) {
        if (!self)
            return;
        qInfo().noquote() << "[gift] claim elapsed_ms=" << clock->elapsed() << "ok=" << (ok ? "true" : "false");
        self->finish_gift_claim(ok, message, former_name);
    });
}

void DeviceWall::finish_gift_claim(bool ok, const std::string& message, const QString& former_name)
{
    gift_claim_in_flight_ = false;
    if (!ok) {
        if (gift_card_) {
            gift_card_->setAccessibleName(former_name);
            gift_card_->setEnabled(true);
        }
        show_app_message(this, AppMessageDanger, QStringLiteral("领取失败"), QString::fromStdString(message),
                         QStringLiteral("确定"));
        return;
    }
    // Replies to new-user questions asked before the claim are stale now.
    ++gift_generation_;
    // Eligibility must end before relayout_grid(), whose pass then drops the gift card. With
    // list_empty_ unset, that pass shows neither the purchase card nor the empty-filter label.
    gift_eligible_ = false;
    list_empty_.reset();
    relayout_grid();
    if (group_selector_) {
        // Going back to the first entry must not emit the selector's change signals;
        // reload_devices() below does the loading.
        const QSignalBlocker blocker(group_selector_.data());
        group_selector_->setCurrentIndex(0);
    }
    gift_stopwatch_.start();
    reload_devices();
    show_toast(QStringLiteral("领取成功"));
}

}  // namespace orvane::ui
