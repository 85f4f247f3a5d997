#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "capture/day_model_engine.h"
#include "common/file.h"

namespace vesk::capture {
namespace {

namespace fs = std::filesystem;

// The engine is opened at run time: a missing library, or a file that is no library, is the
// classifier's own load failure with the system's reason, and nothing else of the program
// needs the library to start.
TEST(EngineLibrary, AMissingOrBrokenLibraryIsALoadFailure) {
  const fs::path dir = fs::temp_directory_path() / "vesk-engine-library";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "broken.lib") << "not a shared library";
  struct Case {
    const char* what;
    fs::path library;
  };
  const Case cases[] = {
      {"missing", dir / "absent" / "onnxruntime.lib"},
      {"not a library", dir / "broken.lib"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto opened = open_engine_library(c.library);
    ASSERT_FALSE(opened);
    const std::string prefix = "the inference engine could not be opened: ";
    EXPECT_EQ(opened.error().rfind(prefix, 0), 0u) << opened.error();
    EXPECT_GT(opened.error().size(), prefix.size()) << "the system's reason follows";
  }
  fs::remove_all(dir);
}

TEST(EngineLibrary, TheBuiltInPlaceServesTheEngine) {
  ASSERT_NE(SoundEngine::api(), nullptr);
  EXPECT_FALSE(SoundEngine::version().empty());
}

}  // namespace
}  // namespace vesk::capture
