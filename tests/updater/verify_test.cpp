/*
 * Checks the update signature verifier against signatures made by the minisign tool itself. The
 * first test signs DATA with a trusted comment and expects it to pass, even with blanks around the
 * base64 texts. It then runs a table of altered or malformed inputs: each must fail, with the full
 * error chain starting with a given prefix. The second test checks the compiled-in key's length
 * and that it is read as a key, so a fresh key pair's signature fails only at matching.
 */
#include <gtest/gtest.h>

#include "minisign_keys.h"
#include "updater/verify.h"

namespace duvuzav::updater {
namespace {

using test::base64;
using test::MinisignKeys;

const std::string DATA = "#!/bin/sh\necho installer\n";

TEST(UpdateSignature, AcceptsAPrehashedSignatureAndRefusesWhatWasNotSignedSo) {
  REQUIRE_MINISIGN();
  MinisignKeys keys, other_keys;
  std::string text = keys.signature_text(DATA, "timestamp:1 file:Duvuzav-Setup.run");
  ASSERT_TRUE(verify(DATA, base64(text), keys.public_key()));

  // Line ends and blanks around the base64 texts are trimmed away.
  EXPECT_TRUE(verify(DATA, " \n" + base64(text) + "\r\n", "\t" + keys.public_key() + "\n"));

  std::string edited_comment = text;
  auto at = edited_comment.find("timestamp:1");
  // Eleven characters is the length of "timestamp:1", so only the timestamp's digit changes; the
  // data and the file signature stay as they were.
  edited_comment.replace(at, 11, "timestamp:2");

  struct Case {
    const char* what;
    std::string data, signature, key;
    // A prefix only: the tail of the chain can vary, so it is compared with starts_with on full().
    std::string expected;  // the whole chain's start
  } cases[] = {
      {"changed data", DATA + " ", base64(text), keys.public_key(), "signature does not match: "},
      {"edited trusted comment", DATA, base64(edited_comment), keys.public_key(),
       "signature does not match: the global signature"},
      {"another key", DATA, base64(text), other_keys.public_key(), "signature does not match: "},
      {"signed by another key with the same data", DATA, other_keys.signature(DATA), keys.public_key(),
       "signature does not match: "},
      {"legacy signature", DATA, keys.signature(DATA, /*legacy=*/true), keys.public_key(),
       "signature does not match: legacy"},
      {"signature not base64", DATA, "not base64!", keys.public_key(), "signature: invalid base64"},
      {"key not base64", DATA, base64(text), "%%%", "public key: invalid base64"},
      {"signature not UTF-8", DATA, base64("\xff\xfe"), keys.public_key(), "invalid utf-8"},
      {"signature text not a signature file", DATA, base64("hello\n"), keys.public_key(), "signature: "},
      {"key text not a key file", DATA, base64(text), base64("untrusted comment: x\nAAAA\n"), "public key: "},
  };
  for (const auto& c : cases) {
    auto result = verify(c.data, c.signature, c.key);
    // This is an ASSERT so that a wrongly accepted case stops the loop before error() is read from
    // a success.
    ASSERT_FALSE(result) << c.what;
    EXPECT_TRUE(result.error().full().starts_with(c.expected)) << c.what << ": " << result.error().full();
  }
}

TEST(UpdateSignature, CompiledInKeyIsAWellFormedPublicKey) {
  REQUIRE_MINISIGN();
  EXPECT_EQ(PUBLIC_KEY.size(), 152u);
  MinisignKeys keys;
  // Read as a key (the failure is in matching, not in reading the key).
  auto result = verify(DATA, keys.signature(DATA), PUBLIC_KEY);
  ASSERT_FALSE(result);
  // message() is the outermost error alone, without the causes that full() chains on.
  EXPECT_EQ(result.error().message(), "signature does not match");
}

}  // namespace
}  // namespace duvuzav::updater
