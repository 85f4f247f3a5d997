// Bounded reads of a test peer's connection, so a peer that stops sending holds the reader for
// at most the bound. The reads are the system's own recv: Boost.Asio's blocking read would wait
// on past the socket's receive time-out. The option and the call take a different form on
// each system.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <cerrno>
#include <chrono>
#include <cstddef>

namespace vesk::peers {

inline void bound_reads(boost::asio::ip::tcp::socket& connection,
                        std::chrono::seconds bound = std::chrono::seconds(10)) {
#ifdef _WIN32
  const DWORD limit = static_cast<DWORD>(bound.count() * 1000);  // milliseconds
  ::setsockopt(connection.native_handle(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit),
               sizeof limit);
#else
  const timeval limit{static_cast<time_t>(bound.count()), 0};
  ::setsockopt(connection.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
#endif
}

// One read: the bytes read (> 0), 0 when the peer closed, -1 on a failure or when the bound
// passed; `reset` tells a peer's reset from the other failures.
inline long receive_bounded(boost::asio::ip::tcp::socket& connection, char* buffer, size_t size,
                            bool* reset = nullptr) {
  for (;;) {
#ifdef _WIN32
    const int n = ::recv(connection.native_handle(), buffer, static_cast<int>(size), 0);
    if (n < 0 && reset) *reset = ::WSAGetLastError() == WSAECONNRESET;
    return n;
#else
    const ssize_t n = ::recv(connection.native_handle(), buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && reset) *reset = errno == ECONNRESET;
    return static_cast<long>(n);
#endif
  }
}

}  // namespace vesk::peers
