// The cloud disk page against the stand-in's hostile pictures and install
// stream: a PNG whose header declares 16000 x 16000, a 100 MB picture, a
// picture that stalls (it ends at the 30 s silence limit), and an install
// stream whose first line never ends. Each case runs twice:
//   gui-decode  the picture fetched with a plain network manager and
//               decoded on the GUI thread, the stream buffered and scanned
//               from its start on every read (as the page once did; a case
//               that never ends is stopped after 40 s, or 20 s for the stream);
//   page        the real page: the picture as a card's thumbnail, then in
//               the preview (opened on a fine picture, then "下一张"), the
//               stream as the page follows it.
// "picture-missing" is no hostility at all, a picture the service answers
// with 404: the page's ordinary work for a failed picture (the preview's
// relayout and its dialog's shadow drawn again), to compare with.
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
#include <QBuffer>
#include <QDeadlineTimer>
#include <QElapsedTimer>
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

    void chaos(const QString& path, const QString& kind) { standin_.chaos(path, kind); }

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

    // A double click on the card opens its preview; the dialog once shown.
    static orvane::ui::components::FormDialog* open_preview(orvane::ui::CloudFileCard* card)
    {
        if (!card)
            return nullptr;
        const QPointF centre = QRectF(card->rect()).center();
        QMouseEvent press(QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent twice(QEvent::MouseButtonDblClick, centre, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(card, &press);
        QApplication::sendEvent(card, &twice);
        orvane::ui::components::FormDialog* dialog = nullptr;
        spin_until([&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* d = qobject_cast<orvane::ui::components::FormDialog*>(w);
                if (d && d->isVisible() && d->objectName() == "cloudDiskPreviewDialog")
                    dialog = d;
            }
            return dialog != nullptr;
        }, 5000);
        return dialog;
    }

    // The first page and preview of the process load fonts, styles and
    // icons: built once with a picture that is fine.
    void warm_up()
    {
        set_data(QJsonObject{{"files", QJsonObject{{"fine.png", QJsonObject{{"b64", QString::fromLatin1(fine_png().toBase64())}}}}}});
        orvane::transport::RealApiClient api;
        auto page = ready_page(&api, standin_.http_origin() + "/files/fine.png");
        page->select_category(2);
        QPointer<orvane::ui::CloudFileCard> card;
        spin_until([&] {
            for (auto* c : page->findChildren<orvane::ui::CloudFileCard*>()) {
                if (c->isVisible())
                    card = c;
            }
            return card != nullptr;
        }, 20000);
        if (QPointer<orvane::ui::components::FormDialog> dialog = open_preview(card)) {
            spin(1000);
            dialog->reject();
        }
        page.reset();
        spin(300);
    }

    static QByteArray fine_png()
    {
        QImage image(64, 64, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    static QJsonObject picture_record(int id, const QString& name, const QString& url, const QString& created)
    {
        return QJsonObject{{"id", id},         {"file_name", name}, {"type_file", "img"},
                           {"file_size", 1000}, {"file_path", url},  {"created_at", created}};
    }

    // The card named `name` among those shown.
    static orvane::ui::CloudFileCard* shown_card(CloudDiskPage* page, const QString& name)
    {
        for (auto* c : page->findChildren<orvane::ui::CloudFileCard*>()) {
            auto* label = c->findChild<QLabel*>("cloudDiskCardName");
            if (c->isVisible() && label && label->text() == name)
                return c;
        }
        return nullptr;
    }

    // The page side of a picture case, in two watched stretches. First the
    // listing brings a fine picture's card and the hostile one's, whose
    // thumbnail is refused. Then the preview, opened on the fine picture
    // (the dialog is built and drawn outside the watch: that is the page's
    // own work whatever the picture), goes on to the hostile one, which
    // fails too.
    Figures page_picture(const QString& kind, const QString& path)
    {
        orvane::transport::RealApiClient api;
        auto page = ready_page(&api, QString());
        if (!kind.isEmpty())
            chaos(path, kind);
        set_data(QJsonObject{{"cloud_files", QJsonObject{
            {"apk", QJsonArray()},
            {"img", QJsonArray{picture_record(10, "fine.png", standin_.http_origin() + "/files/fine.png",
                                              "2024-05-02 10:00:00"),
                               picture_record(11, "hostile.png", standin_.http_origin() + path,
                                              "2024-05-01 10:00:00")}},
            {"doc", QJsonArray()}}}});
        GuiWatch watch;
        watch.start();
        page->select_category(2);
        QPointer<orvane::ui::CloudFileCard> card, fine;
        spin_until([&] {
            card = shown_card(page.get(), "hostile.png");
            fine = shown_card(page.get(), "fine.png");
            return card && fine;
        }, 20000);
        Figures out;
        if (!card || !fine) {
            watch.stop();
            out.outcome = "no card";
            return out;
        }
        // The thumbnail's refusal is the card's own icon again.
        const QImage own = orvane::ui::file_type_icon("img", "#3f3f3f", 25).toImage();
        QPointer<QLabel> icon = card->icon();
        const bool thumbnail =
            spin_until([&] { return icon && icon->pixmap(Qt::ReturnByValue).toImage() == own; }, 45000);
        watch.stop();

        QPointer<orvane::ui::components::FormDialog> dialog = open_preview(fine);
        const auto part = [&](const char* name) {
            return dialog ? dialog->canvas()->content_widget()->findChild<QWidget*>(QLatin1String(name)) : nullptr;
        };
        spin_until([&] { return part("cloudDiskPreviewZoomIn") && part("cloudDiskPreviewZoomIn")->isEnabled(); },
                   10000);
        spin(500);
        GuiWatch preview_watch;
        preview_watch.start();
        bool preview = false;
        QString hint;
        if (auto* next = qobject_cast<QAbstractButton*>(part("cloudDiskPreviewNext"))) {
            next->click();
            preview = spin_until([&] { return part("cloudDiskPreviewRetry") && part("cloudDiskPreviewRetry")->isVisible(); },
                                 45000);
            if (auto* label = qobject_cast<QLabel*>(part("cloudDiskPreviewHint")))
                hint = label->text();
        }
        spin(300);
        preview_watch.stop();
        if (dialog)
            dialog->reject();
        chaos(path, QString());
        out.stall = qMax(watch.longest_busy(), preview_watch.longest_busy());
        out.gap = qMax(watch.longest_gap(), preview_watch.longest_gap());
        out.growth = qMax(watch.growth(), preview_watch.growth());
        out.outcome = QStringLiteral("thumbnail %1 (stall %2 ms), preview %3 (%4; stall %5 ms)")
                          .arg(thumbnail ? "default icon" : "NOT REFUSED")
                          .arg(watch.longest_busy())
                          .arg(preview ? "failed" : "NOT FAILED", hint)
                          .arg(preview_watch.longest_busy());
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
        QString error;
        QObject::connect(reply, &QNetworkReply::finished, [&] {
            error = reply->error() == QNetworkReply::NoError ? QString() : reply->errorString();
            image = QImage::fromData(reply->readAll());
            ended = true;
        });
        spin_until([&] { return ended; }, 40000);
        watch.stop();
        const bool finished = ended;
        reply->abort();
        reply->deleteLater();
        chaos(path, QString());
        Figures out;
        out.stall = watch.longest_busy();
        out.gap = watch.longest_gap();
        out.growth = watch.growth();
        out.outcome = !finished ? QStringLiteral("never ended (stopped after 40 s)")
                             : image.isNull() ? QStringLiteral("ended, no image %1").arg(error)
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
        cases = QStringList{"picture-missing", "picture-huge-dimensions", "picture-huge-body", "picture-stall",
                            "stream-no-linefeed"};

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
    bench.warm_up();

    std::vector<std::pair<QString, Figures>> results;
    for (const QString& name : cases) {
        Figures page, old;
        if (name == QLatin1String("stream-no-linefeed")) {
            page = bench.page_stream();
            print(name, "page", page);
            old = bench.gui_scan_stream();
        } else if (name == QLatin1String("picture-missing")) {
            // No hostility: the service answers 404. What the page does
            // with any failed picture, for comparison.
            page = bench.page_picture(QString(), QStringLiteral("/files/missing.png"));
            print(name, "page", page);
            results.emplace_back(name, page);
            std::printf("\n");
            continue;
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
