// Binding a listening socket so that no other socket, of this user or another, can take the
// same address while it is held: the pages' origin is an address on 127.0.0.1, and a second
// listener on it would be handed the pages' requests and storage.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace vesk::shell {

// Opens `acceptor`, binds it to `at` with the system's exclusive use of the address, and
// listens. Windows would otherwise let a socket with SO_REUSEADDR bind over ours
// (SO_EXCLUSIVEADDRUSE forbids it); Linux refuses a second bind of a listening address
// already, and a port left in TIME_WAIT by our own last run may be bound again.
boost::system::error_code bind_exclusively(boost::asio::ip::tcp::acceptor& acceptor,
                                           const boost::asio::ip::tcp::endpoint& at);

}  // namespace vesk::shell
