// Which port the listener takes, over a list of ports the test controls.
#include <gtest/gtest.h>

#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "src/signin/callback_listener.h"
#include "tests/peers/https_server.h"

namespace vesk::signin {
namespace {

using tcp = asio::ip::tcp;

// Listeners of the test on ports the system picks.
struct HeldPorts {
  // Members are destroyed in reverse order, so the acceptors in `held` go before the `io` they run
  // on.
  asio::io_context io;
  std::vector<tcp::acceptor> held;
  std::vector<uint16_t> ports;

  explicit HeldPorts(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      // Port 0 lets the system pick a free port, and the constructor opens, binds and listens at
      // once. The port stays taken for as long as the acceptor lives in `held`.
      held.emplace_back(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      ports.push_back(held.back().local_endpoint().port());
    }
  }
};

TEST(CallbackBind, TakenPortsAreSkippedInOrder) {
  HeldPorts taken(3);
  CallbackSettings settings;
  settings.ports = taken.ports;
  const uint16_t fourth = peers::closed_port();
  // The list is now three held ports and two closed ones. Taking the first that binds gives
  // `fourth`, while a search from the back would give the fifth.
  settings.ports.push_back(fourth);
  settings.ports.push_back(peers::closed_port());
  asio::io_context io;
  auto listener = bind_callback_listener(io.get_executor(), settings);
  ASSERT_TRUE(listener.ok()) << listener.error();
  EXPECT_EQ(listener->port(), fourth);
  EXPECT_EQ(callback_address(listener->port()), "http://127.0.0.1:" + std::to_string(fourth) + "/callback");
  EXPECT_TRUE(listener->acceptor().local_endpoint().address().is_loopback());
}

TEST(CallbackBind, EveryPortTakenNamesThemAll) {
  HeldPorts taken(5);
  CallbackSettings settings;
  settings.ports = taken.ports;
  asio::io_context io;
  auto listener = bind_callback_listener(io.get_executor(), settings);
  ASSERT_FALSE(listener.ok());
  const auto& p = taken.ports;
  // The text names the ports in the order of the settings, so `p[0]` comes first.
  EXPECT_EQ(listener.error(), "Vesk could not open a port to finish (tried " + std::to_string(p[0]) + ", " +
                                  std::to_string(p[1]) + ", " + std::to_string(p[2]) + ", " + std::to_string(p[3]) +
                                  ", " + std::to_string(p[4]) + "). Another copy of Vesk may already be waiting.");
}

}  // namespace
}  // namespace vesk::signin
