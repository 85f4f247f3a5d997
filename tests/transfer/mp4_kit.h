// A small kit that builds MP4 files box by box, for the sound-track tests and the fuzz seeds.
// `Movie` is a whole file with good defaults; a case changes the one field it is about.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::kit {

inline std::string be(uint64_t v, int width) {
  std::string out;
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}
inline std::string u16(uint16_t v) { return be(v, 2); }
inline std::string u32(uint32_t v) { return be(v, 4); }
inline std::string u64(uint64_t v) { return be(v, 8); }

inline std::string box(std::string_view type, std::string_view content) {
  return u32(static_cast<uint32_t>(content.size() + 8)) + std::string(type) + std::string(content);
}
// Version and flags, then the content.
inline std::string full_box(std::string_view type, uint8_t version, std::string_view content) {
  return box(type, std::string(1, static_cast<char>(version)) + std::string(3, '\0') + std::string(content));
}
// A box whose size field is 0: it runs to the end of what holds it.
inline std::string open_box(std::string_view type, std::string_view content) {
  return u32(0) + std::string(type) + std::string(content);
}
// A box with the 64-bit size form.
inline std::string large_box(std::string_view type, std::string_view content) {
  return u32(1) + std::string(type) + u64(content.size() + 16) + std::string(content);
}

// A decoder description: AAC-LC, 44100 Hz, two channels.
inline std::string esds() {
  return full_box("esds", 0,
                  std::string("\x03\x19\x00\x01\x00\x04\x11\x40\x15\x00\x00\x00\x00\x01\xf4\x00\x00\x01\xf4\x00"
                              "\x05\x02\x12\x10\x06\x01\x02",
                              27));
}

// The sound-description fields up to the rate: reserved, data reference, version, revision,
// vendor, channels, sample size, compression id, packet size, rate (16.16).
inline std::string sound_fields(uint16_t version, uint16_t channels, uint32_t rate) {
  return std::string(6, '\0') + u16(1) + u16(version) + u16(0) + u32(0) + u16(channels) + u16(16) + u16(0) +
         u16(0) + u32(rate << 16);
}
inline std::string mp4a_v0(uint16_t channels, uint32_t rate, std::string_view children) {
  return box("mp4a", sound_fields(0, channels, rate) + std::string(children));
}
inline std::string mp4a_v1(uint16_t channels, uint32_t rate, std::string_view children) {
  // samples per packet, bytes per packet, bytes per frame, bytes per sample
  return box("mp4a", sound_fields(1, channels, rate) + u32(1024) + u32(0) + u32(0) + u32(2) + std::string(children));
}
inline std::string mp4a_v2(uint32_t channels, double rate, std::string_view children) {
  uint64_t bits = 0;
  std::memcpy(&bits, &rate, sizeof bits);
  // size of struct, rate (f64), channels, 0x7F000000, bits per channel, flags, bytes per packet,
  // frames per packet
  return box("mp4a", sound_fields(2, 3, 1) + u32(72) + u64(bits) + u32(channels) +
                         u32(0x7F000000) + u32(16) + u32(0) + u32(0) + u32(1024) + std::string(children));
}

inline std::string stsd(const std::vector<std::string>& entries, std::optional<uint32_t> count = std::nullopt) {
  std::string content = u32(count.value_or(static_cast<uint32_t>(entries.size())));
  for (const auto& entry : entries) content += entry;
  return full_box("stsd", 0, content);
}
inline std::string stsz_table(const std::vector<uint32_t>& sizes) {
  std::string content = u32(0) + u32(static_cast<uint32_t>(sizes.size()));
  for (uint32_t size : sizes) content += u32(size);
  return full_box("stsz", 0, content);
}
inline std::string stsz_common(uint32_t size, uint32_t count) { return full_box("stsz", 0, u32(size) + u32(count)); }

struct Run {
  uint32_t first_chunk, samples_per_chunk;
};
inline std::string stsc(const std::vector<Run>& runs) {
  std::string content = u32(static_cast<uint32_t>(runs.size()));
  for (const Run& run : runs) content += u32(run.first_chunk) + u32(run.samples_per_chunk) + u32(1);
  return full_box("stsc", 0, content);
}
inline std::string stco(const std::vector<uint64_t>& offsets) {
  std::string content = u32(static_cast<uint32_t>(offsets.size()));
  for (uint64_t offset : offsets) content += u32(static_cast<uint32_t>(offset));
  return full_box("stco", 0, content);
}
inline std::string co64(const std::vector<uint64_t>& offsets) {
  std::string content = u32(static_cast<uint32_t>(offsets.size()));
  for (uint64_t offset : offsets) content += u64(offset);
  return full_box("co64", 0, content);
}
inline std::string stts(uint32_t samples, uint32_t delta) { return full_box("stts", 0, u32(1) + u32(samples) + u32(delta)); }

inline std::string mdhd_v0(uint32_t time_scale, uint32_t duration) {
  return full_box("mdhd", 0, u32(0) + u32(0) + u32(time_scale) + u32(duration) + u16(0x55C4) + u16(0));
}
inline std::string mdhd_v1(uint32_t time_scale, uint64_t duration) {
  return full_box("mdhd", 1, u64(0) + u64(0) + u32(time_scale) + u64(duration) + u16(0x55C4) + u16(0));
}
inline std::string hdlr(std::string_view handler) {
  return full_box("hdlr", 0, u32(0) + std::string(handler) + std::string(12, '\0') + "kit\0");
}
inline std::string tkhd(uint32_t track_id) {
  return full_box("tkhd", 0, u32(0) + u32(0) + u32(track_id) + u32(0) + u32(1000) + std::string(60, '\x11'));
}
inline std::string edts() { return box("edts", full_box("elst", 0, u32(1) + u32(1000) + u32(1024) + u32(0x00010000))); }
inline std::string mvhd() { return full_box("mvhd", 0, u32(0) + u32(0) + u32(1000) + u32(1000) + std::string(80, '\x22')); }

// One track. Empty box fields take the defaults of a good AAC track over the movie's chunks;
// `offsets` names the chunk-offset boxes to write ("stco", "co64", or both in order).
struct Track {
  std::string handler = "soun";
  std::string stsd;
  std::string stsz;
  std::string stsc;
  std::vector<std::string> offsets = {"stco"};
  std::string offset_box;  // written in place of `offsets` when set
  std::string mdhd;
  std::vector<std::string> before_mdia = {tkhd(1)};
  bool with_minf = true, with_stbl = true, with_stsd = true;
};

// The chunks' bytes lie in an `mdat` ahead of the `moov`, so their offsets are known first.
struct Movie {
  std::vector<std::string> chunks = {"aaaaabbbbbbb", "cccdddd", "eeeeeef"};
  std::vector<uint32_t> sample_sizes = {5, 7, 3, 4, 6, 1};
  std::vector<Track> tracks = {Track{}};
  std::vector<std::string> moov_extra;  // after the tracks
  std::vector<std::string> after_moov;  // whole top-level boxes
  bool with_mvhd = true;
  bool moov_open = false;               // the `moov` is last, with a size of 0
  std::string tail;                     // stray bytes at the very end

  size_t mdat_at() const { return ftyp().size(); }
  static std::string ftyp() { return box("ftyp", std::string("isom") + u32(512) + "isomiso2mp41"); }

  std::vector<uint64_t> chunk_offsets() const {
    std::vector<uint64_t> offsets;
    uint64_t at = mdat_at() + 8;
    for (const auto& chunk : chunks) {
      offsets.push_back(at);
      at += chunk.size();
    }
    return offsets;
  }

  std::string trak(const Track& t) const {
    std::string stbl = t.with_stsd ? (t.stsd.empty() ? stsd({mp4a_v0(2, 44100, esds())}) : t.stsd) : "";
    stbl += stts(static_cast<uint32_t>(sample_sizes.size()), 1024);
    stbl += t.stsc.empty() ? stsc({{1, 2}}) : t.stsc;
    stbl += t.stsz.empty() ? stsz_table(sample_sizes) : t.stsz;
    if (!t.offset_box.empty())
      stbl += t.offset_box;
    else
      for (const auto& kind : t.offsets) stbl += kind == "co64" ? co64(chunk_offsets()) : stco(chunk_offsets());
    std::string minf = full_box("smhd", 0, u32(0)) + box("dinf", full_box("dref", 0, u32(1) + full_box("url ", 0, "")));
    if (t.with_stbl) minf += box("stbl", stbl);
    std::string mdia = (t.mdhd.empty() ? mdhd_v0(44100, 6144) : t.mdhd) + hdlr(t.handler);
    if (t.with_minf) mdia += box("minf", minf);
    std::string content;
    for (const auto& b : t.before_mdia) content += b;
    return box("trak", content + box("mdia", mdia));
  }

  std::string moov() const {
    std::string content = with_mvhd ? mvhd() : "";
    for (const Track& t : tracks) content += trak(t);
    for (const auto& b : moov_extra) content += b;
    return moov_open ? open_box("moov", content) : box("moov", content);
  }

  std::string bytes() const {
    std::string data;
    for (const auto& chunk : chunks) data += chunk;
    std::string out = ftyp() + box("mdat", data);
    if (moov_open) return out + moov();
    out += moov();
    for (const auto& b : after_moov) out += b;
    return out + tail;
  }
};

}  // namespace vesk::kit
