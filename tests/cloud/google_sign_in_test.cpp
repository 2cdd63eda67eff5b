// Google sign-in end to end: the fake service plays the start page (it records the challenge and
// sends the browser back to the return address) and the redeem; the test plays the browser.
#include "cloud/google_sign_in.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <format>
#include <fstream>
#include <future>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include "cloud/request.h"
#include "cloud_test.h"
#include "core/files.h"
#include "core/http.h"

namespace duvuzav::test {
namespace {

using namespace std::chrono_literals;

// The exact texts the sign-in returns as errors and the two headings its answer page can show.
const std::string CANCELLED = "ยกเลิกการเข้าสู่ระบบด้วย Google แล้ว";
const std::string TIMED_OUT = "หมดเวลาเข้าสู่ระบบด้วย Google ลองใหม่อีกครั้ง";
const std::string PAGE_SIGNED_IN = "เข้าสู่ระบบแล้ว";
const std::string PAGE_NOT_SIGNED_IN = "เข้าสู่ระบบไม่สำเร็จ";
const std::string SIGN_IN_FAILED = "เข้าสู่ระบบไม่สำเร็จ ลองใหม่อีกครั้ง";

// One raw exchange with the listener: the bytes sent, then everything until it closes.
std::string talk(uint16_t port, std::string_view request) {
  // Connects to the loopback port; a refused connection yields the "<refused>" marker instead of
  // an answer.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "<refused>";
  }
  // The 10s receive limit keeps a listener that never closes from hanging the test.
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  // Shutting down the write side marks the end of the request; bytes are then read until the
  // listener closes or the limit passes.
  std::string answer;
  char buffer[4096];
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(got));
  ::close(fd);
  return answer;
}

// Any answer, even an empty one, means something still accepts on the port.
bool listening(uint16_t port) { return talk(port, "") != "<refused>"; }

// The listening socket of the port in /proc/net/tcp: its local address and inode.
std::optional<std::pair<std::string, std::string>> listening_socket(uint16_t port) {
  // The header line is skipped; state "0A" is a listening socket, and the local port is four
  // uppercase hex digits, e.g. port 8080 ends in ":1F90".
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (state == "0A" && local.ends_with(std::format(":{:04X}", port))) return std::pair(local, inode);
  }
  return std::nullopt;
}

// Our own descriptor of a socket inode.
int descriptor_of(const std::string& inode) {
  // Finds which of this process's descriptors links to "socket:[inode]"; unreadable links are
  // skipped, and -1 means none.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string() == "socket:[" + inode + "]") return std::stoi(entry.path().filename().string());
  }
  return -1;
}

// The start handler records the challenge and redirects to the return address with back_with as
// its query; the redeem handler records every code and accepts only client "desktop" with a
// 43-character verifier matching that challenge. lock guards challenge and redeemed, which the
// test thread also reads.
struct GoogleSignIn : CloudTest {
  void SetUp() override {
    CloudTest::SetUp();
    service.on("GET /auth/google/start", [this](const RecordedRequest& request) {
      std::string query = request.target.substr(request.target.find('?') + 1);
      std::lock_guard guard(lock);
      challenge = *cloud::query_param(query, "challenge");
      Reply reply;
      reply.status = 302;
      reply.headers.emplace_back("Location", *cloud::query_param(query, "return") + "?" + back_with);
      return reply;
    });
    service.on("POST /auth/google/redeem", [this](const RecordedRequest& request) {
      Json body = Json::parse(request.body);
      std::string verifier = body.value("verifier", "");
      std::lock_guard guard(lock);
      redeemed.push_back(body.value("code", "<none>"));
      if (body.value("client", "") != "desktop" || verifier.size() != 43 || cloud::challenge_for(verifier) != challenge)
        return Reply::json(400, R"({"error":"verifier does not match"})");
      return Reply::json(200, service.issue_session("google@example.com", FAR_FUTURE).dump());
    });
  }

  // Starts a sign-in whose start page the test opens; `link` yields the address it was given.
  std::future<Result<cloud::Session>> start(std::future<std::string>& link) {
    // The promise lives in a shared_ptr because the callback is copied into the asynchronous task;
    // the callback fulfils it once with the start address.
    auto given = std::make_shared<std::promise<std::string>>();
    link = given->get_future();
    return std::async(std::launch::async, [given] {
      return cloud::google_sign_in([given](std::string_view address) -> Result<void> {
        given->set_value(std::string(address));
        return {};
      });
    });
  }

  static uint16_t port_of(const std::string& link) {
    auto at = link.find("return=http://127.0.0.1:") + 24;
    return static_cast<uint16_t>(std::stoi(link.substr(at, link.find('/', at) - at)));
  }

  // The browser: the service's start page, then wherever it sends us.
  http::Response browse(const std::string& link) {
    http::Request request;
    request.url = link;
    request.follow_redirects = true;
    request.total_timeout = 10s;
    return http::perform(request);
  }

  // One whole sign-in: the browser visits the start page, then comes back with `query`.
  std::pair<Result<cloud::Session>, std::string> sign_in_returning(const std::string& query) {
    // The start page is visited without following its redirect, so the test can send the listener
    // its own raw request carrying `query`.
    std::future<std::string> link;
    auto result = start(link);
    std::string address = link.get();
    http::Request visit;
    visit.url = address;
    visit.total_timeout = 10s;
    EXPECT_EQ(http::perform(visit).status, 302);
    auto page = talk(port_of(address), "GET /signed-in?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return {settle(result), page};
  }

  // The outcome of a sign-in; one still waiting after a while is cancelled, so a fault cannot hold
  // the tests for the whole sign-in time.
  static Result<cloud::Session> settle(std::future<Result<cloud::Session>>& result) {
    // After 20s the sign-in is cancelled so that get() below returns instead of blocking.
    if (result.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "the sign-in is still waiting";
      cloud::cloud_google_cancel();
    }
    return result.get();
  }

  std::vector<std::string> redeemed_codes() {
    std::lock_guard guard(lock);
    return redeemed;
  }

  std::mutex lock;
  std::string back_with = "handoff=code-1", challenge;
  std::vector<std::string> redeemed;
};

// base64url output has no padding: 32 bytes give 43 characters, and "\xfb\xff" gives "-_8",
// showing the URL-safe alphabet with no '='.
TEST(GoogleProofKey, FollowsS256) {
  // The example of RFC 7636, appendix B.
  const unsigned char octets[] = {116, 24,  223, 180, 151, 153, 224, 37, 79, 250, 96,  125, 216, 173, 187, 186,
                                  22,  212, 37,  77,  105, 214, 191, 240, 91, 88,  5,   88,  83,  132, 141, 121};
  std::string verifier = cloud::base64url(std::string_view(reinterpret_cast<const char*>(octets), sizeof octets));
  EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(cloud::challenge_for(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(cloud::base64url(""), "");
  EXPECT_EQ(cloud::base64url("\xfb\xff"), "-_8");

  // Two fresh keys must differ, and each verifier is 43 URL-safe characters whose challenge is
  // derived from it.
  auto first = cloud::make_proof_key(), second = cloud::make_proof_key();
  EXPECT_NE(first.verifier, second.verifier);
  for (const auto& key : {first, second}) {
    EXPECT_EQ(key.verifier.size(), 43u);
    EXPECT_EQ(key.verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(key.challenge, cloud::challenge_for(key.verifier));
  }
}

// Only the first pair with exactly that name counts; '+' becomes a space, valid %XX escapes are
// decoded and malformed ones stay as written, bytes that are not valid UTF-8 become U+FFFD, and a
// bare name without '=' is absent.
TEST(GoogleQuery, FirstPairOfTheNameDecoded) {
  const std::tuple<std::string, std::string, std::optional<std::string>> cases[] = {
      {"handoff=a+b%2Bc", "handoff", "a b+c"},
      {"handoff=%zz%4%41%e0%b8%81%", "handoff", "%zz%4Aก%"},
      {"handoff=%FF", "handoff", "\xEF\xBF\xBD"},
      {"x=1&handoff=first&handoff=second", "handoff", "first"},
      {"handoff=&handoff=second", "handoff", ""},
      {"xhandoff=1&handoffx=2&handoff", "handoff", std::nullopt},
      {"", "handoff", std::nullopt},
      {"error=a%26b=c", "error", "a&b=c"},
  };
  for (const auto& [query, name, value] : cases) EXPECT_EQ(cloud::query_param(query, name), value) << query;
}

TEST_F(GoogleSignIn, SignsInAndStoresTheSession) {
  std::vector<uint64_t> delays;
  // Records the delay of the sync scheduled after sign-in; reset at the end because the lambda
  // refers to the local vector.
  cloud::set_sync_wait([&](uint64_t secs) { delays.push_back(secs); });
  // Redeemed as "one-time code+": '+' decodes to a space and %2B to a plus.
  back_with = "handoff=one-time+code%2B";
  auto given = std::make_shared<std::promise<std::string>>();
  auto link = given->get_future();
  auto email = std::async(std::launch::async, [given] {
    return cloud::cloud_google_sign_in([given](std::string_view address) -> Result<void> {
      given->set_value(std::string(address));
      return {};
    });
  });
  std::string address = link.get();
  uint16_t port = port_of(address);
  EXPECT_EQ(address.substr(0, address.find("&challenge=") + 11),
            std::format("{}/auth/google/start?return=http://127.0.0.1:{}/signed-in&challenge=", service.url(), port));

  auto page = browse(address);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, std::format("<!doctype html><meta charset=utf-8><title>Duvuzav!</title><body style=\""
                                   "font-family:system-ui,sans-serif;text-align:center;padding:60px\"><h2>{}</h2><p>ปิดแท็บนี้แล้วกลับไปที่แอป Duvuzav! ได้เลย</p>",
                                   PAGE_SIGNED_IN));
  if (email.wait_for(20s) != std::future_status::ready) cloud::cloud_google_cancel();
  auto result = email.get();
  ASSERT_TRUE(result) << result.error().full();
  EXPECT_EQ(*result, "google@example.com");
  EXPECT_EQ(address.substr(address.find("&challenge=") + 11), challenge);
  EXPECT_EQ(redeemed_codes(), std::vector<std::string>{"one-time code+"});
  auto stored = cloud::session();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->email, "google@example.com");
  EXPECT_TRUE(service.token_valid(stored->token));
  EXPECT_FALSE(listening(port));  // closed with the wait
  // The delayed sync is asked for on another thread, so this waits up to about 1s for it to show
  // up.
  for (int i = 0; i < 200 && delays.empty(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(delays, std::vector<uint64_t>{2});
  cloud::set_sync_wait([](uint64_t) {});
}

TEST_F(GoogleSignIn, ReturnsThatDoNotSignIn) {
  sign_in("earlier@example.com");
  auto before = *files::read(cloud::session_path());
  // Past the first 150 'a's come five encoded control characters; the expected error drops them
  // and stops at 200 characters in all.
  std::string long_error = "error=" + std::string(150, 'a') + "%0A%1B%7F%C2%85%09" + std::string(100, 'b');
  struct Case {
    std::string query, page, error;
  } cases[] = {
      {"", PAGE_NOT_SIGNED_IN, SIGN_IN_FAILED},
      {"error=access_denied+by%20user", PAGE_NOT_SIGNED_IN, "access_denied by user"},
      {"error=first&handoff=h", PAGE_SIGNED_IN, "first"},
      {"xhandoff=h", PAGE_SIGNED_IN, SIGN_IN_FAILED},
      {long_error, PAGE_NOT_SIGNED_IN, std::string(150, 'a') + std::string(50, 'b')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto [result, page] = sign_in_returning(c.query);
    EXPECT_EQ(page, cloud::success_answer(c.page));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full(), c.error);
  }
  // None of these returns reached the redeem.
  EXPECT_TRUE(redeemed_codes().empty());

  // The service refuses the code: its message, and the earlier session stays.
  service.answer("POST /auth/google/redeem", Reply::json(400, R"({"error":"หมดอายุ"})"));
  auto [refused, page] = sign_in_returning("handoff=late");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full(), "หมดอายุ");
  EXPECT_EQ(*files::read(cloud::session_path()), before);
}

TEST_F(GoogleSignIn, OtherRequestsGetTheNotFoundAnswerWhileWaiting) {
  std::future<std::string> link;
  auto result = start(link);
  uint16_t port = port_of(link.get());

  // Only 127.0.0.1, and the socket is not handed to child processes.
  auto socket = listening_socket(port);
  ASSERT_TRUE(socket);
  // 0100007F is how /proc/net/tcp writes the loopback address, so the listener accepts only local
  // connections.
  EXPECT_EQ(socket->first, std::format("0100007F:{:04X}", port));
  int fd = descriptor_of(socket->second);
  ASSERT_GE(fd, 0);
  // Close-on-exec keeps the listening socket out of any child process.
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);

  ASSERT_EQ(cloud::NOT_FOUND_ANSWER.size(), 64u);
  // A wrong path, a missing query, a trailing slash, a bare method and an empty request all get
  // the same 64-byte not-found answer.
  for (std::string stray : {"GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", "GET /signed-in HTTP/1.1\r\n\r\n",
                            "GET /signed-in/?handoff=x HTTP/1.1\r\n\r\n", "GET", ""})
    EXPECT_EQ(talk(port, stray), cloud::NOT_FOUND_ANSWER) << stray;
  // The method is not looked at, and only the first 4096 bytes are.
  std::string request = "POST /signed-in?handoff=" + std::string(5000, 'x') + " HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi";
  EXPECT_EQ(talk(port, request), cloud::success_answer(PAGE_SIGNED_IN));
  auto session = settle(result);
  ASSERT_FALSE(session);  // the start page was never visited, so no challenge was recorded
  EXPECT_EQ(session.error().full(), "verifier does not match");
  // The first 4096 bytes minus the 24 of "POST /signed-in?handoff=" leave 4072 'x's as the code.
  EXPECT_EQ(redeemed_codes(), std::vector<std::string>{std::string(4096 - 24, 'x')});
}

TEST_F(GoogleSignIn, CancelAndSupersede) {
  // A cancel with no sign-in waiting is not remembered for the next one.
  cloud::cloud_google_cancel();  // nothing waits: a later sign-in does not see it
  auto [ok, page] = sign_in_returning("handoff=h");
  ASSERT_TRUE(ok) << ok.error().full();

  std::future<std::string> link;
  auto cancelled = start(link);
  uint16_t port = port_of(link.get());
  auto asked = std::chrono::steady_clock::now();
  // Cancelling must end the wait within 2s and close its listener.
  cloud::cloud_google_cancel();
  auto result = settle(cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full(), CANCELLED);
  EXPECT_FALSE(listening(port));

  // A second sign-in supersedes the first; the two have their own listeners.
  std::future<std::string> first_link, second_link;
  auto first = start(first_link);
  uint16_t first_port = port_of(first_link.get());
  // Starting a second sign-in ends the first as cancelled; each gets its own port.
  auto second = start(second_link);
  std::string second_address = second_link.get();
  EXPECT_EQ(settle(first).error().full(), CANCELLED);
  EXPECT_NE(port_of(second_address), first_port);
  browse(second_address);
  auto signed_in = settle(second);
  ASSERT_TRUE(signed_in) << signed_in.error().full();
}

TEST_F(GoogleSignIn, WaitEndsAtItsDeadlineUnlessCancelledFirst) {
  auto listener = cloud::RedirectListener::open();
  ASSERT_TRUE(listener);
  uint16_t port = listener->port();
  // A ticket equal to the current run waits until its deadline; one that is no longer current ends
  // as cancelled at once, even with no time to wait.
  uint64_t ticket = cloud::GOOGLE_RUN.load();
  auto waited = cloud::wait_for_redirect(std::move(*listener), ticket, 300ms);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().full(), TIMED_OUT);
  EXPECT_FALSE(listening(port));

  auto superseded = cloud::RedirectListener::open();
  ASSERT_TRUE(superseded);
  EXPECT_EQ(cloud::wait_for_redirect(std::move(*superseded), ticket + 1, 0ms).error().full(), CANCELLED);
}

// An ftp base address is refused with "not a web link" before any listener is opened.
TEST_F(GoogleSignIn, RefusedBaseUrlFailsBeforeWaiting) {
  ScopedEnv url("DUVUZAV_CLOUD_URL", "ftp://cloud.example");
  ScopedEnv print("DUVUZAV_PRINT_URLS", "");
  auto result = cloud::google_sign_in();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full(), "not a web link");
}

}  // namespace
}  // namespace duvuzav::test
