#pragma once
// Signing for the updater's tests: a throw-away Minisign key made at test time by the real
// `minisign` command (Debian's package), and signatures made with it, so that the verifier
// is checked against what the release process really produces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/base64.hpp"
#include "test_support.hpp"

namespace testing_support {

class MinisignKeyPair {
 public:
  // A key without a password in `dir`, named `name`.
  MinisignKeyPair(const std::filesystem::path& dir, std::string_view name)
      : public_file_(dir / (std::string(name) + ".pub")),
        secret_file_(dir / (std::string(name) + ".key")) {
    run("minisign -G -W -p " + public_file_.string() + " -s " + secret_file_.string());
  }

  // The public-key file's text, and its Base64 (the form the build setting takes).
  std::string public_file_text() const { return read_text(public_file_); }
  std::string public_key_base64() const { return base64(public_file_text()); }

  // Signs `file` into `out` (the prehashed form unless `legacy`) with this trusted comment.
  void sign(const std::filesystem::path& file, const std::filesystem::path& out,
            std::string_view trusted_comment, bool legacy = false) const {
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + secret_file_.string() + " -m " +
        file.string() + " -x " + out.string() + " -t '" + std::string(trusted_comment) +
        "' </dev/null");
  }
  std::string signature_text(const std::filesystem::path& file, std::string_view trusted_comment,
                             bool legacy = false) const {
    auto out = file;
    out += legacy ? ".legacy.minisig" : ".minisig";
    sign(file, out, trusted_comment, legacy);
    return read_text(out);
  }

  static std::string base64(std::string_view text) {
    return support::base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }

 private:
  static void run(const std::string& command) {
    const std::string quiet = command + " >/dev/null 2>&1";
    if (std::system(quiet.c_str()) != 0) {
      throw std::runtime_error("failed (is Debian's minisign installed? scripts/install-deps): " +
                               command);
    }
  }
  std::filesystem::path public_file_;
  std::filesystem::path secret_file_;
};

}  // namespace testing_support
