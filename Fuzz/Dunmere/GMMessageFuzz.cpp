// Dunmere's decoders of game-server messages on any frame. Beyond memory
// safety: a login is accepted only at its exact size, a command answer only
// when its frame is its head plus the length it announces; the texts are
// what the bytes say (the serial ID and the name end at their first zero
// byte or after 64 bytes, the JSON text at a zero byte if it holds one).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "GMProtocol.h"

namespace {

std::string fieldAt(const std::string& frame, size_t offset, size_t size)
{
    const std::string field = frame.substr(offset, size);
    return field.substr(0, field.find('\0'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) {
        return 0;
    }
    // A copy of exactly the frame's bytes, so a read past it is seen.
    const std::string frame(reinterpret_cast<const char*>(data), size);
    const Engine::Int32 length = static_cast<Engine::Int32>(size);

    GMC2SLogin login;
    if (parseLogin(frame.data(), length, login)) {
        FUZZ_CHECK(length == kGMC2SLoginSize);
        FUZZ_CHECK(login.mServerName == fieldAt(frame, 5, 64));
    } else {
        FUZZ_CHECK(length != kGMC2SLoginSize);
    }

    GMC2SCommand answer;
    if (parseCommandAnswer(frame.data(), length, answer)) {
        Engine::Int32 announced = 0;
        std::memcpy(&announced, frame.data() + 66, sizeof(announced));
        FUZZ_CHECK(announced >= 0 &&
                   size == static_cast<size_t>(kGMC2SCommandHeadSize) + static_cast<size_t>(announced));
        FUZZ_CHECK(answer.mSerialID == fieldAt(frame, 1, 64));
        FUZZ_CHECK(answer.mResult == static_cast<GMResult>(static_cast<Engine::Int8>(frame[65])));
        FUZZ_CHECK(answer.mJsonData == fieldAt(frame, kGMC2SCommandHeadSize, std::string::npos));
    }

    // What the GM server writes back: a command whose serial ID and JSON come
    // from the frame is its head plus the JSON, the serial cut to 63 bytes.
    GMData command;
    command.mSerialID = frame.substr(0, size / 2);
    command.mJsonData = frame.substr(size / 2);
    const std::string written = buildCommand(command);
    FUZZ_CHECK(written.size() == static_cast<size_t>(kDMR2CCommandHeadSize) + command.mJsonData.size());
    FUZZ_CHECK(written[64] == '\0');
    FUZZ_CHECK(written.compare(1, 63,
                               command.mSerialID.substr(0, 63).append(
                                   63 - std::min<size_t>(63, command.mSerialID.size()), '\0')) == 0);
    FUZZ_CHECK(written.compare(kDMR2CCommandHeadSize, std::string::npos, command.mJsonData) == 0);
    return 0;
}
