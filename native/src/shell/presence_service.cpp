#include "shell/presence_service.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <list>
#include <string>
#include <string_view>

#include "shell/running_copy.hpp"

namespace shell {

struct PresenceService::Impl {
  struct Connection {
    Impl* owner = nullptr;
    GSocket* socket = nullptr;
    GSource* readable = nullptr;
    GSource* timer = nullptr;
    std::string received;
    std::list<Connection>::iterator self;
  };

  std::function<void()> present;
  GMainContext* context = nullptr;
  GSocket* listening = nullptr;
  GSource* incoming = nullptr;
  std::list<Connection> connections;

  // C code calls these: nothing may be thrown through it.
  static gboolean on_incoming(GSocket*, GIOCondition, gpointer data) {
    try {
      static_cast<Impl*>(data)->accept_waiting();
    } catch (...) {
      // Out of memory: whoever still waits is taken on the next round.
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_readable(GSocket*, GIOCondition, gpointer data) {
    auto* conn = static_cast<Connection*>(data);
    try {
      conn->owner->read(*conn);
    } catch (...) {
      conn->owner->drop(*conn);  // what it sent could not be kept: it is dropped unanswered
    }
    return G_SOURCE_CONTINUE;  // a finished connection has destroyed its source already
  }

  static gboolean on_time_limit(gpointer data) {
    auto* conn = static_cast<Connection*>(data);
    conn->owner->drop(*conn);
    return G_SOURCE_REMOVE;
  }

  GSource* attach(GSource* source) {
    g_source_attach(source, context);
    return source;
  }

  void accept_waiting() {
    for (;;) {
      GError* error = nullptr;
      GSocket* peer = g_socket_accept(listening, nullptr, &error);
      if (peer == nullptr) {
        g_clear_error(&error);  // none left (would block), or a peer gone meanwhile
        return;
      }
      if (!peer_is_same_user(g_socket_get_fd(peer))) {
        g_socket_close(peer, nullptr);
        g_object_unref(peer);
        continue;
      }
      if (connections.size() >= kMaxConnections) drop(connections.front());
      g_socket_set_blocking(peer, FALSE);
      Connection& conn = connections.emplace_back();
      conn.self = std::prev(connections.end());
      conn.owner = this;
      conn.socket = peer;
      conn.readable = attach(
          g_socket_create_source(peer, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr));
      g_source_set_callback(conn.readable, G_SOURCE_FUNC(&Impl::on_readable), &conn, nullptr);
      conn.timer = attach(g_timeout_source_new(static_cast<guint>(kRequestWait.count())));
      g_source_set_callback(conn.timer, &Impl::on_time_limit, &conn, nullptr);
    }
  }

  void read(Connection& conn) {
    char buffer[32];
    GError* error = nullptr;
    const gssize n = g_socket_receive(conn.socket, buffer, sizeof buffer, nullptr, &error);
    if (n < 0 && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
      g_clear_error(&error);
      return;
    }
    g_clear_error(&error);
    if (n <= 0) return drop(conn);  // ended or failed before a whole request
    conn.received.append(buffer, static_cast<std::size_t>(n));
    const std::string_view got = conn.received;
    if (got.size() < kPresentRequest.size() && kPresentRequest.starts_with(got)) return;
    if (got == kPresentRequest && presented()) {
      // Three bytes into the new connection's empty buffer: never held up.
      (void)g_socket_send(conn.socket, kPresentAcknowledged.data(), kPresentAcknowledged.size(),
                          nullptr, nullptr);
    }
    drop(conn);
  }

  // Whether the window came to the front; one that could not is acknowledged to no one.
  bool presented() noexcept {
    try {
      present();
      return true;
    } catch (...) {
      return false;
    }
  }

  void drop(Connection& conn) {
    for (GSource* source : {conn.readable, conn.timer}) {
      g_source_destroy(source);
      g_source_unref(source);
    }
    g_socket_close(conn.socket, nullptr);
    g_object_unref(conn.socket);
    connections.erase(conn.self);
  }
};

PresenceService::PresenceService(int listening_fd, std::function<void()> present,
                                 GMainContext* context)
    : impl_(std::make_unique<Impl>()) {
  impl_->present = std::move(present);
  impl_->context = context != nullptr ? context : g_main_context_get_thread_default();
  GError* error = nullptr;
  // Close-on-exec as the listener itself: a program started meanwhile must not keep it.
  const int own = ::fcntl(listening_fd, F_DUPFD_CLOEXEC, 0);
  impl_->listening = own >= 0 ? g_socket_new_from_fd(own, &error) : nullptr;
  g_clear_error(&error);
  if (impl_->listening == nullptr) {
    if (own >= 0) ::close(own);
    return;  // nothing to serve: second starts then find no one to answer
  }
  g_socket_set_blocking(impl_->listening, FALSE);
  impl_->incoming = impl_->attach(g_socket_create_source(impl_->listening, G_IO_IN, nullptr));
  g_source_set_callback(impl_->incoming, G_SOURCE_FUNC(&Impl::on_incoming), impl_.get(), nullptr);
}

PresenceService::~PresenceService() {
  while (!impl_->connections.empty()) impl_->drop(impl_->connections.front());
  if (impl_->incoming != nullptr) {
    g_source_destroy(impl_->incoming);
    g_source_unref(impl_->incoming);
  }
  if (impl_->listening != nullptr) {
    g_socket_close(impl_->listening, nullptr);
    g_object_unref(impl_->listening);
  }
}

std::size_t PresenceService::open_connections() const { return impl_->connections.size(); }

}  // namespace shell
