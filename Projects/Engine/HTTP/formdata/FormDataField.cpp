/*
 * Stores the bytes of one multipart field as they arrive. A text field grows an in-memory string
 * kept with one zero byte after its content. A file field goes either to memory or to a temporary
 * file under TempDir, created on the first write and kept open until the field is destroyed, which
 * also deletes it. SetType must be called before any data is given; the getters check the type and
 * the storage choice and raise FormData::Exception on a mismatch.
 */
#include "HTTP/formdata/FormDataField.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace FormData {

namespace {
const char* const kTempFilePrefix = "FormData_Temp_";
// Names are probed from 1 up; the bound only stops a directory full of our
// names from turning into an endless loop.
const unsigned kMaxTempFileProbes = 1000000;
}  // namespace

// No type (0) until SetType, file-system storage by default, and no descriptor open.
Field::Field() : FieldContentLength(0), WhereToStoreUploadedFiles(StoreUploadedFilesInFilesystem), type(0), file(-1) {}

Field::~Field()
{
    // Only a file this field created and opened is deleted; a name whose open failed is left
    // alone.
    if (file >= 0) {
        ::close(file);
        ::unlink((TempDir + "/" + TempFile).c_str());
    }
}

void Field::SetType(int newType)
{
    // Only 1 and 2 are accepted, so type is always 0, 1 or 2.
    if (newType != TextType && newType != FileType) {
        throw Exception("Trying to set type of field, but type is incorrect.");
    }
    type = newType;
}

int Field::GetType() const
{
    if (type == 0) {
        throw Exception("Trying to get type of field, but no type was set.");
    }
    return type;
}

// The file is created exclusively (never an existing file, never through a
// link) and readable by this user only: the directory is shared with others.
void Field::openTempFile()
{
    // Tries FormData_Temp_1, FormData_Temp_2 and so on, and takes the first name that does not
    // exist yet. If every probe finds an existing file, TempFile stays empty and file stays -1.
    for (unsigned n = 1; n <= kMaxTempFileProbes; ++n) {
        std::string name = kTempFilePrefix + std::to_string(n);
        std::string path = TempDir + "/" + name;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            TempFile = name;
            file = fd;
            return;
        }
        // Any error other than an existing name stops probing. TempFile is set so later calls do
        // not probe again, but file stays -1, which AcceptSomeData reports as a write failure.
        if (errno != EEXIST) {
            TempFile = name;
            return;
        }
    }
}

void Field::AcceptSomeData(const char* data, int64_t length)
{
    // A negative length is treated as no data.
    if (length < 0) {
        length = 0;
    }
    if (type == TextType) {
        // Cuts off the zero byte added by the previous call, appends, then adds the zero byte
        // again: after "ab" then "c" the string holds "abc" plus a zero byte, and the length is 3.
        FieldContent.resize(FieldContentLength);
        FieldContent.append(data, static_cast<size_t>(length));
        FieldContentLength += static_cast<uint64_t>(length);
        FieldContent.push_back('\0');
        return;
    }
    if (type != FileType) {
        throw Exception("Trying to AcceptSomeData but no type was set.");
    }
    if (WhereToStoreUploadedFiles == StoreUploadedFilesInMemory) {
        FieldContent.append(data, static_cast<size_t>(length));
        FieldContentLength += static_cast<uint64_t>(length);
        return;
    }
    // The Parser sets TempDir on file fields; it must be set before file data reaches the file
    // system.
    if (TempDir.empty()) {
        throw Exception("Trying to AcceptSomeData for a file but no TempDir is set.");
    }
    // Only the first piece opens the temporary file; later pieces reuse the descriptor.
    if (file < 0 && TempFile.empty()) {
        openTempFile();
    }
    const std::string path = TempDir + "/" + TempFile;
    if (file < 0) {
        throw Exception("Cannot write to file " + path);
    }
    int64_t written = 0;
    // Loops because write may take fewer bytes than asked. An interrupted call is retried, while
    // an error or a zero-byte write raises.
    while (written < length) {
        ssize_t n = ::write(file, data + written, static_cast<size_t>(length - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw Exception("Cannot write to file " + path);
        }
        written += n;
    }
}

std::string Field::GetTextTypeContent() const
{
    if (type == 0) {
        throw Exception("Trying to get text content of the field, but no type was set.");
    }
    if (type != TextType) {
        throw Exception("Trying to get content of the field, but the type is not text.");
    }
    // The text ends at its first zero byte, as a C string would.
    return std::string(FieldContent.c_str());
}

std::string Field::GetFileName() const
{
    if (type == 0) {
        throw Exception("Trying to get file name, but no type was set.");
    }
    if (type != FileType) {
        throw Exception("Trying to get file name, but the type is not file.");
    }
    return FileName;
}

std::string Field::GetFileMimeType() const
{
    if (type == 0) {
        throw Exception("Trying to get mime type of file, but no type was set.");
    }
    if (type != FileType) {
        throw Exception("Trying to get mime type of the field, but the type is not File.");
    }
    return FileContentType;
}

// Points at the bytes kept in memory. They may contain zero bytes, so take the length from
// GetFileContentSize.
const char* Field::GetFileContent() const
{
    if (type == 0) {
        throw Exception("Trying to get file content, but no type was set.");
    }
    if (type != FileType) {
        throw Exception("Trying to get file content, but the type is not file.");
    }
    // The content lives only in the temporary file, so there is no buffer to return.
    if (WhereToStoreUploadedFiles == StoreUploadedFilesInFilesystem) {
        throw Exception("Trying to get file content, but uploaded files are stored in filesystem.");
    }
    return FieldContent.data();
}

uint64_t Field::GetFileContentSize() const
{
    if (type == 0) {
        throw Exception("Trying to get file content size, but no type was set.");
    }
    if (type != FileType) {
        throw Exception("Trying to get file content size, but the type is not file.");
    }
    if (WhereToStoreUploadedFiles == StoreUploadedFilesInFilesystem) {
        throw Exception("Trying to get file content size, but uploaded files are stored in filesystem.");
    }
    return FieldContentLength;
}

std::string Field::GetTempFileName() const
{
    if (type == 0) {
        throw Exception("Trying to get file temp name, but no type was set.");
    }
    if (type != FileType) {
        throw Exception("Trying to get file temp name, but the type is not file.");
    }
    if (WhereToStoreUploadedFiles == StoreUploadedFilesInMemory) {
        throw Exception("Trying to get file temp name, but uplaoded files are stored in memory.");
    }
    // The path is built from TempDir and TempFile as they stand, whether or not a file was opened.
    return TempDir + "/" + TempFile;
}

}  // namespace FormData
