/*
 * Asks the feed for an offer and installs an offer's package, each in one blocking call that
 * returns a result or an error text. An install checks the signature's envelope, downloads into a
 * staged file, verifies the bytes, unpacks them if needed and checks the executable before
 * replacing the current one; the first failure ends it. The body stream's callbacks can only stop
 * a transfer, so they leave the cause in local variables that are read once perform returns.
 */
#include "shell/update/updater.hpp"

#include <limits>

#include "shell/update/minisign.hpp"
#include "shell/update/progress.hpp"
#include "shell/update/staged_file.hpp"
#include "simplefin/http_client.hpp"
#include "support/base64.hpp"

namespace shell::update {

namespace {

// Whole multiples of 1 MiB are shortened: 536870912 gives "512 MiB", while 1500000 gives "1500000
// bytes".
std::string size_text(std::uint64_t bytes) {
  if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string reach_error(std::string_view what, const simplefin::HttpError& e) {
  return "Cannot reach " + std::string(what) + ": " + (e.detail.empty() ? e.to_string() : e.detail);
}

// The process-wide client options (the trusted roots a test may set) with this request's
// time-outs. The body stream enforces the size cap itself, so that it can tell a body over
// the cap from one that broke off.
simplefin::ClientOptions options_for(const UpdateLimits& limits, std::chrono::milliseconds total) {
  auto options = simplefin::client_options();
  options.connect_timeout = limits.connect_timeout;
  options.stall_timeout = limits.stall_timeout;
  options.total_timeout = total;
  options.max_body_bytes = std::numeric_limits<std::size_t>::max();
  return options;
}

// An unparsable address, another scheme and an empty host give the same error. The scheme test
// sees only this first address, so https_only carries the rule on to redirects.
std::expected<simplefin::HttpRequest, std::string> https_get(const std::string& url,
                                                             std::string_view what) {
  auto parsed = simplefin::parse_url(url);
  if (!parsed || parsed->scheme != "https" || parsed->host.empty()) {
    return std::unexpected("The address of " + std::string(what) + " is not an https URL");
  }
  simplefin::HttpRequest request;
  request.url = std::move(*parsed);
  request.https_only = true;
  // Both callers report a failed request by its status alone, so the error's body is not needed.
  request.read_error_body = false;
  return request;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::expected<std::optional<UpdateOffer>, std::string> Updater::check() const {
  const auto& limits = settings_.limits;
  auto request = https_get(settings_.endpoint, "the update feed");
  if (!request) return std::unexpected(request.error());
  std::string body;
  bool too_large = false;
  simplefin::BodyStream stream{nullptr, [&](std::string_view bytes) {
                                 // Tested before appending, so the body never grows past the cap:
                                 // with the default, 1048576 bytes pass and one more stops the
                                 // transfer.
                                 if (body.size() + bytes.size() > limits.max_manifest_bytes) {
                                   too_large = true;
                                   return false;
                                 }
                                 body.append(bytes);
                                 return true;
                               }};
  request->body_stream = &stream;
  auto options = options_for(limits, limits.manifest_timeout);
  auto response = simplefin::perform(*request, options);
  if (!response) return std::unexpected(reach_error("the update feed", response.error()));
  // Must come before the range test below, which would let 204 through and pass an empty body on
  // as a manifest.
  if (response->status == 204) return std::optional<UpdateOffer>();
  if (response->status < 200 || response->status >= 300) {
    return std::unexpected("The update feed answered " + simplefin::status_text(response->status));
  }
  // Asked before body_complete, since a transfer stopped at the cap is incomplete too and would
  // get the less exact message.
  if (too_large) {
    return std::unexpected("The update manifest is larger than " +
                           size_text(limits.max_manifest_bytes));
  }
  if (!response->body_complete)
    return std::unexpected("The update manifest could not be read whole");
  return evaluate_manifest(body, settings_.current);
}

std::expected<void, std::string> Updater::download_and_install(
    const UpdateOffer& offer, const std::function<void(const ProgressReport&)>& report) const {
  const auto& limits = settings_.limits;
  // Everything the signature says about itself is checked before a byte is fetched.
  auto key_text = support::base64_decode(settings_.public_key_base64);
  if (!key_text) return std::unexpected(std::string(kBadKey));
  auto key = parse_public_key(text_of(*key_text));
  if (!key) return std::unexpected(key.error());
  auto signature_text = support::base64_decode(offer.signature_base64);
  if (!signature_text) {
    return std::unexpected("The update's signature is malformed: it is not Base64");
  }
  auto signature = parse_signature(text_of(*signature_text));
  if (!signature) return std::unexpected(signature.error());
  // The expected comment is built from the offered version, which ties the signature to that
  // release and not just to the key.
  if (auto ok = check_envelope(*key, *signature, expected_trusted_comment(offer.version)); !ok) {
    return std::unexpected(ok.error());
  }

  auto request = https_get(offer.url, "the update package");
  if (!request) return std::unexpected(request.error());
  // Made first, so that a folder that cannot take the update fails before the download.
  auto staged = StagedFile::create(settings_.executable);
  if (!staged) return std::unexpected(staged.error());

  // A prehashed signature covers a digest, which can be built while the bytes arrive; the other
  // form needs the whole file, mapped after the download.
  const bool prehashed = signature->form == SignatureForm::Prehashed;
  PrehashDigest digest;
  ProgressCoalescer coalescer(limits.progress_interval);
  std::optional<std::string> write_error;
  bool too_large = false;
  simplefin::BodyStream stream{
      [&](std::optional<std::uint64_t> length) {
        // This callback cannot stop the transfer, so an announced length over the cap only sets
        // the flag, and the first bytes are then refused before any is written.
        if (length && *length > limits.max_package_bytes) too_large = true;
        report({ProgressReport::Kind::Started, length, 0});
      },
      [&](std::string_view bytes) {
        // Counts the real bytes as well, because the announced length may be absent or wrong.
        if (too_large || staged->size() + bytes.size() > limits.max_package_bytes) {
          too_large = true;
          return false;
        }
        if (auto written = staged->write(bytes); !written) {
          write_error = written.error();
          return false;
        }
        // Updated only after a successful write and in the same order, so the digest covers the
        // bytes handed to the staged file.
        if (prehashed) digest.update(bytes);
        // Yields a length only when a report is due; bytes held back are reported by a later
        // chunk, a tick or the final flush.
        if (auto n = coalescer.add(bytes.size(), ProgressCoalescer::Clock::now())) {
          report({ProgressReport::Kind::Chunk, std::nullopt, *n});
        }
        return true;
      },
      [&] {
        if (auto n = coalescer.tick(ProgressCoalescer::Clock::now())) {
          report({ProgressReport::Kind::Chunk, std::nullopt, *n});
        }
      }};
  request->body_stream = &stream;
  auto options = options_for(limits, limits.package_timeout);
  auto response = simplefin::perform(*request, options);
  if (!response) return std::unexpected(reach_error("the update package", response.error()));
  if (response->status < 200 || response->status >= 300) {
    return std::unexpected("The update server answered " +
                           simplefin::status_text(response->status));
  }
  // The callbacks' own reasons come first: a refused write or an exceeded cap also leaves the body
  // incomplete, and would otherwise read as a broken download.
  if (write_error) return std::unexpected(*write_error);
  if (too_large) {
    return std::unexpected("The update package is larger than " +
                           size_text(limits.max_package_bytes));
  }
  if (!response->body_complete) {
    return std::unexpected("The download of the update broke off before its end");
  }
  // Bytes still held back must be reported before Finished, so that the chunk lengths add up to
  // the whole download.
  if (auto n = coalescer.flush()) report({ProgressReport::Kind::Chunk, std::nullopt, *n});
  // Marks the end of the download only; verification, unpacking and installation can still fail
  // after it.
  report({ProgressReport::Kind::Finished, std::nullopt, 0});

  if (prehashed) {
    if (auto ok = verify_prehashed(*key, *signature, digest.finish()); !ok) {
      return std::unexpected(ok.error());
    }
  } else {
    auto mapping = staged->map();
    if (!mapping) return std::unexpected(mapping.error());
    if (auto ok = verify_legacy(*key, *signature, mapping->bytes()); !ok) {
      return std::unexpected(ok.error());
    }
  }

  // Only verified bytes are unpacked.
  if (staged->is_gzip()) {
    // The cap applies afresh to the unpacked size, since a small package can expand to far more
    // than was downloaded.
    auto unpacked = staged->gunzip(limits.max_package_bytes);
    if (!unpacked) return std::unexpected(unpacked.error());
    if (auto ok = unpacked->check_executable(); !ok) return std::unexpected(ok.error());
    // Only the unpacked file is installed; the compressed one is removed when `staged` goes out of
    // scope.
    return unpacked->install_as(settings_.executable);
  }
  if (auto ok = staged->check_executable(); !ok) return std::unexpected(ok.error());
  return staged->install_as(settings_.executable);
}

}  // namespace shell::update
