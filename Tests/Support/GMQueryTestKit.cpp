/*
 * Builds the environment for the GM handler suites. ScratchDatabase copies chosen table structures
 * into a fresh database over one raw session. dmrJson renders a configuration whose GM section
 * points at such databases, and WorkingFolder moves the process into a temporary folder holding
 * those files. createDayTable adds a date-named log table. The session's USE makes later run() and
 * query() calls act on the scratch database.
 */
#include "GMQueryTestKit.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

namespace GMQueryTestKit {

ScratchDatabase::ScratchDatabase(const std::string& name, const std::string& source,
                                 const std::vector<std::string>& tables)
    : mName(name), mSession("")
{
    // Dropping first lets the create succeed even when a database of that name already exists.
    mSession.run("DROP DATABASE IF EXISTS `" + name + "`; CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4");
    for (const std::string& table : tables) {
        // LIKE copies the table's columns and indexes but no rows, so each copy starts empty.
        mSession.run("CREATE TABLE `" + name + "`.`" + table + "` LIKE `" + source + "`.`" + table + "`");
    }
    // Comes last so that unqualified table names in run() and query() resolve in the scratch
    // database.
    mSession.run("USE `" + name + "`");
}

ScratchDatabase::~ScratchDatabase()
{
    mSession.run("DROP DATABASE IF EXISTS `" + mName + "`");
}

bool ScratchDatabase::run(const std::string& sql)
{
    return mSession.run(sql);
}

std::vector<std::vector<std::string>> ScratchDatabase::query(const std::string& sql)
{
    return mSession.query(sql);
}

namespace {

std::string linkJson(const Link& link, bool withServers)
{
    TestDatabase::Settings s = TestDatabase::settings();
    std::ostringstream out;
    out << "{\"Hostname\": \"" << s.host << "\", \"Username\": \"" << s.user << "\", \"Password\": \"" << s.password
        << "\", \"Database\": \"" << link.database << "\", \"Hostport\": " << (link.port ? link.port : s.port);
    // The GM log link is written without a ServerID list; only game and log links carry one.
    if (withServers) {
        out << ", \"ServerID\": [";
        for (size_t i = 0; i < link.serverIDs.size(); ++i) {
            // A separator goes before every ID except the first: IDs {3, 7} give "[3, 7]".
            out << (i ? ", " : "") << link.serverIDs[i];
        }
        out << "]";
    }
    out << "}";
    return out.str();
}

std::string linkList(const std::vector<Link>& links)
{
    std::string text = "[";
    for (size_t i = 0; i < links.size(); ++i) {
        text += (i ? ", " : "") + linkJson(links[i], true);
    }
    return text + "]";
}

}  // namespace

std::string dmrJson(const std::vector<Link>& game, const std::vector<Link>& logNormal, const Link& gmLog, int httpPort,
                    int serverPort, const std::string& key)
{
    std::ostringstream out;
    out << "{\"Server\": {\"MaxClients\": 16, \"ServicePort\": " << serverPort << "},\n"
        << " \"Http\": {\"ServicePort\": " << httpPort << ", \"ValidHost\": []},\n"
        << " \"GM\": {\"WorkerNum\": 1, \"Key\": \"" << key << "\",\n"
        << "  \"GMLogDB\": " << linkJson(gmLog, false) << ",\n"
        << "  \"GameDB\": {\"Database\": " << linkList(game) << ",\n"
        << "   \"Log_Normal\": " << linkList(logNormal) << ", \"Log_Chat\": []}}}\n";
    return out.str();
}

void acceptLocalCallers(std::string& config)
{
    const std::string noCaller = "\"ValidHost\": []";
    // Expects text from dmrJson, which always holds the empty list; std::string::replace throws
    // std::out_of_range when find returns npos.
    config.replace(config.find(noCaller), noCaller.size(), "\"ValidHost\": [\"127.0.0.1\"]");
}

WorkingFolder::WorkingFolder(const std::vector<std::pair<std::string, std::string>>& files)
{
    char current[PATH_MAX];
    // The previous folder is recorded only when getcwd succeeds, and the destructor changes back
    // only in that case.
    if (getcwd(current, sizeof(current))) {
        mPrevious = current;
    }
    // mkdtemp rewrites the XXXXXX in place, so pattern then holds the created path.
    char pattern[] = "/tmp/gmquery-XXXXXX";
    if (!mkdtemp(pattern)) {
        ADD_FAILURE() << "cannot create a temporary folder";
        // On failure mFolder stays empty: no files are written, the folder is not changed and the
        // destructor removes nothing.
        return;
    }
    mFolder = pattern;
    for (const auto& file : files) {
        // The temporary stream closes at the end of the statement, so each file is complete before
        // the process enters the folder.
        std::ofstream(mFolder + "/" + file.first) << file.second;
    }
    if (chdir(mFolder.c_str()) != 0) {
        ADD_FAILURE() << "cannot enter " << mFolder;
    }
}

WorkingFolder::~WorkingFolder()
{
    if (!mPrevious.empty() && chdir(mPrevious.c_str()) != 0) {
        ADD_FAILURE() << "cannot return to " << mPrevious;
    }
    if (!mFolder.empty()) {
        // The single quotes keep the path as one shell argument; the mkdtemp name contains no
        // quote.
        std::string command = "rm -rf '" + mFolder + "'";
        if (system(command.c_str()) != 0) {
            ADD_FAILURE() << "cannot remove " << mFolder;
        }
    }
}

std::string daySuffix(long time)
{
    time_t t = static_cast<time_t>(time);
    struct tm local;
    // Uses the process's time zone, so the suffix follows the local day rather than UTC.
    localtime_r(&t, &local);
    // Room for any int in each field, so the format can never be cut.
    char text[40];
    // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1. Month and day are padded
    // to two digits.
    snprintf(text, sizeof(text), "%d_%02d_%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return text;
}

bool createDayTable(ScratchDatabase& database, long time)
{
    // Names the table "Logs_" plus the suffix and copies its structure from log.LogsTemplate on
    // the same server.
    return database.run("CREATE TABLE `Logs_" + daySuffix(time) + "` LIKE `log`.`LogsTemplate`");
}

}  // namespace GMQueryTestKit
