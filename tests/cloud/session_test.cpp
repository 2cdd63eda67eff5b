/*
 * Exercises the stored sign-in session through the CloudTest fixture and its fake `service`. It
 * covers how a session file is read and judged unexpired, and the exact error a malformed session
 * value yields. It also checks what verifying a code writes and with which permissions, and how
 * sign-out, signed-in requests and the status command behave with no session, an expired one or a
 * refused one. The recorded requests of `service` show what was and was not sent. The session file
 * is read directly to prove it was left alone or removed.
 */
#include <sys/stat.h>

#include <atomic>
#include <format>

#include "cloud/auth.h"
#include "cloud/commands.h"
#include "cloud/request.h"
#include "cloud_test.h"
#include "core/files.h"
#include "store/data_dir.h"

namespace duvuzav::test {
namespace {

// Answers only the permission bits, so a check against 0600 ignores the file-type bits. A failing
// stat is reported as a test failure and then yields the bits of the zeroed struct, which are 0.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// Each case writes raw text and asks the reader afresh, so nothing left by an earlier case can
// answer. The valid cases show that key order, an extra member and surrounding whitespace are
// accepted. The invalid ones cover an expiry one millisecond before the test began, expiry zero, a
// missing email, and an expiry given as a string, as a negative number or as a fraction. They also
// cover a null email, three bytes placed before the object, a non-object and an empty file.
TEST_F(CloudTest, StoredSessionIsReadAnewAndKeptOnlyWhileUnexpired) {
  uint64_t now = cloud::now_ms();
  struct Case {
    std::string file;
    bool valid;
  } cases[] = {
      {R"({"email":"a@b.c","expiresAt":4102444800000,"token":"t"})", true},
      {R"({"token":"t","email":"a@b.c","expiresAt":4102444800000,"plan":{"x":1}})", true},
      {"\n  " R"({"email":"a@b.c","expiresAt":4102444800000,"token":"t"})" "\n", true},
      {R"({"email":"a@b.c","expiresAt":)" + std::to_string(now - 1) + R"(,"token":"t"})", false},
      {R"({"email":"a@b.c","expiresAt":0,"token":"t"})", false},
      {R"({"expiresAt":4102444800000,"token":"t"})", false},
      {R"({"email":"a@b.c","expiresAt":"4102444800000","token":"t"})", false},
      {R"({"email":"a@b.c","expiresAt":-1,"token":"t"})", false},
      {R"({"email":"a@b.c","expiresAt":4102444800000.5,"token":"t"})", false},
      {R"({"email":null,"expiresAt":4102444800000,"token":"t"})", false},
      {"\xEF\xBB\xBF" R"({"email":"a@b.c","expiresAt":4102444800000,"token":"t"})", false},
      {R"([])", false},
      {"", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(files::write(cloud::session_path(), c.file));
    auto stored = cloud::session();
    EXPECT_EQ(stored.has_value(), c.valid) << c.file;
    if (stored) {
      EXPECT_EQ(stored->token, "t");
    }
    EXPECT_EQ(*files::read(cloud::session_path()), c.file);  // reading never changes or removes it
  }
  // With the file gone, both the reader and the status report show no signed-in account.
  std::filesystem::remove(cloud::session_path());
  EXPECT_FALSE(cloud::session());
  EXPECT_FALSE(cloud::cloud_status().email);
}

// The reader stops at the first problem and gives it as the only entry of the error chain. The
// boolean case shows that a wrong email is named before a wrong token, while the missing-field
// cases show the token is required first. The 2.0 case shows an expiry must be a JSON integer even
// when its value is whole.
TEST_F(CloudTest, SessionReaderNamesTheFirstProblem) {
  struct Case {
    Json value;
    std::string message;
  } cases[] = {
      {nullptr, "invalid type: null, expected struct Session"},
      {Json::array({"t", "e", 1}), "invalid type: sequence, expected struct Session"},
      {"token", "invalid type: string \"token\", expected struct Session"},
      {Json::object(), "missing field `token`"},
      {{{"token", "t"}}, "missing field `email`"},
      {{{"token", "t"}, {"email", "e"}}, "missing field `expiresAt`"},
      {{{"token", 7}, {"email", true}}, "invalid type: boolean `true`, expected a string"},  // keys in order
      {{{"token", "t"}, {"email", "e"}, {"expiresAt", -5}}, "invalid value: integer `-5`, expected u64"},
      {{{"token", "t"}, {"email", "e"}, {"expiresAt", 1.5}}, "invalid type: floating point `1.5`, expected u64"},
      {{{"token", "t"}, {"email", "e"}, {"expiresAt", 2.0}}, "invalid type: floating point `2.0`, expected u64"},
      {{{"token", {1}}, {"email", "e"}, {"expiresAt", 1}}, "invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    auto read = cloud::read_session(c.value);
    ASSERT_FALSE(read) << c.value;
    EXPECT_EQ(read.error().chain, std::vector<std::string>{c.message}) << c.value;
  }
}

// The fake account keeps its own capitalisation, while the code is requested and verified with a
// lower-case email padded by spaces, a tab and a newline. The answer and the stored session carry
// the service's spelling.
TEST_F(CloudTest, VerifyStoresTheServiceSessionPrivatelyAndAnswersItsSpelling) {
  service.set_account_email("Somchai@Example.com");
  ASSERT_TRUE(cloud::cloud_send_code(" somchai@example.com "));
  auto email = cloud::cloud_verify("\tsomchai@example.com\n", " 482910 ");
  ASSERT_TRUE(email) << email.error().full();
  EXPECT_EQ(*email, "Somchai@Example.com");

  auto stored = cloud::session();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->email, "Somchai@Example.com");
  EXPECT_TRUE(service.token_valid(stored->token));
  // Only the three members, pretty and sorted; the answer's extra "plan" is not kept.
  EXPECT_EQ(*files::read(cloud::session_path()),
            std::format("{{\n  \"email\": \"Somchai@Example.com\",\n  \"expiresAt\": {},\n  \"token\": \"{}\"\n}}",
                        stored->expiresAt, stored->token));
  // The file is readable and writable by its owner alone, and its directory can be entered by the
  // owner alone.
  EXPECT_EQ(mode_of(cloud::session_path()), 0600u);
  EXPECT_EQ(mode_of(cloud::session_path().parent_path()), 0700u);
  EXPECT_EQ(cloud::cloud_status().email, "Somchai@Example.com");
}

// The earlier session's exact text is kept, so each failure below can be checked to leave the file
// byte for byte as it was. The cases are a success reply without a token, a body that is not JSON
// (read as null, hence the null message), and an error status whose error text is passed on
// unchanged.
TEST_F(CloudTest, FailedSignInLeavesTheEarlierSessionAsItWas) {
  sign_in("old@example.com");
  auto before = *files::read(cloud::session_path());
  struct Case {
    Reply answer;
    std::string message;
  } cases[] = {
      {Reply::json(200, R"({"email":"x@y.z","expiresAt":4102444800000})"), "missing field `token`"},
      {Reply::json(200, "<html>welcome</html>"), "invalid type: null, expected struct Session"},
      {Reply::json(400, R"({"error":"รหัสไม่ถูกต้อง"})"), "รหัสไม่ถูกต้อง"},
  };
  // The wait hook runs when a delayed sync starts waiting, which a successful verify causes; the
  // count must stay zero because every verify here fails.
  std::atomic<int> syncs{0};
  cloud::set_sync_wait([&](uint64_t) { ++syncs; });
  for (const auto& c : cases) {
    service.answer("POST /auth/verify", c.answer);
    auto email = cloud::cloud_verify("x@y.z", "1");
    ASSERT_FALSE(email);
    EXPECT_EQ(email.error().message(), c.message);
    EXPECT_EQ(*files::read(cloud::session_path()), before);
  }

  // The service signs in, but the file cannot be written: the file system's message.
  service.on("POST /auth/verify", {});
  ASSERT_TRUE(cloud::cloud_send_code("x@y.z"));
  // A directory sitting at the temporary path of the session file makes the write fail after the
  // service has accepted the code. The message is therefore the operating system's text.
  std::filesystem::create_directory(store::temporary_path(cloud::session_path()));
  auto email = cloud::cloud_verify("x@y.z", FakeCloud::CODE);
  ASSERT_FALSE(email);
  EXPECT_EQ(email.error().message(), "Is a directory (os error 21)");
  EXPECT_EQ(*files::read(cloud::session_path()), before);
  EXPECT_EQ(syncs.load(), 0);
  // Puts back a no-op hook so the hook no longer refers to this test's counter once the test
  // returns.
  cloud::set_sync_wait([](uint64_t) {});
}

// Sign-out always answers null and removes the local file. It sends a request only for an
// unexpired session, with its token as a bearer header, and it removes the file whether the
// service refuses, cannot be reached or is not asked at all.
TEST_F(CloudTest, SignOutNeverFailsAndAlwaysRemovesTheSession) {
  // Signed out: nothing is sent.
  EXPECT_EQ(cloud::cloud_sign_out(), Json(nullptr));
  EXPECT_TRUE(service.requests().empty());

  // An expired session is not sent either, but its file goes.
  sign_in("a@b.c", 1);
  EXPECT_EQ(cloud::cloud_sign_out(), Json(nullptr));
  EXPECT_TRUE(service.requests().empty());
  EXPECT_FALSE(files::exists(cloud::session_path()));

  // The service refuses: the local session goes all the same.
  auto session = sign_in();
  service.answer("POST /auth/sign-out", Reply::json(500, R"({"error":"down"})"));
  EXPECT_EQ(cloud::cloud_sign_out(), Json(nullptr));
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].header("authorization"), "Bearer " + session.token);
  EXPECT_FALSE(files::exists(cloud::session_path()));

  // The service cannot be reached.
  sign_in();
  {
    // An empty service URL leaves no address to send to; the session file is removed all the same.
    ScopedEnv nowhere("DUVUZAV_CLOUD_URL", "");
    EXPECT_EQ(cloud::cloud_sign_out(), Json(nullptr));
  }
  EXPECT_FALSE(files::exists(cloud::session_path()));

  // A normal sign-out ends the token at the service too.
  session = sign_in();
  service.clear_requests();
  service.on("POST /auth/sign-out", {});
  // The token is rejected by the fake service afterwards, which shows the sign-out request was
  // actually made.
  cloud::sign_out();
  EXPECT_FALSE(service.token_valid(session.token));
}

// An expiry equal to the current millisecond already counts as over. The account, name and actions
// commands therefore each fail with the NOT_SIGNED_IN text as the whole chain, and no request
// reaches the service.
TEST_F(CloudTest, SignedInRequestsNeedAValidSessionAndSendNothingWithout) {
  sign_in("a@b.c", cloud::now_ms());  // expires this very millisecond: already over
  for (auto result : {cloud::cloud_account(), cloud::cloud_set_name("x"), cloud::cloud_actions()}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().chain, std::vector<std::string>{std::string(cloud::NOT_SIGNED_IN)});
  }
  EXPECT_TRUE(service.requests().empty());
  EXPECT_TRUE(files::exists(cloud::session_path()));  // an expired session stays until replaced or removed
}

// The account and name answers are handed back exactly as the service sent them, including unknown
// members and an empty name. The new name is sent and stored untrimmed, spaces and all.
TEST_F(CloudTest, AccountAndNamePassTheServiceAnswerThrough) {
  sign_in();
  service.answer("GET /me", Reply::json(200, R"({"name":"","workspaceSync":true,"future":{"x":[1]}})"));
  EXPECT_EQ(cloud::cloud_account(), Json::parse(R"({"name":"","workspaceSync":true,"future":{"x":[1]}})"));
  service.on("GET /me", {});
  EXPECT_EQ(cloud::cloud_set_name("  ชื่อ  "), Json({{"name", "  ชื่อ  "}}));
  EXPECT_EQ(service.account_name(), "  ชื่อ  ");

  // The service has ended the sign-in: the page is told and the status shows signed out.
  service.answer("GET /me", Reply::json(401, R"({"error":"signed out"})"));
  // The message is the error text from the 401 body; the status check after it shows the local
  // sign-in ended too.
  auto account = cloud::cloud_account();
  ASSERT_FALSE(account);
  EXPECT_EQ(account.error().message(), "signed out");
  EXPECT_FALSE(cloud::cloud_status().email);
}

// Status is built from the stored session and the service URL without any request. When signed out
// it has a null email plus account and workspace links under the service URL, in that key order.
TEST_F(CloudTest, StatusNamesTheAccountAndItsLinksWithoutARequest) {
  auto status = cloud::cloud_status();
  EXPECT_EQ(OrderedJson(status).dump(),
            std::format(R"({{"email":null,"accountUrl":"{0}/account","workspaceUrl":"{0}/workspace"}})",
                        service.url()));
  sign_in("me@example.com");
  EXPECT_EQ(cloud::cloud_status().email, "me@example.com");
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace duvuzav::test
