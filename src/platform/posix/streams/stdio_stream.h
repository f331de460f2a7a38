// Standard input and output as one client's byte stream, the way indiserver
// runs its drivers. A reader thread hands what arrives on standard input to
// the StreamThread, one piece at a time: the next is read only once the last
// has been handled and reading is not paused, so input waits in the pipe,
// not in memory. Writes are queued (an OutputQueue: interim updates give way
// to newer ones) and a writer thread of its own puts them on standard
// output, so a reader of standard output that stalls (indiserver stuck)
// never holds up the stream thread, the device or a halt. While more than
// `maxQueuedBytes` wait, reading pauses too. The stream ends at end of
// input, at a read error, or when the stop descriptor becomes readable.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/posix/streams/output_queue.h"
#include "platform/posix/streams/stream_events.h"
#include "platform/posix/streams/stream_thread.h"

namespace kavrel {

struct StdioLimits {
  std::size_t maxQueuedBytes = 16 * 1024 * 1024;
  // How long the end waits for standard output to take what is queued.
  std::chrono::milliseconds flushAtEnd{200};
};

class StdioStream {
 public:
  static constexpr uint64_t kClient = 1;

  StdioStream(StreamThread& thread, StreamEvents events, int input, int output, int stopDescriptor,
              StdioLimits limits = {});
  // Waits for the reader thread, which the stop descriptor or the end of
  // input ends, and for the writer (flushAtEnd at most).
  ~StdioStream();
  StdioStream(const StdioStream&) = delete;
  StdioStream& operator=(const StdioStream&) = delete;

  void Start();
  // Blocks until the stream has ended.
  void WaitForEnd();
  // Any thread; never blocks on standard output. After a failed write (the
  // reader of standard output has gone) nothing more is written.
  void Write(const std::string& bytes, const std::string& key = {}, bool replaceable = false);
  void PauseReading();
  void ResumeReading();
  std::size_t QueuedBytes() const;

 private:
  void ReadUntilEnd();
  void WriteUntilEnd();
  bool MayRead() const;
  void WakeReader();
  void WakeWriter();
  // Writes one queued entry; false when standard output failed or the end's
  // flush time is over.
  bool WriteOut(const std::string& bytes);

  StreamThread& m_Thread;
  StreamEvents m_Events;
  int m_Input;
  int m_Output;
  int m_Stop;
  StdioLimits m_Limits;
  mutable std::mutex m_Mutex;
  std::condition_variable m_Changed;
  bool m_Ended = false;
  bool m_PieceWaiting = false;  // read and not yet handled
  bool m_Paused = false;
  OutputQueue m_Queue;
  bool m_OutputBroken = false;
  bool m_Ending = false;
  std::chrono::steady_clock::time_point m_EndBy{};
  int m_ReaderWake[2] = {-1, -1};
  int m_WriterWake[2] = {-1, -1};
  std::thread m_Reader;
  std::thread m_Writer;
};

}  // namespace kavrel
