/*
 * Runs the update commands a page sends and keeps what they produce as window resources. check
 * turns a newer feed answer into an UpdateHandle, download takes that handle's id and yields a
 * Package, and install needs the ids of both, so the page must call them in this order.
 * updater_command checks the arguments on the calling thread and leaves network, file and
 * installer work to off_the_bridge. One Updater, filled in by updater_plugin and only read
 * afterwards, is shared by the commands through a shared_ptr, which also keeps it alive for queued
 * jobs.
 */
#include "platform/shell/updater.h"

#include <sodium.h>

#include <atomic>
#include <cstdio>

#include "common/file.h"
#include "common/json.h"
#include "common/runtime.h"
#include "platform/shell/minisign.h"
#include "platform/shell/resources.h"
#include "platform/shell/shell.h"
#include "platform/shell/update_feed.h"

namespace vesk::shell {
namespace {

// What a check found, until the page closes it.
struct UpdateHandle final : Resource {
  FeedUpdate update;
};

// A downloaded and verified package. Its file goes with it, unless an installer was handed
// it: then it must outlive the program, and the next start removes it.
struct Package final : Resource {
  std::filesystem::path file;
  // Atomic because the installing job sets it on a pool thread, while the last reference may be
  // dropped on another.
  std::atomic<bool> handed_over{false};
  explicit Package(std::filesystem::path f) : file(std::move(f)) {}
  ~Package() override {
    if (handed_over.load(std::memory_order_seq_cst)) return;
    std::error_code ec;
    std::filesystem::remove(file, ec);
  }
};

struct Updater {
  UpdaterConfig config;
  Result<minisign::PublicKey> key = fail("no key");
};

// The blocking work of a command goes to the blocking pool, off the thread that delivers calls.
void off_the_bridge(App& app, std::function<void()> job) {
  // Without a Runtime the job runs inline, so it has finished before this returns.
  if (app.has_state<Runtime>())
    asio::post(app.state<Runtime>().blocking_io(), std::move(job));
  else
    job();
}

Result<minisign::PublicKey> configured_key(const std::string& base64) {
  auto block = minisign::unbase64(base64);
  if (!block) return fail("the updater's key is not base64");
  auto key = minisign::read_public_key(*block);
  if (!key) return fail("the updater's key is not a minisign public key: " + key.error());
  return key;
}

// Every failure of a check ends with the address it asked, so the page can probe it.
std::string with_endpoint(const std::string& text, const std::string& url) { return text + " (" + url + ")"; }

void check(App& app, const std::shared_ptr<Updater>& u, const std::string& window, Responder respond) {
  const UpdaterConfig& c = u->config;
  if (c.endpoint.empty()) {
    respond(Answer::error("this build has no update feed"));
    return;
  }
  const std::string url = fill_endpoint(c.endpoint, c.target, c.arch, c.current_version);
  if (!u->key) {
    respond(Answer::error(with_endpoint(u->key.error(), url)));
    return;
  }
  auto running = parse_semver(c.current_version);
  if (!running) {
    respond(Answer::error(with_endpoint("the running version is not a semantic version", url)));
    return;
  }
  std::string body;
  auto fetched = fetch(url, c.feed, [&body](std::string_view piece) -> Status {
    body.append(piece);
    return {};
  });
  if (!fetched) {
    respond(Answer::error(with_endpoint("the update feed did not answer: " + fetched.error(), url)));
    return;
  }
  if (fetched->status == 204) {
    respond(Answer::json("null"));
    return;
  }
  if (fetched->status != 200) {
    respond(Answer::error(with_endpoint("the update feed answered " + std::to_string(fetched->status), url)));
    return;
  }
  auto found = read_feed_answer(body, c.target + "-" + c.arch);
  if (!found) {
    respond(Answer::error(with_endpoint("the update feed's answer is not an update: " + found.error(), url)));
    return;
  }
  // Equal and older versions both answer null: for a running 1.4.0, neither 1.4.0 nor 1.4.0-beta
  // is offered, but 1.4.1 is.
  if (compare(found->version, *running) != std::strong_ordering::greater) {
    respond(Answer::json("null"));
    return;
  }
  auto handle = std::make_shared<UpdateHandle>();
  handle->update = std::move(*found);
  // `f` refers into the handle, which the local shared_ptr keeps alive even if the page closes the
  // resource meanwhile.
  const FeedUpdate& f = handle->update;
  ordered_json out = ordered_json::object();
  out["rid"] = resources(app).add(window, handle);
  out["currentVersion"] = c.current_version;
  out["version"] = f.version.text;
  out["date"] = f.pub_date ? ordered_json(*f.pub_date) : ordered_json(nullptr);
  out["body"] = f.notes ? ordered_json(*f.notes) : ordered_json(nullptr);
  out["rawJson"] = f.raw;
  // An invalid UTF-8 byte is replaced, where dump's default handler would throw.
  respond(Answer::json(out.dump(-1, ' ', false, ordered_json::error_handler_t::replace)));
}

// A fresh private file in the packages folder.
Result<std::pair<std::filesystem::path, File>> package_file(const std::filesystem::path& folder) {
  if (folder.empty()) return fail("there is no data folder to download the update into");
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("the update folder cannot be made: " + ec.message());
  (void)make_private(folder);
  unsigned char random[8];
  randombytes_buf(random, sizeof random);
  char name[32];
  // Eight random bytes become 16 hex digits, so the name takes 24 of the 32 chars with its final
  // zero. The "update-" prefix is what remove_left_packages looks for; the two must change
  // together.
  std::snprintf(name, sizeof name, "update-%02x%02x%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2],
                random[3], random[4], random[5], random[6], random[7]);
  auto path = folder / name;
  auto file = File::create(path, CreateMode::exclusive, {.no_follow = true});
  if (!file) return fail("the update package cannot be written: " + file.failure().message);
  return std::make_pair(path, std::move(*file));
}

// Returns a path only for a file that was fetched with status 200, synced and verified; each
// failure after the file is made tries to remove it again.
Result<std::filesystem::path> download_package(const Updater& u, const UpdateHandle& handle) {
  const FeedUpdate& f = handle.update;
  // fetch checks the address too, but asking here refuses a bad one before a file is made.
  if (auto s = fetchable_address(f.url, u.config.package); !s)
    return fail("the update package's address is refused: " + s.error());
  VESK_TRY(u.key);  // a check never answers without the key; kept for the reader's sake
  auto made = package_file(u.config.packages);
  if (!made) return std::move(made).take_error();
  const std::filesystem::path path = made->first;
  File& file = made->second;
  auto discard = [&path] {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  };
  auto fetched = fetch(f.url, u.config.package, [&file](std::string_view piece) -> Status {
    if (auto written = file.write_all(piece); !written)
      return fail("the update package cannot be written: " + written.failure().message);
    return {};
  });
  // Synced and closed whatever the download gave, since both the removal and the verification go
  // by path. The sync result waits until the download's own failure has been reported.
  auto synced = file.sync();
  (void)file.close();
  if (!fetched) {
    discard();
    return fail("the update package could not be downloaded: " + fetched.error());
  }
  // fetch reports a redirect as a plain status, so a 302 ends here with its own wording.
  if (fetched->status >= 300 && fetched->status < 400) {
    discard();
    return fail("the update package's address redirects elsewhere, which is not followed");
  }
  if (fetched->status != 200) {
    discard();
    return fail("the update package's address answered " + std::to_string(fetched->status));
  }
  if (!synced) {
    discard();
    return fail("the update package cannot be written: " + synced.failure().message);
  }
  if (auto verified = minisign::verify_file(*u.key, f.signature, path); !verified) {
    discard();
    return std::move(verified).take_error();
  }
  return path;
}

// A resource id under `key` of the arguments; a refusal names the key.
Result<uint64_t> rid_arg(const json& args, const char* key, const std::string& command) {
  auto it = args.find(key);
  // Numbers such as -1 and 1.5, and the string "3", are refused along with a missing key. `args`
  // must already be known to be an object.
  if (it == args.end() || !it->is_number_unsigned())
    return fail(bad_argument_text(command, key, "a resource id is required"));
  return it->get<uint64_t>();
}

// Returns false only for a name it does not know, and then leaves `respond` unused; true means an
// answer was given or a queued job will give it. Queued jobs hold `app` by reference, so it must
// outlive them.
bool updater_command(App& app, const std::shared_ptr<Updater>& u, const std::string& name,
                     const std::string& args_json, const std::string& window, Responder respond) {
  const std::string command = command_key("updater", name);
  if (name == "check") {
    off_the_bridge(app, [&app, u, window, respond] { check(app, u, window, respond); });
    return true;
  }
  if (name != "download" && name != "install") {
    if (name == "download_and_install") {
      respond(Answer::error("not available in this shell: " + command));
      return true;
    }
    return false;
  }
  // Parsing without exceptions gives a discarded value for malformed text, which is not an object
  // and so gets the same refusal.
  auto args = json::parse(args_json, nullptr, false);
  if (!args.is_object()) {
    respond(Answer::error(
        bad_argument_text(command, name == "download" ? "rid" : "updateRid", "the arguments are not a JSON object")));
    return true;
  }
  if (name == "download") {
    auto rid = rid_arg(args, "rid", command);
    if (!rid) {
      respond(Answer::error(rid.error()));
      return true;
    }
    auto handle = resources(app).get<UpdateHandle>(window, *rid);
    if (!handle) {
      respond(Answer::error(bad_argument_text(command, "rid", "no open update has this id")));
      return true;
    }
    // The job holds the handle itself, so closing the resource during a download does not pull the
    // url and signature away.
    off_the_bridge(app, [&app, u, handle, window, respond] {
      auto path = download_package(*u, *handle);
      if (!path) {
        respond(Answer::error(path.error()));
        return;
      }
      // The answer is the bare id as a JSON number. From here the Package owns the file and
      // removes it when its last reference goes.
      respond(Answer::json(std::to_string(resources(app).add(window, std::make_shared<Package>(*path)))));
    });
    return true;
  }
  // install
  auto update_rid = rid_arg(args, "updateRid", command);
  if (!update_rid) {
    respond(Answer::error(update_rid.error()));
    return true;
  }
  auto bytes_rid = rid_arg(args, "bytesRid", command);
  if (!bytes_rid) {
    respond(Answer::error(bytes_rid.error()));
    return true;
  }
  auto restart = args.find("restartAfterInstall");
  if (restart == args.end() || !restart->is_boolean()) {
    respond(Answer::error(bad_argument_text(command, "restartAfterInstall", "true or false is required")));
    return true;
  }
  if (!resources(app).get<UpdateHandle>(window, *update_rid)) {
    respond(Answer::error(bad_argument_text(command, "updateRid", "no open update has this id")));
    return true;
  }
  auto package = resources(app).get<Package>(window, *bytes_rid);
  if (!package) {
    respond(Answer::error(bad_argument_text(command, "bytesRid", "no downloaded package has this id")));
    return true;
  }
  if (!u->config.install_announced || !u->config.install_announced(app)) {
    respond(Answer::error(kInstallNotAnnounced));
    return true;
  }
  if (!u->config.installer) {
    respond(Answer::error("this shell has no installer"));
    return true;
  }
  const bool restart_after = restart->get<bool>();
  off_the_bridge(app, [&app, u, package, restart_after, respond] {
    const auto& line = app.context().args;
    // Drops the first argument, by convention the program's own name: {"vesk", "--x"} passes on
    // {"--x"}. An empty list has no first element to skip, so it gives an empty vector instead of
    // stepping past the end.
    const std::vector<std::string> program_args(line.empty() ? line.end() : line.begin() + 1, line.end());
    InstallRequest request{package->file, installer_arguments(restart_after, program_args), restart_after};
    // Held before the installer starts: it reads the file after this program has ended.
    package->handed_over.store(true, std::memory_order_seq_cst);
    // A value returned here is the failure. Taking the mark back lets the file go with its
    // resource again, and since no exit is requested the page can try the same package once more.
    if (auto failed = u->config.installer->install(request)) {
      package->handed_over.store(false, std::memory_order_seq_cst);
      respond(Answer::error(install_failure_text(*failed)));
      return;
    }
    respond(Answer::json("null"));
    // The installer has taken over: the program ends so it can replace it.
    app.request_exit(0);
  });
  return true;
}

// Packages a run left behind (handed to an installer, or cut off by a crash).
void remove_left_packages(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  std::error_code ec;
  // The error_code forms turn a missing folder into an empty walk instead of an exception; a
  // failure midway ends the walk.
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    if (path_text(it->path().filename()).rfind("update-", 0) != 0) continue;
    std::error_code gone;
    // is_regular_file follows links, so is_symlink is asked as well to catch dangling ones. remove
    // deletes the link, not its target, and directories are left alone.
    if (it->is_regular_file(gone) || it->is_symlink(gone)) std::filesystem::remove(it->path(), gone);
  }
}

}  // namespace

Plugin updater_plugin(UpdaterConfig config) {
  auto u = std::make_shared<Updater>();
  u->key = config.public_key.empty() ? Result<minisign::PublicKey>(fail("this build has no updater key"))
                                     : configured_key(config.public_key);
  u->config = std::move(config);
  Plugin p;
  p.name = "updater";
  p.permissions.defaults = {"check", "download", "install", "download_and_install"};
  // Leftovers are removed at set-up with failures ignored, so a file that stays does not make the
  // set-up fail.
  p.setup = [u](App&) -> Status {
    remove_left_packages(u->config.packages);
    return {};
  };
  p.commands = [u](App& app, const std::string& command, const std::string& args_json, const std::string& window,
                   Responder respond) { return updater_command(app, u, command, args_json, window, respond); };
  return p;
}

}  // namespace vesk::shell
