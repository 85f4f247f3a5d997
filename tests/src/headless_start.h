// A real start of the program on the headless host, for tests that walk the whole start: a
// private data folder named in VESK_DATA_DIR while it lives, and the start's outside pieces
// (fake named objects on a fake clock, the headless host, the opener's stand-in).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/shell/headless.h"
#include "platform/system/named_objects.h"
#include "src/app/start.h"

namespace vesk::app::testing {

struct PrivateDataDir {
  std::filesystem::path path;
  std::string saved;

  explicit PrivateDataDir(const std::string& name) {
    path = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    if (const char* d = std::getenv("VESK_DATA_DIR")) saved = d;
    setenv("VESK_DATA_DIR", path.c_str(), 1);
  }
  ~PrivateDataDir() {
    if (saved.empty())
      unsetenv("VESK_DATA_DIR");
    else
      setenv("VESK_DATA_DIR", saved.c_str(), 1);
    std::filesystem::remove_all(path);
  }
};

inline StartDeps headless_start_deps(FakeClock& clock) {
  StartDeps deps;
  deps.args = {"vesk"};
  deps.cwd = "/";
  deps.clock = &clock;
  deps.named_objects = [&clock](const AppContext&) { return std::make_unique<platform::FakeNamedObjects>(clock); };
  deps.backend = [] { return std::make_unique<shell::HeadlessBackend>(); };
  deps.opener = std::make_shared<platform::SimOpener>();
  return deps;
}

}  // namespace vesk::app::testing
