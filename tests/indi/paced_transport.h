// A transport that keeps what each client was sent and the pauses and
// resumptions of its reading, for the tests of how clients are paced.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "indi/client_streams.h"
#include "indi/stream_reader.h"

namespace kavrel::indi::testing {

class PacedTransport : public Transport {
 public:
  void Write(ClientId client, const std::string& bytes) override { written[client] += bytes; }
  void PauseReading(ClientId client) override {
    events.push_back("pause " + std::to_string(client));
  }
  void ResumeReading(ClientId client) override {
    events.push_back("resume " + std::to_string(client));
  }
  // How many messages of `element` for `property` in `state` client got.
  int Count(ClientId client, const std::string& element, const std::string& property,
            const std::string& state) {
    int count = 0;
    StreamReader reader(
        [&](const XmlElement& message) {
          const std::string* name = message.Attribute("name");
          const std::string* actual = message.Attribute("state");
          if (message.name == element && name && *name == property && actual && *actual == state) {
            ++count;
          }
        },
        [](const std::string& reason) { ADD_FAILURE() << reason; });
    reader.Feed(written[client]);
    return count;
  }
  std::map<ClientId, std::string> written;
  std::vector<std::string> events;
};

}  // namespace kavrel::indi::testing
