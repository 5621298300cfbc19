// The fuzz targets without libFuzzer, for the normal (GCC) build and its
// tests: runs every seed of the target's corpus, then mutations of them
// (flipped, inserted, removed and repeated bytes, cut tails, spliced seeds)
// until the time budget is spent. A property failure aborts, like under
// libFuzzer. Usage: <target> <corpus folder> <budget ms> [seed]
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The input being run, written to "crash-input" (in the working folder) if
// it ends the run.
QByteArray g_current;

void keep_current(int signal)
{
    if (FILE* f = std::fopen("crash-input", "wb")) {
        std::fwrite(g_current.constData(), 1, static_cast<std::size_t>(g_current.size()), f);
        std::fclose(f);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void run(const QByteArray& input)
{
    g_current = input;
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.constData()),
                           static_cast<std::size_t>(input.size()));
}

QByteArray mutate(const std::vector<QByteArray>& seeds, QRandomGenerator& random)
{
    QByteArray out = seeds.empty() ? QByteArray() : seeds[random.bounded(int(seeds.size()))];
    const int steps = 1 + random.bounded(4);
    for (int s = 0; s < steps; ++s) {
        const int at = out.isEmpty() ? 0 : random.bounded(out.size());
        switch (random.bounded(7)) {
        case 0:
            if (!out.isEmpty())
                out[at] = char(out[at] ^ (1 << random.bounded(8)));
            break;
        case 1: out.insert(at, char(random.bounded(256))); break;
        case 2: out.remove(at, 1 + random.bounded(8)); break;
        case 3: out.truncate(at); break;
        case 4: out.insert(at, out.mid(at, 1 + random.bounded(16)).repeated(1 + random.bounded(64))); break;
        case 5:
            if (!seeds.empty()) {
                const QByteArray& other = seeds[random.bounded(int(seeds.size()))];
                out = out.left(at) + other.mid(other.isEmpty() ? 0 : random.bounded(other.size()));
            }
            break;
        default: {
            static const char* const tokens[] = {"{", "}", "[", "]", "\"", ":", ",", "null", "-1", "1e309",
                                                 "\\u0000", "\xff", "\xe5\xaf\x86", "\r\n", "%00", "="};
            out.insert(at, tokens[random.bounded(int(sizeof tokens / sizeof *tokens))]);
        }
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <corpus folder> <budget ms> [seed]\n", argv[0]);
        return 2;
    }
    const QDir corpus(QString::fromLocal8Bit(argv[1]));
    const qint64 budget = std::atoll(argv[2]);
    const quint32 seed = argc > 3 ? quint32(std::strtoul(argv[3], nullptr, 10)) : QRandomGenerator::global()->generate();
    std::signal(SIGABRT, keep_current);
    std::signal(SIGSEGV, keep_current);
    std::vector<QByteArray> seeds;
    for (const QString& name : corpus.entryList(QDir::Files, QDir::Name)) {
        QFile file(corpus.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            seeds.push_back(file.readAll());
    }
    std::printf("seed %u corpus %zu\n", seed, seeds.size());
    std::fflush(stdout);
    qint64 runs = 0;
    for (const QByteArray& input : seeds) {
        run(input);
        ++runs;
    }
    run(QByteArray());
    QRandomGenerator random(seed);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < budget) {
        run(mutate(seeds, random));
        ++runs;
    }
    std::printf("runs %lld corpus %zu crashes 0\n", static_cast<long long>(runs), seeds.size());
    return 0;
}
