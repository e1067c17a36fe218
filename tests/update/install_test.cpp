/*
 * Tests a whole installation, from the offered release to the replaced executable, and the many
 * ways it can fail. Each test starts from the fixture's old program and signed release, changes
 * one thing on the server, in the options or on disk, and runs the installation. A failure must
 * give its exact error and leave the old program in place with no stray files. Further tests
 * cancel an installation from another thread, and check that releases signed by the release script
 * are accepted.
 */
#include <cerrno>
#include <cstdio>
#include <functional>
#include <thread>

#include "update/install_fixture.h"

namespace {

using update_testing::Answer;
using update_testing::InstallFixture;
using update_testing::kAssetName;
using update_testing::ManifestJson;
using update_testing::Sha256Hex;

using InstallTest = InstallFixture;

TEST_F(InstallTest, ReplacesTheExecutableAndKeepsTheBackupUntilTheNewProgramConfirms) {
  ASSERT_EQ(install(), std::nullopt);
  EXPECT_EQ(runExecutable(), "Tarnwhistle 2.0.0");
  struct stat info {};
  ASSERT_EQ(::stat(executable.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_EQ(entries(binDir), (QStringList{"tarnwhistle", "tarnwhistle.backup"}));
  EXPECT_EQ(testing_support::ReadFileOrEmpty(executable + ".backup"), oldProgram);
  // Stands in for the confirmation by the new program: until this call the previous version
  // remains available as a backup.
  update::RemoveUpdateBackup(options);
  EXPECT_EQ(entries(binDir), QStringList{"tarnwhistle"});
  EXPECT_TRUE(entries(tmpDir).isEmpty());
  ASSERT_FALSE(progress.empty());
  // The program arrives complete and the stated size is its real size, so the last report is
  // exactly 100.
  EXPECT_EQ(progress.back(), 100);
}

TEST_F(InstallTest, InstallsWhenTheTemporaryDirectoryIsOnAnotherFileSystem) {
  QTemporaryDir shm(QStringLiteral("/dev/shm/tarnwhistle-test-XXXXXX"));
  struct stat tmpInfo {};
  struct stat binInfo {};
  // Without two different devices the test would only repeat the ordinary case, so it is skipped.
  if (!shm.isValid() || ::stat(shm.path().toUtf8().constData(), &tmpInfo) != 0 ||
      ::stat(binDir.c_str(), &binInfo) != 0 || tmpInfo.st_dev == binInfo.st_dev) {
    GTEST_SKIP() << "no second file system for the temporary directory";
  }
  ::setenv("TMPDIR", shm.path().toUtf8().constData(), 1);
  // The download now lands on another file system, from which a direct rename onto the executable
  // would fail. Success means that the file was first brought onto the executable's own file
  // system.
  ASSERT_EQ(install(), std::nullopt);
  EXPECT_EQ(runExecutable(), "Tarnwhistle 2.0.0");
  EXPECT_TRUE(entries(shm.path().toStdString()).isEmpty());
  EXPECT_EQ(entries(binDir), (QStringList{"tarnwhistle", "tarnwhistle.backup"}));
}

struct FailureCase {
  // Becomes part of the gtest name, so it must be unique and consist of letters, digits and
  // underscores.
  std::string name;
  // Applied after the offer was fetched, so it changes what the installation meets and not what
  // the check reported.
  std::function<void(InstallFixture&)> arrange;
  std::string expected; // exact, or the beginning when it ends with "…"
};

class InstallFailureTest : public InstallFixture,
                           public ::testing::WithParamInterface<FailureCase> {};

TEST_P(InstallFailureTest, FailsWithItsErrorAndLeavesTheExecutableAlone) {
  // The offer is taken before the fault is arranged: every case starts from a valid, available
  // update and must be caught by the installation itself.
  const update::UpdateInfo info = offered();
  GetParam().arrange(*this);
  const auto error = update::DownloadAndInstall(info, {}, options);
  ASSERT_TRUE(error.has_value());
  const std::string& expected = GetParam().expected;
  if (expected.ends_with("…")) {
    // The ellipsis takes three bytes in UTF-8, so three are cut off to leave the required
    // beginning.
    EXPECT_TRUE(error->starts_with(expected.substr(0, expected.size() - 3))) << *error;
  } else {
    EXPECT_EQ(*error, expected);
  }
  expectUntouched();
}

// Re-signs the release's manifest with the fixture's own key after changing what it lists.
void publishManifest(InstallFixture& f, const std::vector<update_testing::ManifestFile>& files,
                     const std::string& expires = update_testing::ExpiryInDays(30)) {
  f.server.publishManifest(ManifestJson(files, expires));
}

// Serves `program` as the release file, correctly signed, so only what it does when run differs.
void publishProgram(InstallFixture& f, const std::string& program) {
  // Size and hash are computed from the program given, so verification succeeds and the case
  // reaches the point where the new program is run.
  f.server.set("/download/tarnwhistle-linux-amd64", Answer{.body = program});
  publishManifest(
      f, {{kAssetName, "2.0.0", static_cast<std::int64_t>(program.size()), Sha256Hex(program)}});
}

// Ends the errors that come from trying out the new program, which happens before the executable
// is touched.
const std::string kKept = "; the current version was kept";

// The entry that correctly describes the fixture's release. Cases change one field of it, so the
// expected error can only come from that field.
update_testing::ManifestFile listing(const InstallFixture& f) {
  return {kAssetName, "2.0.0", static_cast<std::int64_t>(f.newProgram.size()),
          Sha256Hex(f.newProgram)};
}

const std::string kFailedVerification = "download failed verification: ";

// The cases cover the signature, the manifest, the transfer, the trial run of the new program and
// the final rename. The prefix of the expected text tells which stage must stop the installation.
INSTANTIATE_TEST_SUITE_P(
    Faults, InstallFailureTest,
    ::testing::Values(
        FailureCase{"SignedByAnUntrustedKey",
                    [](auto& f) {
                      // The release keeps its valid signature; only the list of trusted keys
                      // changes, so the signer is now a stranger to the updater.
                      static update_testing::ReleaseSigner stranger;
                      f.options.publicKeys = {stranger.publicKeyBase64()};
                    },
                    kFailedVerification +
                        "the manifest's signature does not match a trusted release key"},
        FailureCase{
            "SignatureOfAnotherManifest",
            [](auto& f) {
              // Signed with the right key, but over a manifest with another hash. The signature
              // has to match the very manifest served.
              auto other = listing(f);
              other.sha256 = Sha256Hex("something else");
              f.server.set("/download/manifest.json.sig",
                           Answer{.body = f.server.signer().signBase64(ManifestJson({other}))});
            },
            kFailedVerification + "the manifest's signature does not match a trusted release key"},
        FailureCase{"SignatureNotBase64",
                    [](auto& f) {
                      // The space and the exclamation mark are outside the Base64 alphabet, so
                      // this fails at decoding, before any key is tried.
                      f.server.set("/download/manifest.json.sig", Answer{.body = "not base64!"});
                    },
                    kFailedVerification + "manifest.json.sig is not a Base64 Ed25519 signature"},
        FailureCase{"NoTrustedKeyConfigured", [](auto& f) { f.options.publicKeys = {"short"}; },
                    kFailedVerification + "no release signing key is configured"},
        FailureCase{"ManifestMissing",
                    [](auto& f) { f.server.set("/download/manifest.json", Answer{.status = 404}); },
                    kFailedVerification + "could not fetch manifest.json: status 404"},
        FailureCase{"FileNotListed",
                    [](auto& f) {
                      // The only entry is for another file name; the updater must not fall back on
                      // an entry that merely resembles its own.
                      auto entry = listing(f);
                      entry.name = "tarnwhistle-linux-arm64";
                      publishManifest(f, {entry});
                    },
                    kFailedVerification + "the manifest does not list tarnwhistle-linux-amd64"},
        FailureCase{"ListedForAnotherVersion",
                    [](auto& f) {
                      // The offer says 2.0.0 while the signed entry says 1.5.0, so the two must be
                      // compared.
                      auto entry = listing(f);
                      entry.version = "1.5.0";
                      publishManifest(f, {entry});
                    },
                    kFailedVerification +
                        "the manifest lists tarnwhistle-linux-amd64 as version 1.5.0, not 2.0.0"},
        FailureCase{"DifferentBytes",
                    [](auto& f) {
                      // Flips one bit in the middle. The length stays the same, so only the hash
                      // can reveal the change.
                      std::string tampered = f.newProgram;
                      tampered[tampered.size() / 2] ^= 1;
                      f.server.set("/download/tarnwhistle-linux-amd64", Answer{.body = tampered});
                    },
                    kFailedVerification +
                        "the SHA-256 of tarnwhistle-linux-amd64 does not match the signed "
                        "manifest"},
        FailureCase{"ShorterThanListed",
                    [](auto& f) {
                      // The transfer itself ends normally after 1000 bytes; it is the comparison
                      // with the listed size that fails.
                      f.server.set("/download/tarnwhistle-linux-amd64",
                                   Answer{.body = f.newProgram.substr(0, 1000)});
                    },
                    kFailedVerification + "received 1000 bytes where the signed manifest lists…"},
        FailureCase{"LargerThanListed",
                    [](auto& f) {
                      // The signed size also limits the download, so the surplus of 100,000 bytes
                      // gives an error of its own instead of a hash mismatch.
                      f.server.set("/download/tarnwhistle-linux-amd64",
                                   Answer{.body = f.newProgram + std::string(100'000, 'x')});
                    },
                    kFailedVerification + "the download is larger than the…"},
        FailureCase{"DownloadNotFound",
                    [](auto& f) {
                      // From here on the transfer fails, and the error begins with "failed to
                      // download update" instead of the verification prefix.
                      f.server.set("/download/tarnwhistle-linux-amd64", Answer{.status = 404});
                    },
                    "failed to download update: download failed with status 404"},
        FailureCase{"DownloadTruncated",
                    [](auto& f) {
                      // Unlike the short file above, this answer breaks off before its announced
                      // end, so the HTTP client reports the error.
                      f.server.set("/download/tarnwhistle-linux-amd64",
                                   Answer{.body = f.newProgram, .cutAfter = 50'000});
                    },
                    "failed to download update: transfer closed…"},
        FailureCase{"DownloadStalls",
                    [](auto& f) {
                      f.server.set("/download/tarnwhistle-linux-amd64",
                                   Answer{.body = f.newProgram, .stall = std::chrono::seconds(5)});
                      // One second of allowed stalling against a pause of five.
                      f.options.stallSeconds = 1;
                    },
                    "failed to download update: Operation too slow…"},
        FailureCase{"DownloadPastTheCeiling",
                    [](auto& f) {
                      f.server.set("/download/tarnwhistle-linux-amd64",
                                   Answer{.body = f.newProgram,
                                          .chunkBytes = 50'000,
                                          .chunkDelay = std::chrono::milliseconds(300)});
                      // Data keeps coming every 300 ms, so the stall limit is not reached, but the
                      // whole transfer may take no more than 500 ms.
                      f.options.downloadCeilingMs = 500;
                    },
                    "failed to download update: Operation timed out…"},
        FailureCase{"ListedForAnotherArchitecture",
                    [](auto& f) {
                      // Name, version, size and hash all fit; the architecture alone is wrong.
                      auto entry = listing(f);
                      entry.architecture = "arm64";
                      publishManifest(f, {entry});
                    },
                    kFailedVerification + "the manifest lists tarnwhistle-linux-amd64 for "
                                          "architecture arm64, not amd64"},
        FailureCase{
            "ManifestExpired",
            [](auto& f) { publishManifest(f, {listing(f)}, update_testing::ExpiryInDays(-1)); },
            kFailedVerification + "the signed manifest expired on …"},
        FailureCase{"ManifestWithoutExpiry",
                    [](auto& f) {
                      // Written by hand because ManifestJson takes an expiry time. Size and hash
                      // do not fit the program either, but the expected error shows that the
                      // missing expiry is noticed before they are compared.
                      f.server.publishManifest(
                          R"({"files": [{"name": "tarnwhistle-linux-amd64", "version": "2.0.0",
                              "architecture": "amd64", "size": 1, "sha256": ")" +
                          Sha256Hex("x") + "\"}]}");
                    },
                    kFailedVerification + "the manifest carries no expiry time"},
        FailureCase{"NoReleaseKey", [](auto& f) { f.options.publicKeys.clear(); },
                    "This build has no release key, so updates cannot be verified; download the "
                    "new version yourself."},
        FailureCase{"NewProgramFailsItsVersionQuery",
                    [](auto& f) {
                      // Prints the right version but ends with status 1, so the output alone must
                      // not be enough. The exit also keeps the shell from reaching the old script
                      // text appended after it.
                      publishProgram(f,
                                     "#!/bin/sh\necho Tarnwhistle 2.0.0\nexit 1\n" + f.newProgram);
                    },
                    "the new version does not run on this system (exit status 1)" + kKept},
        FailureCase{"NewProgramIsForAnotherMachine",
                    [](auto& f) {
                      // The literal is split because E is a hexadecimal digit and would otherwise
                      // be read as part of the \x escape. The ELF signature followed by script
                      // text is no valid program, so the system refuses to run it.
                      publishProgram(f, std::string("\x7f"
                                                    "ELF") +
                                            f.newProgram);
                    },
                    "the new version does not run on this system (could not run it: Exec format "
                    "error)" +
                        kKept},
        FailureCase{
            "NewProgramNamesAnotherVersion",
            [](auto& f) { publishProgram(f, update_testing::VersionScript("1.9.9")); },
            "the new version reports itself as \"Tarnwhistle 1.9.9\" instead of \"Tarnwhistle "
            "2.0.0\"" +
                kKept},
        FailureCase{"NewProgramSeesMoreThanPath",
                    [](auto& f) {
                      // The script prints its environment: HOME, TMPDIR and LANG must be unset and
                      // so add nothing, while $1 is the argument it was given. That leaves "2.0.0"
                      // followed directly by "--version", as the expected error quotes.
                      publishProgram(
                          f, "#!/bin/sh\necho \"Tarnwhistle 2.0.0$HOME$TMPDIR$LANG$1\"\nexit 0\n");
                    },
                    "the new version reports itself as \"Tarnwhistle 2.0.0--version\" instead of "
                    "\"Tarnwhistle 2.0.0\"" +
                        kKept},
        FailureCase{"NewProgramHangs",
                    [](auto& f) {
                      // Would answer only after 30 s, so the limit of 1000 ms ends the wait,
                      // reported as "within 1 s".
                      publishProgram(f, "#!/bin/sh\nsleep 30\n");
                      f.options.versionCheckTimeoutMs = 1000;
                    },
                    "the new version does not run on this system (it did not answer within 1 s)" +
                        kKept},
        FailureCase{"DownloadRedirectedToPlainHttp",
                    [](auto& f) {
                      // Nothing needs to listen at the new location, since the redirect is refused
                      // for its protocol alone.
                      f.server.set("/download/tarnwhistle-linux-amd64",
                                   Answer{.redirectTo = "http://127.0.0.1:9/t"});
                    },
                    "failed to download update: Protocol \"http\" not supported…"},
        FailureCase{"NoTemporaryDirectory",
                    [](auto& f) { ::setenv("TMPDIR", (f.tmpDir + "/missing").c_str(), 1); },
                    "failed to create temp directory: mkdir …"},
        FailureCase{"RenameFails",
                    [](auto& f) {
                      // The counter lives in the lambda, hence mutable. The first call, which
                      // moves the new program into place, fails; later ones really rename, so that
                      // the backup can return.
                      f.options.rename = [calls = 0](const char* from, const char* to) mutable {
                        if (calls++ == 0) {
                          // The error text is built from errno, as after a real failed rename.
                          errno = EXDEV;
                          return -1;
                        }
                        return std::rename(from, to); // the restore of the backup
                      };
                    },
                    "failed to install update: rename …"}),
    [](const auto& info) { return info.param.name; });

TEST_F(InstallTest, ReleaseWithoutManifestIsNotInstalledOrEvenDownloaded) {
  // Replaces the answer to the update check with a release that lists just the program, so an
  // update is offered without anything to verify it by.
  server.set("/api/check-updates",
             Answer{.body = update_testing::ReleaseJson(
                        "v2.0.0", {{kAssetName, server.url("/download/tarnwhistle-linux-amd64"),
                                    static_cast<std::int64_t>(newProgram.size())}})});
  const auto error = install();
  EXPECT_EQ(error, "download failed verification: the release publishes no manifest.json");
  // The missing manifest must be noticed before the program is requested, not after it was
  // downloaded.
  EXPECT_EQ(server.requestsFor("/download/tarnwhistle-linux-amd64"), 0);
  expectUntouched();
}

TEST_F(InstallTest, FailedRenamePutsTheBackupBackAndNamesTheSystemError) {
  std::vector<std::pair<std::string, std::string>> renames;
  options.rename = [&renames](const char* from, const char* to) {
    renames.emplace_back(from, to);
    // The pair is recorded before this check, so its size is 1 during the first call. That call
    // fails and the second, the restore, goes through.
    if (renames.size() == 1) {
      errno = EXDEV;
      return -1;
    }
    return std::rename(from, to);
  };
  const auto error = install();
  // Exactly two calls: the attempt and the restore. ASSERT, because the lines below index both
  // entries.
  ASSERT_EQ(renames.size(), 2u);
  EXPECT_EQ(renames[0].second, executable);
  EXPECT_EQ(renames[1], std::make_pair(executable + ".backup", executable));
  // The staged file's name is not known beforehand, so it is taken from the recorded call.
  EXPECT_EQ(error, "failed to install update: rename " + renames[0].first + " " + executable +
                       ": Invalid cross-device link");
  expectUntouched();
}

TEST_F(InstallTest, BackupThatCannotBeWrittenStopsTheInstallation) {
  // A directory occupies the backup's path, so opening that path for writing fails. The
  // installation must stop there, because without a backup a failed replacement could not be
  // undone.
  QDir(QString::fromStdString(binDir)).mkdir("tarnwhistle.backup");
  const auto error = install();
  EXPECT_EQ(error, "failed to create backup: open " + executable + ".backup: Is a directory");
  EXPECT_EQ(runExecutable(), "Tarnwhistle 1.0.0");
  // The directory made above is still there, which is why expectUntouched() does not fit here.
  EXPECT_EQ(entries(binDir), (QStringList{"tarnwhistle", "tarnwhistle.backup"}));
  EXPECT_TRUE(entries(tmpDir).isEmpty());
}

TEST_F(InstallTest, DowngradeIsRefusedEvenWhenSignedAndOffered) {
  const std::string older = update_testing::VersionScript("0.9.0");
  // Properly signed and listed, so nothing but the version speaks against it.
  server.publish("0.9.0", kAssetName, older);
  EXPECT_FALSE(update::CheckForUpdates(options).info.Available);
  // A caller that insists gets no further: the signed version decides.
  update::UpdateInfo info = update::CheckForUpdates(options).info;
  // Filled in by hand to look like an offer, since the check did not mark this release as
  // available.
  info.Available = true;
  info.DownloadURL = server.url("/download/tarnwhistle-linux-amd64");
  info.AssetName = kAssetName;
  info.ManifestURL = server.url("/download/manifest.json");
  info.SignatureURL = server.url("/download/manifest.json.sig");
  EXPECT_EQ(update::DownloadAndInstall(info, {}, options),
            "refusing to install version 0.9.0: it is not newer than the running version 1.0.0");
  // The version is judged from the manifest, before the program itself is fetched.
  EXPECT_EQ(server.requestsFor("/download/tarnwhistle-linux-amd64"), 0);
  expectUntouched();
}

// Quitting calls CancelInstallation from another thread; whatever step the installation is in,
// it stops and leaves neither the temporary download nor the staged copy behind.
TEST_F(InstallTest, CancelledInstallationLeavesNoFile) {
  // The rows hold the installation in two different steps: a download that trickles in, 20,000
  // bytes every 200 ms, and a new program that sleeps 30 s when asked for its version.
  const struct {
    const char* name;
    std::function<void(InstallFixture&)> arrange;
  } cases[] = {
      {"while downloading",
       [](InstallFixture& f) {
         f.server.set("/download/tarnwhistle-linux-amd64",
                      Answer{.body = f.newProgram,
                             .chunkBytes = 20'000,
                             .chunkDelay = std::chrono::milliseconds(200)});
       }},
      {"while the new program runs",
       [](InstallFixture& f) { publishProgram(f, "#!/bin/sh\nsleep 30\n" + f.newProgram); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*this);
    // Fetched after the arrangement, and on this thread, so that the installer thread does nothing
    // but install.
    const update::UpdateInfo info = offered();
    std::optional<std::string> error;
    std::thread installer([&] { error = update::DownloadAndInstall(info, {}, options); });
    // Gives the installer time to reach the step that the row is about.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto started = std::chrono::steady_clock::now();
    update::CancelInstallation();
    // Far less than the 30 s sleep, so cancelling has to end the running program and not wait for
    // it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    // Cleaned up by the time CancelInstallation returns, not just eventually.
    EXPECT_EQ(entries(binDir), QStringList{"tarnwhistle"});
    EXPECT_TRUE(entries(tmpDir).isEmpty()) << entries(tmpDir).join(' ').toStdString();
    // The installer thread writes to error, so it may be read only after the join.
    installer.join();
    EXPECT_EQ(error, "update cancelled");
    expectUntouched();
  }
  // A later installation is not affected by the earlier cancel.
  server.publish("2.0.0", kAssetName, newProgram);
  // The release was published anew just before, because the last row left the sleeping program on
  // the server.
  EXPECT_EQ(install(), std::nullopt);
}

TEST_F(InstallTest, NothingHappensWithoutAnAvailableUpdate) {
  update::UpdateInfo info = offered();
  // Only the flag changes; the addresses in the offer still lead to a valid release, so the flag
  // alone must stop the installation before its first request.
  info.Available = false;
  EXPECT_EQ(update::DownloadAndInstall(info, {}, options), "no update available");
  EXPECT_EQ(server.requestsFor("/download/manifest.json"), 0);
  expectUntouched();
}

// The release tool and the updater agree: what scripts/sign-release writes installs.
class SignReleaseTest : public InstallFixture {
protected:
  // The base fixture is complete by now, so newProgram can be written as the file to sign. A
  // fresh, encrypted Ed25519 key is made for each test, and the script itself derives the public
  // key from it, reading the passphrase from standard input.
  SignReleaseTest() {
    testing_support::WriteFile(asset, newProgram);
    run("openssl",
        {"genpkey", "-algorithm", "ED25519", "-aes-256-cbc", "-pass", "pass:s3cret", "-out", key});
    publicKey = run(SIGN_RELEASE_SCRIPT, {"--public-key", key}, "s3cret\n");
    // Drops the line end, which would otherwise become part of the key when it is passed on or
    // compared.
    publicKey = publicKey.substr(0, publicKey.find('\n'));
  }

  // For preparations that must succeed. sign() below returns the whole result instead, because its
  // callers also test refusals.
  std::string run(const std::string& program, const std::vector<std::string>& args,
                  const std::string& input = {}) {
    const auto result = platform::RunProcess(program, args, 30000, input);
    // EXPECT and not ASSERT: gtest's fatal assertions need a function returning void, and this one
    // returns the output.
    EXPECT_EQ(result.exitCode, 0) << program << ": " << result.standardError;
    return result.standardOutput;
  }

  platform::ProcessResult sign(std::vector<std::string> args, const std::string& input) {
    return platform::RunProcess(SIGN_RELEASE_SCRIPT, args, 30000, input);
  }

  // Initialized before the constructor body uses them, each path building on dir.
  std::string dir = root.path().toStdString();
  std::string asset = dir + "/" + kAssetName;
  std::string key = dir + "/release.pem";
  std::string out = dir + "/out";
  std::string publicKey;
};

TEST_F(SignReleaseTest, InstallsAReleaseSignedByTheReleaseScript) {
  // The right key is second in the semicolon-separated list, so the script must look beyond the
  // first entry.
  const auto result =
      sign({"--trusted-keys", "other;" + publicKey, key, "2.0.0", out, asset}, "s3cret\n");
  ASSERT_EQ(result.exitCode, 0) << result.standardError;
  const std::string manifest = testing_support::ReadFileOrEmpty(out + "/manifest.json");
  EXPECT_NE(manifest.find("\"architecture\": \"amd64\""), std::string::npos) << manifest;
  // No --expires-in was given, so the script's default of 30 days applies. Only the first ten
  // characters are compared, because the times of day may differ by the seconds between the two
  // calls.
  EXPECT_NE(manifest.find("\"expires\": \"" + update_testing::ExpiryInDays(30).substr(0, 10)),
            std::string::npos)
      << manifest;
  // The program file stays as the fixture published it; manifest and signature are replaced by the
  // script's output.
  server.set("/download/manifest.json", Answer{.body = manifest});
  server.set("/download/manifest.json.sig",
             Answer{.body = testing_support::ReadFileOrEmpty(out + "/manifest.json.sig")});
  // Trusts the script's key alone, so a signature by the test server's own signer would not help
  // here.
  options.publicKeys = {publicKey};
  ASSERT_EQ(install(), std::nullopt);
  EXPECT_EQ(runExecutable(), "Tarnwhistle 2.0.0");
}

TEST_F(SignReleaseTest, RefusesAndLeavesNoManifest) {
  // Each row departs from a valid call in one respect, and its error text is searched for anywhere
  // in the script's standard error.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string error;
  } cases[] = {
      {"leading v",
       {"--trusted-keys", publicKey, key, "v2.0.0", out, asset},
       "s3cret\n",
       "version must be MAJOR.MINOR.PATCH without a leading v"},
      {"two parts",
       {"--trusted-keys", publicKey, key, "2.0", out, asset},
       "s3cret\n",
       "version must be MAJOR.MINOR.PATCH"},
      {"key the build does not trust",
       {"--trusted-keys", "other", key, "2.0.0", out, asset},
       "s3cret\n",
       "is not among the keys the build trusts"},
      {"no trusted keys given",
       {key, "2.0.0", out, asset},
       "s3cret\n",
       "say which keys the build trusts"},
      {"wrong passphrase",
       {"--trusted-keys", publicKey, key, "2.0.0", out, asset},
       "guess\n",
       "wrong passphrase"},
      {"zero days",
       {"--expires-in", "0", "--trusted-keys", publicKey, key, "2.0.0", out, asset},
       "s3cret\n",
       "--expires-in takes a whole number of days"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = sign(c.args, c.input);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.standardError.find(c.error), std::string::npos) << result.standardError;
    // Holds whether or not the output directory was created, since QDir lists nothing for a
    // missing one.
    EXPECT_TRUE(entries(out).isEmpty()) << entries(out).join(' ').toStdString();
  }
  // A file named for one architecture but built for another is not signed.
  const std::string misnamed = dir + "/tarnwhistle-linux-arm64";
  // Needs a real compiled program, because the architecture is read from the file itself: the
  // probe is built for amd64 while its new name says arm64.
  ASSERT_EQ(update::copyFile(PROBE_NEW, misnamed), std::nullopt);
  const auto result = sign({"--trusted-keys", publicKey, key, "2.0.0", out, misnamed}, "s3cret\n");
  EXPECT_NE(result.exitCode, 0);
  EXPECT_NE(result.standardError.find("is named for arm64 but built for amd64"), std::string::npos)
      << result.standardError;
  EXPECT_TRUE(entries(out).isEmpty());
}

} // namespace
