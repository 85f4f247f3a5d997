/*
 * Turns one dictation's microphone blocks into an Ogg Opus file on a thread of its own and enters
 * the finished file in the history. Blocks pass from a sender through a mutex-guarded queue to the
 * writer, which cuts them into 20 ms frames, encodes them and writes pages to a hidden partial
 * file. A stop message, or the loss of the last sender, makes the writer pad, end, sync and close
 * that file. Only then may the finish rename it, so it always joins the thread first. The writer's
 * answer travels back in a shared result that is read after the join.
 */
#include "src/dictate/keep.h"

#include <fmt/format.h>
#include <opus/opus.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <span>
#include <system_error>

#include "capture/ogg_pages.h"
#include "common/json.h"
#include "src/app/data_folder.h"
#include "src/dictation/history.h"

namespace vesk::dictate {

std::string history_id(uint64_t unix_ms, uint64_t id) { return fmt::format("{:x}-d{}", unix_ms, id); }

// ---- The channel ----

struct KeepChannel {
  std::mutex mutex;  // guards everything below
  std::condition_variable arrived;
  std::deque<KeepMessage> queue;
  // Counts the live KeepSenders that hold this channel; at zero, receive() stops waiting once the
  // queue is empty.
  size_t senders = 0;
  bool closed = false;  // the receiver is gone: sends are dropped
};

KeepSender::KeepSender(std::shared_ptr<KeepChannel> channel) : channel_(std::move(channel)) {
  std::lock_guard<std::mutex> l(channel_->mutex);
  ++channel_->senders;
}

// A moved-from sender holds no channel, so its copy holds none either and is not counted.
KeepSender::KeepSender(const KeepSender& other) : channel_(other.channel_) {
  if (!channel_) return;
  std::lock_guard<std::mutex> l(channel_->mutex);
  ++channel_->senders;
}

// The count stays as it is: the new sender takes over the place of the old one, whose destructor
// then finds no channel and subtracts nothing.
KeepSender::KeepSender(KeepSender&& other) noexcept : channel_(std::move(other.channel_)) {}

// The parameter is already a counted copy or a moved sender. After the swap it carries the old
// channel, and its destructor takes this sender off that channel's count.
KeepSender& KeepSender::operator=(KeepSender other) noexcept {
  std::swap(channel_, other.channel_);
  return *this;
}

KeepSender::~KeepSender() {
  if (!channel_) return;
  std::lock_guard<std::mutex> l(channel_->mutex);
  // Without this wake-up a receiver waiting on an empty queue would never learn that no message
  // can come.
  if (--channel_->senders == 0) channel_->arrived.notify_all();
}

void KeepSender::push(KeepMessage message) const {
  if (!channel_) return;
  std::lock_guard<std::mutex> l(channel_->mutex);
  if (channel_->closed) return;
  channel_->queue.push_back(std::move(message));
  channel_->arrived.notify_one();
}

void KeepSender::send(std::vector<uint8_t> block) const { push(KeepMessage{std::move(block)}); }
// The stop queues behind the blocks sent before it, so the writer takes all of those first.
void KeepSender::stop() const { push(KeepMessage{}); }

std::optional<KeepMessage> KeepReceiver::receive() {
  std::unique_lock<std::mutex> l(channel_->mutex);
  // A lost last sender does not cut the queue short: messages still in it are handed out one by
  // one, and only then does the answer become none.
  channel_->arrived.wait(l, [&] { return !channel_->queue.empty() || channel_->senders == 0; });
  if (channel_->queue.empty()) return std::nullopt;
  KeepMessage message = std::move(channel_->queue.front());
  channel_->queue.pop_front();
  return message;
}

void KeepReceiver::close() {
  if (!channel_) return;
  // Declared before the lock, so it is destroyed after the unlock: the discarded audio is freed
  // without making a sender wait for the mutex.
  std::deque<KeepMessage> dropped;
  std::lock_guard<std::mutex> l(channel_->mutex);
  channel_->closed = true;
  dropped.swap(channel_->queue);
}

KeepChannelEnds keep_channel() {
  auto channel = std::make_shared<KeepChannel>();
  return KeepChannelEnds{KeepSender(channel), KeepReceiver(channel)};
}

// ---- The writer ----

namespace {

constexpr uint64_t kGranulePerPacket = 960;  // 20 ms at 48 kHz
constexpr uint64_t kGranulePerPage = 4800;   // five packets: 100 ms
// Room for one encoded packet, also passed to the encoder as its limit. At 24000 bit/s a 20 ms
// packet averages 60 bytes, so this leaves ample room.
constexpr size_t kMaxPacketBytes = 1500;

std::string opus_text(const char* call, int code) { return fmt::format("{}: {}", call, opus_strerror(code)); }

struct EncoderFree {
  void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};

// Everything the writer holds; it lives on the writer thread alone.
struct KeepWriterState {
  std::unique_ptr<OpusEncoder, EncoderFree> encoder;
  std::optional<capture::OggPageWriter> pages;  // owns the write buffer and the file
  // Not owned: it is valid only while `pages` lives, so whoever resets `pages` clears this too.
  KeepFile* file = nullptr;                     // the file under `pages`, for the sync
  std::optional<std::vector<uint8_t>> held;     // the last packet, not yet handed on
  // The end position of the packet in `held`, not of the last one written: 960 after the first
  // frame, when nothing but the headers has gone to the pages.
  uint64_t granule = 0;                         // 48 kHz samples
  uint64_t lookahead = 0;                       // L, in 16 kHz samples
  std::vector<int16_t> samples;                 // received, not yet encoded
  // Goes on counting after a failure, unlike `samples`. The final stream position and the length
  // in milliseconds both come from it.
  uint64_t received = 0;                        // N
  std::optional<std::string> failure;
};

// The first failure stays; the pages, the buffer and the file close at once, what is buffered
// going out first (its failure has nobody left to hear it).
void fail_writer(KeepWriterState& w, std::string text) {
  if (!w.failure) w.failure = std::move(text);
  w.pages.reset();
  w.file = nullptr;
}

// Encodes one 320-sample frame and hands on the packet before it: the new one is held back so
// that the last packet of the stream can still carry the end-of-stream flag.
Status encode_keep_frame(KeepWriterState& w, std::span<const int16_t> frame) {
  std::array<unsigned char, kMaxPacketBytes> out{};
  const int n = opus_encode(w.encoder.get(), frame.data(), static_cast<int>(kKeepFrameSamples), out.data(),
                            static_cast<opus_int32>(out.size()));
  if (n < 0) return fail("keep encode: " + opus_text("opus_encode", n));
  if (w.held) {
    const uint64_t g = w.granule;
    // The page closes after the packets that end at 4800, 9600 and so on. Packet 5 ends at 4800,
    // but is written only when the sixth frame has been encoded.
    const auto end = g % kGranulePerPage == 0 ? capture::PacketEnd::end_page : capture::PacketEnd::normal;
    if (auto st = w.pages->write_packet(*w.held, g, end); !st) return fail("keep write: " + st.error());
  }
  // Advanced only after the held packet is written, because until then the value is that packet's
  // own end.
  w.granule += kGranulePerPacket;
  w.held.emplace(out.begin(), out.begin() + n);
  return {};
}

// The encoder, the folder, the file and the two header pages.
Status start_writer(KeepWriterState& w, const std::filesystem::path& partial, KeepFiles& files) {
  int err = OPUS_OK;
  w.encoder.reset(opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &err));
  if (err != OPUS_OK || !w.encoder) return fail("keep encoder: " + opus_text("opus_encoder_create", err));
  if (int e = opus_encoder_ctl(w.encoder.get(), OPUS_SET_BITRATE(24000)); e != OPUS_OK)
    return fail("keep bitrate: " + opus_text("opus_encoder_ctl", e));
  opus_int32 lookahead = 0;
  if (int e = opus_encoder_ctl(w.encoder.get(), OPUS_GET_LOOKAHEAD(&lookahead)); e != OPUS_OK)
    return fail("keep lookahead: " + opus_text("opus_encoder_ctl", e));
  w.lookahead = lookahead < 0 ? 0 : static_cast<uint64_t>(lookahead);

  if (auto st = files.make_folders(partial.parent_path()); !st) return fail("keep folder: " + st.error());
  auto file = files.create(partial);
  if (!file) return fail("keep create: " + file.error());
  // Taken before the file moves into the page writer. The object itself stays where it is, so the
  // pointer remains good for the later sync.
  w.file = file->get();
  w.pages.emplace(capture::BufferedFile(std::move(*file)), kKeepSerial);

  // The encoder counts its lookahead at 16 kHz, while Ogg Opus positions run at 48 kHz, hence the
  // factor 3. A lookahead of 104 gives 312, or 0x0138, stored low byte first as 0x38 0x01.
  const uint16_t pre_skip = static_cast<uint16_t>(3 * w.lookahead);
  const std::vector<uint8_t> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd',
                                     1,  // version
                                     1,  // channels
                                     static_cast<uint8_t>(pre_skip), static_cast<uint8_t>(pre_skip >> 8),
                                     0x80, 0x3E, 0, 0,  // 16000 Hz
                                     0, 0,              // gain
                                     0};                // mapping family
  // The vendor text's length as four little-endian bytes, the text, then a comment count of zero.
  const std::vector<uint8_t> tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 4, 0, 0, 0,
                                     'v', 'e', 's', 'k', 0, 0, 0, 0};
  // Ogg Opus wants each of these headers to finish its page at position 0, with audio starting on
  // a fresh page.
  for (const auto* header : {&head, &tags})
    if (auto st = w.pages->write_packet(*header, 0, capture::PacketEnd::end_page); !st)
      return fail("keep write: " + st.error());
  return {};
}

void take_block(KeepWriterState& w, const std::vector<uint8_t>& block) {
  const size_t count = block.size() / 2;  // a trailing odd byte is no sample
  w.received += count;
  if (w.failure) return;  // counted, never encoded
  // The low byte comes first: 0x34 0x12 becomes 0x1234, and 0xFF 0xFF becomes -1.
  for (size_t i = 0; i < count; ++i)
    w.samples.push_back(static_cast<int16_t>(static_cast<uint16_t>(block[2 * i] | (block[2 * i + 1] << 8))));

  size_t done = 0;
  // Blocks need not be whole frames. With 1000 samples waiting, three frames take 960 and the last
  // 40 wait for the next block or for end_stream.
  for (; w.samples.size() - done >= kKeepFrameSamples; done += kKeepFrameSamples) {
    if (auto st = encode_keep_frame(w, std::span(w.samples).subspan(done, kKeepFrameSamples)); !st)
      return fail_writer(w, st.error());
  }
  if (auto st = w.pages->flush(); !st) return fail_writer(w, "keep flush: " + st.error());
  w.samples.erase(w.samples.begin(), w.samples.begin() + static_cast<std::ptrdiff_t>(done));
}

// Flushes the encoder with silence, ends the stream, and leaves the file complete on the disk.
Status end_stream(KeepWriterState& w) {
  // At least one frame, so that the stream always ends with a packet of its own (also when the
  // encoder reports no lookahead and nothing is buffered).
  const uint64_t frames = std::max<uint64_t>(1, (w.lookahead + w.samples.size() + kKeepFrameSamples - 1) / kKeepFrameSamples);
  // The frame count covers the leftover samples plus the lookahead, so this only ever adds zeros.
  // With a lookahead of 104 and 300 samples left, (104 + 300 + 319) / 320 gives 2 frames, or 640
  // samples.
  w.samples.resize(frames * kKeepFrameSamples, 0);
  for (uint64_t f = 0; f < frames; ++f)
    VESK_TRY(encode_keep_frame(w, std::span(w.samples).subspan(f * kKeepFrameSamples, kKeepFrameSamples)));
  // The position counts real audio and lookahead but no padding, which tells a player where to
  // cut. For 1600 samples and a lookahead of 104 it is 5112; less the pre-skip of 312, exactly
  // 4800 remain, the 100 ms recorded. `held` is set here because at least one frame was just
  // encoded.
  if (auto st = w.pages->write_packet(*w.held, 3 * (w.lookahead + w.received), capture::PacketEnd::end_stream); !st)
    return fail("keep write: " + st.error());
  w.held.reset();
  // The flush must precede the sync, which can only cover bytes that have already left the buffer.
  if (auto st = w.pages->flush(); !st) return fail("keep flush: " + st.error());
  if (auto st = w.file->sync(); !st) return fail("keep sync: " + st.error());
  w.pages.reset();  // closes the file
  w.file = nullptr;
  return {};
}

}  // namespace

Result<uint64_t> keep_writer(const Result<std::filesystem::path>& partial, KeepReceiver& receiver, KeepFiles& files) {
  KeepWriterState w;
  // A failed start does not end the thread's work: the loop below still empties the queue until
  // the stop, and the failure is answered afterwards.
  if (!partial) {
    w.failure = partial.error();
  } else if (auto st = start_writer(w, *partial, files); !st) {
    fail_writer(w, st.error());
  }
  while (auto message = receiver.receive()) {
    if (!message->block) break;  // the stop: later blocks are never written
    take_block(w, *message->block);
  }
  // Reached by the stop and by the loss of all senders alike, so both leave a complete stream.
  if (!w.failure) {
    if (auto st = end_stream(w); !st) fail_writer(w, st.error());
  }
  if (w.failure) return fail(*w.failure);
  return w.received * 1000 / 16000;
}

// ---- The keeper ----

Keeper::Keeper(KeepSender sender, std::filesystem::path partial_path, Result<std::filesystem::path> folder,
               std::shared_ptr<KeepFiles> files)
    : sender_(std::move(sender)),
      partial_path_(std::move(partial_path)),
      folder_(std::move(folder)),
      files_(std::move(files)) {}

Keeper::Keeper(Keeper&& other) noexcept
    : sender_(std::move(other.sender_)),
      partial_path_(std::move(other.partial_path_)),
      folder_(std::move(other.folder_)),
      files_(std::move(other.files_)),
      writer_(std::move(other.writer_)) {
  // Moving out of an optional leaves it engaged. Without the reset the old Keeper's destructor
  // would try to stop and join a thread it has given away.
  other.writer_.reset();
}

Keeper& Keeper::operator=(Keeper&& other) noexcept {
  if (this == &other) return *this;
  // The dictation held so far is discarded first: its writer is joined and its partial file
  // deleted before the members are replaced.
  drop();
  sender_ = std::move(other.sender_);
  partial_path_ = std::move(other.partial_path_);
  folder_ = std::move(other.folder_);
  files_ = std::move(other.files_);
  writer_ = std::move(other.writer_);
  other.writer_.reset();
  return *this;
}

Keeper::~Keeper() { drop(); }

// The join comes before the removal, so the writer has closed the file and cannot create it
// afterwards. A partial file that was never made is no error here.
void Keeper::drop() {
  if (!writer_) return;  // finished, stopped, or never had a writer: nothing on disk is ours
  (void)stop_keep(*this);
  if (partial_path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(partial_path_, ignored);
}

Keeper start_keep(const Result<std::filesystem::path>& data, const std::string& stem, std::shared_ptr<KeepFiles> files,
                  KeepSpawner spawn) {
  if (!files) files = std::make_shared<KeepFiles>();
  if (!spawn) spawn = [](std::string name, std::function<void()> body) { return spawn_named(std::move(name), std::move(body)); };

  Result<std::filesystem::path> folder = data ? Result<std::filesystem::path>(*data / dictation::kKeptAudioFolder)
                                              : Result<std::filesystem::path>(fail(data.error()));
  std::filesystem::path partial = folder ? *folder / ("." + stem + ".ogg.part") : std::filesystem::path();
  // Built before `folder` is moved into the Keeper. Without a data folder it carries the failure
  // text, which the writer then returns as its own result.
  Result<std::filesystem::path> writes_to = folder ? Result<std::filesystem::path>(partial) : folder;

  auto [sender, receiver] = keep_channel();
  Keeper keeper(sender, partial, std::move(folder), files);

  // Shared by the thread and the Keeper without a lock: the thread fills it before ending, and
  // stop_keep looks only after the join.
  auto result = std::make_shared<std::optional<Result<uint64_t>>>();
  // A std::function must be copyable and the receiver is not, so the body holds it through a
  // shared pointer.
  auto rx = std::make_shared<KeepReceiver>(std::move(receiver));
  auto body = [writes_to, rx, files, result] {
    try {
      result->emplace(keep_writer(writes_to, *rx, *files));
    } catch (...) {
      // Left empty: the finish reports that the writer died.
    }
    rx->close();
  };
  auto thread = spawn(kKeepThreadName, std::move(body));
  if (thread) keeper.writer_.emplace(Keeper::Writer{std::move(*thread), result});
  return keeper;
}

// The explicit stop matters because copies from Keeper::sender() may still be alive, and the
// writer would otherwise wait for them. Taking the writer out makes a second call fail at once and
// leaves drop() with nothing to do.
Result<uint64_t> stop_keep(Keeper& keeper) {
  keeper.sender_.stop();
  if (!keeper.writer_) return fail("keep: no writer thread");
  Keeper::Writer writer = std::move(*keeper.writer_);
  keeper.writer_.reset();
  writer.thread.join();
  if (!*writer.result) return fail("keep: the writer panicked");
  return std::move(**writer.result);
}

Result<KeptFile> finish_keep_file(Keeper keeper, const std::string& stem) {
  auto ms = stop_keep(keeper);
  if (!ms) return std::move(ms).take_error();
  if (!keeper.folder_) return fail(keeper.folder_.error());
  KeptFile kept{*keeper.folder_ / (stem + ".ogg"), 0, *ms};
  // By now the writer has synced and closed the file, so the final name never stands for a
  // half-written stream.
  if (auto st = keeper.files_->rename(keeper.partial_path_, kept.path); !st) return fail("keep rename: " + st.error());
  std::error_code ec;
  const auto size = std::filesystem::file_size(kept.path, ec);
  // An unreadable size does not fail the finish, since the file is already in place.
  kept.bytes = ec ? 0 : static_cast<uint64_t>(size);
  return kept;
}

// ---- Recording it ----

namespace {

// `error` is null on success. Bytes in it that are not valid UTF-8 are replaced when the payload
// is dumped, where strict handling would throw.
void emit_kept(shell::App& app, uint64_t id, const std::string& history_id, uint64_t ms, uint64_t bytes,
               const std::optional<std::string>& error) {
  ordered_json payload;
  payload["id"] = id;
  payload["historyId"] = history_id;
  payload["ms"] = ms;
  payload["bytes"] = bytes;
  payload["error"] = error ? ordered_json(*error) : ordered_json(nullptr);
  // The payload is our own JSON; a refused emit changes nothing for the kept file.
  (void)app.emit(kKeptEvent, payload.dump(-1, ' ', false, ordered_json::error_handler_t::replace), shell::EventTarget::any());
}

}  // namespace

void record_kept_audio(shell::App& app, Keeper keeper, uint64_t id, uint64_t released_at) {
  const std::string stem = history_id(released_at, id);
  auto kept = finish_keep_file(std::move(keeper), stem);
  // With no finished file there is nothing to record: the event goes out with zero length and
  // size, and the history stays untouched.
  if (!kept) return emit_kept(app, id, stem, 0, 0, kept.error());

  auto& history = app.state<dictation::History>();
  dictation::KeptAudioRecord record;
  record.id = stem;
  record.user = dictation::copy_history_owner(history);
  record.at = dictation::format_at(released_at);
  record.audio = std::string(dictation::kKeptAudioFolder) + "/" + stem + ".ogg";
  record.ms = kept->ms;

  // A history failure does not undo the kept file: the event then carries the real length and size
  // together with the error.
  std::optional<std::string> error;
  auto data = app::local_data_dir(app);
  if (!data) {
    error = "history: " + data.error();
  } else if (auto st = dictation::append_kept_audio(history, *data, record); !st) {
    error = "history: " + st.error();
  }
  emit_kept(app, id, stem, kept->ms, kept->bytes, error);
}

}  // namespace vesk::dictate
