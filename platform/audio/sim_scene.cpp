#include "platform/audio/sim_scene.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/file.h"
#include "common/json.h"

namespace vesk::platform {
namespace {

struct Endpoint {
  Flow flow = Flow::capture;
  std::string id;
  std::optional<std::string> name;
  WaveFormat format = float_format(2, 48000);
  std::optional<SimTone> tone;
};

struct Scene {
  std::vector<Endpoint> endpoints;
  std::optional<std::string> default_capture, default_render;
  std::optional<SimTone> loopback_tone;
  SimSceneChanges changes;
};

SimSound sound_of(const Endpoint& e) { return e.tone ? SimSound::tone({*e.tone}) : SimSound::nothing(); }

Nanos after_seconds(double s) { return Nanos(int64_t(s * 1e9)); }

// A place in the scene, written as the key path a person finds in the file.
std::string at(const std::string& where, const std::string& key) { return where.empty() ? key : where + "." + key; }
Error bad(const std::string& where, const std::string& reason) { return fail("`" + where + "`: " + reason); }

// Refuses every key of `object` that is not in `known`.
Status only_keys(const json& object, const std::string& where, std::initializer_list<const char*> known) {
  for (const auto& [key, value] : object.items()) {
    bool found = false;
    for (const char* k : known) found = found || key == k;
    if (!found) return bad(at(where, key), "unknown key");
  }
  return {};
}

Result<const json*> object_at(const json& parent, const std::string& where, const char* key) {
  auto it = parent.find(key);
  if (it == parent.end()) return static_cast<const json*>(nullptr);
  if (!it->is_object()) return bad(at(where, key), "expected an object");
  return &*it;
}

Result<double> number_in(const json& object, const std::string& where, const char* key, double low, double high) {
  auto it = object.find(key);
  if (it == object.end()) return bad(at(where, key), "missing");
  if (!it->is_number()) return bad(at(where, key), "expected a number");
  const double v = it->get<double>();
  if (!(v >= low && v <= high)) {
    std::ostringstream range;
    range << "expected a number from " << low << " to " << high;
    return bad(at(where, key), range.str());
  }
  return v;
}

Result<uint32_t> whole_in(const json& object, const std::string& where, const char* key, uint32_t low,
                          uint32_t high) {
  auto it = object.find(key);
  if (it == object.end()) return bad(at(where, key), "missing");
  if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<int64_t>() >= 0))
    return bad(at(where, key), "expected a whole number");
  const uint64_t v = it->get<uint64_t>();
  if (v < low || v > high)
    return bad(at(where, key), "expected a whole number from " + std::to_string(low) + " to " + std::to_string(high));
  return static_cast<uint32_t>(v);
}

// {"tone": {"hz", "level"}}.
Result<SimTone> read_sound(const json& object, const std::string& where) {
  VESK_TRY(only_keys(object, where, {"tone"}));
  auto tone = object_at(object, where, "tone");
  if (!tone) return std::move(tone).take_error();
  if (!*tone) return bad(at(where, "tone"), "missing");
  const std::string tw = at(where, "tone");
  VESK_TRY(only_keys(**tone, tw, {"hz", "level"}));
  auto hz = number_in(**tone, tw, "hz", 1, 20000);
  if (!hz) return std::move(hz).take_error();
  auto level = number_in(**tone, tw, "level", 0, 1);
  if (!level) return std::move(level).take_error();
  return SimTone{*hz, static_cast<float>(*level)};
}

Result<WaveFormat> read_format(const json& object, const std::string& where) {
  VESK_TRY(only_keys(object, where, {"channels", "rate", "bits", "float"}));
  uint32_t channels = 2, rate = 48000, bits = 32;
  bool is_float = true;
  if (object.contains("channels")) {
    auto v = whole_in(object, where, "channels", 1, 8);
    if (!v) return std::move(v).take_error();
    channels = *v;
  }
  if (object.contains("rate")) {
    auto v = whole_in(object, where, "rate", 8000, 384000);
    if (!v) return std::move(v).take_error();
    rate = *v;
  }
  if (object.contains("float")) {
    if (!object["float"].is_boolean()) return bad(at(where, "float"), "expected true or false");
    is_float = object["float"].get<bool>();
    if (!is_float) bits = 16;
  }
  if (object.contains("bits")) {
    auto v = whole_in(object, where, "bits", 8, 32);
    if (!v) return std::move(v).take_error();
    bits = *v;
  }
  // The simulated devices make these two sample forms.
  if (is_float && bits != 32) return bad(at(where, "bits"), "float sound has 32 bits");
  if (!is_float && bits != 16) return bad(at(where, "bits"), "integer sound has 16 bits");
  return is_float ? float_format(uint16_t(channels), rate) : pcm_format(uint16_t(channels), rate, 16);
}

Result<Endpoint> read_endpoint(const json& e, const std::string& where, Flow flow) {
  if (!e.is_object()) return bad(where, "expected an object");
  VESK_TRY(only_keys(e, where, {"id", "name", "format", "delivers"}));
  Endpoint out;
  out.flow = flow;
  auto id = e.find("id");
  if (id == e.end()) return bad(at(where, "id"), "missing");
  if (!id->is_string() || id->get<std::string>().empty()) return bad(at(where, "id"), "expected a text that is not empty");
  out.id = id->get<std::string>();
  if (auto name = e.find("name"); name != e.end() && !name->is_null()) {
    if (!name->is_string()) return bad(at(where, "name"), "expected a text");
    out.name = name->get<std::string>();
  }
  auto format = object_at(e, where, "format");
  if (!format) return std::move(format).take_error();
  if (*format) {
    auto f = read_format(**format, at(where, "format"));
    if (!f) return std::move(f).take_error();
    out.format = *f;
  }
  auto delivers = object_at(e, where, "delivers");
  if (!delivers) return std::move(delivers).take_error();
  if (*delivers) {
    auto tone = read_sound(**delivers, at(where, "delivers"));
    if (!tone) return std::move(tone).take_error();
    out.tone = *tone;
  }
  return out;
}

Result<Scene> read_scene(const json& top) {
  if (!top.is_object()) return fail("the scene is not a JSON object");
  VESK_TRY(only_keys(top, "", {"endpoints", "defaults", "processLoopback", "events"}));
  Scene scene;
  std::set<std::string> ids;
  auto endpoints = object_at(top, "", "endpoints");
  if (!endpoints) return std::move(endpoints).take_error();
  if (*endpoints) {
    VESK_TRY(only_keys(**endpoints, "endpoints", {"capture", "render"}));
    for (auto [key, flow] : {std::pair{"capture", Flow::capture}, std::pair{"render", Flow::render}}) {
      auto list = (*endpoints)->find(key);
      if (list == (*endpoints)->end()) continue;
      const std::string lw = at("endpoints", key);
      if (!list->is_array()) return bad(lw, "expected a list");
      for (size_t i = 0; i < list->size(); ++i) {
        const std::string ew = lw + "[" + std::to_string(i) + "]";
        auto e = read_endpoint((*list)[i], ew, flow);
        if (!e) return std::move(e).take_error();
        if (!ids.insert(e->id).second) return bad(at(ew, "id"), "another endpoint has the same id");
        scene.endpoints.push_back(std::move(*e));
      }
    }
  }
  std::set<std::string> of_flow[2];  // capture, render
  for (const Endpoint& e : scene.endpoints) of_flow[e.flow == Flow::capture ? 0 : 1].insert(e.id);
  auto defaults = object_at(top, "", "defaults");
  if (!defaults) return std::move(defaults).take_error();
  if (*defaults) {
    VESK_TRY(only_keys(**defaults, "defaults", {"capture", "render"}));
    for (auto [key, k] : {std::pair{"capture", 0}, std::pair{"render", 1}}) {
      auto v = (*defaults)->find(key);
      if (v == (*defaults)->end() || v->is_null()) continue;
      const std::string dw = at("defaults", key);
      if (!v->is_string()) return bad(dw, "expected a text");
      if (!of_flow[k].count(v->get<std::string>())) return bad(dw, std::string("names no ") + key + " endpoint");
      (k == 0 ? scene.default_capture : scene.default_render) = v->get<std::string>();
    }
  }
  if (auto events = top.find("events"); events != top.end()) {
    if (!events->is_array()) return bad("events", "expected a list");
    for (size_t i = 0; i < events->size(); ++i) {
      const std::string ew = "events[" + std::to_string(i) + "]";
      const json& v = (*events)[i];
      if (!v.is_object()) return bad(ew, "expected an object");
      VESK_TRY(only_keys(v, ew, {"at", "unplug", "plug", "silent", "stall", "for", "defaultOutput"}));
      auto at_sec = number_in(v, ew, "at", 0, 86400);
      if (!at_sec) return std::move(at_sec).take_error();
      const char* what = nullptr;
      for (const char* k : {"unplug", "plug", "silent", "stall", "defaultOutput"})
        if (v.contains(k)) {
          if (what) return bad(at(ew, k), std::string("an event does one thing; it already has `") + what + "`");
          what = k;
        }
      if (!what) return bad(ew, "says nothing to do");
      const std::string kw = at(ew, what);
      if (!v[what].is_string()) return bad(kw, "expected a text");
      const std::string id = v[what].get<std::string>();
      const auto e = std::find_if(scene.endpoints.begin(), scene.endpoints.end(), [&](const Endpoint& x) { return x.id == id; });
      if (e == scene.endpoints.end()) return bad(kw, "names no endpoint of the scene");
      const bool spans = std::string_view(what) == "silent" || std::string_view(what) == "stall";
      if (v.contains("for") != spans) return bad(at(ew, "for"), spans ? "missing" : "belongs to silent and stall only");
      SimSceneChange c;
      c.at = after_seconds(*at_sec);
      c.id = id;
      c.flow = e->flow;
      c.name = e->name;
      c.format = e->format;
      if (std::string_view(what) == "unplug") {
        c.kind = SimSceneChange::Kind::unplug;
      } else if (std::string_view(what) == "plug") {
        c.kind = SimSceneChange::Kind::plug;
        c.sound = sound_of(*e);
        const auto& named = e->flow == Flow::capture ? scene.default_capture : scene.default_render;
        c.is_default = named == id;
      } else if (std::string_view(what) == "defaultOutput") {
        if (e->flow != Flow::render) return bad(kw, "names no render endpoint");
        c.kind = SimSceneChange::Kind::default_output;
      } else {
        auto length = number_in(v, ew, "for", 0, 86400);
        if (!length) return std::move(length).take_error();
        c.kind = SimSceneChange::Kind::sound;
        c.sound = std::string_view(what) == "silent" ? SimSound::zeros() : SimSound::nothing();
        SimSceneChange back = c;
        back.at = after_seconds(*at_sec + *length);
        back.sound = sound_of(*e);
        scene.changes.push_back(c);
        scene.changes.push_back(back);
        continue;
      }
      scene.changes.push_back(c);
    }
    std::stable_sort(scene.changes.begin(), scene.changes.end(),
                     [](const SimSceneChange& a, const SimSceneChange& b) { return a.at < b.at; });
  }
  auto loopback = object_at(top, "", "processLoopback");
  if (!loopback) return std::move(loopback).take_error();
  if (*loopback) {
    auto tone = read_sound(**loopback, "processLoopback");
    if (!tone) return std::move(tone).take_error();
    scene.loopback_tone = *tone;
  }
  return scene;
}

}  // namespace

Status load_sim_scene(SimAudio& audio, std::string_view json_text, SimSceneChanges* changes) {
  const json top = json::parse(json_text, nullptr, false);
  if (top.is_discarded()) return fail("the scene is not JSON");
  auto scene = read_scene(top);
  if (!scene) return std::move(scene).take_error();
  if (!scene->changes.empty() && !changes) return bad("events", "nothing here plays them");
  // Read whole before anything is built, so a refused scene leaves the machine as it was.
  for (const Endpoint& e : scene->endpoints) {
    audio.add_endpoint(e.flow, e.id, e.name);
    audio.set_mix_format(e.id, e.format);
    if (e.tone) audio.set_sound(e.id, SimSound::tone({*e.tone}));
  }
  for (Role role : {Role::console, Role::communications}) {
    if (scene->default_capture) audio.set_default(Flow::capture, role, scene->default_capture);
    if (scene->default_render) audio.set_default(Flow::render, role, scene->default_render);
  }
  if (scene->loopback_tone)
    audio.set_process_loopback({.sound = {{Nanos(0), SimSound::tone({*scene->loopback_tone})}}});
  if (changes) *changes = std::move(scene->changes);
  return {};
}

void apply_sim_scene_change(SimAudio& audio, const SimSceneChange& c) {
  switch (c.kind) {
    case SimSceneChange::Kind::unplug:
      audio.remove_endpoint(c.id);
      break;
    case SimSceneChange::Kind::plug:
      audio.add_endpoint(c.flow, c.id, c.name);
      audio.set_mix_format(c.id, c.format);
      if (c.sound) audio.set_sound(c.id, *c.sound);
      if (c.is_default)
        for (Role role : {Role::console, Role::communications}) audio.set_default(c.flow, role, c.id);
      break;
    case SimSceneChange::Kind::sound:
      if (c.sound) audio.set_sound(c.id, *c.sound);
      break;
    case SimSceneChange::Kind::default_output:
      for (Role role : {Role::console, Role::communications}) audio.set_default(Flow::render, role, c.id);
      break;
  }
}

SimScenePlayer::SimScenePlayer(std::shared_ptr<SimAudio> audio, Clock& clock, SimSceneChanges changes)
    : parker_(std::make_shared<Parker>(clock)) {
  if (changes.empty()) return;
  const Nanos loaded = clock.instant();
  auto spawned = spawn_named("vesk-sim-scene", [audio, &clock, changes = std::move(changes), loaded,
                                                 stopping = stopping_, parker = parker_] {
    for (const SimSceneChange& c : changes) {
      for (;;) {
        if (stopping->load(std::memory_order_seq_cst)) return;
        const Nanos now = clock.instant();
        if (now >= loaded + c.at) break;
        parker->park_until(loaded + c.at);
      }
      apply_sim_scene_change(*audio, c);
    }
  });
  if (spawned) thread_ = std::move(*spawned);
}

SimScenePlayer::~SimScenePlayer() {
  stopping_->store(true, std::memory_order_seq_cst);
  parker_->unpark();
  if (thread_.joinable()) thread_.join();
}

Status load_sim_scene_file(SimAudio& audio, const std::filesystem::path& path, SimSceneChanges* changes) {
  auto file = File::open_read(path);
  if (!file) return fail(file.failure().message);
  std::string text;
  char buf[65536];
  for (;;) {
    auto n = file->read(std::span<char>(buf));
    if (!n) return fail(n.failure().message);
    if (*n == 0) break;
    // A scene is a few hundred bytes; anything of this size is not one.
    if (text.size() + *n > (1u << 20)) return fail("the file is larger than 1 MiB");
    text.append(buf, *n);
  }
  return load_sim_scene(audio, text, changes);
}

}  // namespace vesk::platform
