/*
 * Exercises the update check against a fake release server, from the JSON reply through version
 * comparison and asset choice to the reported result or error text. Tests built on the shared
 * fixture use one server and one set of options derived from it, and they script the reply or
 * change the options before running the check. Two parameterized suites push tables of version
 * tags and of failures through one test body each. The plain tests call version parsing,
 * architecture matching and the default options directly, with no server involved.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sys/utsname.h>
#include <tuple>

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
  // Sets the reply for the one path the check asks for. Tests that loop call this once per case on
  // the same server, so they depend on a later reply replacing the earlier one.
  void answer(std::string body, int status = 200) {
    server.set("/api/check-updates", Answer{.status = status, .body = std::move(body)});
  }
  update::CheckResult check() { return update::CheckForUpdates(options); }

  FakeReleaseServer server;
  // Initialized from the server, so it must stay declared after it: members are constructed in
  // declaration order.
  update::UpdateOptions options = server.options();
};

struct VersionCase {
  std::string tag;
  bool available;
  // The tag with one leading "v" removed, expected whether or not the release is newer: "v0.99.99"
  // is reported as "0.99.99".
  std::string latest;
};

class VersionRuleTest : public ReleaseCheckTest,
                        public ::testing::WithParamInterface<VersionCase> {};

// The running version is 1.0.0 in all of these cases. Equal and older tags are a successful check
// with nothing to offer, not an error.
TEST_P(VersionRuleTest, OnlyANumericallyNewerReleaseIsOffered) {
  answer(ReleaseJson(GetParam().tag, {{"tarnwhistle-linux-amd64", "https://x/t", 7}}, "notes"));
  const auto result = check();
  // The message after << is evaluated only when the expectation fails, which is exactly when an
  // error is present, so the dereference is valid there.
  EXPECT_FALSE(result.error.has_value()) << *result.error;
  EXPECT_EQ(result.info.Available, GetParam().available);
  EXPECT_EQ(result.info.LatestVersion, GetParam().latest);
  EXPECT_EQ(result.info.CurrentVersion, "1.0.0");
  EXPECT_EQ(result.info.ReleaseNotes, "notes");
  // The release lists a matching file in each case, yet the URL is filled in only for a newer
  // version. For "0.9.0" it stays empty while the notes are still reported.
  EXPECT_EQ(result.info.DownloadURL, GetParam().available ? "https://x/t" : "");
}

INSTANTIATE_TEST_SUITE_P(Tags, VersionRuleTest,
                         ::testing::Values(VersionCase{"1.0.0", false, "1.0.0"},
                                           VersionCase{"v1.0.0", false, "1.0.0"},
                                           VersionCase{"0.9.0", false, "0.9.0"},
                                           VersionCase{"v0.99.99", false, "0.99.99"},
                                           VersionCase{"1.0.1", true, "1.0.1"},
                                           VersionCase{"v1.10.0", true, "1.10.0"},
                                           VersionCase{"2.0.0", true, "2.0.0"}));

// Exactly three plain numbers are accepted, with at most one lowercase "v" in front. A suffix, a
// fourth part, a sign, a trailing space or an empty tag makes the check fail rather than being
// trimmed or ignored.
TEST_F(ReleaseCheckTest, TagThatIsNotMajorMinorPatchIsAnError) {
  for (const std::string tag :
       {"V1.0.0", "vv1.0.0", "1.0", "1.0.0-rc1", "2.0.0.1", "1.-1.0", "+2.0.0", "1.0.0 ", ""}) {
    SCOPED_TRACE(tag);
    answer(ReleaseJson(tag, {{"tarnwhistle-linux-amd64", "https://x/t", 7}}));
    const auto result = check();
    // Has to be an ASSERT, since the next line dereferences the error.
    ASSERT_TRUE(result.error.has_value());
    EXPECT_TRUE(result.error->starts_with("the update server offers version")) << *result.error;
    EXPECT_FALSE(result.info.Available);
  }
}

TEST(UpdateVersions, CompareNumericallyPartByPart) {
  using update::ParseVersion;
  // Compared as text, "1.10.0" would sort before "1.9.0" because '1' comes before '9'; as numbers,
  // 10 is greater than 9.
  EXPECT_GT(*ParseVersion("1.10.0"), *ParseVersion("1.9.0"));
  EXPECT_GT(*ParseVersion("2.0.0"), *ParseVersion("1.99.99"));
  EXPECT_GT(*ParseVersion("1.0.10"), *ParseVersion("1.0.9"));
  // Leading zeros carry no meaning, so "01" and "1" are the same major number.
  EXPECT_EQ(*ParseVersion("01.0.0"), *ParseVersion("1.0.0"));
  // This major number is about 10^20, beyond even an unsigned 64-bit integer (about 1.8 * 10^19).
  // Parsing must yield no value instead of a wrapped or clamped number that could compare as
  // newer.
  EXPECT_FALSE(ParseVersion("99999999999999999999.0.0").has_value());
}

TEST_F(ReleaseCheckTest, ChoosesTheFileForThisArchitectureWhereverItIsListed) {
  // The order is deliberate: the amd64 signature stands before the amd64 binary, so a match on the
  // beginning of the name would pick the wrong URL.
  answer(ReleaseJson("v1.1.0", {{"tarnwhistle-macos", "https://x/mac", 1},
                                {"manifest.json", "https://x/manifest", 50},
                                {"tarnwhistle-linux-arm64", "https://x/arm", 2},
                                {"tarnwhistle-linux-amd64.sig", "https://x/amdsig", 9},
                                {"tarnwhistle-linux-amd64", "https://x/amd", 3},
                                {"manifest.json.sig", "https://x/sig", 88}}));
  for (const auto& [architecture, url, name] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"amd64", "https://x/amd", "tarnwhistle-linux-amd64"},
           {"x86_64", "https://x/amd", "tarnwhistle-linux-amd64"},
           {"arm64", "https://x/arm", "tarnwhistle-linux-arm64"}}) {
    SCOPED_TRACE(architecture);
    // "x86_64" must lead to the same file as "amd64", so the two spellings are treated as one
    // architecture.
    options.architecture = architecture;
    const auto result = check();
    ASSERT_FALSE(result.error.has_value()) << *result.error;
    EXPECT_TRUE(result.info.Available);
    EXPECT_EQ(result.info.DownloadURL, url);
    EXPECT_EQ(result.info.AssetName, name);
    // The manifest and its signature are found by their own names, so they are the same for every
    // architecture.
    EXPECT_EQ(result.info.ManifestURL, "https://x/manifest");
    EXPECT_EQ(result.info.SignatureURL, "https://x/sig");
  }
}

// Everything after "-linux-" has to equal the architecture once spellings are unified. Hence "arm"
// and "arm64" do not match each other in either direction, "amd64v3" is not "amd64", and an empty
// architecture does not match an empty ending.
TEST(UpdateArchitecture, AssetNamesMatchOnTheWholeArchitecturePart) {
  struct Case {
    const char* name;
    const char* architecture;
    bool matches;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"tarnwhistle-linux-amd64", "amd64", true},
           {"tarnwhistle-linux-x86_64", "amd64", true},
           {"tarnwhistle-linux-aarch64", "arm64", true},
           {"tarnwhistle-linux-arm64", "amd64", false},
           {"tarnwhistle-linux-amd64.sha256", "amd64", false},
           {"tarnwhistle-linux-amd64v3", "amd64", false},
           {"tarnwhistle-linux-arm", "arm64", false},
           {"tarnwhistle-linux-arm64", "arm", false},
           {"tarnwhistle-linux-386", "386", true},
           {"tarnwhistle-macos-amd64", "amd64", false},
           {"tarnwhistle-linux-", "", false},
       }) {
    EXPECT_EQ(update::IsAssetFor(c.name, c.architecture), c.matches)
        << c.name << " for " << c.architecture;
  }
  // This machine's spelling is the canonical one, which its own files are named with.
  struct utsname machine {};
  ASSERT_EQ(::uname(&machine), 0);
  const std::string architecture = update::MachineArchitecture();
  EXPECT_TRUE(update::IsAssetFor("t-linux-" + architecture, architecture));
  // The kernel's own spelling, for example "x86_64", must be accepted as well as the canonical
  // one.
  EXPECT_TRUE(update::IsAssetFor(std::string("t-linux-") + machine.machine, architecture));
  if (std::string(machine.machine) == "x86_64") {
    EXPECT_EQ(architecture, "amd64");
  }
}

// The only asset is for another system, which for an ordinary newer release produces a "no
// download available" error. The absence of an error here shows that the pre-release flag is
// handled before assets are searched.
TEST_F(ReleaseCheckTest, PreReleaseIsNeverOfferedAndItsAssetsAreNotLookedAt) {
  answer(ReleaseJson("v9.0.0", {{"tarnwhistle-macos", "https://x/mac", 1}}, "beta notes", true));
  const auto result = check();
  EXPECT_FALSE(result.error.has_value());
  EXPECT_FALSE(result.info.Available);
  EXPECT_EQ(result.info.LatestVersion, "");
  EXPECT_EQ(result.info.ReleaseNotes, "");
  EXPECT_EQ(result.info.DownloadURL, "");
}

// The error and the available flag are set together here, so callers cannot take an error to mean
// that there is no newer release. An asset with the right name but an empty URL counts as no file.
TEST_F(ReleaseCheckTest, NoFileForThisArchitectureIsAnErrorButTheReleaseIsStillAvailable) {
  for (const auto& assets : std::vector<std::vector<update_testing::ReleaseAsset>>{
           {{"tarnwhistle-macos", "https://x/mac", 1}, {"Tarnwhistle-LINUX", "https://x/l", 1}},
           {{"tarnwhistle-linux-arm64", "https://x/arm", 1}},
           {{"tarnwhistle-linux-amd64", "", 5}}}) {
    answer(ReleaseJson("v2.0.0", assets));
    const auto result = check();
    // Comparing the optional itself also covers a missing error: an empty optional is unequal to
    // any text, so the expectation fails without a dereference.
    EXPECT_EQ(result.error, "no download available for platform linux-amd64");
    EXPECT_TRUE(result.info.Available);
    EXPECT_EQ(result.info.LatestVersion, "2.0.0");
  }
}

TEST_F(ReleaseCheckTest, KeysMatchWithoutRegardToCaseAndNullLeavesFieldsEmpty) {
  // Null is accepted for a field and also for a whole entry in the asset list; the search carries
  // on to the real asset after it. A null size is reported as 0.
  answer(R"({"TAG_NAME": "v2.0.0", "Body": null, "prerelease": null, "unknown": [1, {}],
             "Assets": [null, {"NAME": "t-linux-amd64", "Browser_Download_URL": "https://x/t",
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
  // Long, but well below the 1048576-byte limit on a response body that the HugeNotes case goes
  // over.
  const std::string notes(200'000, 'n');
  server.set("/moved",
             Answer{.body = ReleaseJson("v2.0.0", {{"t-linux-amd64", "https://x/t", 1}}, notes)});
  server.set("/api/check-updates", Answer{.redirectTo = server.url("/moved")});
  const auto result = check();
  ASSERT_FALSE(result.error.has_value()) << *result.error;
  EXPECT_EQ(result.info.ReleaseNotes, notes);
}

struct FailureCase {
  // Becomes part of the generated test name, so it must be unique in the table and use only
  // letters and digits.
  std::string name;
  // Gets both the server and the options because some failures come from the reply and others from
  // the client's settings.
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
    // The ellipsis is one character but three bytes in UTF-8, so three bytes are cut off to leave
    // the prefix.
    EXPECT_TRUE(result.error->starts_with(expected.substr(0, expected.size() - 3)))
        << *result.error;
  } else {
    EXPECT_EQ(*result.error, expected);
  }
  EXPECT_FALSE(result.info.Available);
  // The running version is reported even when the check fails.
  EXPECT_EQ(result.info.CurrentVersion, "1.0.0");
}

// The table's lambdas are built outside any fixture object and cannot call its member function, so
// they use this with the server they are handed.
void answerWith(FakeReleaseServer& server, std::string body, int status = 200) {
  server.set("/api/check-updates", Answer{.status = status, .body = std::move(body)});
}

// ServerError sends a body larger than the size limit and still expects the status message, so the
// status takes precedence over the limit. NotFound scripts only an unrelated path. Cases ending in
// an ellipsis leave the variable rest of the message unchecked.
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
                      // The tag is valid, so the fractional size alone causes the failure.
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
                      // 1,100,000 bytes of notes exceed the 1,048,576-byte limit on their own.
                      answerWith(s, ReleaseJson("v2.0.0", {}, std::string(1'100'000, 'n')));
                    },
                    "failed to check for updates: response body larger than 1048576 bytes"},
        FailureCase{"Stalls",
                    [](auto& s, auto& o) {
                      // The five-second stall far outlasts the 300 ms limit set below, so the test
                      // ends by timeout and not by a late answer.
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
  // Answers any path with a valid newer release, so a followed redirect would look like a
  // successful check and also raise the counter.
  plain.server().Get(".*", [&](const httplib::Request&, httplib::Response& response) {
    ++plainRequests;
    response.set_content(ReleaseJson("v2.0.0", {{"t-linux", "https://x/t", 1}}), "text/json");
  });
  server.set("/api/check-updates", Answer{.redirectTo = plain.url("/api/check-updates")});
  const auto result = check();
  ASSERT_TRUE(result.error.has_value());
  EXPECT_TRUE(result.error->starts_with("failed to check for updates: ")) << *result.error;
  // An error alone would not show when the redirect was refused; a zero count proves that no
  // request reached the plain server.
  EXPECT_EQ(plainRequests, 0);
}

TEST(UpdateBuildSettings, DefaultsAreAnHttpsEndpointAndNoUntrustedKey) {
  const update::UpdateOptions defaults;
  EXPECT_TRUE(defaults.endpointUrl.starts_with("https://")) << defaults.endpointUrl;
  EXPECT_TRUE(defaults.endpointUrl.ends_with("/api/check-updates")) << defaults.endpointUrl;
  // Test builds set no release key; a key nobody holds must never come back as a default.
  EXPECT_TRUE(defaults.publicKeys.empty());
  // Self-update being enabled is separate from being able to install: with no key, installing is
  // still refused with the message below.
  EXPECT_TRUE(update::SelfUpdateEnabled());
  EXPECT_EQ(update::InstallRefusal(defaults), update::kNoReleaseKeyMessage);
  EXPECT_EQ(std::string(update::kNoReleaseKeyMessage),
            "This build has no release key, so updates cannot be verified; download the new "
            "version yourself.");
  EXPECT_EQ(defaults.checkTimeoutMs, 10'000);
  EXPECT_EQ(defaults.downloadCeilingMs, 600'000);
  EXPECT_EQ(defaults.stallBytesPerSecond, 1024);
  EXPECT_EQ(defaults.stallSeconds, 30);
  EXPECT_EQ(defaults.versionCheckTimeoutMs, 10'000);
  EXPECT_TRUE(defaults.executablePath.empty());
  EXPECT_TRUE(defaults.architecture.empty());
  EXPECT_EQ(update::getPlatformName(), "linux");
}

// Without a key the check still tells the user about a new release; only installing is refused.
TEST_F(ReleaseCheckTest, BuildWithoutKeyStillChecks) {
  options.publicKeys.clear();
  answer(ReleaseJson("v2.0.0", {{"tarnwhistle-linux-amd64", "https://x/t", 7}}));
  const auto result = check();
  EXPECT_FALSE(result.error.has_value());
  EXPECT_TRUE(result.info.Available);
  EXPECT_EQ(update::InstallRefusal(options), update::kNoReleaseKeyMessage);
}

} // namespace
