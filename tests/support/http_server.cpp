/*
 * Runs a loopback HTTP server. One acceptor thread polls the listening socket and a stop pipe, and
 * starts a thread per connection that reads one request, records it, asks the current handler for
 * a Reply, writes it with whatever faults the Reply asks for, then closes. Every wait in these
 * threads also polls the stop pipe's read end, so the destructor wakes them all by closing the
 * write end. The handler, the recorded requests and the list of connection threads share one
 * mutex. A composed answer announces Connection: close, so a connection carries a single exchange.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <format>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "core/http.h"

namespace duvuzav::test {
namespace {

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. Partial sends loop until
    // all bytes are out.
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

// Reads one request; false when the peer closed first or sent garbage.
bool read_request(int fd, RecordedRequest& request) {
  std::string buffer;
  char chunk[16384];
  size_t header_end;
  // Reads until the blank line ending the headers; bytes received after it already belong to the
  // body.
  while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(got));
  }
  std::string_view head(buffer.data(), header_end);
  auto line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  auto space1 = request_line.find(' ');
  auto space2 = request_line.rfind(' ');
  // The target lies between the first and last space, so "GET /x HTTP/1.1" gives GET and /x. A
  // line with a single space is rejected.
  if (space1 == std::string_view::npos || space2 == space1) return false;
  request.method = request_line.substr(0, space1);
  request.target = request_line.substr(space1 + 1, space2 - space1 - 1);
  size_t position = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (position < head.size()) {
    auto end = head.find("\r\n", position);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(position, end - position);
    if (auto colon = line.find(':'); colon != std::string_view::npos)
      request.headers[lower(std::string(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    position = end + 2;
  }
  request.body = buffer.substr(header_end + 4);
  size_t length = 0;
  if (auto found = request.headers.find("content-length"); found != request.headers.end())
    length = std::stoul(found->second);
  while (request.body.size() < length) {
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    request.body.append(chunk, static_cast<size_t>(got));
  }
  // Bytes past Content-Length are dropped; with no Content-Length the body is empty.
  request.body.resize(length);
  return true;
}

}  // namespace

HttpServer::HttpServer(Handler handler) : handler_(std::move(handler)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("test server: socket failed");
  int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname then reads back.
  address.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0)
    throw std::runtime_error("test server: bind failed");
  socklen_t size = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("test server: pipe failed");
  // The acceptor starts last, after every field it reads is set.
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() {
  ::close(stop_pipe_[1]);  // wakes every waiting thread
  // The acceptor is joined before the swap so that no connection thread can be added after it.
  acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard guard(lock_);
    connections.swap(connections_);
  }
  for (auto& connection : connections) connection.join();
  ::close(stop_pipe_[0]);
  ::close(listener_);
}

std::string HttpServer::url() const { return std::format("http://127.0.0.1:{}", port_); }

void HttpServer::set_handler(Handler handler) {
  std::lock_guard guard(lock_);
  handler_ = std::move(handler);
}

std::vector<RecordedRequest> HttpServer::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

void HttpServer::clear_requests() {
  std::lock_guard guard(lock_);
  requests_.clear();
}

bool HttpServer::wait_or_stop(std::chrono::milliseconds time) {
  pollfd stop{stop_pipe_[0], POLLIN, 0};
  // poll returns 0 only on timeout; a readable or hung-up stop pipe, or an error, gives false.
  return ::poll(&stop, 1, static_cast<int>(time.count())) == 0;  // true: the time passed, no stop
}

void HttpServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the stop pipe ends the loop, even with connections pending.
    if (fds[1].revents) return;
    int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    std::lock_guard guard(lock_);
    // The socket is closed after serve returns, whichever way it returns.
    connections_.emplace_back([this, connection] {
      serve(connection);
      ::close(connection);
    });
  }
}

void HttpServer::serve(int fd) {
  RecordedRequest request;
  if (!read_request(fd, request)) return;
  Handler handler;
  {
    std::lock_guard guard(lock_);
    requests_.push_back(request);
    // The handler is copied under the lock and called outside it, so set_handler during a call
    // changes only later requests.
    handler = handler_;
  }
  Reply reply;
  if (handler)
    reply = handler(request);
  else
    reply.status = 404;
  if (reply.never_answer) {
    // Silent until the client gives up or the server stops.
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno == EINTR) continue;
      char sink[512];
      // Client bytes are discarded. The wait ends on stop, the peer's close, or a receive error.
      if (fds[1].revents || (fds[0].revents && ::recv(fd, sink, sizeof sink, 0) <= 0)) return;
    }
  }
  // A stop during the delay drops the connection without any answer.
  if (reply.delay.count() > 0 && !wait_or_stop(reply.delay)) return;
  if (reply.raw) {
    send_all(fd, *reply.raw);
    return;
  }
  std::string reason = reply.reason.empty() ? std::string(http::reason_phrase(reply.status)) : reply.reason;
  std::string head = std::format("HTTP/1.1 {} {}\r\n", reply.status, reason);
  for (const auto& [name, value] : reply.headers) head += std::format("{}: {}\r\n", name, value);
  if (reply.chunked)
    head += "Transfer-Encoding: chunked\r\n";
  else
    head += std::format("Content-Length: {}\r\n", reply.announced_length.value_or(reply.body.size()));
  head += "Connection: close\r\n\r\n";
  if (!send_all(fd, head)) return;

  std::string_view body = reply.body;
  size_t limit = body.size();
  // For a 1000-byte body with close_after 300 and piece_size 100, three pieces of 100 are sent,
  // then the connection closes with no final chunk.
  if (reply.stall_after) limit = std::min(limit, *reply.stall_after);
  if (reply.close_after) limit = std::min(limit, *reply.close_after);
  // Piece size 0 sends everything at once; the max keeps the piece nonzero when limit is 0.
  size_t piece = reply.piece_size ? reply.piece_size : std::max<size_t>(limit, 1);
  for (size_t sent = 0; sent < limit;) {
    size_t count = std::min(piece, limit - sent);
    std::string_view part = body.substr(sent, count);
    // Chunk framing puts the size in hex, so 26 bytes start with "1a\r\n".
    std::string framed = reply.chunked ? std::format("{:x}\r\n{}\r\n", part.size(), part) : std::string(part);
    if (!send_all(fd, framed)) return;
    sent += count;
    // The pause falls only between pieces, never after the last.
    if (sent < limit && reply.piece_pause.count() > 0 && !wait_or_stop(reply.piece_pause)) return;
  }
  if (reply.stall_after) {
    // Keep the connection open and silent until the client closes it or the server stops.
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno == EINTR) continue;
      char sink[512];
      if (fds[1].revents || (fds[0].revents && ::recv(fd, sink, sizeof sink, 0) <= 0)) return;
    }
  }
  if (reply.close_after) return;
  // The terminating zero chunk goes out only after an uninterrupted chunked body.
  if (reply.chunked) send_all(fd, "0\r\n\r\n");
}

}  // namespace duvuzav::test
