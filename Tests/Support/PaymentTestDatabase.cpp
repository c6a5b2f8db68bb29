#include "PaymentTestDatabase.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "TestDatabase.h"

namespace {

std::string schemaPath(const std::string& script)
{
    return std::string(TESTS_SQL_FOLDER) + "/" + script + ".sql";
}

std::string trimRight(const std::string& text)
{
    const size_t end = text.find_last_not_of(" \t\r\n");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// Runs a script written for the command-line client: "DELIMITER x" lines
// change the text that ends a statement, as they do there.
bool runScript(TestDatabase::RawSession& session, std::istream& script)
{
    std::string delimiter = ";";
    std::string statement;
    std::string line;
    while (std::getline(script, line)) {
        if (trimRight(statement).empty() && line.compare(0, 10, "DELIMITER ") == 0) {
            delimiter = trimRight(line.substr(10));
            statement.clear();
            continue;
        }
        statement += line;
        statement += '\n';
        const std::string trimmed = trimRight(statement);
        if (trimmed.size() >= delimiter.size() &&
            trimmed.compare(trimmed.size() - delimiter.size(), delimiter.size(), delimiter) == 0) {
            if (!session.run(trimmed.substr(0, trimmed.size() - delimiter.size()))) {
                return false;
            }
            statement.clear();
        }
    }
    return trimRight(statement).empty() || session.run(statement);
}

}  // namespace

namespace PaymentTestDatabase {

bool create(const std::string& name)
{
    return createFromScript(name, "payment");
}

bool createFromScript(const std::string& name, const std::string& script)
{
    std::ifstream file(schemaPath(script));
    if (!file) {
        ADD_FAILURE() << "cannot read " << schemaPath(script);
        return false;
    }
    {
        TestDatabase::RawSession admin("information_schema");
        if (!admin.ok() || !admin.run("DROP DATABASE IF EXISTS `" + name + "`; CREATE DATABASE `" + name +
                                      "` CHARACTER SET utf8mb4")) {
            return false;
        }
    }
    TestDatabase::RawSession session(name.c_str());
    return session.ok() && runScript(session, file);
}

void drop(const std::string& name)
{
    TestDatabase::RawSession admin("information_schema");
    if (admin.ok()) {
        admin.run("DROP DATABASE IF EXISTS `" + name + "`");
    }
}

}  // namespace PaymentTestDatabase
