/*
 * Starts and ends child processes on Linux and answers questions about this process and its
 * environment. A child's standard output comes back through a pipe, while its input and error
 * output go to /dev/null. running_ stays true until waitpid has collected the child; has_ended(),
 * wait() and kill_and_wait() each clear it and store the exit code, and once it is cleared none of
 * them touches the process id again, which the system may have given to another process.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/system/child_process.h"

extern char** environ;

namespace vesk::platform {

int64_t this_process_id() { return ::getpid(); }

std::filesystem::path program_file() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return self;
}

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

// An unset variable and an empty one both answer "".
std::string environment_variable(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

void make_standard_output_binary() {}

// Signal 0 only checks the target; zero and negative ids are kept out because kill() takes them
// for process groups.
bool process_runs(int64_t pid) { return pid > 0 && ::kill(pid_t(pid), 0) == 0; }

std::vector<std::pair<std::string, std::filesystem::path>> temp_folder_variables(const std::filesystem::path& folder) {
  return {{"TMPDIR", folder}, {"XDG_CACHE_HOME", folder / "cache"}};
}

void kill_this_process() {
  ::raise(SIGKILL);
  ::_exit(kKilledExit);  // not reached: SIGKILL cannot be caught
}

// An empty value removes the variable, so it cannot be set to empty here.
void set_environment_variable(const std::string& name, const std::string& value) {
  if (value.empty())
    ::unsetenv(name.c_str());
  else
    ::setenv(name.c_str(), value.c_str(), 1);
}

OutputPipe::OutputPipe(OutputPipe&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

OutputPipe& OutputPipe::operator=(OutputPipe&& other) noexcept {
  // Without this check, moving a pipe onto itself would close its own descriptor.
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

OutputPipe::~OutputPipe() { close(); }

bool OutputPipe::is_open() const { return handle_ >= 0; }

// Blocks until there is output; 0 means the end of it, once every write end is closed. A read
// broken off by a signal is tried again.
Result<size_t> OutputPipe::read(std::span<char> into) {
  for (;;) {
    const ssize_t n = ::read(int(handle_), into.data(), into.size());
    if (n >= 0) return size_t(n);
    if (errno != EINTR) return fail(std::strerror(errno));
  }
}

void OutputPipe::close() {
  if (handle_ >= 0) ::close(int(std::exchange(handle_, -1)));
}

namespace {

// The parent's environment with `set` over it.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    // The '=' must follow the name directly: setting "TMP" drops "TMP=/a" but keeps "TMPDIR=/a".
    for (const auto& [name, value] : set)
      replaced = replaced || (entry.starts_with(name) && entry.size() > name.size() && entry[name.size()] == '=');
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : set) env.push_back(name + "=" + value);
  return env;
}

int exit_code_of(int status) {
  // An exit with 3 gives 3, a death by SIGKILL gives kKilledExit, and one by another signal, such
  // as SIGTERM, gives -1.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return kKilledExit;
  return -1;
}

}  // namespace

Result<ChildProcess> ChildProcess::start(const ChildStart& how) {
  std::vector<std::pair<std::string, std::string>> set = how.environment;
  if (!how.temp_folder.empty())
    for (const auto& [name, folder] : temp_folder_variables(how.temp_folder)) set.emplace_back(name, folder.native());
  std::vector<std::string> env_text = child_environment(set);
  std::vector<char*> env;
  // Pointers are taken only once the strings are complete, since a growing vector would move them;
  // both vectors must outlive posix_spawn.
  for (auto& entry : env_text) env.push_back(entry.data());
  env.push_back(nullptr);
  std::vector<std::string> arg_text{how.program.string()};
  arg_text.insert(arg_text.end(), how.args.begin(), how.args.end());
  std::vector<char*> args;
  for (auto& a : arg_text) args.push_back(a.data());
  args.push_back(nullptr);

  int fds[2];
  // Close-on-exec keeps both ends out of other children; the copy that dup2 puts on descriptor 1
  // does not inherit the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The program's own files are close-on-exec; this also keeps back what it was handed by
  // whoever started it.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  // posix_spawn returns its error number and need not set errno. Afterwards the parent drops its
  // write end, or read() would never see the end of the output.
  const int spawned = posix_spawn(&pid, how.program.c_str(), &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return fail(std::strerror(spawned));
  }
  ChildProcess child;
  child.id_ = pid;
  child.running_ = true;
  child.output_ = OutputPipe(fds[0]);
  return child;
}

void ChildProcess::release() {
  if (running_) kill_and_wait();
  output_.close();
}

Result<bool> ChildProcess::has_ended() {
  if (!running_) return true;
  for (;;) {
    int status = 0;
    // WNOHANG answers 0 while the child still runs.
    const pid_t r = ::waitpid(pid_t(id_), &status, WNOHANG);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail(std::strerror(errno));
    if (r == 0) return false;
    running_ = false;
    exit_code_ = exit_code_of(status);
    return true;
  }
}

// A child that fills the pipe blocks until someone reads it, so its output should be drained
// before waiting here.
int ChildProcess::wait() {
  if (!running_) return exit_code_;
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_t(id_), &status, 0)) < 0 && errno == EINTR) {
  }
  running_ = false;
  exit_code_ = r < 0 ? -1 : exit_code_of(status);
  return exit_code_;
}

// An ended child keeps its id until waitpid collects it, so the signal cannot reach another
// process. The code is kKilledExit even if the child ended by itself just before.
void ChildProcess::kill_and_wait() {
  if (!running_) return;
  ::kill(pid_t(id_), SIGKILL);
  int status = 0;
  while (::waitpid(pid_t(id_), &status, 0) < 0 && errno == EINTR) {
  }
  running_ = false;
  exit_code_ = kKilledExit;
}

}  // namespace vesk::platform
