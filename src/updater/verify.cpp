/*
 * Checks a downloaded installer against a minisign signature with libsodium. verify decodes the
 * base64 key and signature texts, then reads the public-key file's key line and the signature
 * file's four lines into fixed-size records. check then demands four things: the prehashed
 * algorithm, the same 8-byte key number, an Ed25519 signature over the data's BLAKE2b-512 digest,
 * and a second signature over the first one plus its trusted comment. Each failure returns a text
 * to which each layer adds its context.
 */
#include "updater/verify.h"

#include <array>
#include <cstring>
#include <format>
#include <optional>
#include <string>
#include <vector>

#include <sodium.h>

#include "core/text.h"

namespace duvuzav::updater {
namespace {

// The key number ties a signature to the key that made it; in both files it follows two algorithm
// bytes.
constexpr size_t KEY_NUMBER_BYTES = 8;
constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

// The key line decodes to 2 + 8 + 32 = 42 bytes: the two algorithm bytes, the key number, and the
// Ed25519 key.
struct PublicKey {
  std::array<unsigned char, KEY_NUMBER_BYTES> number{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

// The signature line decodes to 2 + 8 + 64 = 74 bytes; the fourth file line holds a separate
// 64-byte global signature.
struct Signature {
  std::array<unsigned char, 2> algorithm{};
  std::array<unsigned char, KEY_NUMBER_BYTES> number{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global{};
};

Result<std::string> base64_decode(std::string_view encoded) {
  // Room for every 4-character group plus slack: 56 characters (a 42-byte key) get 45 bytes, and
  // `length` then trims the string to the 42 actually decoded.
  std::string out(encoded.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // No characters are ignored, and decoding must consume the whole input; anything left over fails
  // with the offset where decoding stopped.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), encoded.data(), encoded.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != encoded.data() + encoded.size())
    return fail(std::format("invalid base64 at offset {}", end ? end - encoded.data() : 0));
  out.resize(length);
  return out;
}

// Trimmed, decoded and checked to be UTF-8 text.
Result<std::string> decode_text(std::string_view encoded, const char* what) {
  // The whole base64 value is trimmed of surrounding whitespace before decoding.
  auto decoded = base64_decode(text::trim(encoded));
  if (!decoded) return fail(std::move(decoded.error()).context(what));
  // Invalid UTF-8 is refused before any line is read.
  if (!text::is_valid(*decoded)) return fail("invalid utf-8 sequence in the decoded text");
  return decoded;
}

// The lines of a minisign file, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // A final newline adds no empty line, because the loop stops once nothing is left: "a\r\nb\n"
  // gives ["a", "b"].
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

template <size_t N>
void copy_into(std::array<unsigned char, N>& target, std::string_view bytes) {
  // Copies exactly N bytes; every caller checks the decoded length first, and that check is what
  // keeps this within bounds.
  std::memcpy(target.data(), bytes.data(), N);
}

Result<PublicKey> read_public_key(std::string_view file_text) {
  auto lines = lines_of(file_text);
  // Only the comment line and the key line are read; any further lines are ignored.
  if (lines.size() < 2) return fail("incomplete public key file");
  if (!lines[0].starts_with(UNTRUSTED_PREFIX)) return fail("the public key file lacks its untrusted comment");
  auto bytes = base64_decode(text::trim(lines[1]));
  if (!bytes) return fail(std::move(bytes.error()).context("invalid encoding in the public key"));
  if (bytes->size() != 2 + KEY_NUMBER_BYTES + crypto_sign_PUBLICKEYBYTES) return fail("invalid public key length");
  if (bytes->substr(0, 2) != "Ed") return fail("unsupported public key algorithm");
  PublicKey key;
  copy_into(key.number, std::string_view(*bytes).substr(2));
  copy_into(key.key, std::string_view(*bytes).substr(2 + KEY_NUMBER_BYTES));
  return key;
}

Result<Signature> read_signature(std::string_view file_text) {
  auto lines = lines_of(file_text);
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature.
  if (lines.size() < 4) return fail("incomplete signature file");
  if (!lines[0].starts_with(UNTRUSTED_PREFIX)) return fail("the signature file lacks its untrusted comment");
  auto bytes = base64_decode(text::trim(lines[1]));
  if (!bytes) return fail(std::move(bytes.error()).context("invalid encoding in the signature"));
  if (bytes->size() != 2 + KEY_NUMBER_BYTES + crypto_sign_BYTES) return fail("invalid signature length");
  if (!lines[2].starts_with(TRUSTED_PREFIX)) return fail("the signature file lacks its trusted comment");
  auto global = base64_decode(text::trim(lines[3]));
  if (!global) return fail(std::move(global.error()).context("invalid encoding in the global signature"));
  if (global->size() != crypto_sign_BYTES) return fail("invalid global signature length");
  Signature signature;
  copy_into(signature.algorithm, *bytes);
  copy_into(signature.number, std::string_view(*bytes).substr(2));
  copy_into(signature.signature, std::string_view(*bytes).substr(2 + KEY_NUMBER_BYTES));
  // The text after the prefix is kept untrimmed, because check verifies exactly these bytes.
  signature.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
  copy_into(signature.global, *global);
  return signature;
}

Result<void> check(std::string_view data, const Signature& signature, const PublicKey& key) {
  // "ED" marks the prehashed kind. "Ed" marks the legacy kind, which signs the raw data; it is
  // refused with a message of its own.
  if (std::memcmp(signature.algorithm.data(), "ED", 2) != 0) {
    if (std::memcmp(signature.algorithm.data(), "Ed", 2) == 0)
      return fail("legacy signatures (not prehashed) are not accepted");
    return fail("unsupported signature algorithm");
  }
  // A different key number fails before any cryptography runs.
  if (signature.number != key.number) return fail("the signature was made with another key");
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  // Unkeyed BLAKE2b with the maximum 64-byte output; the Ed25519 signature covers this digest, not
  // the data itself.
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                     nullptr, 0);
  if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) != 0)
    return fail("the signature does not verify the data");
  // The trusted comment is signed together with the signature.
  std::string global_message(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  // The message is the 64 signature bytes followed by the comment bytes, so any change to the
  // comment makes this check fail.
  global_message += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global.data(), reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key.key.data()) != 0)
    return fail("the global signature does not verify the trusted comment");
  return {};
}

}  // namespace

Result<void> verify(std::string_view data, std::string_view signature, std::string_view key) {
  // sodium_init returns 0 or 1 once the library has started, so only a negative result fails, and
  // repeated calls do no harm.
  if (sodium_init() < 0) return fail("the signature library could not start");
  // Every step wraps its error in a context of its own, so the full text names the step that
  // failed.
  std::string key_text = TRY(decode_text(key, "public key"));
  std::string signature_text = TRY(decode_text(signature, "signature"));
  auto public_key = read_public_key(key_text);
  if (!public_key) return fail(std::move(public_key.error()).context("public key"));
  auto parsed = read_signature(signature_text);
  if (!parsed) return fail(std::move(parsed.error()).context("signature"));
  auto checked = check(data, *parsed, *public_key);
  if (!checked) return fail(std::move(checked.error()).context("signature does not match"));
  return {};
}

}  // namespace duvuzav::updater
