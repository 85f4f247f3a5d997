// Delivery of a dictation's final text: the said record, the focus probe, the paste (or the
// pill's card), the outcome record and the answer to the page, then, after a paste, the watch
// for the user's corrections. Also the card's later outcomes (copied, closed) that the pill
// reports.
//
// Each delivery runs as one job on a thread of its own, which it keeps through the correction
// watch (up to about 47 s): the blocking pool's few threads stay free for the history and file
// commands. `DeliveryJobs` owns those threads and joins them.
//
// Lock order: none. `pending_card` is taken alone, only to read, replace or empty the slot.
//
// Nothing here logs a dictated text, the clipboard's content or a field's text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "common/json.h"
#include "common/lock.h"
#include "common/result.h"
#include "common/runtime.h"
#include "platform/clipboard/clipboard.h"
#include "platform/input/input.h"
#include "platform/shell/shell.h"
#include "src/app/commands.h"
#include "src/dictation/paste.h"

namespace vesk::dictation {

// The clipboard and the keyboard a paste goes through, handed over by the start.
struct PasteDevices {
  static constexpr const char* kStateName = "PasteDevices";
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<platform::Input> keyboard;
};

// The arguments of `dictation_deliver`.
struct DeliverRequest {
  std::string text, said, language;
  uint64_t released_at = 0;               // Unix milliseconds
  std::optional<std::string> history_id;  // as the page gave it
};

// The answer of `dictation_deliver`.
struct PasteOutcome {
  std::string id;
  std::string outcome;  // "pasted" or "card"
  uint64_t wait_ms = 0;
  uint64_t target_ms = 0;
  std::optional<uint64_t> paste_ms;
  std::optional<std::string> app;  // the foreground program's file name
  std::optional<std::string> role;
  std::optional<std::string> why;
  std::string method;  // "field_paste" or "none"
  std::optional<std::string> history_error;
};
// The eleven keys in order, `notAllowed` false among them.
ordered_json paste_outcome_json(const PasteOutcome& o);

// `<unix ms>-<4 lowercase hex digits>`, the number from a generator the system seeded.
std::string new_dictation_id(const Clock& clock);

// The id of the text last handed to the pill's card; one slot for the whole process.
Guarded<std::optional<std::string>>& pending_card();

// The one-shot channel a job answers on. Closing it (the job ended without an answer) fails
// the receive.
using AnswerChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, ordered_json)>;

// The job's end of the channel: sends once; closes the channel when dropped unsent.
class AnswerSender {
 public:
  explicit AnswerSender(std::shared_ptr<AnswerChannel> channel) : channel_(std::move(channel)) {}
  AnswerSender(AnswerSender&&) = default;
  AnswerSender& operator=(AnswerSender&&) = default;
  AnswerSender(const AnswerSender&) = delete;
  AnswerSender& operator=(const AnswerSender&) = delete;
  ~AnswerSender();
  // A send nobody waits for any more is dropped.
  void send(ordered_json answer);

 private:
  std::shared_ptr<AnswerChannel> channel_;
};

// The delivery threads of the run: each runs one job and ends with it. `stop` makes every
// correction watch end at its next test (by a newer delivery number) and joins them all.
class DeliveryJobs {
 public:
  static constexpr const char* kStateName = "DeliveryJobs";
  DeliveryJobs() = default;
  DeliveryJobs(const DeliveryJobs&) = delete;
  DeliveryJobs& operator=(const DeliveryJobs&) = delete;
  ~DeliveryJobs() { stop(); }

  // False when no thread could be made (the job is dropped unrun) or the jobs are stopped.
  bool start(std::function<void()> job);
  void stop();
  bool stopped() const;
  // Jobs started and not yet ended.
  size_t running() const;

 private:
  struct Job {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap_locked();

  mutable std::mutex mutex_;  // guards everything below
  std::vector<Job> jobs_;
  bool stopped_ = false;
};

// The blocking job: everything of one delivery, on the calling thread. `data` is the data
// folder or why there is none.
void deliver_text(shell::App& app, const std::string& id, const DeliverRequest& request,
                  const Result<std::filesystem::path>& data, AnswerSender answer);

// Files a card's outcome ("copied", "copy-failed", "closed") and tells every window through
// `vesk://dictation-after`. Without `id`, the pending card's id (taken out of the slot).
void record_pill_outcome(shell::App& app, const std::string& outcome, const std::optional<std::string>& id,
                         const std::optional<std::string>& failure);

// `dictation_deliver` and `dictation_quote`.
std::vector<app::Command> delivery_commands();

}  // namespace vesk::dictation
