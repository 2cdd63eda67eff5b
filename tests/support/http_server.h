// A real HTTP/1.1 server on 127.0.0.1 (port 0) for tests of every subsystem that speaks HTTP:
// it records each request and answers what the test's handler says, including transport faults
// (a delay, a stall or a drop mid-body, chunked bodies, raw bytes, no answer at all).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace duvuzav::test {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string path() const { return target.substr(0, target.find('?')); }
  bool has_header(const std::string& name) const { return headers.contains(name); }
  std::string header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

struct Reply {
  int status = 200;
  std::string reason;  // empty: the standard phrase
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool chunked = false;                      // Transfer-Encoding: chunked, no Content-Length
  std::optional<uint64_t> announced_length;  // Content-Length to announce instead of the body's size
  std::chrono::milliseconds delay{0};        // wait before the status line
  std::optional<size_t> stall_after;         // send this many body bytes, then stall (until the client goes)
  std::optional<size_t> close_after;         // send this many body bytes, then close the connection
  size_t piece_size = 0;                     // send the body in pieces of this size ...
  std::chrono::milliseconds piece_pause{0};  // ... with this pause between them
  std::optional<std::string> raw;            // these bytes instead of a composed answer, then close
  bool never_answer = false;                 // read the request, then stay silent

  static Reply json(int status, std::string body) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.headers.emplace_back("Content-Type", "application/json");
    return reply;
  }
};

class HttpServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  explicit HttpServer(Handler handler = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  uint16_t port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:<port>"
  void set_handler(Handler handler);
  std::vector<RecordedRequest> requests() const;
  void clear_requests();

 private:
  void accept_loop();
  void serve(int connection);
  bool wait_or_stop(std::chrono::milliseconds time);

  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  mutable std::mutex lock_;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace duvuzav::test
