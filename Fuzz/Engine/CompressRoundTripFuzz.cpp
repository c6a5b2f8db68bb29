// The LZW coder, both directions of one link. The input is cut into packets;
// each packet is compressed by one object and decompressed by its peer, which
// must give the packet back byte for byte across any number of dictionary
// rebuilds.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Compress.h"
#include "FuzzCheck.h"

namespace {

const size_t kMaxPacket = 8192;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    // The packets repeat a few times so that long inputs fill the dictionary
    // and force rebuilds, where the two sides most easily fall out of step.
    const int rounds = input.ConsumeIntegralInRange<int>(1, 4);
    std::vector<std::string> packets;
    while (input.remaining_bytes() > 0) {
        packets.push_back(input.ConsumeRandomLengthString(kMaxPacket));
    }

    Engine::Compress encoder;
    Engine::Compress decoder;
    std::vector<char> stream(static_cast<size_t>(Engine::Compress::maxCompressedSize(kMaxPacket)));
    std::vector<char> output(kMaxPacket);
    for (int round = 0; round < rounds; ++round) {
        for (const std::string& packet : packets) {
            if (packet.empty()) {
                continue;
            }
            const Engine::Int32 length = static_cast<Engine::Int32>(packet.size());
            const Engine::Int32 written =
                encoder.compress(packet.data(), length, stream.data(), Engine::Compress::maxCompressedSize(length));
            FUZZ_CHECK(written > 0 && written <= Engine::Compress::maxCompressedSize(length));
            const Engine::Int32 read =
                decoder.decompress(stream.data(), written, output.data(), static_cast<Engine::Int32>(output.size()));
            FUZZ_CHECK(read == length);
            FUZZ_CHECK(std::memcmp(output.data(), packet.data(), packet.size()) == 0);
        }
    }

    return 0;
}
