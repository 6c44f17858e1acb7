/*
 * The constructor binds a loopback socket to port 0 so the system picks a free port, reads that
 * port back, and starts serve on its own thread. serve handles one connection at a time: it reads
 * up to the end of the request head, records the head under the mutex, sends the reply and closes.
 * Every wait also watches a pipe, and the destructor writes one byte to it to end the thread
 * before the descriptors are closed.
 */
#pragma once
// A one-thread HTTP server on 127.0.0.1 for the update check's tests: it answers every request
// with one canned reply and records the request heads. Stopped by its destructor.
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kel::test {

struct CannedReply {
  std::string raw;  // the exact bytes sent back
  // Keep the connection open after sending, without more data, until the server stops.
  bool then_stall = false;
};

inline std::string http_response(int status, const std::string& body,
                                 const std::string& extra_headers = "") {
  // extra_headers is inserted verbatim before Content-Length, so each header in it must end with
  // \r\n; Content-Length counts body bytes, e.g. 2 for "{}".
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
         extra_headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

class LocalHttpServer {
 public:
  explicit LocalHttpServer(CannedReply reply) : reply_(std::move(reply)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
      throw std::runtime_error("socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error(std::strerror(errno));
    }
    port_ = ntohs(address.sin_port);
    // The thread captures this, which is why copying is deleted below.
    thread_ = std::thread([this] { serve(); });
  }

  ~LocalHttpServer() {
    const char byte = 0;
    (void)!::write(stop_pipe_[1], &byte, 1);
    // Joining before closing keeps the thread from polling descriptors that are already closed.
    thread_.join();
    ::close(listener_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
  }

  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Waits for `fd` to become readable; false when the server is stopping.
  bool wait_readable(int fd) {
    // The stop byte is never read, so once written the pipe stays readable and every later wait
    // returns false.
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    while (true) {
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (fds[1].revents & POLLIN) != 0) return false;
      // Any event on fd, including an error or hangup, counts as readable; the following read or
      // accept then reports it.
      if (fds[0].revents != 0) return true;
    }
  }

  void serve() {
    while (wait_readable(listener_)) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string head;
      char buffer[4096];
      // Only the head is awaited: body bytes arriving with it may land in head, and any sent later
      // are never read.
      while (head.find("\r\n\r\n") == std::string::npos && wait_readable(client)) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(head);
      }
      std::size_t sent = 0;
      while (sent < reply_.raw.size()) {
        const ssize_t n =
            ::send(client, reply_.raw.data() + sent, reply_.raw.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      // Stalling blocks this single thread, so later connections wait in the listen backlog until
      // the server stops.
      if (reply_.then_stall) {
        pollfd stop{stop_pipe_[0], POLLIN, 0};
        while (::poll(&stop, 1, -1) < 0 && errno == EINTR) {
        }
      }
      ::close(client);
    }
  }

  CannedReply reply_;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  unsigned short port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace kel::test
