/*
 * Exercises the engine's string helpers and its tab-separated table loader. Digests are compared
 * with standard vectors and with OpenSSL's EVP results, and Base64 output is checked for its line
 * layout and round-tripped at every length to 300. The TabFile tests write files through a fixture
 * and check counts, lookups with defaults, and that a failed load keeps the rows already held and
 * records the system error text.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "MD5.h"
#include "StringUtils.h"
#include "TabFile.h"

using Engine::Int32;
using Engine::StringUtils;

namespace {

// Reference digest through OpenSSL's one-shot EVP_Digest, written as lowercase hex with the high
// nibble of each byte first, the same form the engine's helpers must return.
std::string opensslHex(const EVP_MD* md, const std::string& text)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), out, &length, md, nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (unsigned int i = 0; i < length; ++i) {
        s += hex[out[i] >> 4];
        s += hex[out[i] & 15];
    }
    return s;
}

TEST(Digest, StandardVectors)
{
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", StringUtils::calMD5(""));
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", StringUtils::calMD5("abc"));
    EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", StringUtils::sha1(""));
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", StringUtils::sha1("abc"));
    EXPECT_EQ("84983e441c3bd26ebaae4aa1f95129e5e54670f1",
              StringUtils::sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"));
}

TEST(Digest, MatchesOpenSslAtBlockBoundariesAndWithNul)
{
    std::vector<std::string> inputs;
    // A message fits one padded 64-byte block only up to 55 bytes, since padding adds a 0x80 byte
    // and an 8-byte length. So 55 and 56 take different paths, as do 119 and 120 one block later.
    for (size_t length : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 100000}) {
        std::string s;
        for (size_t i = 0; i < length; ++i) {
            s += static_cast<char>((i * 131 + 7) & 0xff);
        }
        inputs.push_back(s);
    }
    inputs.push_back(std::string("a\0b", 3));
    inputs.push_back(std::string(64, '\0'));
    for (const std::string& in : inputs) {
        EXPECT_EQ(opensslHex(EVP_md5(), in), StringUtils::calMD5(in)) << "length " << in.size();
        EXPECT_EQ(opensslHex(EVP_sha1(), in), StringUtils::sha1(in)) << "length " << in.size();
    }
}

TEST(Digest, Md5StateFinalisesOnce)
{
    Engine::MD5 md5;
    md5.update("ab", 2);
    md5.update("c", 1);
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", md5.toString());
    // A second call must give the same text, so the digest is finalised only once and not padded
    // again.
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", md5.toString());
}

TEST(Uuid, ThirtyTwoLowerHexDigitsAndFresh)
{
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string id = StringUtils::genUUID();
        ASSERT_EQ(32u, id.size());
        EXPECT_EQ(std::string::npos, id.find_first_not_of("0123456789abcdef")) << id;
        seen.insert(id);
    }
    EXPECT_EQ(100u, seen.size());
}

std::string encode(const std::string& s)
{
    // Wraps b64Encode, which takes raw bytes and an Int32 length, for std::string input.
    return StringUtils::b64Encode(reinterpret_cast<const unsigned char*>(s.data()), static_cast<Int32>(s.size()));
}

TEST(Base64, EncodeLineBreaksAndPadding)
{
    EXPECT_EQ("", encode(""));
    EXPECT_EQ("YQ==", encode("a"));
    EXPECT_EQ("YWI=", encode("ab"));
    EXPECT_EQ("YWJj", encode("abc"));

    std::string b57(57, 'x'), b58(58, 'x'), b114(114, 'x'), b115(115, 'x');
    // Three 'x' bytes encode to four characters, and every 3-byte group of 'x' encodes the same,
    // so 19 copies make one full 76-character line of 57 input bytes.
    std::string line = encode(std::string(3, 'x')).substr(0, 4);
    std::string fullLine;
    for (int i = 0; i < 19; ++i) {
        fullLine += line;
    }
    // A line breaks after every 57 input bytes and gets CR LF even when it is the last. For
    // example, 58 bytes give one line, CR LF, then the leftover byte as a padded group.
    EXPECT_EQ(fullLine + "\r\n", encode(b57));
    EXPECT_EQ(fullLine + "\r\n" + "eA==", encode(b58));
    EXPECT_EQ(fullLine + "\r\n" + fullLine + "\r\n", encode(b114));
    EXPECT_EQ(fullLine + "\r\n" + fullLine + "\r\n" + "eA==", encode(b115));
    // 56 bytes: 18 groups and a padded one, which is never followed by CR LF.
    EXPECT_EQ(76u, encode(std::string(56, 'x')).size());
}

TEST(Base64, DecodeAddsToTheCounter)
{
    struct Case {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"YWJj\r\nYWI=", "abcab"}, {"YQ", "a"}, {"YQ==", "a"}, {"YWI=", "ab"}, {"", ""},
    };
    for (const Case& c : cases) {
        Int32 count = 0;
        // CR LF between groups is skipped and trailing padding is optional, as "YQ" and "YQ=="
        // both give "a".
        std::string out = StringUtils::b64Decode(c.text.data(), static_cast<Int32>(c.text.size()), count);
        EXPECT_EQ(c.bytes, out) << c.text;
        EXPECT_EQ(static_cast<Int32>(c.bytes.size()), count) << c.text;
    }
    // Starting at 5, the counter ends at 8 after three bytes, so decoding adds to it rather than
    // overwriting it.
    Int32 count = 5;
    EXPECT_EQ("abc", StringUtils::b64Decode("YWJj", 4, count));
    EXPECT_EQ(8, count);
    // Only the first length characters are read.
    count = 0;
    EXPECT_EQ("abc", StringUtils::b64Decode("YWJjYWJj", 4, count));
}

TEST(Base64, RoundTripOfEveryLengthUpTo300)
{
    for (int length = 0; length <= 300; ++length) {
        std::string in;
        for (int i = 0; i < length; ++i) {
            in += static_cast<char>((i * 37 + length) & 0xff);
        }
        std::string text = encode(in);
        Int32 count = 0;
        EXPECT_EQ(in, StringUtils::b64Decode(text.data(), static_cast<Int32>(text.size()), count)) << length;
        EXPECT_EQ(length, count);
    }
}

TEST(SplitString, KeepsEmptyPiecesAndAppends)
{
    struct Case {
        std::string text, delimiters;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,,b", ",", {"a", "", "b"}},
        {"a,", ",", {"a", ""}},
        {"", ",", {""}},
        {"k=v&&x", "&", {"k=v", "", "x"}},
        {"a=1&b=2;c", "&;", {"a=1", "b=2", "c"}},
    };
    for (const Case& c : cases) {
        // Seeding the vector shows splitString appends rather than clearing first. Empty pieces
        // between or after delimiters are kept, and each character of the delimiter string splits.
        std::vector<std::string> tokens{"kept"};
        StringUtils::splitString(c.text, c.delimiters, tokens);
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(expected, tokens) << c.text;
    }
}

TEST(CustomRemove, ReturnsACopy)
{
    std::string text = "a-b--c-";
    EXPECT_EQ("abc", StringUtils::customRemove(text, '-'));
    EXPECT_EQ("a-b--c-", text);
}

// Writes each content to its own file in the gtest temp directory, named with a counter so files
// in one test never clash, and deletes them all after the test.
class TabFileTest : public ::testing::Test {
protected:
    std::string write(const std::string& content)
    {
        std::string path = ::testing::TempDir() + "tabfile_" + std::to_string(counter++) + ".txt";
        // Binary mode keeps the CR LF sequences exactly as written.
        std::ofstream(path, std::ios::binary) << content;
        paths.push_back(path);
        return path;
    }
    void TearDown() override
    {
        for (const std::string& p : paths) {
            std::remove(p.c_str());
        }
    }
    std::vector<std::string> paths;
    int counter = 0;
};

TEST_F(TabFileTest, CrLfEmptyLinesAndShortRows)
{
    Engine::TabFile table;
    // The first line sets one column. Empty lines are skipped and CR stripped, leaving two rows,
    // and a row may still hold more cells than the header, as "x" in column 1 shows.
    ASSERT_TRUE(table.load(write("Name\r\n\r\nPT_Mi\r\nPT_360\tx\r\n\r\n").c_str()));
    EXPECT_EQ(1, table.colNum());
    EXPECT_EQ(2, table.rowNum());
    EXPECT_STREQ("PT_Mi", table.getString(0, 0, "d"));
    EXPECT_STREQ("x", table.getString(1, 1, "d"));
    // A cell missing from a short row, a row past the end and a negative index all give the
    // default.
    EXPECT_STREQ("d", table.getString(0, 1, "d"));
    EXPECT_STREQ("d", table.getString(2, 0, "d"));
    EXPECT_STREQ("d", table.getString(-1, 0, "d"));
}

TEST_F(TabFileTest, EmptyCellsNumbersAndReload)
{
    Engine::TabFile table;
    // Rows are "1, empty, 2.5" and "42abc, z, empty". Integers read only leading digits, so
    // "42abc" gives 42 and "z" gives 0, while an empty cell gives the default.
    ASSERT_TRUE(table.load(write("a\tb\tc\n1\t\t2.5\n42abc\tz\t\n").c_str()));
    EXPECT_EQ(3, table.colNum());
    EXPECT_EQ(2, table.rowNum());
    EXPECT_EQ(1, table.getInteger(0, 0, -1));
    EXPECT_EQ(-1, table.getInteger(0, 1, -1)) << "an empty cell gives the default";
    EXPECT_FLOAT_EQ(2.5f, table.getFloat(0, 2, 0.f));
    EXPECT_EQ(42, table.getInteger(1, 0, -1));
    EXPECT_EQ(0, table.getInteger(1, 1, -1)) << "no leading digits reads 0";
    EXPECT_STREQ("d", table.getString(1, 2, "d"));

    // close drops the rows so the same object can load another file.
    table.close();
    EXPECT_EQ(0, table.rowNum());
    ASSERT_TRUE(table.load(write("h\nPT_Mi\n").c_str()));
    EXPECT_EQ(1, table.rowNum());
    EXPECT_STREQ("PT_Mi", table.getString(0, 0, "d"));
}

TEST_F(TabFileTest, MissingFileLeavesTheTableAndEmptyFileLoads)
{
    Engine::TabFile table;
    ASSERT_TRUE(table.load(write("h\nrow\n").c_str()));
    EXPECT_FALSE(table.load("/nonexistent/forbidden.txt"));
    EXPECT_EQ(1, table.rowNum());

    Engine::TabFile empty;
    EXPECT_TRUE(empty.load(write("").c_str()));
    EXPECT_EQ(0, empty.rowNum());
    EXPECT_EQ(0, empty.colNum());
}

TEST_F(TabFileTest, AFileThatOpensButCannotBeReadIsAFailedLoad)
{
    // A directory opens for reading, and its first read fails.
    const std::string directory = ::testing::TempDir() + "tabfile_dir_" + std::to_string(::getpid());
    ASSERT_EQ(0, ::mkdir(directory.c_str(), 0700));
    Engine::TabFile table;
    ASSERT_TRUE(table.load(write("h\nPT_Mi\n").c_str()));
    EXPECT_STREQ("", table.lastError());
    bool loaded = true;
    // Loading a directory must return false without throwing, record the system's error text and
    // keep the rows already held.
    EXPECT_NO_THROW(loaded = table.load(directory.c_str()));
    ::rmdir(directory.c_str());
    EXPECT_FALSE(loaded);
    EXPECT_STREQ("Is a directory", table.lastError());
    EXPECT_EQ(1, table.rowNum()) << "the rows held stay";
    EXPECT_STREQ("PT_Mi", table.getString(0, 0, "d"));

    EXPECT_FALSE(table.load("/nonexistent/forbidden.txt"));
    EXPECT_STREQ("No such file or directory", table.lastError());
    // A successful load clears the recorded error back to an empty string.
    EXPECT_TRUE(table.load(write("h\n").c_str()));
    EXPECT_STREQ("", table.lastError());
}

}  // namespace
