// The drive on Windows is a named pipe: anything else VESK_DRIVE names is refused, with the
// reason, before anything is made.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/shell/drive.h"
#include "tests/platform/drive_rig.h"

namespace vesk::shell {
namespace {

using testing::DriveHost;

TEST(DrivePipe, RefusesANameThatIsNoPipesOfItsOwn) {
  DriveHost h;
  struct Row {
    std::wstring name;
    const char* error;
  };
  const Row rows[] = {
      {L"", "no path is given"},
      {L"C:\\Users\\me\\drive.sock", "it is not a named pipe's name (\\\\.\\pipe\\ and a name)"},
      {L"\\\\server\\pipe\\vesk", "it is not a named pipe's name (\\\\.\\pipe\\ and a name)"},
      {L"\\\\.\\pipe", "it is not a named pipe's name (\\\\.\\pipe\\ and a name)"},
      {L"\\\\.\\pipe\\", "the pipe has no name"},
      {L"\\\\.\\pipe\\vesk\\drive", "the pipe's name holds a backslash"},
      {L"\\\\.\\pipe\\" + std::wstring(250, L'x'), "the pipe's name is too long"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name.begin(), row.name.end()));
    auto drive = DriveSocket::open(*h.app, std::filesystem::path(row.name));
    ASSERT_FALSE(drive.ok());
    EXPECT_EQ(drive.error(), row.error);
  }
  // The prefix is the system's, whatever its case.
  auto drive = DriveSocket::open(*h.app, std::filesystem::path(L"\\\\.\\PIPE\\vesk-drive-case-" +
                                                               std::to_wstring(GetCurrentProcessId())));
  EXPECT_TRUE(drive.ok()) << drive.error();
}

}  // namespace
}  // namespace vesk::shell
