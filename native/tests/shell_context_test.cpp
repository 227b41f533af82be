// The application context, its version, and the thread it is built on.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <stdexcept>

#include "shell/context_thread.hpp"
#include "shell/semver.hpp"
#include "shell/update/minisign.hpp"
#include "support/base64.hpp"

namespace {

TEST(AppContext, CarriesTheCompiledInConfiguration) {
  auto context = shell::generate_app_context();
  ASSERT_TRUE(context) << context.error();
  // A reference into the context, which has to stay alive for the rest of the test.
  const auto& c = context->config;
  EXPECT_EQ(c.product_name, "CofferNook");
  EXPECT_EQ(c.version, "1.17.11");
  EXPECT_EQ(c.version, COFFERNOOK_VERSION);  // the build's version and the page's agree
  EXPECT_EQ(c.identifier, "app.coffernook");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.url, "index.html");
  EXPECT_EQ(c.window.title, "CofferNook");
  EXPECT_EQ(c.window.width, 1400);
  EXPECT_EQ(c.window.height, 900);
  EXPECT_EQ(c.window.min_width, 800);
  EXPECT_EQ(c.window.min_height, 600);
  EXPECT_TRUE(c.window.maximized);
  EXPECT_FALSE(c.csp);
  EXPECT_EQ(c.frontend_dist, "../src");
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/128x128@2x.png", "icons/icon.icns",
                                                      "icons/icon.ico"}));
  // The update feed is a build setting: none, or one https address with its key.
  ASSERT_LE(c.updater.endpoints.size(), 1u);
  // Runs at most once after the size check above, and not at all in a build without a feed.
  for (const auto& endpoint : c.updater.endpoints) {
    EXPECT_TRUE(endpoint.starts_with("https://"));
    EXPECT_TRUE(endpoint.ends_with("/updates/latest.json"));
    // The configured key is the base64 form of a whole key file. It is decoded to bytes first and
    // then handed to the minisign parser as text; the view passed below borrows from key_file,
    // which must outlive the call.
    auto key_file = support::base64_decode(c.updater.pubkey);
    ASSERT_TRUE(key_file);
    EXPECT_TRUE(shell::update::parse_public_key(
        std::string_view(reinterpret_cast<const char*>(key_file->data()), key_file->size())));
  }
  if (c.updater.endpoints.empty()) {
    EXPECT_EQ(c.updater.pubkey, "");
  }

  const auto& p = context->package;
  EXPECT_EQ(p.name, "CofferNook");
  // The package carries the version in parsed form, so both its printed text and its three numbers
  // are checked.
  EXPECT_EQ(p.version.to_string(), "1.17.11");
  EXPECT_EQ(p.version.major, 1u);
  EXPECT_EQ(p.version.minor, 17u);
  EXPECT_EQ(p.version.patch, 11u);
  EXPECT_EQ(p.authors, "you");
  EXPECT_EQ(p.description, "Secure document storage with PIN-based encryption");
  EXPECT_EQ(p.code_name, "coffernook");

  const auto& icon = context->default_icon;
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  // 32 by 32 pixels with four bytes each make 4096 bytes.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // In RGBA order the alpha byte is the fourth of each pixel, at offsets 3, 7, 11 and so on up to
  // 4095. The value 255 means the icon is fully opaque.
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 255) << i;

  // The count is asserted first because the loop below indexes six entries.
  ASSERT_EQ(context->bridge_scripts.size(), 6u);
  // Compared position by position, so a change in the order of the scripts fails as well as a
  // changed name.
  const char* names[] = {"core", "dialog", "fs", "url", "process", "update"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(context->bridge_scripts[i].name, names[i]);
}

TEST(SemVer, ParsesStrictlyAndPrintsBack) {
  struct Case {
    const char* text;
    bool valid;
  };
  // The long numbers mark the range of an unsigned 64-bit integer: 18446744073709551615 is its
  // largest value and is accepted, one more is refused instead of wrapping round. Leading zeros
  // are refused both in the three numbers (01.2.3) and in a numeric pre-release part (1.2.3-01),
  // and an empty part is refused wherever it stands.
  const Case cases[] = {
      {"1.17.11", true},
      {"0.0.0", true},
      {"1.0.0-alpha.1", true},
      {"1.0.0+build.5", true},
      {"1.0.0-rc.1+b.2", true},
      {"18446744073709551615.0.0", true},
      {"1.17", false},
      {"1.17.11.1", false},
      {"01.2.3", false},
      {"1.2.3-01", false},
      {"1.2.3-", false},
      {"1.2.3+", false},
      {"v1.2.3", false},
      {"1.2.x", false},
      {"18446744073709551616.0.0", false},
      {"", false},
      {"1..3", false},
      {"1.2.3-a..b", false},
  };
  for (const auto& c : cases) {
    auto v = shell::parse_semver(c.text);
    EXPECT_EQ(v.has_value(), c.valid) << c.text;
    if (v) {
      // Printing must give back the input exactly, pre-release and build parts included.
      EXPECT_EQ(v->to_string(), c.text);
    }
  }
}

TEST(SemVer, PrecedenceFollowsTheRules) {
  // Each entry must rank below the next. Numeric parts compare as numbers, so beta.2 comes before
  // beta.11 and 1.17.9 before 1.17.11, where a comparison of texts would reverse both. A numeric
  // part ranks below a word (alpha.1 before alpha.beta), and a release ranks above its own
  // pre-releases.
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                             "1.0.0-rc.1",  "1.0.0",         "1.17.9",
                             "1.17.11",     "2.0.0"};
  // Eleven entries give ten neighbouring pairs. Each is compared both ways round, so the sign has
  // to flip with the arguments.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = *shell::parse_semver(ascending[i]);
    auto b = *shell::parse_semver(ascending[i + 1]);
    EXPECT_LT(shell::compare_precedence(a, b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(shell::compare_precedence(b, a), 0);
  }
  // Build metadata takes no part in precedence, so versions that differ only there compare as
  // equal.
  EXPECT_EQ(
      shell::compare_precedence(*shell::parse_semver("1.0.0+a"), *shell::parse_semver("1.0.0+b")),
      0);
}

TEST(ContextThread, HasAnEightMebibyteStackAndItsName) {
  std::size_t stack = 0;
  char name[32] = {};
  // The lambda writes to locals of this test by reference, so the call must not return before the
  // thread has finished with them.
  auto ran = shell::run_on_context_thread([&] {
    pthread_attr_t attr;
    // Fills attr with the attributes of the running thread, the real stack size among them; attr
    // has to be destroyed afterwards to release what it holds.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
  });
  ASSERT_TRUE(ran);
  EXPECT_GE(stack, shell::kContextThreadStack);
  EXPECT_STREQ(name, "gen-app-context");
  // Linux allows 16 bytes for a thread name with its closing zero, and refuses a longer one. The
  // present name uses all 15 characters.
  EXPECT_LE(std::strlen(shell::kContextThreadName), 15u);
}

TEST(ContextThread, AFailedCreationIsReported) {
  auto failing = []() -> std::expected<shell::AppContext, std::string> {
    return std::unexpected("invalid application version: expected major.minor.patch");
  };
  // The return type is spelled out because a body that only throws would be deduced as void and
  // would not fit the function type below. An exception that left the thread's function would end
  // the whole process, so it has to be turned into a report.
  auto throwing = []() -> std::expected<shell::AppContext, std::string> {
    throw std::runtime_error("out of memory");
  };
  // The two lambdas have different types; wrapping them in std::function gives the list one
  // element type.
  for (auto make : {std::function<std::expected<shell::AppContext, std::string>()>(failing),
                    std::function<std::expected<shell::AppContext, std::string>()>(throwing)}) {
    auto context = shell::build_app_context(make);
    ASSERT_FALSE(context);
    EXPECT_NE(context.error().report.find("thread 'gen-app-context' failed: "), std::string::npos);
    EXPECT_TRUE(context.error().report.ends_with(
        "the generated application context failed during its creation\n"));
  }
  EXPECT_TRUE(shell::build_app_context());
}

}  // namespace
