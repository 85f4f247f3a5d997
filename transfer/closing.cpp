/*
 * Builds the closing request afresh for each attempt and turns the final answer into either its
 * text or an error message.
 */
#include "transfer/closing.h"

#include "common/json.h"
#include "transfer/failure.h"
#include "transfer/upload_requests.h"

namespace vesk::transfer {

Task<Result<std::string>> finish_pieces(const HttpClient& client, const TransferTarget& target,
                                        std::string_view query, uint32_t count) {
  const std::string url = target.recording + "/audio/pieces?" + std::string(query);
  const std::string body = ordered_json{{"count", count}}.dump();
  // Captures by reference, which holds because `url` and `body` live in the coroutine frame until
  // the send has finished.
  const std::function<HttpRequest()> build = [&] {
    HttpRequest r{"POST", url, common_headers(target.bearer, target.lang), body};
    r.headers.emplace_back("x-vesk-knows", "401,404,410,413,422");
    r.headers.emplace_back("content-type", "application/json");
    return r;
  };
  auto sent = co_await send_with_retries(client, 3, build);
  if (!sent) co_return std::move(sent).take_error();
  if (sent->status >= 200 && sent->status <= 299) co_return answer_text(*sent);
  // A 409 naming another account skips this and gets the classifier's rejection text; other 409s
  // report the count, such as 3, with up to 300 bytes of the body.
  if (sent->status == 409 && sent->body.find("belongs to another account") == std::string::npos)
    co_return fail("upload failed: the " + std::to_string(count) + " pieces are not all in place yet: " +
                   body_excerpt(sent->body, 300));
  co_return fail(classify_upload_failure(sent->status, sent->body).text);
}

}  // namespace vesk::transfer
