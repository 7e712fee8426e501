// HttpClient through libcurl.

#include "http_client.h"

#include "platform.h"

#include <curl/curl.h>

#include <mutex>

namespace voxate::engine {

namespace {

constexpr const char* kUserAgent = "Voxate-engine";

std::string trim(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool startsWithNoCase(const std::string& text, const char* prefix) {
    for (std::size_t i = 0; prefix[i] != 0; ++i) {
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) !=
                                    std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// One transfer's state, seen by libcurl's callbacks.
struct Transfer {
    HttpReceiver& receiver;
    HttpHead head;
    bool headersDone = false;
    bool headDelivered = false;
    bool stoppedByReceiver = false;

    bool deliverHead() {
        if (headDelivered)
            return true;
        headDelivered = true;
        if (!receiver.head(head)) {
            stoppedByReceiver = true;
            return false;
        }
        return true;
    }
};

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const std::string line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new response: a redirect's or an interim one's headers are forgotten.
        transfer.head = HttpHead{};
        transfer.headersDone = false;
        const auto first = line.find(' ');
        if (first != std::string::npos) {
            const auto second = line.find(' ', first + 1);
            try {
                transfer.head.status = std::stoi(line.substr(first + 1, second - first - 1));
            } catch (const std::exception&) {
                transfer.head.status = 0;
            }
            if (second != std::string::npos)
                transfer.head.reason = trim(line.substr(second + 1));
        }
    } else if (startsWithNoCase(line, "content-length:")) {
        try {
            transfer.head.contentLength = std::stoull(trim(line.substr(15)));
        } catch (const std::exception&) {
            transfer.head.contentLength.reset();
        }
    } else if (startsWithNoCase(line, "content-range:")) {
        transfer.head.contentRange = trim(line.substr(14));
    } else if (trim(line).empty()) {
        transfer.headersDone = true;
    }
    return size * count;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    if (!transfer.deliverHead())
        return 0;
    if (!transfer.receiver.body(data, size * count)) {
        transfer.stoppedByReceiver = true;
        return 0;
    }
    return size * count;
}

int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(context)->receiver.cancelled() ? 1 : 0;
}

struct EasyCloser {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

class CurlClient : public HttpClient {
public:
    CurlClient() {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }

    void get(const std::string& url, std::uint64_t offset, std::chrono::seconds timeout,
             HttpReceiver& receiver) override {
        std::unique_ptr<CURL, EasyCloser> handle(curl_easy_init());
        if (!handle)
            throw HttpError("Нет соединения с сервером: libcurl не запустился");
        CURL* curl = handle.get();
        Transfer transfer{receiver, {}, false, false, false};
        char problem[CURL_ERROR_SIZE] = {};
        const std::string range = std::to_string(offset) + "-";
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout.count()));
        // A stalled connection counts as timed out after the same wait.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeout.count()));
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, problem);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
        if (offset > 0)
            curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
        const CURLcode code = curl_easy_perform(curl);
        if (transfer.stoppedByReceiver)
            return;
        if (code == CURLE_OK) {
            // An empty body: the head alone.
            transfer.deliverHead();
            return;
        }
        if (code == CURLE_ABORTED_BY_CALLBACK)
            return; // cancelled: the caller knows
        if (code == CURLE_PARTIAL_FILE && transfer.headDelivered)
            return; // closed early: the caller sees the bytes missing
        long osError = 0;
        curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError);
        std::string reason;
        if (code == CURLE_OPERATION_TIMEDOUT)
            reason = "сервер не отвечает";
        else if (osError != 0)
            reason = describeSystemError(static_cast<int>(osError));
        else
            reason = problem[0] != 0 ? problem : curl_easy_strerror(code);
        if (transfer.headDelivered)
            throw HttpError("Загрузка прервалась: " + reason);
        if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_TOO_MANY_REDIRECTS)
            throw HttpError("Сервер перенаправил загрузку на недопустимый адрес: " + reason);
        throw HttpError("Нет соединения с сервером: " + reason);
    }
};

} // namespace

std::unique_ptr<HttpClient> createHttpClient() { return std::make_unique<CurlClient>(); }

} // namespace voxate::engine
