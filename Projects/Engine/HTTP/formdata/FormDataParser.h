#ifndef ENGINE_HTTP_FORMDATA_FORMDATAPARSER_H
#define ENGINE_HTTP_FORMDATA_FORMDATAPARSER_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "HTTP/formdata/FormDataField.h"

namespace FormData {

// Incremental "multipart/form-data" parser: bytes may be given in any number
// of pieces. Used on one thread. Every problem raises FormData::Exception;
// a parser that has raised is only destroyed.
class Parser {
public:
    enum {
        Status_LookingForStartingBoundary = 1,
        Status_ProcessingHeaders = 2,
        Status_ProcessingContentOfTheField = 3
    };

    Parser();
    // Destroys every field, which deletes their temporary files.
    ~Parser();

    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    void SetContentType(const std::string& contentType);
    void AcceptSomeData(const char* data, int64_t length);

    void SetMaxCollectedDataLength(int64_t max) { MaxDataCollectorLength = max; }
    void SetTempDirForFileUpload(const std::string& dir) { TempDirForFileUpload = dir; }
    void SetUploadedFilesStorage(int where) { WhereToStoreUploadedFiles = where; }

    // The fields by name; they stay owned by the parser and die with it.
    std::map<std::string, Field*> GetFieldsMap() const;

private:
    void processData();
    bool lookForStartingBoundary();
    bool processHeaders();
    bool processContent();
    void parseHeaderBlock(const std::string& headers);

    int WhereToStoreUploadedFiles;
    std::map<std::string, std::unique_ptr<Field>> Fields;
    std::string TempDirForFileUpload;
    int CurrentStatus;
    std::string Boundary;
    std::string ProcessingFieldName;
    // Bytes received and not yet consumed.
    std::string DataCollector;
    int64_t MaxDataCollectorLength;
};

}  // namespace FormData

#endif
