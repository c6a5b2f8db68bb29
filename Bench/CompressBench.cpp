// Throughput and ratio of the LZW coder on game-server sized messages, and
// the frame rate of the TCP packet ring.
//
//   CompressBench                      Google Benchmark run
//   CompressBench --write-input=F      writes the message stream to F
//   CompressBench --time-file=F [N]    compresses F N times in message-sized
//                                      pieces on one coder; prints MB/s and ratio
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Compress.h"
#include "Packet.h"

namespace {

// Messages of 64 B to 4 KiB: half JSON-like records, half packed binary
// structures (little-endian integers and NUL-padded 64-byte names).
std::vector<std::string> makeMessages(size_t totalBytes)
{
    // A fixed seed makes every run, and every file written with --write-input, produce the same
    // message stream.
    std::mt19937 rng(2024);
    // Lengths run from 64 to 4096 bytes inclusive, which is why the callers size their buffers for
    // 4096.
    std::uniform_int_distribution<int> size(64, 4096);
    std::vector<std::string> out;
    size_t total = 0;
    // The last message pushes the total past totalBytes, so the overshoot stays under 4096 bytes.
    while (total < totalBytes) {
        size_t length = static_cast<size_t>(size(rng));
        std::string m;
        // Even-indexed messages get the text records and odd-indexed ones the binary records, so
        // the two kinds alternate.
        if (out.size() % 2 == 0) {
            // Whole records are appended until the length is reached; the truncation below then
            // cuts the last one mid-record.
            while (m.size() < length) {
                m += "{\"Action\":\"QueryItem\",\"OperatorID\":" + std::to_string(rng() % 50) +
                     ",\"PlayerName\":\"hero" + std::to_string(rng() % 100000) +
                     "\",\"ServerID\":" + std::to_string(rng() % 300) +
                     ",\"Time\":" + std::to_string(1700000000 + rng() % 1000000) + "}";
            }
        } else {
            while (m.size() < length) {
                unsigned char kind = static_cast<unsigned char>(rng() % 12);
                m.push_back(static_cast<char>(kind));
                // The four values are copied in host byte order, so one binary record is 1 + 16 +
                // 64 = 81 bytes.
                uint32_t values[4] = {static_cast<uint32_t>(rng() % 1000), static_cast<uint32_t>(rng()), 42u,
                                      static_cast<uint32_t>(rng() % 7)};
                m.append(reinterpret_cast<const char*>(values), sizeof(values));
                std::string name = "player_" + std::to_string(rng() % 5000);
                // Short names are padded with NULs to exactly 64 bytes.
                name.resize(64, '\0');
                m += name;
            }
        }
        // For example, a length of 100 takes two 81-byte records (162 bytes) and keeps the first
        // 100.
        m.resize(length);
        total += length;
        out.push_back(std::move(m));
    }
    return out;
}

const std::vector<std::string>& messages()
{
    // Built once, on the first call, and shared by both coder benchmarks and writeInput; 4 << 20
    // is 4194304 bytes of messages.
    static const std::vector<std::string> kMessages = makeMessages(4 << 20);
    return kMessages;
}

void BM_CompressMessages(benchmark::State& state)
{
    const std::vector<std::string>& input = messages();
    // Sized for the worst case of the largest message, so no compress call runs out of room.
    std::vector<char> out(static_cast<size_t>(Engine::Compress::maxCompressedSize(4096)));
    // One coder serves every message of every pass.
    Engine::Compress coder;
    int64_t in = 0;
    int64_t produced = 0;
    for (auto _ : state) {
        for (const std::string& m : input) {
            Engine::Int32 n = coder.compress(m.data(), static_cast<Engine::Int32>(m.size()), out.data(),
                                             static_cast<Engine::Int32>(out.size()));
            benchmark::DoNotOptimize(n);
            in += static_cast<int64_t>(m.size());
            produced += n;
        }
    }
    // Counts input bytes, so the reported rate is of uncompressed data.
    state.SetBytesProcessed(in);
    // Compressed size over input size: 4 MiB in and 1 MiB out gives 0.25.
    state.counters["ratio"] = static_cast<double>(produced) / static_cast<double>(in);
}
BENCHMARK(BM_CompressMessages)->Unit(benchmark::kMillisecond);

void BM_DecompressMessages(benchmark::State& state)
{
    const std::vector<std::string>& input = messages();
    std::vector<std::vector<char>> streams;
    {
        // A coder of its own, in its own scope, produces the streams in order from a fresh start,
        // which is what each fresh decoder below replays.
        Engine::Compress coder;
        std::vector<char> out(static_cast<size_t>(Engine::Compress::maxCompressedSize(4096)));
        for (const std::string& m : input) {
            Engine::Int32 n = coder.compress(m.data(), static_cast<Engine::Int32>(m.size()), out.data(),
                                             static_cast<Engine::Int32>(out.size()));
            // Only the n bytes the call produced are kept.
            streams.emplace_back(out.begin(), out.begin() + n);
        }
    }
    // Each message is at most 4096 bytes, so this buffer holds any one of them.
    std::vector<char> plain(4096);
    int64_t produced = 0;
    for (auto _ : state) {
        // A fresh decoder per pass: it must see the streams from the start.
        state.PauseTiming();
        // Building the decoder stays outside the timed part.
        Engine::Compress decoder;
        state.ResumeTiming();
        for (const std::vector<char>& s : streams) {
            Engine::Int32 n = decoder.decompress(s.data(), static_cast<Engine::Int32>(s.size()), plain.data(),
                                                 static_cast<Engine::Int32>(plain.size()));
            benchmark::DoNotOptimize(n);
            produced += n;
        }
    }
    state.SetBytesProcessed(produced);
}
BENCHMARK(BM_DecompressMessages)->Unit(benchmark::kMillisecond);

// Frames written and read back through a 1 MiB TCP ring on one thread.
void BM_RingFrames(benchmark::State& state)
{
    Engine::Packet<unsigned short, 65535> ring(1 << 20, false, true);
    std::string payload(static_cast<size_t>(state.range(0)), 'x');
    std::vector<char> wrap(payload.size());
    int64_t frames = 0;
    for (auto _ : state) {
        // 64 frames are written, and the next loop reads the same 64, so each iteration leaves the
        // ring as it found it.
        for (int i = 0; i < 64; ++i) {
            ring.startPack(0);
            ring.packData(payload.data(), static_cast<Engine::Int32>(payload.size()));
            ring.stopPack();
        }
        for (int i = 0; i < 64; ++i) {
            ring.havePacket(wrap.data(), static_cast<Engine::Int32>(wrap.size()));
            Engine::Int32 n = 0;
            benchmark::DoNotOptimize(ring.readData(n));
            ring.stopRead();
        }
        // kIsRate divides this total by the elapsed time to give frames per second.
        frames += 64;
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
// At 1024 bytes, one batch holds 64 KiB of payload, well under the ring's 1 MiB.
BENCHMARK(BM_RingFrames)->Arg(64)->Arg(1024);

int writeInput(const char* path)
{
    std::ofstream out(path, std::ios::binary);
    for (const std::string& m : messages()) {
        // Messages are written back to back with no separator, so the file keeps no message
        // boundaries.
        out << m;
    }
    // 0 when every write succeeded, 1 otherwise.
    return out ? 0 : 1;
}

// Compresses the file in the same message sizes as the generator, on one
// coder, as the service does for one connection.
int timeFile(const char* path, int rounds)
{
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An unopenable file also reads as empty and takes this path.
    if (data.empty()) {
        fprintf(stderr, "cannot read %s\n", path);
        return 1;
    }
    std::vector<char> out(static_cast<size_t>(Engine::Compress::maxCompressedSize(4096)));
    // Piece sizes come from the same 64–4096 range, but with a seed of their own.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> size(64, 4096);
    Engine::Compress coder;
    int64_t produced = 0;
    auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
        for (size_t pos = 0; pos < data.size();) {
            // The last piece takes whatever remains: with 50 bytes left and a draw of 3000, n is
            // 50.
            size_t n = std::min(data.size() - pos, static_cast<size_t>(size(rng)));
            Engine::Int32 c = coder.compress(data.data() + pos, static_cast<Engine::Int32>(n), out.data(),
                                             static_cast<Engine::Int32>(out.size()));
            // Zero or a negative count stops the run.
            if (c <= 0) {
                fprintf(stderr, "compress failed\n");
                return 1;
            }
            produced += c;
            pos += n;
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Decimal megabytes: 4194304 bytes over 10 rounds is about 41.9 MB.
    double megabytes = static_cast<double>(data.size()) * rounds / 1e6;
    // Prints throughput in MB/s, then the compressed-to-input ratio.
    printf("%.1f %.4f\n", megabytes / seconds,
           static_cast<double>(produced) / (static_cast<double>(data.size()) * rounds));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // 14 is the length of "--write-input=", so the path starts right after it.
    if (argc >= 2 && strncmp(argv[1], "--write-input=", 14) == 0) {
        return writeInput(argv[1] + 14);
    }
    // 12 is the length of "--time-file="; without a second argument, 10 rounds are run.
    if (argc >= 2 && strncmp(argv[1], "--time-file=", 12) == 0) {
        return timeFile(argv[1] + 12, argc >= 3 ? atoi(argv[2]) : 10);
    }
    // Any other arguments go to Google Benchmark, which runs the registered benchmarks.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
