#include "platform/shell/exclusive_port.h"

namespace vesk::shell {

boost::system::error_code claim_exclusive_use(boost::asio::ip::tcp::acceptor& acceptor) {
  // Here SO_REUSEADDR only lets a port in TIME_WAIT be bound again; a listening socket on the
  // address still refuses the bind, so the address stays ours alone.
  boost::system::error_code failed;
  acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), failed);
  return failed;
}

}  // namespace vesk::shell
