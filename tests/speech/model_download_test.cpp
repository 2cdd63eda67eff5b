/*
 * Tests model downloads against a local HTTP server. It covers progress events, failure messages
 * for HTTP errors and broken transfers, size and digest checks, reuse of an existing file,
 * redirects and stall timeouts. It also checks that concurrent or background fetches of one model
 * never make extra requests. Each test starts on a cleared data directory with the host pointed at
 * the server. TearDown first waits for background fetches, then resets the host, the stall timeout
 * and the expected Thai digest. The fetch and final_path helpers let one case table cover catalog
 * models and the voice-activity model under the id "vad".
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sodium.h>
#include <thread>

#include "core/files.h"
#include "speech/model_catalog.h"
#include "speech/model_download.h"
#include "support/fakes.h"
#include "support/http_server.h"

namespace duvuzav {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t MiB = 1024 * 1024;

// Deterministic bytes whose pattern shifts every 4099 bytes, so the body does not simply repeat
// every 256 bytes and a misplaced piece changes what is compared.
std::string body_of(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + i / 4099) & 0xff);
  return out;
}

// Lowercase hex SHA-256 of the bytes, in the form passed to the expected-digest hook.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char out[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(out, sizeof out, digest, sizeof digest);
  return out;
}

// "vad" has no catalog entry and maps to its own path. Any other id must be known, because the
// optional is dereferenced unchecked.
std::filesystem::path final_path(std::string_view id) {
  return id == "vad" ? model::vad_path() : *model::path(id);
}

// Sends "vad" through fetch_vad and every other id through download_with with no progress
// callback.
Result<void> fetch(std::string_view id) { return id == "vad" ? model::fetch_vad() : model::download_with(id, {}); }

// Holds the server's answer back until the test lets it go (also when the test ends early, so the
// server's threads can finish).
struct Gate {
  std::promise<void> promise;
  // Shared, so every copy of a handler can wait on the same release.
  std::shared_future<void> future = promise.get_future().share();
  bool open_ = false;
  // A promise's value can be set only once, so open_ makes a second call, from the test or the
  // destructor, do nothing.
  void open() {
    if (!open_) promise.set_value();
    open_ = true;
  }
  ~Gate() { open(); }
};

struct ModelDownload : ::testing::Test {
  void SetUp() override {
    test::test_data_dir();
    test::clear_data_dir();
    model::test_hooks::set_host(server.url());
    // Long enough for a busy machine; the stall test sets its own.
    model::test_hooks::set_stall_timeout(15s);
  }
  void TearDown() override {
    // Waits for background fetches before the hooks change, so a fetch still running keeps the
    // settings it started with.
    model::wait_for_background();
    model::test_hooks::set_host(std::nullopt);
    model::test_hooks::set_stall_timeout(60s);
    // Clears any digest a test set, so it does not reach the next test.
    model::test_hooks::set_expected_sha256(model::THAI_MODEL, std::nullopt);
  }
  void serve(test::Reply reply) {
    // Every request receives this same reply, whatever its path.
    server.set_handler([reply](const test::RecordedRequest&) { return reply; });
  }
  static test::Reply with_body(std::string body) {
    test::Reply reply;
    reply.body = std::move(body);
    return reply;
  }

  test::HttpServer server;
};

TEST_F(ModelDownload, ReportsProgressAfterEachFourMebibytesAndAtTheAnnouncedEnd) {
  // An event fires each time more than 4 MiB has arrived since the last one, plus one at the end
  // when the length was announced. 10 MiB gives events past 4 and 8 MiB and one at 10. Chunked 9
  // MiB gives only the two past 4 and 8. Exactly 4 MiB never passes a step, so only the end event
  // appears.
  struct Case {
    bool chunked;  // no announced length
    size_t size;
    size_t events;
  } cases[] = {{false, 10 * MiB, 3}, {true, 9 * MiB, 2}, {false, 4 * MiB, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunked ? "chunked" : "with length");
    test::clear_data_dir();
    server.clear_requests();
    std::string body = body_of(c.size);
    test::Reply reply = with_body(body);
    reply.chunked = c.chunked;
    reply.piece_size = 256 * 1024;
    serve(reply);
    test::RecordingAppHandle app;

    ASSERT_TRUE(model::download_model("large-v3-turbo-q5_0", app));

    auto events = app.named("model-progress");
    ASSERT_EQ(events.size(), c.events);
    uint64_t previous = 0;
    for (size_t i = 0; i < events.size(); ++i) {
      Json payload = *events[i].json();
      EXPECT_EQ(payload["id"], "large-v3-turbo-q5_0");
      // total is 0 when no length was announced.
      EXPECT_EQ(payload["total"], c.chunked ? 0 : c.size);
      uint64_t received = payload["received"];
      if (!c.chunked && i + 1 == events.size()) {
        EXPECT_EQ(received, c.size);
      } else {
        EXPECT_GT(received - previous, 4 * MiB);
        EXPECT_LE(received - previous, 4 * MiB + 16384);  // at most one piece of the stream past the step
      }
      EXPECT_TRUE(events[i].window.empty());  // to every window
      previous = received;
    }
    if (!c.chunked) {
      // The exact payload text, key order included.
      EXPECT_EQ(*events.back().payload,
                std::format(R"({{"id":"large-v3-turbo-q5_0","received":{0},"total":{0}}})", c.size));
    }
    EXPECT_EQ(*files::read(final_path("large-v3-turbo-q5_0")), body);
    // No partial file remains once the download completes.
    EXPECT_FALSE(files::exists(model::part_path(final_path("large-v3-turbo-q5_0"))));
    // A single request, so nothing was retried or fetched twice.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path(), "/tresvalin/whisper.cpp/resolve/main/ggml-large-v3-turbo-q5_0.bin");
  }
}

TEST_F(ModelDownload, HttpErrorsNameTheStatusAndLeaveNoFile) {
  struct Case {
    std::string id;
    int status;
    std::string message;
  } cases[] = {
      {"small", 404, "ดาวน์โหลดไม่สำเร็จ: HTTP 404 Not Found"},
      {"typhoon-turbo-q5_0", 503, "ดาวน์โหลดไม่สำเร็จ: HTTP 503 Service Unavailable"},
      {"vad", 404, "VAD download failed: HTTP 404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    test::Reply reply = with_body("no such file");
    reply.status = c.status;
    serve(reply);
    // A leftover of an interrupted download goes too: it could never be resumed.
    ASSERT_TRUE(files::write(model::part_path(final_path(c.id)), "leftover"));
    auto done = fetch(c.id);
    ASSERT_FALSE(done);
    // Catalog models and the voice-activity model use different messages, but both give the status
    // code and its reason phrase.
    EXPECT_EQ(done.error().message(), c.message);
    EXPECT_FALSE(files::exists(final_path(c.id)));
    EXPECT_FALSE(files::exists(model::part_path(final_path(c.id))));
  }
}

TEST_F(ModelDownload, ATransferThatFailsSaysTheDownloadFailedBeforeTheNetworksOwnWords) {
  // Nothing listens on the discard port; a server that answers with the headers and then drops the
  // connection of a body of unknown length.
  test::Reply dropped = with_body(body_of(5000));
  dropped.chunked = true;
  // The connection closes partway through a body of unknown length, so only the transfer itself
  // can fail.
  dropped.close_after = 2000;
  struct Case {
    std::string name, id;
    std::optional<test::Reply> reply;  // none: the host cannot be reached
    std::string prefix;
  } cases[] = {
      {"dropped", "small", dropped, "ดาวน์โหลดไม่สำเร็จ: "},
      // The start-up fetch keeps the network's own words in its log line.
      {"unreachable voice-activity model", "vad", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reply) {
      serve(*c.reply);
    } else {
      model::test_hooks::set_host("http://127.0.0.1:9");
    }
    auto done = fetch(c.id);
    // The host is restored before any assertion, so a failing case cannot leave later cases
    // pointed at port 9.
    model::test_hooks::set_host(server.url());
    ASSERT_FALSE(done);
    const std::string& message = done.error().message();
    // After the prefix comes the network's own cause, which never names an HTTP status.
    EXPECT_TRUE(message.starts_with(c.prefix)) << message;
    // The cause follows, as the network told it.
    EXPECT_GT(message.size(), c.prefix.size() + 3) << message;
    EXPECT_EQ(message.find("HTTP"), std::string::npos) << message;
    if (c.prefix.empty()) {
      EXPECT_FALSE(message.starts_with("ดาวน์โหลดไม่สำเร็จ")) << message;
    }
    EXPECT_FALSE(files::exists(final_path(c.id)));
  }
}

TEST_F(ModelDownload, WithoutANetworkThePageSaysSoAndTheLogKeepsTheNetworksWords) {
  const std::string told = "ดาวน์โหลดไม่สำเร็จ: ต่อเซิร์ฟเวอร์ดาวน์โหลดไม่ได้ ตรวจอินเทอร์เน็ตแล้วลองใหม่";
  test::Reply silent;
  silent.never_answer = true;
  struct Case {
    std::string name;
    std::string host;  // empty: the test's server
    std::string network_words;
  } cases[] = {
      {"connection refused", "http://127.0.0.1:9", "127.0.0.1"},
      {"host not found", "http://models.invalid", "models.invalid"},
      {"no answer in time", "", "too slow"},
  };
  // One second keeps the silent-server case short; the other two cases fail at connection.
  model::test_hooks::set_stall_timeout(1s);
  serve(silent);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model::test_hooks::set_host(c.host.empty() ? server.url() : c.host);
    test::RecordingAppHandle app;
    ::testing::internal::CaptureStderr();
    auto done = model::download_model("small", app);
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(done);
    // message() is the short page text, identical for all three causes. full() appends ": " and
    // the network's words, and that full text is what reaches the stderr log.
    EXPECT_EQ(done.error().message(), told);
    const std::string whole = done.error().full();
    EXPECT_TRUE(whole.starts_with(told + ": ")) << whole;
    EXPECT_NE(whole.find(c.network_words), std::string::npos) << whole;
    EXPECT_NE(log.find("[model] download of small failed: " + whole + "\n"), std::string::npos) << log;
    // No progress event is sent when nothing arrived.
    EXPECT_TRUE(app.named("model-progress").empty());
    EXPECT_FALSE(files::exists(final_path("small")));
    EXPECT_FALSE(files::exists(model::part_path(final_path("small"))));
  }
}

TEST_F(ModelDownload, BodiesShorterThanAnnouncedOrEmptyFailTheSizeCheck) {
  struct Case {
    std::string id;
    size_t sent;
    uint64_t announced;
    std::string message;
  } cases[] = {
      {"small", 600, 1000, "ดาวน์โหลดไม่ครบ (600/1000 bytes)"},
      {"vad", 600, 1000, "ดาวน์โหลดไม่ครบ (600/1000 bytes)"},
      {"small", 0, 0, "ดาวน์โหลดไม่ครบ (0/0 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + std::to_string(c.sent));
    test::Reply reply = with_body(body_of(c.sent));
    reply.announced_length = c.announced;
    serve(reply);
    auto done = fetch(c.id);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), c.message);
    EXPECT_FALSE(files::exists(final_path(c.id)));
  }
}

TEST_F(ModelDownload, DigestDecidesForModelsThatHaveOne) {
  std::string body = body_of(70000);
  serve(with_body(body));
  std::string thai_part = model::part_path(final_path("typhoon-turbo-q5_0"));

  // A digest of other bytes fails the complete download; both the partial and the final file are
  // removed.
  model::test_hooks::set_expected_sha256(model::THAI_MODEL, sha256_hex("something else"));
  auto wrong = model::download_with(model::THAI_MODEL, {});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "ไฟล์โมเดลที่ได้ไม่ตรงกับต้นฉบับ ลองดาวน์โหลดใหม่");
  EXPECT_FALSE(files::exists(thai_part));
  EXPECT_FALSE(files::exists(final_path("typhoon-turbo-q5_0")));

  model::test_hooks::set_expected_sha256(model::THAI_MODEL, sha256_hex(body));
  // The matching digest lets the same body through and keeps it.
  ASSERT_TRUE(model::download_with(model::THAI_MODEL, {}));
  EXPECT_EQ(*files::read(final_path("typhoon-turbo-q5_0")), body);

  // The stock models carry no digest: any complete body passes.
  ASSERT_TRUE(model::download_with("large-v3-turbo-q5_0", {}));
}

TEST_F(ModelDownload, AnExistingFileIsTrustedWithoutARequest) {
  // Any existing final file counts as done, with no request, no progress call and its content left
  // as it was.
  ASSERT_TRUE(files::write(final_path("small"), "done before"));
  ASSERT_TRUE(files::write(final_path("vad"), "done before"));
  int calls = 0;
  ASSERT_TRUE(model::download_with("small", [&](uint64_t, uint64_t) { ++calls; }));
  ASSERT_TRUE(model::fetch_vad());
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(*files::read(final_path("small")), "done before");
}

TEST_F(ModelDownload, FollowsRedirects) {
  std::string body = body_of(5000);
  std::string target = server.url() + "/cdn/blob";
  // Every path but /cdn/blob answers 302 to it, so two requests mean exactly one redirect was
  // followed.
  server.set_handler([&](const test::RecordedRequest& request) {
    if (request.path() == "/cdn/blob") return with_body(body);
    test::Reply moved;
    moved.status = 302;
    moved.headers.emplace_back("Location", target);
    moved.body = "moved";
    return moved;
  });
  ASSERT_TRUE(model::download_with("small", {}));
  EXPECT_EQ(*files::read(final_path("small")), body);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(ModelDownload, AServerThatGoesSilentFailsAfterTheStallTimeout) {
  struct Case {
    std::string name;
    test::Reply reply;
  } cases[2];
  // 30000 of 100000 bytes, then silence; the error reports bytes received against the announced
  // total.
  cases[0].name = "mid-body";
  cases[0].reply = with_body(body_of(100000));
  cases[0].reply.stall_after = 30000;
  cases[1].name = "no answer";
  cases[1].reply.never_answer = true;
  model::test_hooks::set_stall_timeout(1s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.reply);
    // Run asynchronously with a 30 s limit, so a download that never times out fails the test
    // instead of blocking it.
    auto result = std::async(std::launch::async, [] { return model::download_with("small", {}); });
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready) << "the download hangs";
    auto done = result.get();
    ASSERT_FALSE(done);
    EXPECT_FALSE(files::exists(final_path("small")));
    if (c.name == "mid-body") {
      EXPECT_EQ(done.error().message(), "ดาวน์โหลดไม่ครบ (30000/100000 bytes)");
    }
  }
}

TEST_F(ModelDownload, ASecondDownloadOfTheSameModelWaitsForTheFirst) {
  std::string body = body_of(300000);
  struct Case {
    int first_status;
    size_t requests;  // a failed first download leaves the second its own attempt
  } cases[] = {{200, 1}, {500, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_status);
    test::clear_data_dir();
    server.clear_requests();
    std::future<Result<void>> first, second;  // declared before the gate: the gate opens first at the end
    Gate gate;
    std::atomic<int> answered{0};
    // Only the first request waits on the gate and gets first_status; every later request gets the
    // body at once.
    server.set_handler([&, wait = gate.future](const test::RecordedRequest&) {
      if (answered++ > 0) return with_body(body);
      wait.wait();
      test::Reply reply = with_body(body);
      reply.status = c.first_status;
      return reply;
    });
    test::RecordingAppHandle app;
    first = std::async(std::launch::async, [&] { return model::download(app, "small"); });
    // Polls for up to 10 s until the first request arrives, so the second download starts while
    // the first is in flight.
    for (int i = 0; i < 1000 && server.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(server.requests().size(), 1u);
    second = std::async(std::launch::async, [&] { return model::download(app, "small"); });
    // Still pending after 200 ms, which shows the second call waits instead of sending a request
    // of its own.
    EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout) << "the second download did not wait";
    gate.open();
    EXPECT_EQ(first.get().has_value(), c.first_status == 200);
    EXPECT_TRUE(second.get());
    // After a 200 the second call reuses the file, so there is one request; after a 500 it fetches
    // again, so there are two.
    EXPECT_EQ(server.requests().size(), c.requests);
    EXPECT_EQ(*files::read(final_path("small")), body);
    EXPECT_FALSE(files::exists(model::part_path(final_path("small"))));
  }
}

TEST_F(ModelDownload, EnglishBackgroundFetchRunsOnceAtATimeAndAgainAfterAFailure) {
  std::string body = body_of(5000);
  Gate gate;
  std::atomic<int> answered{0};
  // The first request is held until the gate opens and then fails with 500; later requests
  // succeed.
  server.set_handler([&, wait = gate.future](const test::RecordedRequest&) {
    if (answered++ > 0) return with_body(body);
    wait.wait();
    test::Reply failure;
    failure.status = 500;
    return failure;
  });

  ::testing::internal::CaptureStderr();
  model::fetch_english_in_background();
  EXPECT_TRUE(model::english_fetch_running());
  model::fetch_english_in_background();  // already running: nothing more
  gate.open();
  model::wait_for_background();
  std::string log = ::testing::internal::GetCapturedStderr();
  // The failure is logged with the download's own message after the English-model prefix.
  EXPECT_NE(log.find("[model] English model download failed: " "ดาวน์โหลดไม่สำเร็จ: HTTP 500 Internal Server Error" "\n"), std::string::npos) << log;
  // Only one request was made, so the second call while running started nothing.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(model::english_fetch_running());
  EXPECT_FALSE(model::english_ready());

  model::fetch_english_in_background();  // the next attempt after the failed one
  model::wait_for_background();
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_TRUE(model::english_ready());
  EXPECT_EQ(*files::read(final_path("large-v3-turbo-q5_0")), body);

  // With the file present no fetch starts and no request is sent.
  model::fetch_english_in_background();  // the file is there
  EXPECT_FALSE(model::english_fetch_running());
  model::wait_for_background();
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(ModelDownload, VoiceActivityModelIsFetchedInTheBackgroundAndFailuresAreLogged) {
  test::Reply missing;
  missing.status = 404;
  serve(missing);
  ::testing::internal::CaptureStderr();
  // The fetch runs in the background, so the test waits for it before reading the log.
  model::ensure_vad();
  model::wait_for_background();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[vad] VAD download failed: HTTP 404 Not Found\n"), std::string::npos) << log;
  EXPECT_FALSE(files::exists(final_path("vad")));

  std::string body = body_of(885098);
  serve(with_body(body));
  model::ensure_vad();
  model::wait_for_background();
  // A later ensure_vad tries again after the failure and writes the file.
  EXPECT_EQ(*files::read(final_path("vad")), body);
  // The request went to the voice-activity model's path under the host.
  EXPECT_EQ(server.requests().back().path(), "/ggml-org/whisper-vad/resolve/main/ggml-silero-v5.1.2.bin");
}

}  // namespace
}  // namespace duvuzav
