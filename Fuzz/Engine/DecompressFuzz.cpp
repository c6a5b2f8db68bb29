// The LZW decoder on code streams from anywhere: a game server's bytes, a
// truncated frame, garbage. The input is cut into streams fed in order to one
// decoder (its dictionary carries over, rebuilds included) with an output room
// of any size; every call must decode or refuse without touching memory
// outside its buffers, and never claim more bytes than the room it was given.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Compress.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    Engine::Compress decoder;
    while (input.remaining_bytes() > 0) {
        const size_t room = input.ConsumeIntegralInRange<size_t>(0, 16384);
        const std::string stream = input.ConsumeRandomLengthString(4096);
        // Exactly the room announced, so ASan sees any write past it.
        std::vector<char> output(room);
        const Engine::Int32 read = decoder.decompress(stream.data(), static_cast<Engine::Int32>(stream.size()),
                                                      output.data(), static_cast<Engine::Int32>(room));
        FUZZ_CHECK(read >= -1 && read <= static_cast<Engine::Int32>(room));
    }
    return 0;
}
