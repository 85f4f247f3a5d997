// The embedded pages on a loopback origin, http://127.0.0.1:<port>, for a web view that loads
// pages from an address rather than from a scheme of the program's own. The listener is bound
// exclusively before any window exists, so the origin (and with it the pages' storage) can be
// nobody else's; it answers GET only, only for its own Host, and refuses a request that a
// page of another origin sent (an Origin or Sec-Fetch-Site that is not this server's), which
// keeps other sites and DNS rebinding away from the pages.
//
// The port is kept per installation in the data folder and bound again at the next start, so
// the origin stays the same; when another program holds it, a new one is chosen and kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/shell/desktop.h"

namespace vesk::shell {

using PageServe = std::function<Result<PageAsset>(const std::string& path)>;

// The file in the data folder that keeps the port, its decimal number.
inline constexpr const char* kPagePortFile = "page-port";

// The port kept in `data_dir`, when the file holds one.
std::optional<uint16_t> saved_page_port(const std::filesystem::path& data_dir);
// Keeps `port` in `data_dir`: written private beside the file and moved over it.
Status save_page_port(const std::filesystem::path& data_dir, uint16_t port);

class PageServer {
 public:
  // Binds 127.0.0.1 at the port kept in `data_dir` (or `wanted`, when given), else at one the
  // system picks, which is then kept; `data_dir` empty keeps nothing. Serves on a thread of
  // its own ("vesk-pages") until stop().
  static Result<std::unique_ptr<PageServer>> start(PageServe serve, const std::filesystem::path& data_dir,
                                                   std::optional<uint16_t> wanted = std::nullopt);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  uint16_t port() const;
  // "http://127.0.0.1:<port>", as a page's location.origin reads it.
  std::string origin() const;
  // Stops listening, ends every connection and joins the thread.
  void stop();

  struct State;

 private:
  explicit PageServer(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace vesk::shell
