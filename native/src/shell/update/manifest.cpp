/*
 * Decides whether a manifest's JSON text offers a release newer than the running one.
 * evaluate_manifest reads the version first and stops with an empty optional when it is not newer;
 * otherwise it collects the notes, the date and this platform's package into an UpdateOffer.
 * Member lookups go through two helpers that tell an absent member from a faulty one. An error
 * thus means a bad manifest, and an empty optional means there is nothing to install.
 */
#include "shell/update/manifest.hpp"

#include "simplefin/url.hpp"
#include "support/json.hpp"

namespace shell::update {

namespace {

constexpr std::string_view kInvalid = "The update feed sent an invalid manifest: ";

std::string invalid(std::string_view why) { return std::string(kInvalid) + std::string(why); }

// The one member named `key`, or null; a second one is an error.
std::expected<const support::JsonValue*, std::string> member(const support::JsonValue& object,
                                                             std::string_view key) {
  // The scan goes on after a match, since that is how a repeated key is noticed. The result points
  // into `object`, which must outlive it.
  const support::JsonValue* found = nullptr;
  for (const auto& [name, value] : object.members) {
    if (name != key) continue;
    if (found != nullptr) return std::unexpected(invalid("\"" + std::string(key) + "\" twice"));
    found = &value;
  }
  return found;
}

std::expected<std::optional<std::string>, std::string> optional_text(
    const support::JsonValue& object, std::string_view key) {
  auto value = member(object, key);
  if (!value) return std::unexpected(value.error());
  // An absent member and a JSON null both give an empty optional; the caller decides whether that
  // is an error.
  if (*value == nullptr || (*value)->is_null()) return std::optional<std::string>();
  if (!(*value)->is_string())
    return std::unexpected(invalid("\"" + std::string(key) + "\" is not text"));
  return std::optional<std::string>((*value)->string);
}

}  // namespace

// check_envelope compares this text byte for byte, so a change in wording or spacing refuses
// releases signed with the old form. For version "1.18.0" it ends in "1.18.0 linux-x86_64".
std::string expected_trusted_comment(std::string_view version) {
  return "coffernook " + std::string(version) + " " + std::string(kPlatform);
}

std::expected<std::optional<UpdateOffer>, std::string> evaluate_manifest(std::string_view text,
                                                                         const SemVer& current) {
  auto doc = support::parse_json(text);
  if (!doc) return std::unexpected(invalid(doc.error()));
  if (!doc->is_object()) return std::unexpected(invalid("not a JSON object"));

  auto version_text = optional_text(*doc, "version");
  if (!version_text) return std::unexpected(version_text.error());
  if (!*version_text) return std::unexpected(invalid("no \"version\""));
  auto version = parse_semver(**version_text);
  if (!version) return std::unexpected(invalid(version.error()));
  // Build metadata does not count: "1.2.0+5" against a running 1.2.0 compares equal and gives no
  // offer. Returning here also leaves the remaining members of such a manifest unchecked.
  if (compare_precedence(*version, current) <= 0) return std::optional<UpdateOffer>();

  UpdateOffer offer;
  offer.version = **version_text;
  auto notes = optional_text(*doc, "notes");
  if (!notes) return std::unexpected(notes.error());
  offer.notes = notes->value_or("");
  auto date = optional_text(*doc, "pub_date");
  if (!date) return std::unexpected(date.error());
  offer.pub_date = *date;

  auto platforms = member(*doc, "platforms");
  if (!platforms) return std::unexpected(platforms.error());
  if (*platforms == nullptr || !(*platforms)->is_object()) {
    return std::unexpected(invalid("no \"platforms\" object"));
  }
  auto entry = member(**platforms, kPlatform);
  if (!entry) return std::unexpected(entry.error());
  if (*entry == nullptr || !(*entry)->is_object()) {
    return std::unexpected(invalid("no package for " + std::string(kPlatform)));
  }
  auto url = optional_text(**entry, "url");
  if (!url) return std::unexpected(url.error());
  auto signature = optional_text(**entry, "signature");
  if (!signature) return std::unexpected(signature.error());
  // Both are needed before either is dereferenced below; a missing member and a null one end up
  // here alike.
  if (!*url || !*signature) {
    return std::unexpected(invalid("the package needs a \"url\" and a \"signature\""));
  }
  auto parsed = simplefin::parse_url(**url);
  if (!parsed || parsed->scheme != "https" || parsed->host.empty()) {
    return std::unexpected(invalid("the package address is not an https URL"));
  }
  // What is fetched and what messages may name: never user information or a fragment.
  offer.url = parsed->text_without_credentials();
  offer.signature_base64 = **signature;
  return std::optional<UpdateOffer>(std::move(offer));
}

}  // namespace shell::update
