// What a host of the driver turns on beyond the driver's own behaviour. The
// COM server leaves every option off, so its wire traces stay exactly as
// they are.
#pragma once

#include <functional>
#include <string>

namespace kavrel {

struct FocuserOptions {
  // At every link, a motor left running (by a process killed mid-move, or by
  // another program that held the port) is stopped before anything else is
  // done with it: otherwise it runs on to its old target, or a timed pulse to
  // its end stop, while IsMoving reads False. An absolute controller is asked
  // (GI) and halted (FQ) when it reports motion; a timed controller, which
  // the protocol gives no motion query, is sent FQ. An unlink while a motion
  // of the driver's own runs sends FQ before the port closes, absolute moves
  // included, so no motor runs on that no client can see.
  bool haltMotorFoundMoving = false;
  // Every poll of an absolute move that finds the motor still running also
  // reads the position (GP), so `position` is live during the move; one GP
  // transaction more every 500 ms. Such a read only informs: a reply it
  // cannot read never ends the move (GI still finds a dead controller), and
  // an eight-digit reply with the high bit set, in it and in every other GP,
  // is the negative position SN sent for an overshoot below zero.
  bool readPositionWhileMoving = false;
  // Gets the line that says a motor was found moving and halted; on the
  // apartment, during the link.
  std::function<void(const std::string&)> notice;
  // Which focuser of a host serving several this is (its name): one Focuser
  // per instance exists at a time. Empty for a host of one focuser, as the
  // COM server is.
  std::string instance = {};
};

}  // namespace kavrel
