/*
 * Starts a child program without a console window, hands its standard output back through a pipe
 * and follows it until it ends; smaller functions deal with this process's own path, arguments and
 * environment. ChildProcess::start prepares the environment block, the command line and the
 * inheritable handles, then gives the pipe's read end and the process handle to the object it
 * returns. After that running_ steers the calls: has_ended, wait and kill_and_wait clear it once
 * the child has ended and keep the result in exit_code_, and from then on they leave the process
 * handle alone.
 */
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <memory>

#include "common/file.h"
#include "platform/system/child_process.h"
#include "platform/windows_text.h"

namespace vesk::platform {

int64_t this_process_id() { return int64_t(GetCurrentProcessId()); }

std::filesystem::path program_file() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    if (n == 0) return {};
    // A truncated path returns the full buffer size, so only a smaller count proves the path
    // complete; otherwise the buffer grows from 260 to 520 units and so on.
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::string> program_arguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  // The parameters go unused: the wide command line keeps characters that the narrow arguments of
  // main may lose in the code page.
  wchar_t** wide_args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide_args) return args;
  for (int i = 0; i < count; ++i) args.push_back(path_text(std::filesystem::path(wide_args[i])));
  // The array and its strings are one allocation, so a single LocalFree releases them all.
  LocalFree(wide_args);
  return args;
}

std::string environment_variable(const std::string& name) {
  const wchar_t* v = _wgetenv(path_from_text(name).c_str());
  // An unset variable and an empty one both come back as empty text.
  return v ? path_text(std::filesystem::path(v)) : "";
}

void make_standard_output_binary() {
  // Text already buffered must go out under the old mode; after the switch "\n" is no longer
  // written as "\r\n".
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

bool process_runs(int64_t pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
  if (!process) return false;
  // A process object can outlast its process while someone holds a handle, so opening it is not
  // proof enough. The zero timeout makes this a poll: the handle is signalled once the process has
  // ended.
  const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return runs;
}

// GetTempPathW reads TMP first, then TEMP. Windows programs keep their caches under the
// profile's own folders, not under one a variable names.
std::vector<std::pair<std::string, std::filesystem::path>> temp_folder_variables(const std::filesystem::path& folder) {
  return {{"TMP", folder}, {"TEMP", folder}};
}

void kill_this_process() {
  // Ends the process at once, with no static destructors run and no C streams flushed.
  TerminateProcess(GetCurrentProcess(), kKilledExit);
  ExitProcess(kKilledExit);  // not reached
}

void set_environment_variable(const std::string& name, const std::string& value) {
  // Through the C run time, which keeps its own copy and passes the change to the system's.
  _wputenv_s(path_from_text(name).c_str(), path_from_text(value).c_str());
}

namespace {

HANDLE as_handle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
intptr_t from_handle(HANDLE h) { return reinterpret_cast<intptr_t>(h); }
constexpr intptr_t kNone = -1;  // INVALID_HANDLE_VALUE's value: no handle is held


std::string last_error_text() { return last_system_error().message; }

struct HandleCloser {
  HANDLE h = nullptr;
  ~HandleCloser() {
    // Both empty forms are skipped, since CreateFileW reports failure as INVALID_HANDLE_VALUE
    // rather than null.
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

bool same_name(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return std::towupper(x) == std::towupper(y); });
}

// The parent's environment with `set` over it, as the sorted block CreateProcessW takes.
// Names are compared without regard to case, as Windows compares them.
std::wstring child_environment(const std::vector<std::pair<std::wstring, std::wstring>>& set) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
      const std::wstring_view entry(e);
      // Entries that begin with "=" are the system's own (a drive's current folder).
      const size_t eq = entry.find(L'=', 1);
      // The search starts at index 1, so "=C:=C:\work" yields the name "=C:" instead of an empty
      // one.
      const std::wstring_view name = entry.substr(0, eq);
      bool replaced = false;
      // An inherited entry that `set` names is dropped, so "Path" from the parent does not stand
      // beside a given "PATH".
      for (const auto& s : set) replaced = replaced || same_name(name, s.first);
      if (!replaced) entries.emplace_back(entry);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : set) entries.push_back(name + L"=" + value);
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
      return std::towupper(x) < std::towupper(y);
    });
  });
  std::wstring block;
  for (const auto& e : entries) {
    block += e;
    block.push_back(L'\0');
  }
  // An extra NUL closes the block: A=1 and B=2 become "A=1\0B=2\0\0".
  block.push_back(L'\0');
  return block;
}

}  // namespace

// The source is left at kNone, so its destructor does not close the handle that moved here.
OutputPipe::OutputPipe(OutputPipe&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

OutputPipe& OutputPipe::operator=(OutputPipe&& other) noexcept {
  // Without this check a self-move would close the very handle it is meant to keep.
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

OutputPipe::~OutputPipe() { close(); }

bool OutputPipe::is_open() const { return handle_ != kNone; }

Result<size_t> OutputPipe::read(std::span<char> into) {
  DWORD got = 0;
  // ReadFile counts in a DWORD, so a 4 GiB span would wrap to 0; the 1 GiB cap prevents that. A
  // call may return less than asked for, so callers read repeatedly until the end.
  const DWORD want = DWORD(std::min<size_t>(into.size(), 1u << 30));
  if (ReadFile(as_handle(handle_), into.data(), want, &got, nullptr)) return size_t(got);
  // Every writer has closed its end: that is the end of the output.
  if (GetLastError() == ERROR_BROKEN_PIPE) return size_t(0);
  return fail(last_error_text());
}

void OutputPipe::close() {
  if (handle_ != kNone) CloseHandle(as_handle(std::exchange(handle_, kNone)));
}

Result<ChildProcess> ChildProcess::start(const ChildStart& how) {
  std::vector<std::pair<std::wstring, std::wstring>> set;
  for (const auto& [name, value] : how.environment) set.emplace_back(wide(name), wide(value));
  if (!how.temp_folder.empty())
    for (const auto& [name, folder] : temp_folder_variables(how.temp_folder)) set.emplace_back(wide(name), folder.native());
  std::wstring env = child_environment(set);

  // The program's own path goes first because a child expects its arguments to begin after
  // argv[0].
  std::vector<std::string> arg_text{path_text(how.program)};
  arg_text.insert(arg_text.end(), how.args.begin(), how.args.end());
  std::wstring command_line = wide(windows_command_line(arg_text));

  // The pipe's ends are made private to this process; only the write end is made
  // inheritable, and only the handles named below reach the child.
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, nullptr, 0)) return fail(last_error_text());
  // Closes this process's copy of the write end when start returns. If it stayed open, the pipe
  // would still have a writer after the child ended, and OutputPipe::read would wait forever
  // instead of reporting the end.
  HandleCloser write_closer{write_end};
  OutputPipe output(from_handle(read_end));
  if (!SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return fail(last_error_text());
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HandleCloser null_in{CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                   OPEN_EXISTING, 0, nullptr)};
  HandleCloser null_err{CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                    OPEN_EXISTING, 0, nullptr)};
  if (null_in.h == INVALID_HANDLE_VALUE || null_err.h == INVALID_HANDLE_VALUE) return fail(last_error_text());

  // The attribute list keeps a pointer to this array, not a copy, so the array must stay alive
  // until the process is created. Each handle in it must also be inheritable.
  HANDLE inherited[] = {null_in.h, write_end, null_err.h};
  SIZE_T list_bytes = 0;
  // This first call is expected to fail; it only reports the number of bytes the list needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_bytes);
  auto list_memory = std::make_unique<unsigned char[]>(list_bytes);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.get());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &list_bytes)) return fail(last_error_text());
  struct ListDeleter {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListDeleter() { DeleteProcThreadAttributeList(list); }
  } list_deleter{list};
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                 nullptr))
    return fail(last_error_text());

  STARTUPINFOEXW startup{};
  // The size is that of the extended structure, matching EXTENDED_STARTUPINFO_PRESENT below.
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_in.h;
  startup.StartupInfo.hStdOutput = write_end;
  startup.StartupInfo.hStdError = null_err.h;
  startup.lpAttributeList = list;
  PROCESS_INFORMATION info{};
  const std::wstring program = how.program.native();
  // Inheritance must be TRUE for the handle list to take effect; the list then narrows it to the
  // three named handles. The command line is passed as a writable buffer because CreateProcessW
  // may modify it.
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, env.data(),
                      nullptr, &startup.StartupInfo, &info))
    return fail(last_error_text());
  // Closing the thread handle does not affect the running thread; only the process handle is
  // needed later.
  CloseHandle(info.hThread);

  ChildProcess child;
  child.id_ = int64_t(info.dwProcessId);
  child.handle_ = from_handle(info.hProcess);
  child.running_ = true;
  child.output_ = std::move(output);
  return child;
}

void ChildProcess::release() {
  // The kill comes first because it needs the process handle that is closed below. Both closes
  // leave kNone behind, so a second release does nothing.
  if (running_) kill_and_wait();
  output_.close();
  if (handle_ != kNone) CloseHandle(as_handle(std::exchange(handle_, kNone)));
}

Result<bool> ChildProcess::has_ended() {
  if (!running_) return true;
  switch (WaitForSingleObject(as_handle(handle_), 0)) {
    case WAIT_OBJECT_0: {
      running_ = false;
      DWORD code = 0;
      // -1 stands for an exit code that could not be read.
      exit_code_ = GetExitCodeProcess(as_handle(handle_), &code) ? int(code) : -1;
      return true;
    }
    case WAIT_TIMEOUT:
      return false;
    default:
      // running_ stays set after a failed wait, so the child can still be asked about or killed.
      return fail(last_error_text());
  }
}

int ChildProcess::wait() {
  if (!running_) return exit_code_;
  // Nothing here reads output_, so a child blocked on a full pipe would never end; drain the
  // output before waiting.
  WaitForSingleObject(as_handle(handle_), INFINITE);
  running_ = false;
  DWORD code = 0;
  exit_code_ = GetExitCodeProcess(as_handle(handle_), &code) ? int(code) : -1;
  return exit_code_;
}

void ChildProcess::kill_and_wait() {
  if (!running_) return;
  TerminateProcess(as_handle(handle_), kKilledExit);
  // TerminateProcess only starts the ending, so the wait is what guarantees the child is gone on
  // return.
  WaitForSingleObject(as_handle(handle_), INFINITE);
  running_ = false;
  exit_code_ = kKilledExit;
}

}  // namespace vesk::platform
