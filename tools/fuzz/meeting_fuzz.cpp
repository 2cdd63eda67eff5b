// Any bytes as a meeting file, read the ways the store reads one: the fast readers (the compact text a
// page gets, the listing and search text of the meeting list), which take files as our writer writes
// them, and the strict JSON reader behind them. They must agree: both accept or both refuse, and what the
// fast ones give is what the strict reader's value gives (a listing with its members in another order is
// the same listing).
//
// The first byte nests the rest that many arrays deeper: inside a first member "!" of an object (which
// keeps the members in the writer's order), else around the whole text. So the nesting limit of the
// readers is reached from any document, in one mutation.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/json.h"
#include "store/listing.h"
#include "store/meetings.h"

namespace {

void disagree(std::string_view what, std::string_view fast, std::string_view strict) {
  auto cut = [](std::string_view text) { return std::string(text.substr(0, 400)); };
  std::fprintf(stderr, "meeting_fuzz: the readers disagree on %.*s\n  fast:   %s\n  strict: %s\n",
               static_cast<int>(what.size()), what.data(), cut(fast).c_str(), cut(strict).c_str());
  __builtin_trap();
}

std::string nested(size_t depth, std::string_view rest) {
  if (depth == 0) return std::string(rest);
  const std::string open(depth, '['), close(depth, ']');
  if (!rest.starts_with('{')) return open + std::string(rest) + close;
  std::string_view members = rest.substr(1);
  const size_t first = members.find_first_not_of(" \t\r\n");
  const bool no_members = first != std::string_view::npos && members[first] == '}';
  return "{\"!\":" + open + close + (no_members ? "" : ",") + std::string(members);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace duvuzav;
  if (size == 0) return 0;
  const std::string document = nested(data[0], std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  const std::string_view text = document;

  auto strict = json::parse(text);
  auto compact = store::compact_document(text);
  if (compact.has_value() != strict.has_value())
    disagree("whether the file is a document", compact ? *compact : "refused: " + compact.error().message(),
             strict ? json::compact(*strict) : "refused: " + strict.error().message());
  if (strict && *compact != json::compact(*strict)) disagree("the compact text", *compact, json::compact(*strict));

  store::Listed fast = store::listed_from_text(text);
  store::Listed generic = store::listed_from_json_text(text);
  if (fast.kept != generic.kept)
    disagree("whether the meeting is listed", fast.kept ? fast.listing : "not listed",
             generic.kept ? generic.listing : "not listed");
  // The fast listing keeps the members in the file's order, the strict one in key order: the same
  // listing is the same value.
  if (fast.listing != generic.listing) {
    auto fast_value = json::parse(fast.listing);
    if (!fast_value || *fast_value != *json::parse(generic.listing)) disagree("the listing", fast.listing, generic.listing);
  }
  if (fast.id != generic.id) disagree("the id", fast.id, generic.id);
  if (fast.started_at != generic.started_at)
    disagree("the start", std::to_string(fast.started_at), std::to_string(generic.started_at));
  if (fast.haystack != generic.haystack) disagree("the search text", fast.haystack, generic.haystack);
  return 0;
}
