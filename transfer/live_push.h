// Pushing a recording to the account server while it is being made: one pass of numbered
// chunks per call, resumed where the server's holdings end, and the dropping of what was pushed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"
#include "common/runtime.h"
#include "transfer/records.h"
#include "transfer/sendable.h"
#include "transfer/transfers.h"

namespace vesk::transfer {

// One local file of a push, with its length when the push listed it.
struct StreamFile {
  std::filesystem::path path;
  uint32_t stream = 0;
  uint64_t bytes = 0;
};

// The recording file, then its pieces in ascending number, or the merged file alone, read on
// the blocking pool. A missing segments folder means the recording file alone.
Task<Result<std::vector<std::filesystem::path>>> list_stream_files(Runtime& runtime,
                                                                   const std::filesystem::path& recording);

// The files an upload sends: as list_stream_files, but every numbered piece goes, a failed
// listing names the recording, and `single_file` means the recording file alone.
Task<Result<std::vector<std::filesystem::path>>> collect_upload_files(Runtime& runtime,
                                                                      const std::filesystem::path& recording,
                                                                      bool single_file);

// [{"bytes":N,"stream":N}, …] in list order.
ordered_json streams_json(const std::vector<StreamFile>& files);

// One pass: takes the transfer lock, asks what the server holds and sends what it lacks for
// about a minute on `clock`.
// The stream files are checked against `sources` before the server is asked anything.
Task<Result<LiveOutcome>> push_live(Runtime& runtime, Transfers& transfers, const Clock& clock,
                                    const UploadSources& sources, LiveRequest req);

// Forgets the recording as live, then asks the server to drop its pushed chunks.
Task<Status> abandon_live(Transfers& transfers, LiveRequest req);

}  // namespace vesk::transfer
