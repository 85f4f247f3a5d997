// One HTTP exchange written by hand, for tests of a listener's answers to requests that no
// client library would send (another Host, no Host at all, an absolute target).
#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace vesk::testing {

// Sends `request` as it stands to 127.0.0.1:`port` and reads until the server closes the
// connection.
inline std::string ask(uint16_t port, const std::string& request) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
  boost::asio::write(socket, boost::asio::buffer(request));
  std::string got;
  boost::system::error_code ec;
  boost::asio::read(socket, boost::asio::dynamic_buffer(got), ec);
  return got;
}

inline std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }

}  // namespace vesk::testing
