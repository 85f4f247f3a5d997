// The five callback ports themselves, run with no other test beside it. A program still ending
// from an earlier test can hold one of them for a moment as the local end of a connection, so
// the test first finds which are free and expects the listener to take those in order.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "src/signin/callback_listener.h"

namespace vesk::signin {
namespace {

using tcp = asio::ip::tcp;

// Holds `port` on 127.0.0.1 the way the listener binds it, or nothing when someone else has it.
std::optional<tcp::acceptor> hold(asio::io_context& io, uint16_t port) {
  tcp::acceptor acceptor(io);
  const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
  boost::system::error_code failed;
  acceptor.open(at.protocol(), failed);
  if (!failed) acceptor.set_option(tcp::acceptor::reuse_address(true), failed);
  if (!failed) acceptor.bind(at, failed);
  if (!failed) acceptor.listen(asio::socket_base::max_listen_connections, failed);
  if (failed) return std::nullopt;
  return acceptor;
}

TEST(CallbackRealPorts, TheFirstFreeOfTheFiveIsTakenAndAllTakenIsNamed) {
  EXPECT_EQ(kCallbackPorts, (std::vector<uint16_t>{53170, 53171, 53172, 53173, 53174}));
  asio::io_context io;
  std::vector<uint16_t> free;
  for (uint16_t port : kCallbackPorts)
    if (hold(io, port)) free.push_back(port);
  if (free.size() < 2) GTEST_SKIP() << "fewer than two of the five ports are free on this machine now";
  {
    auto listener = bind_callback_listener(io.get_executor());
    ASSERT_TRUE(listener.ok()) << listener.error();
    EXPECT_EQ(listener->port(), free[0]);
    EXPECT_EQ(callback_address(listener->port()), "http://127.0.0.1:" + std::to_string(free[0]) + "/callback");
    // While it is held, the next hand-off takes the next port.
    auto next = bind_callback_listener(io.get_executor());
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(next->port(), free[1]);
  }

  // A port someone else holds is as taken as one held here.
  std::vector<tcp::acceptor> held;
  for (uint16_t port : kCallbackPorts)
    if (auto acceptor = hold(io, port)) held.push_back(std::move(*acceptor));
  auto listener = bind_callback_listener(io.get_executor());
  ASSERT_FALSE(listener.ok());
  EXPECT_EQ(listener.error(),
            "Vesk could not open a port to finish (tried 53170, 53171, 53172, 53173, 53174). Another copy of Vesk may "
            "already be waiting.");
}

}  // namespace
}  // namespace vesk::signin
