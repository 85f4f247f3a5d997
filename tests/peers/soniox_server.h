// The fake Soniox: the speech server on Soniox's path, reading the upgrade and the frames as
// they come (the audio as binary frames).
#pragma once

#include "tests/peers/speech_server.h"

namespace vesk::peers {

class FakeSoniox : public FakeSpeechServer {
 public:
  explicit FakeSoniox(const TestCertificate* certificate = nullptr) : FakeSpeechServer(Dialect::soniox, certificate) {}
};

}  // namespace vesk::peers
