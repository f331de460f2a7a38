// The listening socket of a TCP server on an Asio event loop, for the
// servers of every front end: it binds, accepts one client after another
// and hands each over, Nagle's delay off (the servers answer in small
// writes that must not wait). A failed accept (out of descriptors, when the
// next one fails at once too) pauses accepting for a moment, so the loop
// serves the clients it has instead of spinning.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <string>

#include "errors/driver_error.h"

namespace kavrel {

class TcpListener {
 public:
  using Admit = std::function<void(boost::asio::ip::tcp::socket)>;
  using Log = std::function<void(const std::string&)>;
  // The error Listen throws, from the system's reason (none when the
  // address resolved to nothing): each server says it in its own words.
  using CannotListen = std::function<DriverError(const boost::system::error_code& reason)>;

  static constexpr std::chrono::milliseconds kAcceptPause{100};

  // `admit` runs on the loop with each client accepted. `log`, when given,
  // hears the first of a run of failed accepts.
  TcpListener(boost::asio::io_context& io, Admit admit, Log log = {},
              std::chrono::milliseconds pause = kAcceptPause);
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Binds `address`:`port` (0 picks a free port) and listens; returns the
  // port bound.
  int Listen(const std::string& address, int port, const CannotListen& cannotListen);
  // On the loop, or before it runs: accepts from now until Close.
  void Start();
  // On the loop, or once it has ended: no client is admitted after it, not
  // even one the system had accepted already.
  void Close();

 private:
  void Accept();

  Admit m_Admit;
  Log m_Log;
  std::chrono::milliseconds m_Pause;
  boost::asio::ip::tcp::acceptor m_Acceptor;
  boost::asio::steady_timer m_PauseTimer;
  bool m_Failing = false;
};

}  // namespace kavrel
