/*
 * Tests the per-meeting audio store: how track paths are named, when a meeting's mic and others
 * tracks form a pair, and which files deletion and the start-up sweep remove. The fixture empties
 * the test data folder and recreates its audio folder before each test, and touch writes a small
 * placeholder, so each test sees only the files it creates.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "store/audio_files.h"
#include "support/fakes.h"

namespace duvuzav {
namespace {

struct AudioFiles : testing::Test {
  void SetUp() override {
    test::clear_data_dir();
    std::filesystem::create_directories(audio());
  }
  static std::filesystem::path audio() { return test::test_data_dir() / "audio"; }
  static void touch(const std::string& name) { std::ofstream(audio() / name) << "RIFF"; }
  static bool present(const std::string& name) { return std::filesystem::exists(audio() / name); }
};

TEST_F(AudioFiles, NamesAndPairs) {
  // Temporary tracks are named <id>-<track>.tmp.wav; final ones drop the .tmp part.
  EXPECT_EQ(store::audio_path("M", "mic", false), audio() / "M-mic.tmp.wav");
  EXPECT_EQ(store::audio_path("M", "others", true), audio() / "M-others.wav");
  EXPECT_EQ(store::models_dir(), test::test_data_dir() / "models");

  EXPECT_FALSE(store::audio_files("M"));
  touch("M-mic.wav");
  touch("M-others.tmp.wav");
  EXPECT_FALSE(store::audio_files("M"));  // a mixed set is no pair
  touch("M-mic.tmp.wav");
  // A pair is returned only once both tracks exist in the same kind.
  EXPECT_EQ(store::audio_files("M"), std::pair(audio() / "M-mic.tmp.wav", audio() / "M-others.tmp.wav"));
  touch("M-others.wav");
  // With both kinds complete, the final pair is chosen over the temporary one.
  EXPECT_EQ(store::audio_files("M"), std::pair(audio() / "M-mic.wav", audio() / "M-others.wav"));
  // An id holding a path separator is refused rather than resolved outside the audio folder.
  EXPECT_FALSE(store::audio_files("../M"));
}

TEST_F(AudioFiles, DeleteKeepsFinalTracksUnlessAll) {
  for (auto name : {"M-mic.wav", "M-others.wav", "M-mic.tmp.wav", "M-others.tmp.wav", "N-mic.tmp.wav"}) touch(name);
  // false removes only temporary tracks; true also removes the final ones. Other meetings' files
  // are untouched in both cases.
  store::delete_audio("M", false);
  EXPECT_TRUE(present("M-mic.wav") && present("M-others.wav"));
  EXPECT_FALSE(present("M-mic.tmp.wav") || present("M-others.tmp.wav"));
  store::delete_audio("M", true);
  EXPECT_FALSE(present("M-mic.wav") || present("M-others.wav"));
  EXPECT_TRUE(present("N-mic.tmp.wav"));

  // An id that is not a meeting id names nothing, so nothing outside the folder can go.
  std::ofstream(test::test_data_dir() / "x-mic.wav") << "keep";
  store::delete_audio("../x", true);
  EXPECT_TRUE(std::filesystem::exists(test::test_data_dir() / "x-mic.wav"));
}

TEST_F(AudioFiles, StartUpSweepRemovesOnlyTemporaryTracks) {
  for (auto name : {"A-mic.tmp.wav", "gone-others.tmp.wav", "A-mic.wav", "B-mic.TMP.WAV", "notes.txt", "K-mic.tmp.wav",
                    "K-others.tmp.wav", "K-X-mic.tmp.wav"})
    touch(name);
  // The tracks of a meeting still to be refined stay, and only those (meeting K-X is another one).
  store::clean_temp_audio(std::vector<std::string>{"K"});
  // K-X-mic.tmp.wav goes although it starts with K-, so a kept id must match the whole meeting id,
  // not a prefix.
  EXPECT_FALSE(present("A-mic.tmp.wav") || present("gone-others.tmp.wav") || present("K-X-mic.tmp.wav"));
  // The upper-case B-mic.TMP.WAV stays, so the suffix match is case-sensitive.
  EXPECT_TRUE(present("A-mic.wav") && present("B-mic.TMP.WAV") && present("notes.txt"));
  EXPECT_TRUE(present("K-mic.tmp.wav") && present("K-others.tmp.wav"));
  std::filesystem::remove_all(audio());
  store::clean_temp_audio();  // no folder: nothing to do
}

}  // namespace
}  // namespace duvuzav
