/*
 * Assembles an action card from two sibling frames under the grid, a body and its outline, and
 * fills the body with a WallActionPreview through a layout without margins. Qt's parent ownership
 * frees all of them.
 */
#include "ui/wall/wall_action_card.h"

#include "ui/wall/preview_clip_effect.h"
#include "ui/wall/wall_action_preview.h"

#include <QVBoxLayout>

namespace orvane::ui {

void make_wall_action_card(QWidget* grid, QObject* filter, int kind, QPointer<PhoneFrame>& card,
                           QPointer<PhoneFrame>& outline)
{
    const bool purchase = kind != WallActionGift;

    auto* body = new PhoneFrame(grid, false);
    body->setObjectName(purchase ? QStringLiteral("emptyWallPurchaseCard") : QStringLiteral("newUserGiftCard"));
    body->setCursor(Qt::PointingHandCursor);
    body->setAccessibleName(purchase ? QStringLiteral("暂无云手机，购买云手机")
                                     : QStringLiteral("新人专属福利，免费体验 6 小时云手机"));
    if (purchase)
        body->setFocusPolicy(Qt::StrongFocus);
    if (filter)
        body->installEventFilter(filter);

    auto* ring = new PhoneFrame(grid, true);
    ring->setObjectName(purchase ? QStringLiteral("emptyWallPurchaseOutline") : QStringLiteral("newUserGiftOutline"));
    // The outline is created after the body and so stacks above it; without this attribute it
    // would take clicks wherever the two overlap.
    ring->setAttribute(Qt::WA_TransparentForMouseEvents);
    body->set_outline_partner(ring);
    body->sync_outline();

    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* picture = new WallActionPreview(body, purchase);
    picture->setGraphicsEffect(new PreviewClipEffect(picture, 0));
    layout->addWidget(picture);

    card = body;
    outline = ring;
    // A child added to a parent that is already visible stays hidden until it is shown.
    body->show();
}

}  // namespace orvane::ui
