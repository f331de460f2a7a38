// Standard input and output as one client's byte stream, the way indiserver
// runs its drivers: a reader thread hands what arrives on standard input to
// the StreamThread, and writes go to standard output there, whole and at
// once (nothing is buffered in between). The stream ends at end of input, at
// a read error, or when the stop descriptor becomes readable.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/posix/streams/stream_events.h"
#include "platform/posix/streams/stream_thread.h"

namespace kavrel {

class StdioStream {
 public:
  static constexpr uint64_t kClient = 1;

  StdioStream(StreamThread& thread, StreamEvents events, int input, int output, int stopDescriptor);
  // Waits for the reader thread, which the stop descriptor or the end of
  // input ends.
  ~StdioStream();
  StdioStream(const StdioStream&) = delete;
  StdioStream& operator=(const StdioStream&) = delete;

  void Start();
  // Blocks until the stream has ended.
  void WaitForEnd();
  // On the stream thread. After a failed write (the reader of standard output
  // has gone) nothing more is written.
  void Write(const std::string& bytes);

 private:
  void ReadUntilEnd();

  StreamThread& m_Thread;
  StreamEvents m_Events;
  int m_Input;
  int m_Output;
  int m_Stop;
  bool m_OutputBroken = false;
  std::mutex m_Mutex;
  std::condition_variable m_EndedChanged;
  bool m_Ended = false;
  std::thread m_Reader;
};

}  // namespace kavrel
