// HttpClient through libcurl.

#include "network/http_client.h"

#include "system/dynamic_library.h"
#include "system/platform.h"

// The options a libcurl older than 7.85 has in place of CURLOPT_PROTOCOLS_STR are deprecated in
// newer headers; both are used, by the version of the library found.
#define CURL_DISABLE_DEPRECATION
#include <curl/curl.h>

namespace voxate::engine {

namespace {

// libcurl's functions, from the library opened at the first transfer.
struct CurlApi {
    // Each pointer takes its type from the declaration in curl.h, so a call through it is checked
    // as a direct call would be.
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_version_info) version_info = nullptr;
    bool protocolsAsText = false; // 7.85 and later take CURLOPT_PROTOCOLS_STR
};

// nullptr when libcurl cannot be had.
const CurlApi* curlApi() {
    // Declared before `api`, whose initialiser resolves from it, and static because the function
    // pointers are used for as long as transfers run.
    static const DynamicLibrary library({"libcurl.so.4", "libcurl-gnutls.so.4"});
    // Runs once, on the first call; other threads calling meanwhile wait for it. The result is
    // kept, nullptr included, so a failed load is not tried again while the process lives.
    static const CurlApi* api = []() -> const CurlApi* {
        static CurlApi loaded;
        // One missing function makes the whole library unusable: the chain stops there, and
        // global_init below is not called.
        const bool complete = library.resolve(loaded.global_init, "curl_global_init") &&
                              library.resolve(loaded.easy_init, "curl_easy_init") &&
                              library.resolve(loaded.easy_setopt, "curl_easy_setopt") &&
                              library.resolve(loaded.easy_perform, "curl_easy_perform") &&
                              library.resolve(loaded.easy_getinfo, "curl_easy_getinfo") &&
                              library.resolve(loaded.easy_cleanup, "curl_easy_cleanup") &&
                              library.resolve(loaded.easy_strerror, "curl_easy_strerror") &&
                              library.resolve(loaded.version_info, "curl_version_info");
        if (!complete || loaded.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            return nullptr;
        const curl_version_info_data* version = loaded.version_info(CURLVERSION_NOW);
        // The version number holds one byte each for major, minor and patch: 0x075500 is 7, 0x55 =
        // 85, 0, hence 7.85.0.
        loaded.protocolsAsText = version != nullptr && version->version_num >= 0x075500;
        return &loaded;
    }();
    return api;
}

constexpr const char* kUserAgent = "Voxate-engine";

// A text shorter than the prefix does not match. The casts to unsigned char matter because tolower
// is undefined for negative values, which a plain char above 127 may be.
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
    // Also tells get() whether a failure came before the response or in the middle of the body,
    // which decides the message.
    bool headDelivered = false;
    // Tells a stop the receiver asked for from a real write failure, since libcurl reports both as
    // an error.
    bool stoppedByReceiver = false;

    // Called for each piece of the body and once more after a successful transfer. The flag is set
    // before the receiver is called, so the receiver gets the head at most once.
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

// libcurl passes one header line at a time, without a terminating zero, so the length comes from
// size * count. Returning any other number would abort the transfer, so a malformed header is
// tolerated here instead.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const std::string line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new response: a redirect's or an interim one's headers are forgotten.
        transfer.head = HttpHead{};
        transfer.headersDone = false;
        // In "HTTP/1.1 206 Partial Content" the spaces are at 8 and 12, so the status is the 3
        // characters from 9 and the reason is the rest. Without a second space, as in "HTTP/2
        // 200", the count becomes huge, substr runs to the end of the line and stoi stops after
        // the digits.
        const auto first = line.find(' ');
        if (first != std::string::npos) {
            const auto second = line.find(' ', first + 1);
            try {
                transfer.head.status = std::stoi(line.substr(first + 1, second - first - 1));
            } catch (const std::exception&) {
                transfer.head.status = 0;
            }
            if (second != std::string::npos)
                transfer.head.reason = trimmedValue(line.substr(second + 1));
        }
    } else if (startsWithNoCase(line, "content-length:")) {
        // 15 is the length of "content-length:". A value that is no number or exceeds 64 bits
        // leaves the length unknown rather than failing the transfer.
        try {
            transfer.head.contentLength = std::stoull(trimmedValue(line.substr(15)));
        } catch (const std::exception&) {
            transfer.head.contentLength.reset();
        }
    } else if (startsWithNoCase(line, "content-range:")) {
        transfer.head.contentRange = trimmedValue(line.substr(14));
    } else if (trimmedValue(line).empty()) {
        transfer.headersDone = true;
    }
    return size * count;
}

// The first piece triggers the head, so the receiver sees it before any body. libcurl discards the
// bodies of redirects it follows, so these bytes belong to the final response. Returning 0 for a
// non-empty piece makes libcurl stop with a write error.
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

// libcurl calls this also while no data arrives, so a stalled transfer can be cancelled. A
// non-zero result ends it with CURLE_ABORTED_BY_CALLBACK.
int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(context)->receiver.cancelled() ? 1 : 0;
}

// Every option is checked: one that libcurl refuses would leave the transfer less guarded than
// intended (another scheme, no time limit).
template <typename Value>
void setOption(const CurlApi& api, CURL* curl, CURLoption option, Value value) {
    // curl_easy_setopt is variadic and converts nothing: Value must be exactly what the option
    // reads, so numbers are passed as long (1L, not 1).
    const CURLcode code = api.easy_setopt(curl, option, value);
    if (code != CURLE_OK)
        throw HttpError(std::string("Нет соединения с сервером: libcurl не принял настройку (") +
                        api.easy_strerror(code) + ")");
}

// Only http and https, and from https only https: a redirect to http is refused.
void limitSchemes(const CurlApi& api, CURL* curl, bool secure) {
    if (api.protocolsAsText) {
        setOption(api, curl, CURLOPT_PROTOCOLS_STR, "http,https");
        setOption(api, curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    } else {
        setOption(api, curl, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
        setOption(api, curl, CURLOPT_REDIR_PROTOCOLS,
                  static_cast<long>(secure ? CURLPROTO_HTTPS : CURLPROTO_HTTP | CURLPROTO_HTTPS));
    }
}

struct EasyCloser {
    // curlApi() cannot be nullptr here: a handle exists only once the library has loaded, and
    // unique_ptr skips the deleter for a null handle.
    void operator()(CURL* handle) const { curlApi()->easy_cleanup(handle); }
};

// Keeps no state between calls: each get() has its own handle and Transfer, released on every way
// out, exceptions included.
class CurlClient : public HttpClient {
public:
    void get(const std::string& url, std::uint64_t offset, std::chrono::seconds timeout,
             HttpReceiver& receiver) override {
        const std::string scheme = schemeOf(url);
        if (scheme != "http" && scheme != "https")
            throw HttpError("Нет соединения с сервером: адрес не http(s)");
        const CurlApi* api = curlApi();
        if (api == nullptr)
            throw HttpError("Нет соединения с сервером: не найдена библиотека libcurl");
        std::unique_ptr<CURL, EasyCloser> handle(api->easy_init());
        if (!handle)
            throw HttpError("Нет соединения с сервером: libcurl не запустился");
        CURL* curl = handle.get();
        Transfer transfer{receiver, {}, false, false, false};
        char problem[CURL_ERROR_SIZE] = {};
        const std::string range = std::to_string(offset) + "-";
        const CurlApi& a = *api;
        setOption(a, curl, CURLOPT_URL, url.c_str());
        limitSchemes(a, curl, scheme == "https");
        setOption(a, curl, CURLOPT_FOLLOWLOCATION, 1L);
        setOption(a, curl, CURLOPT_MAXREDIRS, 10L);
        setOption(a, curl, CURLOPT_USERAGENT, kUserAgent);
        // Keeps libcurl from using signals for its timeouts, which would affect the whole
        // multithreaded process.
        setOption(a, curl, CURLOPT_NOSIGNAL, 1L);
        // Bounds connecting only. There is no limit on the total time, so a large file may take as
        // long as it needs while bytes keep coming.
        setOption(a, curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout.count()));
        // A stalled connection counts as timed out after the same wait.
        setOption(a, curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        setOption(a, curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeout.count()));
        setOption(a, curl, CURLOPT_ERRORBUFFER, problem);
        setOption(a, curl, CURLOPT_HEADERFUNCTION, onHeader);
        setOption(a, curl, CURLOPT_HEADERDATA, &transfer);
        setOption(a, curl, CURLOPT_WRITEFUNCTION, onBody);
        setOption(a, curl, CURLOPT_WRITEDATA, &transfer);
        // Progress reporting is off by default, and without this onProgress would not be called.
        setOption(a, curl, CURLOPT_NOPROGRESS, 0L);
        setOption(a, curl, CURLOPT_XFERINFOFUNCTION, onProgress);
        setOption(a, curl, CURLOPT_XFERINFODATA, &transfer);
        // An offset of 1000 asks for "bytes=1000-", from there to the end. A server may ignore
        // this and send the whole file with status 200 instead of 206; the receiver can tell from
        // the head.
        if (offset > 0)
            setOption(a, curl, CURLOPT_RANGE, range.c_str());
        // A mirror with a certificate of its own: its authority in place of the system's.
        const std::string authorities = environment("VOXATE_CA_FILE").value_or("");
        if (!authorities.empty())
            setOption(a, curl, CURLOPT_CAINFO, authorities.c_str());
        // Blocks until the transfer ends; the callbacks run inside this call, on this thread.
        const CURLcode code = api->easy_perform(curl);
        // Must come before the checks of `code`, which holds an error after such a stop.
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
        std::string reason;
        // From the most telling to the most general: a timeout, the system's error for a failed
        // connection, then libcurl's detailed text, or its generic one when `problem` stayed
        // empty.
        if (code == CURLE_OPERATION_TIMEDOUT)
            reason = "сервер не отвечает";
        else if (osError != 0)
            reason = describeSystemError(static_cast<int>(osError));
        else
            reason = problem[0] != 0 ? problem : api->easy_strerror(code);
        if (transfer.headDelivered)
            throw HttpError("Загрузка прервалась: " + reason);
        // The address given was checked at the top, so an unsupported scheme at this point is put
        // down to a redirect.
        if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_TOO_MANY_REDIRECTS)
            throw HttpError("Сервер перенаправил загрузку на недопустимый адрес: " + reason);
        throw HttpError("Нет соединения с сервером: " + reason);
    }
};

} // namespace

// Succeeds even without libcurl, which is looked for only in get(); its absence shows there as an
// HttpError.
std::unique_ptr<HttpClient> createHttpClient() { return std::make_unique<CurlClient>(); }

} // namespace voxate::engine
