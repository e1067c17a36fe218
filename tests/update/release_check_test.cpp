#include <gtest/gtest.h>

#include <functional>

#include "update/manifest.h"
#include "update/support/fake_release.h"
#include "update/updater.h"

namespace {

using update_testing::Answer;
using update_testing::FakeReleaseServer;
using update_testing::PlainHttpServer;
using update_testing::ReleaseJson;

class ReleaseCheckTest : public ::testing::Test {
protected:
  void answer(std::string body, int status = 200) {
    server.set("/api/check-updates", Answer{.status = status, .body = std::move(body)});
  }
  update::CheckResult check() { return update::CheckForUpdates(options); }

  FakeReleaseServer server;
  update::UpdateOptions options = server.options();
};

struct VersionCase {
  std::string tag;
  bool available;
  std::string latest;
};

class VersionRuleTest : public ReleaseCheckTest,
                        public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionRuleTest, AnyDifferenceFromTheRunningVersionIsOffered) {
  answer(ReleaseJson(GetParam().tag, {{"tarnwhistle-linux-amd64", "https://x/t", 7}}, "notes"));
  const auto result = check();
  EXPECT_FALSE(result.error.has_value()) << *result.error;
  EXPECT_EQ(result.info.Available, GetParam().available);
  EXPECT_EQ(result.info.LatestVersion, GetParam().latest);
  EXPECT_EQ(result.info.CurrentVersion, "1.0.0");
  EXPECT_EQ(result.info.ReleaseNotes, "notes");
  EXPECT_EQ(result.info.DownloadURL, GetParam().available ? "https://x/t" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Tags, VersionRuleTest,
    ::testing::Values(VersionCase{"1.0.0", false, "1.0.0"}, VersionCase{"v1.0.0", false, "1.0.0"},
                      VersionCase{"V1.0.0", true, "V1.0.0"}, VersionCase{"vv1.0.0", true, "v1.0.0"},
                      VersionCase{"0.9.0", true, "0.9.0"}, VersionCase{"1.0", true, "1.0"}));

TEST_F(ReleaseCheckTest, TakesTheFirstLinuxFileAndFindsTheSignedManifest) {
  answer(ReleaseJson("v1.1.0", {{"tarnwhistle-macos", "https://x/mac", 1},
                                {"manifest.json", "https://x/manifest", 50},
                                {"tarnwhistle-linux-arm64", "https://x/arm", 2},
                                {"tarnwhistle-linux-amd64", "https://x/amd", 3},
                                {"manifest.json.sig", "https://x/sig", 88}}));
  const auto result = check();
  ASSERT_FALSE(result.error.has_value()) << *result.error;
  EXPECT_TRUE(result.info.Available);
  EXPECT_EQ(result.info.DownloadURL, "https://x/arm");
  EXPECT_EQ(result.info.Size, 2);
  EXPECT_EQ(result.info.AssetName, "tarnwhistle-linux-arm64");
  EXPECT_EQ(result.info.ManifestURL, "https://x/manifest");
  EXPECT_EQ(result.info.SignatureURL, "https://x/sig");
}

TEST_F(ReleaseCheckTest, PreReleaseIsNeverOfferedAndItsAssetsAreNotLookedAt) {
  answer(ReleaseJson("v9.0.0", {{"tarnwhistle-macos", "https://x/mac", 1}}, "beta notes", true));
  const auto result = check();
  EXPECT_FALSE(result.error.has_value());
  EXPECT_FALSE(result.info.Available);
  EXPECT_EQ(result.info.LatestVersion, "");
  EXPECT_EQ(result.info.ReleaseNotes, "");
  EXPECT_EQ(result.info.DownloadURL, "");
}

TEST_F(ReleaseCheckTest, NoLinuxFileIsAnErrorButTheReleaseIsStillAvailable) {
  for (const auto& assets : std::vector<std::vector<update_testing::ReleaseAsset>>{
           {{"tarnwhistle-macos", "https://x/mac", 1}, {"Tarnwhistle-LINUX", "https://x/l", 1}},
           {{"tarnwhistle-linux-amd64", "", 5}}}) {
    answer(ReleaseJson("v2.0.0", assets));
    const auto result = check();
    EXPECT_EQ(result.error, "no download available for platform linux");
    EXPECT_TRUE(result.info.Available);
    EXPECT_EQ(result.info.LatestVersion, "2.0.0");
  }
}

TEST_F(ReleaseCheckTest, KeysMatchWithoutRegardToCaseAndNullLeavesFieldsEmpty) {
  answer(R"({"TAG_NAME": "v2.0.0", "Body": null, "prerelease": null, "unknown": [1, {}],
             "Assets": [null, {"NAME": "t-linux", "Browser_Download_URL": "https://x/t",
                               "SIZE": null}]})");
  const auto result = check();
  ASSERT_FALSE(result.error.has_value()) << *result.error;
  EXPECT_TRUE(result.info.Available);
  EXPECT_EQ(result.info.LatestVersion, "2.0.0");
  EXPECT_EQ(result.info.ReleaseNotes, "");
  EXPECT_EQ(result.info.DownloadURL, "https://x/t");
  EXPECT_EQ(result.info.Size, 0);
}

TEST_F(ReleaseCheckTest, FollowsHttpsRedirectsAndAcceptsLongNotes) {
  const std::string notes(200'000, 'n');
  server.set("/moved",
             Answer{.body = ReleaseJson("v2.0.0", {{"t-linux", "https://x/t", 1}}, notes)});
  server.set("/api/check-updates", Answer{.redirectTo = server.url("/moved")});
  const auto result = check();
  ASSERT_FALSE(result.error.has_value()) << *result.error;
  EXPECT_EQ(result.info.ReleaseNotes, notes);
}

struct FailureCase {
  std::string name;
  std::function<void(FakeReleaseServer&, update::UpdateOptions&)> arrange;
  std::string expected; // the exact error, or its beginning when it ends with "…"
};

class CheckFailureTest : public ReleaseCheckTest,
                         public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CheckFailureTest, ReportsTheDocumentedError) {
  GetParam().arrange(server, options);
  const auto result = check();
  ASSERT_TRUE(result.error.has_value());
  const std::string& expected = GetParam().expected;
  if (expected.ends_with("…")) {
    EXPECT_TRUE(result.error->starts_with(expected.substr(0, expected.size() - 3)))
        << *result.error;
  } else {
    EXPECT_EQ(*result.error, expected);
  }
  EXPECT_FALSE(result.info.Available);
  EXPECT_EQ(result.info.CurrentVersion, "1.0.0");
}

void answerWith(FakeReleaseServer& server, std::string body, int status = 200) {
  server.set("/api/check-updates", Answer{.status = status, .body = std::move(body)});
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CheckFailureTest,
    ::testing::Values(
        FailureCase{"ServerError",
                    [](auto& s, auto&) { answerWith(s, std::string(2'000'000, 'e'), 500); },
                    "update server returned status 500"},
        FailureCase{"NotFound", [](auto& s, auto&) { s.set("/elsewhere", Answer{}); },
                    "update server returned status 404"},
        FailureCase{"NotJson", [](auto& s, auto&) { answerWith(s, "<html>busy</html>"); },
                    "failed to parse update response: …"},
        FailureCase{"TagIsNumber", [](auto& s, auto&) { answerWith(s, R"({"tag_name": 2})"); },
                    "failed to parse update response: json: cannot unmarshal number into field "
                    "tag_name of type string"},
        FailureCase{"AssetsIsText", [](auto& s, auto&) { answerWith(s, R"({"assets": "x"})"); },
                    "failed to parse update response: json: cannot unmarshal string into field "
                    "assets of type []Asset"},
        FailureCase{"SizeIsFraction",
                    [](auto& s, auto&) {
                      answerWith(s, R"({"tag_name": "v1.0.0", "assets": [{"size": 1.5}]})");
                    },
                    "failed to parse update response: json: cannot unmarshal number into field "
                    "assets.size of type int64"},
        FailureCase{"PreReleaseIsText",
                    [](auto& s, auto&) { answerWith(s, R"({"prerelease": "yes"})"); },
                    "failed to parse update response: json: cannot unmarshal string into field "
                    "prerelease of type bool"},
        FailureCase{"NotARecord", [](auto& s, auto&) { answerWith(s, "[]"); },
                    "failed to parse update response: json: cannot unmarshal array into a "
                    "release record"},
        FailureCase{"HugeNotes",
                    [](auto& s, auto&) {
                      answerWith(s, ReleaseJson("v2.0.0", {}, std::string(1'100'000, 'n')));
                    },
                    "failed to check for updates: response body larger than 1048576 bytes"},
        FailureCase{"Stalls",
                    [](auto& s, auto& o) {
                      s.set("/api/check-updates", Answer{.stall = std::chrono::seconds(5)});
                      o.checkTimeoutMs = 300;
                    },
                    "failed to check for updates: Operation timed out…"},
        FailureCase{"UntrustedCertificate", [](auto&, auto& o) { o.caFile.clear(); },
                    "failed to check for updates: …"},
        FailureCase{"PlainHttpEndpoint",
                    [](auto&, auto& o) { o.endpointUrl = "http://127.0.0.1:9/api/check-updates"; },
                    "failed to check for updates: Protocol \"http\" not supported…"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ReleaseCheckTest, NeverFollowsARedirectToPlainHttp) {
  PlainHttpServer plain;
  int plainRequests = 0;
  plain.server().Get(".*", [&](const httplib::Request&, httplib::Response& response) {
    ++plainRequests;
    response.set_content(ReleaseJson("v2.0.0", {{"t-linux", "https://x/t", 1}}), "text/json");
  });
  server.set("/api/check-updates", Answer{.redirectTo = plain.url("/api/check-updates")});
  const auto result = check();
  ASSERT_TRUE(result.error.has_value());
  EXPECT_TRUE(result.error->starts_with("failed to check for updates: ")) << *result.error;
  EXPECT_EQ(plainRequests, 0);
}

TEST(UpdateBuildSettings, DefaultsAreAnHttpsEndpointAndWellFormedKeys) {
  const update::UpdateOptions defaults;
  EXPECT_TRUE(defaults.endpointUrl.starts_with("https://")) << defaults.endpointUrl;
  EXPECT_TRUE(defaults.endpointUrl.ends_with("/api/check-updates")) << defaults.endpointUrl;
  ASSERT_FALSE(defaults.publicKeys.empty());
  for (const auto& key : defaults.publicKeys) {
    const auto raw = update::detail::decodeBase64(key);
    ASSERT_TRUE(raw.has_value()) << key;
    EXPECT_EQ(raw->size(), 32u) << key;
  }
  EXPECT_EQ(defaults.checkTimeoutMs, 10'000);
  EXPECT_EQ(defaults.downloadTimeoutMs, 30'000);
  EXPECT_TRUE(defaults.executablePath.empty());
  EXPECT_EQ(update::getPlatformName(), "linux");
}

} // namespace
