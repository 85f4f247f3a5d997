// drive_relay \\.\pipe\<name>: joins this program's standard input to a drive's named pipe and
// the pipe to its standard output, line by line, and ends when either side ends. A Linux
// process cannot open a pipe that Wine made, but it can start this under Wine and speak through
// its standard streams.
//
// Its standard input is a pipe. Exit codes: 0 when a side ended, 1 when no pipe answered
// within a minute, 2 for a wrong call.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// The drive appears once the program has started, which under Wine on a loaded machine takes
// seconds; a minute means it will not come.
constexpr ULONGLONG kWaitForPipeMs = 60'000;

// Writes all of `bytes` to a handle opened for overlapped calls.
bool write_overlapped(HANDLE h, HANDLE event, std::string_view bytes) {
  while (!bytes.empty()) {
    OVERLAPPED ov{};
    ov.hEvent = event;
    DWORD n = 0;
    if (!WriteFile(h, bytes.data(), DWORD(bytes.size()), nullptr, &ov) && GetLastError() != ERROR_IO_PENDING)
      return false;
    if (!GetOverlappedResult(h, &ov, &n, TRUE) || n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

bool write_plain(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD n = 0;
    if (!WriteFile(h, bytes.data(), DWORD(bytes.size()), &n, nullptr) || n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

HANDLE open_pipe(const std::wstring& name) {
  const ULONGLONG deadline = GetTickCount64() + kWaitForPipeMs;
  for (;;) {
    HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) return pipe;
    const DWORD code = GetLastError();
    if (GetTickCount64() >= deadline) return INVALID_HANDLE_VALUE;
    if (code == ERROR_PIPE_BUSY)
      WaitNamedPipeW(name.c_str(), 1000);
    else
      Sleep(50);
  }
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc != 2) {
    std::fprintf(stderr, "drive_relay: give the drive's pipe, \\\\.\\pipe\\<name>\n");
    return 2;
  }
  HANDLE pipe = open_pipe(argv[1]);
  LocalFree(argv);
  if (pipe == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "drive_relay: no pipe answered within a minute\n");
    return 1;
  }
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE sent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE read = CreateEventW(nullptr, TRUE, FALSE, nullptr);

  // Standard input to the pipe, a whole line at a time, on a thread of its own: reading the
  // standard input blocks.
  struct ToPipe {
    HANDLE in, pipe, sent;
    static DWORD WINAPI run(void* p) {
      auto* self = static_cast<ToPipe*>(p);
      std::string inbox;
      char buf[65536];
      for (;;) {
        DWORD n = 0;
        if (!ReadFile(self->in, buf, sizeof buf, &n, nullptr) || n == 0) return 0;
        inbox.append(buf, n);
        // Whole lines only: a half line is never left at the drive's end.
        const size_t end = inbox.rfind('\n');
        if (end == std::string::npos) continue;
        if (!write_overlapped(self->pipe, self->sent, std::string_view(inbox).substr(0, end + 1))) return 0;
        inbox.erase(0, end + 1);
      }
    }
  } job{in, pipe, sent};
  HANDLE to_pipe = CreateThread(nullptr, 0, &ToPipe::run, &job, 0, nullptr);
  if (!to_pipe) {
    std::fprintf(stderr, "drive_relay: no thread for the standard input\n");
    return 2;
  }

  // The pipe to standard output, as it comes, until the pipe or the standard input ends.
  char buf[65536];
  for (;;) {
    OVERLAPPED ov{};
    ov.hEvent = read;
    DWORD n = 0;
    if (!ReadFile(pipe, buf, sizeof buf, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING) break;
    HANDLE either[] = {read, to_pipe};
    if (WaitForMultipleObjects(2, either, FALSE, INFINITE) != WAIT_OBJECT_0) {
      CancelIoEx(pipe, &ov);
      GetOverlappedResult(pipe, &ov, &n, TRUE);
      break;
    }
    if (!GetOverlappedResult(pipe, &ov, &n, FALSE)) break;
    if (n > 0 && !write_plain(out, std::string_view(buf, n))) break;
  }
  // The thread still reading the standard input is woken to end too; a cancel that comes
  // before its read has begun is asked again. Where the system cannot wake that read (Wine's
  // reads of a Linux pipe), the thread ends with the standard input.
  while (WaitForSingleObject(to_pipe, 100) == WAIT_TIMEOUT) CancelSynchronousIo(to_pipe);
  CloseHandle(to_pipe);
  CloseHandle(pipe);
  CloseHandle(sent);
  CloseHandle(read);
  return 0;
}
