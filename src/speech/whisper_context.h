// The speech library's loaded models: one process-wide cache slot keyed by the file path, the file
// check that runs before every load, decoding states, and the library's set-up and log routing.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

struct whisper_context;
struct whisper_state;

namespace duvuzav::transcribe {

// One loaded Whisper model. Whatever depends on which model it is (no timestamps for the Thai turbo
// model, the English bias of the Thai models) is fixed here at load time, so every decoder reads it
// from its own model, not from whichever model was loaded last.
struct Model {
  whisper_context* context = nullptr;
  std::string path;  // the path as text, invalid characters replaced: the cache key
  std::string name;  // the file-name part of `path`, lower case
  bool wants_no_timestamps = false;
  bool thai_bias = false;

  Model() = default;
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  ~Model();
};

// Shared by the cache and every decoding state built on the model; the model is freed with the last.
using ModelHandle = std::shared_ptr<Model>;

// Registers the library's back ends and routes its log lines to our stderr lines ("[whisper] ...").
// Runs once per process; every entry point of this folder that touches the library calls it. It also
// has the C library map every block of 512 KiB or more singly, for the life of the process, so that
// the large buffers of each decode go back to the system when freed, while the sampler's per-token
// blocks are reused from the arena (see the .cpp).
void init_library();

// Refuses a file that the library could not load safely: it must be a Whisper model in the ggml
// layout with a known weight type, plausible sizes, and every table and tensor inside the file.
Result<void> check_model_file(const std::filesystem::path& path);

// The model for this path: the cached one when the path is the cached path, else a new load that
// replaces the cache (the slot keeps what it held when the load fails).
Result<ModelHandle> load(const std::filesystem::path& path);
// File name of the cached model, lower case; empty before any load.
std::string loaded_model_name();
bool loaded_model_wants_no_timestamps();

// Properties of a model known by its file name.
bool wants_no_timestamps(std::string_view lower_case_name);
bool has_thai_bias(std::string_view lower_case_name);

// Decoder threads for this many usable processors: 2 to 8, 4 when unknown (0).
int thread_count(unsigned processors);
// Decoder threads for the processors this process may use (its affinity set and CPU quota), not
// the machine's: more threads than processors only makes them wait for each other.
int thread_count();

// A decoding state of the library together with the model it belongs to.
struct DecodingState {
  struct Free {
    void operator()(whisper_state* state) const;
  };
  ModelHandle model;
  std::unique_ptr<whisper_state, Free> state;

  whisper_context* context() const { return model->context; }
};
Result<DecodingState> new_state(ModelHandle model);

// The error of a failed full decode, by the library's return code.
Error decode_error(int code);

// The error lines the library logged on this thread since the previous call (then cleared), added
// below the error's own messages, the last line first (the library reports the cause before its
// callers' summaries).
Error with_library_errors(Error error);
// Forgets the error lines logged so far on this thread.
void clear_library_errors();

// The text with every NUL character removed: the library takes C strings.
std::string without_nul(std::string_view text);

// What the speech library reports of the processor features and back ends it uses.
std::string system_info();

// Kinds of compute device the tensor library offers (its own enumeration, cast to int here so that
// callers need not see its header).
bool is_graphics_device(int device_type);
// Whether the tensor library lists a graphics card (dedicated or integrated) that a model load would
// use. Loading ggml's back ends first, so a Vulkan back end that is installed counts.
bool has_gpu();

}  // namespace duvuzav::transcribe
