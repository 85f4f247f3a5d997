/*
 * Builds the HTTP clients for transfers. Both public builders go through make_http_client and
 * differ only in the words they put before its failure.
 */
#include "transfer/transfers.h"

namespace vesk::transfer {

Result<HttpClient, HttpFailure> make_http_client(const Transfers& transfers) {
  // A preset failure wins before the engine is looked at.
  if (transfers.failing_build) return *transfers.failing_build;
  // A missing engine and one that is not ready give the same failure.
  if (!transfers.engine || !transfers.engine->ready()) {
    HttpFailure f;
    f.building = true;
    f.code = CURLE_FAILED_INIT;
    f.detail = "the http engine could not be made";
    return f;
  }
  return HttpClient{transfers.engine, transfers.settings, transfers.sleep};
}

Result<HttpClient> build_upload_client(const Transfers& transfers) {
  auto client = make_http_client(transfers);
  if (!client) return fail("upload failed: " + describe_http_error(client.failure()));
  return std::move(client).value();
}

Result<HttpClient> build_transfer_client(const Transfers& transfers) {
  auto client = make_http_client(transfers);
  if (!client) return fail("cannot build an http client: " + describe_http_error(client.failure()));
  return std::move(client).value();
}

}  // namespace vesk::transfer
