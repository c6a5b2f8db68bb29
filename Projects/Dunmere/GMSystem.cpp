#include "GMSystem.h"

#include <json/json.h>

#include <exception>
#include <limits>
#include <stdexcept>

#include "DunmereConfig.h"
#include "JsonReader.h"
#include "GMSystemWorker.h"
#include "GMJson.h"
#include "HTTP/HttpConnection.h"
#include "HTTP/HttpReply.h"
#include "HTTP/HttpRequest.h"
#include "JsonWriter.h"
#include "ConsoleLogger.h"
#include "ScopedLock.h"
#include "StringUtils.h"
#include "MonotonicClock.h"

using Engine::Int32;
using Engine::monotonicMs;
using Engine::UInt64;

namespace {

const char* const kEmptyData = "{}";

// The signature a caller computes: SHA-1 over the Base64 text of `data`
// without its line breaks, followed by the key.
std::string expectedSign(const std::string& data, const std::string& key)
{
    std::string base64 = Engine::StringUtils::b64Encode(reinterpret_cast<const unsigned char*>(data.data()),
                                                        static_cast<Int32>(data.size()));
    std::string unbroken;
    unbroken.reserve(base64.size() + key.size());
    for (char c : base64) {
        if (c != '\r' && c != '\n') {
            unbroken += c;
        }
    }
    return Engine::StringUtils::sha1(unbroken + key);
}

void writeReply(Engine::HTTP::HttpConnection* connection, const std::string& body)
{
    Engine::HTTP::HttpReply reply;
    reply.mStatus = Engine::HTTP::HttpReply::ST_Ok;
    reply.mContent = body;
    connection->write(reply);
}

}  // namespace

const char* getErrorDesc(GMResult result)
{
    switch (result) {
    case GMR_Ok:
        return "success";
    case GMR_NoServer:
        return "No server found.";
    case GMR_NoHandler:
        return "No handler found.";
    case GMR_NoSerialID:
        return "Request serial id error.";
    case GMR_DBError:
        return "Database error.";
    case GMR_RequestError:
        return "Request error.";
    case GMR_NoPlayer:
        return "No Player found.";
    case GMR_SignError:
        return "Sign error.";
    case GMR_NotFoundData:
        return "Not find data.";
    case GMR_Repeat:
        return "Action repeat.";
    default:
        return "Unknown error.";
    }
}

void sendToWeb(GMRequest* request, GMResult errorCode, const std::string& errData)
{
    if (request == nullptr) {
        return;
    }
    Engine::ScopedLock lock(request->mAnswerMutex);
    request->mHandlerAnswered = true;
    request->mHandlerResult = errorCode;
    if (!request->mConnection) {
        return;
    }
    writeReply(request->mConnection.get(), GMSystem::buildResponse(errorCode, errData.c_str()));
    request->mConnection.reset();
}

std::string& replace_all(std::string& str, const std::string& old_value, const std::string& new_value)
{
    if (old_value.empty()) {
        return str;
    }
    // Searching from the start again would never end when the new text holds
    // the old one; then the search goes on after the replacement.
    const bool restart = new_value.find(old_value) == std::string::npos;
    size_t from = 0;
    for (;;) {
        size_t at = str.find(old_value, restart ? 0 : from);
        if (at == std::string::npos) {
            break;
        }
        str.replace(at, old_value.size(), new_value);
        from = at + new_value.size();
    }
    return str;
}

GMSystem::GMSystem()
    : mMaxWorker(0), mCurWorker(0), mLogger("GMSystem"), mConfig(nullptr), mAnswerTimeoutMs(kAnswerTimeoutMs)
{}

GMSystem::~GMSystem()
{
    shutdown();
}

bool GMSystem::startup(const DunmereConfig* config)
{
    if (config == nullptr) {
        return false;
    }
    mConfig = config;
    Int32 workerNum = config->getWorkNum();
    if (workerNum <= 0) {
        mLogger.error("GM.WorkerNum is %d: at least 1 worker is needed.", workerNum);
        mLogger.error("No worker.");
        return false;
    }
    mWorkers.clear();
    for (Int32 i = 0; i < workerNum; ++i) {
        mWorkers.emplace_back(new GMSystemWorker());
        mMaxWorker = static_cast<Int32>(mWorkers.size());
        if (!mWorkers.back()->startup(config, this)) {
            mLogger.error("Worker startup failed.");
            return false;
        }
        // A worker without its thread would hold every request routed to it
        // until expiry: the start-up fails instead.
        if (!mWorkers.back()->start()) {
            mLogger.error("Worker startup failed: thread %d did not start.", i);
            return false;
        }
    }
    return true;
}

void GMSystem::shutdown()
{
    for (auto& worker : mWorkers) {
        worker->stop();
        worker->shutdown();
    }
    mWorkers.clear();
    mMaxWorker = 0;
    mCurWorker = 0;
    // The HTTP service must get every handle back before it goes.
    Engine::ScopedLock lock(mMutexGMRequests);
    mGMRequests.clear();
}

GMSystemWorker* GMSystem::nextWorker()
{
    if (mMaxWorker <= 0) {
        return nullptr;
    }
    Int32 current = mCurWorker.load();
    Int32 next = 0;
    do {
        next = (current + 1) % mMaxWorker;
    } while (!mCurWorker.compare_exchange_weak(current, next));
    return mWorkers[static_cast<size_t>(next)].get();
}

bool GMSystem::parseObject(const std::string& text, Json::Value& value, Engine::HTTP::HttpConnection* connection)
{
    std::string errors;
    if (!Engine::readJson(text, &value, &errors)) {
        mLogger.error("Parse request failed: %s.", Engine::logText(errors).c_str());
        writeReply(connection, buildResponse(GMR_RequestError, kEmptyData));
        return false;
    }
    if (!value.isObject()) {
        mLogger.error("Invalid request data.");
        return false;
    }
    return true;
}

void GMSystem::processCommandRequest(Engine::HTTP::HttpConnection* connection, Engine::HTTP::HttpRequest& request)
{
    GMConnectionPtr owned(connection);
    const std::string body = request.mRequestBody;
    mLogger.log("%s", Engine::logText(body).c_str());

    Json::Value root;
    if (!parseObject(body, root, owned.get())) {
        return;
    }
    std::string data, sign;
    try {
        data = readJsonText(root["data"], "\"data\"");
        sign = readJsonText(root["sign"], "\"sign\"");
    } catch (const std::exception& e) {
        mLogger.error("Parse content failed: %s", e.what());
        return;
    }

    if (mConfig == nullptr) {
        return;
    }
    std::string key;
    mConfig->lock();
    key = mConfig->getKey();
    mConfig->unlock();
    // Without a key anyone who reaches the port could sign: nothing is
    // taken (said at every load of the configuration, too).
    if (key.empty()) {
        mLogger.error("Sign failed: GM.Key is empty, every GM request is refused.");
        writeReply(owned.get(), buildResponse(GMR_SignError, kEmptyData));
        return;
    }
    // Compared in time that depends on the lengths only, so the right
    // signature cannot be found byte by byte from the answer times.
    if (!Engine::StringUtils::constantTimeEquals(sign, expectedSign(data, key))) {
        // Only what was received: the right signature is a secret's proof.
        mLogger.error("Sign failed: %s.", Engine::logText(sign).c_str());
        writeReply(owned.get(), buildResponse(GMR_SignError, kEmptyData));
        return;
    }

    Json::Value content;
    if (!parseObject(data, content, owned.get())) {
        return;
    }

    std::shared_ptr<GMRequest> gmRequest(new GMRequest());
    try {
        // Read through a const view: a member left out reads as null without
        // being added to the text that is recorded.
        const Json::Value& fields = content;
        gmRequest->mOperatorID = readJsonInt(fields["OperatorID"], "\"OperatorID\"");
        gmRequest->mAction = static_cast<GMAction>(readJsonInt(fields["Action"], "\"Action\""));
    } catch (const std::exception& e) {
        mLogger.error("Parse content failed: %s", e.what());
        return;
    }
    gmRequest->mSerialID = Engine::StringUtils::genUUID();
    gmRequest->mRequestData = Engine::writeJson(content);
    {
        Engine::ScopedLock lock(gmRequest->mAnswerMutex);
        gmRequest->mConnection = std::move(owned);
    }
    const std::string serialID = gmRequest->mSerialID;
    {
        Engine::ScopedLock lock(mMutexGMRequests);
        gmRequest->mIntakeMs = monotonicMs();
        mGMRequests[serialID] = std::move(gmRequest);
    }
    GMSystemWorker* worker = nextWorker();
    if (worker == nullptr) {
        finishRequest(serialID.c_str(), GMR_DBError, kEmptyData);
        return;
    }
    worker->processCommandRequest(serialID);
}

void GMSystem::processCommandResponse(const char* serialID, GMResult result, const char* jsonData, Int32 clientID)
{
    if (serialID == nullptr) {
        return;
    }
    const std::string id = serialID;
    {
        Engine::ScopedLock lock(mMutexGMRequests);
        auto it = mGMRequests.find(id);
        if (it == mGMRequests.end()) {
            return;
        }
        GMRequest& request = *it->second;
        if (clientID != kNoClient && request.mClientID != clientID) {
            mLogger.error("Answer for %s from connection %d, sent to %d: dropped.", Engine::logText(serialID).c_str(),
                          clientID, request.mClientID);
            return;
        }
        if (!answerAndRemove(it, result, jsonData == nullptr ? kEmptyData : jsonData)) {
            return;
        }
    }
    queueRecords({id}, result);
}

void GMSystem::answer(GMRequest& request, GMResult result, const std::string& jsonData)
{
    Engine::ScopedLock lock(request.mAnswerMutex);
    if (request.mConnection) {
        writeReply(request.mConnection.get(), buildResponse(result, jsonData.c_str()));
        request.mConnection.reset();
    }
}

void GMSystem::finishRequest(const char* serialID, GMResult result, const char* jsonData)
{
    if (serialID == nullptr) {
        return;
    }
    Engine::ScopedLock lock(mMutexGMRequests);
    auto it = mGMRequests.find(serialID);
    if (it == mGMRequests.end()) {
        return;
    }
    answer(*it->second, result, jsonData == nullptr ? kEmptyData : jsonData);
    mGMRequests.erase(it);
}

void GMSystem::addDataToGS(GMData& gmData)
{
    Engine::ScopedLock lock(mMutexGMData);
    mGMData.push_back(gmData);
}

bool GMSystem::hasDataToGS(GMData& gmData)
{
    Engine::ScopedLock lock(mMutexGMData);
    if (mGMData.empty()) {
        return false;
    }
    gmData = std::move(mGMData.front());
    mGMData.pop_front();
    return true;
}

std::string GMSystem::buildResponse(GMResult result, const char* jsonData)
{
    Json::Value reply(Json::objectValue);
    reply["errorCode"] = static_cast<Int32>(result);
    reply["errorMessage"] = getErrorDesc(result);
    reply["data"] = jsonData == nullptr ? "" : jsonData;
    return Engine::writeJson(reply);
}

void GMSystem::registServerInfo(Int32 serverid, const std::string& servername, bool flag)
{
    Engine::ScopedLock lock(mMutexServerInfo);
    if (flag) {
        mServerInfo.emplace(serverid, servername);
    } else {
        mServerInfo.erase(serverid);
    }
}

bool GMSystem::getServerInfo(std::map<Int32, std::string>& serverinfo)
{
    Engine::ScopedLock lock(mMutexServerInfo);
    serverinfo = mServerInfo;
    return true;
}

bool GMSystem::noteCommandSent(const std::string& serialID, Int32 clientID)
{
    Engine::ScopedLock lock(mMutexGMRequests);
    auto it = mGMRequests.find(serialID);
    if (it == mGMRequests.end()) {
        return false;
    }
    it->second->mClientID = clientID;
    return true;
}

bool GMSystem::answerAndRemove(std::map<std::string, std::shared_ptr<GMRequest>>::iterator it, GMResult result,
                               const std::string& jsonData)
{
    GMRequest& request = *it->second;
    answer(request, result, jsonData);
    bool recordNow = request.mRecorded;
    if (request.mHandling) {
        // The handler still holds its share and may still read or answer the
        // request (its answer is not sent); endHandling records how it ended.
        request.mAnsweredWhileHandling = true;
        request.mAnsweredResult = result;
        recordNow = false;
    }
    mGMRequests.erase(it);
    return recordNow;
}

void GMSystem::queueRecords(const std::vector<std::string>& serialIDs, GMResult result)
{
    for (const std::string& serialID : serialIDs) {
        GMSystemWorker* worker = nextWorker();
        if (worker != nullptr) {
            worker->recordAnswer(serialID, result);
        }
    }
}

void GMSystem::onClientClosed(Int32 clientID)
{
    std::vector<std::string> records;
    {
        Engine::ScopedLock lock(mMutexGMRequests);
        for (auto it = mGMRequests.begin(); it != mGMRequests.end();) {
            auto current = it++;
            GMRequest& request = *current->second;
            if (request.mClientID == clientID) {
                const std::string serialID = current->first;
                if (answerAndRemove(current, GMR_NoServer, kEmptyData)) {
                    records.push_back(serialID);
                }
            }
        }
    }
    queueRecords(records, GMR_NoServer);
}

void GMSystem::expireRequests()
{
    const UInt64 timeout = mAnswerTimeoutMs;
    // Never recorded: the GM log database did not answer in time. Recorded:
    // the game server (or the request's own handler) did not.
    std::vector<std::string> unrecorded, unanswered, toRecord;
    {
        Engine::ScopedLock lock(mMutexGMRequests);
        // Read under the lock: every request in the table took its intake
        // time before it was put in, so none is later than this. A clock read
        // before the lock would find requests added meanwhile "in the future",
        // and an unsigned difference would make them look ages old.
        const UInt64 now = monotonicMs();
        for (auto it = mGMRequests.begin(); it != mGMRequests.end();) {
            auto current = it++;
            GMRequest& request = *current->second;
            if (now - request.mIntakeMs < timeout) {
                continue;
            }
            const std::string serialID = current->first;
            if (request.mRecorded) {
                unanswered.push_back(serialID);
                if (answerAndRemove(current, GMR_NoServer, kEmptyData)) {
                    toRecord.push_back(serialID);
                }
            } else {
                unrecorded.push_back(serialID);
                answerAndRemove(current, GMR_DBError, kEmptyData);
            }
        }
    }
    for (const auto* list : {&unrecorded, &unanswered}) {
        for (const std::string& serialID : *list) {
            mLogger.error("Request %s not answered in time.", serialID.c_str());
        }
    }
    // Only a recorded request has a record to finish; one whose handler is
    // running is recorded when the handler returns.
    queueRecords(toRecord, GMR_NoServer);
}

bool GMSystem::withRequest(const std::string& serialID, const std::function<void(GMRequest&)>& visit)
{
    Engine::ScopedLock lock(mMutexGMRequests);
    auto it = mGMRequests.find(serialID);
    if (it == mGMRequests.end()) {
        return false;
    }
    visit(*it->second);
    return true;
}

std::shared_ptr<GMRequest> GMSystem::beginHandling(const std::string& serialID)
{
    Engine::ScopedLock lock(mMutexGMRequests);
    auto it = mGMRequests.find(serialID);
    if (it == mGMRequests.end()) {
        return nullptr;
    }
    it->second->mRecorded = true;
    it->second->mHandling = true;
    return it->second;
}

bool GMSystem::endHandling(const std::shared_ptr<GMRequest>& request, bool handled, GMResult& recordResult)
{
    Engine::ScopedLock lock(mMutexGMRequests);
    request->mHandling = false;
    if (request->mAnsweredWhileHandling) {
        // Already answered and out of the table: nothing is sent again. The
        // record says how the handler ended, when it did more than queue a
        // command whose answer can no longer be taken.
        Engine::ScopedLock answerLock(request->mAnswerMutex);
        if (request->mHandlerAnswered) {
            recordResult = request->mHandlerResult;
        } else if (!handled) {
            recordResult = request->mResult;
        } else {
            recordResult = request->mAnsweredResult;
        }
        return true;
    }
    auto it = mGMRequests.find(request->mSerialID);
    if (it == mGMRequests.end() || it->second != request) {
        return false;
    }
    bool answered = false;
    if (!handled) {
        answer(*request, request->mResult, kEmptyData);
        answered = true;
    } else {
        Engine::ScopedLock answerLock(request->mAnswerMutex);
        answered = !request->mConnection;
    }
    if (answered) {
        mGMRequests.erase(it);
    }
    return false;
}

size_t GMSystem::getOpenRequestCount()
{
    Engine::ScopedLock lock(mMutexGMRequests);
    return mGMRequests.size();
}
