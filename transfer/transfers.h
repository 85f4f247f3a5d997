// The transfers' managed state: the process's HTTP engine and what every transfer's client is
// built from. Registered at start; tests set short time-outs, a recording sleeper and their
// own certificate.
#pragma once

#include <memory>
#include <optional>

#include "common/http_error.h"
#include "common/result.h"
#include "transfer/http_client.h"
#include "transfer/live_state.h"

namespace vesk::transfer {

struct Transfers {
  static constexpr const char* kStateName = "Transfers";
  std::shared_ptr<HttpEngine> engine = std::make_shared<HttpEngine>();
  HttpSettings settings;  // connect 15 s, whole request 180 s, the system's certificates
  Sleeper sleep = timer_sleep;
  // When set, building a client fails with this, as a builder that cannot start would.
  std::optional<HttpFailure> failing_build;
  // Pushes and live finishes take it; ordinary uploads and attachments do not.
  TransferLock transfer_lock;
  LiveSet live;

  void claim_live(std::string_view id) { live.claim(id); }
  bool is_live(std::string_view id) const { return live.contains(id); }
  void release_live(std::string_view id) { live.release(id); }

  // Ends the requests still open; the start calls it before the run time stops.
  void stop() { engine->stop(); }
};

// A client of the transfers' settings, or the failure of building one.
Result<HttpClient, HttpFailure> make_http_client(const Transfers& transfers);

// The live requests' client; "upload failed: " + describe_http_error on failure.
Result<HttpClient> build_upload_client(const Transfers& transfers);

// The client of the attachment upload and the recording transfer; "cannot build an http
// client: " + describe_http_error on failure.
Result<HttpClient> build_transfer_client(const Transfers& transfers);

}  // namespace vesk::transfer
