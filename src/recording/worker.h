// The live worker loop of a recording: every 150 ms it drains the two capture tracks (a thread of the
// track writer puts them into 16 kHz WAV files meanwhile, decode or not), meters their levels, cuts
// finished utterances, holds microphone utterances until
// the speaker track has caught up, and turns each utterance into at most one transcript line (echo
// removed, language followed). Between finished utterances it shows partial lines of the speech in
// progress. It returns once the stop flag is set, after handling everything captured before it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "recording/audio.h"
#include "recording/live.h"
#include "store/settings.h"

namespace duvuzav::session {

// What the loop needs of a speech decoder: the Whisper transcriber in a recording, a fake in tests.
struct Decoder {
  virtual ~Decoder() = default;
  // The text of one utterance (mono 16 kHz), none when there is nothing to show.
  virtual Result<std::optional<std::string>> run(std::span<const float> samples, std::string_view prompt) = 0;
  // How English the utterance sounds (0..1), none when it cannot be judged.
  virtual std::optional<float> english_share(std::span<const float> samples) = 0;
  virtual void set_language(std::string_view code) = 0;
};
using DecoderPtr = std::unique_ptr<Decoder>;

// How often the track writer takes what was captured into the files, and how often it writes the
// sizes into their headers. It runs on a thread of its own, on the real clock.
struct TrackPace {
  std::chrono::milliseconds period{200};
  std::chrono::milliseconds refresh{3000};
};

// Everything the loop takes from the world besides its tracks: clocks, the pause between ticks, the
// full-screen game check and the speech models. `real()` is the program's; tests give their own, so
// the loop runs at full speed on a fake clock and a fake decoder.
struct Seams {
  std::function<uint64_t()> wall_ms;       // milliseconds since the Unix epoch
  std::function<uint64_t()> monotonic_ms;  // a steady clock in milliseconds
  std::function<void(uint64_t milliseconds)> sleep;
  std::function<bool()> game_in_front;
  // A warmed-up decoder for the model file, the language and the voice-activity model.
  std::function<Result<DecoderPtr>(const std::filesystem::path& model, std::string_view language,
                                   const std::filesystem::path& vad)>
      open_decoder;
  std::function<bool()> english_ready;
  std::function<void()> fetch_english;  // starts the English model's download once per process
  TrackPace track_pace;

  static Seams real();
};

// What the session hands the loop; the loop only reads it.
struct WorkerContext {
  std::string meeting_id;
  std::shared_ptr<StatusCell> status;
  // One per device that gave nothing from the start (the microphone's first), named at the end of
  // every listening message; a device lost later is added by the loop.
  std::vector<std::string> warnings;
  store::Settings settings;
  std::filesystem::path vad_path;
  Live live;
  // The meeting document as the recording created it: the base of every patch should the file be
  // gone, so the meeting is never left as a fragment. Without one, a patch starts from nothing.
  Json document;
};

using Tracks = std::array<std::shared_ptr<audio::Source>, 2>;  // microphone, speaker output
using TrackPaths = std::pair<std::filesystem::path, std::filesystem::path>;

class TrackRecorder;  // recording/worker_tracks.h

// With paths, the loop writes the two tracks from its start; without, no file is written.
void worker_loop(const WorkerContext& context, const Tracks& tracks, DecoderPtr transcriber, EntriesPtr entries,
                 const std::atomic<bool>& stop, const std::optional<TrackPaths>& paths, const Seams& seams);
void worker_loop(const WorkerContext& context, const Tracks& tracks, DecoderPtr transcriber, EntriesPtr entries,
                 const std::atomic<bool>& stop, const std::optional<TrackPaths>& paths);
// With the recorder that has written the tracks since the capture began (a recording writes them
// while its model loads); the loop finishes it before it returns (the session may finish it first).
void worker_loop(const WorkerContext& context, const Tracks& tracks, DecoderPtr transcriber, EntriesPtr entries,
                 const std::atomic<bool>& stop, std::shared_ptr<TrackRecorder> recorder, const Seams& seams);

// For a recording whose model could not be loaded: empties both track buffers every tick, keeping
// nothing, until the stop flag is set.
void discard_until_stopped(const Tracks& tracks, const std::atomic<bool>& stop, const Seams& seams);

// Drops the echo-only 20 ms windows of a microphone utterance (starting at `start` ms) by zeroing
// them, judged from the two tracks' levels since the recording began. False when too little of the
// user's own voice (400 ms in a row) remains: the utterance is only echo.
// The levels begin at window number `first_window` (20 ms each); an utterance that starts before them
// is left alone.
bool mute_echo(std::span<float> samples, uint64_t start, std::span<const float> mic_levels,
               std::span<const float> speaker_levels, uint64_t first_window = 0);

// Hooks for tests of the real program only.
namespace test_hooks {
// Every live decode waits this long before it runs ("[test] decode held for <n> ms" when it begins),
// as on a machine too busy to keep up; zero: decodes run at once. Read by `Seams::real`.
void hold_decodes(std::chrono::milliseconds hold);
}  // namespace test_hooks

}  // namespace duvuzav::session
