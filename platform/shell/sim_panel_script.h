// What the simulated open and save panels share: the scripted answers each show plays in turn
// (a chosen path, cancel, an item that is no local file, a reply dropped unanswered, a broken-off
// wait, or kept open until answer_kept), the record of what each show was asked, and the replies
// kept open. With nothing scripted a show answers cancel, as a panel would that nobody is there
// to use.
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/shell/open_panel.h"

namespace vesk::shell {

namespace panel_step {
struct Choose {
  std::filesystem::path path;
};
struct Cancel {};
struct Elsewhere {
  std::string why;  // the conversion's text
};
struct DropReply {};  // the reply goes without an answer
struct BreakWait {
  std::string why;
};
struct KeepOpen {};  // the user has not chosen yet: the reply waits for answer_kept
}  // namespace panel_step

using PanelStep = std::variant<panel_step::Choose, panel_step::Cancel, panel_step::Elsewhere, panel_step::DropReply,
                               panel_step::BreakWait, panel_step::KeepOpen>;

// Plays one scripted answer into `done` (KeepOpen plays nothing: the caller keeps the reply).
void play_panel_step(PanelStep& step, PanelReply& done);

// `Shown` is what one show was asked, as the panel records it.
template <typename Shown>
class PanelScript {
 public:
  void script(PanelStep step) {
    std::lock_guard<std::mutex> l(mutex_);
    script_.push_back(std::move(step));
  }

  // Records `asked`, then plays the next scripted step into `done`, or keeps `done` open.
  void show(Shown asked, PanelReply done) {
    PanelStep step = panel_step::Cancel{};
    {
      std::lock_guard<std::mutex> l(mutex_);
      shown_.push_back(std::move(asked));
      if (!script_.empty()) {
        step = std::move(script_.front());
        script_.pop_front();
      }
      if (std::holds_alternative<panel_step::KeepOpen>(step)) {
        kept_.push_back(std::move(done));
        return;
      }
    }
    play_panel_step(step, done);
  }

  std::vector<Shown> shown() const {
    std::lock_guard<std::mutex> l(mutex_);
    return shown_;
  }

  // Answers the oldest panel kept open (none chosen when `path` is none); false when none is.
  bool answer_kept(std::optional<std::filesystem::path> path) {
    std::optional<PanelReply> reply;
    {
      std::lock_guard<std::mutex> l(mutex_);
      if (kept_.empty()) return false;
      reply.emplace(std::move(kept_.front()));
      kept_.pop_front();
    }
    if (path)
      (*reply)(PanelItem::local(std::move(*path)));
    else
      (*reply)(std::nullopt);
    return true;
  }

 private:
  mutable std::mutex mutex_;  // guards script_, shown_ and kept_
  std::deque<PanelStep> script_;
  std::vector<Shown> shown_;
  std::deque<PanelReply> kept_;
};

}  // namespace vesk::shell
