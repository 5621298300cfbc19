// The wall's action cards against the stand-in: which card shows and where,
// the purchase card's clicks and keys, and the new-user gift's claim.
#include "ui/wall/device_wall.h"
#include "ui/wall/tests/device_wall_fixture.h"
#include "ui/wall/tests/wall_dialog_driver.h"

#include "tests/support/log_capture.h"
#include "tests/support/x_input.h"
#include "ui/wall/home_group_selector.h"
#include "ui/wall/phone_frame.h"
#include "ui/wall/preview_clip_effect.h"
#include "ui/wall/wall_action_preview.h"

#include <QComboBox>
#include <QGridLayout>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace orvane;
using orvane::test::DeviceWallTest;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

// Counts the captured lines test::logged finds for the given text since the log was last cleared.
// It returns int, so the expectations can compare it with plain literals.
int log_lines(const QString& start)
{
    return test::logged(start).size();
}

// Adds two things to the wall fixture: a wall built from a chosen device count and new-user
// answer, and a way to read which grid cell a card sits in.
class CardTest : public DeviceWallTest {
protected:
    ui::DeviceWall* wall_with(int count, bool new_user)
    {
        standin().set_data(
            QJsonObject{{"devices", test::numbered_devices(count)}, {"groups", QJsonArray{}}, {"new_user", new_user}});
        ui::DeviceWall* wall = make_wall();
        // With a count of 0 the size check can hold before any reply has come, so gift_known() is
        // what proves the new-user answer arrived.
        EXPECT_TRUE(wait_until([&] { return int(wall->devices().size()) == count && wall->gift_known(); }));
        // Parks the pointer away from the cards, so that none starts out hovered.
        test::x_move(QPoint(2500, 1400));
        return wall;
    }
    QGridLayout* grid_layout() { return static_cast<QGridLayout*>(child("deviceGrid")->layout()); }
    // Gives the cell as x = column, y = row, so QPoint(1, 0) is the second column of the top row.
    // A widget that is not in the grid gives (-1, -1), which matches no expected cell.
    QPoint cell_of(QWidget* widget)
    {
        int r = -1, c = -1, rows = 0, columns = 0;
        const int index = grid_layout()->indexOf(widget);
        if (index >= 0)
            grid_layout()->getItemPosition(index, &r, &c, &rows, &columns);
        return QPoint(c, r);
    }
};

// Builds a fresh wall for each pairing of device count and new-user answer, then looks cards up by
// object name rather than through the wall's getters, so a leftover second card would be noticed.
TEST_F(CardTest, WhichCardShowsAndWhere)
{
    struct Case {
        int devices;
        bool new_user;
        const char* card;  // none when null
    };
    // The second row is the one that decides precedence: a new user with no devices fits both
    // cards, and the gift must win. A user who is not new and has devices gets neither.
    const Case cases[] = {{2, true, "newUserGiftCard"},
                          {0, true, "newUserGiftCard"},
                          {0, false, "emptyWallPurchaseCard"},
                          {2, false, nullptr}};
    for (const Case& c : cases) {
        // The old wall goes first. Assigning to wall_ alone would build the new wall while the old
        // one still lived and shared the API client.
        wall_.reset();
        ui::DeviceWall* wall = wall_with(c.devices, c.new_user);
        ASSERT_TRUE(wait_until([&] { return (wall->gift_card() || wall->purchase_card()) == (c.card != nullptr); }));
        auto* grid = child("deviceGrid");
        // The pattern is anchored at both ends, so the outlines, whose names end in Outline, are
        // not counted as cards.
        const auto cards = grid->findChildren<ui::PhoneFrame*>(QRegularExpression("^(newUserGift|emptyWallPurchase)Card$"));
        ASSERT_EQ(cards.size(), c.card ? 1 : 0) << c.devices << c.new_user;
        if (!c.card)
            continue;
        ui::PhoneFrame* card = cards.first();
        EXPECT_EQ(card->objectName(), c.card);
        EXPECT_TRUE(card->isVisible());
        // After the last shown card.
        EXPECT_EQ(cell_of(card), QPoint(c.devices, 0));
        // The card fills the place a phone would take: the width comes from its own column, the
        // height from the preview tile. With two devices that is column 2.
        EXPECT_EQ(card->size(), QSize(grid_layout()->columnMinimumWidth(c.devices), wall->preview_tile_size().height()));
    }
}

// Steps one gift card through the three densities and checks that frame, outline, picture, clip
// radius and size all follow, while the card stays in the cell after the single device.
TEST_F(CardTest, PlacementFollowsDensity)
{
    ui::DeviceWall* wall = wall_with(1, true);
    ASSERT_TRUE(wait_until([&] { return wall->gift_card() != nullptr; }));
    const double radii[] = {20.12, 12.2, 5.6};
    for (int density = 0; density < 3; ++density) {
        // Cycles until the wanted density is reached, so the starting density does not matter.
        while (wall->density() != density)
            wall->cycle_density();
        // Fetched anew on each pass, so the checks do not depend on the same card object surviving
        // a density change.
        ui::PhoneFrame* card = wall->gift_card();
        auto* picture = card->findChild<ui::WallActionPreview*>();
        ASSERT_TRUE(picture);
        EXPECT_EQ(card->density(), density);
        EXPECT_EQ(static_cast<ui::PhoneFrame*>(card->outline_partner())->density(), density);
        // Expected picture densities are 5, 10 and 15 for wall densities 0, 1 and 2.
        EXPECT_EQ(picture->density(), density * 5 + 5);
        EXPECT_EQ(card->size(), QSize(grid_layout()->columnMinimumWidth(1), wall->preview_tile_size().height()));
        // The cast gives null when the picture has no effect or another kind of effect, and the
        // assertion stops the test before the radius is read.
        auto* clip = qobject_cast<ui::PreviewClipEffect*>(picture->graphicsEffect());
        ASSERT_TRUE(clip);
        EXPECT_NEAR(clip->radius(), radii[density], 1e-9);
        EXPECT_EQ(cell_of(card), QPoint(1, 0));
    }
}

// One counter runs through the whole test: 1 after the first handled click, still 1 after the
// release outside, 4 after the three keys, and still 4 after the repeat.
TEST_F(CardTest, PurchaseCardClicksKeysAndHover)
{
    int purchases = 0;
    ui::DeviceWall* wall = wall_with(0, false);
    ASSERT_TRUE(wait_until([&] { return wall->purchase_card() != nullptr; }));
    ui::PhoneFrame* card = wall->purchase_card();
    auto* outline = static_cast<ui::PhoneFrame*>(card->outline_partner());
    EXPECT_EQ(outline->objectName(), "emptyWallPurchaseOutline");
    // No handler yet: nothing happens.
    ASSERT_TRUE(test::x_click(test::global_centre(card)));
    wall->set_open_purchase_handler([&] { ++purchases; });
    ASSERT_TRUE(test::x_click(test::global_centre(card)));
    EXPECT_EQ(purchases, 1);
    // The click left the pointer on the card, so the outline is marked selected until the pointer
    // moves away.
    EXPECT_TRUE(outline->property("selected").toBool());
    ASSERT_TRUE(test::x_move(QPoint(2500, 1400)));
    ASSERT_TRUE(wait_until([&] { return !outline->property("selected").toBool(); }));
    // Pressed inside, let go outside: nothing.
    ASSERT_TRUE(test::x_move(test::global_centre(card)));
    ASSERT_TRUE(test::x_press());
    // The point lies 30 pixels beyond the card's width, so the release falls outside although the
    // press was inside.
    ASSERT_TRUE(test::x_move(card->mapToGlobal(QPoint(card->width() + 30, 10))));
    ASSERT_TRUE(test::x_release());
    EXPECT_EQ(purchases, 1);
    // Space, Return and Enter, each once; a held key repeats without effect.
    card->activateWindow();
    // Key presses go to the focused widget of the active window, so both must be settled before
    // the first key is sent.
    card->setFocus();
    ASSERT_TRUE(wait_until([&] { return card->hasFocus(); }));
    for (const char* key : {"space", "Return", "KP_Enter"})
        ASSERT_TRUE(test::x_key(key));
    EXPECT_EQ(purchases, 4);
    // The last argument marks the event as an auto-repeat. sendEvent delivers it at once, so the
    // counter can be checked without waiting.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", true);
    QApplication::sendEvent(card, &repeat);
    EXPECT_EQ(purchases, 4);
}

// Takes one card through a declined, a refused and an accepted claim. The order matters: the first
// two must leave the card usable for the next click, and the last one removes it.
TEST_F(CardTest, GiftClaim)
{
    ui::DeviceWall* wall = wall_with(1, true);
    ASSERT_TRUE(wait_until([&] { return wall->gift_card() != nullptr; }));
    ui::PhoneFrame* card = wall->gift_card();
    EXPECT_EQ(card->focusPolicy(), Qt::NoFocus);
    // Kept to check that the busy text is replaced by the original name after a refusal.
    const QString name = card->accessibleName();

    // Declined: nothing changes.
    {
        // The script is in place before the click, so it is ready to answer when the question
        // appears.
        test::DialogScript script({{"question", test::shows("appMessageDialog"), [] {
                                        test::FormDialog* box = test::open_dialog("appMessageDialog");
                                        EXPECT_EQ(box->windowTitle(), "新人专属福利");
                                        EXPECT_EQ(test::part<QLabel>(box, "appMessageText")->text(),
                                                  "确定领取免费 6 小时云手机吗？\n\n领取后立即到账，可正常续费延长。\n"
                                                  "可以正常使用，到期未续费会自动回收。");
                                        EXPECT_EQ(test::part<QAbstractButton>(box, "appMessageSubmit")->text(), "确定领取");
                                        EXPECT_EQ(test::part<QAbstractButton>(box, "appMessageCancel")->text(), "取消");
                                        test::click(box, "appMessageCancel");
                                    }}});
        ASSERT_TRUE(test::x_click(test::global_centre(card)));
        ASSERT_TRUE(wait_until([&] { return script.done(); }));
    }
    ASSERT_TRUE(wait_until([&] { return !wall->gift_claim_in_flight(); }));
    EXPECT_EQ(standin().count("/api/app/newUserGift/claim"), 0);
    EXPECT_TRUE(card->isEnabled());

    // Refused: the name comes back, the card works again, the text shows as is.
    standin().script_json("POST", "/api/app/newUserGift/claim", QJsonObject{{"code", 400}, {"msg", "<b>x</b>"}});
    {
        test::DialogScript script({{"question", test::shows("appMessageDialog"),
                                    [] { test::click(test::open_dialog("appMessageDialog"), "appMessageSubmit"); }},
                                   {"refusal",
                                    [] {
                                        test::FormDialog* box = test::open_dialog("appMessageDialog");
                                        // Question and refusal share one object name, so the title
                                        // tells them apart. Without it this step could match the
                                        // question before it has closed.
                                        return box && box->windowTitle() == "领取失败";
                                    },
                                    [] {
                                        test::FormDialog* box = test::open_dialog("appMessageDialog");
                                        auto* text = test::part<QLabel>(box, "appMessageText");
                                        EXPECT_EQ(text->text(), "<b>x</b>");
                                        EXPECT_EQ(text->textFormat(), Qt::PlainText);
                                        test::click(box, "appMessageSubmit");
                                    }}});
        // Clicking 30 pixels off the centre keeps Qt from pairing this press with the earlier one
        // as a double click.
        ASSERT_TRUE(test::x_click(test::global_centre(card) + QPoint(0, 30)));
        ASSERT_TRUE(wait_until([&] { return script.done(); }));
    }
    EXPECT_EQ(log_lines("[gift] claim elapsed_ms= "), 1);
    // value(0) gives an empty string when nothing was logged, so the check fails instead of
    // reading past the end.
    EXPECT_TRUE(test::logged("[gift] claim elapsed_ms= ").value(0).endsWith(" ok= false"));
    EXPECT_EQ(card->accessibleName(), name);
    EXPECT_TRUE(card->isEnabled());
    EXPECT_FALSE(wall->gift_claim_in_flight());
    standin().unscript("POST", "/api/app/newUserGift/claim");

    // Accepted: one claim at a time, the card busy meanwhile.
    standin().set_data(QJsonObject{{"gift_claim_delay", 1.5}});
    // A new-user answer asked before the claim and arriving after it is stale.
    standin().script("GET", "/api/app/clientUser/userInfo",
                     QJsonArray{QJsonObject{{"hold", "stale-user"},
                                            {"json", QJsonObject{{"code", 200}, {"data", QJsonObject{{"is_new_user", true}}}}}},
                                QJsonObject{{"json", QJsonObject{{"code", 200}, {"data", QJsonObject{{"is_new_user", false}}}}}}});
    // Sent before the claim, so that this request takes the held answer, which still says the user
    // is new.
    wall->load_new_user_state();
    auto* selector = child<QComboBox>("groupSelector");
    selector->addItem("某组", "77");
    {
        // Signals are blocked so that choosing the group does not itself make the wall react. The
        // accepted claim must later bring the selector back to index 0.
        const QSignalBlocker blocker(selector);
        selector->setCurrentIndex(1);
    }
    const int loads = standin().count("/api/app/rent/allPhone");
    const int claims = standin().count("/api/app/newUserGift/claim");
    // Drops the refusal's log line, so that the count of 1 below belongs to the accepted claim
    // alone.
    test::clear_log();
    test::DialogScript script({{"question", test::shows("appMessageDialog"),
                                [] { test::click(test::open_dialog("appMessageDialog"), "appMessageSubmit"); }}});
    ASSERT_TRUE(test::x_click(test::global_centre(card) - QPoint(0, 30)));
    ASSERT_TRUE(wait_until([&] { return script.done() && !card->isEnabled(); }));
    EXPECT_EQ(card->accessibleName(), "领取中...");
    EXPECT_TRUE(wall->gift_claim_in_flight());
    // Further clicks: no second question, no second claim.
    ASSERT_TRUE(test::x_click(test::global_centre(card)));
    orvane::test::spin_for(100);
    EXPECT_EQ(test::visible_dialogs("appMessageDialog"), 0);
    // The accepted claim deletes the card. The QPointer turns null then, while the plain card
    // pointer must not be used any more.
    QPointer<ui::PhoneFrame> gone(card);
    ASSERT_TRUE(wait_until([&] { return !gone; }));
    EXPECT_EQ(standin().count("/api/app/newUserGift/claim"), claims + 1);
    EXPECT_EQ(log_lines("[gift] claim elapsed_ms= "), 1);
    EXPECT_TRUE(test::logged("[gift] claim elapsed_ms= ").value(0).endsWith(" ok= true"));
    EXPECT_EQ(wall->gift_card(), nullptr);
    EXPECT_EQ(child("deviceGrid")->findChild<QWidget*>("newUserGiftOutline"), nullptr);
    EXPECT_EQ(selector->currentIndex(), 0);
    auto* toast = child<QLabel>("moveGroupToast");
    EXPECT_TRUE(toast->isVisible());
    EXPECT_EQ(toast->text(), "领取成功");
    // The reload lists the gift's device (all groups), then tells its timing once.
    ASSERT_TRUE(wait_until([&] { return wall->devices().size() == 2; }));
    EXPECT_GT(standin().count("/api/app/rent/allPhone"), loads);
    ASSERT_TRUE(wait_until([&] { return log_lines("[gift] list elapsed_ms= ") == 1; }));
    EXPECT_EQ(log_lines("[gift] inventory elapsed_ms= "), 1);
    standin().release("stale-user");
    ASSERT_TRUE(wait_until([&] { return standin().count("/api/app/clientUser/userInfo") >= 3; }));
    // A stale answer that is rightly ignored leaves nothing to wait for, so the test allows it
    // time to arrive before checking that the gift has not come back.
    orvane::test::spin_for(300);
    EXPECT_FALSE(wall->gift_eligible());
    EXPECT_EQ(wall->gift_card(), nullptr);
    ASSERT_TRUE(wait_until([&] { return toast->isHidden(); }, 5000));
}

TEST_F(CardTest, WallGoneDuringQuestionOrClaim)
{
    // Deleted while the question shows.
    {
        ui::DeviceWall* wall = wall_with(0, true);
        ASSERT_TRUE(wait_until([&] { return wall->gift_card() != nullptr; }));
        test::DialogScript script({{"question", test::shows("appMessageDialog"), [this] { wall_.reset(); }}});
        ASSERT_TRUE(test::x_click(test::global_centre(wall->gift_card())));
        ASSERT_TRUE(wait_until([&] { return script.done() && !wall_; }));
        orvane::test::spin_for(100);
        EXPECT_EQ(standin().count("/api/app/newUserGift/claim"), 0);
    }
    // Deleted while the claim runs.
    standin().set_data(QJsonObject{{"gift_claim_delay", 1.0}});
    ui::DeviceWall* wall = wall_with(0, true);
    ASSERT_TRUE(wait_until([&] { return wall->gift_card() != nullptr; }));
    test::DialogScript script({{"question", test::shows("appMessageDialog"),
                                [] { test::click(test::open_dialog("appMessageDialog"), "appMessageSubmit"); }}});
    ASSERT_TRUE(test::x_click(test::global_centre(wall->gift_card())));
    ASSERT_TRUE(wait_until([&] { return script.done() && wall->gift_claim_in_flight(); }));
    test::clear_log();
    wall_.reset();
    ASSERT_TRUE(wait_until([&] { return standin().count("/api/app/newUserGift/claim") == 1; }));
    // Waits 1.5 seconds against a claim delay of 1.0, so a late reply has time to come in. The API
    // client outlives the wall, yet no claim line may be logged.
    orvane::test::spin_for(1500);
    EXPECT_EQ(log_lines("[gift] claim"), 0);
}

}  // namespace
