/*
 * Drives HttpCaller against a local VerificationService, which records each request it receives
 * and replies with whatever body, raw reply or misbehaviour the test set beforehand. The tests
 * check what get, post and postForm put on the wire, and the receive-buffer limit with the reset
 * after overflowing it. They also check that a redirect comes back as a plain answer and that
 * hangs, dropped connections, closed ports and non-HTTP schemes fail.
 */
#include <gtest/gtest.h>

#include <string>

#include "HttpCaller.h"
#include "VerificationService.h"

namespace {

class HttpCallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test stops here, before any call, when the service reports port 0.
        ASSERT_NE(0, mService.port());
        mCaller.setTimeouts(1000, 2000);
    }

    VerificationService mService;
    HttpCaller mCaller;
};

TEST_F(HttpCallerTest, SendsGetWithCookieAndPostBodyAsGiven)
{
    mService.answer("{\"ret\":0}");
    std::string answer;
    // The cookie text is sent untouched, %2F included.
    ASSERT_TRUE(mCaller.get(mService.url("/mpay/pay_m?amt=1&x=y"), "session_id=a;org_loc=%2F", &answer));
    EXPECT_EQ("{\"ret\":0}", answer);
    ASSERT_TRUE(mCaller.post(mService.url("/verifyReceipt"), "{\n   \"a\" : \"b\"\n}\n", &answer));
    ASSERT_TRUE(mCaller.postForm(mService.url("/form"), {{"order", "o-1"}, {"sign", "s"}}, &answer));

    const auto requests = mService.requests();
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ("GET", requests[0].mMethod);
    EXPECT_EQ("/mpay/pay_m?amt=1&x=y", requests[0].mTarget);
    EXPECT_EQ("session_id=a;org_loc=%2F", requests[0].mHeaders.at("cookie"));
    EXPECT_EQ("POST", requests[1].mMethod);
    EXPECT_EQ("{\n   \"a\" : \"b\"\n}\n", requests[1].mBody);
    // Only get takes a cookie, so the post carries no cookie header.
    EXPECT_EQ(0u, requests[1].mHeaders.count("cookie"));
    // postForm sends its pairs as multipart/form-data, each value after the blank line that
    // follows its name.
    EXPECT_NE(std::string::npos, requests[2].mHeaders.at("content-type").find("multipart/form-data"));
    EXPECT_NE(std::string::npos, requests[2].mBody.find("name=\"order\"\r\n\r\no-1\r\n"));
}

TEST_F(HttpCallerTest, AnswerAtTheReceiveLimitIsReadWholeOneByteMoreFails)
{
    const std::string atLimit(HttpCaller::kReceiveBufferSize, 'a');
    mService.answer(atLimit);
    std::string answer;
    ASSERT_TRUE(mCaller.get(mService.url("/"), "", &answer));
    EXPECT_EQ(atLimit, answer);

    // The failed call had filled the buffer; the next answer starts from its
    // own first byte.
    mService.answerInTurn({atLimit + "b", "{\"status\":0}"});
    // One byte past kReceiveBufferSize fails the call, empties the answer and sets an error; the
    // next successful call clears that error.
    EXPECT_FALSE(mCaller.get(mService.url("/"), "", &answer));
    EXPECT_EQ("", answer);
    EXPECT_NE("", mCaller.getError());
    ASSERT_TRUE(mCaller.get(mService.url("/"), "", &answer));
    EXPECT_EQ("{\"status\":0}", answer);
    EXPECT_EQ("", mCaller.getError());
}

TEST_F(HttpCallerTest, RedirectsAreNotFollowed)
{
    mService.answerRaw("HTTP/1.0 302 Found\r\nLocation: " + mService.url("/elsewhere") +
                       "\r\nContent-Length: 5\r\n\r\nmoved");
    std::string answer;
    ASSERT_TRUE(mCaller.get(mService.url("/verify"), "", &answer));
    EXPECT_EQ("moved", answer);
    // No second request arrives within 500 ms, so the Location was never fetched.
    EXPECT_FALSE(mService.waitForRequests(2, 500));
    EXPECT_EQ(1u, mService.requestCount());
}

TEST_F(HttpCallerTest, FailsOnHangClosedConnectionNoServiceAndOtherProtocols)
{
    std::string answer;
    mService.hang();
    EXPECT_FALSE(mCaller.get(mService.url("/"), "", &answer));
    mService.release();

    mService.closeWithoutAnswer();
    EXPECT_FALSE(mCaller.get(mService.url("/"), "", &answer));

    // A closed port, then two schemes other than http, each of which must fail.
    EXPECT_FALSE(mCaller.get("http://127.0.0.1:1/", "", &answer));
    EXPECT_FALSE(mCaller.get("file:///etc/hostname", "", &answer));
    EXPECT_FALSE(mCaller.get("ftp://127.0.0.1/", "", &answer));
}

}  // namespace
