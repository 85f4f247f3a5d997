// The fake ElevenLabs: the speech server on ElevenLabs' path. It refuses an upgrade whose query
// lacks what the service needs (400 naming the pair, 401 for the token), and reads every text
// frame back as an audio chunk, its base64 decoded (`Frame::audio`, `Frame::commit`).
#pragma once

#include "tests/peers/speech_server.h"

namespace vesk::peers {

class FakeElevenLabs : public FakeSpeechServer {
 public:
  explicit FakeElevenLabs(const TestCertificate* certificate = nullptr)
      : FakeSpeechServer(Dialect::elevenlabs, certificate) {}
};

}  // namespace vesk::peers
