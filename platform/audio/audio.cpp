/*
 * Fills in wave format descriptions and gives the audio interfaces their default answers. Apart
 * from the process id, the virtual methods defined here fail with kNotImplemented, so an
 * implementation overrides just the facilities it offers.
 */
#include "platform/audio/audio.h"

#include "platform/system/child_process.h"

namespace vesk::platform {
namespace {

WinFailure not_implemented() { return WinFailure{kNotImplemented, "Not implemented"}; }

}  // namespace

WaveFormat float_format(uint16_t channels, uint32_t rate) {
  WaveFormat f;
  f.channels = channels;
  f.rate = rate;
  // Four bytes per 32-bit sample; the byte rate below builds on this, so stereo at 48000 gives 8
  // and 384000. Tag, bits and sub-format keep the struct's float defaults.
  f.block_align = static_cast<uint16_t>(channels * 4);
  f.bytes_per_second = rate * f.block_align;
  // Mono is placed at the front centre, stereo at front left and right; other counts name no
  // speaker positions.
  f.channel_mask = channels == 1 ? 4 : (channels == 2 ? 3 : 0);
  return f;
}

WaveFormat pcm_format(uint16_t channels, uint32_t rate, uint16_t bits) {
  WaveFormat f;
  f.tag = kFormatPcm;
  f.channels = channels;
  f.rate = rate;
  f.bits = bits;
  f.valid_bits = bits;
  f.block_align = static_cast<uint16_t>(channels * bits / 8);
  f.bytes_per_second = rate * f.block_align;
  // The struct's defaults describe the extensible form, so its extra fields are cleared for a
  // plain header.
  f.extra_size = 0;
  f.channel_mask = 0;
  f.sub_format = SubFormat::none;
  return f;
}

WinResult<std::shared_ptr<AudioClient>> AudioEndpoint::activate_client() { return not_implemented(); }
WinResult<bool> AudioEndpoint::muted() { return not_implemented(); }
WinResult<std::unique_ptr<AudioSessionEnumerator>> AudioEndpoint::sessions() { return not_implemented(); }
WinResult<std::shared_ptr<AudioEvent>> AudioSystem::create_event() { return not_implemented(); }
WinResult<std::shared_ptr<AudioActivation>> AudioSystem::activate_audio_interface(const std::string&,
                                                                                  std::span<const uint8_t>,
                                                                                  std::shared_ptr<AudioEvent>) {
  return not_implemented();
}
uint32_t AudioSystem::current_process_id() const { return static_cast<uint32_t>(this_process_id()); }

}  // namespace vesk::platform
