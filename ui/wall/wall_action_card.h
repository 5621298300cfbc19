#pragma once

#include "ui/wall/phone_frame.h"

#include <QPointer>

class QObject;
class QWidget;

namespace orvane::ui {

enum WallActionKind { WallActionGift = 0, WallActionPurchase = 1 };

// Builds one action card in the wall's grid: a body frame ("newUserGiftCard"
// or "emptyWallPurchaseCard") holding the card's picture, and its outline
// frame, both children of `grid`. `filter` becomes the card's event filter.
// Kind 0 is the new-user gift, any other value the purchase card. The card
// and its outline replace what `card` and `outline` held; the card is shown.
void make_wall_action_card(QWidget* grid, QObject* filter, int kind, QPointer<PhoneFrame>& card,
                           QPointer<PhoneFrame>& outline);

}  // namespace orvane::ui
