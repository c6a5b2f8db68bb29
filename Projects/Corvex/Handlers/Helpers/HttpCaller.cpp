/*
 * Every call goes through perform, which clears the previous answer and error, makes an easy
 * handle, sets the options all calls share, and lets the lambda of get, post or postForm add its
 * method and body. It then runs the transfer and copies mOffset bytes out on success. onRecvData
 * fills the buffer while the transfer runs. The unique_ptr releases the handle on every return.
 */
#include "HttpCaller.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <curl/curl.h>

namespace {

struct EasyFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MimeFree {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// libcurl's global set-up is not thread-safe in every release; it runs once,
// before the first handle, whichever thread gets there first.
void initialiseOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

HttpCaller::HttpCaller() : mBuffer(new char[kReceiveBufferSize]) {}

void HttpCaller::setTimeouts(long connectMs, long totalMs)
{
    mTotalTimeoutMs = totalMs > 0 ? totalMs : kDefaultTotalTimeoutMs;
    // setTimeouts(20000, 3000) gives a total of 3000 and a connect time-out of min(20000, 3000) =
    // 3000; setTimeouts(0, 0) gives 5000 and 15000.
    mConnectTimeoutMs = std::min(connectMs > 0 ? connectMs : kDefaultConnectTimeoutMs, mTotalTimeoutMs);
}

size_t HttpCaller::onRecvData(char* data, size_t size, size_t nmemb, void* userdata)
{
    if (userdata == nullptr || data == nullptr) {
        return 0;
    }
    HttpCaller* caller = static_cast<HttpCaller*>(userdata);
    const size_t given = size * nmemb;
    // taken never exceeds room, so mOffset stays within the buffer. With 1048000 bytes held and
    // 1000 given, room is 576 and 576 is returned; since that is fewer than given, libcurl ends
    // the call with a write error.
    const size_t room = kReceiveBufferSize - static_cast<size_t>(caller->mOffset);
    const size_t taken = std::min(given, room);
    std::memcpy(caller->mBuffer.get() + caller->mOffset, data, taken);
    caller->mOffset += static_cast<Engine::Int32>(taken);
    return taken;
}

template <typename Setup>
bool HttpCaller::perform(const std::string& url, Setup setup, std::string* answer)
{
    initialiseOnce();
    mOffset = 0;
    mError.clear();
    if (answer != nullptr) {
        answer->clear();
    }
    std::unique_ptr<CURL, EasyFree> handle(curl_easy_init());
    if (!handle) {
        mError = "no libcurl handle";
        return false;
    }
    CURL* curl = handle.get();
    char errorText[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpCaller::onRecvData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    // libcurl times out without signals here, which a program with several threads needs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, mConnectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, mTotalTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    setup(curl);

    const CURLcode code = curl_easy_perform(curl);
    const bool ok = code == CURLE_OK;
    if (ok) {
        if (answer != nullptr) {
            answer->assign(mBuffer.get(), static_cast<size_t>(mOffset));
        }
    } else {
        // The buffer's detailed text is preferred; curl_easy_strerror's generic text is used only
        // when libcurl wrote nothing there.
        mError = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
    }
    mOffset = 0;
    return ok;
}

bool HttpCaller::get(const std::string& url, const std::string& cookie, std::string* answer)
{
    return perform(
        url,
        [&cookie](CURL* curl) {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
            if (!cookie.empty()) {
                curl_easy_setopt(curl, CURLOPT_COOKIE, cookie.c_str());
            }
        },
        answer);
}

bool HttpCaller::post(const std::string& url, const std::string& body, std::string* answer)
{
    return perform(
        url,
        [&body](CURL* curl) {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
            // The explicit size sends a body holding NUL bytes whole. libcurl does not copy
            // POSTFIELDS, so body must outlive the transfer, which it does, since perform returns
            // before post.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        },
        answer);
}

bool HttpCaller::postForm(const std::string& url, const FormFields& fields, std::string* answer)
{
    // form is declared outside the lambda so that it outlives the transfer. It is freed when
    // postForm returns, after perform has already released the easy handle.
    std::unique_ptr<curl_mime, MimeFree> form;
    return perform(
        url,
        [&](CURL* curl) {
            form.reset(curl_mime_init(curl));
            for (const auto& field : fields) {
                curl_mimepart* part = curl_mime_addpart(form.get());
                curl_mime_name(part, field.first.c_str());
                curl_mime_data(part, field.second.data(), field.second.size());
            }
            curl_easy_setopt(curl, CURLOPT_MIMEPOST, form.get());
        },
        answer);
}
