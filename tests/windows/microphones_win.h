#pragma once

// The microphones of tests/windows/with_microphone.py, which runs the test program: a private
// sound server Wine's audio records from, asked over a local port to play a recording into a
// microphone and to answer once it has been played (Wine cannot wait for a Linux program).

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <string>

namespace voxate::win::test {

// The control port; connected() is false when the program runs without the wrapper.
class Microphones {
public:
    Microphones() {
        WSADATA data;
        _started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
        const char* address = std::getenv("VOXATE_TEST_MICROPHONE");
        if (!_started || address == nullptr)
            return;
        const std::string text = address;
        const auto colon = text.rfind(':');
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(static_cast<u_short>(std::stoi(text.substr(colon + 1))));
        inet_pton(AF_INET, text.substr(0, colon).c_str(), &peer.sin_addr);
        _socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (_socket != INVALID_SOCKET &&
            connect(_socket, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
            closesocket(_socket);
            _socket = INVALID_SOCKET;
        }
    }
    Microphones(const Microphones&) = delete;
    Microphones& operator=(const Microphones&) = delete;
    ~Microphones() {
        if (_socket != INVALID_SOCKET)
            closesocket(_socket);
        if (_started)
            WSACleanup();
    }

    bool connected() const { return _socket != INVALID_SOCKET; }

    // Returns once the sound server has played `path` (16 kHz mono s16le), the first
    // `seconds` of it when that is not 0.
    std::string play(const char* sink, const std::string& path, double seconds = 0) {
        return request(std::string("play ") + sink + " " +
                       (seconds > 0 ? std::to_string(seconds) : std::string("all")) + " " + path);
    }
    // Returns once a program records from a microphone, or with an error after `seconds`.
    std::string recording(int seconds) {
        return request("recording " + std::to_string(seconds));
    }
    std::string unplug(const char* sink) { return request(std::string("unplug ") + sink); }
    // Returns once they deliver.
    std::string wait() { return request("wait"); }

private:
    std::string request(const std::string& line) {
        const std::string sent = line + "\n";
        if (send(_socket, sent.data(), static_cast<int>(sent.size()), 0) !=
            static_cast<int>(sent.size()))
            return "error: not sent";
        std::string answer;
        char c = 0;
        while (recv(_socket, &c, 1, 0) == 1 && c != '\n')
            answer.push_back(c);
        return answer;
    }

    bool _started = false;
    SOCKET _socket = INVALID_SOCKET;
};

} // namespace voxate::win::test
