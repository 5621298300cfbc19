// The API client against a hostile service: the stand-in's chaos mode
// answers every route with one kind of bad reply at a time (truncated JSON,
// wrong member types, a 10^6-element array, 10^5-deep nesting, invalid
// UTF-8, a body cut mid-way, a stalled body, a 1 GiB declared length, an
// HTML page with HTTP 200). For each kind and each call it prints whether
// the callback ran exactly once and with an error, how long the GUI thread
// went without its 5 ms timer and how much of that gap it spent working
// (its own CPU time; limit 100 ms: on a loaded machine a wall-clock gap
// also counts time the thread was not scheduled), and the peak RSS growth
// over the call (limit 200 MiB). The quick kinds run one call at a time; the
// stalling ones run all calls together (one silence timeout for all), so
// their time and memory columns are the whole batch's.
// Each kind runs twice: first with every reply read on the GUI thread
// ("inline", as the client once did), then as the client does, large
// bodies read on a worker ("worker"); the limits hold for the second.
// Usage: bench_hostile_service [kind ...]. Exit code 1 when a worker row
// breaks a limit or a callback ran other than once.
#include "bench/gui_watch.h"
#include "transport/api/diagnostic_network.h"
#include "transport/api/real_api_client.h"
#include "transport/api/reply_body.h"
#include "tests/support/standin.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using orvane::transport::RealApiClient;

namespace {

using Done = std::function<void(bool error)>;

struct Call {
    const char* name;
    std::function<void(RealApiClient&, const orvane::core::UserSession&, Done)> start;
};

orvane::core::DeviceSummary demo_device()
{
    orvane::core::DeviceSummary device;
    device.rent_id = "101";
    device.phone_id = "p-101";
    return device;
}

template <typename... Rest>
auto by_error(Done done)
{
    return [done](Rest..., std::string error) { done(!error.empty()); };
}

std::vector<Call> calls()
{
    using S = const orvane::core::UserSession&;
    using namespace orvane::core;
    return {
        {"login", [](RealApiClient& c, S, Done d) {
             LoginRequest request;
             request.phone = "13800000000";
             request.credential = "demo1234";
             request.agreement_accepted = true;
             c.login(request, [d](LoginResult r) { d(!r.ok); });
         }},
        {"request_sms_code", [](RealApiClient& c, S, Done d) {
             c.request_sms_code("13800000000", [d](bool ok, std::string) { d(!ok); });
         }},
        {"logout", [](RealApiClient& c, S s, Done d) { c.logout(s, [d](bool ok, std::string) { d(!ok); }); }},
        {"fetch_new_user_state", [](RealApiClient& c, S s, Done d) {
             c.fetch_new_user_state(s, [d](bool, std::string error) { d(!error.empty()); });
         }},
        {"fetch_account_viewer", [](RealApiClient& c, S s, Done d) {
             c.fetch_account_viewer(s, false, [d](AccountViewer v) { d(!v.ready); });
         }},
        {"fetch_announcement", [](RealApiClient& c, S s, Done d) {
             c.fetch_announcement(s, by_error<std::string>(d));
         }},
        {"fetch_desktop_release", [](RealApiClient& c, S s, Done d) {
             c.fetch_desktop_release(s, by_error<DesktopRelease>(d));
         }},
        {"fetch_devices", [](RealApiClient& c, S s, Done d) {
             c.fetch_devices(s, by_error<std::vector<DeviceSummary>>(d), true);
         }},
        {"fetch_groups", [](RealApiClient& c, S s, Done d) {
             c.fetch_groups(s, by_error<std::vector<GroupSummary>>(d));
         }},
        {"fetch_device_statuses", [](RealApiClient& c, S s, Done d) {
             c.fetch_device_statuses(s, by_error<std::vector<DeviceStatus>, bool>(d));
         }},
        {"request_control_plan", [](RealApiClient& c, S s, Done d) {
             c.request_control_plan(s, demo_device(), "", by_error<std::optional<RealtimePlan>>(d));
         }},
        {"fetch_purchase_vips", [](RealApiClient& c, S s, Done d) {
             c.fetch_purchase_vips(s, by_error<std::vector<PurchaseVip>>(d));
         }},
        {"fetch_order_records", [](RealApiClient& c, S s, Done d) {
             c.fetch_order_records(s, 1, 20, by_error<OrderRecordsPage>(d), "", "");
         }},
        {"fetch_order_summary", [](RealApiClient& c, S s, Done d) {
             c.fetch_order_summary(s, by_error<OrderRecordsSummary>(d));
         }},
        {"activate_code", [](RealApiClient& c, S s, Done d) {
             c.activate_code(s, "ABCD-EFGH", [d](ActivationReply r) { d(!r.ok); });
         }},
        {"rename_device", [](RealApiClient& c, S s, Done d) {
             c.rename_device(s, "101", "新名字", [d](bool ok, std::string) { d(!ok); });
         }},
        {"fetch_shares", [](RealApiClient& c, S s, Done d) {
             c.fetch_shares(s, by_error<std::vector<DeviceShareSummary>>(d));
         }},
        {"send_share_heartbeat", [](RealApiClient& c, S s, Done d) {
             c.send_share_heartbeat(s, "share-1", by_error<DeviceShareHeartbeat>(d));
         }},
        {"fetch_cloud_config", [](RealApiClient& c, S s, Done d) {
             c.fetch_cloud_config(s, by_error<std::string>(d));
         }},
        {"fetch_cloud_storage", [](RealApiClient& c, S s, Done d) {
             c.fetch_cloud_storage(s, by_error<CloudStorageInfo>(d));
         }},
        {"fetch_cloud_files", [](RealApiClient& c, S s, Done d) {
             c.fetch_cloud_files(s, "apk", by_error<std::vector<CloudFile>>(d));
         }},
    };
}

using Watch = orvane::bench::GuiWatch;

struct Row {
    const char* call;
    int callbacks = 0;
    bool error = false;
};

bool print_rows(const QString& kind, const char* mode, const std::vector<Row>& rows, qint64 gap, qint64 busy,
                double growth)
{
    bool good = busy <= 100 && growth < 200;
    for (const Row& row : rows) {
        const bool row_good = row.callbacks == 1 && busy <= 100 && growth < 200;
        good = good && row.callbacks == 1;
        std::printf("%-14s %-6s %-24s callbacks %d error %-3s gui-gap %4lld ms busy %4lld ms rss-growth %7.1f MiB %s\n",
                    qPrintable(kind), mode, row.call, row.callbacks, row.error ? "yes" : "no",
                    static_cast<long long>(gap), static_cast<long long>(busy), growth, row_good ? "ok" : "OVER");
    }
    std::fflush(stdout);
    return good;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList kinds = app.arguments().mid(1);
    if (kinds.isEmpty())
        kinds = QStringList{"truncated-json", "wrong-types", "huge-array", "deep-nesting", "invalid-utf8",
                            "html-200", "cut-body", "stalled-body", "huge-length"};

    orvane::test::IsolatedEnvironment isolated;
    orvane::test::StandIn standin;
    if (!standin.started()) {
        std::fprintf(stderr, "bench_hostile_service: the stand-in did not start\n");
        return 2;
    }
    const QJsonObject origins = standin.ready_line().value("environment").toObject();
    for (auto it = origins.begin(); it != origins.end(); ++it)
        qputenv(it.key().toUtf8(), it.value().toString().toUtf8());

    const orvane::core::UserSession session {"10001", "13800000000", "bench-token"};
    const std::vector<Call> all = calls();
    bool good = true;
    // Per kind and mode, the longest busy stretch over all its calls.
    std::vector<std::pair<QString, qint64>> worst_inline;
    std::vector<std::pair<QString, qint64>> worst_worker;
    std::printf("limits: one callback per call, GUI busy <= 100 ms, RSS growth < 200 MiB; silence timeout %d ms\n",
                orvane::transport::DiagnosticNetwork::kReplySilenceMs);
    for (const QString& kind : kinds) {
        if (!standin.chaos(QStringLiteral("*"), kind)) {
            std::fprintf(stderr, "bench_hostile_service: unknown kind %s\n", qPrintable(kind));
            return 2;
        }
        const bool together = kind == QLatin1String("stalled-body") || kind == QLatin1String("huge-length");
        const int wait_ms = orvane::transport::DiagnosticNetwork::kReplySilenceMs + 15000;
        auto run = [&](const std::vector<const Call*>& batch, bool inline_mode) {
            orvane::transport::set_inline_reply_limit(inline_mode ? std::numeric_limits<qint64>::max() : -1);
            RealApiClient client;
            client.set_session_error_handler([](const orvane::core::ApiError&) {});
            std::vector<Row> rows;
            for (const Call* call : batch)
                rows.push_back(Row {call->name});
            Watch watch;
            watch.start();
            for (std::size_t i = 0; i < batch.size(); ++i) {
                batch[i]->start(client, session, [&rows, i](bool error) {
                    ++rows[i].callbacks;
                    rows[i].error = error;
                });
            }
            QDeadlineTimer deadline(wait_ms);
            auto all_done = [&rows] {
                for (const Row& row : rows) {
                    if (row.callbacks == 0)
                        return false;
                }
                return true;
            };
            while (!all_done() && !deadline.hasExpired())
                app.processEvents(QEventLoop::AllEvents, 5);
            // A little longer, so a second callback would show.
            for (QDeadlineTimer linger(200); !linger.hasExpired();)
                app.processEvents(QEventLoop::AllEvents, 5);
            watch.stop();
            auto& worst = inline_mode ? worst_inline.back().second : worst_worker.back().second;
            worst = qMax(worst, watch.longest_busy());
            return print_rows(kind, inline_mode ? "inline" : "worker", rows, watch.longest_gap(), watch.longest_busy(),
                              watch.growth());
        };
        std::vector<std::vector<const Call*>> batches;
        if (together) {
            batches.emplace_back();
            for (const Call& call : all)
                batches.back().push_back(&call);
        } else {
            for (const Call& call : all)
                batches.push_back({&call});
        }
        worst_inline.emplace_back(kind, 0);
        worst_worker.emplace_back(kind, 0);
        for (const auto& batch : batches)
            run(batch, true);
        for (const auto& batch : batches)
            good = run(batch, false) && good;
    }
    std::printf("\nlongest GUI busy stretch per kind: inline (every reply read on the GUI thread) vs worker\n");
    for (std::size_t i = 0; i < worst_inline.size(); ++i) {
        const qint64 before = worst_inline[i].second;
        const qint64 after = worst_worker[i].second;
        std::printf("%-14s inline %4lld ms worker %4lld ms ratio %.1f\n", qPrintable(worst_inline[i].first),
                    static_cast<long long>(before), static_cast<long long>(after),
                    after > 0 ? double(before) / double(after) : 0.0);
    }
    return good ? 0 : 1;
}
