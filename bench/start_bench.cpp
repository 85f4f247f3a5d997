// How long a person or the day's judge waits for the program to start, each beside a peer
// measured in the same run, in alternating rounds (the median of each is reported):
// - the headless program, exec to its first answer on the drive socket, beside a bare program
//   that binds and answers the same socket (start_bare_peer), and beside that same program
//   linked with the program's libraries (start_linked_peer). Goals: at most 10 × the bare
//   program and at most 1.3 × the linked one.
// - the scan child, spawn_scan of a 2 s piece to its line, beside the same piece scanned in
//   this process as the child does it (a fresh classifier, so the model loads every time).
//   Goal: the child takes at most 30 ms more.
// `--before=<another build's vesk>` measures that program too, in the same rounds, for a
// before-and-after; `--rounds=N` (default 15).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opus/opus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/day_model.h"
#include "capture/day_scan.h"
#include "capture/mixer.h"
#include "capture/buffered_file.h"
#include "capture/track.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
namespace cap = vesk::capture;

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? NAN : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

fs::path make_folder() {
  std::string tmpl = (fs::temp_directory_path() / "vesk-start-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return tmpl;
}

// exec of `program` (with `args`) to the answer of its first invoke on the drive socket at
// `folder`/drive.sock; the program is then told to end (SIGTERM) and waited for.
std::optional<double> first_answer(const std::string& program, const std::vector<std::string>& args, const fs::path& folder) {
  const fs::path drive = folder / "drive.sock";
  std::error_code ec;
  fs::remove(drive, ec);
  // The drive's folder must be private to the user, as the program requires.
  fs::create_directories(folder / "data");
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(folder / "data", fs::perms::owner_all, fs::perm_options::replace);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("VESK_", 0) != 0) env_text.push_back(v);
  }
  env_text.push_back("VESK_DRIVE=" + drive.string());
  env_text.push_back("VESK_DATA_DIR=" + (folder / "data").string());
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string path = program;
  std::vector<char*> argv{path.data()};
  std::vector<std::string> args_text = args;
  for (auto& a : args_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const auto start = Steady::now();
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  std::optional<double> took;
  int fd = -1;
  const auto deadline = start + 60s;
  bool ended = false;
  while (fd < 0 && Steady::now() < deadline && !ended) {
    ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", drive.c_str());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      fd = -1;
      std::this_thread::sleep_for(100us);
    }
  }
  if (fd >= 0) {
    const std::string line = R"({"kind":"invoke","id":1,"cmd":"early_take","args":{}})"
                             "\n";
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size())) {
      std::string inbox;
      char buf[4096];
      while (inbox.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        inbox.append(buf, size_t(n));
      }
      if (inbox.find("\"id\":1") != std::string::npos) took = ms(Steady::now() - start);
    }
    ::close(fd);
  }
  if (!ended) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  return took;
}

// A 2 s piece as the recorder writes it: a voice-like tone on the left, noise on the right.
fs::path write_piece(const fs::path& folder) {
  constexpr size_t kSamples = 2 * 48000;
  const fs::path file = folder / "1.ogg";
  auto opened = vesk::File::create(file, vesk::CreateMode::exclusive);
  if (!opened) std::exit(1);
  auto track = cap::write_opus_headers(cap::BufferedFile(cap::file_sink(std::move(*opened))), cap::piece_serial(1));
  auto enc = cap::new_meeting_encoder();
  std::vector<float> pcm(2 * cap::kPacketSamples);
  std::vector<unsigned char> packet(4000);
  uint64_t granule = 0;
  uint32_t noise = 7;
  for (size_t at = 0; at < kSamples; at += cap::kPacketSamples) {
    for (size_t i = 0; i < cap::kPacketSamples; ++i) {
      const double t = double(at + i) / 48000;
      pcm[2 * i] = float(0.1 * std::sin(2 * std::numbers::pi * 220 * t));
      noise = noise * 1664525u + 1013904223u;
      pcm[2 * i + 1] = float(int32_t(noise)) / 4.3e10f;
    }
    const int bytes = opus_encode_float(enc->get(), pcm.data(), int(cap::kPacketSamples), packet.data(), int(packet.size()));
    granule += cap::kPacketSamples;
    if (bytes > 0) (void)track->write_opus_packet(std::span(packet.data(), size_t(bytes)), granule);
  }
  (void)track->flush_track(granule);
  return file;
}

struct Road {
  std::string name;
  std::vector<double> ms;
  bool failed = false;
  double median() const { return ::median(ms); }
};

void print_row(const Road& r, const std::string& beside) {
  if (r.failed)
    std::printf("  %-34s  no answer\n", r.name.c_str());
  else
    std::printf("  %-34s %8.1f ms%s\n", r.name.c_str(), r.median(), beside.c_str());
}

std::string text_of(const char* f, double a, double b = 0) {
  char buf[200];
  std::snprintf(buf, sizeof buf, f, a, b);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  std::string before;
  int rounds = 15;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--before=", 0) == 0)
      before = a.substr(9);
    else if (a.rfind("--rounds=", 0) == 0)
      rounds = std::max(1, std::atoi(a.c_str() + 9));
    else {
      std::fprintf(stderr, "usage: start_bench [--before=<vesk>] [--rounds=N]\n");
      return 2;
    }
  }
  const fs::path folder = make_folder();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  Road bare{"bare peer"}, linked{"peer with the program's libraries"}, ours{"vesk --headless (this build)"},
      theirs{"vesk --headless (" + before + ")"};
  std::vector<Road*> starts{&bare, &linked, &ours};
  if (!before.empty()) starts.push_back(&theirs);
  for (int r = 0; r < rounds + 1; ++r) {
    for (size_t k = 0; k < starts.size(); ++k) {
      Road* road = starts[k];
      const std::string program = road == &bare     ? VESK_BARE_PEER
                                  : road == &linked ? VESK_LINKED_PEER
                                  : road == &ours   ? VESK_PROGRAM
                                                    : before;
      const std::vector<std::string> args =
          road == &ours || road == &theirs ? std::vector<std::string>{"--headless"} : std::vector<std::string>{};
      auto took = first_answer(program, args, folder / ("start-" + std::to_string(k)));
      if (!took) road->failed = true;
      // The first round only warms the caches of the files.
      if (took && r > 0) road->ms.push_back(*took);
    }
  }
  std::printf("Headless start, exec to the first answer on the drive socket (median of %d rounds):\n", rounds);
  print_row(bare, "");
  print_row(linked, text_of("  (%.1f × bare)", linked.median() / bare.median()));
  for (Road* road : {&ours, &theirs}) {
    if (road == &theirs && before.empty()) continue;
    const double over_bare = road->median() / bare.median(), over_linked = road->median() / linked.median();
    print_row(*road, text_of("  %.1f × bare, %.2f × linked", over_bare, over_linked) +
                         text_of(" (the program's own %.1f ms)", road->median() - linked.median()));
    if (road == &ours)
      std::printf("  %s\n", !road->failed && over_bare <= 10 && over_linked <= 1.3
                                ? "goal met: at most 10 × the bare peer and 1.3 × the linked peer"
                                : "GOAL MISSED: more than 10 × the bare peer or 1.3 × the linked peer");
  }

  const fs::path piece = write_piece(folder);
  const std::span<const uint8_t> model = cap::embedded_sound_model();
  Road in_process{"scan in this process"}, child{"spawn_scan (this build)"}, old_child{"spawn_scan (" + before + ")"};
  std::vector<Road*> scans{&in_process, &child};
  double engine_first = NAN;  // the first scan in this process, which also opens the engine
  if (!before.empty()) scans.push_back(&old_child);
  for (int r = 0; r < rounds + 1; ++r) {
    for (Road* road : scans) {
      const auto start = Steady::now();
      bool ok = false;
      if (road == &in_process) {
        cap::SoundClassifier classifier(std::vector<uint8_t>(model.begin(), model.end()));
        const cap::Scanned s = cap::scan_piece(piece, classifier);
        ok = s.left.has_value() && s.right.has_value();
      } else {
        // The parent's own road, with a short poll so the figure is the child's and not the
        // parent's 100 ms check.
        auto s = cap::spawn_scan(piece, {.program = road == &child ? VESK_PROGRAM : before, .poll = 200us});
        ok = s && s->left && s->right;
      }
      const double took = ms(Steady::now() - start);
      if (road == &in_process && r == 0) engine_first = took;
      if (!ok) road->failed = true;
      // The first round loads the engine into this process and warms the files.
      if (ok && r > 0) road->ms.push_back(took);
    }
  }
  std::printf("Scan child of a 2 s piece, start to its line (median of %d rounds):\n", rounds);
  print_row(in_process, "");
  std::printf("  %-34s %8.1f ms  (the engine's library opened too)\n", "the first scan in this process", engine_first);
  for (Road* road : {&child, &old_child}) {
    if (road == &old_child && before.empty()) continue;
    const double beyond = road->median() - in_process.median();
    print_row(*road, text_of("  %+.1f ms beyond the scan in this process", beyond));
    if (road == &child)
      std::printf("  %s\n", !road->failed && beyond <= 30 ? "goal met: at most 30 ms beyond the scan in this process"
                                                           : "GOAL MISSED: more than 30 ms beyond the scan in this process");
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
