#include "src/dictate/mic_commands.h"

#include <exception>

#include "src/dictate/devices.h"
#include "src/dictate/mic.h"

namespace vesk::dictate {

namespace {

// Enumerating devices and reading their names can wait on the audio service, so the list is
// made on the blocking pool. A job that breaks there still answers the page, with its text.
Task<app::Reply> dictate_mics(app::Call& call, app::NoArgs) {
  auto host = input_host(call.app);
  auto job = [host] { return list_dictation_mics(*host); };
  try {
    ordered_json answer = co_await call.app.state<Runtime>().blocking(std::move(job));
    co_return answer;
  } catch (const std::exception& e) {
    co_return fail(e.what());
  } catch (...) {
    co_return fail("the device list failed");
  }
}

}  // namespace

std::vector<app::Command> mic_commands() {
  std::vector<app::Command> rows;
  rows.push_back(app::task("dictate_mics", app::no_args, dictate_mics));
  return rows;
}

}  // namespace vesk::dictate
