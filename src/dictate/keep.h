// The kept dictation audio: every dictation's microphone audio as a mono Ogg Opus file in the
// data folder's `dictations` folder. A writer thread "dictate-keep", one per dictation, takes
// a copy of each block while the dictation runs, encodes it at once and writes it to the
// hidden ".{stem}.ogg.part"; the finish completes, syncs and renames it to "{stem}.ogg".
//
// The file, for every reader: serial "vesk", page 1 OpusHead (mono, pre-skip 3 × lookahead,
// 16000 Hz), page 2 OpusTags (vendor "vesk"), then pages of five 20 ms packets; packet k ends
// at 960 × k, the last packet at 3 × (lookahead + samples) with the end-of-stream flag.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/threads.h"
#include "platform/shell/shell.h"
#include "src/dictate/keep_files.h"

namespace vesk::dictate {

inline constexpr uint32_t kKeepSerial = 0x7665736B;  // "vesk", big-endian
inline constexpr size_t kKeepFrameSamples = 320;     // 20 ms at 16 kHz
inline constexpr const char* kKeepThreadName = "dictate-keep";
inline constexpr const char* kKeptEvent = "dictate-kept";

// A dictation's name on disk and in the history: the time in Unix milliseconds in lower-case
// hexadecimal, "-d", the dictation id in decimal ("18bcfe56800-d7").
std::string history_id(uint64_t unix_ms, uint64_t id);

// ---- The channel to the writer: unbounded, first in first out ----

struct KeepChannel;

// One message: an audio block (16 kHz mono 16-bit little-endian samples) or, with no block,
// the stop.
struct KeepMessage {
  std::optional<std::vector<uint8_t>> block;
};

// A sending end; copies are further senders of the same channel. A send never waits, and a
// send after the writer has ended is dropped.
class KeepSender {
 public:
  explicit KeepSender(std::shared_ptr<KeepChannel> channel);
  KeepSender(const KeepSender& other);
  KeepSender(KeepSender&& other) noexcept;
  KeepSender& operator=(KeepSender other) noexcept;
  ~KeepSender();

  void send(std::vector<uint8_t> block) const;
  void stop() const;

 private:
  void push(KeepMessage message) const;
  std::shared_ptr<KeepChannel> channel_;
};

// The receiving end. Destroying or closing it drops every later send.
class KeepReceiver {
 public:
  explicit KeepReceiver(std::shared_ptr<KeepChannel> channel) : channel_(std::move(channel)) {}
  KeepReceiver(KeepReceiver&&) noexcept = default;
  KeepReceiver& operator=(KeepReceiver&&) noexcept = delete;
  ~KeepReceiver() { close(); }

  // The next message; none once every sender is gone and nothing is left.
  std::optional<KeepMessage> receive();
  void close();

 private:
  std::shared_ptr<KeepChannel> channel_;
};

struct KeepChannelEnds {
  KeepSender sender;
  KeepReceiver receiver;
};
KeepChannelEnds keep_channel();

// ---- The writer ----

// The body of "dictate-keep": encodes and writes every block received until the stop or the
// loss of every sender, then completes, syncs and closes the partial file. Answers the audio's
// length in milliseconds or the first failure. `partial` is the partial file's path, or the
// failure text the caller had instead of a data folder.
Result<uint64_t> keep_writer(const Result<std::filesystem::path>& partial, KeepReceiver& receiver, KeepFiles& files);

// ---- The keeper of one dictation ----

struct KeptFile {
  std::filesystem::path path;
  uint64_t bytes = 0;  // the final file's size; 0 when it could not be read
  uint64_t ms = 0;     // samples × 1000 / 16000, truncated
};

using KeepSpawner = std::function<Result<NamedThread>(std::string name, std::function<void()> body)>;

// The handle of one dictation's writer. Dropping it unfinished stops the writer and deletes
// the partial file; once finished (or stopped) dropping it touches nothing.
class Keeper {
 public:
  Keeper(Keeper&& other) noexcept;
  Keeper& operator=(Keeper&& other) noexcept;
  Keeper(const Keeper&) = delete;
  Keeper& operator=(const Keeper&) = delete;
  ~Keeper();

  // Sends a copy of one block to the writer.
  void send(std::vector<uint8_t> block) const { sender_.send(std::move(block)); }
  // A further sender, for a block sink that outlives its borrow of the Keeper.
  KeepSender sender() const { return sender_; }
  // Empty when there is no data folder.
  const std::filesystem::path& partial_path() const { return partial_path_; }
  bool has_writer() const { return writer_.has_value(); }

 private:
  struct Writer {
    NamedThread thread;
    // Set by the thread before it ends; left empty when it ended by an exception.
    std::shared_ptr<std::optional<Result<uint64_t>>> result;
  };

  Keeper(KeepSender sender, std::filesystem::path partial_path, Result<std::filesystem::path> folder,
         std::shared_ptr<KeepFiles> files);
  void drop();

  friend Keeper start_keep(const Result<std::filesystem::path>& data, const std::string& stem,
                           std::shared_ptr<KeepFiles> files, KeepSpawner spawn);
  friend Result<uint64_t> stop_keep(Keeper& keeper);
  friend Result<KeptFile> finish_keep_file(Keeper keeper, const std::string& stem);

  KeepSender sender_;
  std::filesystem::path partial_path_;
  Result<std::filesystem::path> folder_;  // the `dictations` folder, or the data folder's failure
  std::shared_ptr<KeepFiles> files_;
  std::optional<Writer> writer_;
};

// Starts the writer of one dictation on its own "dictate-keep" thread. `data` is the
// application data folder, or the failure text had instead of it. Never fails: a thread that
// cannot be started leaves the Keeper without a writer, and finishing it says so.
Keeper start_keep(const Result<std::filesystem::path>& data, const std::string& stem,
                  std::shared_ptr<KeepFiles> files = std::make_shared<KeepFiles>(), KeepSpawner spawn = {});

// Sends the stop, takes the writer out of the Keeper and waits for it: the audio's length in
// milliseconds, the writer's failure, "keep: no writer thread" or "keep: the writer panicked".
Result<uint64_t> stop_keep(Keeper& keeper);

// Stops the writer, waits for it and renames the partial file to "{stem}.ogg", replacing a
// file of that name ("keep rename: " on failure). Blocks until the writer has finished.
Result<KeptFile> finish_keep_file(Keeper keeper, const std::string& stem);

// Finishes the kept audio of dictation `id`, released at `released_at` (Unix milliseconds),
// under its history id, records it in the history and emits `dictate-kept` to every window.
// Blocks until the writer is done: the caller runs it on a thread of its own.
void record_kept_audio(shell::App& app, Keeper keeper, uint64_t id, uint64_t released_at);

}  // namespace vesk::dictate
