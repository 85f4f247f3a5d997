// A 100,000,000-byte recording sent by upload_recording through the command path (multipart,
// 8 MiB parts) beside curl sending the same file by one PUT, both to the fake account server
// over HTTPS in the same run. Goal: our throughput is at least 0.9 of curl's.
//
// Beside each rate it prints the CPU time of each side, which a loaded machine moves far less:
// our client's threads (the "vesk-" ones) or the curl process, and the fake server's thread,
// which does the same work for both sides but one: it digests a multipart part twice (the
// part's own digest and the running digest of the whole upload) and a plain PUT once.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "common/data_dir.h"
#include "tests/peers/account_server.h"
#include "tests/src/command_shell.h"
#include "transfer/transfers.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// CPU seconds of this process's threads so far, ours ("vesk-…") apart from the rest (the fake
// server's thread; the main thread only waits). From each thread's schedstat run time.
struct ThreadCpu {
  double ours = 0, rest = 0;
};

ThreadCpu thread_cpu() {
  ThreadCpu out;
  const std::string main_tid = std::to_string(::getpid());
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == main_tid) continue;
    std::string comm;
    double ns = 0;
    std::ifstream(task.path() / "comm") >> comm;
    std::ifstream(task.path() / "schedstat") >> ns;
    (comm.rfind("vesk-", 0) == 0 ? out.ours : out.rest) += ns / 1e9;
  }
  return out;
}

double children_cpu() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main() {
  const fs::path dir = fs::path(VESK_BENCH_DIR) / "upload_bench_files";
  // The folder is the program's data folder: an upload sends only what lies in its recordings.
  fs::create_directories(dir / "recordings");
  ::setenv(vesk::kDataDirVariable, dir.c_str(), 1);
  const fs::path file = dir / "recordings" / "rec.ogg";
  const fs::path ca = dir / "ca.pem";
  {
    std::mt19937_64 random(7);
    std::string bytes(100'000'000, '\0');
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const uint64_t v = random();
      std::memcpy(&bytes[i], &v, 8);
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }
  const auto certificate = vesk::peers::make_test_certificate();
  std::ofstream(ca, std::ios::trunc) << certificate.certificate_pem;

  vesk::peers::AccountServerOptions options;
  options.certificate = &certificate;
  // Our multipart road sends 13 parts where curl sends one PUT; hashing each part on its own as
  // well as into the whole would charge the fake's second hash to our side.
  options.hash_each_part = false;
  vesk::peers::FakeAccountServer server(options);
  server.set_part_size(8'388'608);
  vesk::app::testing::CommandShell shell;
  auto& transfers = shell.app->state<vesk::transfer::Transfers>();
  transfers.settings.trusted_pem = certificate.certificate_pem;

  const std::string query = "interruptions=0";
  double ours = 1e9, theirs = 1e9;
  // The least CPU time of a run, per side: {client, server}.
  double ours_cpu[2] = {1e9, 1e9}, theirs_cpu[2] = {1e9, 1e9};
  for (int round = 0; round < 5; ++round) {
    std::string id = std::to_string(round);
    id.insert(0, 1, 'r');  // GCC 12 warns falsely about "r" + a number at -O3
    nlohmann::json req{{"apiBase", server.origin()}, {"token", "t"}, {"recordingId", id}, {"path", file.string()}, {"interruptions", 0}, {"client", "bench"}};
    ThreadCpu before = thread_cpu();
    auto began = Clock::now();
    auto answer = shell.call("upload_recording", nlohmann::json{{"req", req}}.dump(), std::chrono::seconds(300));
    const double ours_s = std::chrono::duration<double>(Clock::now() - began).count();
    if (!answer || answer->kind != vesk::shell::Answer::Kind::Json) {
      std::fprintf(stderr, "upload failed: %s\n", answer ? answer->text.c_str() : "no answer");
      return 1;
    }
    ours = std::min(ours, ours_s);
    ThreadCpu after = thread_cpu();
    ours_cpu[0] = std::min(ours_cpu[0], after.ours - before.ours);
    ours_cpu[1] = std::min(ours_cpu[1], after.rest - before.rest);

    const std::string command = "curl -sS -o /dev/null -T '" + file.string() + "' --cacert '" + ca.string() +
                                "' -H 'authorization: Bearer t' '" + server.origin() + "/v1/recordings/c" +
                                std::to_string(round) + "/audio?" + query + "'";
    before = thread_cpu();
    const double curl_before = children_cpu();
    began = Clock::now();
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    theirs = std::min(theirs, std::chrono::duration<double>(Clock::now() - began).count());
    after = thread_cpu();
    theirs_cpu[0] = std::min(theirs_cpu[0], children_cpu() - curl_before);
    theirs_cpu[1] = std::min(theirs_cpu[1], after.rest - before.rest);
  }
  const double mb = 100.0;
  std::printf("upload_recording: %.1f MB/s (best %.3f s); CPU: client %.3f s, server %.3f s\n"
              "curl -T:          %.1f MB/s (best %.3f s); CPU: client %.3f s, server %.3f s\n"
              "ratio: %.2f (goal >= 0.90)\n",
              mb / ours, ours, ours_cpu[0], ours_cpu[1], mb / theirs, theirs, theirs_cpu[0], theirs_cpu[1],
              theirs / ours);
  fs::remove_all(dir);
  return theirs / ours >= 0.9 ? 0 : 2;
}
