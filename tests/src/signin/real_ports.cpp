// The five callback ports themselves. Run alone: nothing else the tests run may hold them meanwhile,
// not even as an ephemeral port.
#include <gtest/gtest.h>

#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "src/signin/callback_listener.h"

namespace vesk::signin {
namespace {

using tcp = asio::ip::tcp;

TEST(CallbackRealPorts, TheFirstFreeOfTheFiveIsTakenAndAllTakenIsNamed) {
  EXPECT_EQ(kCallbackPorts, (std::vector<uint16_t>{53170, 53171, 53172, 53173, 53174}));
  asio::io_context io;
  {
    auto listener = bind_callback_listener(io.get_executor());
    ASSERT_TRUE(listener.ok()) << listener.error();
    EXPECT_EQ(listener->port(), 53170);
    EXPECT_EQ(callback_address(listener->port()), "http://127.0.0.1:53170/callback");
    // While it is held, the next hand-off takes the next port.
    auto next = bind_callback_listener(io.get_executor());
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(next->port(), 53171);
  }

  std::vector<tcp::acceptor> held;
  for (uint16_t port : kCallbackPorts) held.emplace_back(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  auto listener = bind_callback_listener(io.get_executor());
  ASSERT_FALSE(listener.ok());
  EXPECT_EQ(listener.error(),
            "Vesk could not open a port to finish (tried 53170, 53171, 53172, 53173, 53174). Another copy of Vesk may "
            "already be waiting.");
}

}  // namespace
}  // namespace vesk::signin
