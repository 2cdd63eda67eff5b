/*
 * Runs a proof-key sign-in through the browser. google_sign_in makes a random verifier and its
 * challenge, takes a ticket from GOOGLE_RUN, opens a loopback listener and sends the browser to
 * the service's start page with that port and the challenge. wait_for_redirect polls the
 * non-blocking listener, giving each connection one read and one reply, until a request hits the
 * return path, the ticket is superseded, or time runs out. The query then decides the outcome: an
 * error is shown, a hand-off code is redeemed with the verifier and stored as the session.
 */
#include "cloud/google_sign_in.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <format>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cloud/links.h"
#include "cloud/request.h"
#include "cloud/sync_soon.h"
#include "core/text.h"

namespace duvuzav::cloud {

std::atomic<uint64_t> GOOGLE_RUN{0};

namespace {

constexpr std::string_view CANCELLED = "ยกเลิกการเข้าสู่ระบบด้วย Google แล้ว";
constexpr std::string_view TIMED_OUT = "หมดเวลาเข้าสู่ระบบด้วย Google ลองใหม่อีกครั้ง";
constexpr std::string_view PAGE_SIGNED_IN = "เข้าสู่ระบบแล้ว";
constexpr std::string_view PAGE_NOT_SIGNED_IN = "เข้าสู่ระบบไม่สำเร็จ";
constexpr std::string_view SIGN_IN_FAILED = "เข้าสู่ระบบไม่สำเร็จ ลองใหม่อีกครั้ง";
constexpr std::string_view RETURN_PATH = "/signed-in?";
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(150);
constexpr int RECEIVE_TIMEOUT_MS = 5000;
// One read of at most this many bytes is all of a request that is ever looked at; anything beyond
// it is drained unread.
constexpr size_t REQUEST_LIMIT = 4096;
// The browser's `error` text is shown to the user: at most this many characters, no control ones.
constexpr size_t ERROR_TEXT_LIMIT = 200;

void init_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();  // no usable random source: nothing safe to do
  });
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string shown_error(std::string_view value) {
  std::string out;
  size_t kept = 0;
  // Counts code points, not bytes: a 300-character Thai error keeps its first 200, and dropped
  // control characters don't count toward the limit.
  for (size_t at = 0; at < value.size() && kept < ERROR_TEXT_LIMIT;) {
    char32_t c = text::next(value, at);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    text::append(out, c);
    ++kept;
  }
  return out;
}

// The second piece of the request split at white space: the request target.
std::string_view request_target(std::string_view request) {
  size_t at = 0;
  // skip(true) passes white space and skip(false) passes everything else, always by whole code
  // points; "GET /signed-in?x=1 HTTP/1.1" yields "/signed-in?x=1".
  auto skip = [&](bool space) {
    while (at < request.size()) {
      size_t next = at;
      if (text::is_whitespace(text::next(request, next)) != space) break;
      at = next;
    }
  };
  skip(true);
  skip(false);  // the method
  skip(true);
  size_t begin = at;
  skip(false);
  return request.substr(begin, at - begin);
}

void send_all(int connection, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;  // the browser went away: nothing to tell it
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

// Answers and closes. What the browser sent beyond our one read is drained first (briefly): closing
// with unread data resets the connection, and the browser could lose the answer.
void answer_and_close(int connection, std::string_view answer) {
  send_all(connection, answer);
  ::shutdown(connection, SHUT_WR);
  timeval short_wait{0, 200000};
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &short_wait, sizeof short_wait);
  char sink[4096];
  // Draining ends at 64 KiB, at end of stream, or when a read fails or waits 200 ms with no data.
  for (size_t drained = 0; drained < (1 << 16);) {
    ssize_t got = ::recv(connection, sink, sizeof sink, 0);
    if (got <= 0) break;
    drained += static_cast<size_t>(got);
  }
  ::close(connection);
}

}  // namespace

std::string base64url(std::string_view bytes) {
  init_sodium();
  constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // ENCODED_LEN counts the NUL that sodium_bin2base64 writes, hence the resize below; 32 bytes
  // give 44, cut to 43.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string challenge_for(std::string_view verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  // The hash is taken over the verifier's characters, not over the random bytes they encode.
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return base64url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

ProofKey make_proof_key() {
  init_sodium();
  unsigned char random[32];
  randombytes_buf(random, sizeof random);
  ProofKey key;
  key.verifier = base64url(std::string_view(reinterpret_cast<const char*>(random), sizeof random));
  key.challenge = challenge_for(key.verifier);
  return key;
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  std::optional<std::string_view> value;
  // `<=` still checks an empty last pair; only an exact name followed by "=" matches, so
  // "errors=1" is not "error", while "error=" matches with an empty value.
  for (size_t start = 0; start <= query.size();) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(start, end - start);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      value = pair.substr(name.size() + 1);
      break;
    }
    start = end + 1;
  }
  if (!value) return std::nullopt;
  std::string spaced(*value);
  for (char& c : spaced)
    if (c == '+') c = ' ';
  std::string bytes;
  for (size_t at = 0; at < spaced.size(); ++at) {
    // A "%" without two hex digits after it stays as written: "50%" and "%zz" are unchanged, while
    // "a%20b" gives "a b".
    if (spaced[at] == '%' && at + 2 < spaced.size()) {
      int high = hex_value(spaced[at + 1]), low = hex_value(spaced[at + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        at += 2;
        continue;
      }
    }
    bytes.push_back(spaced[at]);
  }
  return text::sanitize(bytes);
}

std::string success_answer(std::string_view message) {
  std::string page = std::format(
      "<!doctype html><meta charset=utf-8><title>Duvuzav!</title><body "
      "style=\"font-family:system-ui,sans-serif;text-align:center;padding:60px\"><h2>{}</h2><p>ปิดแท็บนี้แล้วกลับไปที่แอป Duvuzav! ได้เลย</p>",
      message);
  return std::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      page.size(), page);
}

Result<RedirectListener> RedirectListener::open() {
  // Close-on-exec: a browser started while we wait must not hold the listener open.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail_errno(errno);
  // The object owns fd from here, so each failure return below closes it through the destructor.
  RedirectListener listener(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0)
    return fail_errno(errno);
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return fail_errno(errno);
  listener.port_ = ntohs(address.sin_port);
  return listener;
}

RedirectListener::~RedirectListener() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string> wait_for_redirect(RedirectListener given, uint64_t ticket, std::chrono::milliseconds limit) {
  RedirectListener listener = std::move(given);  // closed when this returns, whatever the caller does
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // The listener is non-blocking, so accept4 gives EAGAIN when no browser has connected and
    // control falls to the cancel and deadline checks.
    int connection = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return fail_errno(errno);
      // The cancel is tested before the deadline.
      if (GOOGLE_RUN.load() != ticket) return fail(std::string(CANCELLED));
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return fail(std::string(TIMED_OUT));
      // The pause is at most 150 ms and never past the deadline; poll wakes early when a
      // connection arrives, and ceil keeps a sub-millisecond remainder from becoming a zero wait.
      auto pause = std::min<std::chrono::steady_clock::duration>(POLL_INTERVAL, deadline - now);
      pollfd waiting{listener.fd(), POLLIN, 0};
      ::poll(&waiting, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(pause).count()));
      continue;
    }

    timeval receive_timeout{RECEIVE_TIMEOUT_MS / 1000, (RECEIVE_TIMEOUT_MS % 1000) * 1000};
    int flags = ::fcntl(connection, F_GETFL);
    // The connection is made blocking with a 5 s receive limit, so the single recv below waits for
    // the request but not indefinitely.
    if (flags < 0 || ::fcntl(connection, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &receive_timeout, sizeof receive_timeout) != 0) {
      int code = errno;
      ::close(connection);
      return fail_errno(code);
    }
    char buffer[REQUEST_LIMIT];
    ssize_t got;
    // Only one read is made: the request is judged on its first part, and an empty or failed read
    // gives an empty target, which gets the 404 while the wait goes on.
    do {
      got = ::recv(connection, buffer, sizeof buffer, 0);
    } while (got < 0 && errno == EINTR);
    std::string request = text::sanitize(std::string_view(buffer, got > 0 ? static_cast<size_t>(got) : 0));

    std::string_view target = request_target(request);
    if (target.starts_with(RETURN_PATH)) {
      std::string query(target.substr(RETURN_PATH.size()));
      // The page only checks whether "handoff=" appears anywhere in the query; the real check of
      // the code comes after the wait.
      answer_and_close(connection, success_answer(query.contains("handoff=") ? PAGE_SIGNED_IN : PAGE_NOT_SIGNED_IN));
      return query;
    }
    answer_and_close(connection, NOT_FOUND_ANSWER);
  }
}

Result<Session> google_sign_in(const OpenLink& open_link) {
  ProofKey key = make_proof_key();
  // Taken before the listener opens, so a cancel that arrives during setup already supersedes this
  // attempt.
  uint64_t ticket = GOOGLE_RUN.fetch_add(1) + 1;
  RedirectListener listener = TRY(RedirectListener::open());
  std::string link = std::format("{}/auth/google/start?return=http://127.0.0.1:{}/signed-in&challenge={}", base_url(),
                                 listener.port(), key.challenge);
  TRY(open_link ? open_link(link) : open_in_browser(link));
  std::string query = TRY(wait_for_redirect(std::move(listener), ticket));

  // An `error` in the redirect wins over any hand-off code.
  if (auto error = query_param(query, "error")) return fail(shown_error(*error));
  auto handoff = query_param(query, "handoff");
  if (!handoff) return fail(std::string(SIGN_IN_FAILED));
  // The verifier is sent only now, at redeem time; the start page got only its challenge.
  Json body = {{"client", "desktop"}, {"code", *handoff}, {"verifier", key.verifier}};
  Json answer = TRY(call("POST", "/auth/google/redeem", std::move(body), std::nullopt));
  return store_session(answer);
}

Result<std::string> cloud_google_sign_in(const OpenLink& open_link) {
  Session session = TRY(google_sign_in(open_link));
  sync_soon(2);
  return session.email;
}

// Incrementing is enough: a waiting ticket no longer equals the counter, and with nothing waiting
// the cancel only moves the counter.
void cloud_google_cancel() { GOOGLE_RUN.fetch_add(1); }

}  // namespace duvuzav::cloud
