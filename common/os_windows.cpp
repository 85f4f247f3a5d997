// The calls that differ between the systems, outside the file layer: random bytes and the
// base of the application data folder.
#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdint>
#include <fmt/format.h>

#include "common/clock.h"
#include "common/data_dir.h"
#include "common/environment.h"
#include "common/http_error.h"
#include "common/outside_request.h"
#include "common/file.h"
#include "common/os_threads.h"
#include "common/random.h"

namespace vesk {
namespace {

int64_t counter_frequency() {
  // The frequency is fixed while the system runs, so it is asked for once; the first caller fills
  // the static and later ones, on whichever thread, read it.
  static const int64_t frequency = [] {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return static_cast<int64_t>(f.QuadPart);
  }();
  return frequency;
}

int64_t counter() {
  LARGE_INTEGER c{};
  QueryPerformanceCounter(&c);
  return static_cast<int64_t>(c.QuadPart);
}

// QueryUnbiasedInterruptTimePrecise exists from Windows 10 on, and some hosts that run Windows
// programs abort on it: it is looked up, never imported, and the plain call stands in.
using UnbiasedTime = VOID(WINAPI*)(PULONGLONG);
UnbiasedTime precise_unbiased_time() {
  // The lookup runs once and a null result is kept too, so callers must test the pointer every
  // time.
  static const UnbiasedTime found = [] {
    HMODULE kernel = GetModuleHandleW(L"kernelbase.dll");
    if (!kernel) return UnbiasedTime{};
    return reinterpret_cast<UnbiasedTime>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "QueryUnbiasedInterruptTimePrecise")));
  }();
  return found;
}

// SetThreadDescription comes with Windows 10 1607; the SDK here does not declare it.
using ThreadDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
ThreadDescription thread_description() {
  static const ThreadDescription found = [] {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel) return ThreadDescription{};
    return reinterpret_cast<ThreadDescription>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  }();
  return found;
}

}  // namespace

// The performance counter goes on through sleep, which unbiased() leaves out. The count is in 100
// ns units, so times 100 gives nanoseconds.
Nanos SystemClock::instant() const { return Nanos(counter_to_100ns(counter(), counter_frequency()) * 100); }

Nanos SystemClock::unbiased() const {
  ULONGLONG ticks = 0;  // 100 ns units
  if (auto precise = precise_unbiased_time()) precise(&ticks);
  else QueryUnbiasedInterruptTime(&ticks);
  return Nanos(static_cast<int64_t>(ticks) * 100);
}

int64_t SystemClock::perf_counter_100ns() const { return counter_to_100ns(counter(), counter_frequency()); }

int64_t SystemClock::wall_unix_ms() const {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  // The high half is widened to 64 bits before the shift, or its bits would be lost. For example,
  // 116,444,736,000,010,000 ticks less the 1970 offset leaves 10,000, which is 1 ms.
  const int64_t ticks = static_cast<int64_t>((uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  // 100 ns units since 1601-01-01; 11644473600 s lie between that and 1970.
  return (ticks - 116'444'736'000'000'000) / 10'000;
}

void name_this_thread(const std::string& name) {
  auto describe = thread_description();
  // On a system without the call the thread just stays unnamed.
  if (!describe) return;
  // A path holds wide characters on Windows, which is what the call takes; `wide` has to outlive
  // the pointer passed on below.
  const std::filesystem::path wide = path_from_text(name);
  describe(GetCurrentThread(), wide.c_str());
}

size_t largest_thread_stack() { return UINT32_MAX; }

size_t this_thread_stack_bytes() {
  // The limits span the whole reserved stack, not just the part in use, so their difference is the
  // size the thread was given.
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return static_cast<size_t>(high - low);
}

bool random_bytes(std::span<uint8_t> out) {
  size_t got = 0;
  while (got < out.size()) {
    // The call takes a 32-bit length, so a larger span goes in pieces of at most 1 GiB: 2.5 GiB
    // takes three calls. Without the cap the cast could cut the length short.
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(out.size() - got, 1u << 30));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data() + got, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return false;
    // Success means the whole chunk was filled, so there is no short count to handle as there is
    // with getrandom.
    got += chunk;
  }
  return true;
}

std::optional<std::string> environment_value(const char* name) {
  // The wide environment is read so that characters outside the ANSI code page survive. The
  // pointer belongs to the C runtime: it is converted at once and not freed.
  const wchar_t* v = _wgetenv(path_from_text(name).c_str());
  if (!v || !*v) return std::nullopt;
  return path_text(std::filesystem::path(v));
}

Result<std::filesystem::path> local_data_base() {
  PWSTR folder = nullptr;
  // The shell allocates the text and the caller must free it, whether or not the call succeeds.
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  if (FAILED(hr)) {
    if (folder) CoTaskMemFree(folder);
    return fail(fmt::format("{} (0x{:08X})", system_message(hr), static_cast<uint32_t>(hr)));
  }
  // The path takes its own copy, so this has to come before the free.
  std::filesystem::path base(folder);
  CoTaskMemFree(folder);
  return base;
}

long system_ca_options() { return CURLSSLOPT_NATIVE_CA; }

// Winsock reports its own error numbers, so the value differs from ETIMEDOUT.
int network_timed_out_code() { return WSAETIMEDOUT; }

}  // namespace vesk
