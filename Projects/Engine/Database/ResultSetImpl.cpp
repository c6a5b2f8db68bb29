/*
 * Reads a prepared statement's result through one caller-supplied buffer, which this class never
 * frees. bindResult lays out a slot for each column in that buffer (value bytes, then an aligned
 * length word, then a null flag), binds the slots, stores the whole result on the client and
 * fetches the first row. Each hasMoreRow call then fetches the next row into the same slots, which
 * the typed getters copy out of. bindResult must therefore come first, the first row is already
 * current when it returns, and each fetch overwrites the values of the row before it.
 */
#include "Database/ResultSetImpl.h"

#include <algorithm>
#include <cstring>

namespace Engine {
namespace DB {

namespace {

// Length words are aligned for the library, which writes them as
// unsigned long through the binding.
UInt64 alignUp(UInt64 position)
{
    // Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
    return (position + 7u) & ~static_cast<UInt64>(7u);
}

// Size of the value buffer of a column, or -1 for a type that is not read.
Int64 valueSize(const MYSQL_FIELD& field, bool decimalsAsText)
{
    switch (field.type) {
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_FLOAT:
        return 4;
    case MYSQL_TYPE_LONGLONG:
        return 8;
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
        // Text and blob columns get their declared maximum length, so a column whose declared
        // length does not fit in the buffer makes bindResult fail.
        return static_cast<Int64>(field.length);
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        // Read as its decimal text (digits, sign and point) when asked for.
        return decimalsAsText ? static_cast<Int64>(field.length) : -1;
    default:
        return -1;
    }
}

bool isDecimal(enum_field_types type)
{
    return type == MYSQL_TYPE_DECIMAL || type == MYSQL_TYPE_NEWDECIMAL;
}

bool isText(enum_field_types type)
{
    return type == MYSQL_TYPE_BLOB || type == MYSQL_TYPE_VAR_STRING || type == MYSQL_TYPE_STRING;
}

}  // namespace

ResultSetImpl::ResultSetImpl(MYSQL_STMT* statement, char* buffer, Int32 bufferSize)
    : mStatement(statement), mMetaData(nullptr), mFields(nullptr), mResultBuffer(buffer), mResultBufferSize(bufferSize),
      mNumOfField(0), mNumOfRow(0), mHasResult(false), mRowValid(false), mStored(false)
{}

ResultSetImpl::~ResultSetImpl()
{
    reset();
}

void ResultSetImpl::reset()
{
    if (mMetaData) {
        mysql_free_result(mMetaData);
        mMetaData = nullptr;
    }
    mFields = nullptr;
    mResults.clear();
    mNumOfField = 0;
    mNumOfRow = 0;
    mHasResult = false;
    mRowValid = false;
    mStored = false;
}

bool ResultSetImpl::bindResult(bool decimalsAsText)
{
    // Clears any earlier binding first, so a second call starts from an empty state instead of
    // adding to the old columns.
    reset();
    unsigned int fieldCount = mysql_stmt_field_count(mStatement);
    if (fieldCount == 0) {
        // The status result of a procedure call, or a statement without rows.
        return true;
    }

    mMetaData = mysql_stmt_result_metadata(mStatement);
    // On this or any later failure mStored stays false and no row is current, so hasMoreRow and
    // every getter report nothing; metadata already taken is freed by the next reset.
    if (!mMetaData) {
        return false;
    }
    mFields = mysql_fetch_fields(mMetaData);
    if (!mFields) {
        return false;
    }

    mResults.assign(fieldCount, MYSQL_BIND());
    UInt64 position = 0;
    for (unsigned int i = 0; i < fieldCount; ++i) {
        Int64 size = valueSize(mFields[i], decimalsAsText);
        if (size < 0) {
            return false;
        }
        // With an 8-byte unsigned long, a LONG first column has its value at 0, its length word at
        // alignUp(4) = 8 and its null flag at 16, and the next column starts at 16 +
        // sizeof(NullFlag). Values are not aligned, so the getters copy them out with memcpy.
        UInt64 valueAt = position;
        UInt64 lengthAt = alignUp(valueAt + static_cast<UInt64>(size));
        UInt64 nullAt = lengthAt + sizeof(unsigned long);
        position = nullAt + sizeof(NullFlag);
        if (position > static_cast<UInt64>(mResultBufferSize)) {
            return false;
        }
        MYSQL_BIND& bind = mResults[i];
        // A decimal (the type of SUM over integers) arrives as its text.
        bind.buffer_type = isDecimal(mFields[i].type) ? MYSQL_TYPE_STRING : mFields[i].type;
        bind.buffer = mResultBuffer + valueAt;
        bind.buffer_length = static_cast<unsigned long>(size);
        bind.length = reinterpret_cast<unsigned long*>(mResultBuffer + lengthAt);
        bind.is_null = reinterpret_cast<NullFlag*>(mResultBuffer + nullAt);
        // Sets how getBigInteger widens a LONG: an unsigned 0xFFFFFFFF gives 4294967295, and a
        // signed one gives -1.
        bind.is_unsigned = (mFields[i].flags & UNSIGNED_FLAG) != 0;
    }
    mNumOfField = static_cast<Int32>(fieldCount);

    if (mysql_stmt_bind_result(mStatement, mResults.data())) {
        return false;
    }
    // Buffering every row on the client is what makes mysql_stmt_num_rows valid below.
    if (mysql_stmt_store_result(mStatement)) {
        return false;
    }
    mStored = true;
    mNumOfRow = static_cast<Int32>(mysql_stmt_num_rows(mStatement));
    // The first row is fetched here. mHasResult tells whether the set had any row, and the caller
    // reads that row before its first hasMoreRow call.
    mHasResult = hasMoreRow();
    return true;
}

bool ResultSetImpl::hasMoreRow()
{
    if (!mStored || mNumOfField == 0) {
        return false;
    }
    // A value longer than its buffer still makes a row; the getters read the
    // part that fits.
    int status = mysql_stmt_fetch(mStatement);
    // Any other status, whether the end of the rows or an error, leaves no current row, so the
    // getters return their defaults.
    mRowValid = status == 0 || status == MYSQL_DATA_TRUNCATED;
    return mRowValid;
}

ResultType ResultSetImpl::getFieldType(Int32 col) const
{
    if (col < 0 || col >= mNumOfField) {
        return RT_Unknown;
    }
    // The type comes from the server's metadata, not the binding, so a decimal read as text still
    // reports RT_Decimal.
    switch (mFields[col].type) {
    case MYSQL_TYPE_LONG:
        return RT_Integer;
    case MYSQL_TYPE_LONGLONG:
        return RT_BigInteger;
    case MYSQL_TYPE_FLOAT:
        return RT_Float;
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
        return RT_String;
    case MYSQL_TYPE_BLOB:
        return RT_Blob;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        return RT_Decimal;
    default:
        return RT_Unknown;
    }
}

const MYSQL_BIND* ResultSetImpl::valueAt(Int32 col) const
{
    if (!mRowValid || col < 0 || col >= mNumOfField) {
        return nullptr;
    }
    const MYSQL_BIND* bind = &mResults[static_cast<size_t>(col)];
    // A SQL NULL gives null here, so each getter answers it with its default.
    if (*bind->is_null) {
        return nullptr;
    }
    return bind;
}

Int32 ResultSetImpl::heldLength(const MYSQL_BIND* bind) const
{
    // A truncated value reports its full length; only the bound part exists.
    unsigned long length = std::min(*bind->length, bind->buffer_length);
    // A 300-byte value in a 255-byte slot gives 255.
    return static_cast<Int32>(length);
}

Int32 ResultSetImpl::getInteger(Int32 col, Int32 defaultValue) const
{
    const MYSQL_BIND* bind = valueAt(col);
    if (!bind) {
        return defaultValue;
    }
    if (bind->buffer_type == MYSQL_TYPE_LONG) {
        UInt32 value;
        // The 32-bit pattern comes back unchanged, so signed and unsigned columns give the same
        // bits.
        memcpy(&value, bind->buffer, sizeof(value));
        return static_cast<Int32>(value);
    }
    if (bind->buffer_type == MYSQL_TYPE_LONGLONG) {
        UInt64 value;
        memcpy(&value, bind->buffer, sizeof(value));
        // A 64-bit value keeps only its low 32 bits: 0x100000005 gives 5.
        return static_cast<Int32>(static_cast<UInt32>(value));
    }
    return defaultValue;
}

Int64 ResultSetImpl::getBigInteger(Int32 col, Int64 defaultValue) const
{
    const MYSQL_BIND* bind = valueAt(col);
    if (!bind) {
        return defaultValue;
    }
    if (bind->buffer_type == MYSQL_TYPE_LONG) {
        if (bind->is_unsigned) {
            UInt32 value;
            memcpy(&value, bind->buffer, sizeof(value));
            return static_cast<Int64>(value);
        }
        Int32 value;
        memcpy(&value, bind->buffer, sizeof(value));
        return static_cast<Int64>(value);
    }
    if (bind->buffer_type == MYSQL_TYPE_LONGLONG) {
        Int64 value;
        memcpy(&value, bind->buffer, sizeof(value));
        return value;
    }
    return defaultValue;
}

float ResultSetImpl::getFloat(Int32 col, float defaultValue) const
{
    const MYSQL_BIND* bind = valueAt(col);
    if (!bind || bind->buffer_type != MYSQL_TYPE_FLOAT) {
        return defaultValue;
    }
    float value;
    memcpy(&value, bind->buffer, sizeof(value));
    return value;
}

Int32 ResultSetImpl::getString(Int32 col, char* buffer, Int32 length) const
{
    const MYSQL_BIND* bind = valueAt(col);
    if (!bind || !isText(bind->buffer_type) || !buffer || length <= 0) {
        return 0;
    }
    Int32 valueLength = heldLength(bind);
    // Leaves room for the terminator. With length 4, a 10-byte value copies 3 bytes and returns 4,
    // a 4-byte value also returns 4, and a 3-byte value returns 3, so a return equal to length
    // means the text did not fit.
    Int32 copied = std::min(valueLength, length - 1);
    memcpy(buffer, bind->buffer, static_cast<size_t>(copied));
    buffer[copied] = '\0';
    return std::min(valueLength, length);
}

Int32 ResultSetImpl::getLength(Int32 col) const
{
    const MYSQL_BIND* bind = valueAt(col);
    if (!bind || !isText(bind->buffer_type)) {
        return 0;
    }
    // This is the bound part, not the server's full length, so it is never larger than the
    // column's slot.
    return heldLength(bind);
}

Int32 ResultSetImpl::getBlob(Int32 col, char* buffer, Int32 length) const
{
    const MYSQL_BIND* bind = valueAt(col);
    if (!bind || !isText(bind->buffer_type) || !buffer || length <= 0) {
        return 0;
    }
    // No terminator is written; the result is the number of bytes copied.
    Int32 copied = std::min(heldLength(bind), length);
    memcpy(buffer, bind->buffer, static_cast<size_t>(copied));
    return copied;
}

}  // namespace DB
}  // namespace Engine
