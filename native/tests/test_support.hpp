#pragma once
// Shared helpers for tests: temporary folders and calling commands by name with JSON
// arguments, exactly as the page does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/dispatcher.hpp"

namespace testing_support {

// A fresh folder under the system temp folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "coffernook-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_text(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Calls a dispatcher by name and waits for the answer.
inline app::Reply call(app::Dispatcher& dispatcher, std::string_view name,
                       const app::Payload& payload) {
  auto promise = std::make_shared<std::promise<app::Reply>>();
  auto future = promise->get_future();
  app::Invocation inv{std::string(name), payload,
                      app::Responder([promise](app::Reply r) { promise->set_value(std::move(r)); })};
  if (!dispatcher.dispatch(std::move(inv))) {
    // Not handled: the invocation is still ours to answer, as the shell's bridge does.
    inv.responder.reject(app::Dispatcher::not_found_text(name));
  }
  return future.get();
}

inline app::Reply call(app::Dispatcher& dispatcher, std::string_view name,
                       std::string_view json_args = "{}") {
  auto payload = app::payload_from_json_text(json_args);
  if (!payload) {
    ADD_FAILURE() << "bad test arguments: " << payload.error();
    return {};
  }
  return call(dispatcher, name, *payload);
}

// The application state over a temporary base folder (data/ inside it) with every built
// command registered.
class CommandFixture : public ::testing::Test {
 protected:
  CommandFixture()
      : state_(storage::Storage(base_.path() / "data")), dispatcher_(state_) {
    app::register_commands(dispatcher_);
  }

  app::Reply call(std::string_view name, std::string_view json_args = "{}") {
    return testing_support::call(dispatcher_, name, json_args);
  }
  // The answer's JSON text; fails the test when the call was rejected.
  std::string ok(std::string_view name, std::string_view json_args = "{}") {
    auto r = call(name, json_args);
    EXPECT_TRUE(r.ok) << name << " rejected: " << r.payload;
    return r.payload;
  }
  // The rejection text; fails the test when the call succeeded.
  std::string error(std::string_view name, std::string_view json_args = "{}") {
    auto r = call(name, json_args);
    EXPECT_FALSE(r.ok) << name << " answered " << r.payload;
    return r.payload;
  }

  const std::filesystem::path& base() const { return base_.path(); }
  std::filesystem::path data_dir() const { return base_.path() / "data"; }

  TempDir base_;
  app::AppState state_;
  app::Dispatcher dispatcher_;
};

}  // namespace testing_support
