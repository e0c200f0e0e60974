// The driver of the fuzz targets in ordinary builds (without libFuzzer): every file of the seed
// corpus is run, then a fixed number of inputs made from the seeds by random edits. The random
// source has a fixed seed, so a run is the same on every machine and a failure repeats.
//
// usage: fuzz_x CORPUS_DIR [--mutations N] [--seed S]

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The input being run, written out when it crashes or fails a property, so it can be replayed and
// added to the corpus.
const QByteArray* g_current = nullptr;

extern "C" void reportInput(int signal)
{
    if (g_current) {
        if (std::FILE* out = std::fopen("fuzz-failure.bin", "wb")) {
            std::fwrite(g_current->constData(), 1, size_t(g_current->size()), out);
            std::fclose(out);
        }
        std::fprintf(stderr, "failing input (%lld bytes) written to fuzz-failure.bin; as hex: ", static_cast<long long>(g_current->size()));
        for (qsizetype i = 0; i < g_current->size() && i < 512; ++i)
            std::fprintf(stderr, "%02x", static_cast<unsigned char>(g_current->at(i)));
        std::fprintf(stderr, "\n");
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void run(const QByteArray& input)
{
    g_current = &input;
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size()));
    g_current = nullptr;
}

// Bytes that mean something to one of the parsers: separators, quotes, brackets, line ends.
const char* const kTokens[] = {"\x1e", "{", "}", "[", "]", "\"", ":", ",", "\\u0000", "\r\n", "\r\n\r\n", "--",
                               "<@", "<@&", ">", "http://", "https://", "(", ")", ".", "%", "..", "/", "\xff",
                               "\xc3\xa7", "\xf0\x9f\x98\x80", "null", "true", "-1", "1e999", "9999999999999"};

QByteArray mutate(std::mt19937& random, const std::vector<QByteArray>& seeds)
{
    QByteArray data = seeds.empty() ? QByteArray() : seeds[random() % seeds.size()];
    const int edits = 1 + int(random() % 8);
    for (int i = 0; i < edits; ++i) {
        const qsizetype at = data.isEmpty() ? 0 : qsizetype(random() % (data.size() + 1));
        switch (random() % 6) {
        case 0: // flip a bit
            if (!data.isEmpty())
                data[at % data.size()] = char(data[at % data.size()] ^ (1 << (random() % 8)));
            break;
        case 1: // random byte
            data.insert(at, char(random() % 256));
            break;
        case 2: // cut a range
            if (!data.isEmpty())
                data.remove(at % data.size(), qsizetype(1 + random() % 16));
            break;
        case 3: // repeat a range
            if (!data.isEmpty()) {
                const qsizetype from = qsizetype(random() % data.size());
                data.insert(at, data.mid(from, qsizetype(1 + random() % 32)));
            }
            break;
        case 4: // a meaningful token
            data.insert(at, kTokens[random() % std::size(kTokens)]);
            break;
        default: // splice in a piece of another seed
            if (!seeds.empty()) {
                const QByteArray& other = seeds[random() % seeds.size()];
                if (!other.isEmpty())
                    data.insert(at, other.mid(qsizetype(random() % other.size()), qsizetype(1 + random() % 64)));
            }
            break;
        }
    }
    return data;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR [--mutations N] [--seed S]\n", argv[0]);
        return 2;
    }
    long mutations = 10000;
    unsigned seed = 1;
    for (int i = 2; i + 1 < argc; i += 2) {
        const QByteArray option(argv[i]);
        if (option == "--mutations")
            mutations = std::strtol(argv[i + 1], nullptr, 10);
        else if (option == "--seed")
            seed = unsigned(std::strtoul(argv[i + 1], nullptr, 10));
    }
    std::vector<QByteArray> seeds;
    const QDir corpus(QString::fromLocal8Bit(argv[1]));
    for (const QString& name : corpus.entryList(QDir::Files, QDir::Name)) {
        QFile file(corpus.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            seeds.push_back(file.readAll());
    }
    if (seeds.empty()) {
        std::fprintf(stderr, "no seed inputs in %s\n", argv[1]);
        return 2;
    }
    for (const int signal : {SIGABRT, SIGSEGV, SIGFPE, SIGILL, SIGBUS})
        std::signal(signal, reportInput);
    for (const QByteArray& input : seeds)
        run(input);
    std::mt19937 random(seed);
    for (long i = 0; i < mutations; ++i) {
        run(mutate(random, seeds));
    }
    std::printf("%zu seeds and %ld edited inputs ran without a failure\n", seeds.size(), mutations);
    return 0;
}
