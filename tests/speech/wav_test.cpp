/*
 * Tests the WAV layer: parse_wav and read_wav decoding, pcm16 and wav_bytes encoding, and the
 * streaming WavFile. WavFile keeps the header readable while a track is written and queues what a
 * full disk refuses. seal_wav repairs the header sizes of a cut-off track. The helpers build RIFF
 * bytes by hand so each case controls every byte.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "core/files.h"
#include "speech/wav.h"
#include "support/fakes.h"
#include "support/file_size_limit.h"

namespace duvuzav::transcribe {
namespace {

// The integers are copied in host byte order.
std::string u16(uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); }
std::string u32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// A chunk with its declared size (the body's own length unless given) and a pad byte after an odd body.
std::string chunk(std::string_view id, std::string_view body, std::optional<uint32_t> declared = std::nullopt) {
  // A chunk is its id, its 32-bit size, then its body.
  std::string out(id);
  out += u32(declared.value_or(static_cast<uint32_t>(body.size())));
  out += body;
  // With a declared size given, no pad byte is added, so cases with odd or false sizes control
  // every byte.
  if (body.size() % 2 == 1 && !declared) out += '\0';
  return out;
}

// The 16-byte fmt body is tag, channels, rate, byte rate, block align and bits: 2 channels at
// 44100 Hz and 16 bits give 176400 and 4.
std::string fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  return chunk("fmt ", u16(tag) + u16(channels) + u32(rate) + u32(rate * channels * bits / 8) +
                           u16(static_cast<uint16_t>(channels * bits / 8)) + u16(bits));
}

std::string pcm(std::initializer_list<int16_t> samples) {
  std::string out;
  for (int16_t s : samples) out += u16(static_cast<uint16_t>(s));
  return out;
}

// The RIFF size covers the 4-byte "WAVE" mark plus all chunks.
std::string riff(std::string_view chunks) { return "RIFF" + u32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + std::string(chunks); }

// Integers are divided by 32768 and stereo frames are averaged: 16384 and -16384 give 0. In the
// odd-count row the last frame holds only 16384, and averaged over two channels that gives 0.25.
TEST(ReadWav, WalksChunksAndConvertsSamples) {
  float f[] = {0.25f, -2.0f};
  std::string floats(reinterpret_cast<const char*>(f), sizeof f);
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<float> samples;
    uint32_t rate;
  } cases[] = {
      {"recording format", riff(fmt(1, 1, 16000, 16) + chunk("data", pcm({INT16_MIN, INT16_MAX, 0, 16384}))),
       {-1.0f, 32767.0f / 32768.0f, 0.0f, 0.5f}, 16000},
      {"stereo frames are averaged", riff(fmt(1, 2, 44100, 16) + chunk("data", pcm({16384, -16384, 16384, 16384}))),
       {0.0f, 0.5f}, 44100},
      {"stereo with an odd sample count: the last frame over the full count",
       riff(fmt(1, 2, 16000, 16) + chunk("data", pcm({0, 0, 16384}))), {0.0f, 0.25f}, 16000},
      {"fmt after an odd-sized LIST, pad byte skipped",
       riff(chunk("LIST", "abc") + fmt(1, 1, 8000, 16) + chunk("data", pcm({16384}))), {0.5f}, 8000},
      {"extensible 16-bit is integer PCM", riff(fmt(0xFFFE, 1, 48000, 16) + chunk("data", pcm({-16384}))), {-0.5f}, 48000},
      {"32-bit float as stored, a torn last sample ignored",
       riff(fmt(3, 1, 16000, 32) + chunk("data", floats + "xy")), {0.25f, -2.0f}, 16000},
      {"a later fmt overrides", riff(fmt(1, 1, 8000, 16) + fmt(1, 1, 22050, 16) + chunk("data", pcm({0}))), {0.0f}, 22050},
      {"channels 0 counts as 1", riff(fmt(1, 0, 16000, 16) + chunk("data", pcm({16384, 0}))), {0.5f, 0.0f}, 16000},
      {"data size past the end reads to the end",
       riff(fmt(1, 1, 16000, 16) + chunk("data", pcm({16384, 16384}), 1000)), {0.5f, 0.5f}, 16000},
      {"data size 0xFFFFFFFF reads to the end",
       riff(fmt(1, 1, 16000, 16) + chunk("data", pcm({16384}), 0xFFFFFFFF)), {0.5f}, 16000},
      {"chunks after data are never looked at",
       riff(fmt(1, 1, 16000, 16) + chunk("data", pcm({16384})) + chunk("fmt ", "short")), {0.5f}, 16000},
      {"45 bytes: one torn sample, no samples", riff(fmt(1, 1, 16000, 16) + chunk("data", "x", 1)), {}, 16000},
      {"a header only: a track that ended before its first sample", wav_header(0), {}, 16000},
  };
  for (const auto& c : cases) {
    auto audio = parse_wav(c.bytes);
    ASSERT_TRUE(audio) << c.name << ": " << audio.error().full();
    EXPECT_EQ(audio->samples, c.samples) << c.name;
    EXPECT_EQ(audio->rate, c.rate) << c.name;
  }
}

// A canonical empty file is exactly 44 bytes, the shortest accepted. Without a fmt chunk the error
// reports tag 0 and 16 bits.
TEST(ReadWav, RefusesWhatItCannotRead) {
  std::string canonical_empty = riff(fmt(1, 1, 16000, 16) + chunk("data", ""));
  ASSERT_EQ(canonical_empty.size(), 44u);
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"shorter than a header", canonical_empty.substr(0, 43), "not a WAV file"},
      {"no RIFF mark", "RIFX" + canonical_empty.substr(4) + "xx", "not a WAV file"},
      {"no WAVE mark", "RIFF" + u32(40) + "AVI " + canonical_empty.substr(12) + "xx", "not a WAV file"},
      {"only a fmt chunk", riff(fmt(1, 1, 16000, 16) + chunk("LIST", std::string(20, 'x'))), "WAV has no data chunk"},
      {"a chunk header cut short", riff(fmt(1, 1, 16000, 16) + chunk("LIST", "abcdefgh") + "dat"), "WAV has no data chunk"},
      {"24-bit PCM", riff(fmt(1, 1, 16000, 24) + chunk("data", "abcdef")), "unsupported WAV format 1/24-bit"},
      {"extensible 24-bit", riff(fmt(0xFFFE, 1, 16000, 24) + chunk("data", "abcdef")), "unsupported WAV format 65534/24-bit"},
      {"16-bit float", riff(fmt(3, 1, 16000, 16) + chunk("data", "abcdef")), "unsupported WAV format 3/16-bit"},
      {"data before fmt", riff(chunk("data", std::string(40, '\0'))), "unsupported WAV format 0/16-bit"},
      {"fmt shorter than 16 bytes", riff(chunk("fmt ", u16(1) + u16(1) + u32(16000)) + chunk("data", pcm({1, 2, 3, 4, 5}))),
       "WAV fmt chunk is shorter than 16 bytes"},
      {"fmt cut by the end of the file", riff(chunk("LIST", std::string(22, 'x')) + "fmt " + u32(16) + u16(1) + u16(1)),
       "WAV fmt chunk is shorter than 16 bytes"},
      {"sample rate 0", riff(fmt(1, 1, 0, 16) + chunk("data", pcm({1, 2}))), "WAV sample rate is 0"},
  };
  for (const auto& c : cases) {
    auto audio = parse_wav(c.bytes);
    ASSERT_FALSE(audio) << c.name;
    EXPECT_EQ(audio.error().full(), c.message) << c.name;
  }
}

TEST(ReadWav, FileSystemErrorComesBackUnchanged) {
  test::TempDir dir;
  auto missing = read_wav(dir / "missing.wav");
  ASSERT_FALSE(missing);
  // The operating system's message comes back as is, with its error number.
  EXPECT_EQ(missing.error().full(), "No such file or directory (os error 2)");
}

TEST(WriteWav, ConvertsSamplesAndWritesTheCanonicalHeader) {
  struct Case {
    float in;
    int16_t out;
  } cases[] = {{0.0f, 0},       {1.0f, 32767},    {-1.0f, -32767},       {2.5f, 32767}, {-7.0f, -32767},
               {0.5f, 16383},   {-0.5f, -16383},  {std::nanf(""), 0},    {1e-6f, 0}};
  for (const auto& c : cases) EXPECT_EQ(pcm16(c.in), c.out) << c.in;

  // Byte rate 32000 is 16000 samples of 2 bytes; the data size 4 covers two samples.
  std::string expected = "RIFF" + u32(36 + 4) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(16000) + u32(32000) +
                         u16(2) + u16(16) + "data" + u32(4) + pcm({16383, -32767});
  std::vector<float> samples = {0.5f, -1.0f};
  EXPECT_EQ(wav_bytes(samples), expected);

  test::TempDir dir;
  ASSERT_TRUE(write_wav(dir / "a.wav", samples));
  auto back = read_wav(dir / "a.wav");
  ASSERT_TRUE(back);
  // Reading divides by 32768, so the round trip is not exact: 0.5 comes back as 16383/32768.
  EXPECT_EQ(back->samples, (std::vector<float>{16383.0f / 32768.0f, -32767.0f / 32768.0f}));
}

TEST(WavFile, HeaderFollowsTheSamplesSoACutOffFileStaysReadable) {
  test::TempDir dir;
  auto path = dir / "live.wav";
  auto file = WavFile::create(path);
  ASSERT_TRUE(file) << file.error().full();
  std::vector<int16_t> block(10000, 16384);  // more than the write buffer
  ASSERT_TRUE(file->write(block));

  // Before any refresh the header says "empty", as the format expects of a file being written.
  auto raw = files::read(path);
  ASSERT_TRUE(raw);
  // Offset 40 is the data size field.
  EXPECT_EQ(raw->substr(40, 4), u32(0));

  ASSERT_TRUE(file->refresh_header());
  auto mid = read_wav(path);  // what a reader sees if the program dies now
  ASSERT_TRUE(mid) << mid.error().full();
  EXPECT_EQ(mid->samples.size(), 10000u);

  ASSERT_TRUE(file->write(int16_t{-16384}));
  ASSERT_TRUE(file->finish());
  ASSERT_TRUE(file->finish());  // twice is harmless
  EXPECT_FALSE(file->write(int16_t{1}));
  raw = files::read(path);
  ASSERT_TRUE(raw);
  // 10001 samples of 2 bytes give 20002 bytes after the 44-byte header.
  EXPECT_EQ(raw->size(), 44u + 20002u);
  EXPECT_EQ(raw->substr(4, 4), u32(36 + 20002));
  EXPECT_EQ(raw->substr(40, 4), u32(20002));
  auto done = read_wav(path);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->samples.back(), -0.5f);
}

// Dropping the file without finish still writes the sizes, and create fails when the folder does
// not exist.
TEST(WavFile, DroppedWithoutFinishStillGetsItsSizes) {
  test::TempDir dir;
  {
    auto file = WavFile::create(dir / "x.wav");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write(std::vector<int16_t>(3, 100)));
  }
  auto back = read_wav(dir / "x.wav");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->samples.size(), 3u);
  EXPECT_FALSE(WavFile::create(dir / "no" / "such" / "folder.wav"));
}

// Distinct, non-silent samples, so a sample out of place or turned to silence shows.
std::vector<int16_t> numbered(size_t from, size_t to) {
  std::vector<int16_t> out;
  // Values run from 1 to 30000, so each fits an int16 and none is silent.
  for (size_t i = from; i < to; ++i) out.push_back(static_cast<int16_t>(i % 30000 + 1));
  return out;
}

std::string sample_bytes(std::span<const int16_t> samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
}

// The header counts whole samples of what the file holds, never more.
void expect_header_within_file(const std::filesystem::path& path) {
  auto raw = files::read(path).value();
  // A file shorter than a header has no size fields to check.
  if (raw.size() < WAV_HEADER_BYTES) return;
  // Masking off the low bit counts only whole samples: 9001 bytes held means 9000 counted.
  const uint32_t held = static_cast<uint32_t>(raw.size() - WAV_HEADER_BYTES) & ~1u;
  EXPECT_EQ(raw.substr(40, 4), u32(held));
  EXPECT_EQ(raw.substr(4, 4), u32(held + 36));
}

// FileSizeLimit caps how many bytes the file may reach. 44 + 9001 leaves the disk full halfway
// through sample 4500, and 20 leaves it full before the header is complete.
TEST(WavFile, SamplesTheDiskRefusesWaitAndLandInPlaceOnceItTakesThem) {
  struct Case {
    const char* name;
    uint64_t room;  // bytes the disk takes before it is full
    bool clears;    // space comes back before the file is finished
  } cases[] = {
      {"full in the middle of a sample, then space again", 44 + 9001, true},
      {"full before the header is whole, then space again", 20, true},
      {"full in the middle of a sample until the end", 44 + 9001, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto path = dir / "track.wav";
    test::FileSizeLimit disk(c.room);
    auto file = WavFile::create(path);
    ASSERT_TRUE(file) << file.error().full();
    EXPECT_FALSE(file->write(numbered(0, 10000)));
    EXPECT_TRUE(file->failing());
    EXPECT_FALSE(file->refresh_header());
    // The file never grows past the cap.
    EXPECT_LE(files::read(path).value().size(), c.room);
    expect_header_within_file(path);
    EXPECT_FALSE(file->write(numbered(10000, 20000)));

    if (!c.clears) {
      EXPECT_FALSE(file->finish());
      // What reached the disk, whole samples of it, and nothing the disk refused.
      const auto raw = files::read(path).value();
      // The header counts 9000 bytes, 4500 whole samples; the torn byte after them stays on disk
      // but is not counted.
      EXPECT_EQ(raw, wav_header(9000) + sample_bytes(numbered(0, 4500)) + raw.substr(44 + 9000));
      // Two writes of 20000 bytes each, less the 9001 bytes that reached the disk, are still
      // waiting.
      EXPECT_EQ(file->waiting_bytes(), 40000u - 9001u);
      continue;
    }
    // Once the cap is lifted, the next write drains the queue, so the file equals 30000 samples
    // written without a hitch.
    disk.lift();
    ASSERT_TRUE(file->write(numbered(20000, 30000)));
    EXPECT_FALSE(file->failing());
    ASSERT_TRUE(file->finish());
    const auto all = numbered(0, 30000);
    EXPECT_TRUE(files::read(path).value() == wav_header(60000) + sample_bytes(all));
  }
}

// Past the backlog, what the disk refused is kept up to the backlog and the rest stands as silence
// of its length, so what is written after the disk takes writes again is at its true time.
TEST(WavFile, PastTheBacklogRefusedSamplesBecomeSilenceAndTheTimingHolds) {
  // The queue is 16384 bytes, or 8192 samples. Only 500 samples fit on disk, so of 20000 samples,
  // 20000 - 500 - 8192 become silence.
  test::TempDir dir;
  const auto path = dir / "track.wav";
  test::FileSizeLimit disk(44 + 1000);
  auto file = WavFile::create(path, 16384);
  ASSERT_TRUE(file);
  for (size_t at = 0; at < 20000; at += 1000) (void)file->write(numbered(at, at + 1000));
  EXPECT_EQ(file->silenced_bytes(), (20000u - 500 - 8192) * 2);
  EXPECT_LE(file->waiting_bytes() - file->silenced_bytes(), 16384u);
  disk.lift();
  ASSERT_TRUE(file->write(numbered(20000, 24000)));
  ASSERT_TRUE(file->finish());

  const auto raw = files::read(path).value();
  ASSERT_EQ(raw.size(), 44u + 24000 * 2);
  EXPECT_EQ(raw.substr(40, 4), u32(48000));
  // 8692 is 500 samples on disk plus 8192 kept in the queue.
  EXPECT_TRUE(raw.substr(44, 8692 * 2) == sample_bytes(numbered(0, 8692)));
  // The 11308 silenced samples stand as zeros, so the later samples keep their true offset.
  EXPECT_TRUE(raw.substr(44 + 8692 * 2, (20000 - 8692) * 2) == std::string((20000 - 8692) * 2, '\0'));
  EXPECT_TRUE(raw.substr(44 + 20000 * 2) == sample_bytes(numbered(20000, 24000)));
}

// seal_wav rewrites the header sizes from the whole samples on disk and returns the data byte
// count. It refuses a file too short for a header or one that is not 16-bit PCM, leaving the file
// untouched.
TEST(SealWav, SizesFollowTheSamplesOnDiskOfATrackCutOff) {
  test::TempDir dir;
  auto path = dir / "cut.wav";
  struct Case {
    std::string bytes;
    std::optional<uint32_t> data;  // none: refused, file left as it was
  } cases[] = {
      // Last refreshed at one sample, two more written since, the last write torn after one byte.
      {wav_header(2) + pcm({100, 200, -300}) + "x", 6},
      {wav_header(0), 0},
      {wav_header(8) + pcm({1}), 2},  // a header that claims more than the file holds
      {wav_header(0).substr(0, 40), std::nullopt},
      {riff(fmt(3, 1, 16000, 32) + chunk("data", "")), std::nullopt},  // someone else's WAV
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    ASSERT_TRUE(files::write(path, c.bytes));
    auto sealed = seal_wav(path);
    EXPECT_EQ(sealed.has_value(), c.data.has_value());
    if (!c.data) {
      EXPECT_EQ(files::read(path).value(), c.bytes);
      continue;
    }
    EXPECT_EQ(*sealed, *c.data);
    std::string raw = files::read(path).value();
    EXPECT_EQ(raw.substr(0, 44), wav_header(*c.data));
    // Only the header changes; every byte after it, a torn one included, stays.
    EXPECT_EQ(raw.substr(44), c.bytes.substr(44));
  }
  // A reader now sees every sample.
  ASSERT_TRUE(files::write(path, wav_header(0) + pcm({16384, -16384})));
  ASSERT_TRUE(seal_wav(path));
  auto back = read_wav(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->samples, (std::vector<float>{0.5f, -0.5f}));
  EXPECT_FALSE(seal_wav(dir / "missing.wav"));
  // The shorter of two tracks is lengthened with silence, over a torn last byte too; a longer one is
  // left as it is.
  ASSERT_TRUE(files::write(path, wav_header(0) + pcm({16384, -16384}) + "x"));
  // Two samples and a torn byte are filled out with silence to 8 bytes, four samples.
  EXPECT_EQ(seal_wav(path, 8).value_or(0), 8u);
  EXPECT_EQ(read_wav(path)->samples, (std::vector<float>{0.5f, -0.5f, 0.0f, 0.0f}));
  // A track already at 8 bytes is left alone when 4 are asked for, and 8 is returned.
  EXPECT_EQ(seal_wav(path, 4).value_or(0), 8u);
}

}  // namespace
}  // namespace duvuzav::transcribe
