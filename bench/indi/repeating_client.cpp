/*
 * Sends the opening message before starting the thread, so no repeat can overtake it; the
 * destructor sets the stop flag before dropping the connection, so the loop ends once its call
 * returns.
 */
#include "repeating_client.h"

#include <chrono>
#include <utility>

namespace kavrel::bench {

RepeatingClient::RepeatingClient(int port, const std::string& first, std::string each,
                                 e2e::Match answer)
    : m_Client(port), m_Each(std::move(each)), m_Answer(std::move(answer)) {
  m_Client.Send(first);
  m_Thread = std::thread([this] {
    while (!m_Stop) {
      m_Client.Send(m_Each);
      ++m_Sent;
      if (m_Answer) m_Client.WaitFor(m_Answer, std::chrono::seconds(30));
    }
  });
}

RepeatingClient::~RepeatingClient() {
  m_Stop = true;
  m_Client.Drop();
  m_Thread.join();
}

}  // namespace kavrel::bench
