// The drive on Windows is a named pipe: anything else VESK_DRIVE names is refused, with the
// reason, before anything is made.
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/shell/drive.h"
#include "tests/platform/drive_rig.h"

namespace vesk::shell {
namespace {

using testing::DriveHost;
using testing::DrivePlace;

// The SID of the user this process runs as.
std::vector<BYTE> this_user() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size);
  const bool read = size && GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  if (!read) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

// The pipe's access list, as a tool that opens it reads it back: one entry, which admits this
// user, and nothing inherited. (Wine keeps the list but does not hold anyone to it: whether
// another user is turned away is seen on Windows only.)
TEST(DrivePipe, AdmitsThisUserAlone) {
  DrivePlace place;
  DriveHost h;
  auto drive = DriveSocket::open(*h.app, place.address("drive"));
  ASSERT_TRUE(drive.ok()) << drive.error();
  HANDLE tool = CreateFileW(place.address("drive").c_str(), GENERIC_READ | READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  ASSERT_NE(tool, INVALID_HANDLE_VALUE) << GetLastError();
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(tool, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor),
            DWORD(ERROR_SUCCESS));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  ASSERT_NE(dacl, nullptr) << "no list admits everyone";
  ASSERT_EQ(dacl->AceCount, 1);
  void* entry = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &entry));
  const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  const auto* sid = reinterpret_cast<const BYTE*>(&allowed->SidStart);
  const std::vector<BYTE> user = this_user();
  ASSERT_FALSE(user.empty());
  EXPECT_EQ(std::vector<BYTE>(sid, sid + GetLengthSid(const_cast<BYTE*>(sid))), user);
  LocalFree(descriptor);
  CloseHandle(tool);
  (*drive)->stop();
}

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
