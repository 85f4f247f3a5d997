#include "capture/machine.h"

#include <fmt/format.h>

#include <charconv>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "common/threads.h"

namespace vesk::capture {
namespace {

using platform::Flow;
using platform::RegistryRoot;
using platform::Role;

constexpr const char* kVersionKey = R"(SOFTWARE\Microsoft\Windows NT\CurrentVersion)";
constexpr uint32_t kFirstBuildOf11 = 22000;
constexpr size_t kOutputsLimit = 400;

// An unsigned 32-bit decimal number, optionally led by "+", and nothing else.
std::optional<uint32_t> parse_build(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string replace_double_spaces(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == ' ' && i + 1 < text.size() && text[i + 1] == ' ') ++i;
  }
  return out;
}

// The first `limit` characters (code points) of UTF-8 text, or nullopt when it is not longer.
std::optional<std::string> cut_characters(const std::string& text, size_t limit) {
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters == limit) return text.substr(0, i);
    ++characters;
  }
  return std::nullopt;
}

std::optional<std::string> default_id(platform::DeviceEnumerator& devices, Role role) {
  auto endpoint = devices.default_endpoint(Flow::render, role);
  if (!endpoint || !endpoint.value()) return std::nullopt;
  auto id = endpoint.value()->id();
  if (!id) return std::nullopt;
  return std::move(id).value();
}

}  // namespace

std::string windows_version_text(const platform::Registry& registry) {
  auto read = [&](const char* name) { return registry.read_text(RegistryRoot::local_machine, kVersionKey, name); };
  auto build_text = read("CurrentBuild");
  if (!build_text) return "";
  auto build = parse_build(*build_text);
  if (!build) return "";
  const char* name = *build >= kFirstBuildOf11 ? "11" : "10";
  auto version = read("DisplayVersion");
  if (!version) version = read("ReleaseId");
  auto ubr = registry.read_dword(RegistryRoot::local_machine, kVersionKey, "UBR");
  std::string revision = ubr ? fmt::format(".{}", *ubr) : "";
  return replace_double_spaces(fmt::format("Windows {} {} ({}{})", name, version.value_or(""), *build, revision));
}

std::string list_sound_outputs(platform::AudioSystem& audio) {
  auto created = audio.create_enumerator();
  if (!created || !created.value()) return "";
  auto& devices = *created.value();
  const auto console = default_id(devices, Role::console);
  const auto calls = default_id(devices, Role::communications);
  auto endpoints = devices.active_endpoints(Flow::render);
  if (!endpoints) return "";
  std::string text;
  for (const auto& endpoint : endpoints.value()) {
    if (!endpoint) continue;
    if (!text.empty()) text += " · ";
    auto name = endpoint->friendly_name();
    text += name ? name.value() : "?";
    auto id = endpoint->id();
    if (id && console && id.value() == *console) text += " [default]";
    if (id && calls && id.value() == *calls) text += " [calls]";
  }
  if (auto cut = cut_characters(text, kOutputsLimit)) text = *cut + "…";
  return text;
}

namespace {

// The answer's slot outlives the call: a thread still hanging in the audio service after the
// wait gave up finishes into it, and its answer is dropped with it.
struct OutputsSlot {
  std::mutex mutex;
  std::condition_variable arrived;
  bool done = false;
  std::string text;
};

// Threads whose answer came too late. Each is joined at a later call once it has ended, and
// the rest at exit, so no thread is left for the system to reclaim while it still runs (the
// Windows threads library reused such a thread's record for a new thread, which then started
// with no work). One still hanging in the audio service at exit is let go: the process ends it.
struct LateOutputs {
  std::mutex mutex;
  std::vector<std::pair<NamedThread, std::shared_ptr<OutputsSlot>>> threads;

  void join_ended() {
    std::lock_guard<std::mutex> l(mutex);
    std::erase_if(threads, [](auto& late) {
      {
        std::lock_guard<std::mutex> answered(late.second->mutex);
        if (!late.second->done) return false;
      }
      late.first.join();  // it has said its answer, so only its last lines are left
      return true;
    });
  }

  ~LateOutputs() {
    join_ended();
    for (auto& late : threads) late.first.detach();
  }
};
LateOutputs& late_outputs() {
  static LateOutputs late;
  return late;
}

}  // namespace

std::string describe_outputs(std::shared_ptr<platform::AudioSystem> audio, Clock& clock) {
  late_outputs().join_ended();
  auto slot = std::make_shared<OutputsSlot>();
  auto thread = spawn_named("vesk-outputs", [audio, slot] {
    std::string text;
    try {
      text = list_sound_outputs(*audio);
    } catch (...) {
      text.clear();  // no answer: the waiting side reads the empty text
    }
    {
      std::lock_guard<std::mutex> l(slot->mutex);
      slot->text = std::move(text);
      slot->done = true;
    }
    slot->arrived.notify_all();
  });
  if (!thread) return "";
  std::string text;
  bool answered;
  {
    std::unique_lock<std::mutex> l(slot->mutex);
    answered = clock.wait_until(l, slot->arrived, clock.instant() + seconds(1), [&] { return slot->done; });
    if (answered) text = std::move(slot->text);
  }
  if (answered) {
    thread->join();
  } else {
    std::lock_guard<std::mutex> l(late_outputs().mutex);
    late_outputs().threads.emplace_back(std::move(*thread), slot);
  }
  return text;
}

void last_machine_word(std::string& text, const RebuildTiming& t) {
  if (t.attempts == 0) {
    text += "; what it went on is not known — the sound was back before the rebuild could be booked";
    return;
  }
  text += fmt::format(": {:.2f}s tearing the dead capture down", t.teardown_seconds);
  if (t.longest_step) text += fmt::format(" ({:.2f}s of it {})", t.longest_step->seconds, t.longest_step->name);
  text += fmt::format(", {:.2f}s opening the replacement", t.opening_seconds);
  if (t.attempts != 1) text += fmt::format(" over {} attempts", t.attempts);
  if (t.device_seconds)
    text += fmt::format(", {:.2f}s of that starting the device and waiting for its first sample", *t.device_seconds);
  else
    text += " (nothing here measures what the device took)";
}

}  // namespace vesk::capture
