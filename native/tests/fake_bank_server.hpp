/*
 * The server side binds a port, runs cpp-httplib's listener on its own thread and answers two
 * routes, each of which logs the request, then runs a scripted handler if one is set, and
 * otherwise gives its built-in answer. The claim answer carries an access URL whose credentials
 * the account route then checks, so a client can go from setup token to account data against one
 * object. Route handlers run on the server's threads while the test runs on its own, so one mutex
 * guards the scripts, queued bodies, request log and release flag. For HTTPS, a self-signed CA and
 * a leaf certificate it signs are built in memory and shared by the whole process.
 */
#pragma once
// A fake bank-data server for tests: cpp-httplib on 127.0.0.1 at an ephemeral port, over HTTP
// or HTTPS with a certificate authority minted at start-up (nothing is written to disk). It
// serves the claim and the account set like the real service, records every request, and
// lets a test script faults per route: other statuses, malformed bodies, slow or stalled
// answers, endless bodies.
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/base64.hpp"

namespace testing_support {

// A CA and a server certificate it signed, for 127.0.0.1, localhost and bank.test.
class TestCertificates {
 public:
  // The CA must exist first, because its subject name and private key go into the leaf as issuer
  // and signer.
  TestCertificates() {
    ca_key_ = make_key();
    ca_.reset(make_cert(ca_key_.get(), nullptr, nullptr, "CofferNook Test CA", true, ""));
    leaf_key_ = make_key();
    leaf_.reset(make_cert(leaf_key_.get(), ca_.get(), ca_key_.get(), "127.0.0.1", false,
                          "IP:127.0.0.1,DNS:localhost,DNS:bank.test"));
  }
  // PEM of the CA, for the client's trusted roots.
  std::string ca_pem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(bio.get(), ca_.get());
    // The pointer obtained here refers to the BIO's own buffer, so the bytes are copied into the
    // string before the BIO is freed on return.
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
  }
  X509* leaf() const { return leaf_.get(); }
  EVP_PKEY* leaf_key() const { return leaf_key_.get(); }

 private:
  using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
  using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

  static KeyPtr make_key() {
    KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!key) throw std::runtime_error("EC key generation failed");
    return key;
  }

  // The context ties the extension to its subject and issuer certificates; the "hash" key
  // identifier is computed from the subject's public key, so the key must already be set on the
  // certificate.
  static void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr) throw std::runtime_error("bad extension");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so the extension built here still has to be freed.
    X509_EXTENSION_free(ext);
  }

  // Returns a certificate that the caller owns. With a null issuer and issuer key it is
  // self-signed: its own name becomes the issuer name and its own key signs it.
  static X509* make_cert(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, const char* cn,
                         bool is_ca, const std::string& san) {
    static std::atomic<long> serial{1};
    X509* cert = X509_new();
    // Versions count from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    // Validity runs from one hour ago to 24 hours ahead, so a small clock difference does not make
    // a new certificate look not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* ctx_issuer = issuer ? issuer : cert;
    if (is_ca) {
      add_ext(cert, ctx_issuer, NID_basic_constraints, "critical,CA:TRUE");
      add_ext(cert, ctx_issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
      add_ext(cert, ctx_issuer, NID_basic_constraints, "CA:FALSE");
      add_ext(cert, ctx_issuer, NID_ext_key_usage, "serverAuth");
      add_ext(cert, ctx_issuer, NID_subject_alt_name, san);
    }
    add_ext(cert, ctx_issuer, NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers the name, dates, key and extensions; a later
    // change would invalidate it.
    if (X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256()) == 0) {
      X509_free(cert);
      throw std::runtime_error("certificate signing failed");
    }
    return cert;
  }

  // The deleters are plain function pointers and have to be supplied here; the constructor's later
  // assignments and resets then fill the empty pointers.
  KeyPtr ca_key_{nullptr, EVP_PKEY_free};
  CertPtr ca_{nullptr, X509_free};
  KeyPtr leaf_key_{nullptr, EVP_PKEY_free};
  CertPtr leaf_{nullptr, X509_free};
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> params;
  httplib::Headers headers;
  std::string body;

  // Gives an empty string for a missing header as well as for an empty value; has_header tells the
  // two apart. If the header is repeated, one value is returned.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
};

class FakeBankServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  enum class Scheme { Http, Https };

  // Built on first use and then shared, so a client that trusts this one CA accepts each HTTPS
  // instance in the process.
  static const TestCertificates& certificates() {
    static const TestCertificates certs;
    return certs;
  }

  explicit FakeBankServer(Scheme scheme = Scheme::Http) : scheme_(scheme) {
    if (scheme == Scheme::Https) {
      server_ =
          std::make_unique<httplib::SSLServer>(certificates().leaf(), certificates().leaf_key());
    } else {
      server_ = std::make_unique<httplib::Server>();
    }
    server_->Post(R"(/simplefin/claim/([^/]+))", [this](const auto& req, auto& res) {
      // Logged before any handler runs, so requests that a script rejects or stalls still appear
      // in requests().
      record(req);
      Handler h = handler_for(claim_);
      if (h) return h(req, res);
      res.set_content(access_url() + "\r\n", "text/plain");
    });
    server_->Get("/simplefin/accounts", [this](const auto& req, auto& res) {
      record(req);
      // The script is consulted before the credentials check, so a scripted answer also reaches
      // clients with a wrong or missing Authorization header.
      Handler h = handler_for(accounts_);
      if (h) return h(req, res);
      if (req.get_header_value("Authorization") != expected_authorization()) {
        res.status = 403;
        res.set_content("Authentication failed", "text/plain");
        return;
      }
      res.set_content(next_accounts_body(), "application/json");
    });
    // Binding happens before the thread starts, so the port is known and a failure throws here in
    // the constructor. The wait below then keeps the constructor from returning until the listener
    // is running.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake bank server could not bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~FakeBankServer() {
    // Held and endless handlers must be let go before stopping, or the join would wait for them,
    // up to 30 seconds for a default hold.
    release();
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  int port() const { return port_; }
  std::string origin(const std::string& host = "127.0.0.1") const {
    return std::string(scheme_ == Scheme::Https ? "https" : "http") + "://" + host + ":" +
           std::to_string(port_);
  }
  // The access URL the claim hands out (and the credentials the fetch requires).
  std::string access_url() const {
    return std::string(scheme_ == Scheme::Https ? "https" : "http") + "://" + user_ + ":" +
           password_ + "@127.0.0.1:" + std::to_string(port_) + "/simplefin";
  }
  // The token is the base64 of a claim URL. The name becomes the last path segment and must be
  // non-empty and free of slashes to match the claim route.
  std::string setup_token(const std::string& name = "token1") const {
    std::string url = origin() + "/simplefin/claim/" + name;
    return support::base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(url.data()), url.size()));
  }
  // Both the access URL and the expected header are rebuilt from these values at each call, so a
  // URL handed out before a change no longer passes the account check.
  void set_credentials(std::string user, std::string password) {
    user_ = std::move(user);
    password_ = std::move(password);
  }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  std::string expected_authorization() const {
    std::string pair = user_ + ":" + password_;
    return "Basic " + support::base64_encode(std::span(
                          reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size()));
  }

  // Scripted behaviour; an empty handler restores the normal one.
  void on_claim(Handler h) { set(claim_, std::move(h)); }
  void on_accounts(Handler h) { set(accounts_, std::move(h)); }
  // Bodies the account route answers in turn (the last one repeats).
  void queue_accounts(std::string body) {
    std::lock_guard lock(mutex_);
    bodies_.push_back(std::move(body));
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Blocks a handler until release() or the time-out (stalled-connection faults).
  void hold(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    // Waiting gives up the mutex, so other requests can still be recorded and released() can still
    // be read. If release() has already been called, this returns at once.
    released_cv_.wait_for(lock, limit, [this] { return released_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    released_cv_.notify_all();
  }
  bool released() const {
    std::lock_guard lock(mutex_);
    return released_;
  }

  // A handler that streams `chunk` until the client goes away (or release()).
  Handler endless_body(int status, std::string chunk) {
    // The chunk is captured by value because the content provider runs after this handler has
    // returned. The captured this means the handler must not outlive the server.
    return [this, status, chunk](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_chunked_content_provider("text/plain",
                                       [this, chunk](std::size_t, httplib::DataSink& sink) {
                                         if (released()) {
                                           sink.done();
                                           return true;
                                         }
                                         // A failed write returns false, which ends the stream
                                         // once the client has gone.
                                         return sink.write(chunk.data(), chunk.size());
                                       });
    };
  }

  static Handler answer(int status, std::string body, std::string type = "application/json") {
    return [status, body, type](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, type.c_str());
    };
  }

 private:
  void set(Handler& slot, Handler h) {
    std::lock_guard lock(mutex_);
    slot = std::move(h);
  }
  // Returns a copy so that the handler runs without the mutex held; a script that calls hold() or
  // released() would otherwise deadlock on it.
  Handler handler_for(const Handler& slot) {
    std::lock_guard lock(mutex_);
    return slot;
  }
  void record(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    requests_.push_back(
        {req.method, req.path, {req.params.begin(), req.params.end()}, req.headers, req.body});
  }
  std::string next_accounts_body() {
    std::lock_guard lock(mutex_);
    if (bodies_.empty()) return R"({"errors":[],"accounts":[]})";
    std::string body = bodies_.front();
    // The last body stays in the queue: with A and B queued, three authorised requests get A, B,
    // B. Requests refused with 403 never reach this point and use up no body.
    if (bodies_.size() > 1) bodies_.erase(bodies_.begin());
    return body;
  }

  Scheme scheme_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::string user_ = "bankuser";
  std::string password_ = "s3cr3t-pass";
  mutable std::mutex mutex_;
  std::condition_variable released_cv_;
  // Goes from false to true once and is never reset, so after release() later holds do not block
  // and endless bodies end at their next chunk.
  bool released_ = false;
  Handler claim_;
  Handler accounts_;
  std::vector<std::string> bodies_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace testing_support
