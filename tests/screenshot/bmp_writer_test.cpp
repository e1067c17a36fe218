/*
 * Drives the BMP writers with images of a computed pattern and checks what lands on disk, both as
 * raw bytes and through Qt's decoder. The parameterised test proves the layout for several sizes.
 * The later ones look at permissions, failure reports, atomic replacement, the in-memory encoder
 * and a reservation that is taken first and filled afterwards. Files live in temporary
 * directories, so a test can compare the whole directory listing to prove that nothing stray
 * remains. Tests that change the umask put it back themselves, because it belongs to the whole
 * process.
 */
#include "screenshot/bmp_test_util.h"
#include "screenshot/capture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

using screenshot::BmpWriteError;
using screenshot::RgbaImage;
using screenshot_test::PatternAt;
using screenshot_test::PixelAt;

// Lays pixels out top row first, four bytes each, the same index formula PixelAt uses to read
// them. In an image 5 wide, pixel (2, 1) starts at (1 * 5 + 2) * 4 = 28.
RgbaImage patternImage(int width, int height) {
  RgbaImage image{width, height, {}};
  image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto rgb = PatternAt(x, y);
      const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
      image.pixels[i] = rgb.r;
      image.pixels[i + 1] = rgb.g;
      image.pixels[i + 2] = rgb.b;
      image.pixels[i + 3] = static_cast<std::uint8_t>(x * 13 + y); // must not leak into the file
    }
  }
  return image;
}

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string, so
// the size checks report it.
std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads four bytes, least significant first, whatever the host's byte order: starting at the
// highest byte, 36 00 00 00 (hex) becomes 0x36 = 54. The caller must make sure that offset + 3
// lies inside the string, since indexing is unchecked.
std::uint32_t le32(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    // Without the cast, a char of 0x80 or more could be negative and its sign bits would overwrite
    // the bytes already gathered.
    value = (value << 8) | static_cast<std::uint8_t>(bytes[offset + i]);
  }
  return value;
}

// The parameter is a (width, height) pair. Each run gets a fresh directory, which is removed
// together with the fixture.
class BmpWriterTest : public ::testing::TestWithParam<std::pair<int, int>> {
protected:
  QTemporaryDir dir_;
  std::string path(const char* name) const { return dir_.filePath(name).toStdString(); }
};

// Widths 1 to 5 cover every amount of row padding (3, 2, 1, 0 bytes).
TEST_P(BmpWriterTest, WritesBottomUp24BitRowsThatDecodeToTheSamePixels) {
  const auto [width, height] = GetParam();
  const std::string file = path("image.bmp");
  const RgbaImage image = patternImage(width, height);
  ASSERT_TRUE(screenshot::WriteBmpFile(file, image).has_value());

  const std::string bytes = readBytes(file);
  // Rounds the row up to a multiple of four bytes: width 5 needs 15 bytes, (15 + 3) / 4 * 4 = 16;
  // width 4 needs 12 and stays at 12.
  const std::size_t rowSize = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
  // Has to be fatal: the checks below index into the string at fixed offsets. The 54 bytes are the
  // 14-byte file header plus the 40-byte info header, so a 1x1 image takes 54 + 4 = 58.
  ASSERT_EQ(bytes.size(), 54 + rowSize * height);
  EXPECT_EQ(bytes.size(), screenshot::BmpFileSize(width, height));
  EXPECT_EQ(bytes.substr(0, 2), "BM");
  EXPECT_EQ(le32(bytes, 2), bytes.size());
  // Offset 10 holds where the pixel data begins, and offset 14 the info header's own size.
  EXPECT_EQ(le32(bytes, 10), 54u);
  EXPECT_EQ(le32(bytes, 14), 40u);
  EXPECT_EQ(le32(bytes, 18), static_cast<std::uint32_t>(width));
  EXPECT_EQ(le32(bytes, 22), static_cast<std::uint32_t>(height)); // positive: bottom-up
  // Bits per pixel is a 16-bit field, so le32 would also take in the first half of the compression
  // field that follows. The low byte is enough for 24.
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[28]), 24);
  // Compression 0 means plain, unpacked rows, which is what the byte offsets used below rely on.
  EXPECT_EQ(le32(bytes, 30), 0u);

  // The first stored row is the image's bottom row, in B, G, R order, padded with zeros.
  const auto bottomLeft = PatternAt(0, height - 1);
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[54]), bottomLeft.b);
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[55]), bottomLeft.g);
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[56]), bottomLeft.r);
  for (int y = 0; y < height; ++y) {
    // Starts right after the last pixel's three bytes. When width * 3 is already a multiple of
    // four, as for width 4, the loop has nothing to check.
    for (std::size_t pad = static_cast<std::size_t>(width) * 3; pad < rowSize; ++pad) {
      EXPECT_EQ(bytes[54 + y * rowSize + pad], '\0') << "row " << y;
    }
  }

  // The byte checks share their idea of the format with this test; Qt's decoder does not, so it
  // confirms that row order and channels are read the same way elsewhere.
  const QImage decoded = screenshot_test::DecodeBmp(file);
  ASSERT_FALSE(decoded.isNull());
  ASSERT_EQ(decoded.width(), width);
  ASSERT_EQ(decoded.height(), height);
  // The source pixels carry varying alpha values, none of which may survive in a 24-bit file.
  EXPECT_FALSE(decoded.hasAlphaChannel());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      ASSERT_EQ(PixelAt(decoded, x, y), PatternAt(x, y)) << x << "," << y;
    }
  }
}

// The two large sizes add a padded row (333 * 3 = 999, stored as 1000) and an unpadded one (1920 *
// 3 = 5760) at realistic dimensions.
INSTANTIATE_TEST_SUITE_P(Sizes, BmpWriterTest,
                         ::testing::Values(std::pair{1, 1}, std::pair{2, 3}, std::pair{3, 2},
                                           std::pair{4, 5}, std::pair{5, 7}, std::pair{333, 211},
                                           std::pair{1920, 1080}));

TEST(BmpWriter, FullHdCaptureIsExactlyTheDocumentedSize) {
  // 1920 * 3 = 5760 bytes a row without padding, times 1080 rows is 6,220,800, plus 54 header
  // bytes.
  EXPECT_EQ(screenshot::BmpFileSize(1920, 1080), 6'220'854u);
}

// Captures hold the user's screen: private whatever the umask, and an old world-readable capture
// file is made private when it is overwritten.
TEST(BmpWriter, CapturesArePrivateWhateverTheUmaskAndReplaceAnOldFileWhole) {
  QTemporaryDir dir;
  const std::string old644 = dir.filePath("latest_screenshot.bmp").toStdString();
  // Far longer than the 3x3 BMP that replaces it (54 + 3 * 12 = 90 bytes), so a tail left from the
  // old content would show in the size check.
  testing_support::WriteFile(old644, std::string(100000, 'x'));
  // chmod sets the mode exactly, whereas a mode given at creation is filtered by the umask.
  ASSERT_EQ(chmod(old644.c_str(), 0644), 0);
  const std::string oldAtomic = dir.filePath("exported.bmp").toStdString();
  testing_support::WriteFile(oldAtomic, "old");
  ASSERT_EQ(chmod(oldAtomic.c_str(), 0666), 0);

  const mode_t old = umask(022);
  ASSERT_TRUE(screenshot::WriteBmpFile(old644, patternImage(3, 3)).has_value());
  ASSERT_TRUE(screenshot::WriteBmpFileAtomically(oldAtomic, patternImage(3, 3)).has_value());
  const std::string fresh = dir.filePath("fresh.bmp").toStdString();
  ASSERT_TRUE(screenshot::WriteBmpFile(fresh, patternImage(3, 3)).has_value());
  // With nothing masked, a file created with the usual 0666 would stay 0666, so a result of 0600
  // can only come from the writer.
  umask(0);
  const std::string unmasked = dir.filePath("unmasked.bmp").toStdString();
  ASSERT_TRUE(screenshot::WriteBmpFile(unmasked, patternImage(3, 3)).has_value());
  const std::string unmaskedAtomic = dir.filePath("unmasked-atomic.bmp").toStdString();
  ASSERT_TRUE(screenshot::WriteBmpFileAtomically(unmaskedAtomic, patternImage(3, 3)).has_value());
  umask(old);

  EXPECT_EQ(readBytes(old644).size(), screenshot::BmpFileSize(3, 3));
  for (const auto& path : {old644, oldAtomic, fresh, unmasked, unmaskedAtomic}) {
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
    // The mask drops the file type bits and keeps the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
  }
}

TEST(BmpWriter, ReportsWhichStepFailed) {
  QTemporaryDir dir;
  // The parent directories do not exist, so opening fails before a byte is written.
  const std::string missingDirectory = dir.filePath("no/such/dir/x.bmp").toStdString();
  auto created = screenshot::WriteBmpFile(missingDirectory, patternImage(2, 2));
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().step, BmpWriteError::Step::CreateFile);
  EXPECT_EQ(created.error().message, "open " + missingDirectory + ": no such file or directory");

  // This device opens normally but refuses writes with ENOSPC, which puts the failure in the
  // encoding step instead of the creating one.
  auto full = screenshot::WriteBmpFile("/dev/full", patternImage(64, 64));
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().step, BmpWriteError::Step::Encode);
  EXPECT_EQ(full.error().message, "write /dev/full: no space left on device");

  const std::string untouched = dir.filePath("untouched.bmp").toStdString();
  // A 4x4 image needs 4 * 4 * 4 = 64 bytes and gets 10. The error counts as Encode, yet it has to
  // be found before the file is created, as the existence check shows.
  RgbaImage broken{4, 4, std::vector<std::uint8_t>(10)};
  auto invalid = screenshot::WriteBmpFile(untouched, broken);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().step, BmpWriteError::Step::Encode);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(untouched)));
}

TEST(BmpWriterAtomically, ReplacesInOneStepAndLeavesTheOldFileOnFailure) {
  QTemporaryDir dir;
  const std::string file = dir.filePath("latest_screenshot.bmp").toStdString();
  const std::string target = dir.filePath("precious.txt").toStdString();
  testing_support::WriteFile(target, "keep me");
  // A writer that opened the path in place would follow this link and overwrite the target's text.
  ASSERT_EQ(symlink(target.c_str(), file.c_str()), 0);

  const mode_t old = umask(0);
  ASSERT_TRUE(screenshot::WriteBmpFileAtomically(file, patternImage(5, 3)).has_value());
  umask(old);
  // The link itself is replaced; what it pointed to is untouched.
  EXPECT_EQ(testing_support::ReadFileOrEmpty(target), "keep me");
  struct stat info {};
  // lstat looks at the name itself. stat would follow a link and report a regular file even if the
  // link were still there.
  ASSERT_EQ(lstat(file.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const QImage first = screenshot_test::DecodeBmp(file);
  ASSERT_EQ(first.size(), QSize(5, 3));

  // A reader that opened the old capture keeps reading it whole while it is replaced.
  std::ifstream reader(file, std::ios::binary);
  // Renaming swaps the directory entry only; the open stream still refers to the old file, which
  // lives on until it is closed.
  ASSERT_TRUE(screenshot::WriteBmpFileAtomically(file, patternImage(7, 7)).has_value());
  const std::string oldBytes{std::istreambuf_iterator<char>(reader), {}};
  // The two sizes cannot be confused: 54 + 3 * 16 = 102 bytes for the old capture, 54 + 7 * 24 =
  // 222 for the new one.
  EXPECT_EQ(oldBytes.size(), screenshot::BmpFileSize(5, 3));
  EXPECT_EQ(readBytes(file).size(), screenshot::BmpFileSize(7, 7));

  // A failed replacement (a directory is in the way) reports the path and leaves no litter.
  const std::string blocked = dir.filePath("blocked").toStdString();
  // A file cannot be renamed onto a directory, so the failure comes at the last step, after the
  // new content has been written.
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(blocked + "/inside")));
  auto failed = screenshot::WriteBmpFileAtomically(blocked, patternImage(2, 2));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().step, BmpWriteError::Step::Encode);
  // rfind with position 0 is a starts-with test; the reason given by the system after the prefix
  // is left open.
  EXPECT_EQ(failed.error().message.rfind("rename " + blocked + ": ", 0), 0u)
      << failed.error().message;
  // Hidden entries are included so that a temporary file with a leading dot would be noticed too.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList{"blocked", "latest_screenshot.bmp", "precious.txt"}));

  const std::string noDirectory = dir.filePath("gone/latest_screenshot.bmp").toStdString();
  auto notCreated = screenshot::WriteBmpFileAtomically(noDirectory, patternImage(2, 2));
  ASSERT_FALSE(notCreated.has_value());
  EXPECT_EQ(notCreated.error().step, BmpWriteError::Step::CreateFile);
  EXPECT_EQ(notCreated.error().message, "open " + noDirectory + ": no such file or directory");
}

TEST(BmpInMemory, HoldsTheBytesTheFileWriterWrites) {
  QTemporaryDir dir;
  // The same file is overwritten with growing images (58, 102 and 438 bytes), with padded and
  // unpadded rows among them.
  for (const auto& [width, height] : {std::pair{1, 1}, std::pair{5, 3}, std::pair{64, 2}}) {
    const std::string file = dir.filePath("written.bmp").toStdString();
    ASSERT_TRUE(screenshot::WriteBmpFile(file, patternImage(width, height)).has_value());
    auto bmp = screenshot::EncodeBmp(patternImage(width, height));
    ASSERT_TRUE(bmp.has_value());
    EXPECT_EQ(*bmp, readBytes(file)) << width << "x" << height;
  }
  // The encoder must reject the same short buffer as the file writer, and with the same step.
  RgbaImage broken{4, 4, std::vector<std::uint8_t>(10)};
  ASSERT_FALSE(screenshot::EncodeBmp(broken).has_value());
  EXPECT_EQ(screenshot::EncodeBmp(broken).error().step, BmpWriteError::Step::Encode);
}

// The capture file's place is taken before the picture is sent and filled afterwards: a reader
// meanwhile sees the previous capture whole, and nothing is left behind either way.
TEST(ReservedBmpFile, ReplacesTheFileWholeOnlyWhenFilled) {
  QTemporaryDir dir;
  const std::string file = dir.filePath("latest_screenshot.bmp").toStdString();
  testing_support::WriteFile(file, "previous");
  const auto entries = [&] {
    return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  };
  const std::string bmp = *screenshot::EncodeBmp(patternImage(3, 2));

  // The umask is cleared around Reserve alone, so the 0600 checked after filling cannot be owed to
  // it.
  const mode_t old = umask(0);
  auto reserved = screenshot::ReservedBmpFile::Reserve(file);
  umask(old);
  ASSERT_TRUE(reserved.has_value());
  // Two entries: the previous capture and the place held for the new one.
  EXPECT_EQ(entries().size(), 2) << entries().join(",").toStdString();
  EXPECT_EQ(testing_support::ReadFileOrEmpty(file), "previous");
  // The reservation must survive a move: filling through the new object has to replace the file
  // just the same.
  screenshot::ReservedBmpFile moved = std::move(*reserved);
  ASSERT_TRUE(moved.fill(bmp).has_value());
  EXPECT_EQ(readBytes(file), bmp);
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(entries(), QStringList{"latest_screenshot.bmp"});
  // The first fill used the reservation up, so a second one has to return an error.
  EXPECT_FALSE(moved.fill(bmp).has_value()) << "filled once only";

  { auto dropped = screenshot::ReservedBmpFile::Reserve(file); }
  // The reservation above went out of scope unfilled; its destructor has to remove the held place
  // and leave the capture alone.
  EXPECT_EQ(entries(), QStringList{"latest_screenshot.bmp"});
  EXPECT_EQ(readBytes(file), bmp);

  const std::string noDirectory = dir.filePath("gone/latest_screenshot.bmp").toStdString();
  // An absent directory is reported on reserving, before there is anything to fill.
  auto notCreated = screenshot::ReservedBmpFile::Reserve(noDirectory);
  ASSERT_FALSE(notCreated.has_value());
  EXPECT_EQ(notCreated.error().step, BmpWriteError::Step::CreateFile);
  EXPECT_EQ(notCreated.error().message, "open " + noDirectory + ": no such file or directory");

  // A failed rename (a directory is in the way) reports the path and leaves no litter.
  const std::string blocked = dir.filePath("blocked").toStdString();
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(blocked + "/inside")));
  auto inTheWay = screenshot::ReservedBmpFile::Reserve(blocked);
  // Reserving succeeds even though a directory has the final name, because the conflict arises
  // only at the rename inside fill.
  ASSERT_TRUE(inTheWay.has_value());
  auto failed = inTheWay->fill(bmp);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().step, BmpWriteError::Step::Encode);
  EXPECT_EQ(failed.error().message.rfind("rename " + blocked + ": ", 0), 0u);
  // The reservation is still alive here, so it is the failed fill that must have cleaned up, not
  // the destructor.
  EXPECT_EQ(entries(), (QStringList{"blocked", "latest_screenshot.bmp"}));
}

} // namespace
