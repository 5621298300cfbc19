// Batch paste from the wall against the stand-in's demo: the dialog types
// into the demo's device peers through the tiles' control channels (seen in
// the control texts each peer recorded), keeps
// its targets streaming wherever their cards are, and ends cleanly when it
// closes or the wall goes mid-run.

#include "ui/wall/device_wall.h"

#include "core/control_messages.h"
#include "media/d3d11_video_device.h"
#include "tests/support/demo_standin.h"
#include "tests/support/log_capture.h"
#include "tests/support/qstring_print.h"
#include "tests/support/wait.h"
#include "transport/api/real_api_client.h"
#include "transport/realtime/api_warm_pool.h"
#include "ui/components/button.h"
#include "ui/components/form_dialog.h"
#include "ui/preview/device_preview.h"
#include "ui/wall/batch_paste_dialog.h"
#include "ui/wall/tests/demo_wall_fixture.h"
#include "tests/support/file_environment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>

using namespace orvane;
using orvane::test::DemoStandIn;
using orvane::test::kDemoOnline;
using orvane::test::open_connections;
using orvane::test::logged;
using orvane::test::spin_for;
using orvane::test::wait_until;
using ui::components::BatchPasteDialog;

namespace {

const auto* const env = orvane::test::add_file_environment(__FILE__, new DemoStandIn);

// The control texts (heartbeats left out) a device received on its open
// preview session.
struct Received {
    QStringList texts;
};
Received received(const std::string& rent_id)
{
    Received out;
    for (const QJsonValue v : orvane::test::open_connection_records(rent_id)) {
        const QJsonArray texts = v["control"].toArray();
        for (int i = 0; i < texts.size(); ++i) {
            const QJsonObject parsed = QJsonDocument::fromJson(texts[i].toString().toUtf8()).object();
            if (parsed.value("msg_type").toInt() == 1001)
                continue;
            out.texts << texts[i].toString();
        }
    }
    return out;
}

QJsonObject parsed(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// The demo's knobs for a device (as the stand-in's demo sets them), with
// the peer's answers to "preview_control" changed.
QJsonObject demo_knobs(const QString& name, int width, int height, const QJsonObject& preview_control)
{
    const auto send = [](const char* type) { return QJsonObject{{"send_json", QJsonObject{{"type", type}}}}; };
    const QJsonObject answer{{"answer", "peer"}};
    const QJsonObject warm{{"offer", QJsonArray{answer, send("warm_ready"), send("warm_connected")}},
                           {"start", QJsonArray{QJsonObject{{"media", true}}, send("media_started")}},
                           {"stop", QJsonArray{QJsonObject{{"media", false}}, send("media_stopped")}},
                           {"renew", QJsonArray{send("warm_renewed")}},
                           {"release", QJsonArray{QJsonObject{{"close", 1000}}}}};
    const QJsonObject live{{"name", name}, {"size", QJsonArray{width, height}}};
    return {{"reactions", QJsonObject{{"offer", QJsonArray{answer}}}},
            {"warm_reactions", warm},
            {"peer", QJsonObject{{"live", live},
                                 {"resolution", QJsonArray{width, height}},
                                 {"preview_control", preview_control}}}};
}

class BatchPasteWall : public orvane::test::DemoWallTest {
protected:
    void TearDown() override
    {
        DemoWallTest::TearDown();
        for (const QString& key : overrides_)
            DemoStandIn::standin()->control("POST", "/__control/media/knobs/" + key.toUtf8(), "null");
    }

    // The device's sessions on every demo route answer "preview_control" so.
    void set_preview_control(const char* device, const QString& name, int width, int height,
                             const QJsonObject& preview_control)
    {
        for (const QJsonValue port : DemoStandIn::standin()->ready_line().value("media_ports").toArray()) {
            DemoStandIn::set_media_knobs(device, demo_knobs(name, width, height, preview_control), port.toInt());
            overrides_ << QStringLiteral("%1@%2").arg(QLatin1String(device)).arg(port.toInt());
        }
    }

    bool streaming(const std::string& id) const
    {
        return tile(id) && tile(id)->frames_shown() >= 2 && tile(id)->winner() && tile(id)->winner()->ready;
    }

    BatchPasteDialog* type_and_start(const QString& text)
    {
        BatchPasteDialog* dialog = wall_->batch_paste_dialog();
        EXPECT_TRUE(dialog);
        if (!dialog)
            return nullptr;
        dialog->input()->setPlainText(text);
        EXPECT_TRUE(dialog->start_button()->isEnabled());
        dialog->start_button()->click();
        return dialog;
    }

    QStringList overrides_;
};

TEST_F(BatchPasteWall, TypesEachLineIntoItsDeviceOneAfterTheOther)
{
    ui::DeviceWall* wall = make_wall(QSize(1400, 860));
    for (const std::string id : {"101", "102"})
        ASSERT_TRUE(wait_until([&] { return streaming(id); }, 30000)) << tile_state(id);

    wall->open_batch_paste({"101", "102"});
    BatchPasteDialog* dialog = wall->batch_paste_dialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(wall->kept_streaming(), (std::set<std::string>{"101", "102"}));
    ASSERT_EQ(dialog->targets().size(), 2u);
    EXPECT_EQ(dialog->targets()[0].name, "演示一号");
    EXPECT_EQ(dialog->targets()[1].detail, "AX1-102");

    type_and_start("u1----p1\nu2----p2");
    ASSERT_TRUE(wait_until([&] { return !dialog->running(); }, 60000))
        << logged("[batch-paste]").join('\n').toStdString() << logged("[preview-control]").join('\n').toStdString();
    EXPECT_EQ(dialog->hint_label()->text(), "已发送 2 条，请在云机中核对输入结果");
    EXPECT_EQ(dialog->start_button()->text(), "已发送 2 条");
    EXPECT_EQ(dialog->row_labels()[1].second->text(), "已发送") << logged("[preview-control]").join('\n').toStdString();

    // Each peer saw its control authorization, then its line, in order.
    const std::vector<std::string> expected[] = {
        {core::paste_message("u1", true), core::key_message(61, 0, 0), core::key_message(61, 1, 0),
         core::paste_message("p1", true)},
        {core::paste_message("u2", true), core::key_message(61, 0, 0), core::key_message(61, 1, 0),
         core::paste_message("p2", true)}};
    Received got[2];
    for (int i = 0; i < 2; ++i) {
        const std::string id = i == 0 ? "101" : "102";
        ASSERT_TRUE(wait_until([&] {
            got[i] = received(id);
            return got[i].texts.size() >= 5;
        })) << id << " " << got[i].texts.join('\n').toStdString();
        const QJsonObject grant = parsed(got[i].texts[0]);
        EXPECT_EQ(grant.value("type"), "preview_control") << id;
        EXPECT_EQ(grant.value("enabled"), true) << id;
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_EQ(got[i].texts[int(k) + 1].toStdString(), expected[i][k]) << id << " message " << k;
    }
    // Device 2's step starts only once device 1's last segment was sent.
    // (The peers' own arrival times cannot show this: each peer stamps a
    // message when its process gets to it, and a loaded machine can hold
    // one process back longer than the client takes to reach device 2.)
    QStringList order;
    const QRegularExpression step(QStringLiteral("event=step_(begin|result) .*target_index= (\\d+) segment= (\\d+)"));
    for (const QString& line : logged("[batch-paste] event=step_")) {
        const QRegularExpressionMatch m = step.match(line);
        if (m.hasMatch())
            order << m.captured(1) + " " + m.captured(2) + "/" + m.captured(3);
    }
    EXPECT_EQ(order, (QStringList{"begin 1/1", "result 1/1", "begin 1/2", "result 1/2", "begin 2/1", "result 2/1",
                                  "begin 2/2", "result 2/2"}));

    // The finished run left no job behind; closing releases the targets.
    EXPECT_EQ(tile("101")->queued_jobs(), 0u);
    EXPECT_EQ(tile("102")->queued_jobs(), 0u);
    dialog->close();
    EXPECT_TRUE(wall->kept_streaming().empty());
    EXPECT_EQ(wall->batch_paste_dialog(), nullptr);

    // Segments never reach the log.
    const QStringList all = logged("");
    for (const char* text : {"u1----p1", "\"u1\"", "\"p1\"", "\"u2\"", "\"p2\""})
        EXPECT_TRUE(all.filter(QString::fromUtf8(text)).isEmpty()) << text;
    const QStringList events = logged("[batch-paste] event=");
    ASSERT_FALSE(events.isEmpty());
    EXPECT_TRUE(events.first().endsWith("targets= 2")) << events.first().toStdString();
    EXPECT_TRUE(logged("[batch-paste] event=closed").last().endsWith("busy= false done= 2 failed= 0"));
}

TEST_F(BatchPasteWall, TargetsStreamWhereverTheirCardsAreAndOneDialogAtATime)
{
    // Landscape cards three to a row and room for about one row.
    ui::DeviceWall* wall = make_wall(QSize(1800, 300), true);
    ASSERT_TRUE(wait_until([&] { return streaming("101"); }, 30000)) << tile_state("101");
    spin_for(300);
    std::string below;
    for (const std::string& id : kDemoOnline)
        if (!in_view(id) && below.empty())
            below = id;
    ASSERT_FALSE(below.empty());
    ASSERT_EQ(tile(below), nullptr);

    // The send builds a missing tile itself and types once it streams.
    wall->open_batch_paste({below});
    BatchPasteDialog* dialog = wall->batch_paste_dialog();
    ASSERT_TRUE(dialog);
    std::optional<QString> direct;
    wall->send_control_messages(below, {core::paste_message("first", true)}, [&](QString e) { direct = e; });
    ASSERT_NE(tile(below), nullptr);
    EXPECT_TRUE(tile(below)->has_stream());
    ASSERT_TRUE(wait_until([&] { return direct.has_value(); }, 30000));
    EXPECT_EQ(*direct, QString());
    EXPECT_FALSE(in_view(below));
    EXPECT_TRUE(tile(below)->media_active());

    type_and_start("acct----pw");
    ASSERT_TRUE(wait_until([&] { return !dialog->running(); }, 30000));
    EXPECT_EQ(dialog->sent(), 1u);
    // "Sent" is the client's side; the peer's process records the text when
    // it gets to it.
    Received got;
    EXPECT_TRUE(wait_until([&] {
        got = received(below);
        return got.texts.contains(QString::fromStdString(core::paste_message("pw", true)));
    })) << below << " received:\n" << got.texts.join('\n').toStdString();

    // A second action raises the open dialog; nothing else changes.
    wall->open_batch_paste({"101"});
    EXPECT_EQ(wall->batch_paste_dialog(), dialog);
    EXPECT_EQ(wall->kept_streaming(), std::set<std::string>{below});
    int dialogs = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        dialogs += w->objectName() == "batchPasteDialog" ? 1 : 0;
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(logged("[batch-paste] event=open").size(), 1);

    // Closing: the set empties and the out-of-view tile pauses again.
    dialog->close();
    EXPECT_TRUE(wall->kept_streaming().empty());
    ASSERT_TRUE(wait_until([&] { return !tile(below)->media_active(); }, 15000));

    // A ticked id no longer listed: the danger message, and no dialog.
    QString box_title, box_text, box_button;
    QTimer dismiss;
    dismiss.setInterval(20);
    QObject::connect(&dismiss, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<ui::components::FormDialog*>(w);
            if (!box || w->objectName() != "appMessageDialog" || !w->isVisible())
                continue;
            box_title = w->windowTitle();
            if (auto* text = box->panel()->findChild<QLabel*>("appMessageText"))
                box_text = text->text();
            auto* ok = box->panel()->findChild<QAbstractButton*>("appMessageSubmit");
            box_button = ok ? ok->text() : QString();
            dismiss.stop();
            if (ok)
                ok->click();
            return;
        }
    });
    dismiss.start();
    wall->open_batch_paste({"101", "999"});
    EXPECT_EQ(box_title, "批量粘贴");
    EXPECT_EQ(box_text, "所选设备信息已变化，请重新选择。");
    EXPECT_EQ(box_button, "确定");
    EXPECT_EQ(wall->batch_paste_dialog(), nullptr);
    EXPECT_TRUE(wall->kept_streaming().empty());
    EXPECT_EQ(logged("[batch-paste] event=open").size(), 1);
}

TEST_F(BatchPasteWall, SendErrorsReachTheRows)
{
    ui::DeviceWall* wall = make_wall(QSize(1400, 860));
    ASSERT_TRUE(wait_until([&] { return streaming("101"); }, 30000)) << tile_state("101");
    const auto send = [&](const std::string& id) {
        std::optional<QString> error;
        wall->send_control_messages(id, {core::paste_message("x", true)}, [&](QString e) { error = e; });
        return error.value_or(QStringLiteral("<pending>"));
    };
    EXPECT_EQ(send("999"), "设备已移出列表");
    EXPECT_EQ(send("103"), "设备离线");

    // The plan requester answers without a plan once the dialog or the tile is gone.
    for (bool with_tile : {true, false}) {
        std::optional<std::string> answer;
        bool had_plan = true;
        wall->request_batch_control_plan("101", nullptr, with_tile ? tile("101") : nullptr,
                                         [&](std::optional<core::RealtimePlan> plan, std::string e) {
                                             had_plan = plan.has_value();
                                             answer = e;
                                         });
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, "批量粘贴已取消");
        EXPECT_FALSE(had_plan);
    }

    // The offline row fails, the run goes on to the next target.
    wall->open_batch_paste({"103", "101"});
    BatchPasteDialog* dialog = type_and_start("a\nb");
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(wait_until([&] { return !dialog->running(); }, 30000));
    EXPECT_EQ(dialog->row_labels()[0].second->text(), "失败 · 设备离线");
    EXPECT_EQ(dialog->row_labels()[1].second->text(), "已发送") << logged("[preview-control]").join('\n').toStdString();
    EXPECT_EQ(dialog->hint_label()->text(), "已发送 1 条 · 失败 1 条（原因见各行状态）");
    dialog->close();
    // The account's realtime work paused (this ends every preview session).
    api_->set_realtime_active(false);
    EXPECT_EQ(send("101"), "当前账号控制已停止");
    wall_.reset();
    api_->set_realtime_active(true);

    // A wall whose tiles cannot get a video device: no tile, no typing.
    ui::DeviceWall* failing = make_wall(QSize(1400, 860), false, std::make_shared<media::D3d11VideoDevice>());
    spin_for(200);
    EXPECT_EQ(failing->tile_for("101"), nullptr);
    std::optional<QString> error;
    failing->send_control_messages("101", {core::paste_message("x", true)}, [&](QString e) { error = e; });
    EXPECT_EQ(error.value_or("<pending>"), "预览尚未建立");
}

TEST_F(BatchPasteWall, ATileThatGoesMidRunEndsItsRowWithTheSendError)
{
    // Device 102 never answers its control requests: its step stays queued
    // on its tile until the tile goes.
    set_preview_control("dev-102", "演示二号", 540, 960, QJsonObject{{"answer", false}});
    ui::DeviceWall* wall = make_wall(QSize(1400, 860));
    ASSERT_TRUE(wait_until([&] { return streaming("102"); }, 30000)) << tile_state("102");
    wall->open_batch_paste({"102"});
    QPointer<BatchPasteDialog> dialog = type_and_start("x");
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(wait_until([&] { return tile("102") && tile("102")->queued_jobs() == 1; }));
    delete tile("102");
    ASSERT_TRUE(wait_until([&] { return !dialog->running(); }));
    // The tile's own send error ends the row.
    EXPECT_TRUE(dialog->row_labels()[0].second->text().startsWith("失败 · "))
        << dialog->row_labels()[0].second->text().toStdString();
    EXPECT_EQ(dialog->hint_label()->text(), "已发送 0 条 · 失败 1 条（原因见各行状态）");
    EXPECT_EQ(dialog->start_button()->text(), "已完成");
    // The dialog is usable again: the next text can be started.
    EXPECT_TRUE(dialog->input()->isEnabled());
    dialog->input()->setPlainText("y");
    EXPECT_TRUE(dialog->start_button()->isEnabled());
    dialog->close();
}

TEST_F(BatchPasteWall, ClosingOrLosingTheWallMidRunCancelsTheQueuedJob)
{
    // Device 102 never answers its control requests: a step stays in flight.
    set_preview_control("dev-102", "演示二号", 540, 960, QJsonObject{{"answer", false}});
    ui::DeviceWall* wall = make_wall(QSize(1400, 860));
    ASSERT_TRUE(wait_until([&] { return streaming("102"); }, 30000)) << tile_state("102");

    wall->open_batch_paste({"102"});
    QPointer<BatchPasteDialog> dialog = type_and_start("x----y");
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(wait_until([&] { return tile("102")->queued_jobs() == 1 && tile("102")->control_requested(); }))
        << logged("[preview-control]").join('\n').toStdString();
    const int step_results = logged("[batch-paste] event=step_result").size();
    dialog->close();
    EXPECT_TRUE(logged("[batch-paste] event=closed").last().endsWith("busy= true done= 0 failed= 0"));
    EXPECT_EQ(tile("102")->queued_jobs(), 0u);
    EXPECT_TRUE(logged("[preview-control] event=batch_finished").last().endsWith("completion_error= true"));
    EXPECT_TRUE(wall->kept_streaming().empty());
    spin_for(300);
    EXPECT_EQ(logged("[batch-paste] event=step_result").size(), step_results);

    // Again, and the wall goes: the dialog closes, nothing is left to crash.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    wall->open_batch_paste({"102"});
    QPointer<BatchPasteDialog> second = type_and_start("x----y");
    ASSERT_TRUE(second);
    ASSERT_TRUE(wait_until([&] { return tile("102") && tile("102")->queued_jobs() == 1; }));
    wall_.reset();
    EXPECT_EQ(logged("[batch-paste] event=closed").size(), 2);
    EXPECT_TRUE(logged("[batch-paste] event=closed").last().contains("busy= true"));
    spin_for(300);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(logged("[batch-paste] event=step_result").size(), step_results);
}

}  // namespace
