/*
 * Runs HTTP requests on one engine thread, which does the transfers while callers only queue work.
 * A request becomes a Job with a configured curl handle, waits in incoming_, moves to running_ on
 * the engine thread, and leaves through drop and finish, which hand its result to the callback.
 * The queue mutex covers the hand-over between threads, and a wakeup ends the engine's poll early
 * so new work or a cancel is seen promptly. Stopping lets the thread answer the open jobs as
 * cancelled before the multi handle is freed.
 */
#include "transfer/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>

#include "common/outside_request.h"

namespace vesk::transfer {
namespace {

constexpr const char* kCancelledText = "the request was cancelled";
// The engine thread wakes at least this often even when no socket and no wakeup calls.
constexpr int kPollMs = 1000;

CURLM* as_multi(void* m) { return static_cast<CURLM*>(m); }

// curl's global set-up is not safe to race with other threads' first use.
void curl_ready() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// `building` marks a request that failed before it was handed to the multi handle, so none of it
// reached the network.
HttpFailure building_failure(std::string detail, CURLcode code = CURLE_FAILED_INIT) {
  HttpFailure f;
  f.building = true;
  f.code = code;
  f.detail = std::move(detail);
  return f;
}

HttpFailure cancelled_failure() {
  HttpFailure f;
  f.code = CURLE_ABORTED_BY_CALLBACK;
  f.detail = kCancelledText;
  return f;
}

// The casts matter: std::tolower is undefined for a negative char, which a byte above 0x7F can be.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// What a streamed body has sent so far.
struct FileCursor {
  const BodyFile* file = nullptr;
  // Moved on by the read callback and set anew by the seek callback, so both work from one
  // position.
  uint64_t at = 0;
};

// Gives curl the next part of the file. With 100 bytes in all and 90 sent, a 16,384-byte buffer is
// asked to take only 10; after that the result is 0, which curl reads as the end of the body.
size_t read_file_body(char* out, size_t size, size_t count, void* user) {
  auto* cursor = static_cast<FileCursor*>(user);
  const uint64_t left = cursor->file->size() - cursor->at;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(left, size * count));
  if (want == 0) return 0;
  auto n = cursor->file->read_at(std::span<uint8_t>(reinterpret_cast<uint8_t*>(out), want), cursor->at);
  // A file that ends before its measured length would send a short body: stop instead.
  if (!n || *n == 0) return CURL_READFUNC_ABORT;
  cursor->at += *n;
  return *n;
}

// Lets curl rewind when it has to send the body again, for example after a reused connection
// turned out to be dead. An offset equal to the size is allowed and leaves nothing to read.
int seek_file_body(void* user, curl_off_t offset, int origin) {
  auto* cursor = static_cast<FileCursor*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > cursor->file->size())
    return CURL_SEEKFUNC_CANTSEEK;
  cursor->at = static_cast<uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Header names are tokens; values may hold neither a line break nor another control byte.
bool is_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F || c == ':' || c == ';') return false;
  }
  return true;
}

}  // namespace

// The code alone would not do: an aborted read in read_file_body also ends in
// CURLE_ABORTED_BY_CALLBACK. The fixed text tells a cancel from that, so it must stay the same in
// both places.
bool is_cancelled(const HttpFailure& failure) {
  return failure.code == CURLE_ABORTED_BY_CALLBACK && failure.detail == kCancelledText;
}

// One request with everything its curl handle points at. curl keeps raw pointers to the error
// buffer, the answer, the cursor, the header list and the body bytes, so a Job must stay at one
// address while its handle lives; the queues therefore move unique_ptrs, not Jobs.
struct HttpEngine::Job {
  uint64_t id = 0;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  HttpRequest request;
  BoundedBody answer;
  FileCursor cursor;
  std::string trusted_pem;
  char error[CURL_ERROR_SIZE] = {};
  std::function<void(HttpResult)> done;

  // The handle must have left the multi handle by now, which drop sees to before it lets the Job
  // go.
  ~Job() {
    curl_slist_free_all(headers);
    if (easy) curl_easy_cleanup(easy);
  }

  // Sets the handle up; a failure is the request's answer.
  std::optional<HttpFailure> form(const HttpSettings& settings) {
    easy = curl_easy_init();
    if (!easy) return building_failure("the request handle could not be made");
    CURLcode set = CURLE_OK;
    // The first option that fails is kept and later ones are skipped, so a single check at the end
    // reports the original cause.
    auto opt = [&](CURLoption o, auto value) {
      if (set == CURLE_OK) set = curl_easy_setopt(easy, o, value);
    };
    opt(CURLOPT_ERRORBUFFER, error);
    opt(CURLOPT_PRIVATE, this);
    opt(CURLOPT_URL, request.url.c_str());
    if (set == CURLE_OK) set = limit_to_web(easy);
    // Keeps curl from using signals for its timeouts, which would not suit a process with several
    // threads.
    opt(CURLOPT_NOSIGNAL, 1L);
    opt(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect.count()));
    opt(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.whole.count()));
    opt(CURLOPT_WRITEFUNCTION, keep_bounded);
    opt(CURLOPT_WRITEDATA, &answer);
    trusted_pem = settings.trusted_pem;
    // The blob struct is local to this call, but CURL_BLOB_COPY makes curl take its own copy of
    // the bytes.
    curl_blob trusted{trusted_pem.data(), trusted_pem.size(), CURL_BLOB_COPY};
    if (!trusted_pem.empty()) opt(CURLOPT_CAINFO_BLOB, &trusted);

    const bool sends_body =
        request.method == "POST" || request.method == "PUT" || !request.body.empty() || request.file;
    // A file wins over `body` when both are set. CURLOPT_UPLOAD makes the request a PUT, so
    // another method has to be named explicitly.
    if (request.file) {
      cursor.file = request.file.get();
      opt(CURLOPT_UPLOAD, 1L);
      opt(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.file->size()));
      opt(CURLOPT_READFUNCTION, read_file_body);
      opt(CURLOPT_READDATA, &cursor);
      opt(CURLOPT_SEEKFUNCTION, seek_file_body);
      opt(CURLOPT_SEEKDATA, &cursor);
      if (request.method != "PUT") opt(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "GET" && request.body.empty()) {
      opt(CURLOPT_HTTPGET, 1L);
    } else if (sends_body) {
      // The explicit size lets the body hold zero bytes and lets an empty POST go out with length
      // 0. CURLOPT_POSTFIELDS does not copy, so the bytes stay in `request`; it also implies POST,
      // hence the override for other methods.
      opt(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      opt(CURLOPT_POSTFIELDS, request.body.data());
      if (request.method != "POST") opt(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else {
      opt(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    bool typed = false;
    for (const auto& [name, value] : request.headers) {
      // libcurl sends custom lines raw; a line break would start a header of its own.
      if (!is_header_name(name) || !is_header_value(value))
        return building_failure("a header line holds a control character");
      typed = typed || same_name(name, "content-type");
      // "name:" alone would remove the header; "name;" sends it with an empty value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      // On failure curl returns null and leaves the old list as it was. Keeping `headers` until
      // the append has worked lets the destructor free it.
      curl_slist* more = curl_slist_append(headers, line.c_str());
      if (!more) return building_failure("the header list could not be made");
      headers = more;
    }
    if (sends_body) {
      // libcurl would add its form type to a body without one, and an Expect to a large one.
      for (const char* line : {typed ? nullptr : "Content-Type:", "Expect:"}) {
        if (!line) continue;
        curl_slist* more = curl_slist_append(headers, line);
        if (!more) return building_failure("the header list could not be made");
        headers = more;
      }
    }
    opt(CURLOPT_HTTPHEADER, headers);
    if (set != CURLE_OK) {
      HttpFailure f = curl_failure(easy, set, error);
      f.building = true;
      return f;
    }
    return std::nullopt;
  }
};

HttpEngine::HttpEngine() {
  curl_ready();
  multi_ = curl_multi_init();
}

// The order matters: stop joins the thread that uses the multi handle, and only then can the
// handle be freed.
HttpEngine::~HttpEngine() {
  stop();
  if (multi_) curl_multi_cleanup(as_multi(multi_));
}

uint64_t HttpEngine::reserve_id() {
  std::lock_guard lock(queue_);
  return next_id_++;
}

// Forms the handle on the caller's thread, then queues the job for the engine. The early failures
// call `done` directly instead of finish, because open_ has not been raised for them yet.
void HttpEngine::submit(uint64_t id, HttpRequest request, const HttpSettings& settings,
                        std::function<void(HttpResult)> done) {
  auto job = std::make_unique<Job>();
  job->id = id;
  job->request = std::move(request);
  if (!multi_) {
    done(building_failure("the http engine could not be made"));
    return;
  }
  if (auto failed = job->form(settings)) {
    done(std::move(*failed));
    return;
  }
  job->done = std::move(done);
  std::unique_lock lock(queue_);
  if (stopping_) {
    // The lock is released before the callback runs, since the mutex is not recursive and a
    // callback that came back into the engine would block on it.
    lock.unlock();
    job->done(cancelled_failure());
    return;
  }
  // Starting under the lock keeps two first requests from each starting a thread. If the start
  // fails, started_ stays false and the next request tries again.
  if (!started_) {
    auto thread = spawn_named("vesk-http", [this] { run(); });
    if (!thread) {
      lock.unlock();
      job->done(building_failure("the http thread could not start: " + thread.error()));
      return;
    }
    thread_ = std::move(*thread);
    started_ = true;
  }
  incoming_.push_back(std::move(job));
  ++open_;
  lock.unlock();
  curl_multi_wakeup(as_multi(multi_));
}

// Only notes the id. A multi handle may not be used from two threads at once, so the removal is
// left to the engine thread; curl_multi_wakeup is the exception made for other threads.
void HttpEngine::cancel(uint64_t id) {
  {
    std::lock_guard lock(queue_);
    cancels_.push_back(id);
  }
  if (multi_) curl_multi_wakeup(as_multi(multi_));
}

void HttpEngine::stop() {
  {
    std::lock_guard lock(queue_);
    if (stopping_) return;
    stopping_ = true;
  }
  if (multi_) curl_multi_wakeup(as_multi(multi_));
  // Joined without the lock, because the engine thread needs it to see stopping_ and to count down
  // its last jobs.
  if (thread_.joinable()) thread_.join();
}

size_t HttpEngine::open_requests() const {
  std::lock_guard lock(queue_);
  return open_;
}

void HttpEngine::finish(Job& job, HttpResult result) {
  {
    std::lock_guard lock(queue_);
    --open_;
  }
  // The count is lowered first, so a callback that asks for open_requests no longer finds its own
  // request there. The lock is already released here.
  job.done(std::move(result));
}

// A pass takes the queued jobs, then the cancels, then moves the transfers on, collects the
// finished ones and sleeps. Jobs are taken before cancels are applied, so a request queued and
// cancelled between two passes is found in running_ and answered as cancelled.
void HttpEngine::run() {
  CURLM* multi = as_multi(multi_);
  auto drop = [&](size_t at, HttpResult result) {
    // The Job is held here until finish returns, because erasing its slot would otherwise destroy
    // it along with the easy handle still to be removed.
    std::unique_ptr<Job> job = std::move(running_[at]);
    running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(at));
    // Removing a handle mid-transfer closes its connection: it cannot be reused half-read.
    curl_multi_remove_handle(multi, job->easy);
    finish(*job, std::move(result));
  };
  for (;;) {
    std::vector<uint64_t> cancels;
    std::vector<std::unique_ptr<Job>> refused;  // answered outside the lock
    bool stopping = false;
    {
      std::lock_guard lock(queue_);
      for (auto& job : incoming_) {
        if (curl_multi_add_handle(multi, job->easy) == CURLM_OK)
          running_.push_back(std::move(job));
        else
          refused.push_back(std::move(job));
      }
      incoming_.clear();
      cancels.swap(cancels_);
      stopping = stopping_;
    }
    for (auto& job : refused) finish(*job, building_failure("the http engine refused the request"));
    // Jobs taken in this same pass are already in running_, so the loop after this one answers
    // them too.
    if (stopping) break;
    for (uint64_t id : cancels) {
      auto it = std::find_if(running_.begin(), running_.end(), [&](const auto& j) { return j->id == id; });
      // An id that is not found belongs to a request already answered, and the cancel has no
      // effect.
      if (it != running_.end()) drop(static_cast<size_t>(it - running_.begin()), cancelled_failure());
    }
    int still_running = 0;
    curl_multi_perform(multi, &still_running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = std::find_if(running_.begin(), running_.end(),
                             [&](const auto& j) { return j->easy == msg->easy_handle; });
      if (it == running_.end()) continue;
      Job& job = **it;
      // Copied now, since `msg` is no longer valid once drop removes the handle. The result below
      // is likewise built before drop, which destroys `job`.
      CURLcode code = msg->data.result;
      HttpResult result;
      // An answer cut at the bound is still an answer: its status stands, its body is none.
      if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && job.answer.over)) {
        long status = 0;
        curl_easy_getinfo(job.easy, CURLINFO_RESPONSE_CODE, &status);
        result = HttpAnswer{static_cast<uint16_t>(std::clamp(status, 0L, 65535L)), std::move(job.answer.bytes),
                            job.answer.over};
      } else {
        result = curl_failure(job.easy, code, job.error);
      }
      drop(static_cast<size_t>(it - running_.begin()), std::move(result));
    }
    // Sleeps until a socket is ready, a curl timer is due, a wakeup comes or 1,000 ms have passed.
    curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
  }
  while (!running_.empty()) drop(running_.size() - 1, cancelled_failure());
  std::vector<std::unique_ptr<Job>> left_over;
  {
    std::lock_guard lock(queue_);
    left_over.swap(incoming_);
  }
  for (auto& job : left_over) finish(*job, cancelled_failure());
}

Task<void> timer_sleep(std::chrono::seconds wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::use_awaitable);
}

// The request is copied into the engine, so the caller can send the same one again.
Task<HttpResult> HttpClient::send(const HttpRequest& request) const {
  if (!engine) co_return building_failure("no http engine");
  co_return co_await engine->async_send(request, settings, asio::use_awaitable);
}

Task<HttpResult> HttpClient::send(HttpRequest&& request) const {
  if (!engine) co_return building_failure("no http engine");
  co_return co_await engine->async_send(std::move(request), settings, asio::use_awaitable);
}

}  // namespace vesk::transfer
