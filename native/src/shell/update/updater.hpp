#pragma once
// The update service's work, run on a worker thread (never the GTK main thread): the check of
// the feed's manifest, and the download, verification and installation of a newer release.
// Every request is https only (redirects included) with certificate checks always on,
// bounded waits and bounded bodies; the package streams to disk and is verified before
// anything else reads it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/semver.hpp"
#include "shell/update/manifest.hpp"

namespace shell::update {

struct UpdateLimits {
  std::uint64_t max_manifest_bytes = 1u << 20;
  std::uint64_t max_package_bytes = 512u << 20;  // also the cap of the unpacked executable
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::seconds stall_timeout{60};  // no byte for this long ends the request
  std::chrono::milliseconds manifest_timeout{60'000};
  std::chrono::milliseconds package_timeout{3'600'000};
  std::chrono::milliseconds progress_interval{50};
};

struct UpdaterSettings {
  std::string endpoint;           // https URL of the manifest
  std::string public_key_base64;  // Base64 of the whole Minisign public-key file
  SemVer current;
  std::filesystem::path executable;  // the file an update replaces
  UpdateLimits limits;
};

// One report of a download: the start (with the announced length, if any), a received
// length, or the end of the download.
struct ProgressReport {
  enum class Kind { Started, Chunk, Finished };
  Kind kind = Kind::Started;
  std::optional<std::uint64_t> content_length;  // Started
  std::uint64_t chunk_length = 0;               // Chunk
};

class Updater {
 public:
  explicit Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

  // The feed's newer release, none when the feed has nothing newer (or answers 204).
  std::expected<std::optional<UpdateOffer>, std::string> check() const;

  // Downloads the offer's package, verifies it, unpacks it when compressed and installs it
  // over the executable. Reports arrive in order on the calling thread. On any failure the
  // executable is untouched.
  std::expected<void, std::string> download_and_install(
      const UpdateOffer& offer, const std::function<void(const ProgressReport&)>& report) const;

  const UpdaterSettings& settings() const { return settings_; }

 private:
  UpdaterSettings settings_;
};

}  // namespace shell::update
