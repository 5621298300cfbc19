// Warm start of the client: runs the test build of quillmoor several times
// (the first run only warms caches and is dropped) in fresh settings folders,
// and prints the median and maximum time from starting the process to the
// sign-in window's first paint, with the slowest start-up steps above it.
//
//   xvfb-run -a build/bench/bench_client_start [runs]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Run {
    // Stays -1 when the client exits or the time runs out before the paint; main takes a negative
    // value as a failed run.
    qint64 first_paint_ms = -1;
    QMap<QString, qint64> steps;  // step -> ms spent in it
};

// A line's step name: its words up to the first value.
QString step_name(const QString& line)
{
    QStringList words;
    for (const QString& word : line.split(QLatin1Char(' '))) {
        // Values follow their label after a space, so "[boot] login phase x delta_ms= 12" is cut
        // to "[boot] login phase x". Without the cut, changing values would give the same step a
        // new name in each run.
        if (word.endsWith(QLatin1Char('=')))
            break;
        words << word;
    }
    return words.join(QLatin1Char(' '));
}

// Starts the client once and reads its output line by line until the first paint, the client's
// exit or 60 seconds. Lines are timed when they are read, so several that arrive together show
// about 0 ms for the later ones.
Run run_client(const QString& program)
{
    Run run;
    QTemporaryDir folders;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
        const QString path = folders.path() + QLatin1Char('/') + QLatin1String(name);
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QLatin1String(name), path);
    }
    env.insert(QStringLiteral("ORVANE_TEST_SEAMS"), QStringLiteral("trace,control"));
    // No service is needed to reach the login page; nothing may leave the machine.
    env.insert(QStringLiteral("ORVANE_API_ORIGIN"), QStringLiteral("http://127.0.0.1:9"));

    QProcess client;
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    // Started before the process, so the cost of creating it is part of the result.
    clock.start();
    client.start(program, QStringList());
    qint64 previous = 0;
    QByteArray buffer;
    while (run.first_paint_ms < 0 && clock.elapsed() < 60000) {
        // A second without output is no reason to stop; the loop ends here only if the client has
        // also exited.
        if (!client.waitForReadyRead(1000) && client.state() == QProcess::NotRunning)
            break;
        buffer += client.readAll();
        int nl;
        // A read can end in the middle of a line. The rest stays in the buffer until its line
        // break arrives.
        while ((nl = buffer.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(buffer.left(nl));
            buffer.remove(0, nl + 1);
            const qint64 now = clock.elapsed();
            if (line.startsWith(QLatin1String("[boot] login phase "))) {
                // These lines carry their own duration, so that is used instead of the time since
                // the previous line: "delta_ms= 12 ..." gives 12. A step name seen again
                // overwrites the earlier value.
                run.steps[step_name(line)] = line.section(QLatin1String("delta_ms= "), 1).section(' ', 0, 0).toLongLong();
                // Moved forward here as well, or the next step would be charged for this one's
                // time.
                previous = now;
            } else if (line.startsWith(QLatin1String("[boot]")) || line.startsWith(QLatin1String("[app]")) ||
                       line.startsWith(QLatin1String("[media-selection]")) ||
                       line.startsWith(QLatin1String("[test-trace] first paint of the sign-in window"))) {
                run.steps[step_name(line)] = now - previous;
                previous = now;
            }
            if (line.startsWith(QLatin1String("[test-trace] first paint of the sign-in window")))
                run.first_paint_ms = now;
        }
    }
    client.write("quit\n");
    if (!client.waitForFinished(20000)) {
        client.kill();
        client.waitForFinished(5000);
    }
    return run;
}

// Sorts its own copy. With an even count it takes the upper of the two middle values, so 4 values
// give the third, and an empty list gives 0.
qint64 median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // At least two runs are needed because the first is dropped; with fewer, the maximum at the
    // end would be read from an empty list. The default of 6 keeps 5.
    const int runs = argc > 1 ? std::max(2, atoi(argv[1])) : 6;
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/quillmoor-test");

    std::vector<Run> results;
    for (int i = 0; i < runs; ++i) {
        Run run = run_client(program);
        // One failed run ends the whole benchmark with status 1, so no median is printed from
        // incomplete data.
        if (run.first_paint_ms < 0) {
            std::fprintf(stderr, "run %d: no first paint of the sign-in window\n", i + 1);
            return 1;
        }
        std::printf("run %d: %lld ms%s\n", i + 1, static_cast<long long>(run.first_paint_ms),
                    i == 0 ? " (warm-up, dropped)" : "");
        if (i > 0)
            results.push_back(run);
    }

    // Slowest steps by their median over the kept runs.
    QMap<QString, std::vector<qint64>> steps;
    // A step that is missing from some runs gets its median from the runs that logged it.
    for (const Run& run : results) {
        for (auto it = run.steps.begin(); it != run.steps.end(); ++it)
            steps[it.key()].push_back(it.value());
    }
    std::vector<std::pair<qint64, QString>> ranked;
    for (auto it = steps.begin(); it != steps.end(); ++it)
        ranked.emplace_back(median(it.value()), it.key());
    // Sorting through reverse iterators puts the largest median first.
    std::sort(ranked.rbegin(), ranked.rend());
    std::printf("slowest steps (median ms, time since the previous line):\n");
    for (size_t i = 0; i < ranked.size() && i < 8; ++i)
        std::printf("  %5lld  %s\n", static_cast<long long>(ranked[i].first), ranked[i].second.toUtf8().constData());

    std::vector<qint64> paints;
    for (const Run& run : results)
        paints.push_back(run.first_paint_ms);
    // The goal is only printed; a slower result still exits with 0.
    std::printf("start to first paint of the sign-in window over %zu runs: median %lld ms, max %lld ms (goal <= 1000 ms)\n",
                paints.size(), static_cast<long long>(median(paints)),
                static_cast<long long>(*std::max_element(paints.begin(), paints.end())));
    return 0;
}
