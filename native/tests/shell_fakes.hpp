#pragma once
// Scripted stand-ins for the desktop side of the shell: dialogs and the URL/relaunch
// platform. The back end behind them is the real one.
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge.hpp"
#include "shell/pickers.hpp"
#include "support/json.hpp"

namespace testing_support {

// A message as the page's bridge script writes it: the header [token, kind, name] as JSON,
// then the argument text on the next line (none for a bytes payload).
inline std::string bridge_message(std::string_view token, std::string_view kind,
                                  std::string_view name, std::optional<std::string_view> args) {
  std::string out = "[";
  for (std::string_view field : {token, kind, name}) {
    if (out.size() > 1) out += ',';
    if (!support::append_json_string(out, field)) throw std::invalid_argument("not UTF-8");
  }
  out += ']';
  if (args) {
    out += '\n';
    out += *args;
  }
  return out;
}

class FakeDialogs : public shell::DialogFacility {
 public:
  std::optional<std::vector<std::string>> ask(const shell::DialogRequest& request) override {
    std::lock_guard lock(mutex_);
    requests.push_back(request);
    if (throw_next) {
      throw_next = false;
      throw std::runtime_error("the dialog facility failed");
    }
    return outcome;
  }

  std::mutex mutex_;
  std::vector<shell::DialogRequest> requests;
  std::optional<std::vector<std::string>> outcome;
  bool throw_next = false;
};

class FakePlatform : public shell::ShellPlatform {
 public:
  std::expected<void, std::string> open_url(const std::string& url) override {
    if (fail) return std::unexpected("Failed to open the URL: no handler");
    opened.push_back(url);
    return {};
  }
  std::expected<void, std::string> relaunch() override {
    if (on_relaunch) on_relaunch();
    if (relaunch_error) return std::unexpected(*relaunch_error);
    ++relaunches;
    return {};
  }
  void vault_locked() override {
    if (on_locked) on_locked();
  }
  std::vector<std::string> opened;
  int relaunches = 0;
  bool fail = false;
  std::function<void()> on_relaunch;  // sees the state at the moment of the relaunch
  std::function<void()> on_locked;    // told of each lock that succeeded
  std::optional<std::string> relaunch_error;
};

}  // namespace testing_support
