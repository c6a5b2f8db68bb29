// The GM server's game-server messages as README.md shows them.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "GMForwardedAction.h"
#include "GMProtocol.h"
#include "GMSystemHandler.h"
#include "ReadmeExample.h"

// The worked example of README.md is what the server sends for the README's
// request to kick player p1 off game server 3: the handler's command, then
// the encoder's message.
TEST(GMProtocol, ReadmeExampleOfAForwardedCommandIsWhatTheServerSends)
{
    std::unique_ptr<GMSystemHandler> handler(GMSystemHandlerFactory::getInstance().create(GMA_Kick));
    GMForwardedAction* kick = dynamic_cast<GMForwardedAction*>(handler.get());
    ASSERT_NE(nullptr, kick);
    GMRequest request;
    request.mAction = GMA_Kick;
    request.mSerialID = "0e4f6b2a8c9d4f1e9a3b7c5d2e1f0a9b";
    request.mRequestData = "{\"Action\":12,\"OperatorID\":1,\"ServerID\":3,\"Flag\":1,\"Name\":\"p1\"}";
    GMData command;
    ASSERT_TRUE(kick->makeCommand(request, command));
    EXPECT_EQ(3, command.mServerID);

    std::optional<std::string> documented = ReadmeExample::hexBlock("forwarded GM command");
    ASSERT_TRUE(documented.has_value());
    EXPECT_EQ(ReadmeExample::hexLines(buildCommand(command)), ReadmeExample::hexLines(*documented));
}
