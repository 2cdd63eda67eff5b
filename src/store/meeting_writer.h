// The file of a meeting that one writer keeps adding lines to (a recording). Every change is written
// at once as a whole document (atomic replace, as every save), but a new line costs only its own
// serialisation and one write of the file: the writer keeps the document's text around its lines and
// the text of the lines written so far, instead of reading, parsing and serialising the whole meeting
// again per line. Should the file have changed since the writer's last write (a page saved an edit,
// a sync patched it), or be gone, the writer goes the generic way once (patch_meeting: read, merge,
// the save rules) and continues from what that wrote.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "store/meetings.h"

namespace duvuzav::store {

class MeetingWriter {
 public:
  // `whole`: the document as the writer made it, the base should the file be gone (as patch_meeting's).
  MeetingWriter(std::string id, Json whole);

  // One line added after the lines written so far.
  Result<void> append(const Entry& line);
  // One line added before the line now at `at` (after them all when `at` is past the end).
  Result<void> insert(size_t at, const Entry& line);
  // The lines replaced by `lines` (lines taken back, a redo).
  Result<void> set_lines(const std::vector<Entry>& lines);
  // Other members, merged into the stored document as patch_meeting does.
  Result<void> patch(const Json& members);

 private:
  struct Identity {
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{}, changed{};
  };

  // Writes the kept text when the file is still the one last written, else the generic patch.
  Result<void> write_lines();
  Result<void> generic(const Json& patch);
  // Adds a line's text after the others in items_.
  void add_item(const Json& value);
  // Takes the document as written as the new base.
  void rebase(const Json& written);
  std::optional<Identity> file_identity() const;

  std::string id_;
  Json whole_;
  Json lines_ = Json::array();  // the lines as document members, for the generic way
  bool fast_ = false;           // the kept texts match the file
  std::optional<Identity> written_;
  std::string head_, tail_;     // the document's text before and after the value of "entries"
  std::string items_;           // the lines' texts, joined as in the array
  std::vector<size_t> starts_;  // where each line's text begins in items_
  std::string file_;            // the text written last (its buffer is reused)
};

}  // namespace duvuzav::store
