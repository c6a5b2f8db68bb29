#ifndef ENGINE_DB_RESULTSETIMPL_H
#define ENGINE_DB_RESULTSETIMPL_H

#include <mysql.h>

#include <type_traits>
#include <vector>

#include "Database.h"
#include "Types.h"

namespace Engine {
namespace DB {

// The current result of a statement, bound column by column into the
// statement's result buffer. Used by the connection's thread; takes no lock.
class ResultSetImpl {
public:
    ResultSetImpl(MYSQL_STMT* statement, char* buffer, Int32 bufferSize);
    ~ResultSetImpl();

    ResultSetImpl(const ResultSetImpl&) = delete;
    ResultSetImpl& operator=(const ResultSetImpl&) = delete;

    // Forgets the bound result; called whenever the statement moves on.
    void reset();
    // The current result has been fetched to the client.
    bool isStored() const { return mStored; }

    // `decimalsAsText`: DECIMAL columns are bound as their text.
    bool bindResult(bool decimalsAsText);
    bool hasResult() const { return mHasResult; }
    bool hasMoreRow();
    Int32 getFieldNum() const { return mNumOfField; }
    Int32 getRowNum() const { return mNumOfRow; }
    ResultType getFieldType(Int32 col) const;

    Int32 getInteger(Int32 col, Int32 defaultValue) const;
    Int64 getBigInteger(Int32 col, Int64 defaultValue) const;
    float getFloat(Int32 col, float defaultValue) const;
    Int32 getString(Int32 col, char* buffer, Int32 length) const;
    Int32 getBlob(Int32 col, char* buffer, Int32 length) const;
    Int32 getLength(Int32 col) const;

private:
    typedef std::remove_pointer<decltype(MYSQL_BIND::is_null)>::type NullFlag;

    // The bound column at col on a current row, or null for a bad index, a
    // NULL value or when no row is current.
    const MYSQL_BIND* valueAt(Int32 col) const;
    // Bytes of a text or blob value held in the bound buffer.
    Int32 heldLength(const MYSQL_BIND* bind) const;

    MYSQL_STMT* mStatement;
    MYSQL_RES* mMetaData;
    MYSQL_FIELD* mFields;
    std::vector<MYSQL_BIND> mResults;
    char* mResultBuffer;
    Int32 mResultBufferSize;
    Int32 mNumOfField;
    Int32 mNumOfRow;
    bool mHasResult;
    bool mRowValid;
    bool mStored;
};

}  // namespace DB
}  // namespace Engine

#endif
