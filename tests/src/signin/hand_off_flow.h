// What the sign-in's and the doors' tests share: the fake account server, a browser played by
// libcurl on threads of the test (it follows the server's redirects back to the listener and
// keeps the page it ends on), and the hand-off's ports with every call recorded.
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime.h"
#include "src/signin/hand_offs.h"
#include "tests/peers/account_server.h"
#include "tests/src/signin/callback_fixture.h"

namespace vesk::signin::testing {

using peers::FakeAccountServer;

// The system browser: every address it is handed is loaded on a thread of its own, following
// redirects, and the page it ends on is kept. Joined when it goes.
class Browser {
 public:
  explicit Browser(std::string trusted_pem = {}) : trusted_(std::move(trusted_pem)) {}
  ~Browser() { join(); }

  void visit(const std::string& url) {
    std::lock_guard<std::mutex> l(mutex_);
    threads_.emplace_back([this, url] {
      std::string page = load(url);
      std::lock_guard<std::mutex> l(mutex_);
      pages_.push_back(std::move(page));
    });
  }
  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> l(mutex_);
      threads.swap(threads_);
    }
    for (std::thread& t : threads) t.join();
  }
  // The pages it ended on, once every load is over.
  std::vector<std::string> pages() {
    join();
    std::lock_guard<std::mutex> l(mutex_);
    return pages_;
  }

 private:
  static size_t keep(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
  }
  std::string load(const std::string& url) const {
    CURL* h = curl_easy_init();
    std::string body;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 20'000L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_blob trusted{const_cast<char*>(trusted_.data()), trusted_.size(), CURL_BLOB_COPY};
    if (!trusted_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &trusted);
    CURLcode rc = curl_easy_perform(h);
    curl_easy_cleanup(h);
    return rc == CURLE_OK ? body : "browser: " + std::string(curl_easy_strerror(rc));
  }

  std::string trusted_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::vector<std::string> pages_;
};

// The body of a whole HTTP answer the listener wrote (a page of CallbackPages).
inline std::string body_of(const std::string& response) {
  size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? response : response.substr(at + 4);
}

class HandOffFlow : public ::testing::Test {
 protected:
  explicit HandOffFlow(const peers::TestCertificate* certificate = nullptr)
      : server_(FakeAccountServer::Options{certificate}),
        browser_(certificate ? certificate->certificate_pem : std::string()) {
    ports_.runtime = &rt_;
    ports_.callback = any_port();
    ports_.callback.read_timeout = std::chrono::seconds(5);
    ports_.http.limit = std::chrono::minutes(1);
    if (certificate) ports_.http.trusted_pem = certificate->certificate_pem;
    ports_.open_url = [this](const std::string& url) -> Status {
      std::string failure;
      bool play = true;
      {
        std::lock_guard<std::mutex> l(mutex_);
        opened_.push_back(url);
        failure = open_failure_;
        play = plays_browser_;
      }
      opened_changed_.notify_all();
      if (!failure.empty()) return fail(failure);
      if (play) browser_.visit(url);
      return {};
    };
    ports_.show_main_window = [this] { ++shown_; };
  }
  ~HandOffFlow() override {
    browser_.join();
    rt_.shutdown();
  }

  std::string base() const { return server_.origin(); }

  template <class T, class Start>
  Result<T> run(Start start) {
    std::promise<Result<T>> done;
    auto outcome = done.get_future();
    auto job = [&]() -> Task<> { done.set_value(co_await start()); };
    rt_.spawn(job());
    if (outcome.wait_for(kLimit) != std::future_status::ready) {
      ADD_FAILURE() << "the hand-off did not end";
      rt_.shutdown();
      return fail("did not end");
    }
    return outcome.get();
  }

  Result<SignedIn> sign_in_with(const SignInArgs& args) {
    return run<SignedIn>([&] { return sign_in(ports_, args); });
  }
  Result<SignedIn> sign_in_now() {
    const SignInArgs args{base(), "Ann's laptop", "google"};
    return sign_in_with(args);
  }
  Result<std::string> link_now(const LinkArgs& args) {
    return run<std::string>([&] { return link_authorize(ports_, args); });
  }
  Result<std::string> calendar_now(const CalendarArgs& args) {
    return run<std::string>([&] { return calendar_authorize(ports_, args); });
  }

  std::vector<std::string> opened() {
    std::lock_guard<std::mutex> l(mutex_);
    return opened_;
  }
  // Waits until the browser was sent to `count` addresses.
  bool wait_opened(size_t count) {
    std::unique_lock<std::mutex> l(mutex_);
    return opened_changed_.wait_for(l, kLimit, [&] { return opened_.size() >= count; });
  }
  void fail_opener(std::string text) {
    std::lock_guard<std::mutex> l(mutex_);
    open_failure_ = std::move(text);
  }
  void browser_stays_away() {
    std::lock_guard<std::mutex> l(mutex_);
    plays_browser_ = false;
  }
  void browser_comes_back() {
    std::lock_guard<std::mutex> l(mutex_);
    plays_browser_ = true;
  }

  Runtime rt_{2, 3};
  FakeAccountServer server_;
  Browser browser_;
  HandOffPorts ports_;
  std::atomic<int> shown_{0};
  std::mutex mutex_;
  std::condition_variable opened_changed_;
  std::vector<std::string> opened_;
  std::string open_failure_;
  bool plays_browser_ = true;
};

}  // namespace vesk::signin::testing
