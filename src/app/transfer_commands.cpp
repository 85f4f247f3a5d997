#include "src/app/transfer_commands.h"

#include "src/app/data_folder.h"
#include "src/app/services.h"
#include "transfer/attachment.h"
#include "transfer/live_push.h"
#include "transfer/records.h"
#include "transfer/sendable.h"
#include "transfer/upload.h"

namespace vesk::app {
namespace {

using transfer::LiveRequest;

// Uploads read only from the data folder's recordings and imports and the files the user chose.
transfer::UploadSources upload_sources(const Call& c) {
  transfer::UploadSources sources;
  if (auto data = local_data_dir(c.app)) sources.data = *data;
  return sources;
}

// A chosen attachment that reached the server (or whose meeting is gone) leaves the picked
// list: the page drops it from its queue either way.
Task<void> let_go(Call& c, const transfer::UploadSources& sources, std::string path) {
  if (!sources.data) co_return;
  auto job = [data = *sources.data, path = std::move(path)] {
    transfer::forget_picked(data, path);
    return true;
  };
  try {
    co_await c.app.state<Runtime>().blocking(std::move(job));
  } catch (...) {
    // Kept: the list drops its oldest entries on its own.
  }
}

Result<LiveRequest> live_req(const Call& c) { return c.args.request("req", transfer::read_live_request); }

Task<Reply> push(Call& c, LiveRequest req) {
  const transfer::UploadSources sources = upload_sources(c);
  auto outcome = co_await transfer::push_live(c.app.state<Runtime>(), c.app.state<transfer::Transfers>(),
                                              app_clock(c.app), sources, std::move(req));
  if (!outcome) co_return std::move(outcome).take_error();
  co_return transfer::to_json(*outcome);
}

Task<Reply> abandon(Call& c, LiveRequest req) {
  Status done = co_await transfer::abandon_live(c.app.state<transfer::Transfers>(), std::move(req));
  if (!done) co_return std::move(done).take_error();
  co_return ordered_json(nullptr);
}

Result<transfer::AttachRequest> attach_req(const Call& c) {
  return c.args.request("req", transfer::read_attach_request);
}

Task<Reply> attach(Call& c, transfer::AttachRequest req) {
  const transfer::UploadSources sources = upload_sources(c);
  std::string path = req.path;
  auto outcome = co_await transfer::upload_attachment(c.app.state<Runtime>(), c.app.state<transfer::Transfers>(),
                                                      sources, std::move(req));
  if (!outcome) co_return std::move(outcome).take_error();
  if ((outcome->status >= 200 && outcome->status <= 299) || outcome->status == 410)
    co_await let_go(c, sources, std::move(path));
  co_return transfer::to_json(*outcome);
}

Result<transfer::UploadRequest> upload_req(const Call& c) {
  return c.args.request("req", transfer::read_upload_request);
}

Task<Reply> upload(Call& c, transfer::UploadRequest req) {
  // A recording's file stays sendable after its upload: the page may send it again until it
  // lets it go (discard_local, discard_import).
  const transfer::UploadSources sources = upload_sources(c);
  auto outcome = co_await transfer::upload_recording(c.app.state<Runtime>(), c.app.state<transfer::Transfers>(),
                                                     c.app, sources, std::move(req));
  if (!outcome) co_return std::move(outcome).take_error();
  co_return transfer::to_json(*outcome);
}

}  // namespace

std::vector<Command> transfer_commands() {
  std::vector<Command> rows;
  rows.push_back(task("push_live", live_req, push));
  rows.push_back(task("abandon_live", live_req, abandon));
  rows.push_back(task("upload_attachment", attach_req, attach));
  rows.push_back(task("upload_recording", upload_req, upload));
  return rows;
}

}  // namespace vesk::app
