// A child program started by this one, whose standard output comes back through a pipe: the
// scan worker's child. Here it is posix_spawn and waitpid; on Windows CreateProcessW with no
// console window, WaitForSingleObject and TerminateProcess.
//
// The child gets nothing of the parent's open files but its three standard streams: input
// and error on the null device, output on the pipe's write end (on Windows the only handles
// inherited are those, named through PROC_THREAD_ATTRIBUTE_HANDLE_LIST).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace vesk::platform {

// This process's id, as the system numbers processes.
int64_t this_process_id();
// The program's own file; empty when the system does not say.
std::filesystem::path program_file();
// The program's arguments, its own name first, as UTF-8: here argv as it is; on Windows the
// wide command line (argv there is in the ANSI code page, which loses what it cannot hold).
std::vector<std::string> program_arguments(int argc, char** argv);
// A variable of this process's environment as UTF-8; empty when it is not set.
std::string environment_variable(const std::string& name);
// Makes standard output take its bytes as they are: on Windows a line end would otherwise
// reach it as CR LF.
void make_standard_output_binary();
// Whether a process with this id runs (a child that has ended and been waited for does not).
bool process_runs(int64_t pid);
// The variables that give a child `folder` as its temporary folder (and here its cache folder
// "cache" inside it), as each system's programs read them.
std::vector<std::pair<std::string, std::filesystem::path>> temp_folder_variables(const std::filesystem::path& folder);
// The exit code of a process that was killed (128 + SIGKILL, as shells report it; on Windows
// the code TerminateProcess is given).
inline constexpr int kKilledExit = 137;
// Ends this process at once, as a kill from outside would: nothing is flushed or run.
[[noreturn]] void kill_this_process();
// Sets a variable of this process's own environment, which its children inherit; an empty
// value removes it.
void set_environment_variable(const std::string& name, const std::string& value);

// The parent's end of a child's standard output; closes itself when it goes.
class OutputPipe {
 public:
  OutputPipe() = default;
  OutputPipe(OutputPipe&& other) noexcept;
  OutputPipe& operator=(OutputPipe&& other) noexcept;
  OutputPipe(const OutputPipe&) = delete;
  OutputPipe& operator=(const OutputPipe&) = delete;
  ~OutputPipe();

  bool is_open() const;
  // One read: the bytes read, 0 once every writer has closed its end.
  Result<size_t> read(std::span<char> into);
  void close();

 private:
  friend class ChildProcess;
  explicit OutputPipe(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = -1;  // a descriptor here, a HANDLE on Windows
};

struct ChildStart {
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program's own name
  // When set, the child's temporary folder is this one (`temp_folder_variables`).
  std::filesystem::path temp_folder;
  // Variables set in the child's environment over the parent's (NAME, value).
  std::vector<std::pair<std::string, std::string>> environment;
};

class ChildProcess {
 public:
  // Starts the child; its standard output is `output()`. The failure is the system's text.
  static Result<ChildProcess> start(const ChildStart& how);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child still running when its owner goes is ended and waited for: none outlives it.
  ~ChildProcess();

  int64_t id() const { return id_; }
  // The read end of the child's standard output, handed over once.
  OutputPipe take_output() { return std::move(output_); }
  // Without waiting: whether the child has ended (its exit status is not kept). A failure
  // is the system's text.
  Result<bool> has_ended();
  // Once it has ended: the code it exited with; kKilledExit when it was killed, -1 when it
  // was ended by another signal.
  int exit_code() const { return exit_code_; }
  // Waits until the child ends by itself; answers its exit code (as `exit_code`).
  int wait();
  // Ends the child at once and waits until it has.
  void kill_and_wait();

 private:
  ChildProcess() = default;
  void release();
  int64_t id_ = 0;
  intptr_t handle_ = -1;  // the process's HANDLE on Windows; unused here
  bool running_ = false;
  int exit_code_ = -1;
  OutputPipe output_;
};

// The Windows command line that hands `args` (program first) to a program whose start reads
// it as the C run time does (CommandLineToArgvW's rules): each argument quoted when it holds
// a space, a tab, a quote or nothing, with its backslashes doubled only before a quote.
std::string windows_command_line(const std::vector<std::string>& args);

}  // namespace vesk::platform
