#include <winsock2.h>

#include "platform/shell/exclusive_port.h"

namespace vesk::shell {

boost::system::error_code bind_exclusively(boost::asio::ip::tcp::acceptor& acceptor,
                                           const boost::asio::ip::tcp::endpoint& at) {
  boost::system::error_code failed;
  acceptor.open(at.protocol(), failed);
  // Set before the bind: without it another program's socket with SO_REUSEADDR could bind the
  // same address and be handed the pages' connections.
  if (!failed) {
    BOOL on = TRUE;
    if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                     sizeof on) == SOCKET_ERROR)
      failed.assign(::WSAGetLastError(), boost::asio::error::get_system_category());
  }
  if (!failed) acceptor.bind(at, failed);
  if (!failed) acceptor.listen(boost::asio::socket_base::max_listen_connections, failed);
  if (failed) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }
  return failed;
}

}  // namespace vesk::shell
