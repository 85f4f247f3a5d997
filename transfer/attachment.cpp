#include "transfer/attachment.h"

#include <optional>
#include <utility>

#include "transfer/segments.h"
#include "transfer/sendable.h"
#include "transfer/target.h"

namespace vesk::transfer {
namespace {

// The file looked at on the blocking pool; a failure of the pool itself is an unopened file
// with no error of the system's.
Task<Admission> admit(Runtime& runtime, const UploadSources& sources, const std::string& path) {
  auto job = [sources, path] { return admit_upload_file(sources, path); };
  try {
    co_return co_await runtime.blocking(std::move(job));
  } catch (...) {
    Admission broken;
    broken.kind = Admission::Kind::unopened;
    co_return broken;
  }
}

std::string os_words(int64_t error) { return error ? system_message(error) : std::string("background task failed"); }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string escape_header_value(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kMarks = "!'()*-._~";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      kMarks.find(ch) != std::string_view::npos;
    if (kept) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool is_id_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

Task<Result<AttachOutcome>> upload_attachment(Runtime& runtime, Transfers& transfers, const UploadSources& sources,
                                               AttachRequest req) {
  // Only a recording, an import or a file the user chose is sent, and it is streamed from the
  // file that was opened and checked. A file stored under another user's home is looked for under
  // this one's, by the same rule.
  Admission file = co_await admit(runtime, sources, req.path);
  if (file.kind == Admission::Kind::unopened) {
    const auto other = home_library_folder(req.path);
    if (!other) co_return fail("cannot read " + req.path);
    file = co_await admit(runtime, sources, *other);
    if (file.kind == Admission::Kind::unopened) co_return fail("cannot read " + req.path + ": " + os_words(file.error));
  }
  if (file.kind == Admission::Kind::refused) co_return fail(std::string(kNotChosen));

  auto client = build_transfer_client(transfers);
  if (!client) co_return std::move(client).take_error();
  if (!is_id_text(req.recording_id) || !is_id_text(req.attachment_id))
    co_return fail("that is not an id \xd0\xb2\xd0\xb5\xd1\x81\xd0\xba minted");

  // The address and every header value are checked before anything is sent: a bearer token
  // goes only to https or loopback, and no value can add a header line.
  auto target = form_target(kAttachmentFailed, req.api_base, req.recording_id, req.token, std::nullopt,
                            {{"content-type", req.mime}, {"x-vesk-origin", req.origin}});
  if (!target) co_return std::move(target).take_error();

  HttpRequest request{"PUT", target->recording + "/attachments/" + path_segment(req.attachment_id),
                      {{"authorization", target->bearer},
                       {"content-type", req.mime},
                       {"x-vesk-name", escape_header_value(req.name)},
                       {"x-vesk-origin", req.origin}},
                      std::string()};
  const uint64_t size = file.file->size();
  request.file = std::make_shared<const BodyFile>(file.file->release(), size);
  if (req.at_sec) request.headers.emplace_back("x-vesk-at-sec", std::to_string(*req.at_sec));
  const HttpResult result = co_await client->send(std::move(request));
  if (const auto* failure = std::get_if<HttpFailure>(&result))
    co_return fail(std::string(kAttachmentFailed) + describe_http_error(*failure));
  co_return AttachOutcome{std::get<HttpAnswer>(result).status};
}

}  // namespace vesk::transfer
