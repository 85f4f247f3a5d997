#include "platform/system/opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>

extern char** environ;

namespace vesk::platform {
namespace {

class SystemOpener final : public Opener {
 public:
  // A failure never repeats the address: a sign-in address carries its state and proof, and the
  // text reaches the page.
  Status open(const std::string& url) override {
    // xdg-open opens files and starts programs as readily as it shows a page, and would take an
    // address beginning with "-" for an option of its own.
    if (!opener_may_open(url)) return fail(kOpenerRefusal);
    std::string program = "xdg-open";
    char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid;
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) return fail(std::string("cannot open the address: ") + std::strerror(rc));
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return fail(std::string("cannot open the address: ") + std::strerror(errno));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return fail("cannot open the address: xdg-open ended with " + std::to_string(WEXITSTATUS(status)));
    return {};
  }
};

}  // namespace

std::unique_ptr<Opener> make_system_opener() { return std::make_unique<SystemOpener>(); }

}  // namespace vesk::platform
