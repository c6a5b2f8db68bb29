/*
 * Encodes login and answer frames and decodes command frames. Each frame starts with a kind byte,
 * strings sit in fixed 64-byte fields from WireBytes::text64, and integers go through
 * WireBytes::putInt32. receiveCommand takes one frame from a GameServerPeer and hands it to
 * parseCommand.
 */
#include "GMWireBytes.h"

#include <gtest/gtest.h>

#include "GameServerPeer.h"
#include "WireBytes.h"

namespace GMWireBytes {

std::string loginFrame(int32_t serverID, const std::string& name)
{
    std::string frame("\x01", 1);
    WireBytes::putInt32(frame, serverID);
    return frame + WireBytes::text64(name);
}

std::string answerFrame(const std::string& serialID, int8_t result, const std::string& json)
{
    std::string frame("\x02", 1);
    frame += WireBytes::text64(serialID);
    frame += static_cast<char>(result);
    WireBytes::putInt32(frame, static_cast<int32_t>(json.size()));
    return frame + json;
}

Command parseCommand(const std::string& frame)
{
    Command command;
    // 73 bytes is the fixed header: kind 1 + serial field 64 + action 4 + length 4. A shorter
    // frame cannot be read, so an empty Command is returned.
    if (frame.size() < 73) {
        ADD_FAILURE() << "a command of " << frame.size() << " bytes";
        return command;
    }
    EXPECT_EQ(2, frame.at(0));
    const std::string field = frame.substr(1, 64);
    EXPECT_EQ('\0', field.back());
    command.serialID = WireBytes::untilZero(field);
    command.action = WireBytes::int32At(frame, 65);
    // The frame must be exactly the header plus the declared text length, which catches cut-off or
    // padded text.
    EXPECT_EQ(73u + static_cast<size_t>(WireBytes::int32At(frame, 69)), frame.size());
    command.json = frame.substr(73);
    return command;
}

std::optional<Command> receiveCommand(GameServerPeer& peer, int timeoutMs)
{
    std::optional<std::string> frame = peer.receiveFrame(timeoutMs);
    if (!frame) {
        return std::nullopt;
    }
    return parseCommand(*frame);
}

}  // namespace GMWireBytes
