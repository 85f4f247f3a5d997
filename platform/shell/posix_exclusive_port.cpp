#include "platform/shell/exclusive_port.h"

namespace vesk::shell {

boost::system::error_code bind_exclusively(boost::asio::ip::tcp::acceptor& acceptor,
                                           const boost::asio::ip::tcp::endpoint& at) {
  boost::system::error_code failed;
  acceptor.open(at.protocol(), failed);
  // Here SO_REUSEADDR only lets a port in TIME_WAIT be bound again; a listening socket on the
  // address still refuses the bind, so the address stays ours alone.
  if (!failed) acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), failed);
  if (!failed) acceptor.bind(at, failed);
  if (!failed) acceptor.listen(boost::asio::socket_base::max_listen_connections, failed);
  if (failed) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }
  return failed;
}

}  // namespace vesk::shell
