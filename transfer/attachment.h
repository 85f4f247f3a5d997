// Attaching a local file to a recording on the account server: one PUT of the whole file,
// read as it goes out, answered with whatever status the server gave; the page decides what
// the status means.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "common/runtime.h"
#include "transfer/records.h"
#include "transfer/sendable.h"
#include "transfer/transfers.h"

namespace vesk::transfer {

// Letters, digits and ! ' ( ) * - . _ ~ stay; every other byte becomes %XX (upper case).
std::string escape_header_value(std::string_view text);

// The hyphenated text form of a UUID in either letter case; version and variant are not read.
bool is_id_text(std::string_view text);

// Checks the file (or its twin under this user's home) is one `sources` lets go, checks both
// ids, streams it in one request and answers the status. Takes neither the transfer lock nor
// the live set.
Task<Result<AttachOutcome>> upload_attachment(Runtime& runtime, Transfers& transfers, const UploadSources& sources,
                                               AttachRequest req);

}  // namespace vesk::transfer
