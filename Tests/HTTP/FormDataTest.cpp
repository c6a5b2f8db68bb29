/*
 * Drives FormData::Parser and FormData::Field through their public calls only. Each parser test
 * sets a multipart content type, feeds a body through AcceptSomeData in one or many pieces, and
 * then reads the fields back from GetFieldsMap. The helpers build the shared two-part body, turn a
 * thrown FormData::Exception into its message, read a file whole, and test for a path without
 * following links. TempDir gives file-upload tests a fresh directory, so the temporary names the
 * parser picks can be predicted. Exception texts are compared exactly, so a reworded library
 * message must be matched here.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "HTTP/formdata/FormDataParser.h"

namespace {

// Every body below delimits its parts with "--XyZ" and ends with "--XyZ--".
const std::string kType = "multipart/form-data; boundary=XyZ";

std::string twoTextParts()
{
    // The text before the first delimiter and after the closing one is dropped. The CRLF in front
    // of each delimiter belongs to the delimiter, not to the value, while a CRLF inside a value is
    // kept: b becomes "line one\r\nline two".
    return "preamble\r\n"
           "--XyZ\r\n"
           "Content-Disposition: form-data; name=\"a\"\r\n"
           "\r\n"
           "first value\r\n"
           "--XyZ\r\n"
           "Content-Disposition: form-data; name=\"b\"\r\n"
           "\r\n"
           "line one\r\nline two\r\n"
           "--XyZ--\r\n"
           "epilogue";
}

// Only FormData::Exception is caught, so other exception types pass through. A normal return
// yields the marker "(nothing raised)", which tests compare against to show that nothing was
// thrown.
std::string errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const FormData::Exception& error) {
        return error.GetError();
    }
    return "(nothing raised)";
}

std::string readFile(const std::string& path)
{
    // Binary mode returns zero bytes and CRLF pairs exactly as written. A missing file gives an
    // empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool exists(const std::string& path)
{
    struct stat info;
    // lstat counts a symbolic link as existing by itself, without following it to a target that
    // may be absent.
    return ::lstat(path.c_str(), &info) == 0;
}

// A private directory for temporary files, removed with its content.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array rather
        // than a string literal.
        char pattern[] = "/tmp/formdata-test-XXXXXX";
        mPath = ::mkdtemp(pattern);
    }
    // Removes the directory and everything the test or the parser left in it.
    ~TempDir() { std::system(("rm -rf " + mPath).c_str()); }
    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

// The same body is cut into pieces of its whole size and of 1, 2, 7 and 13 bytes, so that
// delimiters and header ends fall across piece edges. Every cut must give the same two values.
TEST(FormDataParser, TextPartsParseAlikeWhateverThePieces)
{
    const std::string body = twoTextParts();
    for (size_t piece : {body.size(), size_t(1), size_t(2), size_t(7), size_t(13)}) {
        SCOPED_TRACE("piece size " + std::to_string(piece));
        FormData::Parser parser;
        parser.SetContentType(kType);
        for (size_t at = 0; at < body.size(); at += piece) {
            // std::min trims the last piece to the bytes that remain. With 13-byte pieces, for
            // example, the last piece is body.size() % 13 bytes long unless that remainder is
            // zero.
            parser.AcceptSomeData(body.data() + at, static_cast<int64_t>(std::min(piece, body.size() - at)));
        }
        auto fields = parser.GetFieldsMap();
        ASSERT_EQ(2u, fields.size());
        EXPECT_EQ("first value", fields["a"]->GetTextTypeContent());
        EXPECT_EQ("line one\r\nline two", fields["b"]->GetTextTypeContent());
    }
}

TEST(FormDataParser, TextEndsAtZeroByteAndRepeatedNameKeepsLastPart)
{
    const char withZero[] = "--XyZ\r\n"
                            "Content-Disposition: form-data; name=\"t\"\r\n\r\n"
                            "ab\0cd\r\n";
    // sizeof(withZero) - 1 keeps the embedded zero byte and drops only the terminator. Building
    // the string from the pointer alone would stop at the zero.
    const std::string body = std::string(withZero, sizeof(withZero) - 1) +
                             "--XyZ\r\n"
                             "Content-Disposition: form-data; name=\"n\"\r\n\r\nold\r\n"
                             "--XyZ\r\n"
                             "Content-Disposition: form-data; name=\"n\"\r\n\r\nnew\r\n"
                             "--XyZ--\r\n";
    FormData::Parser parser;
    parser.SetContentType(kType);
    parser.AcceptSomeData(body.data(), static_cast<int64_t>(body.size()));
    auto fields = parser.GetFieldsMap();
    ASSERT_EQ(2u, fields.size());
    // The text value ends at the zero byte, giving "ab" rather than the five bytes that were sent.
    EXPECT_EQ("ab", fields["t"]->GetTextTypeContent());
    // The second part named n replaces the first in the map, so the map still has two entries.
    EXPECT_EQ("new", fields["n"]->GetTextTypeContent());
}

// The upload goes to FormData_Temp_N inside the directory given by SetTempDirForFileUpload. Here
// _1 is an existing file and _2 is a link, both set up below, so the parser must pass over both
// and create _3.
TEST(FormDataParser, FileFieldGoesToPrivateTempFileRemovedWithParser)
{
    TempDir dir;
    // Holds a zero byte and the start of a delimiter that is not one.
    const char raw[] = "\x89PNG\r\n\x1a\n\0binary\r\n--Xy-ish";
    // The content holds a zero byte and "--Xy", which starts like a delimiter but does not match
    // the boundary. Both must reach the file unchanged.
    const std::string content(raw, sizeof(raw) - 1);
    const std::string body = "--XyZ\r\n"
                             "Content-Disposition: form-data; name=\"up\"; filename=\"pic.png\"\r\n"
                             "Content-Type: image/png\r\n\r\n" +
                             content + "\r\n--XyZ--\r\n";
    // The first name is taken, and the second is a link that must not be followed.
    std::ofstream(dir.path() + "/FormData_Temp_1") << "someone else's";
    const std::string target = dir.path() + "/victim";
    // The link points at a path that does not exist. If that path still does not exist after
    // parsing, nothing was written through the link.
    ASSERT_EQ(0, ::symlink(target.c_str(), (dir.path() + "/FormData_Temp_2").c_str()));

    std::string tempName;
    {
        FormData::Parser parser;
        parser.SetTempDirForFileUpload(dir.path());
        parser.SetContentType(kType);
        parser.AcceptSomeData(body.data(), static_cast<int64_t>(body.size()));
        FormData::Field* field = parser.GetFieldsMap()["up"];
        ASSERT_NE(nullptr, field);
        EXPECT_EQ(FormData::Field::FileType, field->GetType());
        EXPECT_EQ("pic.png", field->GetFileName());
        EXPECT_EQ("image/png", field->GetFileMimeType());
        tempName = field->GetTempFileName();
        EXPECT_EQ(dir.path() + "/FormData_Temp_3", tempName);
        EXPECT_EQ(content, readFile(tempName));
        struct stat info;
        ASSERT_EQ(0, ::stat(tempName.c_str(), &info));
        // Only the permission bits are compared: read and write for the owner, nothing for anyone
        // else.
        EXPECT_EQ(0600u, info.st_mode & 0777u);
        EXPECT_FALSE(exists(target));
    }
    // The parser's destructor deletes its temporary file but leaves the file that was already at
    // _1 with its content.
    EXPECT_FALSE(exists(tempName));
    EXPECT_EQ("someone else's", readFile(dir.path() + "/FormData_Temp_1"));
}

TEST(FormDataParser, FileFieldInMemory)
{
    const std::string body = "--XyZ\r\n"
                             "Content-Disposition: form-data; filename=\"f.txt\"; name=\"x\"\r\n\r\n"
                             "12345\r\n--XyZ--\r\n";
    FormData::Parser parser;
    // With in-memory storage, GetFileContent and GetFileContentSize are usable and no temp
    // directory is needed.
    parser.SetUploadedFilesStorage(FormData::StoreUploadedFilesInMemory);
    parser.SetContentType(kType);
    parser.AcceptSomeData(body.data(), static_cast<int64_t>(body.size()));
    // "filename=\"" comes first, so its "name=\"" is the one found.
    auto fields = parser.GetFieldsMap();
    ASSERT_EQ(1u, fields.count("f.txt"));
    FormData::Field* field = fields["f.txt"];
    EXPECT_EQ("f.txt", field->GetFileName());
    // The part has no Content-Type header, so the mime type is empty.
    EXPECT_EQ("", field->GetFileMimeType());
    ASSERT_EQ(5u, field->GetFileContentSize());
    EXPECT_EQ("12345", std::string(field->GetFileContent(), 5));
}

// The exception can come from either SetContentType or AcceptSomeData, so both run inside errorOf.
// The first three cases fail on the content type: a type with no parameters, another type, and a
// missing boundary. The header cases fail once the blank line ends a part's headers.
TEST(FormDataParser, RefusalsCarryTheirMessages)
{
    struct Case {
        const char* contentType;
        std::string body;
        std::string message;
    };
    // Each header block starts with the CRLF that follows "--XyZ", and the expected message quotes
    // the block with that CRLF.
    const std::string noDisposition = "\r\nContent-Type: text/plain";
    const std::string noName = "\r\nContent-Disposition: form-data; filename=x";
    const std::string openName = "\r\nContent-Disposition: form-data; name=\"a";
    const std::string openFile = "\r\nContent-Disposition: form-data; name=\"a\"; filename=\"b";
    const Case cases[] = {
        {"multipart/form-data", "", "Content type is not \"multipart/form-data\"\nIt is \"multipart/form-data\""},
        {"text/plain; boundary=x", "", "Content type is not \"multipart/form-data\"\nIt is \"text/plain; boundary=x\""},
        {"multipart/form-data; charset=x", "",
         "Cannot find boundary in Content-type: \"multipart/form-data; charset=x\""},
        {"multipart/form-data; boundary=XyZ", "--XyZ" + noDisposition + "\r\n\r\n",
         "Accepted headers of field does not contain \"Content-Disposition: form-data;\"\nThe headers are: \"" +
             noDisposition + "\""},
        {"multipart/form-data; boundary=XyZ", "--XyZ" + noName + "\r\n\r\n",
         "Accepted headers of field does not contain \"name=\".\nThe headers are: \"" + noName + "\""},
        {"multipart/form-data; boundary=XyZ", "--XyZ" + openName + "\r\n\r\n",
         "Cannot find closing quote of \"name=\" attribute.\nThe headers are: \"" + openName + "\""},
        {"multipart/form-data; boundary=XyZ", "--XyZ" + openFile + "\r\n\r\n",
         "Cannot find closing quote of \"filename=\" attribute.\nThe headers are: \"" + openFile + "\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        FormData::Parser parser;
        parser.SetTempDirForFileUpload("/tmp");
        EXPECT_EQ(c.message, errorOf([&] {
                      parser.SetContentType(c.contentType);
                      parser.AcceptSomeData(c.body.data(), static_cast<int64_t>(c.body.size()));
                  }));
    }

    FormData::Parser unset;
    // AcceptSomeData before SetContentType throws.
    EXPECT_EQ("Accepting data, but content type was not set.", errorOf([&] { unset.AcceptSomeData("x", 1); }));

    FormData::Parser limited;
    limited.SetContentType(kType);
    // 20480 bytes with no delimiter pass under a limit of 20480, while 20481 raise the error. The
    // limit is therefore inclusive.
    limited.SetMaxCollectedDataLength(20480);
    const std::string exact(20480, 'a');
    EXPECT_EQ("(nothing raised)", errorOf([&] { limited.AcceptSomeData(exact.data(), 20480); }));
    FormData::Parser over;
    over.SetContentType(kType);
    over.SetMaxCollectedDataLength(20480);
    const std::string tooMuch(20481, 'a');
    EXPECT_EQ("Maximum data collector length reached.", errorOf([&] { over.AcceptSomeData(tooMuch.data(), 20481); }));
}

// The hand-built fields cover each state: no type, text, a file stored in the filesystem with no
// temp dir, a file in memory, and a file whose temp dir does not exist. inFile shows that
// filesystem storage is the default, since its content getters refuse on that ground.
TEST(FormDataField, MisuseMessages)
{
    FormData::Field untyped;
    FormData::Field text;
    text.SetType(FormData::Field::TextType);
    FormData::Field inFile;
    inFile.SetType(FormData::Field::FileType);
    FormData::Field inMemory;
    inMemory.SetType(FormData::Field::FileType);
    inMemory.SetUploadedFilesStorage(FormData::StoreUploadedFilesInMemory);
    FormData::Field badDir;
    badDir.SetType(FormData::Field::FileType);
    badDir.SetTempDir("/nonexistent-dir-for-test");

    struct Case {
        std::function<void()> action;
        const char* message;
    };
    const Case cases[] = {
        {[&] { untyped.SetType(3); }, "Trying to set type of field, but type is incorrect."},
        {[&] { untyped.GetType(); }, "Trying to get type of field, but no type was set."},
        {[&] { untyped.AcceptSomeData("x", 1); }, "Trying to AcceptSomeData but no type was set."},
        {[&] { inFile.AcceptSomeData("x", 1); }, "Trying to AcceptSomeData for a file but no TempDir is set."},
        {[&] { badDir.AcceptSomeData("x", 1); }, "Cannot write to file /nonexistent-dir-for-test/FormData_Temp_1"},
        {[&] { untyped.GetTextTypeContent(); }, "Trying to get text content of the field, but no type was set."},
        {[&] { inFile.GetTextTypeContent(); }, "Trying to get content of the field, but the type is not text."},
        {[&] { untyped.GetFileName(); }, "Trying to get file name, but no type was set."},
        {[&] { text.GetFileName(); }, "Trying to get file name, but the type is not file."},
        {[&] { untyped.GetFileMimeType(); }, "Trying to get mime type of file, but no type was set."},
        {[&] { text.GetFileMimeType(); }, "Trying to get mime type of the field, but the type is not File."},
        {[&] { untyped.GetFileContent(); }, "Trying to get file content, but no type was set."},
        {[&] { text.GetFileContent(); }, "Trying to get file content, but the type is not file."},
        {[&] { inFile.GetFileContent(); }, "Trying to get file content, but uploaded files are stored in filesystem."},
        {[&] { untyped.GetFileContentSize(); }, "Trying to get file content size, but no type was set."},
        {[&] { text.GetFileContentSize(); }, "Trying to get file content size, but the type is not file."},
        {[&] { inFile.GetFileContentSize(); },
         "Trying to get file content size, but uploaded files are stored in filesystem."},
        {[&] { untyped.GetTempFileName(); }, "Trying to get file temp name, but no type was set."},
        {[&] { text.GetTempFileName(); }, "Trying to get file temp name, but the type is not file."},
        {[&] { inMemory.GetTempFileName(); }, "Trying to get file temp name, but uplaoded files are stored in memory."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.message, errorOf(c.action));
    }
    // A text field that accepted nothing gives an empty string rather than throwing.
    EXPECT_EQ("", text.GetTextTypeContent());
}

}  // namespace
