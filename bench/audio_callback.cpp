// The capture data callback's cost for one block of 48 kHz stereo audio (10 ms, as a sound server
// delivers it): one lock, one reservation and a linear pass. Run: build/bench/bench_audio_callback
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "recording/audio.h"

namespace {

using duvuzav::audio::Source;

template <class Sample>
void CallbackBlock(benchmark::State& state) {
  const auto frames = static_cast<size_t>(state.range(0));
  std::vector<Sample> block(frames * 2);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<Sample>((i * 37) % 1000);
  Source source("others");
  const auto bytes = std::as_bytes(std::span(block));
  for (auto _ : state) {
    duvuzav::audio::append_block<Sample>(source, bytes, 2);
    // The worker drains the buffer every 150 ms; emptying it keeps its capacity, as the worker's drain
    // leaves a buffer that regrows to its working size within a few blocks.
    if (source.buf.size() > (1u << 20)) source.buf.clear();
  }
  benchmark::DoNotOptimize(source.buf.data());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frames));
  state.counters["block_ms"] = static_cast<double>(frames) / 48.0;
}

BENCHMARK(CallbackBlock<int16_t>)->Arg(480)->Arg(960);
BENCHMARK(CallbackBlock<float>)->Arg(480)->Arg(960);
BENCHMARK(CallbackBlock<int32_t>)->Arg(480);

// With the worker's drain: every 15 blocks (150 ms) the buffer is taken out whole, so the next block
// reserves anew, as in a recording.
void CallbackWithDrain(benchmark::State& state) {
  std::vector<int16_t> block(960);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>((i * 37) % 1000);
  Source source("others");
  const auto bytes = std::as_bytes(std::span(block));
  int count = 0;
  for (auto _ : state) {
    duvuzav::audio::append_block<int16_t>(source, bytes, 2);
    if (++count == 15) {
      count = 0;
      benchmark::DoNotOptimize(source.take());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 480);
}
BENCHMARK(CallbackWithDrain);

}  // namespace

BENCHMARK_MAIN();
