// A caller of the apartment for tests on the virtual apartment, where the
// test thread is the apartment: answers queue until the test runs them, and
// Await drives an asynchronous call to its answer (posted work runs, then
// the answers it sent back). Deadlines fire only when the test expires them.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "platform/apartment_calls.h"
#include "platform/testing/virtual_apartment.h"

namespace kavrel::testing {

class VirtualCaller : public CallerExecutor {
 public:
  void Post(std::function<void()> answer) override { m_Answers.push_back(std::move(answer)); }
  std::shared_ptr<void> ExpireAt(std::chrono::microseconds, std::function<void()> expire) override {
    m_Deadlines.push_back(std::move(expire));
    return nullptr;
  }

  // Runs the answers queued by now (and those they queue); false when there
  // were none.
  bool RunAnswers() {
    const bool any = !m_Answers.empty();
    while (!m_Answers.empty()) {
      std::function<void()> answer = std::move(m_Answers.front());
      m_Answers.pop_front();
      answer();
    }
    return any;
  }
  // Every call's deadline passes now.
  void ExpireAll() {
    std::vector<std::function<void()>> deadlines = std::move(m_Deadlines);
    m_Deadlines.clear();
    for (auto& expire : deadlines) expire();
  }

  // Starts a call with `start(caller, answer)` and runs the apartment's
  // posted work and the answers until it is answered; none when it never is.
  template <class Reply, class Start>
  std::optional<Reply> Await(VirtualApartment& apartment, Start start) {
    std::optional<Reply> reply;
    start(*this, [&reply](Reply answered) { reply = std::move(answered); });
    while (!reply) {
      apartment.RunPosted();
      if (!RunAnswers()) break;
    }
    return reply;
  }

 private:
  std::deque<std::function<void()>> m_Answers;
  std::vector<std::function<void()>> m_Deadlines;
};

}  // namespace kavrel::testing
