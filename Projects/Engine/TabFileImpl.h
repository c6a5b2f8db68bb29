#ifndef ENGINE_TABFILEIMPL_H
#define ENGINE_TABFILEIMPL_H

#include <string>
#include <vector>

#include "Types.h"

namespace Engine {

class TabFileImpl {
public:
    TabFileImpl() : mColNum(0), mRowNum(0) {}

    bool load(const char* path);
    void close();
    // The cell, or null when it is outside the table or empty.
    const std::string* cell(Int32 row, Int32 col) const;
    // Reads the whole file into `content`; false with mError set on failure.
    bool readFile(const char* path, std::string& content);

    std::vector<std::vector<std::string>> mValues;
    Int32 mColNum;
    Int32 mRowNum;
    std::string mError;
};

}  // namespace Engine

#endif
