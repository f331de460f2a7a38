// What each client heard, as one summary line a message, written on the
// devices' thread and awaited on the test's: for the tests that run the
// devices on a real thread of their own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "indi/client_streams.h"
#include "indi/stream_reader.h"
#include "indi_harness.h"

namespace kavrel::indi::testing {

class HeardTransport : public Transport {
 public:
  // kDeviceThenSummary, for streams that carry several devices: each line
  // starts with the device that spoke, "DEVICE: summary".
  enum class Form { kSummary, kDeviceThenSummary };
  explicit HeardTransport(Form form = Form::kSummary) : m_Form(form) {}

  void Write(ClientId client, const std::string& bytes) override {
    std::lock_guard lock(m_Mutex);
    std::unique_ptr<StreamReader>& reader = m_Readers[client];
    if (!reader) {
      reader = std::make_unique<StreamReader>(
          [this, client](const XmlElement& message) {
            std::string line = Summary(message);
            if (m_Form == Form::kDeviceThenSummary) {
              const std::string* device = message.Attribute("device");
              line = (device ? *device : std::string()) + ": " + line;
            }
            m_Heard[client].push_back(line);
          },
          [](const std::string& reason) { ADD_FAILURE() << "unreadable XML: " << reason; });
    }
    reader->Feed(bytes);
    m_Changed.notify_all();
  }
  // Waits for a line that starts with `start`; false when none comes within
  // a bound far beyond anything the devices need, so a fault fails the test
  // instead of hanging it.
  bool WaitFor(ClientId client, const std::string& start) {
    std::unique_lock lock(m_Mutex);
    return m_Changed.wait_for(lock, std::chrono::seconds(30), [&] {
      const std::vector<std::string>& heard = m_Heard[client];
      return std::any_of(heard.begin(), heard.end(),
                         [&start](const std::string& line) { return line.rfind(start, 0) == 0; });
    });
  }
  std::vector<std::string> Heard(ClientId client) {
    std::lock_guard lock(m_Mutex);
    return m_Heard[client];
  }
  // What `client` heard, a line each, for a failure's message.
  std::string Dump(ClientId client) {
    std::string text;
    for (const std::string& line : Heard(client)) text += "\n  " + line;
    return text;
  }

 private:
  const Form m_Form;
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::map<ClientId, std::unique_ptr<StreamReader>> m_Readers;
  std::map<ClientId, std::vector<std::string>> m_Heard;
};

}  // namespace kavrel::indi::testing
