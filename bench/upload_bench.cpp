// A 100,000,000-byte recording sent by upload_recording through the command path (multipart,
// 8 MiB parts) beside curl sending the same file by one PUT, both to the fake account server
// over HTTPS in the same run. Goal: our throughput is at least 0.9 of curl's.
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

#include "tests/peers/account_server.h"
#include "tests/src/command_shell.h"
#include "transfer/transfers.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main() {
  const fs::path dir = fs::path(VESK_BENCH_DIR) / "upload_bench_files";
  fs::create_directories(dir);
  const fs::path file = dir / "rec.ogg";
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
  vesk::peers::FakeAccountServer server(options);
  server.set_part_size(8'388'608);
  vesk::app::testing::CommandShell shell;
  auto& transfers = shell.app->state<vesk::transfer::Transfers>();
  transfers.settings.trusted_pem = certificate.certificate_pem;

  const std::string query = "interruptions=0";
  double ours = 1e9, theirs = 1e9;
  for (int round = 0; round < 5; ++round) {
    const std::string id = "r" + std::to_string(round);
    nlohmann::json req{{"apiBase", server.origin()}, {"token", "t"}, {"recordingId", id}, {"path", file.string()}, {"interruptions", 0}, {"client", "bench"}};
    auto began = Clock::now();
    auto answer = shell.call("upload_recording", nlohmann::json{{"req", req}}.dump(), std::chrono::seconds(300));
    const double ours_s = std::chrono::duration<double>(Clock::now() - began).count();
    if (!answer || answer->kind != vesk::shell::Answer::Kind::Json) {
      std::fprintf(stderr, "upload failed: %s\n", answer ? answer->text.c_str() : "no answer");
      return 1;
    }
    ours = std::min(ours, ours_s);

    const std::string command = "curl -sS -o /dev/null -T '" + file.string() + "' --cacert '" + ca.string() +
                                "' -H 'authorization: Bearer t' '" + server.origin() + "/v1/recordings/c" +
                                std::to_string(round) + "/audio?" + query + "'";
    began = Clock::now();
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    theirs = std::min(theirs, std::chrono::duration<double>(Clock::now() - began).count());
  }
  const double mb = 100.0;
  std::printf("upload_recording: %.1f MB/s (best %.3f s)\ncurl -T:          %.1f MB/s (best %.3f s)\nratio: %.2f (goal >= 0.90)\n",
              mb / ours, ours, mb / theirs, theirs, theirs / ours);
  fs::remove_all(dir);
  return theirs / ours >= 0.9 ? 0 : 2;
}
