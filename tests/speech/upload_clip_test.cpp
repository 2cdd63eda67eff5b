// Clip transcription for import: the tolerant base64, the PCM conversion, the prompt, the refusals
// that come before any model is touched.
#include <gtest/gtest.h>

#include "core/text.h"
#include "speech/upload.h"
#include "support/fakes.h"

namespace duvuzav::upload {
namespace {

TEST(UploadClip, Base64AcceptsBothAlphabetsAndSkipsFillAndBreaks) {
  struct Case {
    std::string_view in;
    std::string out;
  } cases[] = {
      {"aGVsbG8=", "hello"},
      {"aGVs\r\nbG8", "hello"},
      {"a G=V s b=G 8", "hello"},  // blanks and "=" anywhere
      {"-_-_", "\xfb\xff\xbf"},    // URL-safe
      {"+/+/", "\xfb\xff\xbf"},
      {"aGVsbG8h", "hello!"},
      {"QQ", "A"},  // no fill at the end
      {"Q", ""},    // six bits: dropped
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64(c.in).value_or("<error>"), c.out) << c.in;
  for (std::string_view bad : {"aGV\tsbG8", "aGVs.bG8", "aGVs\xc3\xa9"}) {
    auto decoded = decode_base64(bad);
    ASSERT_FALSE(decoded) << bad;
    EXPECT_EQ(decoded.error().full(), "bad base64");
  }

  std::string all_bytes;
  for (int i = 0; i < 256; ++i) all_bytes.push_back(char(i));
  for (size_t length : {0u, 1u, 2u, 3u, 256u}) {
    std::string encoded = encode_base64_url(all_bytes.substr(0, length));
    EXPECT_EQ(encoded.find_first_of("+/="), std::string::npos);
    EXPECT_EQ(decode_base64(encoded).value_or("<error>"), all_bytes.substr(0, length));
  }
}

TEST(UploadClip, SixteenBitSamplesBothWays) {
  EXPECT_EQ(pcm16_samples(std::string("\x00\x80\xff\x7f\x00\x40\x01", 7)),
            (std::vector<float>{-1.0f, 32767.0f / 32768.0f, 0.5f}));  // the odd last byte is ignored
  EXPECT_EQ(pcm16_bytes(std::vector<float>{-2.0f, 1.0f, 0.5f, -0.5f}), std::string("\x01\x80\xff\x7f\xff\x3f\x01\xc0", 8));
}

TEST(UploadClip, LanguageAndPromptOfACall) {
  EXPECT_EQ(clip_language("en"), "en");
  for (std::string_view other : {"th", "auto", "", "EN", "en "}) EXPECT_EQ(clip_language(other), "th") << other;

  std::string recent;
  for (int i = 0; i < 100; ++i) recent += "กข๊ค\u0E40";  // 500 characters
  std::string prompt = clip_prompt("Duvuzav, งบ", recent);
  EXPECT_EQ(text::char_count(prompt), 11u + 1u + 200u);
  EXPECT_TRUE(prompt.starts_with("Duvuzav, งบ กข๊ค"));
  EXPECT_EQ(clip_prompt("", "  tail \n"), "tail");
  EXPECT_EQ(clip_prompt("", ""), "");
}

TEST(UploadClip, RefusalsBeforeAnyModel) {
  test::clear_data_dir();
  EXPECT_EQ(transcribe_pcm("A", "", "th").value_or("<error>"), "");  // one byte after decoding: no sample
  EXPECT_EQ(transcribe_pcm("bad!", "", "th").error().full(), "bad base64");

  std::string longest = encode_base64_url(std::string(MAX_CLIP_SAMPLES * 2, '\0'));
  auto refused = transcribe_pcm(encode_base64_url(std::string(MAX_CLIP_SAMPLES * 2 + 2, '\0')), "", "th");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full(), "ไฟล์เสียงช่วงนี้ยาวเกิน 40 วินาที");
  // Exactly 40 s passes the length check and stops at the missing model.
  auto missing = transcribe_pcm(longest, "", "th");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full(), "ยังไม่ได้ดาวน์โหลดโมเดลถอดเสียง เปิดหน้าตั้งค่าเพื่อดาวน์โหลดก่อน");
}

}  // namespace
}  // namespace duvuzav::upload
