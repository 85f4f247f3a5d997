// The open panel as tests drive it: each show plays the next scripted answer (a chosen path,
// cancel, an item that is no local file, a reply dropped unanswered, a broken-off wait) and
// records what it was asked to show and on which thread. With nothing scripted it answers
// cancel, as a panel would that nobody is there to use.
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/shell/open_panel.h"

namespace vesk::shell {

class SimOpenPanel final : public OpenPanel {
 public:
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
  using Step = std::variant<Choose, Cancel, Elsewhere, DropReply, BreakWait, KeepOpen>;

  // What one show was asked.
  struct Shown {
    std::optional<PanelFilter> filter;
    std::thread::id thread;
  };

  void script(Step step);
  void show(const OpenPanelBuilder& panel, PanelReply done) override;
  std::vector<Shown> shown() const;
  // Answers the oldest panel kept open (none chosen when `path` is none); false when none is.
  bool answer_kept(std::optional<std::filesystem::path> path);

 private:
  mutable std::mutex mutex_;
  std::deque<Step> script_;
  std::vector<Shown> shown_;
  std::deque<PanelReply> kept_;
};

}  // namespace vesk::shell
