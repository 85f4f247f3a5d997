/*
 * Classifies one recorded piece in a child process and brings the answer back as text. The parent
 * side, spawn_scan, starts the program again with the scan switch, drains its output on a second
 * thread and polls for its end; the child side, scan_child_main, decodes the piece, scores both
 * channels and prints one JSON line. scanned_line and parse_scanned are the two ends of that line,
 * so a key changed in one must change in the other.
 */
#include "capture/day_scan.h"

#include <opus/opus.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "capture/day_model.h"
#include "capture/ogg_reader.h"
#include "common/file.h"
#include "common/json.h"
#include "common/random.h"
#include "common/strict_json.h"
#include "common/utf8.h"
#include "platform/system/child_process.h"

namespace vesk::capture {

namespace {

constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;
// 120 ms at 48 kHz, the longest stretch one Opus packet can hold, so a valid packet fits.
constexpr int kMaxFrame = 5760;      // samples per channel the decode buffer holds
constexpr uint64_t kHeaderPackets = 2;

std::string opus_failure(const char* call, int code) { return std::string(call) + ": " + opus_strerror(code); }

Scanned missing(std::string why) { return Scanned{std::nullopt, std::nullopt, std::nullopt, std::move(why)}; }

std::vector<int32_t> widen(const WindowScores& scores) { return std::vector<int32_t>(scores.begin(), scores.end()); }

struct DecoderDeleter {
  void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
};

}  // namespace

bool scan_child_main(const std::vector<std::string>& argv) {
  if (argv.size() < 2 || argv[1] != kScanSwitch) return false;
  return scan_child_main(argv, embedded_sound_classifier());
}

bool scan_child_main(const std::vector<std::string>& argv, SoundClassifier& classifier) {
  if (argv.size() < 2 || argv[1] != kScanSwitch) return false;
  // The switch without a piece prints nothing but still answers true, so the caller knows that the
  // command line was meant for the worker.
  if (argv.size() >= 3) {
    const std::string line = scanned_line(scan_piece(path_from_text(argv[2]), classifier));
    // The line is the same bytes on every system: "\n" ends it, never CR LF.
    platform::make_standard_output_binary();
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  return true;
}

Scanned scan_piece(const std::filesystem::path& path) { return scan_piece(path, embedded_sound_classifier()); }

Scanned scan_piece(const std::filesystem::path& path, SoundClassifier& classifier) {
  auto reader = OggPacketReader::open(path);
  if (!reader) return missing(reader.error());
  int err = OPUS_OK;
  std::unique_ptr<OpusDecoder, DecoderDeleter> decoder(opus_decoder_create(kSampleRate, kChannels, &err));
  if (err != OPUS_OK || !decoder) return missing(opus_failure("opus_decoder_create", err));

  std::vector<float> left, right;
  std::vector<float> pcm(size_t(kMaxFrame) * kChannels);
  uint64_t packets = 0;
  for (;;) {
    auto packet = reader->next_packet();
    if (!packet) {
      // A failure before the first audio packet leaves nothing to measure. A later one still
      // reports the length decoded so far: after 2 headers and 50 packets of 960 samples, 48000 /
      // 48000 gives 1.0 s, with no scores.
      if (packets < kHeaderPackets + 1) return missing(packet.error());
      Scanned cut = missing("the file stopped reading after " + std::to_string(packets) + " packets: " + packet.error());
      cut.duration_sec = double(left.size()) / kSampleRate;
      return cut;
    }
    if (!packet->has_value()) break;
    ++packets;
    // An Opus stream opens with its identification and comment headers, which the decoder must not
    // be given.
    if (packets <= kHeaderPackets) continue;
    const auto& bytes = **packet;
    const int frames = opus_decode_float(decoder.get(), bytes.data(), opus_int32(bytes.size()), pcm.data(), kMaxFrame, 0);
    // A packet that does not decode discards the whole piece, its duration included.
    if (frames < 0) return missing(opus_failure("opus_decode_float", frames));
    // The decoder writes the channels interleaved: frame 3 is pcm[6] on the left and pcm[7] on the
    // right.
    for (size_t j = 0; j < size_t(frames); ++j) {
      left.push_back(pcm[2 * j]);
      right.push_back(pcm[2 * j + 1]);
    }
  }
  // Two headers with no audio pass here and give a duration of 0, with empty channels handed to
  // the classifier.
  if (packets < kHeaderPackets) return missing("not an Ogg/Opus file");

  const std::filesystem::path scratch = scan_temp_path(platform::this_process_id());
  auto left_scores = classifier.classify_windows(left);
  auto right_scores = classifier.classify_windows(right);
  (void)remove_folder(scratch);  // only when empty; a failure is of no consequence

  Scanned scanned;
  scanned.duration_sec = double(left.size()) / kSampleRate;
  // The halves stand or fall apart: one may have scores while the other has none. When both fail,
  // the right half's reason is the one kept.
  if (left_scores) scanned.left = widen(*left_scores);
  else scanned.why = left_scores.error();
  if (right_scores) scanned.right = widen(*right_scores);
  else scanned.why = right_scores.error();
  return scanned;
}

std::string scanned_line(const Scanned& s) {
  ordered_json j = ordered_json::object();
  j["durationSec"] = s.duration_sec ? ordered_json(*s.duration_sec) : ordered_json(nullptr);
  j["left"] = s.left ? ordered_json(*s.left) : ordered_json(nullptr);
  j["right"] = s.right ? ordered_json(*s.right) : ordered_json(nullptr);
  j["why"] = s.why ? ordered_json(*s.why) : ordered_json(nullptr);
  return j.dump() + "\n";
}

namespace {

// Null is a success holding no list, so a half without scores stays distinct from malformed input,
// which fails.
Result<std::optional<std::vector<int32_t>>> read_scores(const JsonValue& v, const std::string& key) {
  if (v.kind == JsonValue::Kind::null) return std::optional<std::vector<int32_t>>{};
  if (v.kind != JsonValue::Kind::array) return fail(key + " is not a list");
  std::vector<int32_t> scores;
  for (const JsonValue& item : v.items) {
    if (item.kind != JsonValue::Kind::integer) return fail(key + " holds something other than whole numbers");
    // Checked before the cast, since converting a double outside the int32_t range is undefined. A
    // double holds both limits exactly.
    if (item.number < double(INT32_MIN) || item.number > double(INT32_MAX)) return fail(key + " holds a number out of range");
    scores.push_back(int32_t(item.number));
  }
  return std::optional<std::vector<int32_t>>(std::move(scores));
}

}  // namespace

Result<Scanned> parse_scanned(std::string_view line) {
  auto parsed = parse_strict_json(line);
  if (!parsed) return fail(parsed.error());
  if (parsed->kind != JsonValue::Kind::object) return fail("the line is not an object");
  Scanned s;
  std::set<std::string> seen;
  for (const JsonMember& m : parsed->members) {
    // Duplicates are refused for unknown keys too, though an unknown key is otherwise passed over.
    // A key that is absent leaves its field empty.
    if (!seen.insert(m.key).second) return fail(m.key + " is written twice");
    const JsonValue& v = m.value;
    const bool null = v.kind == JsonValue::Kind::null;
    if (m.key == "durationSec") {
      if (!null && !v.is_number()) return fail("durationSec is not a number");
      if (!null) s.duration_sec = v.number;
    } else if (m.key == "left" || m.key == "right") {
      auto scores = read_scores(v, m.key);
      if (!scores) return fail(scores.error());
      (m.key == "left" ? s.left : s.right) = std::move(*scores);
    } else if (m.key == "why") {
      if (!null && v.kind != JsonValue::Kind::text) return fail("why is not a text");
      if (!null) s.why = v.text;
    }
  }
  return s;
}

namespace {

std::filesystem::path temp_folder() {
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return temp;
}

}  // namespace

std::filesystem::path scan_temp_path(int64_t pid) { return temp_folder() / ("vesk-scan-" + std::to_string(pid)); }

std::optional<std::string> scan_reader_thread(platform::OutputPipe output) {
  std::string text;
  char chunk[4096];
  for (;;) {
    auto r = output.read(chunk);
    if (!r || *r == 0) break;
    text.append(chunk, *r);
  }
  output.close();
  // Checked once over the whole text, because a character of several bytes may be split between
  // two chunks.
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<Scanned> last_scanned(std::string_view text) {
  std::vector<std::string_view> lines;
  // The bound includes text.size() so that what follows the last newline is a line as well: "{}\n"
  // gives "{}" and an empty line, then begin is 4 and the loop ends.
  for (size_t begin = 0; begin <= text.size();) {
    const size_t nl = text.find('\n', begin);
    const size_t end = nl == std::string_view::npos ? text.size() : nl;
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string_view line = *it;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() != '{') continue;
    auto s = parse_scanned(line);
    // The last line with an opening brace decides. If it does not parse, no earlier line is taken
    // in its place.
    if (!s) return std::nullopt;
    return std::move(*s);
  }
  return std::nullopt;
}

namespace {

// What the reader thread hands back; shared, so a reader left behind after a kill owns it too.
struct ReaderOutcome {
  std::optional<std::string> text;
  bool failed = false;
};

}  // namespace

std::filesystem::path make_child_folder() {
  const std::filesystem::path temp = temp_folder();
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // A taken name leads to a new draw, up to 16 in all; any other failure gives up at once with an
  // empty path.
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint8_t random[8];
    if (!random_bytes(random)) return {};
    std::string name = "vesk-scan-child-";
    // sizeof counts the closing zero byte, hence the minus one: 36 characters, so a byte of 40
    // picks index 4, "e".
    for (uint8_t b : random) name.push_back(kLetters[b % (sizeof kLetters - 1)]);
    // Made private, and refused when the name is taken: nobody else's folder is ever used.
    auto made = make_folder(temp / name);
    if (made) return temp / name;
    if (!made.failure().is(FileErrorKind::exists)) return {};
  }
  return {};
}

std::optional<Scanned> spawn_scan(const std::filesystem::path& piece, const ScanSettings& settings) {
  Clock& clock = settings.clock ? *settings.clock : system_clock();
  const std::filesystem::path program = settings.program.empty() ? platform::program_file() : settings.program;
  if (program.empty()) return std::nullopt;

  // The child's own folder, private and made before it starts, so that whatever the child
  // leaves in its temporary and cache locations goes with the folder once it has ended.
  const std::filesystem::path folder = make_child_folder();
  if (folder.empty()) return std::nullopt;
  // Declared ahead of the child process object, so it is destroyed after it; by then each return
  // below has seen the child end or has killed it.
  struct RemoveFolder {
    const std::filesystem::path& folder;
    ~RemoveFolder() {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }
  } remove_folder{folder};

  // The inference engine is opened in the child, so only the child's environment reaches
  // it; left alone it writes logs and a database into the user's temporary and cache
  // folders, outside anything the parent cleans up.
  platform::ChildStart how;
  how.program = program;
  how.args = {kScanSwitch, path_text(piece)};
  how.temp_folder = folder;
  how.environment = {{"ORT_DISABLE_TELEMETRY", "1"}};
  auto started = platform::ChildProcess::start(how);
  if (!started) return std::nullopt;
  platform::ChildProcess& child = *started;

  auto outcome = std::make_shared<ReaderOutcome>();
  std::thread reader;
  try {
    reader = std::thread([outcome, output = child.take_output()]() mutable {
      // An exception leaving the thread function would end the whole process, so it is kept as a
      // flag.
      try {
        outcome->text = scan_reader_thread(std::move(output));
      } catch (...) {
        outcome->failed = true;
      }
    });
  } catch (...) {
    // Without a reader the child could block on a full pipe: it is not waited for.
    child.kill_and_wait();
    std::error_code ec;
    std::filesystem::remove_all(scan_temp_path(child.id()), ec);
    return std::nullopt;
  }
  const Nanos started_at = clock.instant();

  std::optional<Scanned> answer;
  for (;;) {
    auto ended = child.has_ended();
    // A state that cannot be read is treated like an overrun. The limit applies only to a child
    // still running, so one found ended late is still read.
    if (!ended || (!*ended && clock.instant() - started_at > settings.time_limit)) {
      child.kill_and_wait();
      reader.detach();  // it ends by itself when the pipe closes
      break;
    }
    if (*ended) {
      // The join comes first: it waits for the rest of the output and makes the reader's writes
      // visible here, so the outcome needs no lock.
      reader.join();
      if (!outcome->failed && outcome->text) answer = last_scanned(*outcome->text);
      break;
    }
    clock.sleep_for(settings.poll);
  }
  std::error_code ec;
  std::filesystem::remove_all(scan_temp_path(child.id()), ec);
  return answer;
}

}  // namespace vesk::capture
