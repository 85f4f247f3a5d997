// Named objects that mark a running copy: the single-copy mutex and the hidden
// single-instance window through which a later copy hands its start to the first one.
//
// Here the mutex is a lock file held with flock and the window is a Unix-domain socket named
// after its class and name, both in a folder that is this user's alone (0700); the lock
// vanishes with the process that holds it, the socket goes when the window closes, and a
// socket a crash left behind is replaced by the next first copy. Both ends check that the
// other runs as this user. On Windows the mutex is CreateMutexW's, the window is a hidden
// top-level one (FindWindowW does not see message-only windows) on a thread of its own, and
// the hand-over is a WM_COPYDATA message to it; the same window hears the session's end.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/result.h"

namespace vesk::platform {

struct MutexOutcome {
  bool has_handle = false;      // false: the mutex could not be created at all
  bool already_existed = false;  // another copy holds it
};

// What a later copy hands to the first one.
struct SecondCopyStart {
  std::vector<std::string> args;
  std::string cwd;
};

using StartHandler = std::function<void(SecondCopyStart)>;

class NamedObjects {
 public:
  virtual ~NamedObjects() = default;
  // Creates (or opens) the named mutex; its handle stays open until the process ends.
  virtual MutexOutcome create_mutex(const std::string& name) = 0;
  // Lets go of the mutex before the process ends. Only a restart does, so that the copy it
  // starts finds none and is the first.
  virtual void release_mutex() {}
  // Whether a top-level window with this class and name exists.
  virtual bool find_window(const std::string& cls, const std::string& name) = 0;
  // The process that owns that window, when it exists.
  virtual std::optional<int64_t> window_process(const std::string& cls, const std::string& name) = 0;
  // Creates this process's hidden window; `on_start` runs (on a thread of the window's own)
  // for each later copy that hands over. The window lives until close_window.
  virtual Status create_window(const std::string& cls, const std::string& name, StartHandler on_start) = 0;
  // Stops the window's thread and waits for it: no `on_start` runs after this answers, and
  // nothing of the window is left behind. The objects' destructor does it too.
  virtual void close_window() {}
  // Hands a start to the window's owner.
  virtual Status send_start(const std::string& cls, const std::string& name, const SecondCopyStart& start) = 0;
  // This process's id, as window_process reports it.
  virtual int64_t own_process() const = 0;
};

// This system's objects for the program `identifier` (here in `named_objects_scope`).
std::unique_ptr<NamedObjects> make_system_named_objects(const std::string& identifier,
                                                        const std::optional<std::filesystem::path>& data_dir);

// The Linux objects, all in `scope_dir` (created 0700 when missing; refused when it is another
// user's). Every wait on the other copy (connect, send, receive) ends after `limit`.
std::unique_ptr<NamedObjects> make_linux_named_objects(
    std::filesystem::path scope_dir, std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

// Where the Linux objects live: a folder of our own in $XDG_RUNTIME_DIR named after the
// identifier and the data folder, else the data folder itself, else a folder of this user's
// in the temporary folder. It does not depend on the data folder being usable.
std::filesystem::path named_objects_scope(const std::string& identifier,
                                          const std::optional<std::filesystem::path>& data_dir);

// A scriptable stand-in: the window appears at a given instant (or never), may belong to
// another process, and every call is recorded.
class FakeNamedObjects final : public NamedObjects {
 public:
  explicit FakeNamedObjects(Clock& clock) : clock_(clock) {}

  // Script.
  bool mutex_exists = false;
  bool mutex_fails = false;
  std::optional<Nanos> window_appears_at;  // an instant of the clock; empty: never
  int64_t window_owner = 1;                // the process id that owns the window
  int64_t self = 1;

  // Record.
  std::vector<std::string> calls;
  std::vector<SecondCopyStart> sent;
  StartHandler handler;

  MutexOutcome create_mutex(const std::string& name) override;
  bool find_window(const std::string& cls, const std::string& name) override;
  std::optional<int64_t> window_process(const std::string& cls, const std::string& name) override;
  Status create_window(const std::string& cls, const std::string& name, StartHandler on_start) override;
  Status send_start(const std::string& cls, const std::string& name, const SecondCopyStart& start) override;
  int64_t own_process() const override { return self; }

 private:
  Clock& clock_;
};

// Whether the process at the other end of the connected Unix socket `fd` runs as this user
// (its credentials as the kernel took them at connect).
bool peer_is_us(int fd);

}  // namespace vesk::platform
