#include "src/app/transfer_commands.h"

#include "src/app/services.h"
#include "transfer/attachment.h"
#include "transfer/live_push.h"
#include "transfer/records.h"
#include "transfer/upload.h"

namespace vesk::app {
namespace {

using transfer::LiveRequest;

Result<LiveRequest> live_req(const Call& c) { return c.args.request("req", transfer::read_live_request); }

Task<Reply> push(Call& c, LiveRequest req) {
  auto outcome = co_await transfer::push_live(c.app.state<Runtime>(), c.app.state<transfer::Transfers>(),
                                              app_clock(c.app), std::move(req));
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
  auto outcome = co_await transfer::upload_attachment(c.app.state<Runtime>(), c.app.state<transfer::Transfers>(),
                                                      std::move(req));
  if (!outcome) co_return std::move(outcome).take_error();
  co_return transfer::to_json(*outcome);
}

Result<transfer::UploadRequest> upload_req(const Call& c) {
  return c.args.request("req", transfer::read_upload_request);
}

Task<Reply> upload(Call& c, transfer::UploadRequest req) {
  auto outcome = co_await transfer::upload_recording(c.app.state<Runtime>(), c.app.state<transfer::Transfers>(),
                                                     c.app, std::move(req));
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
