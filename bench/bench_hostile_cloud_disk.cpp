// The cloud disk page against the stand-in's hostile pictures and install
// stream: a PNG whose header declares 16000 x 16000, a 100 MB picture, a
// picture that stalls (it ends at the 30 s silence limit), and an install
// stream whose first line never ends. Each case runs twice:
//   gui-decode  the picture fetched with a plain network manager and
//               decoded on the GUI thread, the stream buffered and scanned
//               from its start on every read (as the page once did; a case
//               that never ends is stopped after 40 s, or 20 s for the stream);
//   page        the real page: the picture as a card's thumbnail and in the
//               preview, the stream as the page follows it.
// Per case and side it prints the GUI thread's longest stall (its own CPU
// time between two ticks of a 5 ms timer; the wall-clock gap beside it) and
// the growth of the resident set, its peak included, then the ratio of the
// two sides. The last lines give the page's figures against the limits:
// stall <= 100 ms, RSS growth <= 100 MiB. Exit code 1 when one is broken.
// Usage: bench_hostile_cloud_disk [case ...]
#include "bench/gui_watch.h"
#include "tests/support/standin.h"
#include "tests/support/test_env.h"
#include "transport/api/real_api_client.h"
#include "ui/clouddisk/cloud_disk_page.h"
#include "ui/clouddisk/cloud_file_card.h"
#include "ui/components/form_dialog.h"
#include "ui/components/window_canvas.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using orvane::bench::GuiWatch;
using orvane::ui::CloudDiskPage;

namespace {

constexpr qint64 kStallLimitMs = 100;
constexpr double kGrowthLimitMiB = 100;
const char* const kStream = "/api/app/install/tasks/stream";

struct Figures {
    qint64 stall = 0;
    qint64 gap = 0;
    double growth = 0;
    QString outcome;
};

void spin(int ms)
{
    for (QDeadlineTimer deadline(ms); !deadline.hasExpired();)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool spin_until(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

class Bench {
public:
    Bench(orvane::test::StandIn& standin) : standin_(standin) {}

    void chaos(const QString& path, const QString& kind)
    {
        const QByteArray body = kind.isEmpty() ? QStringLiteral(R"({"kind":null,"path":"%1"})").arg(path).toUtf8()
                                               : QStringLiteral(R"({"kind":"%1","path":"%2"})").arg(kind, path).toUtf8();
        standin_.control("POST", "/__control/chaos", body);
    }

    // The shown page, its three listings in; the picture named `name` (if
    // any) is the one image listed.
    std::unique_ptr<CloudDiskPage> ready_page(orvane::transport::RealApiClient* api, const QString& picture)
    {
        QJsonArray images;
        if (!picture.isEmpty())
            images.append(QJsonObject{{"id", 11}, {"file_name", "hostile.png"}, {"type_file", "img"},
                                      {"file_size", 1000}, {"file_path", picture},
                                      {"created_at", "2024-05-01 10:00:00"}});
        set_data(QJsonObject{{"cloud_files", QJsonObject{{"apk", QJsonArray()}, {"img", images}, {"doc", QJsonArray()}}}});
        const int lists = standin_.count("/api/cloud/get");
        auto page = std::make_unique<CloudDiskPage>(api, session_, nullptr, 0);
        page->resize(1400, 900);
        page->show();
        spin_until([&] { return standin_.count("/api/cloud/get") >= lists + 3 && page->is_write_ready(); }, 20000);
        spin(300);
        return page;
    }

    void set_data(const QJsonObject& data)
    {
        standin_.control("POST", "/__control/data", QJsonDocument(data).toJson(QJsonDocument::Compact));
    }

    // The page side of a picture case: the listing brings the card, whose
    // thumbnail is refused; then its preview is opened and fails too.
    Figures page_picture(const QString& kind, const QString& path)
    {
        orvane::transport::RealApiClient api;
        auto page = ready_page(&api, QString());
        chaos(path, kind);
        set_data(QJsonObject{{"cloud_files", QJsonObject{{"apk", QJsonArray()},
                                                         {"img", QJsonArray{QJsonObject{
                                                                     {"id", 11}, {"file_name", "hostile.png"},
                                                                     {"type_file", "img"}, {"file_size", 1000},
                                                                     {"file_path", standin_.http_origin() + path},
                                                                     {"created_at", "2024-05-01 10:00:00"}}}},
                                                         {"doc", QJsonArray()}}}});
        GuiWatch watch;
        watch.start();
        page->select_category(2);
        QPointer<orvane::ui::CloudFileCard> card;
        spin_until([&] {
            for (auto* c : page->findChildren<orvane::ui::CloudFileCard*>()) {
                if (c->isVisible())
                    card = c;
            }
            return card != nullptr;
        }, 20000);
        Figures out;
        if (!card) {
            watch.stop();
            out.outcome = "no card";
            return out;
        }
        // The thumbnail's refusal is the card's own icon again.
        const QImage own = orvane::ui::file_type_icon("img", "#3f3f3f", 25).toImage();
        QPointer<QLabel> icon = card->icon();
        const bool thumbnail = spin_until([&] { return icon && icon->pixmap(Qt::ReturnByValue).toImage() == own; }, 45000);
        // The preview of the same picture: a double click on its card.
        QPointer<orvane::ui::components::FormDialog> dialog;
        if (card) {
            const QPointF centre = QRectF(card->rect()).center();
            QMouseEvent press(QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QMouseEvent twice(QEvent::MouseButtonDblClick, centre, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(card, &press);
            QApplication::sendEvent(card, &twice);
        }
        spin_until([&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<orvane::ui::components::FormDialog*>(w); d && d->isVisible() &&
                                                                                    d->objectName() == "cloudDiskPreviewDialog")
                    dialog = d;
            }
            return dialog != nullptr;
        }, 5000);
        bool preview = false;
        QString hint;
        if (dialog) {
            preview = spin_until([&] {
                auto* retry = dialog->canvas()->content_widget()->findChild<QWidget*>("cloudDiskPreviewRetry");
                return retry && retry->isVisible();
            }, 45000);
            if (auto* label = dialog->canvas()->content_widget()->findChild<QLabel*>("cloudDiskPreviewHint"))
                hint = label->text();
        }
        spin(300);
        watch.stop();
        if (dialog)
            dialog->reject();
        chaos(path, QString());
        out.stall = watch.longest_busy();
        out.gap = watch.longest_gap();
        out.growth = watch.growth();
        out.outcome = QStringLiteral("thumbnail %1, preview %2 (%3)")
                          .arg(thumbnail ? "default icon" : "NOT REFUSED", preview ? "failed" : "NOT FAILED", hint);
        page.reset();
        spin(200);
        return out;
    }

    // The page side of the stream case: the page follows the stream, which
    // fails, and reconnects a few times.
    Figures page_stream()
    {
        orvane::transport::RealApiClient api;
        auto page = ready_page(&api, QString());
        GuiWatch watch;
        watch.start();
        chaos(kStream, "stream-no-linefeed");
        const int before = standin_.count(kStream);
        const bool failed = spin_until([&] { return page->sync_error() == QStringLiteral("安装进度事件过长"); }, 20000);
        // Three more connections, each ended the same way.
        spin_until([&] { return standin_.count(kStream) >= before + 4; }, 20000);
        spin(500);
        watch.stop();
        chaos(kStream, QString());
        Figures out;
        out.stall = watch.longest_busy();
        out.gap = watch.longest_gap();
        out.growth = watch.growth();
        out.outcome = QStringLiteral("%1, %2 connections").arg(failed ? page->sync_error() : QStringLiteral("NOT ENDED"))
                          .arg(standin_.count(kStream) - before);
        page.reset();
        spin(200);
        return out;
    }

    // The old way with a picture: no silence limit, no cap, the whole body
    // decoded on the GUI thread.
    Figures gui_decode_picture(const QString& kind, const QString& path)
    {
        chaos(path, kind);
        QNetworkAccessManager network;
        GuiWatch watch;
        watch.start();
        QNetworkReply* reply = network.get(QNetworkRequest(QUrl(standin_.http_origin() + path)));
        QImage image;
        bool ended = false;
        QObject::connect(reply, &QNetworkReply::finished, [&] {
            image = QImage::fromData(reply->readAll());
            ended = true;
        });
        spin_until([&] { return ended; }, 40000);
        watch.stop();
        reply->abort();
        reply->deleteLater();
        chaos(path, QString());
        Figures out;
        out.stall = watch.longest_busy();
        out.gap = watch.longest_gap();
        out.growth = watch.growth();
        out.outcome = !ended ? QStringLiteral("never ended (stopped after 40 s)")
                             : image.isNull() ? QStringLiteral("ended, no image")
                                              : QStringLiteral("decoded %1 x %2").arg(image.width()).arg(image.height());
        spin(200);
        return out;
    }

    // The old way with the stream: every read appended and the buffer
    // scanned from its start for a line feed.
    Figures gui_scan_stream()
    {
        chaos(kStream, "stream-no-linefeed");
        orvane::transport::RealApiClient api;  // its network manager trusts the stand-in's TLS
        QNetworkRequest request(QUrl(standin_.https_origin() + kStream));
        QNetworkReply* reply = api.network()->get(request);
        QByteArray buffer;
        qint64 scanned = 0;
        QObject::connect(reply, &QNetworkReply::readyRead, [&] {
            buffer += reply->readAll();
            scanned += buffer.size();
            (void)buffer.indexOf('\n');
        });
        GuiWatch watch;
        watch.start();
        spin(20000);
        watch.stop();
        reply->abort();
        reply->deleteLater();
        chaos(kStream, QString());
        Figures out;
        out.stall = watch.longest_busy();
        out.gap = watch.longest_gap();
        out.growth = watch.growth();
        out.outcome = QStringLiteral("after 20 s: %1 MiB buffered, %2 MiB scanned")
                          .arg(buffer.size() / 1048576.0, 0, 'f', 1)
                          .arg(scanned / 1048576.0, 0, 'f', 0);
        spin(200);
        return out;
    }

private:
    orvane::test::StandIn& standin_;
    orvane::core::UserSession session_{"42", "Someone", "tok-1"};
};

void print(const QString& name, const char* side, const Figures& f)
{
    std::printf("%-24s %-10s stall %5lld ms (gap %5lld ms) rss-growth %8.1f MiB  %s\n", qPrintable(name), side,
                static_cast<long long>(f.stall), static_cast<long long>(f.gap), f.growth, qPrintable(f.outcome));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList cases = app.arguments().mid(1);
    if (cases.isEmpty())
        cases = QStringList{"picture-huge-dimensions", "picture-huge-body", "picture-stall", "stream-no-linefeed"};

    orvane::test::IsolatedEnvironment isolated;
    orvane::test::StandIn standin;
    if (!standin.started()) {
        std::fprintf(stderr, "bench_hostile_cloud_disk: the stand-in did not start\n");
        return 2;
    }
    const QJsonObject origins = standin.ready_line().value("environment").toObject();
    for (auto it = origins.begin(); it != origins.end(); ++it)
        qputenv(it.key().toUtf8(), it.value().toString().toUtf8());
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});

    Bench bench(standin);
    bench.set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}},
                               {"cloud_max_storage", qint64(10) << 30},
                               {"cloud_used_storage", 0}});
    {
        // Warm-up: the page's first build loads fonts and styles.
        orvane::transport::RealApiClient api;
        auto page = bench.ready_page(&api, QString());
    }

    std::vector<std::pair<QString, Figures>> results;
    for (const QString& name : cases) {
        Figures page, old;
        if (name == QLatin1String("stream-no-linefeed")) {
            page = bench.page_stream();
            print(name, "page", page);
            old = bench.gui_scan_stream();
        } else if (name.startsWith(QLatin1String("picture-"))) {
            const QString path = QStringLiteral("/files/%1.png").arg(name);
            page = bench.page_picture(name, path);
            print(name, "page", page);
            old = bench.gui_decode_picture(name, QStringLiteral("/files/%1-old.png").arg(name));
        } else {
            std::fprintf(stderr, "bench_hostile_cloud_disk: unknown case %s\n", qPrintable(name));
            return 2;
        }
        print(name, "gui-decode", old);
        std::printf("%-24s ratio gui-decode/page: stall %.1f, rss-growth %.1f\n\n", qPrintable(name),
                    page.stall > 0 ? double(old.stall) / double(page.stall) : double(old.stall),
                    page.growth > 1 ? old.growth / page.growth : old.growth);
        results.emplace_back(name, page);
    }

    bool good = true;
    std::printf("limits for the page: GUI stall <= %lld ms, RSS growth <= %.0f MiB\n",
                static_cast<long long>(kStallLimitMs), kGrowthLimitMiB);
    for (const auto& [name, f] : results) {
        const bool ok = f.stall <= kStallLimitMs && f.growth <= kGrowthLimitMiB;
        good = good && ok;
        std::printf("%-24s GUI stall %4lld ms  RSS growth %6.1f MiB  %s\n", qPrintable(name),
                    static_cast<long long>(f.stall), f.growth, ok ? "ok" : "OVER");
    }
    return good ? 0 : 1;
}
