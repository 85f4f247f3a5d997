// Writes the stand-in sound model (see writer.h) as an ONNX file.
//
// Usage: sound_model <output.onnx>
#include <cstdio>
#include <fstream>

#include "tools/sound_model/writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sound_model <output.onnx>\n");
    return 2;
  }
  const auto bytes = vesk::tools::stand_in_model();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  out.close();
  return out ? 0 : 1;
}
