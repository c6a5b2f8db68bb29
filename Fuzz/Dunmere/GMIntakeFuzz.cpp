// The GM server's intake of a request body: JSON, the "data" and "sign"
// texts, the Base64-and-SHA-1 signature over "data" with the configured key,
// the JSON inside "data" and its OperatorID and Action. Half of the inputs are
// signed with the right key by this harness, so the fuzzer reaches the
// content checks behind the signature. The handle given with each request
// stands for a caller whose socket is gone: every path must release it
// exactly once (a double release is a double free, a forgotten one a leak).
// No worker runs, so an accepted request is answered at once as a database
// failure and removed.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "DunmereConfig.h"
#include "FuzzCheck.h"
#include "GMSystem.h"
#include "HTTP/HttpConnection.h"
#include "HTTP/HttpConnectionImplBridge.h"
#include "HTTP/HttpRequest.h"
#include "JsonWriter.h"
#include "StringUtils.h"

namespace {

const char* const kKey = "fuzz-intake-key";

struct Intake {
    DunmereConfig config;
    GMSystem system;
};

Intake* gIntake = nullptr;

std::string signature(const std::string& data)
{
    std::string base64 = Engine::StringUtils::b64Encode(reinterpret_cast<const unsigned char*>(data.data()),
                                                        static_cast<Engine::Int32>(data.size()));
    std::string unbroken;
    for (char c : base64) {
        if (c != '\r' && c != '\n') {
            unbroken += c;
        }
    }
    return Engine::StringUtils::sha1(unbroken + kKey);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The configuration is read from dmr.json in the working folder; the
    // fuzzer's own paths may be relative to the folder it was started in.
    char started[4096];
    char folder[] = "/tmp/fuzz-gm-intake-XXXXXX";
    if (getcwd(started, sizeof(started)) == nullptr || mkdtemp(folder) == nullptr || chdir(folder) != 0) {
        std::perror("fuzz folder");
        std::abort();
    }
    std::ofstream(std::string(folder) + "/dmr.json")
        << "{\"Server\":{\"MaxClients\":4,\"ServicePort\":1},\"Http\":{\"ServicePort\":1,\"ValidHost\":[]},"
        << "\"GM\":{\"WorkerNum\":0,\"Key\":\"" << kKey << "\",\"GMLogDB\":{},\"GameDB\":{}}}";
    gIntake = new Intake();
    if (!gIntake->config.loadConfig(0)) {
        std::fprintf(stderr, "the fuzz configuration does not load\n");
        std::abort();
    }
    // No worker: the configuration is kept and every accepted request is
    // answered at once.
    gIntake->system.startup(&gIntake->config);
    std::remove("dmr.json");
    if (chdir(started) != 0) {
        std::perror("back to the start folder");
        std::abort();
    }
    rmdir(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    Engine::HTTP::HttpRequest request;
    if (input.ConsumeBool()) {
        request.mRequestBody = input.ConsumeRemainingBytesAsString();
    } else {
        // A well-formed envelope around fuzzed content, signed right.
        Json::Value root(Json::objectValue);
        const std::string content = input.ConsumeRandomLengthString(4096);
        root["data"] = content;
        root["sign"] = input.ConsumeBool() ? signature(content) : input.ConsumeRemainingBytesAsString();
        request.mRequestBody = Engine::writeJson(root);
    }
    auto* connection = new Engine::HTTP::HttpConnection(new Engine::HTTP::HttpConnectionImplBridge(nullptr));
    gIntake->system.processCommandRequest(connection, request);
    return 0;
}
