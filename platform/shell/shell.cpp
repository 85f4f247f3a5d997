/*
 * Puts an App together and runs it. Builder collects plugins, handlers and state on an App it
 * owns, and build() makes the grant table, sets the plugins up and gives the App away, so a
 * Builder serves once. run() then turns the backend's loop, creating the configured windows before
 * the setup step. Exit and restart requests are kept under mutex_ and may come before the loop
 * turns; the first exit code is the one kept.
 */
#include "platform/shell/shell.h"

#include <cstdio>
#include <cstdlib>

#include "platform/shell/core_commands.h"
#include "platform/shell/resources.h"

namespace vesk::shell {

// Members go in reverse order, so without this stop states_ and mutex_ would be gone before
// delayed_, under a job still running.
App::~App() { delayed_.stop(); }

Status App::run_after(std::string thread_name, Clock& clock, Nanos delay, std::function<void()> job) {
  return delayed_.after(std::move(thread_name), clock, delay, std::move(job));
}

void App::missing_state(const std::string& name) {
  std::fprintf(stderr, "vesk: no managed state %s was registered\n", name.c_str());
  std::abort();
}

void App::record(std::string what) {
  std::lock_guard<std::mutex> l(mutex_);
  registrations_.push_back(std::move(what));
}

std::vector<std::string> App::registrations() const {
  std::lock_guard<std::mutex> l(mutex_);
  return registrations_;
}

std::vector<std::string> App::page_scripts() const {
  std::vector<std::string> out;
  for (const auto* from : {&core_plugins_, &plugins_})
    for (auto& p : *from)
      if (!p.page_script.empty()) out.push_back(p.page_script);
  return out;
}

void App::run_on_main(std::function<void()> job) { backend_->post_main(std::move(job)); }
bool App::on_main_thread() const { return backend_->on_main_thread(); }

void App::request_exit(int code) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    // The first code stays: after 101, request_restart() still sets restart_, but exit_requested()
    // goes on answering 101.
    if (!exit_code_) exit_code_ = code;
  }
  // Outside the lock, so the backend may call back into the App without a deadlock.
  backend_->quit_loop(code);
}

void App::request_restart() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    // Set before the exit is asked for, so whoever sees the exit code sees the restart too.
    restart_ = true;
  }
  request_exit(0);
}

std::optional<int> App::exit_requested() const {
  std::lock_guard<std::mutex> l(mutex_);
  return exit_code_;
}

bool App::restart_requested() const {
  std::lock_guard<std::mutex> l(mutex_);
  return restart_;
}

int App::run() {
  // Ended already during build(): no window is made and the setup step does not run.
  if (auto code = exit_requested()) return *code;
  const int code = backend_->run_loop([this] {
    for (auto& config : context_.windows) {
      auto w = create_window(config);
      if (!w) {
        // The shell cannot go on without the windows its configuration names.
        request_exit(101);
        return;
      }
    }
    if (setup_) {
      auto s = setup_(*this);
      if (!s) {
        record("setup failed: " + s.error());
        request_exit(101);
      }
    }
  });
  // A delayed job would now post to a loop that no longer turns: none runs.
  delayed_.stop();
  return code;
}

// ---- builder ----

Builder::Builder(std::unique_ptr<Backend> backend) : app_(new App) {
  app_->backend_ = std::move(backend);
  // The shell's own event commands come with every shell; they are not a registration.
  app_->core_plugins_.push_back(event_plugin());
  app_->core_plugins_.push_back(resources_plugin());
  for (auto& p : core_command_plugins()) app_->core_plugins_.push_back(std::move(p));
  // Added here so that resources() has a table to dereference by the time a plugin sets up.
  app_->add_extension(std::make_shared<ResourceTable>());
}

Builder& Builder::plugin(Plugin p) {
  app_->record("plugin " + p.name);
  app_->plugins_.push_back(std::move(p));
  return *this;
}

Builder& Builder::on_command(CommandHandler handler) {
  app_->command_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(std::function<Status(App&)> step) {
  app_->setup_ = std::move(step);
  return *this;
}

Builder& Builder::on_window_event(std::function<void(WindowEventContext&)> handler) {
  app_->window_handler_ = std::move(handler);
  return *this;
}

Result<std::unique_ptr<App>> Builder::build(BuildContext context) {
  app_->context_ = std::move(context);
  // Every command group the shell knows, each written once: the core's, and what each plugin
  // (the event plugin among them) names.
  std::vector<PermissionDefinition> definitions;
  auto take = [&](const std::string& plugin, const PluginPermissions& p) {
    auto more = permission_definitions(plugin, p);
    definitions.insert(definitions.end(), more.begin(), more.end());
  };
  for (const auto& [plugin, p] : core_permissions()) take(plugin, p);
  for (const auto& p : app_->core_plugins_) take(p.name, p.permissions);
  for (const auto& p : app_->plugins_) take(p.name, p.permissions);
  // This replaces the whole table, so it comes before the context's sets are added and before
  // plugin setups, which may add more.
  app_->grants_ = GrantTable(definitions);
  for (auto& set : app_->context_.permission_sets) VESK_TRY(app_->add_permission_set(set));
  // With plugins A, B and C where B asks for exit 0, A and B are recorded, C is not set up, and
  // run() answers 0 without a loop.
  for (auto& p : app_->plugins_) {
    if (p.setup) {
      auto s = p.setup(*app_);
      if (!s) return fail("plugin " + p.name + " failed to set up: " + s.error());
    }
    app_->record("setup " + p.name);
    if (app_->exit_requested()) break;  // a later copy handed over: nothing more to set up
  }
  return std::move(app_);
}

}  // namespace vesk::shell
