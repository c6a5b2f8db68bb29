#ifndef TESTS_PAYMENTTESTDATABASE_H
#define TESTS_PAYMENTTESTDATABASE_H

#include <string>

// A private payment database for one test program, built from the project's
// Sql/payment.sql (so the tests always run the current schema and
// procedures, and never share rows with another program). Owner's thread.
namespace PaymentTestDatabase {

// Creates (or re-creates) the database `name` from Sql/payment.sql. Records
// a test failure and returns false when that fails.
bool create(const std::string& name);
// The same from another script of the project, Sql/<script>.sql (for
// instance "gmlog" for the GM log database).
bool createFromScript(const std::string& name, const std::string& script);
// Drops the database `name`.
void drop(const std::string& name);

}  // namespace PaymentTestDatabase

#endif
