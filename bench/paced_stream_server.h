#pragma once

// A raw loopback stand-in for the model server that streams one answer line each time the
// benchmark releases it, and records when that line was written, for the streaming benchmarks.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace streaming_bench {

using Clock = std::chrono::steady_clock;

inline bool writeAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads one request (headers and a Content-Length body); its first line, empty when the connection
// ended first. `firstBytes`, when given, gets the moment its first bytes arrived.
inline std::string readRequest(int fd, Clock::time_point* firstBytes = nullptr) {
  std::string data;
  char buffer[65536];
  while (true) {
    const auto end = data.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::size_t length = 0;
      if (const auto at = data.find("Content-Length: "); at != std::string::npos) {
        length = std::stoul(data.substr(at + 16));
      }
      if (data.size() >= end + 4 + length) {
        return data.substr(0, data.find("\r\n"));
      }
    }
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      return {};
    }
    if (data.empty() && firstBytes != nullptr) {
      *firstBytes = Clock::now();
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

inline std::string chunk(const std::string& payload) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", payload.size());
  return size + payload + "\r\n";
}

// Answers the client's probe, then streams one line each time release() is called.
class PacedServer {
public:
  PacedServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::listen(listener_, 8);
  }
  ~PacedServer() { ::close(listener_); }

  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Serves connections until the streamed request has sent `lines` pieces and its end.
  void serve(const std::string& piece, std::size_t lines) {
    const std::string line = R"({"model":"m","created_at":"2026-01-01T00:00:00Z","response":")" +
                             piece + R"(","done":false})" + "\n";
    while (true) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) {
        return;
      }
      const std::string first = readRequest(fd);
      if (!first.starts_with("POST")) {
        writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
                     "Content-Length: 13\r\nConnection: close\r\n\r\n{\"models\":[]}");
        ::close(fd);
        continue;
      }
      writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\n"
                   "Transfer-Encoding: chunked\r\n\r\n");
      for (std::size_t i = 0; i < lines; ++i) {
        waitForRelease();
        const std::string bytes = chunk(line);
        {
          std::lock_guard lock(mutex_);
          sentAt_ = Clock::now();
        }
        writeAll(fd, bytes);
      }
      writeAll(fd, chunk(R"({"model":"m","created_at":"2026-01-01T00:00:00Z","response":"",)"
                         R"("done":true,"done_reason":"stop","eval_count":1})"
                         "\n") +
                       "0\r\n\r\n");
      ::close(fd);
      return;
    }
  }

  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  Clock::time_point sentAt() {
    std::lock_guard lock(mutex_);
    return sentAt_;
  }

private:
  void waitForRelease() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return released_; });
    released_ = false;
  }

  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  Clock::time_point sentAt_;
};

} // namespace streaming_bench
