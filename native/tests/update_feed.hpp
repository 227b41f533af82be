#pragma once
// A fake update feed for the updater's tests: cpp-httplib over HTTPS on 127.0.0.1 (the bank
// fake's test CA) serving a manifest and packages, recording every request path, and a
// builder for signed releases of a fake executable.
#include <httplib.h>

#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fake_bank_server.hpp"
#include "shell/update/manifest.hpp"
#include "shell/update/updater.hpp"
#include "simplefin/client_testing.hpp"
#include "update_signing.hpp"

namespace testing_support {

// Bytes that pass for a Linux x86-64 executable (the updater runs nothing it installs).
inline std::string fake_executable(std::string_view tag, std::size_t size) {
  std::string out(64, '\0');
  const unsigned char head[] = {0x7f, 'E', 'L', 'F', 2, 1, 1, 0};
  std::copy(std::begin(head), std::end(head), out.begin());
  out[16] = 2;     // ET_EXEC
  out[18] = 0x3e;  // EM_X86_64
  out += tag;
  std::mt19937 random(static_cast<unsigned>(size));
  while (out.size() < size) out.push_back(static_cast<char>(random()));
  out.resize(size);
  return out;
}

class FakeFeed {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit FakeFeed(bool https = true) : https_(https) {
    if (https) {
      const auto& certs = FakeBankServer::certificates();
      server_ = std::make_unique<httplib::SSLServer>(certs.leaf(), certs.leaf_key());
    } else {
      server_ = std::make_unique<httplib::Server>();
    }
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Handler handler;
      std::string body;
      bool chunked = false;
      {
        std::lock_guard lock(mutex_);
        paths_.push_back(req.path);
        auto h = handlers_.find(req.path);
        if (h != handlers_.end()) handler = h->second;
        auto f = files_.find(req.path);
        if (f == files_.end() && !handler) {
          res.status = 404;
          return;
        }
        if (f != files_.end()) body = f->second;
        chunked = chunked_;
      }
      if (handler) return handler(req, res);
      if (!chunked) return res.set_content(body, "application/octet-stream");
      // No announced length: the body goes out in pieces of 64 KiB.
      auto shared = std::make_shared<std::string>(std::move(body));
      res.set_chunked_content_provider(
          "application/octet-stream", [shared](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= shared->size()) {
              sink.done();
              return true;
            }
            std::size_t n = std::min<std::size_t>(65'536, shared->size() - offset);
            return sink.write(shared->data() + offset, n);
          });
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake feed could not bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeFeed() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string origin() const {
    return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  }
  std::string manifest_url() const { return origin() + "/updates/latest.json"; }

  void serve(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(body);
  }
  void on(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[path] = std::move(handler);
  }
  void send_chunked(bool chunked) {
    std::lock_guard lock(mutex_);
    chunked_ = chunked;
  }
  std::vector<std::string> paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }

  // Publishes `package` as release `version`: the package under /packages/, its signature
  // made by `key` with `comment` (by default the one the updater expects), and the manifest.
  void publish(const std::string& version, const std::string& package, const MinisignKeyPair& key,
               const std::filesystem::path& work_dir, std::optional<std::string> comment = {},
               bool legacy = false, const std::string& notes = "Fixes and speed") {
    const std::string name = "/packages/coffernook-" + version;
    serve(name, package);
    auto file = work_dir / ("package-" + version);
    write_text(file, package);
    auto signature = key.signature_text(
        file, comment.value_or(shell::update::expected_trusted_comment(version)), legacy);
    serve("/updates/latest.json",
          manifest(version, origin() + name, MinisignKeyPair::base64(signature), notes));
  }

  static std::string manifest(const std::string& version, const std::string& url,
                              const std::string& signature, const std::string& notes) {
    return R"({"version":")" + version + R"(","notes":")" + notes +
           R"(","pub_date":"2025-05-01T12:00:00Z","platforms":{"linux-x86_64":{"url":")" + url +
           R"(","signature":")" + signature + R"("}}})";
  }

 private:
  bool https_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::map<std::string, Handler> handlers_;
  bool chunked_ = false;
  std::vector<std::string> paths_;
};

// Makes every HTTPS request of the process trust the fake feed's CA, for one test's life.
class TrustTheFeed {
 public:
  TrustTheFeed() {
    auto options = simplefin::client_options();
    options.trusted_ca_pem = FakeBankServer::certificates().ca_pem();
    simplefin::testing::set_client_options(options);
  }
  ~TrustTheFeed() { simplefin::testing::reset_client_options(); }
  TrustTheFeed(const TrustTheFeed&) = delete;
  TrustTheFeed& operator=(const TrustTheFeed&) = delete;
};

// The settings of an application at version 1.17.11 that updates `executable` from `feed`.
inline shell::update::UpdaterSettings updater_settings(const FakeFeed& feed,
                                                       const MinisignKeyPair& key,
                                                       const std::filesystem::path& executable) {
  shell::update::UpdaterSettings s;
  s.endpoint = feed.manifest_url();
  s.public_key_base64 = key.public_key_base64();
  s.current = *shell::parse_semver("1.17.11");
  s.executable = executable;
  s.limits.stall_timeout = std::chrono::seconds(5);
  return s;
}

}  // namespace testing_support
