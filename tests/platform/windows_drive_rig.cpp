// The drive's test rig on Windows: pipe names of this run's own, and a named-pipe tool.
#include <windows.h>

#include <chrono>

#include "common/random.h"
#include "tests/platform/drive_rig.h"

namespace vesk::shell::testing {

DrivePlace::DrivePlace() {
  uint8_t random[6] = {};
  (void)random_bytes(random);
  std::wstring name = L"\\\\.\\pipe\\vesk-drive-test-" + std::to_wstring(GetCurrentProcessId()) + L"-";
  for (uint8_t b : random) name += L"0123456789abcdef"[b % 16];
  root_ = name;
}

DrivePlace::~DrivePlace() = default;

std::filesystem::path DrivePlace::address(const std::string& name) const {
  return std::filesystem::path(root_.native() + L"-" + std::wstring(name.begin(), name.end()));
}

namespace {

class PipeClient final : public DriveClient {
 public:
  explicit PipeClient(HANDLE pipe) : pipe_(pipe) {}
  ~PipeClient() override { CloseHandle(pipe_); }
  bool send(std::string_view text) override {
    while (!text.empty()) {
      DWORD n = 0;
      if (!WriteFile(pipe_, text.data(), DWORD(text.size()), &n, nullptr) || n == 0) return false;
      text.remove_prefix(n);
    }
    return true;
  }
  // Looks for bytes every millisecond or so: a pipe has no wait for readable data.
  std::optional<std::string> receive(int ms) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      DWORD available = 0;
      if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr)) return std::nullopt;
      if (available > 0) {
        std::string out(available, '\0');
        DWORD n = 0;
        if (!ReadFile(pipe_, out.data(), available, &n, nullptr)) return std::nullopt;
        out.resize(n);
        return out;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::string();
      Sleep(1);
    }
  }

 private:
  HANDLE pipe_;
};

}  // namespace

std::unique_ptr<DriveClient> DriveClient::connect(const std::filesystem::path& address) {
  // Every instance may be busy for a moment while the drive makes the next one.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    HANDLE pipe = CreateFileW(address.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) return std::make_unique<PipeClient>(pipe);
    if (GetLastError() != ERROR_PIPE_BUSY || std::chrono::steady_clock::now() >= deadline) return nullptr;
    WaitNamedPipeW(address.c_str(), 1000);
  }
}

}  // namespace vesk::shell::testing
