#include <winsock2.h>

#include "platform/shell/exclusive_port.h"

namespace vesk::shell {

boost::system::error_code claim_exclusive_use(boost::asio::ip::tcp::acceptor& acceptor) {
  // Set before the bind: without it another program's socket with SO_REUSEADDR could bind the
  // same address and be handed the pages' connections.
  BOOL on = TRUE;
  if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                   sizeof on) == SOCKET_ERROR)
    return {::WSAGetLastError(), boost::asio::error::get_system_category()};
  return {};
}

}  // namespace vesk::shell
