#ifndef ENGINE_TABFILE_H
#define ENGINE_TABFILE_H

#include "Types.h"

namespace Engine {

class TabFileImpl;

// A tab-separated text table whose first non-empty line is a header (only
// its cell count is kept). Used by one thread at a time.
class TabFile {
public:
    TabFile();
    ~TabFile();

    TabFile(const TabFile&) = delete;
    TabFile& operator=(const TabFile&) = delete;

    // Appends the file's rows to what the object holds; false when the file
    // cannot be opened or read to its end (a directory, an I/O error, no
    // memory): the object is then unchanged and lastError says why. Never
    // throws.
    bool load(const char* path);
    // Why the last load failed ("" after a load that worked).
    const char* lastError() const;
    void close();
    Int32 rowNum() const;
    Int32 colNum() const;

    // The cell's text (valid while the rows are held), or defaultValue when
    // the row or column is outside the table or the cell is empty.
    const char* getString(Int32 row, Int32 col, const char* defaultValue) const;
    Int32 getInteger(Int32 row, Int32 col, Int32 defaultValue) const;
    float getFloat(Int32 row, Int32 col, float defaultValue) const;

private:
    TabFileImpl* mImpl;
};

}  // namespace Engine

#endif
