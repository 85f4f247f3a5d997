#include "capture/day_scan.h"

#include <fcntl.h>
#include <opus/opus.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "capture/day_model.h"
#include "capture/ogg_reader.h"
#include "common/json.h"
#include "common/strict_json.h"
#include "common/utf8.h"

extern char** environ;

namespace vesk::capture {

namespace {

constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;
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
  if (argv.size() >= 3) {
    const std::string line = scanned_line(scan_piece(argv[2], classifier));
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
      if (packets < kHeaderPackets + 1) return missing(packet.error());
      Scanned cut = missing("the file stopped reading after " + std::to_string(packets) + " packets: " + packet.error());
      cut.duration_sec = double(left.size()) / kSampleRate;
      return cut;
    }
    if (!packet->has_value()) break;
    ++packets;
    if (packets <= kHeaderPackets) continue;
    const auto& bytes = **packet;
    const int frames = opus_decode_float(decoder.get(), bytes.data(), opus_int32(bytes.size()), pcm.data(), kMaxFrame, 0);
    if (frames < 0) return missing(opus_failure("opus_decode_float", frames));
    for (size_t j = 0; j < size_t(frames); ++j) {
      left.push_back(pcm[2 * j]);
      right.push_back(pcm[2 * j + 1]);
    }
  }
  if (packets < kHeaderPackets) return missing("not an Ogg/Opus file");

  const std::filesystem::path scratch = scan_temp_path(::getpid());
  auto left_scores = classifier.classify_windows(left);
  auto right_scores = classifier.classify_windows(right);
  ::rmdir(scratch.c_str());  // only when empty; a failure is of no consequence

  Scanned scanned;
  scanned.duration_sec = double(left.size()) / kSampleRate;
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

Result<std::optional<std::vector<int32_t>>> read_scores(const JsonValue& v, const std::string& key) {
  if (v.kind == JsonValue::Kind::null) return std::optional<std::vector<int32_t>>{};
  if (v.kind != JsonValue::Kind::array) return fail(key + " is not a list");
  std::vector<int32_t> scores;
  for (const JsonValue& item : v.items) {
    if (item.kind != JsonValue::Kind::integer) return fail(key + " holds something other than whole numbers");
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

std::filesystem::path scan_temp_path(pid_t pid) {
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return temp / ("vesk-scan-" + std::to_string(pid));
}

std::optional<std::string> scan_reader_thread(int fd) {
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t r = ::read(fd, chunk, sizeof chunk);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    text.append(chunk, size_t(r));
  }
  ::close(fd);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<Scanned> last_scanned(std::string_view text) {
  std::vector<std::string_view> lines;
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

std::filesystem::path own_program() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return p;
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The child's environment: the parent's, with its temporary and cache locations in `folder`
// and the inference engine's telemetry off. The engine is linked into the program, so only
// the child's environment reaches it; left alone it writes logs and a database into the
// user's temporary and cache folders, outside anything the parent cleans up.
std::vector<std::string> child_environment(const std::filesystem::path& folder) {
  static constexpr std::string_view kReplaced[] = {"TMPDIR=", "XDG_CACHE_HOME=", "ORT_DISABLE_TELEMETRY="};
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    for (std::string_view name : kReplaced) replaced = replaced || entry.starts_with(name);
    if (!replaced) env.emplace_back(entry);
  }
  env.push_back("TMPDIR=" + folder.string());
  env.push_back("XDG_CACHE_HOME=" + (folder / "cache").string());
  env.push_back("ORT_DISABLE_TELEMETRY=1");
  return env;
}

}  // namespace

std::filesystem::path make_child_folder() {
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  std::string pattern = (temp / "vesk-scan-child-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

std::optional<Scanned> spawn_scan(const std::filesystem::path& piece, const ScanSettings& settings) {
  Clock& clock = settings.clock ? *settings.clock : system_clock();
  const std::filesystem::path program = settings.program.empty() ? own_program() : settings.program;
  if (program.empty()) return std::nullopt;

  // The child's own folder, private and made before it starts, so that whatever the child
  // leaves in its temporary and cache locations goes with the folder once it has ended.
  const std::filesystem::path folder = make_child_folder();
  if (folder.empty()) return std::nullopt;
  struct RemoveFolder {
    const std::filesystem::path& folder;
    ~RemoveFolder() {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }
  } remove_folder{folder};
  std::vector<std::string> env_text = child_environment(folder);
  std::vector<char*> env;
  for (auto& entry : env_text) env.push_back(entry.data());
  env.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The program's own files are close-on-exec; this also keeps back what it was handed by
  // whoever started it.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string arg0 = program.string(), arg1 = kScanSwitch, arg2 = piece.string();
  char* args[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, args, env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }

  auto outcome = std::make_shared<ReaderOutcome>();
  std::thread reader;
  try {
    reader = std::thread([outcome, fd = fds[0]] {
      try {
        outcome->text = scan_reader_thread(fd);
      } catch (...) {
        outcome->failed = true;
      }
    });
  } catch (...) {
    // Without a reader the child could block on a full pipe: it is not waited for.
    ::close(fds[0]);
    kill_and_reap(pid);
    std::error_code ec;
    std::filesystem::remove_all(scan_temp_path(pid), ec);
    return std::nullopt;
  }
  const Nanos started = clock.instant();

  std::optional<Scanned> answer;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (r == 0 && clock.instant() - started > settings.time_limit)) {
      kill_and_reap(pid);
      reader.detach();  // it ends by itself when the pipe closes
      break;
    }
    if (r == pid) {
      reader.join();
      if (!outcome->failed && outcome->text) answer = last_scanned(*outcome->text);
      break;
    }
    clock.sleep_for(settings.poll);
  }
  std::error_code ec;
  std::filesystem::remove_all(scan_temp_path(pid), ec);
  return answer;
}

}  // namespace vesk::capture
