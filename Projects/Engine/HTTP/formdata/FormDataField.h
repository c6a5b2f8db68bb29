#ifndef ENGINE_HTTP_FORMDATA_FORMDATAFIELD_H
#define ENGINE_HTTP_FORMDATA_FORMDATAFIELD_H

#include <cstdint>
#include <string>

#include "HTTP/formdata/FormDataException.h"

namespace FormData {

enum { StoreUploadedFilesInFilesystem = 1, StoreUploadedFilesInMemory = 2 };

// One named part of a multipart body: a text kept in memory, or a file kept in
// a temporary file (or in memory). Owned by the Parser; used on one thread.
// Every misuse raises FormData::Exception.
class Field {
public:
    enum { TextType = 1, FileType = 2 };

    Field();
    // Closes and deletes this field's temporary file, if any.
    virtual ~Field();

    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;

    void SetType(int newType);
    int GetType() const;
    void AcceptSomeData(const char* data, int64_t length);
    void SetTempDir(const std::string& dir) { TempDir = dir; }
    void SetFileName(const std::string& name) { FileName = name; }
    void SetFileContentType(const std::string& contentType) { FileContentType = contentType; }
    void SetUploadedFilesStorage(int where) { WhereToStoreUploadedFiles = where; }

    // A text field's text up to its first zero byte.
    std::string GetTextTypeContent() const;
    std::string GetFileName() const;
    std::string GetFileMimeType() const;
    // A file field stored in memory.
    const char* GetFileContent() const;
    uint64_t GetFileContentSize() const;
    // TempDir "/" TempFile of a file field stored in the file system.
    std::string GetTempFileName() const;

private:
    void openTempFile();

    uint64_t FieldContentLength;
    int WhereToStoreUploadedFiles;
    std::string TempDir;
    std::string TempFile;
    std::string FileContentType;
    std::string FileName;
    int type;
    std::string FieldContent;
    // Descriptor of the temporary file; -1 while none is open.
    int file;
};

}  // namespace FormData

#endif
