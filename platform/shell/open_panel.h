// The shell's open panel (its file-dialog plugin): a panel for choosing one existing file,
// optionally filtered, that answers exactly once with the chosen item or nothing. The host
// shows it on the main thread; whoever asked waits for the answer elsewhere.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "common/result.h"

namespace vesk::shell {

// The panel's only filter: a name to show and the extensions it admits (without dots), kept
// as given, even when there are none.
struct PanelFilter {
  std::string name;
  std::vector<std::string> extensions;
  bool operator==(const PanelFilter&) const = default;
};

// What the panel is asked to show. No title, starting folder or parent window: the
// platform's defaults.
class OpenPanelBuilder {
 public:
  OpenPanelBuilder& add_filter(std::string name, std::vector<std::string> extensions) {
    filter_ = PanelFilter{std::move(name), std::move(extensions)};
    return *this;
  }
  const std::optional<PanelFilter>& filter() const { return filter_; }

 private:
  std::optional<PanelFilter> filter_;
};

// The chosen item: a file on this computer, or somewhere the panel can name but this computer
// cannot open as a file (an address of another kind).
class PanelItem {
 public:
  static PanelItem local(std::filesystem::path path) { return PanelItem(std::move(path)); }
  static PanelItem elsewhere(std::string why) { return PanelItem(Error{std::move(why)}); }
  // The item's local path, or the conversion's failure with a text to show.
  Result<std::filesystem::path> to_local_path() const {
    if (auto* p = std::get_if<std::filesystem::path>(&where_)) return *p;
    return std::get<Error>(where_);
  }

 private:
  explicit PanelItem(std::variant<std::filesystem::path, Error> where) : where_(std::move(where)) {}
  std::variant<std::filesystem::path, Error> where_;
};

// The one answer of a shown panel, carried from the main thread to the thread that waits.
// Every copy of a PanelReply is the same sending end: the first answer counts, later ones are
// ignored, and when the last copy goes without an answer the wait ends with nothing chosen.
struct PanelChannel;

// Raised by PanelWait::wait when the host broke the answer off: the waiting itself failed.
class PanelWaitBroken : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PanelReply {
 public:
  explicit PanelReply(std::shared_ptr<PanelChannel> channel);
  void operator()(std::optional<PanelItem> chosen) const;
  // The host lost the panel in a way that leaves no answer: the wait fails with `why`.
  void break_off(std::string why) const;

 private:
  struct Sender;
  std::shared_ptr<Sender> sender_;
};

class PanelWait {
 public:
  explicit PanelWait(std::shared_ptr<PanelChannel> channel) : channel_(std::move(channel)) {}
  // Blocks until the answer comes: the chosen item, or none when nothing was chosen or every
  // sending end went without an answer. Every `poll` it asks `given_up`; when that says yes
  // (the pool that waits is stopping) it answers none. Throws PanelWaitBroken after break_off.
  std::optional<PanelItem> wait(const std::function<bool()>& given_up,
                                std::chrono::milliseconds poll = std::chrono::milliseconds(200)) const;
  // Calls `ready` once the answer is there, on the thread that gives it (at once when it is
  // there already), so a waiter can be woken without a thread of its own blocked on the panel.
  void when_answered(std::function<void()> ready) const;
  // The answer once it is there, as wait() gives it; none before.
  std::optional<PanelItem> answered() const;

 private:
  std::shared_ptr<PanelChannel> channel_;
};

struct PanelEnds {
  PanelReply reply;
  PanelWait wait;
};
PanelEnds panel_channel();

class OpenPanel {
 public:
  virtual ~OpenPanel() = default;
  // Shows the panel; called on the main thread, returns without waiting for the user. `done`
  // is answered exactly once.
  virtual void show(const OpenPanelBuilder& panel, PanelReply done) = 0;
};

// Reached by the program through app.extension<OpenPanelSlot>().
struct OpenPanelSlot {
  std::shared_ptr<OpenPanel> panel;
};

}  // namespace vesk::shell
