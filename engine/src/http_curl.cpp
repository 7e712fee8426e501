// HttpClient through libcurl.

#include "http_client.h"

#include "dynamic_library.h"
#include "platform.h"

#include <curl/curl.h>

namespace voxate::engine {

namespace {

// libcurl's functions, from the library opened at the first transfer.
struct CurlApi {
    // The types come from curl's header, so each pointer matches its function's declaration
    // without linking to the library.
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
};

// nullptr when libcurl cannot be had.
const CurlApi* curlApi() {
    // Static, so the library stays open for as long as the pointers taken from it are used.
    static const DynamicLibrary library({"libcurl.so.4", "libcurl-gnutls.so.4"});
    // Initialised once, even when several threads arrive together. A failure is remembered as
    // well: libcurl installed later is found only after a restart.
    static const CurlApi* api = []() -> const CurlApi* {
        static CurlApi loaded;
        // All seven must resolve, so callers check only the table and not its members. global_init
        // runs last, through the pointer just loaded.
        const bool complete = library.resolve(loaded.global_init, "curl_global_init") &&
                              library.resolve(loaded.easy_init, "curl_easy_init") &&
                              library.resolve(loaded.easy_setopt, "curl_easy_setopt") &&
                              library.resolve(loaded.easy_perform, "curl_easy_perform") &&
                              library.resolve(loaded.easy_getinfo, "curl_easy_getinfo") &&
                              library.resolve(loaded.easy_cleanup, "curl_easy_cleanup") &&
                              library.resolve(loaded.easy_strerror, "curl_easy_strerror");
        if (!complete || loaded.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            return nullptr;
        return &loaded;
    }();
    return api;
}

constexpr const char* kUserAgent = "Voxate-engine";

// Header names are case-insensitive: "Content-Length: 5" matches "content-length:". A text shorter
// than the prefix does not match.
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
    // Borrowed from the caller of get(), which blocks until the transfer is over.
    HttpReceiver& receiver;
    HttpHead head;
    bool headersDone = false;
    bool headDelivered = false;
    // Lets get() tell a stop the receiver asked for from a real failure, as libcurl reports both
    // as errors.
    bool stoppedByReceiver = false;

    bool deliverHead() {
        // The receiver gets the head at most once, whether the first body bytes or the end of an
        // empty response brings it.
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
    // libcurl passes one whole header line per call, without a terminating zero, so the length
    // must be used.
    const std::string line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new response: a redirect's or an interim one's headers are forgotten.
        transfer.head = HttpHead{};
        transfer.headersDone = false;
        const auto first = line.find(' ');
        if (first != std::string::npos) {
            const auto second = line.find(' ', first + 1);
            try {
                // In "HTTP/1.1 206 Partial Content" the spaces are at 8 and 12, so the three
                // characters from 9 give 206 and the rest is the reason. Without a second space
                // the length runs past the end, substr() takes what is left and stoi() stops after
                // the digits.
                transfer.head.status = std::stoi(line.substr(first + 1, second - first - 1));
            } catch (const std::exception&) {
                // Exceptions are caught here because they must not pass through libcurl's C code.
                transfer.head.status = 0;
            }
            if (second != std::string::npos)
                transfer.head.reason = trimmedValue(line.substr(second + 1));
        }
    } else if (startsWithNoCase(line, "content-length:")) {
        try {
            // 15 is the length of "content-length:", as 14 below is that of "content-range:".
            transfer.head.contentLength = std::stoull(trimmedValue(line.substr(15)));
        } catch (const std::exception&) {
            // A length that cannot be read counts as not given.
            transfer.head.contentLength.reset();
        }
    } else if (startsWithNoCase(line, "content-range:")) {
        transfer.head.contentRange = trimmedValue(line.substr(14));
    } else if (trimmedValue(line).empty()) {
        transfer.headersDone = true;
    }
    // Any other count would make libcurl abort the transfer.
    return size * count;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    // The head waits for the first body bytes, so the receiver does not see the heads of redirects
    // that were followed. Returning 0 for a non-empty piece aborts the transfer.
    if (!transfer.deliverHead())
        return 0;
    if (!transfer.receiver.body(data, size * count)) {
        transfer.stoppedByReceiver = true;
        return 0;
    }
    return size * count;
}

int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero result aborts with CURLE_ABORTED_BY_CALLBACK. libcurl also calls this while no
    // data arrives, so a stalled transfer can be cancelled.
    return static_cast<Transfer*>(context)->receiver.cancelled() ? 1 : 0;
}

struct EasyCloser {
    // No null check on the table: a handle exists only if curlApi() had loaded it.
    void operator()(CURL* handle) const { curlApi()->easy_cleanup(handle); }
};

class CurlClient : public HttpClient {
public:
    // Returns normally when the transfer is complete, stopped by the receiver, cancelled or cut
    // short after the head; other failures throw HttpError. A status such as 404 is no failure
    // here: it reaches the receiver in the head.
    void get(const std::string& url, std::uint64_t offset, std::chrono::seconds timeout,
             HttpReceiver& receiver) override {
        const CurlApi* api = curlApi();
        if (api == nullptr)
            throw HttpError("Нет соединения с сервером: не найдена библиотека libcurl");
        std::unique_ptr<CURL, EasyCloser> handle(api->easy_init());
        if (!handle)
            throw HttpError("Нет соединения с сервером: libcurl не запустился");
        CURL* curl = handle.get();
        Transfer transfer{receiver, {}, false, false, false};
        char problem[CURL_ERROR_SIZE] = {};
        // An offset of 500 gives "500-", everything from byte 500 on. A server may ignore the
        // range and send the whole file, so the receiver has to look at the status.
        const std::string range = std::to_string(offset) + "-";
        api->easy_setopt(curl, CURLOPT_URL, url.c_str());
        api->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are followed, so their targets are held to the same two schemes.
        api->easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        api->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        api->easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        api->easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
        // Keeps libcurl from using signals for its timeouts, which would disturb a program with
        // several threads.
        api->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // Limits connecting only. The transfer as a whole has no limit, so a large file may take
        // as long as it keeps moving.
        api->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout.count()));
        // A stalled connection counts as timed out after the same wait.
        api->easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // With 30 seconds, the transfer fails once it has stayed below one byte per second for
        // that long.
        api->easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeout.count()));
        api->easy_setopt(curl, CURLOPT_ERRORBUFFER, problem);
        api->easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
        api->easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
        api->easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
        api->easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
        // Progress is off by default, and onProgress() would not be called without this.
        api->easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        api->easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
        api->easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
        if (offset > 0)
            api->easy_setopt(curl, CURLOPT_RANGE, range.c_str());
        const CURLcode code = api->easy_perform(curl);
        // Comes before the code is looked at, since a refused write ends as an error in libcurl.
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
        api->easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError);
        // The most telling cause wins: a timeout, then the system's error, then libcurl's detailed
        // message, and its general text when that is empty.
        std::string reason;
        if (code == CURLE_OPERATION_TIMEDOUT)
            reason = "сервер не отвечает";
        else if (osError != 0)
            reason = describeSystemError(static_cast<int>(osError));
        else
            reason = problem[0] != 0 ? problem : api->easy_strerror(code);
        // Once the head has been handed over, the connection did exist, so the message speaks of a
        // broken download and not of a missing connection.
        if (transfer.headDelivered)
            throw HttpError("Загрузка прервалась: " + reason);
        if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_TOO_MANY_REDIRECTS)
            throw HttpError("Сервер перенаправил загрузку на недопустимый адрес: " + reason);
        throw HttpError("Нет соединения с сервером: " + reason);
    }
};

} // namespace

// Does not load libcurl yet; if it is missing, the first get() throws.
std::unique_ptr<HttpClient> createHttpClient() { return std::make_unique<CurlClient>(); }

} // namespace voxate::engine
