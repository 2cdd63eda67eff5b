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
std::string item_text(const Json& value) {
  const std::string text = json::pretty(value);
  std::string item(ITEM_INDENT);
  size_t from = 0;
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', from)) {
    item.append(text, from, at + 1 - from);
    item += ITEM_INDENT;
    from = at + 1;
  }
  item.append(text, from);
  return item;
}

constexpr std::string_view ITEM_BREAK = ",\n";

}  // namespace

MeetingWriter::MeetingWriter(std::string id, Json whole) : id_(std::move(id)), whole_(std::move(whole)) {}

void MeetingWriter::add_item(const Json& value) {
  if (!items_.empty()) items_ += ITEM_BREAK;
  starts_.push_back(items_.size());
  items_ += item_text(value);
}

Result<void> MeetingWriter::append(const Entry& line) { return insert(starts_.size(), line); }

Result<void> MeetingWriter::insert(size_t at, const Entry& line) {
  if (at >= starts_.size()) {
    lines_.push_back(to_document_json(line));
    add_item(lines_.back());
    return write_lines();
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), to_document_json(line));
  // Before the line now at `at`: its text and a break, and every line from there moves by as much.
  std::string text = item_text(lines_[at]);
  text += ITEM_BREAK;
  items_.insert(starts_[at], text);
  starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(at), starts_[at]);
  for (size_t later = at + 1; later < starts_.size(); ++later) starts_[later] += text.size();
  return write_lines();
}

Result<void> MeetingWriter::set_lines(const std::vector<Entry>& lines) {
  lines_ = Json::array();
  items_.clear();
  starts_.clear();
  for (const auto& line : lines) {
    lines_.push_back(to_document_json(line));
    add_item(lines_.back());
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
  starts_.clear();
  for (const auto& line : lines_) add_item(line);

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
