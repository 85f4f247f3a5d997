// A listening socket that no other socket, of this user or another, can share its address
// with: the pages' origin is an address on 127.0.0.1, and a second listener on it would be
// handed the pages' requests and storage.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace vesk::shell {

// Claims the address of an open, not yet bound acceptor for it alone. Windows would otherwise
// let a socket with SO_REUSEADDR bind over ours (SO_EXCLUSIVEADDRUSE forbids it); Linux refuses
// a second bind of a listening address already, and here a port left in TIME_WAIT by our own
// last run may be bound again.
boost::system::error_code claim_exclusive_use(boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace vesk::shell
