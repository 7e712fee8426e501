// HttpClient through WinHTTP, the system's own client: no library to ship, the system's
// certificates and proxy settings. Used asynchronously, so that every wait is bounded by the
// timeout and a cancelled transfer ends within a poll interval.

#include "network/http_client.h"

#include "system/platform.h"
#include "system/wide_text_win.h"

#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace voxate::engine {

namespace {

constexpr const wchar_t* kUserAgent = L"Voxate-engine";
constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr std::size_t kReadSize = 64 * 1024;

// RAII for a WinHTTP handle.
class Internet {
public:
    explicit Internet(HINTERNET handle = nullptr)
        : _handle(handle) {}
    Internet(const Internet&) = delete;
    Internet& operator=(const Internet&) = delete;
    ~Internet() {
        if (_handle != nullptr)
            ::WinHttpCloseHandle(_handle);
    }
    HINTERNET get() const { return _handle; }
    explicit operator bool() const { return _handle != nullptr; }

private:
    HINTERNET _handle;
};

// What the request's callback reports, read by the transfer's thread. The callback may still
// run after the transfer gave up on it (until WinHTTP says the handle is closing), so it is
// owned by the callback's context as well.
struct Completion {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    DWORD error = 0;  // ERROR_SUCCESS or the failed call's error
    DWORD bytes = 0;  // bytes available or read
    // Read into here: a read still under way when the transfer gives up may write into it.
    std::vector<char> buffer = std::vector<char>(kReadSize);

    void finish(DWORD failure, DWORD count) {
        {
            const std::lock_guard guard(lock);
            done = true;
            error = failure;
            bytes = count;
        }
        changed.notify_all();
    }
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information,
                       DWORD length) {
    auto* owner = reinterpret_cast<std::shared_ptr<Completion>*>(context);
    if (owner == nullptr)
        return;
    Completion& completion = **owner;
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        completion.finish(ERROR_SUCCESS, 0);
        break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        completion.finish(ERROR_SUCCESS, *static_cast<const DWORD*>(information));
        break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        completion.finish(ERROR_SUCCESS, length);
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        completion.finish(static_cast<const WINHTTP_ASYNC_RESULT*>(information)->dwError, 0);
        break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        delete owner;
        break;
    default:
        break;
    }
}

// A redirect's Location, which may be relative, against the address it came from.
std::string resolve(const std::string& base, const std::string& location) {
    const auto colon = location.find(':');
    const auto delimiter = location.find_first_of("/?#");
    if (colon != std::string::npos && colon > 0 && (delimiter == std::string::npos || colon < delimiter))
        return location; // absolute, whatever its scheme
    const auto schemeEnd = base.find("://");
    if (location.starts_with("//"))
        return base.substr(0, schemeEnd + 1) + location;
    const auto authorityEnd = std::min(base.find_first_of("/?#", schemeEnd + 3), base.size());
    const std::string origin = base.substr(0, authorityEnd);
    if (location.starts_with("/"))
        return origin + location;
    const auto pathEnd = std::min(base.find_first_of("?#", authorityEnd), base.size());
    if (location.starts_with("?"))
        return base.substr(0, pathEnd) + location;
    const auto slash = base.rfind('/', pathEnd == 0 ? 0 : pathEnd - 1);
    if (slash == std::string::npos || slash < authorityEnd)
        return origin + "/" + location;
    return base.substr(0, slash + 1) + location;
}

// The client's own errors that a user meets, in words: the system describes them in its own
// language where it has a text for them at all.
std::string describeHttpError(DWORD error) {
    switch (error) {
    case 0:
    case ERROR_WINHTTP_TIMEOUT:
        return "сервер не отвечает";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        return "адрес сервера не найден";
    case ERROR_WINHTTP_CANNOT_CONNECT:
        return "сервер не принимает соединение";
    case ERROR_WINHTTP_CONNECTION_ERROR:
        return "соединение разорвано";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        return "сервер ответил не по протоколу HTTP";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        return "сертификат сервера не принят";
    case ERROR_WINHTTP_REDIRECT_FAILED:
        return "адрес не http(s), переход с https на http или перенаправлений больше десяти";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    case ERROR_WINHTTP_INVALID_URL:
        return "адрес не http(s)";
    default:
        return describeSystemError(static_cast<int>(error));
    }
}

// Why a transfer stopped, before it is worded for the user.
struct Failure {
    DWORD error = 0; // 0: our own wait ran out
};

class WinHttpClient : public HttpClient {
public:
    WinHttpClient() {
        // Windows 8.1 and later take the system's proxy settings themselves; older ones only
        // know the configured default.
        _session = std::make_unique<Internet>(::WinHttpOpen(kUserAgent,
            WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
            WINHTTP_FLAG_ASYNC));
        if (!*_session)
            _session = std::make_unique<Internet>(::WinHttpOpen(kUserAgent,
                WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
        _sessionError = *_session ? 0 : ::GetLastError();
    }

    void get(const std::string& url, std::uint64_t offset, std::chrono::seconds timeout,
             HttpReceiver& receiver) override {
        if (!*_session)
            throw HttpError("Нет соединения с сервером: " + describeSystemError(
                                static_cast<int>(_sessionError)));
        bool headDelivered = false;
        try {
            transfer(url, offset, timeout, receiver, headDelivered);
        } catch (const Failure& failure) {
            if (receiver.cancelled())
                return; // cancelled: the caller knows
            const std::string reason = describeHttpError(failure.error);
            if (headDelivered)
                throw HttpError("Загрузка прервалась: " + reason);
            if (failure.error == ERROR_WINHTTP_REDIRECT_FAILED)
                throw HttpError("Сервер перенаправил загрузку на недопустимый адрес: " + reason);
            throw HttpError("Нет соединения с сервером: " + reason);
        }
    }

private:
    // One request with its response's head received; closed in this order.
    struct Exchange {
        std::unique_ptr<Internet> connection;
        std::unique_ptr<Internet> request;
        std::shared_ptr<Completion> completion;
    };

    // Throws Failure; returns normally when done, stopped by the receiver, or cancelled.
    // Redirects are followed here rather than by WinHTTP, so that one outside http(s) fails
    // the same way on every version of it (Wine's follows some of them as if they were http).
    void transfer(const std::string& url, std::uint64_t offset, std::chrono::seconds timeout,
                  HttpReceiver& receiver, bool& headDelivered) {
        constexpr int kMaxRedirects = 10;
        std::string current = url;
        std::optional<Exchange> exchange;
        for (int redirects = 0;; ++redirects) {
            exchange.reset(); // the request before the connection, as at the end
            exchange = open(current, offset, timeout, receiver);
            if (!exchange)
                return;
            const DWORD status = statusOf(exchange->request->get());
            const std::string location =
                trimmedValue(textHeader(exchange->request->get(), WINHTTP_QUERY_LOCATION, nullptr));
            const bool redirect = status == 301 || status == 302 || status == 303 ||
                                  status == 307 || status == 308;
            if (!redirect || location.empty())
                break;
            if (redirects == kMaxRedirects)
                throw Failure{ERROR_WINHTTP_REDIRECT_FAILED};
            const std::string next = resolve(current, location);
            if (!isAllowedRedirect(current, next))
                throw Failure{ERROR_WINHTTP_REDIRECT_FAILED};
            current = next;
        }
        HINTERNET request = exchange->request->get();
        Completion& completion = *exchange->completion;

        HttpHead head;
        head.status = static_cast<int>(statusOf(request));
        head.reason = trimmedValue(textHeader(request, WINHTTP_QUERY_STATUS_TEXT, nullptr));
        const std::string length = trimmedValue(textHeader(request, WINHTTP_QUERY_CONTENT_LENGTH, nullptr));
        if (!length.empty()) {
            try {
                std::size_t used = 0;
                const auto value = std::stoull(length, &used);
                if (used == length.size())
                    head.contentLength = value;
            } catch (const std::exception&) {
            }
        }
        head.contentRange = trimmedValue(textHeader(request, WINHTTP_QUERY_CUSTOM, L"Content-Range"));
        headDelivered = true;
        if (!receiver.head(head))
            return;

        // A read waits for its whole buffer, so each asks for what has already arrived: a
        // server that stalls leaves what it sent with the receiver.
        std::vector<char>& buffer = completion.buffer;
        for (;;) {
            begin(completion);
            if (!::WinHttpQueryDataAvailable(request, nullptr))
                throw Failure{::GetLastError()};
            if (!wait(completion, timeout, receiver))
                return;
            const DWORD available = completion.bytes;
            if (available == 0)
                return; // the end of the body
            begin(completion);
            if (!::WinHttpReadData(request, buffer.data(),
                                   std::min(available, static_cast<DWORD>(buffer.size())), nullptr))
                throw Failure{::GetLastError()};
            if (!wait(completion, timeout, receiver))
                return;
            const DWORD count = completion.bytes;
            if (count == 0)
                return;
            if (!receiver.body(buffer.data(), count))
                return;
        }
    }

    // Sends a GET and waits for the response's head; nullopt when cancelled meanwhile.
    std::optional<Exchange> open(const std::string& url, std::uint64_t offset,
                                 std::chrono::seconds timeout, const HttpReceiver& receiver) {
        std::wstring address = wideFromUtf8(url);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        parts.dwSchemeLength = static_cast<DWORD>(-1);
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (!::WinHttpCrackUrl(address.c_str(), static_cast<DWORD>(address.size()), 0, &parts))
            throw Failure{::GetLastError()};
        if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
            throw Failure{ERROR_WINHTTP_UNRECOGNIZED_SCHEME};
        const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
        path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        // The fragment stays on this side.
        if (const auto hash = path.find(L'#'); hash != std::wstring::npos)
            path.erase(hash);
        if (path.empty())
            path = L"/";

        Exchange exchange;
        exchange.connection = std::make_unique<Internet>(
            ::WinHttpConnect(_session->get(), host.c_str(), parts.nPort, 0));
        if (!*exchange.connection)
            throw Failure{::GetLastError()};
        exchange.request = std::make_unique<Internet>(::WinHttpOpenRequest(
            exchange.connection->get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
            WINHTTP_DEFAULT_ACCEPT_TYPES,
            parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
        HINTERNET request = exchange.request->get();
        if (request == nullptr)
            throw Failure{::GetLastError()};
        // Owned by the callback from here on: freed when WinHTTP closes the request handle.
        exchange.completion = std::make_shared<Completion>();
        auto* context = new std::shared_ptr<Completion>(exchange.completion);
        DWORD_PTR contextValue = reinterpret_cast<DWORD_PTR>(context);
        if (::WinHttpSetStatusCallback(request, onStatus,
                                       WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                           WINHTTP_CALLBACK_FLAG_HANDLES,
                                       0) == WINHTTP_INVALID_STATUS_CALLBACK ||
            !::WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &contextValue,
                                sizeof contextValue)) {
            const DWORD error = ::GetLastError();
            delete context;
            throw Failure{error};
        }
        DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        ::WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
        const int milliseconds = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
        ::WinHttpSetTimeouts(request, milliseconds, milliseconds, milliseconds, milliseconds);

        std::wstring headers;
        if (offset > 0)
            headers = L"Range: bytes=" + std::to_wstring(offset) + L"-\r\n";
        Completion& completion = *exchange.completion;
        begin(completion);
        if (!::WinHttpSendRequest(request,
                                  headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                  headers.empty() ? 0 : static_cast<DWORD>(-1L),
                                  WINHTTP_NO_REQUEST_DATA, 0, 0, contextValue))
            throw Failure{::GetLastError()};
        if (!wait(completion, timeout, receiver))
            return std::nullopt;
        begin(completion);
        if (!::WinHttpReceiveResponse(request, nullptr))
            throw Failure{::GetLastError()};
        if (!wait(completion, timeout, receiver))
            return std::nullopt;
        return exchange;
    }

    static DWORD statusOf(HINTERNET request) {
        DWORD status = 0;
        DWORD size = sizeof status;
        if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                   WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                   WINHTTP_NO_HEADER_INDEX))
            return 0;
        return status;
    }

    static void begin(Completion& completion) {
        const std::lock_guard guard(completion.lock);
        completion.done = false;
        completion.error = ERROR_SUCCESS;
        completion.bytes = 0;
    }

    // False when the receiver cancelled; throws Failure when the call failed or the wait ran
    // out. Closing the request (on return) aborts whatever is still under way.
    static bool wait(Completion& completion, std::chrono::seconds timeout,
                     const HttpReceiver& receiver) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock guard(completion.lock);
        while (!completion.done) {
            if (receiver.cancelled())
                return false;
            if (std::chrono::steady_clock::now() >= deadline)
                throw Failure{0};
            completion.changed.wait_for(guard, kPollInterval);
        }
        if (completion.error != ERROR_SUCCESS)
            throw Failure{completion.error};
        return true;
    }

    static std::string textHeader(HINTERNET request, DWORD query, const wchar_t* name) {
        DWORD size = 0;
        ::WinHttpQueryHeaders(request, query, name ? name : WINHTTP_HEADER_NAME_BY_INDEX,
                              WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
            return {};
        std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
        if (!::WinHttpQueryHeaders(request, query, name ? name : WINHTTP_HEADER_NAME_BY_INDEX,
                                   value.data(), &size, WINHTTP_NO_HEADER_INDEX))
            return {};
        value.resize(size / sizeof(wchar_t));
        return narrowFromWide(value);
    }

    std::unique_ptr<Internet> _session;
    DWORD _sessionError = 0;
};

} // namespace

std::unique_ptr<HttpClient> createHttpClient() { return std::make_unique<WinHttpClient>(); }

} // namespace voxate::engine
