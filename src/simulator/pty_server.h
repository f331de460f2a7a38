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
// Typical use in a front end:
//   PtyServer server(config, [](const FrameLogEntry& entry) { Print(entry); });
//   std::cout << server.DevicePath() << "\n";
//   server.Wait();  // until a signal handler calls server.RequestStop()
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "simulator/controller_config.h"
#include "simulator/controller_model.h"
#include "simulator/frame_log.h"
#include "simulator/unique_fd.h"

namespace kavrel {

class PtyServer {
 public:
  // Called on the server thread for every frame received and reply sent;
  // times count from the server's start.
  using FrameLogCallback = std::function<void(const FrameLogEntry& entry)>;

  // Opens the pseudo-terminal and starts serving. Fails with a DriverError
  // when the configuration is out of range or the system refuses a pty.
  explicit PtyServer(const ControllerConfig& config, FrameLogCallback onFrame = {});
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
  void ReadFrames();
  void WriteReplies();

  std::chrono::steady_clock::time_point m_Start;
  mutable std::mutex m_ModelMutex;
  ControllerModel m_Model;
  FrameLogCallback m_OnFrame;
  std::string m_DevicePath;
  UniqueFd m_Master;
  // Held open so that the pty never hangs up between clients.
  UniqueFd m_Slave;
  // inotify on the device path: tells when a client closes it.
  UniqueFd m_CloseWatch;
  // RequestStop writes a byte here to wake the server thread.
  UniqueFd m_WakeRead;
  UniqueFd m_WakeWrite;
  std::string m_Outgoing;
  std::mutex m_JoinMutex;
  std::exception_ptr m_Failure;
  std::thread m_Thread;
};

}  // namespace kavrel
