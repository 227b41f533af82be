#pragma once
// Scripted stand-ins for the desktop side of the shell: dialogs and the URL/relaunch
// platform. The back end behind them is the real one.
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/bridge.hpp"
#include "shell/pickers.hpp"

namespace testing_support {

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
  std::vector<std::string> opened;
  int relaunches = 0;
  bool fail = false;
  std::function<void()> on_relaunch;  // sees the state at the moment of the relaunch
  std::optional<std::string> relaunch_error;
};

}  // namespace testing_support
