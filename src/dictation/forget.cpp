#include "src/dictation/forget.h"

#include <optional>

#include "common/diag.h"
#include "src/dictation/history_text.h"
#include "src/dictation/listing.h"

namespace vesk::dictation {
namespace {

// The file without the dictation's lines, and what was seen of it on the way.
struct Rewrite {
  std::string text;
  uint64_t removed = 0;
  bool owner_mark = false;
  std::optional<std::string> user;  // of the last kept-audio record that named one
};

Rewrite without(std::string_view history, const std::string& id) {
  Rewrite out;
  out.text.reserve(history.size());
  const std::string search = "\"id\":\"" + id + "\"";
  for (std::string_view line : history_lines(history)) {
    bool keep = true;
    const json record = is_readable_line(line) ? json::parse(line, nullptr, false) : json(json::value_t::discarded);
    if (record.is_discarded() || !record.is_object()) {
      // A torn or garbled line (one cut inside a letter too) may be the only trace left of
      // the dictation's text; every other such line stays as it is.
      keep = line.find(search) == std::string_view::npos;
    } else if (const std::string* owner = text_member(record, "id"); owner && *owner == id) {
      const std::string* kind = text_member(record, "kind");
      if (kind && *kind == "owner") out.owner_mark = true;
      if (record.contains("audio"))
        if (const std::string* user = text_member(record, "user")) out.user = *user;
      keep = kind && (*kind == "owner" || *kind == "unsent" || *kind == "deleted");
    }
    if (!keep) {
      ++out.removed;
      continue;
    }
    if (line.empty()) continue;
    out.text.append(line);
    out.text.push_back('\n');
  }
  return out;
}

// Writes, flushes and renames the new file over the history.
Status replace_history(HistoryFiles& files, const std::filesystem::path& data, const std::string& text) {
  const std::filesystem::path forget = data / kForgetFile;
  File file;
  if (int e = files.create_empty(forget, file)) return fail("history rewrite: " + describe_error(e));
  Status written = [&]() -> Status {
    if (int e = files.write(file, text)) return fail("history rewrite: " + describe_error(e));
    if (int e = files.sync(file)) return fail("history sync: " + describe_error(e));
    return {};
  }();
  files.close(file);
  if (!written) return written;
  if (int e = files.rename(forget, data / kHistoryFile)) return fail("history rename: " + describe_error(e));
  return {};
}

}  // namespace

ordered_json forget_json(const ForgetResult& r) { return {{"lines", r.lines}, {"audio", r.audio}}; }

Result<ForgetResult> forget_dictation(History& h, const std::filesystem::path& data, const std::string& id,
                                      const std::string& at) {
  if (!is_dictation_id(id)) return fail("not a dictation id");
  // Held from before the read until the id is forgotten, so no append lands in between.
  auto files = h.history_lock.lock_ignoring_poison();
  auto history = read_history_text(data / kHistoryFile);
  if (!history) return fail("history read: " + history.error());
  if (!*history) return fail("history read: " + describe_error(not_found_code()));

  Rewrite rewrite = without(**history, id);
  if (rewrite.removed == 0) return fail("no such dictation");

  // The owner stays on record, so the server can still be told of the deletion.
  if (rewrite.user && !rewrite.owner_mark) {
    auto line = history_line(record_json(OwnerMark{id, at, *rewrite.user}));
    if (!line) return fail("history rewrite: " + line.error());
    rewrite.text += *line;
  }
  auto mark = history_line(record_json(DeletionMark{at, id}));
  if (!mark) return fail("history rewrite: " + mark.error());
  rewrite.text += *mark;

  // The history first, the audio after: a rewrite that fails leaves the dictation listed with
  // its audio, never listed without it.
  VESK_TRY(replace_history(**files, data, rewrite.text));
  {
    auto ids = h.forgotten_ids.lock_ignoring_poison();
    ids->insert(id);
  }
  // From here on the dictation is forgotten: what fails now is told, not answered.
  // The folder's flush makes the rename survive a power cut.
  if (int e = (*files)->sync_folder(data))
    diag_line("vesk: the history's folder could not be flushed after a forgetting: " + describe_error(e));
  ForgetResult result{rewrite.removed, false};
  if (int e = (*files)->remove(data / kept_audio_text(id))) {
    // The deletion mark is in the file, so the next listing deletes what is left.
    if (!is_missing(e))
      diag_line("vesk: the kept audio of a forgotten dictation could not be deleted yet: " + describe_error(e));
  } else {
    result.audio = true;
  }
  return result;
}

Result<ForgetResult> forget_task(History& h, const Clock& clock, const std::filesystem::path& data,
                                 const std::string& id) {
  return forget_dictation(h, data, id, format_at(unix_millis(clock)));
}

}  // namespace vesk::dictation
