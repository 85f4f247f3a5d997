// The small HTTP listener on 127.0.0.1 that the system browser comes back to at the end of a
// hand-off. It lives only while one hand-off waits: it answers the browser's return with a
// page that says the tab may be closed, hands back what the query carried, and gives up when
// the browser takes too long or a newer hand-off of the same kind starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/result.h"
#include "common/runtime.h"
#include "src/signin/hand_off.h"

namespace vesk::signin {

// The ports are part of the addresses registered with the account server.
inline const std::vector<uint16_t> kCallbackPorts = {53170, 53171, 53172, 53173, 53174};

struct CallbackSettings {
  static constexpr const char* kStateName = "CallbackSettings";
  std::vector<uint16_t> ports = kCallbackPorts;  // tried in this order
  std::chrono::milliseconds deadline{std::chrono::seconds(300)};  // for the whole wait
  // For a connection's first bytes. Browsers open idle speculative connections to an address
  // they are about to load; the real return must not wait behind one of them.
  std::chrono::milliseconds read_timeout{std::chrono::seconds(5)};
};

// One kind of hand-off's answers to the browser, each a whole HTTP response.
struct CallbackPages {
  std::string path;
  std::string done;
  std::string failed;
};

// The callback path "/callback" with a done and a failed page around the kind's sentences.
CallbackPages callback_pages(std::string_view done_sentence, std::string_view failed_sentence);

// The answer to any other path.
inline constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n";

// What one browser return brought.
struct CallbackReturn {
  std::string query;  // everything after the target's first "?", as sent
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> message;
  std::optional<std::string> error;
};

// Reads a request target's query; the path is not looked at.
CallbackReturn parse_callback_return(std::string_view target);
// The failed page when the return carries a message, else the done page.
const std::string& page_for(const CallbackPages& pages, const CallbackReturn& ret);

class CallbackListener {
 public:
  CallbackListener(asio::ip::tcp::acceptor acceptor, uint16_t port)
      : acceptor_(std::move(acceptor)), port_(port) {}
  uint16_t port() const { return port_; }
  asio::ip::tcp::acceptor& acceptor() { return acceptor_; }
  // Stops listening; the port is free again.
  void close();

 private:
  asio::ip::tcp::acceptor acceptor_;
  uint16_t port_;
};

// A listener on 127.0.0.1 and the first of the settings' ports that could be bound, or the
// sentence that names every port tried.
Result<CallbackListener> bind_callback_listener(const asio::any_io_executor& executor,
                                                const CallbackSettings& settings = {});

// Where the browser is sent back to.
std::string callback_address(uint16_t port);

// The two tasks below take their arguments by reference: await them where they are called. GCC 12
// destroys a temporary handed to a coroutine twice, so callers name what they pass (the
// settings held by the application, not `CallbackSettings{}`), and no argument has a default.

// Answers connections one at a time until one asks for the callback path; answers it, closes
// the listener and hands back what it brought.
Task<CallbackReturn> serve_callback(CallbackListener& listener, const CallbackPages& pages,
                                    const CallbackSettings& settings);

inline constexpr std::string_view kSuperseded = "canceled|why=superseded";

// Serves the callback until it comes back, the deadline passes (`timeout_text`) or a newer
// hand-off of the ticket's kind starts ("canceled|why=superseded"). The listener and every
// connection are closed when it ends, however it ends.
Task<Result<CallbackReturn>> await_callback(CallbackListener& listener, const CallbackPages& pages,
                                            std::string_view timeout_text, HandOffTicket ticket,
                                            const CallbackSettings& settings);

}  // namespace vesk::signin
