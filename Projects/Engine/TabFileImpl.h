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

    std::vector<std::vector<std::string>> mValues;
    Int32 mColNum;
    Int32 mRowNum;
};

}  // namespace Engine

#endif
