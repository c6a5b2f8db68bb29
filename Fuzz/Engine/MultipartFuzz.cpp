// The multipart form-data parser on any content type and body, given whole
// and in pieces, with fields kept in memory or in temporary files. Beyond
// memory safety: a body given in pieces yields the same fields as the same
// body given at once, and no temporary file outlives its parser.
#include <fuzzer/FuzzedDataProvider.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "HTTP/formdata/FormDataException.h"
#include "HTTP/formdata/FormDataParser.h"

namespace {

// What a parse produced: every field as (type, name or text, content), or
// the failure.
struct Outcome {
    // Set only when a FormData::Exception escapes; fields gathered before the throw stay, but runs
    // that failed are never compared.
    bool failed = false;
    // Keyed as the parser's fields map is; the value is {"text", content} for a text field or
    // {"file", file name, MIME type, content} for a file field.
    std::map<std::string, std::vector<std::string>> fields;
    // Paths of the temporary files that existed while the parser lived; checked after parse
    // returns, once the parser is gone.
    std::vector<std::string> tempFiles;
};

const std::string& tempDir()
{
    // Made once per process and shared by every run; if mkdtemp fails, "/tmp" itself is used.
    static const std::string dir = [] {
        char pattern[] = "/tmp/fuzz-multipart-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// With no pieces the body goes in one call; otherwise the piece sizes repeat in turn and the last
// is cut to what remains, so a 10-byte body with pieces {3, 4} is fed as 3, 4 and 3 bytes.
Outcome parse(const std::string& contentType, const std::string& body, int storage, int64_t limit,
              const std::vector<size_t>& pieces)
{
    Outcome outcome;
    FormData::Parser parser;
    parser.SetTempDirForFileUpload(tempDir());
    parser.SetUploadedFilesStorage(storage);
    parser.SetMaxCollectedDataLength(limit);
    try {
        parser.SetContentType(contentType);
        size_t at = 0;
        // An empty body makes no AcceptSomeData call at all.
        for (size_t i = 0; at < body.size(); ++i) {
            size_t length = pieces.empty() ? body.size() : pieces[i % pieces.size()];
            if (length > body.size() - at) {
                length = body.size() - at;
            }
            parser.AcceptSomeData(body.data() + at, static_cast<int64_t>(length));
            at += length;
        }
        // Fields and file contents are read here, while the parser still exists, because after
        // return their files are expected to be gone.
        for (const auto& entry : parser.GetFieldsMap()) {
            FormData::Field* field = entry.second;
            std::vector<std::string>& seen = outcome.fields[entry.first];
            if (field->GetType() == FormData::Field::TextType) {
                seen = {"text", field->GetTextTypeContent()};
            } else if (storage == FormData::StoreUploadedFilesInMemory) {
                seen = {"file", field->GetFileName(), field->GetFileMimeType(),
                        std::string(field->GetFileContent() ? field->GetFileContent() : "",
                                    static_cast<size_t>(field->GetFileContentSize()))};
            } else {
                // A file field that received no byte has no file yet (its
                // name is then the bare directory).
                const std::string path = field->GetTempFileName();
                const bool exists = path.back() != '/' && access(path.c_str(), F_OK) == 0;
                seen = {"file", field->GetFileName(), field->GetFileMimeType(), exists ? readFile(path) : ""};
                if (exists) {
                    outcome.tempFiles.push_back(path);
                }
            }
        }
    } catch (const FormData::Exception& e) {
        outcome.failed = true;
        (void)e.GetError();
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const int storage =
        input.ConsumeBool() ? FormData::StoreUploadedFilesInMemory : FormData::StoreUploadedFilesInFilesystem;
    // Either a generous cap or one of 0 to 4096 bytes, so the collected-data limit is often
    // reached mid-body.
    const int64_t limit = input.ConsumeBool() ? 20480 : input.ConsumeIntegralInRange<int64_t>(0, 4096);
    std::vector<size_t> pieces;
    const int pieceCount = input.ConsumeIntegralInRange<int>(1, 4);
    for (int i = 0; i < pieceCount; ++i) {
        // Pieces of 1 to 64 bytes, so boundaries and headers are split across calls.
        pieces.push_back(input.ConsumeIntegralInRange<size_t>(1, 64));
    }
    std::string contentType;
    if (input.ConsumeBool()) {
        // Half of the runs get a well-formed multipart type with a fuzzed boundary; the rest get
        // any text.
        contentType = "multipart/form-data; boundary=" + input.ConsumeRandomLengthString(40);
    } else {
        contentType = input.ConsumeRandomLengthString(120);
    }
    const std::string body = input.ConsumeRemainingBytesAsString();

    // Two separate parsers with the same settings; only the way the body is cut differs.
    const Outcome whole = parse(contentType, body, storage, limit, {});
    const Outcome piecewise = parse(contentType, body, storage, limit, pieces);
    if (!whole.failed && !piecewise.failed) {
        FUZZ_CHECK(whole.fields == piecewise.fields);
    }
    // Both parsers are destroyed by now, so any file they left behind fails here.
    for (const std::string& path : whole.tempFiles) {
        FUZZ_CHECK(access(path.c_str(), F_OK) != 0);
    }
    for (const std::string& path : piecewise.tempFiles) {
        FUZZ_CHECK(access(path.c_str(), F_OK) != 0);
    }
    return 0;
}
