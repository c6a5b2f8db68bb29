#ifndef TESTS_DUNMERE_GMQUERYASK_H
#define TESTS_DUNMERE_GMQUERYASK_H

#include <gtest/gtest.h>

#include <json/json.h>

#include <memory>
#include <string>

#include "CaptureStdout.h"
#include "DunmereConfig.h"
#include "GMQueryHandler.h"
#include "GMQueryTestKit.h"
#include "GMSystemHandler.h"

// Asking a query handler directly, as a worker's handle() does, for the
// code and the reply text it answers with.
namespace GMQueryAsk {

struct Answer {
    GMResult code;
    std::string reply;
};

// A JSON text that must parse.
inline Json::Value parse(const std::string& text)
{
    Json::Value value;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, value)) << text;
    return value;
}

// A configuration loaded from the text of a dmr.json.
inline std::unique_ptr<DunmereConfig> loadConfig(const std::string& dmrJson)
{
    GMQueryTestKit::WorkingFolder folder({{"dmr.json", dmrJson}});
    std::unique_ptr<DunmereConfig> config(new DunmereConfig());
    EXPECT_TRUE(config->loadConfig(0)) << dmrJson;
    return config;
}

// The handler registered for `action`, asked about the request text `data`.
inline Answer ask(GMAction action, const std::string& data, const DunmereConfig& config)
{
    std::unique_ptr<GMSystemHandler> handler(GMSystemHandlerFactory::getInstance().create(action));
    GMQueryHandler* query = dynamic_cast<GMQueryHandler*>(handler.get());
    if (!query) {
        ADD_FAILURE() << "no query handler for action " << action;
        return Answer{GMR_Unknown, ""};
    }
    Answer answer;
    answer.code = query->query(data, config, answer.reply);
    return answer;
}

// The same, with what the handler logged meanwhile.
inline Answer askLogged(GMAction action, const std::string& data, const DunmereConfig& config, std::string& log)
{
    CaptureStdout capture;
    Answer answer = ask(action, data, config);
    // A line of our own ends the capture without waiting for one that never comes.
    printf("end of request\n");
    log = capture.take();
    return answer;
}

}  // namespace GMQueryAsk

#endif
