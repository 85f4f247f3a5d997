// The drive on Windows: a named pipe (\\.\pipe\…) that only this user may open, never one
// shared with a program that made the name first, and never reached from another computer.
// One instance waits for the next tool while every connected one is read; the lines are the
// same as the Unix socket's.
#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/file.h"
#include "common/threads.h"
#include "platform/shell/drive.h"
#include "platform/shell/drive_lines.h"

namespace vesk::shell {
namespace {

constexpr std::wstring_view kPipePrefix = L"\\\\.\\pipe\\";
// The system takes pipe names up to 256 characters, the prefix included.
constexpr size_t kPipeNameLimit = 256;
constexpr DWORD kPipeBuffer = 65536;
// Instances of the name at once: the waiting one and the connected tools. With the wake
// event they stay within what one wait can watch (MAXIMUM_WAIT_OBJECTS).
constexpr DWORD kInstances = 32;
// A tool that stops reading holds an answer back for this long, never for good.
constexpr DWORD kWriteLimitMs = 2000;
// Wine sets an overlapped call's event a moment before it writes the call's result; the wait
// for a connect's result bridges that moment (Windows has written it before the event).
constexpr DWORD kConnectSettleMs = 1000;

std::string system_text() { return system_message(GetLastError()); }

// Why `name` cannot be a drive's pipe; empty when it can.
std::string pipe_name_refusal(const std::wstring& name) {
  if (name.empty()) return "no path is given";
  const bool prefixed = name.size() >= kPipePrefix.size() &&
                        CompareStringOrdinal(name.data(), int(kPipePrefix.size()), kPipePrefix.data(),
                                             int(kPipePrefix.size()), TRUE) == CSTR_EQUAL;
  if (!prefixed) return "it is not a named pipe's name (\\\\.\\pipe\\ and a name)";
  const std::wstring_view rest = std::wstring_view(name).substr(kPipePrefix.size());
  if (rest.empty()) return "the pipe has no name";
  if (rest.find(L'\\') != std::wstring_view::npos) return "the pipe's name holds a backslash";
  if (name.size() > kPipeNameLimit) return "the pipe's name is too long";
  return "";
}

// A security descriptor whose only entry admits the user this process runs as.
Result<PSECURITY_DESCRIPTOR> only_this_user() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return fail("its owner: " + system_text());
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size ? size : 1);
  const bool read = GetTokenInformation(token, TokenUser, user.data(), size, &size);
  const std::string why = read ? "" : system_text();
  CloseHandle(token);
  if (!read) return fail("its owner: " + why);
  wchar_t* sid = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid))
    return fail("its owner: " + system_text());
  // Protected, so nothing is inherited; generic all for the user, nobody else.
  const std::wstring text = L"D:P(A;;GA;;;" + std::wstring(sid) + L")";
  LocalFree(sid);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return fail("its access: " + system_text());
  return descriptor;
}

// Whether a pipe of that name exists, whoever made it: a wait for one answers "not found" only
// when there is none.
bool pipe_exists(const std::wstring& name) {
  return WaitNamedPipeW(name.c_str(), 1) || GetLastError() != ERROR_FILE_NOT_FOUND;
}

// A manual-reset event, as overlapped calls want.
HANDLE make_event() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

// Waits for an overlapped call on `pipe` that may still run, after asking it to end.
void cancel_and_wait(HANDLE pipe, OVERLAPPED& ov) {
  if (CancelIoEx(pipe, &ov) || GetLastError() != ERROR_NOT_FOUND) {
    DWORD ignored = 0;
    GetOverlappedResult(pipe, &ov, &ignored, TRUE);
  }
}

// A connected tool's pipe instance: written by whichever thread ends a command, closed by the
// reader once its own read has ended (DriveConnection keeps the two apart).
class PipeChannel final : public DriveChannel {
 public:
  PipeChannel(HANDLE pipe, HANDLE written) : pipe_(pipe), written_(written) {}
  ~PipeChannel() override { close(); }

  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const DWORD chunk = DWORD(std::min<size_t>(bytes.size(), 1u << 20));
      OVERLAPPED ov{};
      ov.hEvent = written_;
      DWORD n = 0;
      if (!WriteFile(pipe_, bytes.data(), chunk, nullptr, &ov)) {
        if (GetLastError() != ERROR_IO_PENDING) return false;
        if (WaitForSingleObject(written_, kWriteLimitMs) != WAIT_OBJECT_0) {
          cancel_and_wait(pipe_, ov);
          return false;
        }
      }
      if (!GetOverlappedResult(pipe_, &ov, &n, FALSE) || n == 0) return false;
      bytes.remove_prefix(n);
    }
    return true;
  }

  void close() override {
    if (pipe_ != INVALID_HANDLE_VALUE) {
      // The tool reads what was already sent, then finds the pipe's end.
      CloseHandle(pipe_);
      CloseHandle(written_);
    }
    pipe_ = written_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE pipe_;
  HANDLE written_;
};

// A connected instance as the reader sees it: its pending read and the lines it carries. It
// stays where it was made while a read is pending, which holds its address.
struct Reading {
  HANDLE pipe = INVALID_HANDLE_VALUE;  // owned by the connection's channel
  HANDLE done = nullptr;
  OVERLAPPED ov{};
  std::vector<char> buffer = std::vector<char>(kPipeBuffer);
  std::shared_ptr<DriveConnection> connection;

  // Starts the next read; false when the tool has gone.
  bool start() {
    ov = OVERLAPPED{};
    ov.hEvent = done;
    if (ReadFile(pipe, buffer.data(), DWORD(buffer.size()), nullptr, &ov)) return true;  // the event is set
    return GetLastError() == ERROR_IO_PENDING;
  }
  // Takes what the finished read brought and starts the next; false when it is to be closed.
  bool finish() {
    DWORD n = 0;
    if (!GetOverlappedResult(pipe, &ov, &n, FALSE)) return false;
    if (n > 0 && !connection->take(std::string_view(buffer.data(), n))) return false;
    return start();
  }
  void end() {
    cancel_and_wait(pipe, ov);
    CloseHandle(done);
    connection->close();
  }
};

}  // namespace

struct DriveSocket::Shared {
  App* app = nullptr;
  std::string window;
  std::wstring name;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  HANDLE wake = nullptr;
  // The instance that waits for the next tool; INVALID_HANDLE_VALUE while none can be made.
  HANDLE waiting = INVALID_HANDLE_VALUE;
  HANDLE arrived = nullptr;
  OVERLAPPED connect{};
  NamedThread thread;
  std::vector<std::unique_ptr<Reading>> readings;  // the thread's own

  HANDLE make_instance(bool first) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    return CreateNamedPipeW(name.c_str(), open_mode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                            kInstances, kPipeBuffer, kPipeBuffer, 0, &attributes);
  }

  // Lets `waiting` wait for a tool; `arrived` is set when one came.
  bool listen() {
    connect = OVERLAPPED{};
    connect.hEvent = arrived;
    ResetEvent(arrived);
    if (ConnectNamedPipe(waiting, &connect)) return SetEvent(arrived);
    const DWORD code = GetLastError();
    if (code == ERROR_PIPE_CONNECTED) return SetEvent(arrived);
    return code == ERROR_IO_PENDING;
  }

  // A new waiting instance, while there is room for one.
  void wait_for_next() {
    if (waiting != INVALID_HANDLE_VALUE || readings.size() + 1 >= kInstances) return;
    // With none of ours left the name has gone, and another's may have taken it: that one is
    // never joined, and the drive takes no more tools.
    const bool first = readings.empty();
    if (first && pipe_exists(name)) return;
    waiting = make_instance(first);
    if (waiting == INVALID_HANDLE_VALUE) return;
    if (!listen()) drop_waiting();
  }

  void drop_waiting() {
    if (waiting == INVALID_HANDLE_VALUE) return;
    cancel_and_wait(waiting, connect);
    CloseHandle(waiting);
    waiting = INVALID_HANDLE_VALUE;
  }

  // What the waiting instance's connect came to once its event is set: a tool, a failure (a
  // tool that came and went), or nothing yet.
  enum class Connect { arrived, failed, not_yet };
  Connect connect_result() {
    DWORD ignored = 0;
    if (GetOverlappedResultEx(waiting, &connect, &ignored, kConnectSettleMs, FALSE)) return Connect::arrived;
    const DWORD code = GetLastError();
    if (code == ERROR_PIPE_CONNECTED) return Connect::arrived;
    if (code == ERROR_IO_INCOMPLETE || code == WAIT_TIMEOUT) return Connect::not_yet;
    return Connect::failed;
  }

  // The waiting instance has a tool: it becomes that tool's connection.
  void accept_one() {
    HANDLE pipe = std::exchange(waiting, INVALID_HANDLE_VALUE);
    HANDLE written = make_event();
    HANDLE done = written ? make_event() : nullptr;
    if (!done) {
      if (written) CloseHandle(written);
      CloseHandle(pipe);
      return;
    }
    auto r = std::make_unique<Reading>();
    r->pipe = pipe;
    r->done = done;
    r->connection = std::make_shared<DriveConnection>(*app, window, std::make_unique<PipeChannel>(pipe, written));
    if (!r->start()) {
      r->end();
      return;
    }
    readings.push_back(std::move(r));
  }

  // Serves the waiting instance whose event is set: a tool becomes a connection; a failed
  // connect gives its place to a new instance. An event that came without any result keeps the
  // instance, whose tool must not be closed, and is waited for again.
  void serve_arrival() {
    switch (connect_result()) {
      case Connect::arrived:
        accept_one();
        return;
      case Connect::failed:
        drop_waiting();
        return;
      case Connect::not_yet:
        ResetEvent(arrived);
        return;
    }
  }

  static bool signaled(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

  void loop() {
    for (;;) {
      wait_for_next();
      std::vector<HANDLE> handles{wake};
      if (waiting != INVALID_HANDLE_VALUE) handles.push_back(arrived);
      for (const auto& r : readings) handles.push_back(r->done);
      if (WaitForMultipleObjects(DWORD(handles.size()), handles.data(), FALSE, INFINITE) == WAIT_FAILED) break;
      if (signaled(wake)) break;
      // Every connection whose read ended is served, not only the first one the wait named.
      std::vector<std::unique_ptr<Reading>> kept;
      for (auto& r : readings) {
        if (!signaled(r->done) || r->finish()) {
          kept.push_back(std::move(r));
          continue;
        }
        r->end();
      }
      readings = std::move(kept);
      if (waiting != INVALID_HANDLE_VALUE && signaled(arrived)) serve_arrival();
    }
    for (auto& r : readings) r->end();
    readings.clear();
    drop_waiting();
  }

  void release() {
    if (waiting != INVALID_HANDLE_VALUE) CloseHandle(waiting);
    waiting = INVALID_HANDLE_VALUE;
    if (wake) CloseHandle(wake);
    if (arrived) CloseHandle(arrived);
    wake = arrived = nullptr;
    if (descriptor) LocalFree(descriptor);
    descriptor = nullptr;
  }
};

Result<std::unique_ptr<DriveSocket>> DriveSocket::open(App& app, const std::filesystem::path& path, std::string window) {
  if (std::string why = pipe_name_refusal(path.native()); !why.empty()) return fail(why);
  auto shared = std::make_shared<Shared>();
  shared->app = &app;
  shared->window = std::move(window);
  shared->name = path.native();
  auto undo = [&](std::string why) {
    shared->release();
    return fail(std::move(why));
  };
  auto descriptor = only_this_user();
  if (!descriptor) return fail(descriptor.error());
  shared->descriptor = *descriptor;
  shared->wake = make_event();
  shared->arrived = make_event();
  if (!shared->wake || !shared->arrived) return undo(system_text());
  // The system refuses a first instance of a name that is taken; the look beforehand also
  // holds where that flag is not kept (Wine), short of another maker at the same moment.
  if (pipe_exists(shared->name)) return undo("something is there already");
  shared->waiting = shared->make_instance(true);
  if (shared->waiting == INVALID_HANDLE_VALUE) {
    // A name that is taken answers "access denied" to a first instance, whoever holds it.
    const DWORD code = GetLastError();
    return undo(code == ERROR_ACCESS_DENIED || code == ERROR_PIPE_BUSY ? "something is there already"
                                                                        : system_message(code));
  }
  if (!shared->listen()) return undo(system_text());
  auto t = spawn_named("vesk-drive", [s = shared.get()] { s->loop(); });
  if (!t) return undo(t.error());
  shared->thread = std::move(*t);
  std::unique_ptr<DriveSocket> out(new DriveSocket());
  out->shared_ = std::move(shared);
  return out;
}

DriveSocket::~DriveSocket() { stop(); }

void DriveSocket::stop() {
  if (!shared_ || !shared_->thread.joinable()) return;
  SetEvent(shared_->wake);
  shared_->thread.join();
  shared_->release();
}

const char* const kDriveKind = "named pipe";

}  // namespace vesk::shell
