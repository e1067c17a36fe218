/*
 * Checks the download of one file over HTTPS against a local server that can be told to misbehave.
 * The fixture's download() fetches a fixed route into a temporary directory and records each
 * reported percentage; the tests set the server's answer first, then look at the returned error,
 * the file and the recorded progress. No value returned means success, otherwise the text is the
 * error.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <sys/stat.h>

#include "support/temp_home.h"
#include "update/support/fake_release.h"
#include "update/updater.h"

namespace {

using testing_support::ReadFileOrEmpty;
using update_testing::Answer;
using update_testing::FakeReleaseServer;

class DownloadTest : public ::testing::Test {
protected:
  // Percentages are appended and not cleared here, so a test that downloads several times sees
  // them all in one list.
  std::optional<std::string> download(std::int64_t statedSize) {
    return update::downloadFile(
        server.url("/file"), target, statedSize,
        [this](std::int64_t percent) { progress.push_back(percent); }, options);
  }
  bool targetExists() const {
    struct stat info {};
    return ::stat(target.c_str(), &info) == 0;
  }

  FakeReleaseServer server;
  // Members are initialized in the order declared: the server must exist before its options are
  // taken, and the directory before the target path is built from it.
  update::UpdateOptions options = server.options();
  QTemporaryDir dir;
  std::string target = dir.path().toStdString() + "/tarnwhistle-new";
  std::vector<std::int64_t> progress;
  std::string content = [] {
    std::string bytes(300'000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      // The pattern repeats every 251 bytes. A 20,000-byte chunk is not a multiple of that (it
      // leaves 171), so swapped or lost chunks would change the content.
      bytes[i] = static_cast<char>(i * 131 % 251);
    }
    return bytes;
  }();
};

struct ProgressCase {
  std::int64_t statedSize;
  std::optional<std::int64_t> lastPercent; // nothing: no call at all
};

class ProgressTest : public DownloadTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressTest, ReportsReceivedBytesAgainstTheStatedSize) {
  // 300,000 bytes in chunks of 20,000 make 15 chunks, enough for several progress calls.
  server.set("/file", Answer{.body = content, .chunkBytes = 20'000});
  ASSERT_EQ(download(GetParam().statedSize), std::nullopt);
  EXPECT_EQ(ReadFileOrEmpty(target), content);
  if (!GetParam().lastPercent) {
    EXPECT_TRUE(progress.empty());
    return;
  }
  ASSERT_GE(progress.size(), 2u); // once per chunk, not just at the end
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), *GetParam().lastPercent);
  // Not capped: past the stated size the percentage keeps growing.
  EXPECT_EQ(std::ranges::count_if(progress, [](auto p) { return p > 100; }) > 0,
            *GetParam().lastPercent > 100);
}

// The percentage is received × 100 / stated size: 300,000 received of 100,000 stated gives 300.
// With a size of zero or less there is nothing to divide by, and no call is made.
INSTANTIATE_TEST_SUITE_P(StatedSizes, ProgressTest,
                         ::testing::Values(ProgressCase{300'000, 100}, ProgressCase{100'000, 300},
                                           ProgressCase{299'999, 100}, // 100.0003 rounds down
                                           ProgressCase{0, std::nullopt},
                                           ProgressCase{-1, std::nullopt}));

TEST_F(DownloadTest, CreatesTheFileReadWriteForAllLessTheUmask) {
  server.set("/file", Answer{.body = ""});
  // The umask belongs to the whole process, so it is fixed here and put back after the download:
  // 0666 without 022 gives the 0644 expected below.
  const mode_t mask = ::umask(022);
  ASSERT_EQ(download(0), std::nullopt);
  ::umask(mask);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(info.st_size, 0);
}

TEST_F(DownloadTest, ErrorStatusFailsWithoutCreatingTheFile) {
  // The error page is far larger than the stated 100 bytes, so writing or counting any of it would
  // show.
  server.set("/file", Answer{.status = 404, .body = std::string(100'000, 'x')});
  EXPECT_EQ(download(100), "download failed with status 404");
  EXPECT_FALSE(targetExists());
  EXPECT_TRUE(progress.empty());
}

TEST_F(DownloadTest, TransportFailuresReturnTheClientsError) {
  // Each row trips one limit and leaves the other wide: the stalled answer pauses 5 s against a
  // limit of 1 s, while the slow one runs into the 500 ms ceiling long before its 30 s stall
  // limit.
  const struct {
    const char* name;
    Answer answer;
    long stallSeconds;
    long ceilingMs;
    const char* errorStart;
  } cases[] = {
      {"truncated", Answer{.body = content, .cutAfter = 100'000}, 30, 600'000, "transfer closed"},
      {"stalled", Answer{.body = content, .stall = std::chrono::seconds(5)}, 1, 600'000,
       "Operation too slow. Less than 1024 bytes/sec transferred the last 1 seconds"},
      {"slower than the ceiling allows",
       Answer{.body = content, .chunkBytes = 50'000, .chunkDelay = std::chrono::seconds(2)}, 30,
       500, "Operation timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.set("/file", c.answer);
    options.stallSeconds = c.stallSeconds;
    options.downloadCeilingMs = c.ceilingMs;
    const auto error = download(static_cast<std::int64_t>(content.size()));
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->starts_with(c.errorStart)) << *error;
  }
}

TEST_F(DownloadTest, NeverFollowsARedirectToPlainHttp) {
  update_testing::PlainHttpServer plain;
  int plainRequests = 0;
  plain.server().Get(".*", [&](const httplib::Request&, httplib::Response& response) {
    ++plainRequests;
    response.set_content("payload", "application/octet-stream");
  });
  server.set("/file", Answer{.redirectTo = plain.url("/file")});
  const auto error = download(7);
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->starts_with("Protocol \"http\" not supported")) << *error;
  // The refusal must come before any connection: an error after the plain server was asked would
  // be too late.
  EXPECT_EQ(plainRequests, 0);
  EXPECT_FALSE(targetExists());
}

TEST_F(DownloadTest, UnwritableTargetReturnsTheSystemError) {
  server.set("/file", Answer{.body = content});
  // The parent directory does not exist, so opening the target fails whatever the server sends.
  target = dir.path().toStdString() + "/missing/tarnwhistle-new";
  EXPECT_EQ(download(1), "open " + target + ": No such file or directory");
}

} // namespace
