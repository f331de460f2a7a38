// The far end of an INDI stream for end-to-end tests: `kavrel indi` run as a
// child on pipes (as indiserver runs it), or a TCP client of `kavrel indi
// --port`. What arrives is read with the device's own stream reader on a
// thread of its own, so a test waits for a message with a deadline instead
// of sleeping. Anything on the stream that is not INDI XML is kept as a
// refusal, so a stray line on standard output fails the test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "indi/stream_reader.h"
#include "indi/xml_element.h"

namespace kavrel::e2e {

using Match = std::function<bool(const indi::XmlElement&)>;

// A message of this element name for this property, in this state when given.
Match Is(const std::string& element, const std::string& property, const std::string& state = "");
// A setNumberVector of this property in a state other than Busy: the end
// of a move (Busy updates carry the position on the way).
Match Ends(const std::string& property);
// A Busy update of this property with a value strictly between the two.
Match BusyBetween(const std::string& property, double low, double high);
// What `match` matches, from `device` only.
Match Of(const std::string& device, Match match);
// The first member's text as a number.
double FirstValue(const indi::XmlElement& message);

class IndiStream {
 public:
  ~IndiStream();

  void Send(const std::string& xml);
  // Waits for the next message, after the ones already waited for, that
  // matches; the messages passed on the way are kept (All).
  std::optional<indi::XmlElement> WaitFor(const Match& match,
                                          std::chrono::seconds timeout = std::chrono::seconds(60));
  std::vector<indi::XmlElement> All();
  std::vector<std::string> Refusals();
  // Stops reading what arrives (it waits in the pipe or socket, as with a
  // peer that stalls) until resumed.
  void PauseReading();
  void ResumeReading();
  // Stops sending: the far end sees the end of its input.
  void CloseSending();
  // Ends the connection at once (a client that vanishes).
  void Drop();

 protected:
  void Begin(int readDescriptor, int writeDescriptor);

 private:
  void ReadLoop();

  int m_Read = -1;
  int m_Write = -1;
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::vector<indi::XmlElement> m_Messages;
  std::vector<std::string> m_Refusals;
  std::size_t m_Next = 0;
  bool m_Ended = false;
  bool m_Paused = false;
  std::thread m_Reader;
};

// `kavrel ARGS...` on pipes; standard error is collected too.
class IndiProcess : public IndiStream {
 public:
  // `environment`: "NAME=VALUE" entries set in the child's environment, over
  // what this process has.
  // `pipeBytes`, when given, is the capacity of the child's standard output
  // and error pipes (a small one fills at once when not read).
  explicit IndiProcess(const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment = {}, int pipeBytes = 0);
  ~IndiProcess();
  std::string Err();
  // Waits until standard error holds `text`.
  bool WaitForErr(const std::string& text, std::chrono::seconds timeout);
  // The port of `kavrel indi --port` in standard error ("on
  // 127.0.0.1:PORT"), once it says so; 0 before.
  int ListeningPort();
  // Standard error is not read meanwhile, as by a parent that stalls.
  void PauseErr();
  void ResumeErr();
  // Fills the standard error pipe to the brim (through a descriptor of its
  // own, so the child's writes still block as they would), as a stalled
  // parent's pipe would be after a while. Pause first.
  void FillErr();
  // Bytes the child wrote to standard error that wait in the pipe.
  int ErrWaiting() const;
  // The capacity of the standard error pipe.
  int ErrCapacity() const;
  void Signal(int signalNumber) const;
  pid_t Pid() const { return m_Pid; }
  std::optional<int> Wait(std::chrono::seconds timeout);

 private:
  pid_t m_Pid = -1;
  bool m_Exited = false;
  std::mutex m_ErrMutex;
  std::condition_variable m_ErrChanged;
  std::string m_Err;
  bool m_ErrPaused = false;
  int m_ErrRead = -1;
  std::thread m_ErrReader;
};

class IndiClient : public IndiStream {
 public:
  explicit IndiClient(int port);
};

std::string GetProperties();
std::string Connect(bool on, const std::string& device = "Kavrel");
std::string MoveTo(int position, const std::string& device = "Kavrel");
std::string Abort(const std::string& device = "Kavrel");

}  // namespace kavrel::e2e
