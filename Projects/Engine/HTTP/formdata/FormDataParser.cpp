/*
 * Splits a multipart/form-data body into named fields while its bytes arrive in pieces. Bytes are
 * appended to DataCollector, and processData runs a three-state machine: find a boundary, read a
 * header block, pass content to the field. It consumes bytes from the front of the collector until
 * a state needs more. Each header block creates a fresh Field in Fields, and content is streamed
 * into that field through Field::AcceptSomeData. SetContentType must be called first, since it
 * supplies the boundary every state searches for.
 */
#include "HTTP/formdata/FormDataParser.h"

namespace FormData {

namespace {
const char* const kMultipartPrefix = "multipart/form-data;";
const char* const kBoundaryKey = "boundary=";
const char* const kDisposition = "Content-Disposition: form-data;";
const char* const kNameKey = "name=\"";
const char* const kFileNameKey = "filename=\"";
const char* const kContentTypeKey = "Content-Type: ";
const char* const kHeaderEnd = "\r\n\r\n";
// Caps the bytes not yet consumed, 16 MiB unless SetMaxCollectedDataLength changes it.
const int64_t kDefaultMaxCollector = 16 * 1024 * 1024;

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}
}  // namespace

Parser::Parser()
    : WhereToStoreUploadedFiles(StoreUploadedFilesInFilesystem), CurrentStatus(Status_LookingForStartingBoundary),
      MaxDataCollectorLength(kDefaultMaxCollector)
{}

Parser::~Parser() = default;

void Parser::SetContentType(const std::string& contentType)
{
    // The prefix must match exactly, case and semicolon included.
    if (contentType.compare(0, std::string(kMultipartPrefix).size(), kMultipartPrefix) != 0) {
        throw Exception("Content type is not \"multipart/form-data\"\nIt is " + quoted(contentType));
    }
    size_t at = contentType.find(kBoundaryKey);
    if (at == std::string::npos) {
        throw Exception("Cannot find boundary in Content-type: " + quoted(contentType));
    }
    // The boundary runs to the end of the content type and gains the two leading dashes of its
    // delimiter lines: "multipart/form-data; boundary=abc" gives "--abc".
    Boundary = "--" + contentType.substr(at + std::string(kBoundaryKey).size());
}

void Parser::AcceptSomeData(const char* data, int64_t length)
{
    // Boundary is never empty once SetContentType has succeeded, since it always starts with "--".
    if (Boundary.empty()) {
        throw Exception("Accepting data, but content type was not set.");
    }
    if (length > 0) {
        DataCollector.append(data, static_cast<size_t>(length));
    }
    // The limit is checked after appending and before parsing, so a single piece longer than the
    // limit raises even if it could have been consumed.
    if (static_cast<int64_t>(DataCollector.size()) > MaxDataCollectorLength) {
        throw Exception("Maximum data collector length reached.");
    }
    processData();
}

std::map<std::string, Field*> Parser::GetFieldsMap() const
{
    std::map<std::string, Field*> fields;
    for (const auto& entry : Fields) {
        fields[entry.first] = entry.second.get();
    }
    return fields;
}

void Parser::processData()
{
    for (;;) {
        bool goOn = false;
        // Each step returns true after moving to the next state, so one call can run through
        // several fields.
        switch (CurrentStatus) {
        case Status_LookingForStartingBoundary:
            goOn = lookForStartingBoundary();
            break;
        case Status_ProcessingHeaders:
            goOn = processHeaders();
            break;
        case Status_ProcessingContentOfTheField:
            goOn = processContent();
            break;
        default:
            break;
        }
        if (!goOn) {
            return;
        }
    }
}

bool Parser::lookForStartingBoundary()
{
    size_t at = DataCollector.find(Boundary);
    if (at == std::string::npos) {
        return false;
    }
    // Drops any preamble together with the boundary. The CR LF after the boundary stays and ends
    // up at the start of the next header block.
    DataCollector.erase(0, at + Boundary.size());
    CurrentStatus = Status_ProcessingHeaders;
    return true;
}

bool Parser::processHeaders()
{
    size_t at = DataCollector.find(kHeaderEnd);
    if (at == std::string::npos) {
        return false;
    }
    // The header block is everything before the blank line; the bytes after it begin the field's
    // content.
    parseHeaderBlock(DataCollector.substr(0, at));
    DataCollector.erase(0, at + std::string(kHeaderEnd).size());
    CurrentStatus = Status_ProcessingContentOfTheField;
    return true;
}

bool Parser::processContent()
{
    size_t at = DataCollector.find(Boundary);
    int64_t n;
    if (at != std::string::npos) {
        // The CR LF before the boundary belongs to the delimiter, not the content.
        n = static_cast<int64_t>(at) - 2;
    } else {
        // Keep back enough bytes to hold a boundary split across pieces.
        n = static_cast<int64_t>(DataCollector.size()) - static_cast<int64_t>(Boundary.size()) - 2;
    }
    // With boundary "--abc" and 100 bytes holding no boundary, 93 bytes go to the field and 7
    // stay, enough to hold a CR LF and the boundary. With the boundary at offset 50, bytes 0 to 47
    // go to the field, and the CR LF at 48 is left for lookForStartingBoundary to drop.
    if (n > 0) {
        // parseHeaderBlock created this entry under ProcessingFieldName before the state changed
        // to content.
        Fields[ProcessingFieldName]->AcceptSomeData(DataCollector.data(), n);
        DataCollector.erase(0, static_cast<size_t>(n));
    }
    if (at == std::string::npos) {
        return false;
    }
    // Returning to the boundary search consumes the delimiter just found and then moves on to the
    // next header block.
    CurrentStatus = Status_LookingForStartingBoundary;
    return true;
}

void Parser::parseHeaderBlock(const std::string& headers)
{
    // Header text is matched exactly, case included.
    if (headers.find(kDisposition) == std::string::npos) {
        throw Exception("Accepted headers of field does not contain \"Content-Disposition: form-data;\"\n"
                        "The headers are: " +
                        quoted(headers));
    }
    size_t nameAt = headers.find(kNameKey);
    if (nameAt == std::string::npos) {
        throw Exception("Accepted headers of field does not contain \"name=\".\nThe headers are: " + quoted(headers));
    }
    nameAt += std::string(kNameKey).size();
    size_t nameEnd = headers.find('"', nameAt);
    if (nameEnd == std::string::npos) {
        throw Exception("Cannot find closing quote of \"name=\" attribute.\nThe headers are: " + quoted(headers));
    }
    // The name is taken as it stands, up to the next quote; no escapes are undone.
    ProcessingFieldName = headers.substr(nameAt, nameEnd - nameAt);

    // A repeated name replaces the earlier field, and with it its temporary file.
    std::unique_ptr<Field>& field = Fields[ProcessingFieldName];
    field.reset(new Field());

    size_t fileNameAt = headers.find(kFileNameKey);
    // Without a filename attribute the field is text, and it never gets the temp directory or the
    // storage setting.
    if (fileNameAt == std::string::npos) {
        field->SetType(Field::TextType);
        return;
    }
    field->SetType(Field::FileType);
    field->SetTempDir(TempDirForFileUpload);
    field->SetUploadedFilesStorage(WhereToStoreUploadedFiles);
    fileNameAt += std::string(kFileNameKey).size();
    size_t fileNameEnd = headers.find('"', fileNameAt);
    if (fileNameEnd == std::string::npos) {
        throw Exception("Cannot find closing quote of \"filename=\" attribute.\nThe headers are: " + quoted(headers));
    }
    field->SetFileName(headers.substr(fileNameAt, fileNameEnd - fileNameAt));

    size_t typeAt = headers.find(kContentTypeKey);
    if (typeAt != std::string::npos) {
        typeAt += std::string(kContentTypeKey).size();
        // The type ends at the first space, CR or LF, or at the end of the block: "Content-Type:
        // image/png" gives "image/png". Without this header the field's type stays empty.
        size_t typeEnd = headers.find_first_of(" \r\n", typeAt);
        field->SetFileContentType(
            headers.substr(typeAt, typeEnd == std::string::npos ? std::string::npos : typeEnd - typeAt));
    }
}

}  // namespace FormData
