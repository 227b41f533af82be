#pragma once
// Serves the hand-off socket of the running copy on a GLib main context without ever blocking
// it: every connection is read as its bytes arrive, within a time limit of its own, so that a
// peer that connects and says nothing (or a program that keeps connecting) costs the window
// no frame. A request to come to the front from a process of the same user calls `present`
// and is acknowledged; anything else is dropped.
#include <glib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace shell {

class PresenceService {
 public:
  // How long a connection may take to send its request (a second start sends it at once).
  static constexpr std::chrono::milliseconds kRequestWait{1000};
  // Connections read at once; past that, the oldest is dropped to make room, so that a flood
  // of silent peers cannot use up the process's descriptors.
  static constexpr std::size_t kMaxConnections = 32;

  // Serves the listening socket `listening_fd` (which stays the caller's: the service works on
  // a duplicate) on `context` (the thread-default one when null), calling `present` there.
  PresenceService(int listening_fd, std::function<void()> present, GMainContext* context = nullptr);
  ~PresenceService();  // stops serving at once and drops every open connection
  PresenceService(const PresenceService&) = delete;
  PresenceService& operator=(const PresenceService&) = delete;

  // Connections being read right now.
  std::size_t open_connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
