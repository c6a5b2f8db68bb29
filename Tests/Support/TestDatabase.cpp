#include "TestDatabase.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace TestDatabase {

namespace {

std::string fromEnv(const char* name, const char* fallback)
{
    const char* value = getenv(name);
    return value && *value ? value : fallback;
}

std::string describe(const Settings& s)
{
    return s.user + "@" + s.host + ":" + std::to_string(s.port) +
           " (is the test server running? Scripts/db.sh start, then source <(Scripts/db.sh env))";
}

}  // namespace

Settings settings()
{
    Settings s;
    s.host = fromEnv("DB_HOST", "127.0.0.1");
    s.port = atoi(fromEnv("DB_PORT", "23306").c_str());
    s.user = fromEnv("DB_USER", "corvex");
    s.password = fromEnv("DB_PASSWORD", "corvex-test");
    return s;
}

DatabasePtr connect(const char* database)
{
    Settings s = settings();
    DatabasePtr db(new Engine::DB::Database(s.host.c_str(), s.user.c_str(), s.password.c_str(), database, s.port));
    if (!db->connect()) {
        ADD_FAILURE() << "cannot connect to database " << database << " as " << describe(s) << ": " << db->getError();
        return DatabasePtr();
    }
    return db;
}

RawSession::RawSession(const char* database) : mApi(mysql_init(nullptr))
{
    Settings s = settings();
    if (!mysql_real_connect(mApi, s.host.c_str(), s.user.c_str(), s.password.c_str(), database,
                            static_cast<unsigned int>(s.port), nullptr, CLIENT_MULTI_STATEMENTS)) {
        ADD_FAILURE() << "cannot connect to database " << database << " as " << describe(s) << ": "
                      << mysql_error(mApi);
        mysql_close(mApi);
        mApi = nullptr;
    }
}

RawSession::~RawSession()
{
    if (mApi) {
        mysql_close(mApi);
    }
}

bool RawSession::run(const std::string& sql)
{
    if (!mApi) {
        ADD_FAILURE() << "no session for: " << sql;
        return false;
    }
    if (mysql_real_query(mApi, sql.data(), sql.size()) != 0) {
        ADD_FAILURE() << sql << ": " << mysql_error(mApi);
        return false;
    }
    int status = 0;
    do {
        MYSQL_RES* result = mysql_store_result(mApi);
        if (result) {
            mysql_free_result(result);
        }
        status = mysql_next_result(mApi);
    } while (status == 0);
    if (status > 0) {
        ADD_FAILURE() << sql << ": " << mysql_error(mApi);
        return false;
    }
    return true;
}

std::vector<std::vector<std::string>> RawSession::query(const std::string& sql)
{
    std::vector<std::vector<std::string>> rows;
    if (!mApi) {
        ADD_FAILURE() << "no session for: " << sql;
        return rows;
    }
    if (mysql_real_query(mApi, sql.data(), sql.size()) != 0) {
        ADD_FAILURE() << sql << ": " << mysql_error(mApi);
        return rows;
    }
    MYSQL_RES* result = mysql_store_result(mApi);
    if (result) {
        unsigned int fields = mysql_num_fields(result);
        while (MYSQL_ROW row = mysql_fetch_row(result)) {
            unsigned long* lengths = mysql_fetch_lengths(result);
            std::vector<std::string> values;
            for (unsigned int i = 0; i < fields; ++i) {
                values.push_back(row[i] ? std::string(row[i], lengths[i]) : std::string("NULL"));
            }
            rows.push_back(values);
        }
        mysql_free_result(result);
    } else if (mysql_field_count(mApi) != 0) {
        ADD_FAILURE() << sql << ": " << mysql_error(mApi);
    }
    // Later results of a multi-statement text are read and dropped.
    while (mysql_next_result(mApi) == 0) {
        MYSQL_RES* more = mysql_store_result(mApi);
        if (more) {
            mysql_free_result(more);
        }
    }
    return rows;
}

}  // namespace TestDatabase
