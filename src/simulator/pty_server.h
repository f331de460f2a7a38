// Serves a simulated focuser controller on a new pseudo-terminal, so that the
// real serial code (and any terminal program) can talk to it through a device
// path. The model runs on its own thread with the steady clock, from the
// server's creation until Stop (or destruction).
//
// A client may open, close and reopen the device as often as it likes: the
// server keeps a slave descriptor of its own open, so the pseudo-terminal
// never hangs up. When a client closes the device the server drops the
// replies it left unread and releases the exclusive access (TIOCEXCL) the
// client may have taken, which on a pty would otherwise outlive the client
// and lock out its next open. The server learns of the close through inotify
// (Linux only), a moment after it happens: a client that reopens at once can
// still find the lock, so a client that takes TIOCEXCL should release it
// (TIOCNXCL) before it closes.
//
// With a line speed the server paces the bytes in both directions as a
// serial line of that speed would (see LinePacer): a frame reaches the model
// when its last byte is through, and a reply reaches the client byte by byte.
// Without one it serves at pty speed, which fast tests want.
//
// Typical use in a front end:
//   PtyServer server(config, [](const FrameLogEntry& entry) { Print(entry); },
//                    PtyLine(9600));
//   std::cout << server.DevicePath() << "\n";
//   server.Wait();  // until a signal handler calls server.RequestStop()
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "simulator/controller_config.h"
#include "simulator/controller_model.h"
#include "simulator/frame_log.h"
#include "simulator/line_pacer.h"
#include "simulator/unique_fd.h"

namespace kavrel {

struct PtyLine {
  PtyLine() = default;
  explicit PtyLine(int32_t lineBaud, std::function<void()> onThread = {})
      : baud(lineBaud), onServerThread(std::move(onThread)) {}

  // Baud rate whose pace the bytes keep; 0 serves at pty speed.
  int32_t baud = 0;
  // Runs first on the server thread, for example to raise its priority.
  std::function<void()> onServerThread;
};

class PtyServer {
 public:
  // Called on the server thread for every frame received and reply sent;
  // times count from the server's start.
  using FrameLogCallback = std::function<void(const FrameLogEntry& entry)>;

  // Opens the pseudo-terminal and starts serving. Fails with a DriverError
  // when the configuration or line speed is out of range or the system
  // refuses a pty.
  explicit PtyServer(const ControllerConfig& config, FrameLogCallback onFrame = {},
                     PtyLine line = {});
  // Stops and joins the server thread.
  ~PtyServer();
  PtyServer(const PtyServer&) = delete;
  PtyServer& operator=(const PtyServer&) = delete;

  // The slave device to open, for example "/dev/pts/3".
  const std::string& DevicePath() const { return m_DevicePath; }

  // Asks the server thread to end; returns at once. Async-signal-safe, so a
  // SIGINT handler may call it.
  void RequestStop() noexcept;
  // Waits until the server thread has ended. Rethrows, once, a failure that
  // ended it.
  void Wait();
  // RequestStop, then Wait.
  void Stop();

  // Runs `inspect` on the model while the server thread keeps off it.
  void Inspect(const std::function<void(const ControllerModel& model)>& inspect) const;

 private:
  void Serve();
  void ServeGuarded();
  std::chrono::microseconds Elapsed() const;
  // True when some client closed the device since the last call.
  bool ClientClosed();
  // How long poll may sleep: until the next byte or reply is due.
  std::optional<std::chrono::microseconds> NextWake() const;
  void ReadBytes();
  // Hands the model what the line has carried in by `now`, and the line out
  // what the model has answered.
  void ExchangeWithModel(std::chrono::microseconds now);
  void WriteReplies();

  std::chrono::steady_clock::time_point m_Start;
  mutable std::mutex m_ModelMutex;
  ControllerModel m_Model;
  FrameLogCallback m_OnFrame;
  std::function<void()> m_OnServerThread;
  LinePacer m_Incoming;  // guarded by m_ModelMutex
  LinePacer m_Outgoing;  // guarded by m_ModelMutex
  std::string m_DevicePath;
  UniqueFd m_Master;
  // Held open so that the pty never hangs up between clients.
  UniqueFd m_Slave;
  // inotify on the device path: tells when a client closes it.
  UniqueFd m_CloseWatch;
  // RequestStop writes a byte here to wake the server thread.
  UniqueFd m_WakeRead;
  UniqueFd m_WakeWrite;
  // Reply bytes through the line and not yet taken by the client.
  std::string m_Unwritten;
  std::mutex m_JoinMutex;
  std::exception_ptr m_Failure;
  std::thread m_Thread;
};

}  // namespace kavrel
