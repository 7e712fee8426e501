// HttpClient through WinHTTP, the system's own client: no library to ship, the system's
// certificates and proxy settings. Used asynchronously, so that every wait is bounded by the
// timeout and a cancelled transfer ends within a poll interval.

#include "http_client.h"

#include "platform.h"

#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace voxate::engine {

namespace {

constexpr const wchar_t* kUserAgent = L"Voxate-engine";
constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr std::size_t kReadSize = 64 * 1024;

std::wstring wide(const std::string& text) {
    if (text.empty())
        return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                          size);
    return out;
}

std::string narrow(const std::wstring& text) {
    if (text.empty())
        return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                          size, nullptr, nullptr);
    return out;
}

std::string trim(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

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
            std::string reason;
            if (failure.error == 0 || failure.error == ERROR_WINHTTP_TIMEOUT)
                reason = "сервер не отвечает";
            else
                reason = describeSystemError(static_cast<int>(failure.error));
            if (headDelivered)
                throw HttpError("Загрузка прервалась: " + reason);
            if (failure.error == ERROR_WINHTTP_REDIRECT_FAILED ||
                failure.error == ERROR_WINHTTP_UNRECOGNIZED_SCHEME ||
                failure.error == ERROR_WINHTTP_INVALID_URL)
                throw HttpError("Сервер перенаправил загрузку на недопустимый адрес: " + reason);
            throw HttpError("Нет соединения с сервером: " + reason);
        }
    }

private:
    // Throws Failure; returns normally when done, stopped by the receiver, or cancelled.
    void transfer(const std::string& url, std::uint64_t offset, std::chrono::seconds timeout,
                  HttpReceiver& receiver, bool& headDelivered) {
        std::wstring address = wide(url);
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

        const Internet connection(::WinHttpConnect(_session->get(), host.c_str(), parts.nPort, 0));
        if (!connection)
            throw Failure{::GetLastError()};
        const Internet request(::WinHttpOpenRequest(
            connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
            WINHTTP_DEFAULT_ACCEPT_TYPES,
            parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
        if (!request)
            throw Failure{::GetLastError()};
        // Owned by the callback from here on: freed when WinHTTP closes the request handle.
        auto completion = std::make_shared<Completion>();
        auto* context = new std::shared_ptr<Completion>(completion);
        DWORD_PTR contextValue = reinterpret_cast<DWORD_PTR>(context);
        if (::WinHttpSetStatusCallback(request.get(), onStatus,
                                       WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                           WINHTTP_CALLBACK_FLAG_HANDLES,
                                       0) == WINHTTP_INVALID_STATUS_CALLBACK ||
            !::WinHttpSetOption(request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &contextValue,
                                sizeof contextValue)) {
            const DWORD error = ::GetLastError();
            delete context;
            throw Failure{error};
        }
        // Like the Linux client: redirects to http too, at most 10 of them.
        DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
        ::WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
        DWORD redirects = 10;
        ::WinHttpSetOption(request.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                           sizeof redirects);
        const int milliseconds = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
        ::WinHttpSetTimeouts(request.get(), milliseconds, milliseconds, milliseconds, milliseconds);

        std::wstring headers;
        if (offset > 0)
            headers = L"Range: bytes=" + std::to_wstring(offset) + L"-\r\n";
        begin(*completion);
        if (!::WinHttpSendRequest(request.get(),
                                  headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                  headers.empty() ? 0 : static_cast<DWORD>(-1L),
                                  WINHTTP_NO_REQUEST_DATA, 0, 0, contextValue))
            throw Failure{::GetLastError()};
        if (!wait(*completion, timeout, receiver))
            return;
        begin(*completion);
        if (!::WinHttpReceiveResponse(request.get(), nullptr))
            throw Failure{::GetLastError()};
        if (!wait(*completion, timeout, receiver))
            return;

        // The final response's head: WinHTTP has followed the redirects.
        HttpHead head;
        DWORD status = 0;
        DWORD size = sizeof status;
        if (::WinHttpQueryHeaders(request.get(),
                                  WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                  WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                  WINHTTP_NO_HEADER_INDEX))
            head.status = static_cast<int>(status);
        head.reason = trim(textHeader(request.get(), WINHTTP_QUERY_STATUS_TEXT, nullptr));
        const std::string length =
            trim(textHeader(request.get(), WINHTTP_QUERY_CONTENT_LENGTH, nullptr));
        if (!length.empty()) {
            try {
                std::size_t used = 0;
                const auto value = std::stoull(length, &used);
                if (used == length.size())
                    head.contentLength = value;
            } catch (const std::exception&) {
            }
        }
        head.contentRange = trim(textHeader(request.get(), WINHTTP_QUERY_CUSTOM, L"Content-Range"));
        headDelivered = true;
        if (!receiver.head(head))
            return;

        // A read waits for its whole buffer, so each asks for what has already arrived: a
        // server that stalls leaves what it sent with the receiver.
        std::vector<char>& buffer = completion->buffer;
        for (;;) {
            begin(*completion);
            if (!::WinHttpQueryDataAvailable(request.get(), nullptr))
                throw Failure{::GetLastError()};
            if (!wait(*completion, timeout, receiver))
                return;
            const DWORD available = completion->bytes;
            if (available == 0)
                return; // the end of the body
            begin(*completion);
            if (!::WinHttpReadData(request.get(), buffer.data(),
                                   std::min(available, static_cast<DWORD>(buffer.size())), nullptr))
                throw Failure{::GetLastError()};
            if (!wait(*completion, timeout, receiver))
                return;
            const DWORD count = completion->bytes;
            if (count == 0)
                return; // the end of the body
            if (!receiver.body(buffer.data(), count))
                return;
        }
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
        return narrow(value);
    }

    std::unique_ptr<Internet> _session;
    DWORD _sessionError = 0;
};

} // namespace

std::unique_ptr<HttpClient> createHttpClient() { return std::make_unique<WinHttpClient>(); }

} // namespace voxate::engine
