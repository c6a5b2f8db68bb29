#include "TabFile.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "StringUtils.h"
#include "TabFileImpl.h"

namespace Engine {

bool TabFileImpl::load(const char* path)
{
    if (path == nullptr) {
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        return false;
    }

    std::string noCr = StringUtils::customRemove(content, '\r');
    std::vector<std::string> lines;
    StringUtils::splitString(noCr, "\n", lines);

    // Each file starts with its header line; its rows append to those held.
    bool haveHeader = false;
    for (const std::string& line : lines) {
        if (line.empty()) {
            continue;
        }
        std::vector<std::string> cells;
        StringUtils::splitString(line, "\t", cells);
        if (!haveHeader) {
            mColNum = static_cast<Int32>(cells.size());
            haveHeader = true;
            continue;
        }
        mValues.push_back(std::move(cells));
    }
    mRowNum = static_cast<Int32>(mValues.size());
    return true;
}

void TabFileImpl::close()
{
    mValues.clear();
    mRowNum = 0;
    mColNum = 0;
}

const std::string* TabFileImpl::cell(Int32 row, Int32 col) const
{
    if (row < 0 || row >= mRowNum || col < 0) {
        return nullptr;
    }
    const std::vector<std::string>& cells = mValues[static_cast<size_t>(row)];
    if (static_cast<size_t>(col) >= cells.size() || cells[static_cast<size_t>(col)].empty()) {
        return nullptr;
    }
    return &cells[static_cast<size_t>(col)];
}

TabFile::TabFile() : mImpl(createImpl<TabFileImpl>()) {}

TabFile::~TabFile()
{
    delete mImpl;
}

bool TabFile::load(const char* path)
{
    return mImpl->load(path);
}

void TabFile::close()
{
    mImpl->close();
}

Int32 TabFile::rowNum() const
{
    return mImpl->mRowNum;
}

Int32 TabFile::colNum() const
{
    return mImpl->mColNum;
}

const char* TabFile::getString(Int32 row, Int32 col, const char* defaultValue) const
{
    const std::string* cell = mImpl->cell(row, col);
    return cell ? cell->c_str() : defaultValue;
}

Int32 TabFile::getInteger(Int32 row, Int32 col, Int32 defaultValue) const
{
    const std::string* cell = mImpl->cell(row, col);
    return cell ? atoi(cell->c_str()) : defaultValue;
}

float TabFile::getFloat(Int32 row, Int32 col, float defaultValue) const
{
    const std::string* cell = mImpl->cell(row, col);
    return cell ? static_cast<float>(atof(cell->c_str())) : defaultValue;
}

}  // namespace Engine
