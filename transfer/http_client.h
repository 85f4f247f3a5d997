// The account server's HTTP client: one libcurl multi handle for the process, run on its own
// thread ("vesk-http") on curl_multi_poll, and requests that command tasks await without
// holding a worker or a blocking-pool thread. Connections are kept alive in the multi handle,
// so one client serves a whole upload.
#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/file.h"
#include "common/http_error.h"
#include "common/runtime.h"
#include "common/threads.h"

namespace vesk::transfer {

// Header lines in the order they go out, names as the account server's protocol writes them.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A regular file sent as a request's whole body, read as it goes out rather than held in
// memory. The file closes with the last holder.
class BodyFile {
 public:
  BodyFile(File file, uint64_t size) : file_(std::move(file)), size_(size) {}
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;
  // One read at `offset`; reads at an offset leave nothing of the sender's to keep.
  FileResult<size_t> read_at(std::span<uint8_t> into, uint64_t offset) const { return file_.read_at(into, offset); }
  uint64_t size() const { return size_; }

 private:
  mutable File file_;
  uint64_t size_;
};

struct HttpRequest {
  std::string method;  // "GET", "POST", "PUT", "DELETE"
  std::string url;
  HeaderList headers;
  std::string body;  // sent whole on every attempt; "" with no body
  std::shared_ptr<const BodyFile> file;  // with one, the body is this file's bytes instead
};

struct HttpAnswer {
  uint16_t status = 0;
  std::string body;  // "" when it went past kAnswerBound
  bool over_bound = false;
};

// The answer, or why none came.
using HttpResult = std::variant<HttpAnswer, HttpFailure>;

// True for the failure of a request whose awaiting task was cancelled.
bool is_cancelled(const HttpFailure& failure);

struct HttpSettings {
  std::chrono::milliseconds connect{std::chrono::seconds(15)};
  std::chrono::milliseconds whole{std::chrono::seconds(180)};  // the whole request, answer included
  std::string trusted_pem;  // certificates to trust instead of the system's; "" for the system's
};

// The process's multi handle and the thread that drives it. The thread starts with the first
// request; `stop` (and the destructor) ends every request still open, each answered as
// cancelled, and joins it. Stop it before the run time whose tasks await it goes away.
class HttpEngine {
 public:
  HttpEngine();
  ~HttpEngine();
  HttpEngine(const HttpEngine&) = delete;
  HttpEngine& operator=(const HttpEngine&) = delete;

  // Sends `request` and completes `token` with an HttpResult on the handler's executor.
  // Cancelling the awaiting task (terminal, partial or total) removes the request's handle at
  // once and completes it as cancelled; its connection is closed, not reused.
  template <class Token>
  auto async_send(HttpRequest request, const HttpSettings& settings, Token&& token) {
    return boost::asio::async_initiate<Token, void(HttpResult)>(
        [this](auto handler, HttpRequest request, const HttpSettings* settings) {
          auto held = std::make_shared<decltype(handler)>(std::move(handler));
          auto slot = boost::asio::get_associated_cancellation_slot(*held);
          auto done = [held](HttpResult result) mutable {
            auto executor = boost::asio::get_associated_executor(*held);
            boost::asio::post(executor, [held, result = std::move(result)]() mutable {
              auto slot = boost::asio::get_associated_cancellation_slot(*held);
              if (slot.is_connected()) slot.clear();
              (*held)(std::move(result));
            });
          };
          // The slot is set before the engine can complete the request on its own thread.
          uint64_t id = reserve_id();
          if (slot.is_connected()) slot.assign([this, id](boost::asio::cancellation_type) { cancel(id); });
          submit(id, std::move(request), *settings, std::move(done));
        },
        token, std::move(request), &settings);
  }

  void stop();
  bool ready() const { return multi_ != nullptr; }

  // Requests in flight: handles the multi holds or has yet to take.
  size_t open_requests() const;

 private:
  struct Job;
  uint64_t reserve_id();
  // A request that cannot be formed is completed at once with a building failure.
  void submit(uint64_t id, HttpRequest request, const HttpSettings& settings, std::function<void(HttpResult)> done);
  void cancel(uint64_t id);
  void run();
  void finish(Job& job, HttpResult result);

  void* multi_ = nullptr;  // CURLM*
  mutable std::mutex queue_;  // guards everything below
  std::vector<std::unique_ptr<Job>> incoming_;
  std::vector<uint64_t> cancels_;
  std::vector<std::unique_ptr<Job>> running_;  // touched by the engine thread only
  size_t open_ = 0;
  uint64_t next_id_ = 1;
  bool stopping_ = false;
  bool started_ = false;
  NamedThread thread_;
};

// Waits before a retry; the run time's timer in the program, a recorder in tests.
using Sleeper = std::function<Task<void>(std::chrono::seconds)>;

// A steady_timer on the awaiting task's executor.
Task<void> timer_sleep(std::chrono::seconds wait);

// One transfer's client: the engine, its settings and its sleeper. Copies share the engine
// and its kept-alive connections.
struct HttpClient {
  std::shared_ptr<HttpEngine> engine;
  HttpSettings settings;
  Sleeper sleep;

  // Sends once.
  Task<HttpResult> send(const HttpRequest& request) const;
  // Sends once, handing the request (and its body) to the engine without a copy; the caller
  // awaits it at once.
  Task<HttpResult> send(HttpRequest&& request) const;
};

}  // namespace vesk::transfer
