// An INDI client of `kavrel indi --port` on a thread of its own that sends
// the same message again and again, waiting after each for an answer when
// one is given, until it is destroyed: the busy clients and attackers of the
// INDI benchmarks.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "indi_peer.h"

namespace kavrel::bench {

class RepeatingClient {
 public:
  // `first` is sent once, before the repeats.
  RepeatingClient(int port, const std::string& first, std::string each, e2e::Match answer = {});
  // Drops the connection first, so that a send or a wait under way ends.
  ~RepeatingClient();
  RepeatingClient(const RepeatingClient&) = delete;
  RepeatingClient& operator=(const RepeatingClient&) = delete;

  // How many times `each` went out so far.
  int Sent() const { return m_Sent; }

 private:
  e2e::IndiClient m_Client;
  const std::string m_Each;
  const e2e::Match m_Answer;
  std::atomic<bool> m_Stop{false};
  std::atomic<int> m_Sent{0};
  std::thread m_Thread;
};

}  // namespace kavrel::bench
