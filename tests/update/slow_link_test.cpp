// A whole installation over a link as slow as some users have: it takes minutes, not seconds,
// and must still complete, since only a stalled download is abandoned.
#include "update/install_fixture.h"

namespace {

using update_testing::Answer;
using update_testing::InstallFixture;
using update_testing::kAssetName;

using SlowLinkTest = InstallFixture;

TEST_F(SlowLinkTest, FiveKibPerSecondDownloadOfA488KbReleaseCompletes) {
  std::string program = update_testing::VersionScript("2.0.0");
  program.resize(488'000, '#');
  server.publish("2.0.0", kAssetName, program);
  server.set(
      "/download/" + std::string(kAssetName),
      Answer{.body = program, .chunkBytes = 5 * 1024, .chunkDelay = std::chrono::seconds(1)});
  const update::UpdateOptions defaults;
  ASSERT_EQ(options.stallSeconds, defaults.stallSeconds);
  ASSERT_EQ(options.downloadCeilingMs, defaults.downloadCeilingMs);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(install(), std::nullopt);
  EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  EXPECT_EQ(runExecutable(), "Tarnwhistle 2.0.0");
}

} // namespace
