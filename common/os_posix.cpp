// The calls that differ between the systems, outside the file layer: random bytes and the
// base of the application data folder.
#include <pthread.h>
#include <sys/random.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "common/clock.h"
#include "common/data_dir.h"
#include "common/environment.h"
#include "common/http_error.h"
#include "common/outside_request.h"
#include "common/os_threads.h"
#include "common/random.h"

namespace vesk {
namespace {

// Hands the clock's seconds and nanoseconds back as one Nanos count, so each SystemClock method
// differs only in the clock it names.
Nanos read(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return std::chrono::seconds(ts.tv_sec) + Nanos(ts.tv_nsec);
}

}  // namespace

// CLOCK_BOOTTIME goes on counting while the machine is suspended; CLOCK_MONOTONIC, used by
// unbiased(), stands still then.
Nanos SystemClock::instant() const { return read(CLOCK_BOOTTIME); }
Nanos SystemClock::unbiased() const { return read(CLOCK_MONOTONIC); }
// The raw clock is not slewed by time synchronisation. Its nanoseconds pass as a counter running
// at 1,000,000,000 ticks a second.
int64_t SystemClock::perf_counter_100ns() const {
  return counter_to_100ns(read(CLOCK_MONOTONIC_RAW).count(), 1'000'000'000);
}
int64_t SystemClock::wall_unix_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(read(CLOCK_REALTIME)).count();
}

void name_this_thread(const std::string& name) {
  // Linux keeps 15 bytes of a thread's name.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

size_t largest_thread_stack() { return SIZE_MAX; }

size_t this_thread_stack_bytes() {
  pthread_attr_t attr;
  // A failed call leaves nothing to destroy, so 0 can be returned straight away.
  if (pthread_getattr_np(pthread_self(), &attr)) return 0;
  size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

bool random_bytes(std::span<uint8_t> out) {
  size_t got = 0;
  while (got < out.size()) {
    // getrandom may give fewer bytes than asked, so each turn asks for the rest, starting at
    // `got`.
    const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // A zero count must also end the loop, since it would never move `got` on.
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> environment_value(const char* name) {
  const char* v = std::getenv(name);
  // A variable set to an empty text counts as unset, so local_data_base() goes past it.
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

Result<std::filesystem::path> local_data_base() {
  if (auto xdg = environment_value("XDG_DATA_HOME")) {
    std::filesystem::path base(*xdg);
    // A relative XDG_DATA_HOME is invalid by its own rules; fall through to HOME.
    if (base.is_absolute()) return base;
  }
  if (auto home = environment_value("HOME")) return std::filesystem::path(*home) / ".local" / "share";
  return fail("neither XDG_DATA_HOME nor HOME is set");
}

// Zero makes limit_to_web() leave libcurl's TLS options untouched.
long system_ca_options() { return 0; }

int network_timed_out_code() { return ETIMEDOUT; }

}  // namespace vesk
