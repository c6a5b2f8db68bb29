#ifndef ENGINE_OWNEDHANDLE_H
#define ENGINE_OWNEDHANDLE_H

#include <memory>

namespace Engine {

// Deleter for the handles that end with release() instead of delete: a
// database connection, a statement, a result set, an HTTP connection handed
// to the application. Held in an Owned<T>, a handle is released exactly once,
// on every path, when its owner lets go of it:
//   Engine::DB::OwnedStatement statement(database->prepareStatement(sql));
// Interfaces that the design gives raw pointers keep them; whoever takes such
// a pointer over puts it into an Owned<T> at once, and hands it on with
// release() of the unique_ptr (which gives up ownership without releasing the
// handle).
struct Releaser {
    template <typename T>
    void operator()(T* handle) const
    {
        if (handle != nullptr) {
            handle->release();
        }
    }
};

template <typename T>
using Owned = std::unique_ptr<T, Releaser>;

namespace DB {
class Database;
class Statement;
class ResultSet;

using Engine::Releaser;
// Locals end in reverse order of declaration: declared connection, then
// statement, then result set, a result set is released before its statement
// and a statement before its connection.
typedef Owned<Database> OwnedDatabase;
typedef Owned<Statement> OwnedStatement;
typedef Owned<ResultSet> OwnedResultSet;
}  // namespace DB

namespace HTTP {
class HttpConnection;

// A connection handle the application owns until it is answered: releasing it
// lets the connection read its next request (or close).
typedef Owned<HttpConnection> OwnedHttpConnection;
}  // namespace HTTP

}  // namespace Engine

#endif
