// A small HTTP/1.1 server on 127.0.0.1 for web-view tests: one thread, one
// request per connection, replies chosen by a handler.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvex::testing {

struct HttpReply {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
};

class LocalHttpServer {
 public:
  // `handler` gets the request target (path and query) as sent.
  using Handler = std::function<HttpReply(const std::string& target)>;
  // Port 0 picks a free port.
  explicit LocalHttpServer(Handler handler, int port = 0);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests() const;

 private:
  void serve();
  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex lock_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A loopback port on which nothing listens (bound once, then released).
int refused_port();

}  // namespace orvex::testing
