// A loopback TCP server whose answers a test writes byte by byte: peers that
// a real HTTP server library will not play (one that accepts and never
// answers, a body longer than its Content-Length, a chunked body without
// end, a trickle).
//
// Use: `RawHttpServer server([](RawHttpServer::Connection& c) { c.send("HTTP/1.1 200 OK\r\n..."); });`
// then `server.url("/path")`. The script runs on a thread of its own for each
// connection, after the request's head has been read; when it returns the
// connection closes. `Connection::wait` sleeps and comes back early (false)
// once the server stops, so a script that holds a connection open ends with
// the test. `RawHttpServer::silent()` is the script that never answers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sorvik::testing {

class RawHttpServer {
 public:
  class Connection {
   public:
    Connection(RawHttpServer& server, int fd) : server_(server), fd_(fd) {}
    // The request's head as it came (up to the blank line).
    const std::string& request() const { return request_; }
    // Writes all of `bytes`; false once the peer is gone or the server stops.
    bool send(std::string_view bytes) {
      while (!bytes.empty() && !server_.stopping()) {
        ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
          if (errno == EINTR) continue;
          if (errno == EAGAIN) {
            if (!wait(std::chrono::milliseconds(10))) return false;
            continue;
          }
          return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
      }
      return bytes.empty();
    }
    // Sleeps for `time`; false when the server stopped meanwhile.
    bool wait(std::chrono::milliseconds time) { return server_.sleep(time); }
    // Waits until the server stops (the peer closing is of no interest).
    void hold() {
      while (wait(std::chrono::seconds(1))) {
      }
    }

   private:
    friend class RawHttpServer;
    RawHttpServer& server_;
    int fd_;
    std::string request_;
  };
  using Script = std::function<void(Connection&)>;

  // Accepts, reads the request and never says a word.
  static Script silent() {
    return [](Connection& c) { c.hold(); };
  }

  explicit RawHttpServer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0)
      return;
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~RawHttpServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& thread : connections_) thread.join();
    ::close(listener_);
  }
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // Connections accepted so far.
  int accepted() const { return accepted_; }

  // Sends `bytes` as one chunk of a chunked body.
  static std::string chunk(std::string_view bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return size + std::string(bytes) + "\r\n";
  }

 private:
  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }
  bool sleep(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, time, [&] { return stopping_; });
  }

  void accept_loop() {
    while (!stopping()) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted_;
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    Connection connection(*this, fd);
    // The request's head, read with a bound on time and size.
    char buffer[4096];
    while (connection.request_.find("\r\n\r\n") == std::string::npos && connection.request_.size() < 65536 &&
           !stopping()) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      connection.request_.append(buffer, static_cast<std::size_t>(got));
    }
    if (!stopping()) script_(connection);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // the acceptor's alone until it is joined
};

}  // namespace sorvik::testing
