// HTTP(S) GET for catalogues and model files, behind one small interface: libcurl on Linux
// (http_curl.cpp), the system's own client on Windows.
#pragma once

#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace voxate::engine {

// A transfer that did not complete; what() is a Russian explanation for the user.
class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HttpHead {
    int status = 0;
    std::string reason;
    std::optional<std::uint64_t> contentLength;
    std::string contentRange; // as sent, trimmed
};

class HttpReceiver {
public:
    virtual ~HttpReceiver() = default;
    // The final response's status line and headers, before any of its body. False ends the
    // transfer (get() then returns normally).
    virtual bool head(const HttpHead& head) = 0;
    // The next piece of the body. False ends the transfer.
    virtual bool body(const char* data, std::size_t size) = 0;
    // Polled while waiting: true ends the transfer at once.
    virtual bool cancelled() const = 0;
};

// A header's value without the spaces and line ends around it.
inline std::string trimmedValue(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The scheme of an address, lowercase ("HTTPS://x" is "https"); "" when it has none.
inline std::string schemeOf(const std::string& url) {
    const auto colon = url.find("://");
    if (colon == std::string::npos || colon == 0)
        return "";
    std::string scheme = url.substr(0, colon);
    for (char& c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return "";
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return scheme;
}

// An http:// or https:// address, the scheme in any case.
inline bool isHttpAddress(const std::string& text) {
    const std::string scheme = schemeOf(text);
    return scheme == "http" || scheme == "https";
}

// Whether a redirect from `from` to `to` may be followed: to http(s) only, and never from https
// back to http. The catalogue carries the checksums and the files' addresses, so a downgrade
// would hand them to whoever is on the path.
inline bool isAllowedRedirect(const std::string& from, const std::string& to) {
    const std::string target = schemeOf(to);
    if (target == "https")
        return true;
    return target == "http" && schemeOf(from) == "http";
}

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // GET `url` (http or https only; redirects as isAllowedRedirect says), from byte `offset`
    // when it is not 0.
    // `timeout` bounds each wait for the network. Throws HttpError when the transfer fails
    // or the connection breaks; a receiver that ended the transfer is no failure.
    virtual void get(const std::string& url, std::uint64_t offset, std::chrono::seconds timeout,
                     HttpReceiver& receiver) = 0;
};

std::unique_ptr<HttpClient> createHttpClient();

} // namespace voxate::engine
