#include "store/meeting_writer.h"

#include <sys/stat.h>

#include <string_view>

#include "store/data_dir.h"
#include "store/meeting_lock.h"

namespace duvuzav::store {
namespace {

constexpr std::string_view ENTRIES_KEY = "\n  \"entries\": ";
constexpr std::string_view ITEM_INDENT = "    ";

// An element of the top-level "entries" array as the writer writes it: its own pretty text with every
// line moved in by the two levels it sits at. Strings hold no raw line breaks, so every break in the
// text is one between tokens.
void add_item(std::string& items, const Json& value) {
  if (!items.empty()) items += ",\n";
  const std::string text = json::pretty(value);
  items += ITEM_INDENT;
  size_t from = 0;
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', from)) {
    items.append(text, from, at + 1 - from);
    items += ITEM_INDENT;
    from = at + 1;
  }
  items.append(text, from);
}

}  // namespace

MeetingWriter::MeetingWriter(std::string id, Json whole) : id_(std::move(id)), whole_(std::move(whole)) {}

Result<void> MeetingWriter::append(const Entry& line) {
  lines_.push_back(to_document_json(line));
  add_item(items_, lines_.back());
  return write_lines();
}

Result<void> MeetingWriter::set_lines(const std::vector<Entry>& lines) {
  lines_ = Json::array();
  items_.clear();
  for (const auto& line : lines) {
    lines_.push_back(to_document_json(line));
    add_item(items_, lines_.back());
  }
  return write_lines();
}

Result<void> MeetingWriter::patch(const Json& members) {
  auto lock = detail::meeting_lock(id_);
  std::lock_guard guard(*lock);
  return generic(members);
}

Result<void> MeetingWriter::write_lines() {
  auto lock = detail::meeting_lock(id_);
  std::lock_guard guard(*lock);
  auto now = file_identity();
  const bool unchanged = fast_ && written_ && now && now->inode == written_->inode && now->size == written_->size &&
                         now->modified.tv_sec == written_->modified.tv_sec &&
                         now->modified.tv_nsec == written_->modified.tv_nsec &&
                         now->changed.tv_sec == written_->changed.tv_sec &&
                         now->changed.tv_nsec == written_->changed.tv_nsec;
  if (!unchanged) return generic(Json{{"entries", lines_}});

  file_.clear();
  file_ += head_;
  if (lines_.empty()) {
    file_ += "[]";
  } else {
    file_ += "[\n";
    file_ += items_;
    file_ += "\n  ]";
  }
  file_ += tail_;
  auto written = write_atomic_text(TRY(meeting_path(id_)), file_);
  written_ = file_identity();
  return written;
}

Result<void> MeetingWriter::generic(const Json& patch) {
  fast_ = false;
  auto written = TRY(detail::patch_locked(id_, patch, whole_));
  // Without a document to start from, a deleted meeting stays deleted (each later line tries again).
  if (written) rebase(*written);
  return {};
}

void MeetingWriter::rebase(const Json& written) {
  const Json* entries = json::member(written, "entries");
  lines_ = entries && entries->is_array() ? *entries : Json::array();
  items_.clear();
  for (const auto& line : lines_) add_item(items_, line);

  Json frame = written;
  frame["entries"] = Json::array();
  std::string text = json::pretty(frame);
  const size_t key = text.find(std::string(ENTRIES_KEY) + "[]");
  if (key == std::string::npos) return;
  const size_t value = key + ENTRIES_KEY.size();
  head_ = text.substr(0, value);
  tail_ = text.substr(value + 2);

  // A summary that begins with a title line is changed by every save (the title rule): such a
  // document keeps going the generic way.
  const std::string* summary = json::text_member(written, "summary");
  if (summary && take_summary_title(*summary)) return;
  written_ = file_identity();
  fast_ = written_.has_value();
}

std::optional<MeetingWriter::Identity> MeetingWriter::file_identity() const {
  auto path = meeting_path(id_);
  struct stat info {};
  if (!path || ::stat(path->c_str(), &info) != 0) return std::nullopt;
  return Identity{info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

}  // namespace duvuzav::store
