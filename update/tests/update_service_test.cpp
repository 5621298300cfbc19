// The update service against the stand-in's release route and packages:
// what it asks, how it answers each reply, that packages come only over
// https from the service's own hosts, and that only a package of the
// announced size and digest, as the disk holds it, is ever recorded.
#include "update/release_reply.h"
#include "update/release_rules.h"
#include "update/update_service.h"

#include "tests/support/log_capture.h"
#include "tests/support/qstring_print.h"
#include "tests/support/standin.h"
#include "tests/support/wait.h"
#include "transport/api/service_origins.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QSettings>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <vector>

#include <sys/resource.h>

namespace {

using namespace orvane;
using orvane::test::logged;
using orvane::test::wait_until;
using update::UpdateService;
using update::UpdateServiceSettings;

// One server for the whole test program, started at first use. What a test leaves in it would be
// seen by the next, hence the reset in SetUp.
test::StandIn& standin()
{
    static test::StandIn instance;
    return instance;
}

// Reproducible content: the same size and seed give the same bytes and so the same digest. With
// seed 'a', byte 0 is 'a' and byte 1 is 'h'; the i / 251 term shifts the pattern by one every 251
// bytes. Another seed changes every byte but not the size, which is what a digest-only mismatch
// needs.
QByteArray package_bytes(int size, char seed = 'a')
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(seed + (i * 7 + i / 251) % 26);
    return bytes;
}

// Gives 64 lower-case hex digits, the form in which the record is expected to store a digest.
QString hex_digest(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Builds the "data" part of a release reply, valid by default so that a test can spoil one field.
// The size is a double because JSON numbers are, which also allows an announcement such as 0.5.
QJsonObject release(const QString& version, const QString& url, const QString& sha256, double size,
                    const QString& kind = QStringLiteral("full"), const QString& notes = QStringLiteral("修复若干问题"))
{
    return QJsonObject{{"version", version},
                       {"notes", notes},
                       {"force_update", false},
                       {"package", QJsonObject{{"kind", kind}, {"base_version", ""}, {"url", url},
                                               {"sha256", sha256}, {"size", size}}}};
}

// The process's TLS trust without the stand-in's CA, for the life of the object.
class UntrustedScope {
public:
    // The whole default configuration is saved, the added CA with it, so the destructor brings
    // back exactly what the other tests rely on.
    UntrustedScope() : saved_(QSslConfiguration::defaultConfiguration())
    {
        QSslConfiguration plain = saved_;
        // Only the CA list is swapped; the rest stays as it was, so a failed connection inside the
        // scope comes down to trust alone.
        plain.setCaCertificates(QSslConfiguration::systemCaCertificates());
        QSslConfiguration::setDefaultConfiguration(plain);
    }
    ~UntrustedScope() { QSslConfiguration::setDefaultConfiguration(saved_); }

private:
    QSslConfiguration saved_;
};

// A file-size limit for this process (writes past it fail with EFBIG
// instead of raising SIGXFSZ), for the life of the object.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // The signal is ignored before the limit is lowered; in the other order a write in between
        // could end the process.
        saved_signal_ = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit changes. The hard limit is kept because an unprivileged process may
        // not raise it again, and the destructor could then not restore the old state.
        const rlimit limited{bytes, saved_.rlim_max};
        applied_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    // Undoes the steps in reverse: the limit is lifted first, then the old signal handling
    // returns.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, saved_signal_);
    }
    // A test must ask this before relying on the limit, since a refused setrlimit would let the
    // full package be written.
    bool applied() const { return applied_; }

private:
    rlimit saved_{};
    void (*saved_signal_)(int) = nullptr;
    bool applied_ = false;
};

// Each test gets its own temporary install folder and a freshly reset server. The usual order is
// to publish or hold a package, build the service with make(), trigger it, wait with settles() and
// then look at the status, the files, the log and the server's request counts.
class UpdateServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(standin().started());
        // Packages come over https: the process trusts the stand-in's CA.
        ASSERT_TRUE(transport::trust_extra_ca_file(standin().ca_file()));
    }

    void SetUp() override
    {
        ASSERT_TRUE(standin().started());
        standin().reset();
        // The same token and user id that make() puts into the session.
        standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}}});
        ASSERT_TRUE(dir_.isValid());
        QDir(dir_.path()).mkpath(QStringLiteral("data/update"));
        test::clear_log();
        // From here on log lines are collected, so logged() can compare them word for word.
        qInstallMessageHandler(test::capture_log_message);
    }
    void TearDown() override
    {
        // The status handler writes to seen_, which is declared after service_ and would be
        // destroyed before it. Ending the service here keeps a late status from reaching a dead
        // vector, and happens while messages are still captured.
        service_.reset();
        qInstallMessageHandler(nullptr);
    }

    QString update_folder() const { return dir_.path() + QStringLiteral("/data/update"); }
    // Without an origin the package is addressed over https, the only scheme the service takes
    // packages from.
    QString package_url(const QString& name, const QString& origin = {}) const
    {
        return (origin.isEmpty() ? standin().https_origin() : origin) + QStringLiteral("/packages/") + name;
    }

    // Serves `bytes` as package `name` and announces it as `version`.
    void publish(const QString& version, const QString& name, const QByteArray& bytes, QJsonObject extra = {},
                 const QString& origin = {})
    {
        // Inserting an existing key replaces it, so the entries of `extra` win: {"chunk", 65536}
        // overrides the 16384 set here.
        QJsonObject entry{{"b64", QString::fromLatin1(bytes.toBase64())}, {"chunk", 16384}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            entry.insert(it.key(), it.value());
        // Digest and size are computed from the served bytes, so a release published this way is
        // truthful. Tests of a mismatch set the server's data themselves.
        standin().set_data(QJsonObject{
            {"packages", QJsonObject{{name, entry}}},
            {"release", release(version, package_url(name, origin), hex_digest(bytes), bytes.size())}});
    }

    UpdateService& make(const QString& origin = {}, int timeout_ms = 30000,
                        const std::function<void(UpdateServiceSettings&)>& adjust = {})
    {
        UpdateServiceSettings settings;
        // The server runs on the loopback address, so this host has to be allowed or every package
        // would be refused. The entry is a bare host without a port.
        settings.package_hosts = QStringList{QStringLiteral("127.0.0.1")};
        return make(settings, origin, timeout_ms, adjust);
    }

    // Takes prepared settings and keeps their package hosts, while the server address, folder,
    // version and timeout are overwritten for the test. Nothing is checked or restored until the
    // test calls start() or check_now().
    UpdateService& make(UpdateServiceSettings settings, const QString& origin = {}, int timeout_ms = 30000,
                        const std::function<void(UpdateServiceSettings&)>& adjust = {})
    {
        settings.base_url = QUrl(origin.isEmpty() ? standin().http_origin() : origin);
        settings.update_folder = update_folder();
        settings.current_version = QStringLiteral("2.0.4");
        settings.transfer_timeout_ms = timeout_ms;
        // Runs after the fixture's own values are filled in, so a test can override any of them,
        // the host list included.
        if (adjust)
            adjust(settings);
        // The old service ends before the new one is built, so two never work on one update
        // folder. References returned by an earlier make() are dead from here on.
        service_.reset();
        service_ = std::make_unique<UpdateService>(settings, nullptr);
        service_->set_session(core::UserSession{"42", "user", "tok-1"});
        // Statuses are appended in order of arrival. A new make() does not clear the list, so a
        // test that builds several services clears it itself where it matters.
        service_->set_status_handler([this](const core::DesktopUpdateStatus& status) { seen_.push_back(status); });
        return *service_;
    }

    // Waits until neither a check, a read-back nor a download is running; false means the time ran
    // out. The state alone is not enough: a start with a held package reads it back before state 1
    // or 2 is reported, and would look settled at once. Call it after the action, since an idle
    // service satisfies it immediately.
    bool settles(int timeout_ms = 20000)
    {
        return wait_until([&] { return !service_->checking() && !service_->verifying() &&
                                       service_->status().state != 1 && service_->status().state != 2; },
                          timeout_ms);
    }

    // A missing folder gives an empty list as well, so an empty result means "no file", not
    // "folder exists". Names come sorted, hence the alphabetical lists in the expectations.
    QStringList files(const QString& version) const
    {
        return QDir(update_folder() + QLatin1Char('/') + version).entryList(QDir::Files, QDir::Name);
    }

    // A verified package and its record, as an earlier run left them.
    void hold(const QString& version, const QByteArray& bytes, const QString& name = QStringLiteral("pkg.vkpk"))
    {
        // The ASSERTs in this helper end only the helper, not the test that called it; the failure
        // is still recorded.
        const QString folder = update_folder() + QLatin1Char('/') + version;
        QDir().mkpath(folder);
        QFile package(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(package.open(QIODevice::WriteOnly));
        package.write(bytes);
        package.close();
        // The address is built by package_url(), so a release announced with the same name, bytes
        // and size counts as the same package. The notes differ from those of release(), which
        // lets a test see whose notes are shown.
        const QJsonObject record{{"version", version},     {"kind", "full"},
                                 {"base_version", ""},     {"url", package_url(name)},
                                 {"archive", package.fileName()}, {"sha256", hex_digest(bytes)},
                                 {"size", double(bytes.size())},   {"notes", "旧说明"},
                                 {"force_update", false}};
        QFile file(folder + QStringLiteral("/pending.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(record).toJson(QJsonDocument::Compact));
    }

    // Declared first and so destroyed last, after the service that works inside it.
    QTemporaryDir dir_;
    std::unique_ptr<UpdateService> service_;
    std::vector<core::DesktopUpdateStatus> seen_;
};

TEST(ReleaseRules, FolderAndPackageNames)
{
    for (const char* good : {"2.1.0", "2.1.0-beta", "10", "2.1.0_x"})
        EXPECT_TRUE(update::is_release_folder_name(QString::fromUtf8(good))) << good;
    // The version becomes a folder name below "update", so separators, bare dots, a colon and
    // control characters must be refused. The "x" shows that a plain letter is no version either.
    for (const char* bad : {"", "x", ".", "..", "1.2.3/../../x", "1.2\\x", "1.2:x", "1.2\nx", "1.2\tx"})
        EXPECT_FALSE(update::is_release_folder_name(QString::fromUtf8(bad))) << bad;

    // The last part of the path is judged after percent-decoding: %5C..%5Cevil turns into \..\evil
    // and %3A into a colon, and both fall back to "update.vkpk", just like a path with no last
    // part. Ordinary non-ASCII names are kept in decoded form.
    const std::pair<const char*, const char*> names[] = {
        {"http://h/a/b.vkpk", "b.vkpk"},
        {"http://h/a/%E6%9B%B4%E6%96%B0.vkpk", "更新.vkpk"},
        {"http://h/a/", "update.vkpk"},
        {"http://h", "update.vkpk"},
        {"http://h/a/..", "update.vkpk"},
        {"http://h/a/%5C..%5Cevil", "update.vkpk"},
        {"http://h/a/x%3Ay", "update.vkpk"},
        {"http://h/a/x%0Ay", "update.vkpk"},
    };
    for (const auto& [url, name] : names)
        EXPECT_EQ(update::package_file_name(QUrl(QString::fromUtf8(url))), QString::fromUtf8(name)) << url;

    // A refused version gives an empty path, which a caller has to test for before adding a file
    // name to it.
    EXPECT_TRUE(update::release_folder(QStringLiteral("/x/update"), QStringLiteral("..")).isEmpty());
    EXPECT_EQ(update::release_folder(QStringLiteral("/x/update"), QStringLiteral("2.1.0")), "/x/update/2.1.0");
}

TEST_F(UpdateServiceTest, StartChecksWithTheTokenAndFindsItselfLatest)
{
    auto& service = make();
    service.start();
    EXPECT_TRUE(service.check_timer().isActive());
    // 1800000 ms are 30 minutes between automatic checks.
    EXPECT_EQ(service.check_timer().interval(), 1800000);
    ASSERT_TRUE(settles());
    EXPECT_EQ(service.status().state, 0);
    ASSERT_FALSE(seen_.empty());
    // The check is announced before its reply is known, so state 1 precedes the final 0.
    EXPECT_EQ(seen_.front().state, 1);
    // Comparing with a list of one line proves both the wording and that it was logged just once.
    EXPECT_EQ(logged("[update] already latest version="), QStringList{"[update] already latest version= 2.0.4"});

    const QJsonArray requests = standin().requests("/api/clientRelease/latest", "GET");
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject request = requests[0].toObject();
    // The raw query is compared, so the order of the parameters and their spelling are fixed too.
    EXPECT_EQ(request["raw_query"].toString(), "platform=pc&version=2.0.4");
    EXPECT_EQ(test::StandIn::header(request, "Authorization"), "Bearer tok-1");
}

TEST_F(UpdateServiceTest, BadRepliesFailWithoutARecord)
{
    const QString url = package_url("p.vkpk");
    // A digest of valid form that is never compared with content, since each of these replies must
    // be refused before a download.
    const QString digest(64, QLatin1Char('a'));
    struct Case {
        const char* name;
        QJsonObject reply;
        QString message;
    };
    // The first five replies have no usable data: an error code, with or without a text to pass
    // on, or a body that cannot be read as a reply. From "version x" on the code is 200 and just
    // one field is bad, so the message shows which rule was hit. "Full" fails because the kind is
    // case-sensitive, and 0.5 because a size must be a whole number of bytes.
    const std::vector<Case> cases = {
        {"code with msg", {{"json", QJsonObject{{"code", 500}, {"msg", "服务维护中"}}}}, "服务维护中"},
        {"code without msg", {{"json", QJsonObject{{"code", 500}}}}, "更新接口返回异常"},
        {"not json", {{"body", "<html>oops</html>"}}, "更新接口返回异常"},
        {"empty", {{"body", ""}}, "更新接口返回异常"},
        {"huge", {{"body", QString(4096, QLatin1Char(' '))}, {"body_repeat", 600}}, "更新接口返回异常"},
        {"version x", {{"json", QJsonObject{{"code", 200}, {"data", release("x", url, digest, 10)}}}}, "版本号格式不正确"},
        {"version path", {{"json", QJsonObject{{"code", 200}, {"data", release("2.1.0/../../victim", url, digest, 10)}}}},
         "版本号格式不正确"},
        {"kind", {{"json", QJsonObject{{"code", 200}, {"data", release("2.1.0", url, digest, 10, "Full")}}}},
         "更新包类型不正确"},
        {"ftp", {{"json", QJsonObject{{"code", 200}, {"data", release("2.1.0", "ftp://h/p.vkpk", digest, 10)}}}},
         "更新包下载地址不正确"},
        {"no host", {{"json", QJsonObject{{"code", 200}, {"data", release("2.1.0", "http:///p.vkpk", digest, 10)}}}},
         "更新包下载地址不正确"},
        {"digest 63", {{"json", QJsonObject{{"code", 200}, {"data", release("2.1.0", url, digest.left(63), 10)}}}},
         "更新包校验值不正确"},
        {"size 0", {{"json", QJsonObject{{"code", 200}, {"data", release("2.1.0", url, digest, 0)}}}}, "更新包大小不正确"},
        {"size 0.5", {{"json", QJsonObject{{"code", 200}, {"data", release("2.1.0", url, digest, 0.5)}}}},
         "更新包大小不正确"},
    };
    // This is where the "version path" case would lead: data/update/2.1.0/../../victim climbs to
    // data and then enters victim. The folder has to exist for the last check to notice a
    // deletion.
    QDir(dir_.path()).mkpath(QStringLiteral("data/victim"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::clear_log();
        standin().script("GET", "/api/clientRelease/latest", c.reply);
        // A new service for each case, so no status of the previous one can pass for this one's.
        auto& service = make();
        service.check_now();
        ASSERT_TRUE(settles());
        EXPECT_EQ(service.status().state, 4);
        EXPECT_EQ(QString::fromStdString(service.status().message), c.message);
        EXPECT_EQ(logged("[update] check failed:"), QStringList{"[update] check failed: " + c.message});
        // Stronger than "no record": the reply is judged before a version folder is made, so even
        // an empty folder would be an error.
        EXPECT_TRUE(QDir(update_folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }
    EXPECT_TRUE(QDir(dir_.path() + QStringLiteral("/data/victim")).exists());
}

TEST_F(UpdateServiceTest, AVerifiedPackageIsRecorded)
{
    // At the 16384-byte chunks of publish() this makes 19 pieces, enough steps for a series of
    // percentages.
    const QByteArray bytes = package_bytes(300000);
    // Paced, so the percentages arrive one by one.
    publish("2.1.0", "quillmoor-2.1.0.vkpk", bytes, QJsonObject{{"pace_ms", 40}});
    // The digest is announced in upper case; the download must still match, and the record further
    // down holds it in lower case.
    QJsonObject announced = release("2.1.0", package_url("quillmoor-2.1.0.vkpk"), hex_digest(bytes).toUpper(),
                                     bytes.size());
    // Only the release is given here. The test relies on set_data() leaving the package from
    // publish() in place.
    standin().set_data(QJsonObject{{"release", announced}});
    auto& service = make();
    service.check_now();
    ASSERT_TRUE(settles());
    ASSERT_EQ(service.status().state, 3) << service.status().message;

    // 1, then 2 at 0, rising percentages below 100, then 3 at 100.
    std::vector<int> downloading;
    for (const auto& s : seen_) {
        if (s.state == 2)
            downloading.push_back(s.progress);
    }
    // With fewer entries the loop below would pass without comparing much.
    ASSERT_GE(downloading.size(), 3u);
    EXPECT_EQ(downloading.front(), 0);
    // Strictly rising, so a percentage is reported once and not again for each block that leaves
    // it unchanged.
    for (size_t i = 1; i < downloading.size(); ++i)
        EXPECT_GT(downloading[i], downloading[i - 1]);
    // 100 is kept for state 3: having all the bytes does not yet mean that they were checked.
    EXPECT_LE(downloading.back(), 99);
    EXPECT_EQ(seen_.back().state, 3);
    EXPECT_EQ(seen_.back().progress, 100);

    const QJsonArray gets = standin().requests("/packages/quillmoor-2.1.0.vkpk", "GET");
    ASSERT_EQ(gets.size(), 1);
    // The session token belongs to the release route alone and must not travel to a package host.
    EXPECT_FALSE(test::StandIn::header_names(gets[0].toObject()).contains("Authorization", Qt::CaseInsensitive));

    // No ".part" file is left over once the package has its final name.
    EXPECT_EQ(files("2.1.0"), (QStringList{"pending.json", "quillmoor-2.1.0.vkpk"}));
    const QString package = update_folder() + QStringLiteral("/2.1.0/quillmoor-2.1.0.vkpk");
    QFile stored(package);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), bytes);
    QFile record_file(update_folder() + QStringLiteral("/2.1.0/pending.json"));
    ASSERT_TRUE(record_file.open(QIODevice::ReadOnly));
    const QByteArray text = record_file.readAll();
    // Proves the compact form. It works because neither the notes nor the temporary path contain a
    // blank.
    EXPECT_FALSE(text.contains(' ')) << text.toStdString();
    EXPECT_FALSE(text.contains('\n'));
    const QJsonObject record = QJsonDocument::fromJson(text).object();
    // QJsonObject returns its keys sorted, so this checks which fields exist, not the order they
    // were written in.
    EXPECT_EQ(record.keys(), (QStringList{"archive", "base_version", "force_update", "kind", "notes", "sha256", "size",
                                          "url", "version"}));
    EXPECT_EQ(record["version"].toString(), "2.1.0");
    EXPECT_EQ(record["archive"].toString(), package);
    EXPECT_EQ(record["sha256"].toString(), hex_digest(bytes));
    EXPECT_TRUE(record["size"].isDouble());
    EXPECT_EQ(record["size"].toDouble(), double(bytes.size()));
    EXPECT_EQ(record["notes"].toString(), "修复若干问题");
    // The status names the record by its full path but the package, one line below, by its file
    // name only.
    EXPECT_EQ(QString::fromStdString(service.status().pending_path), record_file.fileName());
    EXPECT_EQ(service.status().archive, "quillmoor-2.1.0.vkpk");
    EXPECT_EQ(logged("[update] downloaded version="),
              QStringList{QStringLiteral("[update] downloaded version= 2.1.0 archive= %1 bytes= %2")
                              .arg(package)
                              .arg(bytes.size())});
}

TEST_F(UpdateServiceTest, AUrlEndingInASlashStoresUpdateVkpk)
{
    const QByteArray bytes = package_bytes(5000);
    // The server offers the package under a name that ends in a slash, so the address has no last
    // part to take a file name from.
    publish("2.1.0", "dir/", bytes);
    auto& service = make();
    service.check_now();
    ASSERT_TRUE(settles());
    ASSERT_EQ(service.status().state, 3) << service.status().message;
    EXPECT_EQ(files("2.1.0"), (QStringList{"pending.json", "update.vkpk"}));
}

TEST_F(UpdateServiceTest, AWrongPackageIsNeverRecorded)
{
    const QByteArray bytes = package_bytes(200000);
    struct Case {
        const char* name;
        QByteArray served;
        QString announced_digest;
        QString message;
    };
    // The size is judged before the digest: 199999 of 200000 bytes also give a wrong digest, yet
    // the message must speak of the size. The second case has the right size with every byte
    // different, so only the digest can refuse it.
    const std::vector<Case> cases = {
        {"one byte short", bytes.left(bytes.size() - 1), hex_digest(bytes),
         QStringLiteral("更新包大小不符：%1/%2").arg(bytes.size() - 1).arg(bytes.size())},
        {"wrong digest", package_bytes(200000, 'b'), hex_digest(bytes), QStringLiteral("更新包校验失败")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standin().set_data(QJsonObject{
            {"packages", QJsonObject{{"p.vkpk", QJsonObject{{"b64", QString::fromLatin1(c.served.toBase64())}}}}},
            {"release", release("2.1.0", package_url("p.vkpk"), c.announced_digest, bytes.size())}});
        test::clear_log();
        auto& service = make();
        service.check_now();
        ASSERT_TRUE(settles());
        EXPECT_EQ(service.status().state, 4);
        EXPECT_EQ(QString::fromStdString(service.status().message), c.message);
        EXPECT_EQ(logged("[update] download failed:"), QStringList{"[update] download failed: " + c.message});
        // Covers the temporary file as well as the package and the record.
        EXPECT_TRUE(files("2.1.0").isEmpty()) << files("2.1.0").join(' ').toStdString();
        EXPECT_TRUE(service.status().pending_path.empty());
    }
}

TEST_F(UpdateServiceTest, MoreThanAnnouncedIsCutOff)
{
    // The server would send 512 blocks of 65536 bytes, 33554432 in all, against 100000 announced.
    // Without a cut during the transfer the excess would be noticed only at the end.
    const int announced = 100000;
    const QByteArray block = package_bytes(65536);
    standin().set_data(QJsonObject{
        {"packages", QJsonObject{{"big.vkpk", QJsonObject{{"b64", QString::fromLatin1(block.toBase64())},
                                                           {"repeat", 512}, {"pace_ms", 2}}}}},
        {"release", release("2.1.0", package_url("big.vkpk"), hex_digest(block), announced)}});
    auto& service = make();
    service.check_now();
    ASSERT_TRUE(settles());
    EXPECT_EQ(service.status().state, 4);
    // How many bytes had arrived at the cut depends on how the network delivers them, so only the
    // fixed start and the announced "/100000" are compared.
    EXPECT_TRUE(QString::fromStdString(service.status().message).startsWith(QStringLiteral("更新包大小不符：")));
    EXPECT_TRUE(QString::fromStdString(service.status().message).endsWith(QStringLiteral("/%1").arg(announced)));
    EXPECT_TRUE(files("2.1.0").isEmpty());
    // The stand-in sees the transfer closed long before its 32 MiB.
    ASSERT_TRUE(wait_until([] {
        const QJsonObject data = QJsonDocument::fromJson(standin().control("GET", "/__control/data")).object();
        return data["package_stats"].toObject()["big.vkpk"].toObject()["cut"].toInt() == 1;
    }));
    const QJsonObject data = QJsonDocument::fromJson(standin().control("GET", "/__control/data")).object();
    // Half of the full amount leaves room for bytes that were already buffered on the way when the
    // service hung up.
    EXPECT_LT(data["package_stats"].toObject()["big.vkpk"].toObject()["sent"].toDouble(), 16.0 * 1024 * 1024);
}

TEST_F(UpdateServiceTest, AStalledDownloadEndsAndTheNextCheckWorks)
{
    const QByteArray bytes = package_bytes(100000);
    // The transfer stops after 32768 of 100000 bytes without being closed, so nothing but the
    // timeout can end it.
    publish("2.1.0", "slow.vkpk", bytes, QJsonObject{{"stall_after", 32768}});
    // Two seconds for the transfer, well below the 20 seconds that settles() waits.
    auto& service = make({}, 2000);
    service.check_now();
    ASSERT_TRUE(settles());
    EXPECT_EQ(service.status().state, 4);
    EXPECT_TRUE(files("2.1.0").isEmpty());

    publish("2.1.0", "slow.vkpk", bytes);
    // The same service object goes on, which shows that the failed download left nothing behind
    // that blocks a new one, either in memory or on disk.
    service.check_now();
    ASSERT_TRUE(settles());
    EXPECT_EQ(service.status().state, 3) << service.status().message;
}

TEST_F(UpdateServiceTest, OneCheckAtATimeAndNoneWhileDownloading)
{
    // The half-second delay keeps the first request open while the second call is made.
    standin().script("GET", "/api/clientRelease/latest", QJsonObject{{"delay", 0.5}, {"json", QJsonObject{{"code", 500}}}});
    auto& service = make();
    service.check_now();
    service.check_now();
    ASSERT_TRUE(settles());
    EXPECT_EQ(standin().count("/api/clientRelease/latest"), 1);
    // Gives the route back to the published release; the scripted error would otherwise answer the
    // next check too.
    standin().unscript("GET", "/api/clientRelease/latest");

    publish("2.1.0", "paced.vkpk", package_bytes(100000), QJsonObject{{"pace_ms", 100}});
    service.check_now();
    // The next call must fall into the download. Seven chunks at 100 ms each leave enough time for
    // that.
    ASSERT_TRUE(wait_until([&] { return service.status().state == 2; }));
    service.check_now();
    ASSERT_TRUE(settles());
    EXPECT_EQ(service.status().state, 3);
    // Four calls, two requests: the ones made during a running check and during a download are
    // dropped, not queued for later.
    EXPECT_EQ(standin().count("/api/clientRelease/latest"), 2);
}

TEST_F(UpdateServiceTest, HttpsWorksOnlyWithTheServiceTrust)
{
    const QByteArray bytes = package_bytes(20000);
    publish("2.1.0", "tls.vkpk", bytes, {}, standin().https_origin());
    {
        const UntrustedScope untrusted_scope;
        // Here the release check itself goes over https, so it fails at the handshake and no
        // request reaches the route.
        auto& untrusted = make(standin().https_origin());
        untrusted.check_now();
        ASSERT_TRUE(settles());
        EXPECT_EQ(untrusted.status().state, 4);
        EXPECT_EQ(standin().count("/api/clientRelease/latest"), 0);
        EXPECT_FALSE(QDir(update_folder() + QStringLiteral("/2.1.0")).exists());

        // With the release check over plain HTTP, the package's own TLS still counts.
        publish("2.1.0", "tls.vkpk", bytes, {}, standin().https_origin());
        // The default origin is plain http, so the check succeeds and the failure can only come
        // from fetching the package.
        auto& package_untrusted = make();
        package_untrusted.check_now();
        ASSERT_TRUE(settles());
        EXPECT_EQ(package_untrusted.status().state, 4);
        EXPECT_TRUE(files("2.1.0").isEmpty());
    }

    auto& trusted = make(standin().https_origin());
    trusted.check_now();
    ASSERT_TRUE(settles());
    EXPECT_EQ(trusted.status().state, 3) << trusted.status().message;
    const QJsonArray gets = standin().requests("/packages/tls.vkpk", "GET");
    // One request in the whole test: the untrusted attempt before it never got as far as asking
    // for the package.
    ASSERT_EQ(gets.size(), 1);
    EXPECT_EQ(gets[0].toObject()["scheme"].toString(), "https");
}

TEST_F(UpdateServiceTest, StartRestoresOnlyTheGreatestRecord)
{
    // With a failing check the final status can only come from the records on disk.
    standin().script("GET", "/api/clientRelease/latest", QJsonObject{{"json", QJsonObject{{"code", 500}}}});
    hold("2.1.0", package_bytes(100));
    hold("2.2.0", package_bytes(200));
    auto& service = make();
    service.start();
    ASSERT_TRUE(settles());
    ASSERT_FALSE(seen_.empty());
    // The held release is announced as ready first, without a state 1 before it, so the user need
    // not wait for the network.
    EXPECT_EQ(seen_.front().state, 3);
    // The check ran once the package had been read back.
    EXPECT_EQ(standin().count("/api/clientRelease/latest"), 1);
    // A failing check keeps the held release.
    EXPECT_EQ(service.status().state, 3);
    // The failure is not shown either: a release that is ready stays free of an error text.
    EXPECT_EQ(service.status().message, "");
    EXPECT_EQ(service.status().version, "2.2.0");
    EXPECT_EQ(service.status().progress, 100);
    EXPECT_EQ(service.status().archive, "pkg.vkpk");
    EXPECT_EQ(QString::fromStdString(service.status().pending_path), update_folder() + "/2.2.0/pending.json");
    // The lesser record is ignored, not cleaned up.
    EXPECT_EQ(files("2.1.0"), (QStringList{"pending.json", "pkg.vkpk"}));
    EXPECT_EQ(logged("[update] pending update restored version="),
              QStringList{"[update] pending update restored version= 2.2.0"});
}

TEST_F(UpdateServiceTest, StaleOrBrokenRecordsAreNotRestored)
{
    // The running version's own record goes with its folder.
    hold("2.0.4", package_bytes(100));
    auto& stale = make();
    stale.start();
    ASSERT_TRUE(settles());
    EXPECT_EQ(stale.status().state, 0);
    EXPECT_FALSE(QDir(update_folder() + "/2.0.4").exists());
    EXPECT_EQ(logged("[update] stale pending dropped version="),
              QStringList{"[update] stale pending dropped version= 2.0.4 current= 2.0.4"});
    // The stale release must be dropped before it is announced, not shown as ready and then taken
    // back.
    for (const auto& s : seen_)
        EXPECT_NE(s.state, 3);

    // The greatest record's package is gone: nothing restored, folder kept.
    hold("2.2.0", package_bytes(100));
    // The record stays but names a package that no longer exists.
    QFile::remove(update_folder() + "/2.2.0/pkg.vkpk");
    seen_.clear();
    auto& missing = make();
    missing.start();
    ASSERT_TRUE(settles());
    EXPECT_EQ(missing.status().state, 0);
    EXPECT_TRUE(QFileInfo::exists(update_folder() + "/2.2.0/pending.json"));

    // A record whose version would reach outside "update" touches nothing.
    const QString victim = dir_.path() + "/data/victim";
    QDir().mkpath(victim);
    QFile(victim + "/keep").open(QIODevice::WriteOnly);
    // From data/update, ".." is the data folder itself, and 0.1/../../victim steps into 0.1, back
    // out, up to data and into victim. Deleting or reading by such a version would hit files
    // outside the update folder.
    for (const char* version : {"..", "0.1/../../victim"}) {
        QDir(update_folder()).removeRecursively();
        hold("1.9.0", package_bytes(10));
        QFile file(update_folder() + "/1.9.0/pending.json");
        // The folder name stays valid and only the version inside the record is changed, so the
        // folder's name gives no hint.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
        record["version"] = QString::fromUtf8(version);
        // Reading has moved the position to the end; shrinking the file to 0 takes it back to the
        // start, so the new text is written from there.
        file.resize(0);
        file.write(QJsonDocument(record).toJson(QJsonDocument::Compact));
        file.close();
        make().start();
        ASSERT_TRUE(settles());
        EXPECT_TRUE(QFileInfo::exists(victim + "/keep")) << version;
        // 1.9.0 is older than the running 2.0.4, yet the folder is not cleared away as stale,
        // since the record's own version is unusable.
        EXPECT_TRUE(QFileInfo::exists(update_folder() + "/1.9.0/pending.json")) << version;
    }
}

TEST_F(UpdateServiceTest, AHeldReleaseFollowsTheService)
{
    const QByteArray held = package_bytes(3000);
    hold("2.2.0", held);
    // The same release: calibrated, nothing downloaded.
    standin().set_data(QJsonObject{
        {"release", release("2.2.0", package_url("pkg.vkpk"), hex_digest(held), held.size(), "full", "新说明")}});
    auto& service = make();
    service.start();
    ASSERT_TRUE(settles());
    EXPECT_EQ(service.status().state, 3);
    EXPECT_EQ(service.status().notes, "新说明");
    EXPECT_EQ(logged("[update] verified pending release metadata calibrated version="),
              QStringList{"[update] verified pending release metadata calibrated version= 2.2.0"});
    // Address, digest and size match the held package, so the new notes are taken over without
    // fetching it again.
    EXPECT_EQ(standin().count("/packages/pkg.vkpk"), 0);

    // Same version, another package: downloaded again into the same folder.
    const QByteArray other = package_bytes(4000, 'c');
    // Name, content and size all differ while the version stays the same; the version alone must
    // not count as proof of the same package.
    publish("2.2.0", "other.vkpk", other);
    service.check_now();
    ASSERT_TRUE(settles());
    EXPECT_EQ(service.status().state, 3) << service.status().message;
    EXPECT_EQ(logged("[update] same version package identity changed version=").size(), 1);
    // The former pkg.vkpk is gone, so the folder holds just the package that its record names.
    EXPECT_EQ(files("2.2.0"), (QStringList{"other.vkpk", "pending.json"}));

    // The service went back to 2.1.0: 2.2.0 dropped, 2.1.0 fetched.
    publish("2.1.0", "older.vkpk", package_bytes(500));
    service.check_now();
    ASSERT_TRUE(settles());
    EXPECT_EQ(service.status().state, 3) << service.status().message;
    EXPECT_EQ(service.status().version, "2.1.0");
    EXPECT_EQ(logged("[update] server version went backwards"),
              QStringList{"[update] server version went backwards, dropping pending version= 2.2.0 latest= 2.1.0"});
    EXPECT_FALSE(QDir(update_folder() + "/2.2.0").exists());
    EXPECT_EQ(files("2.1.0"), (QStringList{"older.vkpk", "pending.json"}));
}

// A release whose package is not offered over https by one of the service's
// own hosts ends in state 4 and records nothing, however it gets there: by
// its URL or by a redirect on the way.
TEST_F(UpdateServiceTest, PackagesComeOnlyOverHttpsFromTheServicesHosts)
{
    const QByteArray bytes = package_bytes(20000);
    const QString foreign = QStringLiteral("https://localhost:%1").arg(standin().https_port());
    // The text is looked up the way Qt does it, so the comparison also holds when a translation is
    // installed.
    const QString insecure_redirect = QCoreApplication::translate("QHttp", "Insecure redirect");
    struct Case {
        const char* name;
        QString url;
        QString redirect_to;  // the package route answers with a redirect there
        QString message;
        QString refused_line;
    };
    // The first two cases are refused by the announced address, before any package request. In the
    // other two that address is acceptable and the redirect target is not, so the rule has to be
    // applied again at each hop.
    const std::vector<Case> cases = {
        {"an http URL", package_url("p.vkpk", standin().http_origin()), {}, "更新包下载地址不正确",
         "[update] package host refused host= 127.0.0.1 scheme= http"},
        {"https on a foreign host", foreign + "/packages/p.vkpk", {}, "更新包下载地址不正确",
         "[update] package host refused host= localhost scheme= https"},
        {"a redirect to a foreign host", package_url("moved.vkpk"), foreign + "/packages/p.vkpk", insecure_redirect,
         "[update] package redirect refused host= localhost scheme= https"},
        {"a redirect to http", package_url("moved.vkpk"), package_url("p.vkpk", standin().http_origin()),
         insecure_redirect, "[update] package redirect refused host= 127.0.0.1 scheme= http"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::clear_log();
        // Clears the request counts of the previous case, and the tokens with them, which is why
        // they are set again below.
        standin().reset();
        standin().set_data(QJsonObject{
            {"tokens", QJsonObject{{"tok-1", "42"}}},
            {"packages", QJsonObject{{"p.vkpk", QJsonObject{{"b64", QString::fromLatin1(bytes.toBase64())}}}}},
            {"release", release("2.1.0", c.url, hex_digest(bytes), bytes.size())}});
        if (!c.redirect_to.isEmpty())
            standin().script("GET", "/packages/moved.vkpk",
                             QJsonObject{{"status", 302}, {"headers", QJsonArray{QJsonArray{"Location", c.redirect_to}}},
                                         {"body", ""}});
        auto& service = make();
        service.check_now();
        ASSERT_TRUE(settles());
        EXPECT_EQ(service.status().state, 4);
        EXPECT_EQ(QString::fromStdString(service.status().message), c.message);
        // The short prefix would catch other package lines too, so the refusal must be the only
        // one.
        EXPECT_EQ(logged("[update] package "), QStringList{c.refused_line});
        EXPECT_FALSE(QFileInfo::exists(update_folder() + "/2.1.0/pending.json"));
        EXPECT_TRUE(files("2.1.0").isEmpty()) << files("2.1.0").join(' ').toStdString();
        // The refused package itself was never fetched.
        EXPECT_EQ(standin().count("/packages/p.vkpk"), 0);
    }

    // No host is allowed by default beyond the file origin's: with none,
    // nothing is.
    test::clear_log();
    standin().reset();
    standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}}});
    publish("2.1.0", "p.vkpk", bytes);
    auto& nowhere = make({}, 30000, [](UpdateServiceSettings& s) { s.package_hosts.clear(); });
    nowhere.check_now();
    ASSERT_TRUE(settles());
    EXPECT_EQ(QString::fromStdString(nowhere.status().message), "更新包下载地址不正确");
}

// The hosts come from the file origin and "update/packageHosts": a host
// listed there is accepted, redirects to it included.
TEST_F(UpdateServiceTest, AHostListedInThePackageHostsSettingIsAccepted)
{
    QTemporaryDir config;
    // Set before the first QSettings object here, so the value lands in the temporary folder and
    // not in the user's own configuration.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    QCoreApplication::setOrganizationName(QStringLiteral("Tarvossa"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarvossa"));
    // The blank and the capitals are deliberate: entries are expected trimmed and in lower case.
    QSettings().setValue(QStringLiteral("update/packageHosts"), QStringLiteral("files.example, LOCALHOST"));
    QSettings().sync();
    // The file origin is read once, at first use: this is it.
    qputenv("ORVANE_FILE_ORIGIN", QStringLiteral("https://127.0.0.1:%1").arg(standin().https_port()).toUtf8());
    const UpdateServiceSettings defaults = UpdateServiceSettings::defaults();
    // The host of the file origin comes first, without its port, followed by the listed ones in
    // their order.
    EXPECT_EQ(defaults.package_hosts, (QStringList{"127.0.0.1", "files.example", "localhost"}));

    const QByteArray bytes = package_bytes(30000);
    const QString listed = QStringLiteral("https://localhost:%1/packages/p.vkpk").arg(standin().https_port());
    standin().set_data(QJsonObject{
        {"packages", QJsonObject{{"p.vkpk", QJsonObject{{"b64", QString::fromLatin1(bytes.toBase64())}}}}},
        {"release", release("2.1.0", package_url("moved.vkpk"), hex_digest(bytes), bytes.size())}});
    standin().script("GET", "/packages/moved.vkpk",
                     QJsonObject{{"status", 301}, {"headers", QJsonArray{QJsonArray{"Location", listed}}}, {"body", ""}});
    // make() keeps the host list of these defaults and replaces the address, folder, version and
    // timeout.
    auto& service = make(defaults);
    service.check_now();
    ASSERT_TRUE(settles());
    ASSERT_EQ(service.status().state, 3) << service.status().message;
    // The file is named after the announced address, moved.vkpk, and not after the p.vkpk it was
    // redirected to.
    EXPECT_EQ(files("2.1.0"), (QStringList{"moved.vkpk", "pending.json"}));
    EXPECT_EQ(standin().count("/packages/p.vkpk"), 1);
    // Keeps the listed hosts from leaking into later uses of the settings.
    QSettings().remove(QStringLiteral("update/packageHosts"));
}

// A disk that takes fewer bytes than the package: the first refused write
// ends the download; nothing is recorded and no file stays.
TEST_F(UpdateServiceTest, APackageTheDiskCannotHoldIsNeverRecorded)
{
    // The limit of 200000 bytes falls inside the fourth chunk: three make 196608, four 262144.
    // Some data is therefore on disk before a write is refused, and has to be removed again.
    const QByteArray bytes = package_bytes(600000);
    publish("2.1.0", "big.vkpk", bytes, QJsonObject{{"chunk", 65536}});
    auto& service = make();
    {
        const FileSizeLimit limit(200000);
        ASSERT_TRUE(limit.applied());
        service.check_now();
        // Waited for inside the scope, so the limit holds for the whole download and is lifted
        // before the test's other work.
        ASSERT_TRUE(settles());
    }
    EXPECT_EQ(service.status().state, 4);
    // The message names the ".part" file: bytes go there first, and the final name is given only
    // to a checked package.
    EXPECT_EQ(QString::fromStdString(service.status().message),
              "无法写入更新包：" + update_folder() + "/2.1.0/big.vkpk.part");
    EXPECT_TRUE(files("2.1.0").isEmpty()) << files("2.1.0").join(' ').toStdString();
    EXPECT_TRUE(service.status().pending_path.empty());
}

// The download is judged by what the disk holds: a package whose bytes on
// disk differ from those that were received is never recorded.
TEST_F(UpdateServiceTest, TheDownloadIsReadBackFromDisk)
{
    const QByteArray bytes = package_bytes(100000);
    publish("2.1.0", "p.vkpk", bytes);
    auto& service = make({}, 30000, [](UpdateServiceSettings& s) {
        // Wraps the real digest function and shortens the file just before it is read. All 100000
        // bytes were received correctly, so a digest taken during the transfer would match and
        // only the read-back can notice the loss.
        s.digest_file = [](const QString& path, const std::atomic<bool>* cancelled) {
            // The disk lost the last bytes after they were written.
            QFile::resize(path, 99000);
            return update::digest_package_file(path, cancelled);
        };
    });
    service.check_now();
    ASSERT_TRUE(settles());
    EXPECT_EQ(service.status().state, 4);
    // To the user this is the same as a refused write; the log line below tells the two apart.
    EXPECT_EQ(QString::fromStdString(service.status().message),
              "无法写入更新包：" + update_folder() + "/2.1.0/p.vkpk.part");
    EXPECT_EQ(logged("[update] package read back"),
              QStringList{"[update] package read back differs from the download reason= size 99000/100000"});
    EXPECT_TRUE(files("2.1.0").isEmpty());
}

// A held package cut short after it was recorded: read back off the
// user-interface thread at start, dropped, and fetched again by the check
// that follows.
TEST_F(UpdateServiceTest, ATruncatedHeldPackageIsDroppedAndFetchedAgain)
{
    const QByteArray bytes = package_bytes(300000);
    hold("2.1.0", bytes);
    // The record still says 300000 bytes, so the size alone gives the damage away.
    ASSERT_TRUE(QFile::resize(update_folder() + "/2.1.0/pkg.vkpk", 120000));
    publish("2.1.0", "pkg.vkpk", bytes);

    // Every read-back waits until the user-interface thread has turned its
    // event loop once more: on that thread it could never go on.
    QThread* const gui = QThread::currentThread();
    // Atomic because the digest function runs on another thread than the one that checks the
    // counts.
    std::atomic<int> reads{0};
    std::atomic<int> reads_on_gui{0};
    QSemaphore go;
    auto& service = make({}, 30000, [&](UpdateServiceSettings& s) {
        s.digest_file = [&](const QString& path, const std::atomic<bool>* cancelled) {
            ++reads;
            // Only a read on another thread posts the release to the event loop. On this thread
            // nothing would be posted and the wait would last its full 30 seconds.
            if (QThread::currentThread() == gui)
                ++reads_on_gui;
            else
                QMetaObject::invokeMethod(qApp, [&go] { go.release(); }, Qt::QueuedConnection);
            // Limited, so a read on the wrong thread ends in a failed expectation instead of a
            // hang.
            go.tryAcquire(1, 30000);
            return update::digest_package_file(path, cancelled);
        };
    });
    service.start();
    // start() returns while the read-back is still pending, which shows that it did not do the
    // reading itself.
    EXPECT_TRUE(service.verifying());
    // Longer than the 30-second wait in the digest function, so that a blocked read can still run
    // out and be reported by the counts below.
    ASSERT_TRUE(settles(60000));
    EXPECT_EQ(reads_on_gui, 0);
    EXPECT_EQ(reads, 2);  // the held package, then the new download
    EXPECT_EQ(logged("[update] pending package does not match its record"),
              QStringList{"[update] pending package does not match its record, dropping version= 2.1.0 "
                          "reason= size 120000/300000"});
    EXPECT_EQ(logged("[update] dropped pending update version="),
              QStringList{"[update] dropped pending update version= 2.1.0"});
    EXPECT_TRUE(logged("[update] pending update restored").isEmpty());
    // Never announced as ready while damaged.
    EXPECT_EQ(seen_.front().state, 0);
    ASSERT_EQ(service.status().state, 3) << service.status().message;
    EXPECT_EQ(standin().count("/packages/pkg.vkpk"), 1);
    QFile package(update_folder() + "/2.1.0/pkg.vkpk");
    ASSERT_TRUE(package.open(QIODevice::ReadOnly));
    EXPECT_EQ(package.readAll(), bytes);
}

// Before the hand-over the held package is read back again: intact it is
// handed over; damaged since, it is deleted, the caller told so, and the
// release fetched again at once, announced all the while with a notice.
TEST_F(UpdateServiceTest, TheHandOverReadsThePackageBackFirst)
{
    const QByteArray bytes = package_bytes(50000);
    hold("2.2.0", bytes);
    publish("2.2.0", "pkg.vkpk", bytes);
    auto& service = make();
    service.start();
    ASSERT_TRUE(settles());
    ASSERT_EQ(service.status().state, 3);
    // The check at start found the release already held, so it cost one request and no download.
    EXPECT_EQ(standin().count("/api/clientRelease/latest"), 1);

    // Every answer is kept, so the comparisons also show that each callback ran once and in order.
    std::vector<bool> answers;
    service.verify_pending([&](bool matches) { answers.push_back(matches); });
    ASSERT_TRUE(wait_until([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_EQ(service.status().state, 3);

    // One byte changed on disk, size kept.
    QFile package(update_folder() + "/2.2.0/pkg.vkpk");
    // The package consists of lower-case letters only (byte 100 is 'y'), so writing '#' is sure to
    // change it. The size stays the same and only the digest can tell.
    ASSERT_TRUE(package.open(QIODevice::ReadWrite));
    package.seek(100);
    package.write("#");
    package.close();
    // From here on the list holds only what follows the damage.
    seen_.clear();
    service.verify_pending([&](bool matches) { answers.push_back(matches); });
    ASSERT_TRUE(wait_until([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    EXPECT_EQ(logged("[update] pending package does not match its record"),
              QStringList{"[update] pending package does not match its record, dropping version= 2.2.0 reason= digest"});
    // Never "already latest": the release stays announced while it is
    // checked and fetched again, with the notice.
    ASSERT_FALSE(seen_.empty());
    EXPECT_EQ(seen_.front().state, 1);
    EXPECT_EQ(seen_.front().version, "2.2.0");
    // These are the notes of the service's release, taken over by the check at start, and not the
    // older ones written by hold().
    EXPECT_EQ(seen_.front().notes, "修复若干问题");
    EXPECT_TRUE(seen_.front().pending_path.empty());
    // Looked at before settles(), because the new download will write the record again.
    EXPECT_FALSE(QFile::exists(update_folder() + "/2.2.0/pending.json"));
    ASSERT_TRUE(settles());
    for (const core::DesktopUpdateStatus& status : seen_) {
        EXPECT_NE(status.state, 0);
        // The notice must accompany both the check and the download, or the user would see the
        // update start over without a reason.
        if (status.state == 1 || status.state == 2) {
            EXPECT_EQ(status.message, UpdateService::kDamagedPackageText);
        }
    }
    // One check at start and one for the damaged package.
    EXPECT_EQ(standin().count("/api/clientRelease/latest"), 2);
    EXPECT_EQ(standin().count("/packages/pkg.vkpk"), 1);
    ASSERT_EQ(service.status().state, 3) << service.status().message;
    // The notice disappears once a good package is ready again.
    EXPECT_EQ(service.status().message, "");
    ASSERT_TRUE(package.open(QIODevice::ReadOnly));
    EXPECT_EQ(package.readAll(), bytes);
    package.close();

    // Nothing held: answered at once.
    auto& fresh = make();
    // start() was not called on this service, so it holds nothing although the record is on disk.
    fresh.verify_pending([&](bool matches) { answers.push_back(matches); });
    // No waiting in between: the callback has already run inside the call, and "nothing held" is
    // answered with false.
    EXPECT_EQ(answers, (std::vector<bool>{true, false, false}));
}

}  // namespace
