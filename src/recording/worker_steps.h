// The inside of the live worker loop: its state and its steps, one class whose steps live in
// worker.cpp (the tick), live_lines.cpp (one utterance to one line), live_language.cpp (the language
// follow and its redo) and live_partial.cpp (partial lines of the speech in progress).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "recording/worker.h"
#include "recording/worker_tracks.h"
#include "speech/chunk.h"
#include "speech/language.h"
#include "speech/segmenter.h"
#include "store/meeting_writer.h"

namespace duvuzav::session::detail {

inline constexpr uint64_t TICK_MS = 150;
inline constexpr uint64_t MIC_HOLD_MS = 1500;
inline constexpr uint64_t GAME_QUEUE_SAMPLES = 4'800'000;  // 300 s at 16 kHz
// The 20 ms level windows (60 s) before a microphone utterance that the echo gate judges it on.
inline constexpr size_t GATE_REACH = 3000;

// An utterance to handle: its start (ms from the track start), its track (0 microphone, 1 speaker
// output) and its 16 kHz samples.
struct Utterance {
  uint64_t start = 0;
  int track = 0;
  transcribe::Chunk chunk;
};

struct Span {
  uint64_t start = 0;
  uint64_t end = 0;
};

// The end of 16 kHz audio that starts at `start` ms.
inline uint64_t end_of(uint64_t start, size_t samples) { return start + samples * 1000 / 16000; }

// The meeting language follow, present only with the language setting "auto".
struct LangFollow {
  struct Past {
    uint64_t start = 0;
    int track = 0;
    std::vector<float> samples;
  };
  transcribe::AutoLang auto_lang;               // decides the switches
  std::deque<std::pair<uint64_t, bool>> votes;  // (start, english), at most 6, for the switch point
  std::deque<Past> history;                     // about the last 90 s of utterances, for the redo
  uint64_t last_check = 0;                      // monotonic ms when the last measurement ended
  uint64_t last_cost = 0;                       // how long it took
  std::string model;                            // catalog id of the decoder's model
  uint64_t redo_point = 0;                      // the switch point of the last switch
};

class Worker {
 public:
  Worker(const WorkerContext& context, const Tracks& tracks, DecoderPtr decoder, EntriesPtr entries,
         const std::atomic<bool>& stop, std::shared_ptr<TrackRecorder> recorder, const Seams& seams);
  void run();

 private:
  // worker.cpp
  bool tick();
  uint64_t track_step(int track, bool stopping, std::vector<Utterance>& ready);
  std::vector<transcribe::Chunk> segment(int track, std::vector<float>& buffer, uint32_t rate);
  void game_step(bool stopping, std::vector<Utterance>& ready);
  void clear_partial(int track) const;
  // Lets the level meters go of what no microphone utterance, queued or still to be cut, looks back on.
  void forget_levels();
  std::string listening_message() const;
  // One per device that gives nothing, the microphone's first: those of the start and those lost since.
  std::vector<std::string> device_warnings() const;
  // Shows the status the recording is in: no device left to capture comes first, then a track file
  // that cannot be written (audio is at stake), then a game pause, then the listening message.
  void show_status() const;
  // Shows a track file's trouble when it begins and the listening status again once it is over.
  void tracks_step();
  // Shows a device lost while the capture ran.
  void devices_step();

  // live_lines.cpp
  void line_step(Utterance& utterance);
  // Whether a microphone line (text, span) repeats one of the last 30 lines of another speaker.
  bool echoes_shown_line(const std::vector<store::Entry>& list, const std::string& text, Span span) const;
  // Numbers the line, notes its span and puts it at its time's place among the lines: its index there.
  size_t accept(std::vector<store::Entry>& list, int track, std::string text, Span span);

  // live_language.cpp
  void language_step(const Utterance& utterance);
  void switch_language(const std::string& language, uint64_t start);
  void swap_model(const std::string& language);

  // live_partial.cpp
  struct Candidate {
    std::vector<float> samples;
    int track = 0;
    uint64_t t = 0;
    uint64_t covered = 0;
  };
  std::optional<Candidate> partial_candidate(int track, uint64_t now);
  void partial_step();

  const WorkerContext& context_;
  const Tracks& tracks_;
  DecoderPtr decoder_;
  EntriesPtr entries_;
  const std::atomic<bool>& stop_;
  const Seams& seams_;

  std::array<transcribe::Segmenter, 2> segmenters_;
  std::array<size_t, 2> segmented_{0, 0};  // buffer length after the last cutter call, per track
  std::array<Envelope, 2> envelopes_;
  std::shared_ptr<TrackRecorder> recorder_;  // none: no track files
  store::MeetingWriter meeting_;              // the meeting file, written as each line comes

  std::deque<std::pair<uint64_t, transcribe::Chunk>> held_;  // microphone utterances, with when cut
  std::deque<Utterance> game_queue_;
  uint64_t game_queue_samples_ = 0;
  bool paused_ = false;
  bool tracks_failing_ = false;  // as last shown
  std::array<std::string, 2> lost_;  // the warning of each track's device lost since the start, as shown

  uint64_t counter_ = 0;
  std::map<std::string, Span, std::less<>> shown_;

  std::array<uint64_t, 2> partial_length_{0, 0};
  std::array<uint64_t, 2> partial_time_{0, 0};
  uint64_t partial_interval_ = 900;

  std::optional<LangFollow> follow_;
};

}  // namespace duvuzav::session::detail
