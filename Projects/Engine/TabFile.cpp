/*
 * Loads tab-separated text into a table of string cells and reads cells back as text, integer or
 * float, with a default supplied by the caller. TabFile is a thin front over TabFileImpl. load()
 * reads the whole file, drops carriage returns and splits the text on newlines and tabs. The first
 * non-empty line is the header and the remaining lines are appended as rows. Loads accumulate
 * until close() empties the table, and the column count is the header width of the last file
 * loaded that had one. Every getter goes through cell(), so an out-of-range or empty cell yields
 * the caller's default.
 */
#include "TabFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "StringUtils.h"
#include "TabFileImpl.h"

namespace Engine {

bool TabFileImpl::readFile(const char* path, std::string& content)
{
    // Binary mode passes the bytes through unchanged; carriage returns are removed later, in
    // load().
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        mError = std::generic_category().message(errno);
        return false;
    }
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
        content.append(buffer, n);
    }
    // A directory opens, and its first read fails.
    const bool failed = std::ferror(file) != 0;
    // errno is saved before fclose(), which may change it.
    const int error = errno;
    std::fclose(file);
    if (failed) {
        mError = std::generic_category().message(error);
        return false;
    }
    return true;
}

bool TabFileImpl::load(const char* path)
{
    // Cleared first, so lastError() describes only this call.
    mError.clear();
    if (path == nullptr) {
        mError = "no file name";
        return false;
    }
    std::string content;
    if (!readFile(path, content)) {
        return false;
    }

    std::string noCr = StringUtils::customRemove(content, '\r');
    std::vector<std::string> lines;
    StringUtils::splitString(noCr, "\n", lines);

    // Each file starts with its header line; its rows append to those held,
    // once the whole file is read.
    bool haveHeader = false;
    // Starts from the current width, so a file with no non-empty line leaves the column count as
    // it was.
    Int32 colNum = mColNum;
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : lines) {
        // Blank lines, including the one after a trailing newline, never become rows. Rows are not
        // checked against the header width, so a row may be shorter or longer than colNum.
        if (line.empty()) {
            continue;
        }
        std::vector<std::string> cells;
        StringUtils::splitString(line, "\t", cells);
        if (!haveHeader) {
            colNum = static_cast<Int32>(cells.size());
            haveHeader = true;
            continue;
        }
        rows.push_back(std::move(cells));
    }
    mValues.reserve(mValues.size() + rows.size());
    for (std::vector<std::string>& row : rows) {
        mValues.push_back(std::move(row));
    }
    mColNum = colNum;
    // Counts every row held across loads: files with 3 and 2 data rows give 5.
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
    // col is checked against the cells of this row, not against mColNum, because rows can be
    // ragged.
    if (row < 0 || row >= mRowNum || col < 0) {
        return nullptr;
    }
    const std::vector<std::string>& cells = mValues[static_cast<size_t>(row)];
    // An empty cell counts as absent, so every getter returns the default for it.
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
    // Rows are added only once the whole file is in hand, so a failure (no
    // memory, say) leaves the table as it was.
    try {
        return mImpl->load(path);
    } catch (const std::exception& e) {
        // A std::exception, such as a failed allocation, is turned into a false return, and its
        // message becomes lastError().
        mImpl->mError = e.what();
        return false;
    }
}

const char* TabFile::lastError() const
{
    // The pointer stays valid until the next load() rewrites mError.
    return mImpl->mError.c_str();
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
    // Points into the table, which close() frees.
    return cell ? cell->c_str() : defaultValue;
}

Int32 TabFile::getInteger(Int32 row, Int32 col, Int32 defaultValue) const
{
    const std::string* cell = mImpl->cell(row, col);
    // A present but non-numeric cell gives atoi's 0, not the default, and "12abc" reads as 12.
    return cell ? atoi(cell->c_str()) : defaultValue;
}

float TabFile::getFloat(Int32 row, Int32 col, float defaultValue) const
{
    const std::string* cell = mImpl->cell(row, col);
    // Same reading as getInteger, through atof, then narrowed to float.
    return cell ? static_cast<float>(atof(cell->c_str())) : defaultValue;
}

}  // namespace Engine
