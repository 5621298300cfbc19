// Memory of the update service's package download: the stand-in serves a
// 2 MiB and a 200 MiB package (one 1 MiB block repeated), the service
// streams, hashes and records each; the peak RSS growth over each run is
// printed with their ratio. Streaming keeps the two close (ratio near 1);
// a download held in memory would grow by the package's size.
// Usage: bench_update_download [MiB of the large package, default 200].
#include "update/update_service.h"

#include "tests/support/standin.h"
#include "transport/api/service_origins.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

// The kernel gives VmRSS in kB, so "VmRSS: 51200 kB" comes back as 50.0 MiB. A status file that
// cannot be opened, or one without that line, gives 0.
double rss_mib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

struct Run {
    bool ok = false;
    double growth_mib = 0;
    double seconds = 0;
};

Run download(orvane::test::StandIn& standin, const QByteArray& block, int repeat, const QString& version)
{
    // Feeding the block repeat times yields the digest of the whole package without ever building
    // it, so the 200 MiB never enter this process's memory through the benchmark itself.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (int i = 0; i < repeat; ++i)
        hash.addData(block);
    // The conversion comes before the multiplication, because 2048 blocks of 1 MiB would already
    // overflow an int.
    const double size = double(block.size()) * repeat;
    // Packages come only over https from the service's own hosts.
    const QString url = standin.https_origin() + QStringLiteral("/packages/bench.vkpk");
    standin.set_data(QJsonObject{
        {"tokens", QJsonObject{{"tok-1", "42"}}},
        {"packages", QJsonObject{{"bench.vkpk", QJsonObject{{"b64", QString::fromLatin1(block.toBase64())},
                                                             {"repeat", repeat}, {"chunk", 262144}}}}},
        {"release", QJsonObject{{"version", version},
                                {"package", QJsonObject{{"kind", "full"}, {"base_version", ""}, {"url", url},
                                                        {"sha256", QString::fromLatin1(hash.result().toHex())},
                                                        {"size", size}}}}}});
    // Declared before the service and so destroyed after it: the folder outlives the service that
    // writes into it.
    QTemporaryDir folder;
    orvane::update::UpdateServiceSettings settings;
    settings.base_url = QUrl(standin.http_origin());
    settings.update_folder = folder.path() + QStringLiteral("/update");
    settings.current_version = QStringLiteral("2.0.4");
    settings.package_hosts = QStringList{QStringLiteral("127.0.0.1")};
    orvane::update::UpdateService service(settings, nullptr);
    service.set_session(orvane::core::UserSession{"42", "bench", "tok-1"});

    // Taken after the setup, so that memory spent on the block, its base64 text and the service
    // object counts in the base and not as growth.
    const double base = rss_mib();
    double peak = base;
    QTimer sampler;
    // The timer fires only while processEvents runs on this thread; a last reading after the loop
    // covers the time since the final tick.
    QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, rss_mib()); });
    sampler.start(20);
    QElapsedTimer clock;
    clock.start();
    service.check_now();
    while (clock.elapsed() < 600000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const int state = service.status().state;
        // The wait ends when no check is running and the state is 0, 3 or 4; only 3 counts as
        // success below. Other states keep waiting, up to ten minutes.
        if (!service.checking() && (state == 0 || state == 3 || state == 4))
            break;
        QThread::msleep(1);
    }
    peak = std::max(peak, rss_mib());
    Run run;
    run.ok = service.status().state == 3;
    run.growth_mib = peak - base;
    run.seconds = clock.elapsed() / 1000.0;
    if (!run.ok)
        std::printf("  failed: %s\n", service.status().message.c_str());
    return run;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Text that is not a number reads as 0 and is raised to 2, so large / 2 is at least 1.
    const int large = argc > 1 ? std::max(2, atoi(argv[1])) : 200;
    orvane::test::StandIn standin;
    if (!standin.started()) {
        std::fprintf(stderr, "the stand-in did not start\n");
        return 1;
    }
    orvane::transport::trust_extra_ca_file(standin.ca_file());
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    // The i / 4093 term shifts the pattern as it goes, so the block does not simply repeat every
    // 256 bytes.
    for (int i = 0; i < block.size(); ++i)
        block[i] = char((i * 31 + i / 4093) & 0xff);

    const Run small = download(standin, block, 2, QStringLiteral("2.1.0"));
    const Run big = download(standin, block, large, QStringLiteral("2.2.0"));
    std::printf("package   MiB  ok  seconds  peak RSS growth MiB\n");
    std::printf("small   %5d  %s  %7.2f  %8.1f\n", 2, small.ok ? "y " : "n ", small.seconds, small.growth_mib);
    std::printf("large   %5d  %s  %7.2f  %8.1f\n", large, big.ok ? "y " : "n ", big.seconds, big.growth_mib);
    // The divisor is at least 1 MiB: growths of 0.2 and 3.0 print 3.00, not 15.00.
    std::printf("growth ratio large/small: %.2f (the package grew %dx)\n",
                big.growth_mib / std::max(small.growth_mib, 1.0), large / 2);
    return small.ok && big.ok ? 0 : 1;
}
