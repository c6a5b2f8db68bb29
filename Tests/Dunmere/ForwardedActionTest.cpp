// The commands the forwarded GM actions build for game servers: exact JSON
// texts, the mail limits, the refusals and their codes, and the size a
// command may have to fit in one packet.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CaptureStdout.h"
#include "GMForwardedAction.h"
#include "GMProtocol.h"
#include "GMSystemHandler.h"
#include "NetServer.h"

namespace {

// Everything one makeCommand call leaves behind: its return value, the command it filled in, the
// result code it left in the request, and all that was printed to stdout while it ran.
struct Built {
    bool ok;
    GMData command;
    GMResult result;
    std::string log;
};

// Creates the factory's handler for `action` and runs makeCommand on a request that carries
// `data`. If the handler is not a GMForwardedAction, the test fails and the returned Built keeps
// its defaults: not ok, an empty command and GMR_Unknown.
Built build(GMAction action, const std::string& data)
{
    std::unique_ptr<GMSystemHandler> handler(GMSystemHandlerFactory::getInstance().create(action));
    GMForwardedAction* forwarded = dynamic_cast<GMForwardedAction*>(handler.get());
    Built built{false, GMData(), GMR_Unknown, ""};
    if (!forwarded) {
        ADD_FAILURE() << "no forwarded action for " << action;
        return built;
    }
    GMRequest request;
    request.mAction = action;
    // A fixed 32-character serial ID, so that the first test can check it is copied unchanged into
    // the command.
    request.mSerialID = "0123456789abcdef0123456789abcdef";
    request.mRequestData = data;
    {
        CaptureStdout capture;
        built.ok = forwarded->makeCommand(request, built.command);
        // Printed inside the capture, so take() has a line of its own to end on even when the
        // handler prints nothing.
        printf("end of request\n");
        built.log = capture.take();
    }
    // Handlers report a refusal's code by setting mResult on the request, so the code is read back
    // only after makeCommand returns.
    built.result = request.mResult;
    return built;
}

// A list of `count` mail attachments.
std::string attachments(int count, const char* element)
{
    std::string list = "[";
    for (int i = 0; i < count; ++i) {
        // Puts a comma before every element but the first: a count of 3 gives "[e,e,e]" and a
        // count of 0 gives "[]".
        list += (i ? "," : "") + std::string(element);
    }
    return list + "]";
}

}  // namespace

// Each expected text is compact JSON with its members in byte order and one trailing line feed.
// Members a handler does not send, such as Mute's ServerID and Memo, are dropped, and a missing
// integer member such as Long or VipLevel reads as 0.
TEST(ForwardedAction, CommandsCarryTheirMembersInByteOrder)
{
    struct Case {
        GMAction action;
        const char* data;
        const char* command;
        int serverID;
    };
    const Case cases[] = {
        {GMA_Mute, "{\"Flag\":1,\"Name\":\"p1\",\"Long\":3600,\"ServerID\":3,\"Memo\":\"m\"}",
         "{\"Flag\":1,\"Long\":3600,\"Name\":\"p1\"}\n", 3},
        {GMA_Mute, "{\"Flag\":1,\"Name\":\"p1\",\"ServerID\":3}", "{\"Flag\":1,\"Long\":0,\"Name\":\"p1\"}\n", 3},
        {GMA_Kick, "{\"Flag\":2,\"Name\":\"p2\",\"Long\":5,\"ServerID\":4}", "{\"Flag\":2,\"Name\":\"p2\"}\n", 4},
        {GMA_Ban, "{\"Flag\":3,\"Name\":\"p3\",\"Long\":60,\"ServerID\":5}",
         "{\"Flag\":3,\"Long\":60,\"Name\":\"p3\"}\n", 5},
        {GMA_Notice,
         "{\"UID\":\"u\",\"Flag\":1,\"Index\":2,\"Valid\":3,\"Time\":4,\"LoopTime\":5,\"StartTime\":6,\"StopTime\":7,"
         "\"Notice\":\"hi\",\"Memo\":\"m\",\"ServerID\":6}",
         "{\"Flag\":1,\"Index\":2,\"LoopTime\":5,\"Memo\":\"m\",\"Notice\":\"hi\",\"StartTime\":6,\"StopTime\":7,"
         "\"Time\":4,\"UID\":\"u\",\"Valid\":3}\n",
         6},
        {GMA_BoardCheck, "{\"Index\":1,\"Num\":10,\"ServerID\":7}", "{\"Index\":1,\"Num\":10}\n", 7},
        {GMA_PlayerCheckOnLine, "{\"Name\":\"p\",\"ServerID\":8}", "{\"Name\":\"p\",\"ServerID\":8}\n", 8},
        {GMA_LedCheck, "{\"Flag\":5,\"Name\":\"x\",\"ServerID\":9}", "{\"Flag\":0}\n", 9},
        {GMA_SetVipLevel, "{\"Name\":\"p\",\"VipLevel\":4,\"ServerID\":10}", "{\"Name\":\"p\",\"VipLevel\":4}\n", 10},
        {GMA_SetVipLevel, "{\"Name\":\"p\",\"ServerID\":10}", "{\"Name\":\"p\",\"VipLevel\":0}\n", 10},
        {GMA_Mail,
         "{\"Flag\":1,\"Name\":[\"a\",\"b\"],\"Time\":2,\"ValidTime\":3,\"Mail\":\"title^body\",\"ServerID\":11,"
         "\"Items\":[{\"ItemID\":5,\"ItemType\":6,\"Num\":7}],\"Resources\":[{\"ResourceID\":8,\"Num\":9}]}",
         "{\"Flag\":1,\"Items\":[{\"ItemID\":5,\"ItemType\":6,\"Num\":7}],\"Mail\":\"title^body\",\"Name\":[\"a\","
         "\"b\"],\"Resources\":[{\"Num\":9,\"ResourceID\":8}],\"Time\":2,\"ValidTime\":3}\n",
         11},
        // No attachments, no receivers, an empty body.
        {GMA_Mail, "{\"Mail\":\"title^\",\"ServerID\":12}",
         "{\"Flag\":0,\"Items\":[],\"Mail\":\"title^\",\"Name\":null,\"Resources\":[],\"Time\":0,\"ValidTime\":0}\n",
         12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        Built built = build(c.action, c.data);
        // ASSERT rather than EXPECT, so that a case that fails to build stops the loop and prints
        // the handler's log instead of comparing an empty command.
        ASSERT_TRUE(built.ok) << built.log;
        EXPECT_EQ(c.command, built.command.mJsonData);
        // The request's ServerID becomes the command's routing field. It stays in the text only
        // where the handler sends it, as PlayerCheckOnLine does.
        EXPECT_EQ(c.serverID, built.command.mServerID);
        EXPECT_EQ(c.action, built.command.mAction);
        EXPECT_EQ("0123456789abcdef0123456789abcdef", built.command.mSerialID);
    }
}

TEST(ForwardedAction, MailTakesThirtyAttachmentsOfEachKind)
{
    const char* item = "{\"ItemID\":1,\"ItemType\":2,\"Num\":3}";
    const char* resource = "{\"ResourceID\":4,\"Num\":5}";
    struct Case {
        int items;
        int resources;
        bool ok;
    };
    // 30 is the most accepted of each kind: 31 of either kind is refused, whatever the count of
    // the other.
    const Case cases[] = {{30, 30, true}, {31, 0, false}, {0, 31, false}, {31, 31, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.items) + " items, " + std::to_string(c.resources) + " resources");
        Built built =
            build(GMA_Mail, "{\"Mail\":\"t^b\",\"Name\":\"p\",\"ServerID\":1,\"Items\":" + attachments(c.items, item) +
                                ",\"Resources\":" + attachments(c.resources, resource) + "}");
        EXPECT_EQ(c.ok, built.ok);
        // Both an accepted mail and one refused for its attachment count leave the result at
        // GMR_Unknown, and the refusal logs no [ERROR] line.
        EXPECT_EQ(GMR_Unknown, built.result);
        if (!c.ok) {
            EXPECT_EQ(std::string::npos, built.log.find("[ERROR]")) << built.log;
        }
    }
}

TEST(ForwardedAction, RefusalsAndTheirCodes)
{
    struct Case {
        GMAction action;
        const char* data;
        GMResult result;
        // Checked as a substring of the log, because a parse or runtime error line ends with the
        // parser's or exception's own text.
        const char* line;  // null: no line of the handler
    };
    // Mute, Kick, Notice, LedCheck and Mail refuse with GMR_Unknown, while SetVipLevel refuses
    // with GMR_RequestError. A body that parses but is not an object, such as "[1]", "null" or a
    // bare string, is refused without an [ERROR] line, except by SetVipLevel. A Mail text needs
    // exactly one '^'.
    const Case cases[] = {
        {GMA_Mute, "{\"Flag\":1,", GMR_Unknown, "[ERROR][Handler_Mute] Request parse error: "},
        {GMA_Mute, "[1]", GMR_Unknown, nullptr},
        {GMA_Mute, "null", GMR_Unknown, nullptr},
        {GMA_Mute, "{\"Name\":5,\"ServerID\":1}", GMR_Unknown, "[ERROR][Handler_Mute] Request runtime_error: "},
        {GMA_Kick, "{\"Name\":\"p\",\"ServerID\":\"1\"}", GMR_Unknown, "[ERROR][Handler_Kick] Request runtime_error: "},
        {GMA_Notice, "{\"UID\":1}", GMR_Unknown, "[ERROR][Handler_Notice] Request runtime_error: "},
        {GMA_LedCheck, "\"text\"", GMR_Unknown, nullptr},
        {GMA_Mail, "{\"Mail\":\"no caret\"}", GMR_Unknown, "[ERROR][Handler_Mail] Request error.\n"},
        {GMA_Mail, "{\"Mail\":\"a^b^c\"}", GMR_Unknown, "[ERROR][Handler_Mail] Request error.\n"},
        {GMA_Mail, "{\"Mail\":\"a^b\",\"Items\":5}", GMR_Unknown, "[ERROR][Handler_Mail] Request runtime_error: "},
        {GMA_Mail, "{\"Mail\":\"a^b\",\"Items\":[1]}", GMR_Unknown, "[ERROR][Handler_Mail] Request runtime_error: "},
        {GMA_Mail, "{\"Mail\":\"a^b\",\"Resources\":[{\"Num\":\"1\"}]}", GMR_Unknown,
         "[ERROR][Handler_Mail] Request runtime_error: "},
        {GMA_SetVipLevel, "{", GMR_RequestError, "[ERROR][Handler_SetVipLevel] Request parse error: "},
        {GMA_SetVipLevel, "[]", GMR_RequestError,
         "[ERROR][Handler_SetVipLevel] Request parse error, invalid Json data.\n"},
        {GMA_SetVipLevel, "{\"Name\":\"p\",\"VipLevel\":\"3\"}", GMR_RequestError,
         "[ERROR][Handler_SetVipLevel] Parse content failed: "},
        {GMA_SetVipLevel, "{\"VipLevel\":3}", GMR_RequestError, "[ERROR][Handler_SetVipLevel] Player name is empty.\n"},
        {GMA_SetVipLevel, "{\"Name\":\"p\",\"VipLevel\":-1}", GMR_RequestError,
         "[ERROR][Handler_SetVipLevel] Invalid vip level.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        Built built = build(c.action, c.data);
        EXPECT_FALSE(built.ok);
        EXPECT_EQ(c.result, built.result);
        // A null line means the refusal must be silent, so no [ERROR] line of any handler may
        // appear.
        if (c.line) {
            EXPECT_NE(std::string::npos, built.log.find(c.line)) << built.log;
        } else {
            EXPECT_EQ(std::string::npos, built.log.find("[ERROR]")) << built.log;
        }
    }
}

// The command goes out as one packet: its 73-byte head and its text. One
// byte more than a packet holds is refused before anything is queued.
TEST(ForwardedAction, CommandsTooLargeForOnePacketAreRefused)
{
    // The command text for an empty notice, whose length is the fixed overhead that every notice
    // text adds.
    const std::string empty = build(GMA_Notice, "{\"Notice\":\"\",\"ServerID\":1}").command.mJsonData;
    // The notice length at which the text is exactly the packet length less the head. Each 'n'
    // adds one byte to the text, since it needs no escaping.
    const size_t room =
        static_cast<size_t>(Engine::Net::Server::kMaxPacketLength - kDMR2CCommandHeadSize) - empty.size();
    // This notice fills the packet exactly, and the text length checked below proves it.
    Built fits = build(GMA_Notice, "{\"Notice\":\"" + std::string(room, 'n') + "\",\"ServerID\":1}");
    EXPECT_TRUE(fits.ok);
    EXPECT_EQ(static_cast<size_t>(Engine::Net::Server::kMaxPacketLength - kDMR2CCommandHeadSize),
              fits.command.mJsonData.size());

    // A single byte beyond the packet is refused with GMR_RequestError and a "Command too large"
    // line.
    Built over = build(GMA_Notice, "{\"Notice\":\"" + std::string(room + 1, 'n') + "\",\"ServerID\":1}");
    EXPECT_FALSE(over.ok);
    EXPECT_EQ(GMR_RequestError, over.result);
    EXPECT_NE(std::string::npos, over.log.find("[ERROR][Handler_Notice] Command too large: ")) << over.log;
}
