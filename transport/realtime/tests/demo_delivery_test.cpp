// The stand-in's demo as scripts/run starts it, keeping its state in a
// folder, met by the client's real service calls: what the user pays for
// arrives (a bought device that streams a picture of its own, days added to
// a renewed one, both orders in the records) and what the user uploads is
// served back byte for byte; all of it is still there after a restart.
#include "media/ffmpeg_runtime.h"
#include "media/h264_decoder.h"
#include "tests/support/child_process.h"
#include "tests/support/file_environment.h"
#include "tests/support/standin.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"
#include "transport/api/real_api_client.h"
#include "transport/realtime/realtime_socket.h"
#include "transport/realtime/runtime_timing.h"
#include "transport/realtime/tests/session_recorder.h"

#include <QColor>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMutex>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <memory>
#include <optional>

using namespace orvane;
using namespace orvane::transport;
using orvane::test::StandIn;
using orvane::test::wait_until;

namespace {

// The demo with a state folder. A restart keeps the API port, so the
// client's origins stay right.
class KeptDemo : public ::testing::Environment {
public:
    void SetUp() override
    {
        isolated_ = std::make_unique<test::IsolatedEnvironment>();
        state_ = std::make_unique<QTemporaryDir>();
        start({});
        ASSERT_TRUE(standin_ && standin_->started());
        const QJsonObject environment = standin_->ready_line().value("environment").toObject();
        for (auto it = environment.begin(); it != environment.end(); ++it)
            qputenv(it.key().toUtf8().constData(), it.value().toString().toUtf8());
        qputenv("ORVANE_RTC_LOOPBACK", "1");
        running = this;
    }
    void TearDown() override
    {
        running = nullptr;
        standin_.reset();
        state_.reset();
        isolated_.reset();
    }

    // Null outside the time between SetUp() and TearDown(); the fixture checks it before each
    // test.
    static KeptDemo* running;

    void restart()
    {
        // The port is read while the old process still exists, and that process is ended before
        // the new one asks for the same port. The state folder is left alone, which is what
        // carries the data over.
        const int port = standin_->http_port();
        standin_.reset();
        start({"--port", QString::number(port)});
    }
    StandIn* standin() const { return standin_.get(); }

private:
    void start(const QStringList& more)
    {
        standin_ = std::make_unique<StandIn>(QStringList {"--demo", "--state-dir", state_->path()} + more);
    }

    std::unique_ptr<test::IsolatedEnvironment> isolated_;
    std::unique_ptr<QTemporaryDir> state_;
    std::unique_ptr<StandIn> standin_;
};

KeptDemo* KeptDemo::running = nullptr;

const auto* const env = test::add_file_environment(__FILE__, new KeptDemo);

// Video access units of one session, kept off the GUI thread.
struct VideoUnits {
    // Guards `units`, which the session fills from its own thread and the test reads.
    QMutex mutex;
    QList<QByteArray> units;
    // The returned function holds a pointer to this object, so the session has to be closed before
    // the object goes. It keeps the first 90 units and ignores later ones: the start of the stream
    // is what a decoder needs.
    std::function<void(const QByteArray&)> sink()
    {
        return [this](const QByteArray& au) {
            QMutexLocker lock(&mutex);
            if (units.size() < 90)
                units << au;
        };
    }
    // Returns a copy and leaves the list as it is, so it can be polled while units still arrive.
    QList<QByteArray> take()
    {
        QMutexLocker lock(&mutex);
        return units;
    }
};

// The background a demo device's picture starts with at its top: a colour
// of its own, from its name (standin/live_video.py).
QColor own_colour(const std::string& name)
{
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(name.data()), uInt(name.size()));
    return QColor::fromHsvF(double(crc % 360) / 360.0, 0.55, 0.55);
}

// Sum of the differences of the three channels, from 0 for equal colours to 765 for black against
// white; (10, 20, 30) and (13, 18, 30) are 3 + 2 + 0 = 5 apart.
int distance(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// Gives each test a logged-in client and helpers that turn its callbacks into plain calls: start
// the request, wait until the callback has filled an optional, return the value. Helpers that
// return something use EXPECT, because a fatal ASSERT works in void functions only.
class DemoDelivery : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(KeptDemo::running, nullptr);
        realtime_timing() = RealtimeTiming {};
        std::optional<core::LoginResult> login;
        client.login({0, "13800000000", "demo1234", true, ""}, [&](core::LoginResult r) { login = r; });
        ASSERT_TRUE(wait_until([&] { return login.has_value(); }, 20000));
        ASSERT_TRUE(login->ok) << login->error;
        session = {login->user_id, login->display_name, login->token};
    }

    // The optional shows that the callback has run, so an empty error, meaning success, differs
    // from no answer, reported as "no reply".
    std::vector<core::DeviceSummary> devices()
    {
        std::optional<std::string> error;
        std::vector<core::DeviceSummary> out;
        client.fetch_devices(session, [&](std::vector<core::DeviceSummary> list, std::string e) {
            out = std::move(list);
            error = e;
        }, true);
        EXPECT_TRUE(wait_until([&] { return error.has_value(); }, 20000));
        EXPECT_EQ(error.value_or("no reply"), "");
        return out;
    }

    // The pointer leads into `list` and is valid only as long as that vector lives unchanged; null
    // when the id is absent.
    static const core::DeviceSummary* find(const std::vector<core::DeviceSummary>& list, const std::string& rent_id)
    {
        for (const core::DeviceSummary& d : list)
            if (d.rent_id == rent_id)
                return &d;
        return nullptr;
    }

    static QDateTime expiry(const core::DeviceSummary& device)
    {
        return QDateTime::fromString(QString::fromStdString(device.expiry), "yyyy-MM-dd HH:mm:ss");
    }

    // Places the order and polls its state as the payment dialog does,
    // until it is paid; the order number.
    std::string pay(const core::PurchaseRequest& request)
    {
        std::optional<core::PurchasePayment> payment;
        std::string error;
        const auto done = [&](core::PurchasePayment p, std::string e) {
            payment = p;
            error = e;
        };
        if (request.renew)
            client.renew_devices(session, request, done);
        else
            client.create_purchase_order(session, request, done);
        EXPECT_TRUE(wait_until([&] { return payment.has_value(); }, 20000));
        EXPECT_EQ(error, "");
        // An empty order number is the sign of failure; callers assert against it.
        if (!payment || payment->order_number.empty())
            return {};
        // At most ten polls, one after the other; each waits for its reply, and status 6 means
        // paid.
        for (int poll = 0; poll < 10; ++poll) {
            std::optional<core::PurchaseOrderStatus> status;
            client.fetch_order_status(session, payment->order_number,
                                      [&](core::PurchaseOrderStatus s, std::string) { status = s; });
            EXPECT_TRUE(wait_until([&] { return status.has_value(); }, 20000));
            if (status && status->status == 6)
                return payment->order_number;
        }
        ADD_FAILURE() << "order " << payment->order_number << " never paid";
        return {};
    }

    core::OrderRecordsPage first_records_page()
    {
        std::optional<std::string> error;
        core::OrderRecordsPage page;
        client.fetch_order_records(session, 1, 10, [&](core::OrderRecordsPage p, std::string e) {
            page = std::move(p);
            error = e;
        }, "all", "");
        EXPECT_TRUE(wait_until([&] { return error.has_value(); }, 20000));
        EXPECT_EQ(error.value_or("no reply"), "");
        return page;
    }

    // The first picture of the device's stream, decoded.
    QImage first_picture(const core::DeviceSummary& device)
    {
        std::optional<core::RealtimePlan> plan;
        std::optional<std::string> error;
        client.request_control_plan(session, device, {}, [&](std::optional<core::RealtimePlan> p, std::string e) {
            plan = std::move(p);
            error = e;
        });
        EXPECT_TRUE(wait_until([&] { return error.has_value(); }, 20000));
        if (!plan) {
            ADD_FAILURE() << "no plan for " << device.rent_id << ": " << error.value_or("no reply");
            return {};
        }
        RealtimeSocket socket;
        test::Recorder recorder;
        VideoUnits video;
        // The sink is in place before the session opens, so the first units are not lost; decoding
        // needs them.
        socket.set_media_sinks(video.sink(), {});
        recorder.open(socket, *plan);
        // Thirty units are expected to hold a picture, and a failed session ends the wait early
        // instead of using up the 30 s.
        EXPECT_TRUE(wait_until([&] { return video.take().size() >= 30 || !recorder.failures.isEmpty(); }, 30000))
            << recorder.failures.join("; ").toStdString();
        // `video` is declared after `socket` and destroyed first, so the session must stop calling
        // the sink before the function ends.
        socket.close();

        auto runtime = std::make_shared<media::FfmpegRuntime>();
        if (!runtime->load(QCoreApplication::applicationDirPath())
            && !runtime->load(QFileInfo(test::bin_path("quillmoor")).absolutePath())) {
            ADD_FAILURE() << runtime->error_text().toStdString();
            return {};
        }
        media::H264Decoder decoder(*runtime, nullptr);
        for (const QByteArray& unit : video.take()) {
            int width = 0;
            int height = 0;
            std::vector<std::uint8_t> pixels;
            if (!decoder.decode_to_rgb(reinterpret_cast<const std::uint8_t*>(unit.constData()), unit.size(), width,
                                       height, pixels))
                continue;
            // The QImage only refers to `pixels`, which ends with this loop pass, so copy() makes
            // one that owns its data. The step of 4 * width means four bytes per pixel.
            return QImage(pixels.data(), width, height, 4 * width, QImage::Format_RGB32).copy();
        }
        ADD_FAILURE() << "no picture decoded for " << device.rent_id << ": " << decoder.error_text().toStdString();
        return {};
    }

    RealApiClient client;
    core::UserSession session;
};

// An order for one device. Plan 2 is package 21 with actual package 302; other values get 11 and
// 301, the ids the renewal group repeats. The same price stands as total, as list price and as the
// single table entry.
core::PurchaseRequest order_of(int plan, double days, double price)
{
    core::PurchaseRequest request;
    request.package_id = plan == 2 ? 21 : 11;
    request.actual_package_id = plan == 2 ? 302 : 301;
    request.plan_id = plan;
    request.android_version = "12";
    request.days = days;
    request.quantity = 1;
    request.total_price = price;
    request.list_price = price;
    request.period_unit = "month";
    request.title = "月卡";
    request.activation_name = "30天";
    request.price_table = {{"1", price}};
    return request;
}

}  // namespace

TEST_F(DemoDelivery, PaidOrdersArriveAndAreKept)
{
    // Kept to the end of the test: `first` points into this list, and later lists are compared
    // with its size.
    const std::vector<core::DeviceSummary> before = devices();
    ASSERT_GE(before.size(), 3u);
    const core::DeviceSummary* first = find(before, "101");
    ASSERT_NE(first, nullptr);
    // The end is noted before anything is paid, as the renewal is measured from it.
    const QDateTime first_ends = expiry(*first);
    ASSERT_TRUE(first_ends.isValid());

    // A new device of the second plan.
    const std::string bought = pay(order_of(2, 30, 89));
    ASSERT_FALSE(bought.empty());
    const std::vector<core::DeviceSummary> after = devices();
    ASSERT_EQ(after.size(), before.size() + 1);
    // The new device is expected last; that its id was missing before shows it is the bought one.
    const core::DeviceSummary& added = after.back();
    EXPECT_EQ(find(before, added.rent_id), nullptr);
    EXPECT_EQ(added.plan_id, 2);
    EXPECT_TRUE(added.online);
    // 30 days are 30 * 86400 = 2592000 s; the 120 s allow for the time between payment and this
    // check.
    EXPECT_NEAR(QDateTime::currentDateTime().secsTo(expiry(added)), 30 * 86400, 120);

    // It streams a picture of its own: the colour its name gives, not the
    // first device's.
    const QImage own = first_picture(added);
    ASSERT_FALSE(own.isNull());
    // Row 1 in the middle column lies where the picture begins with its own colour. Video coding
    // shifts colours a little, hence a tolerance of 30 and no exact match.
    const QColor top = own.pixelColor(own.width() / 2, 1);
    EXPECT_LT(distance(top, own_colour(added.nick_name)), 30) << top.name().toStdString();
    // Guards against a picture that fits both names: with a distance of 12 to its own colour, that
    // to the first device's must be above 42.
    EXPECT_GT(distance(top, own_colour(first->nick_name)), distance(top, own_colour(added.nick_name)) + 30);
    const QImage theirs = first_picture(*first);
    ASSERT_FALSE(theirs.isNull());
    EXPECT_GT(distance(theirs.pixelColor(theirs.width() / 2, 1), top), 30);

    // A renewal of the first device for 30 days.
    core::PurchaseRequest renewal = order_of(1, 30, 49);
    renewal.renew = true;
    renewal.renewal_device_ids = {std::stoull(first->phone_id)};
    // The group repeats package, plan, days, price and devices of the request; the two have to
    // agree.
    core::PurchaseRenewalGroup group;
    group.package_id = 11;
    group.actual_package_id = 301;
    group.plan_id = 1;
    group.android_version = "12";
    group.days = 30;
    group.total_price = 49;
    group.device_ids = renewal.renewal_device_ids;
    renewal.renewal_groups = {group};
    const std::string renewed = pay(renewal);
    ASSERT_FALSE(renewed.empty());

    // Run before and after the restart with the same client and session, so the login has to
    // outlive the restart as well. An ASSERT in here leaves just the lambda, not the test.
    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        const std::vector<core::DeviceSummary> now = devices();
        ASSERT_EQ(now.size(), before.size() + 1);
        const core::DeviceSummary* again = find(now, "101");
        ASSERT_NE(again, nullptr);
        // Measured from the old end, not from now: a renewal adds to the time left.
        EXPECT_EQ(first_ends.secsTo(expiry(*again)), 30 * 86400);
        ASSERT_NE(find(now, added.rent_id), nullptr);
        EXPECT_EQ(find(now, added.rent_id)->expiry, added.expiry);

        const core::OrderRecordsPage page = first_records_page();
        ASSERT_GE(page.records.size(), 2u);
        // Newest first: the renewal was paid after the purchase.
        const core::OrderRecord& renewal_record = page.records[0];
        const core::OrderRecord& purchase_record = page.records[1];
        EXPECT_EQ(renewal_record.order_number, renewed);
        EXPECT_TRUE(renewal_record.renewal);
        EXPECT_EQ(renewal_record.total_price, 49.0);
        EXPECT_EQ(renewal_record.device_designations, std::vector<std::string> {first->device_designation});
        EXPECT_EQ(purchase_record.order_number, bought);
        EXPECT_FALSE(purchase_record.renewal);
        EXPECT_EQ(purchase_record.status, 6);
        EXPECT_EQ(purchase_record.total_price, 89.0);
        EXPECT_EQ(purchase_record.plan_name, "V2");
        EXPECT_EQ(purchase_record.device_designations, std::vector<std::string> {added.device_designation});
    };
    check("paid");
    KeptDemo::running->restart();
    ASSERT_TRUE(KeptDemo::running->standin()->started());
    check("after a restart");
}

// A picture and a file large enough to go in chunks, uploaded as the cloud
// page does: listed, served back byte for byte (the picture decodes), kept
// over a restart; a deleted file is no longer served and no longer counted.
TEST_F(DemoDelivery, UploadedFilesAreServedAndKept)
{
    // The server for cloud files has to be known before the uploads and listings below.
    std::optional<std::string> server_error;
    client.fetch_cloud_config(session, [&](std::string, std::string e) { server_error = e; });
    ASSERT_TRUE(wait_until([&] { return server_error.has_value(); }, 20000));
    ASSERT_EQ(*server_error, "");
    ASSERT_TRUE(client.has_cloud_server());

    QTemporaryDir dir;
    // One flat colour, saved as lossless PNG, lets a single pixel show later that the picture came
    // back right.
    QImage picture(320, 200, QImage::Format_RGB32);
    picture.fill(QColor(0x20, 0xB0, 0x60));
    const QString picture_path = dir.filePath("upload-photo.png");
    ASSERT_TRUE(picture.save(picture_path));
    // The size, 12582989 bytes, is odd, so a chunk size that is a larger power of two leaves a
    // shorter last chunk.
    QByteArray large(12 * 1024 * 1024 + 77, Qt::Uninitialized);
    QRandomGenerator generator(135);
    generator.fillRange(reinterpret_cast<quint32*>(large.data()), large.size() / 4);
    const QString large_path = dir.filePath("upload-large.bin");
    {
        // The scope closes the file, so its content is written out before the upload reads it.
        QFile file(large_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(large), large.size());
    }
    QFile picture_file(picture_path);
    ASSERT_TRUE(picture_file.open(QIODevice::ReadOnly));
    const QByteArray picture_bytes = picture_file.readAll();

    const auto storage_used = [&] {
        std::optional<core::CloudStorageInfo> info;
        client.fetch_cloud_storage(session, [&](core::CloudStorageInfo i, std::string) { info = i; });
        EXPECT_TRUE(wait_until([&] { return info.has_value(); }, 20000));
        return info ? info->used_storage : -1;
    };
    const qint64 used_before = storage_used();
    // One upload finishes before the next starts, since `ok` and `message` are local to the pass
    // and the callback writes to them.
    for (const QString& path : {picture_path, large_path}) {
        std::optional<bool> ok;
        std::string message;
        client.upload_cloud_file(session, path.toStdString(), [](core::CloudUploadProgress) {},
                                 [&](bool o, std::string m) {
                                     ok = o;
                                     message = m;
                                 },
                                 std::make_shared<std::atomic<bool>>(false));
        ASSERT_TRUE(wait_until([&] { return ok.has_value(); }, 120000)) << path.toStdString();
        ASSERT_TRUE(*ok) << message;
    }
    EXPECT_EQ(storage_used(), used_before + picture_bytes.size() + large.size());

    // Returns a copy, so the entry stays usable after the list is gone and after the file is
    // deleted; empty when the category has no file of that name.
    const auto listed = [&](const std::string& category, const std::string& name) {
        std::optional<std::string> error;
        std::vector<core::CloudFile> files;
        client.fetch_cloud_files(session, category, [&](std::vector<core::CloudFile> f, std::string e) {
            files = std::move(f);
            error = e;
        });
        EXPECT_TRUE(wait_until([&] { return error.has_value(); }, 20000));
        for (const core::CloudFile& file : files)
            if (file.file_name == name)
                return std::optional<core::CloudFile>(file);
        return std::optional<core::CloudFile>();
    };
    // A target left by an earlier pass is removed first, so a download that writes nothing cannot
    // pass by the old bytes. A file that cannot be opened reads as empty.
    const auto downloaded = [&](const core::CloudFile& file) {
        const QString target = dir.filePath("down-" + QString::number(file.id));
        QFile::remove(target);
        std::optional<bool> ok;
        std::string message;
        client.download_cloud_file(session, file.file_path, target.toStdString(), [](int, std::string) {},
                                   [&](bool o, std::string m) {
                                       ok = o;
                                       message = m;
                                   },
                                   std::make_shared<std::atomic<bool>>(false), file.file_size);
        EXPECT_TRUE(wait_until([&] { return ok.has_value(); }, 60000));
        EXPECT_TRUE(ok.value_or(false)) << message;
        QFile saved(target);
        return saved.open(QIODevice::ReadOnly) ? saved.readAll() : QByteArray();
    };
    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        const std::optional<core::CloudFile> photo = listed("img", "upload-photo.png");
        const std::optional<core::CloudFile> blob = listed("doc", "upload-large.bin");
        ASSERT_TRUE(photo.has_value());
        ASSERT_TRUE(blob.has_value());
        EXPECT_EQ(photo->file_size, picture_bytes.size());
        EXPECT_EQ(blob->file_size, large.size());
        EXPECT_TRUE(downloaded(*photo) == picture_bytes);
        EXPECT_TRUE(downloaded(*blob) == large);

        // The preview's fetch: a picture that decodes to what was uploaded.
        std::optional<QByteArray> body;
        client.fetch_picture(session, QUrl(QString::fromStdString(photo->file_path)), 8 << 20,
                             [&](QByteArray b, RealApiClient::PictureFailure, std::string) { body = b; });
        ASSERT_TRUE(wait_until([&] { return body.has_value(); }, 20000));
        const QImage shown = QImage::fromData(*body);
        ASSERT_FALSE(shown.isNull());
        EXPECT_EQ(shown.size(), picture.size());
        EXPECT_EQ(shown.pixelColor(10, 10), QColor(0x20, 0xB0, 0x60));
    };
    check("uploaded");
    KeptDemo::running->restart();
    ASSERT_TRUE(KeptDemo::running->standin()->started());
    check("after a restart");

    const std::optional<core::CloudFile> blob = listed("doc", "upload-large.bin");
    ASSERT_TRUE(blob.has_value());
    std::optional<bool> deleted;
    client.delete_cloud_file(session, blob->id, [&](bool ok, std::string) { deleted = ok; });
    ASSERT_TRUE(wait_until([&] { return deleted.has_value(); }, 20000));
    ASSERT_TRUE(*deleted);
    EXPECT_FALSE(listed("doc", "upload-large.bin").has_value());
    // Back to the picture alone: the large file's bytes are given back.
    EXPECT_EQ(storage_used(), used_before + picture_bytes.size());
    std::optional<bool> ok;
    client.download_cloud_file(session, blob->file_path, dir.filePath("gone").toStdString(), [](int, std::string) {},
                               [&](bool o, std::string) { ok = o; }, std::make_shared<std::atomic<bool>>(false));
    // The download of a deleted file must end with a reported failure, not without any answer.
    ASSERT_TRUE(wait_until([&] { return ok.has_value(); }, 20000));
    EXPECT_FALSE(*ok);
}
