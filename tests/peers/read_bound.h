// A bound on each read of a test peer's connection, so a client that stops sending holds the
// peer's thread for at most ten seconds. The socket option takes a different form on each
// system.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace vesk::peers {

inline void bound_reads(boost::asio::ip::tcp::socket& connection) {
#ifdef _WIN32
  const DWORD limit = 10'000;  // milliseconds
  ::setsockopt(connection.native_handle(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit),
               sizeof limit);
#else
  const timeval limit{10, 0};
  ::setsockopt(connection.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
#endif
}

}  // namespace vesk::peers
