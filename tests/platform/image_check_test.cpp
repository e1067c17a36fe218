/*
 * Checks how platform/image_check.h decides whether a file may be sent as an image. Small
 * hand-built samples are written under chosen names, and the check's answer is compared with the
 * exact refusal text, std::nullopt meaning accepted. Further tests cover the size limit with
 * sparse files, the byte-level check with heads that are too short, and paths that are not regular
 * files or do not exist.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/image_check.h"
#include "support/temp_home.h"

using testing_support::WriteFile;

namespace {

using namespace std::string_literals;

// The s suffix keeps the embedded zero bytes; a plain literal turned into a string would end at
// the first one. The head is 33 bytes long, which the cuts further down rely on.
const std::string kPngHead = "\x89PNG\r\n\x1a\n"s + "\0\0\0\x0dIHDR"s +
                             "\0\0\0\1\0\0\0\1\x08\x02\0\0\0"s + "\x90\x77\x53\xde"s;
const std::string kPngEnd = "\0\0\0\0IEND\xae\x42\x60\x82"s;
// Must stay below kPngHead and kPngEnd: these strings are built at start-up in order of
// definition, so using one earlier would read an unconstructed string.
const std::string kPng =
    kPngHead + "\0\0\0\x0cIDAT\x08\xd7\x63\xf8\xcf\xc0\0\0\x03\x01\x01\0\x18\xdd\x8d\xb0"s +
    kPngEnd;
// A 1x1 24-bit BMP: file header, info header, one padded pixel row.
const std::string kBmp = "BM\x3a\0\0\0\0\0\0\0\x36\0\0\0"s +
                         "\x28\0\0\0\1\0\0\0\1\0\0\0\1\0\x18\0"s + std::string(24, '\0') +
                         "\xff\0\0\0"s;
const std::string kJpeg = "\xff\xd8\xff\xe0\0\x10JFIF\0\1\1\0\0\1\0\1\0\0\xff\xd9"s;
const std::string kGif = "GIF89a\1\0\1\0\0\0\0;"s;
// The size field 0x1a is 26, which with the 8 bytes before it gives the 34 bytes here. Changing
// the payload means changing that field as well.
const std::string kWebp =
    "RIFF\x1a\0\0\0WEBPVP8L\x0d\0\0\0\x2f\0\0\0\x10\x07\x10\x11\x11\x88\x88\xfe\x07\0"s;

class ImageCheckTest : public testing::Test {
protected:
  std::string path(const std::string& name) const { return dir_.path().toStdString() + "/" + name; }
  QTemporaryDir dir_;
};

// The format is the one the extension promises, not the one found in the content: PNG bytes in
// png.jpg are reported as not a complete JPEG image.
std::string mismatch(const std::string& name, const std::string& format,
                     const std::string& extension) {
  return name + " is not a complete " + format + " image (its content does not match the ." +
         extension + " extension, or the file is cut short) and was not sent.";
}

TEST_F(ImageCheckTest, JudgesContentAgainstTheExtension) {
  struct Case {
    std::string name;
    std::string content;
    std::optional<std::string> refusal;
  };
  // Each kind of damage has its own row. For example, cut.png loses 6 of the 12 bytes of kPngEnd,
  // and header-only.png stops at byte 20 of the 33-byte head. Bytes after a complete PNG are
  // accepted, as is an extension in capitals.
  const Case cases[] = {
      {"shot.png", kPng, std::nullopt},
      {"SHOT.PNG", kPng, std::nullopt},
      {"trailing.png", kPng + "junk", std::nullopt},
      {"photo.jpg", kJpeg, std::nullopt},
      {"photo.jpeg", kJpeg, std::nullopt},
      {"capture.bmp", kBmp, std::nullopt},
      {"anim.gif", kGif, std::nullopt},
      {"pic.webp", kWebp, std::nullopt},
      {"empty.png", "", "empty.png is empty (0 bytes) and cannot be sent as an image."},
      {"empty.bmp", "", "empty.bmp is empty (0 bytes) and cannot be sent as an image."},
      {"notes.png", "just some text\n", mismatch("notes.png", "PNG", "png")},
      {"cut.png", kPng.substr(0, kPng.size() - 6), mismatch("cut.png", "PNG", "png")},
      {"header-only.png", kPngHead.substr(0, 20), mismatch("header-only.png", "PNG", "png")},
      {"cut.bmp", kBmp.substr(0, kBmp.size() - 2), mismatch("cut.bmp", "BMP", "bmp")},
      {"stub.bmp", "BM", mismatch("stub.bmp", "BMP", "bmp")},
      {"png.jpg", kPng, mismatch("png.jpg", "JPEG", "jpg")},
      {"jpeg.png", kJpeg, mismatch("jpeg.png", "PNG", "png")},
      {"cut.webp", kWebp.substr(0, 20), mismatch("cut.webp", "WebP", "webp")},
      {"notes.txt", "text",
       "notes.txt cannot be sent as an image: only PNG, JPEG, BMP, GIF and WebP files can."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path(c.name), c.content);
    // The check gets a full path, yet the expected messages hold only the file name.
    EXPECT_EQ(platform::CheckImageForSending(path(c.name)), c.refusal);
  }
}

TEST_F(ImageCheckTest, SizeLimitIsJudgedWithoutReadingTheFile) {
  // Sparse files: a PNG of exactly the limit passes, one byte more and 400 MiB do not.
  const auto sparsePng = [&](const std::string& name, off_t size) {
    const int fd = open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A failed ASSERT returns from this lambda only, not from the test, so the checks below would
    // still run.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, kPngHead.data(), kPngHead.size(), 0),
              static_cast<ssize_t>(kPngHead.size()));
    // Writing the end marker at size minus its own length makes the file exactly size bytes. The
    // gap reads as zeros, so limit.png passes although its middle holds no valid image data.
    ASSERT_EQ(pwrite(fd, kPngEnd.data(), kPngEnd.size(), size - static_cast<off_t>(kPngEnd.size())),
              static_cast<ssize_t>(kPngEnd.size()));
    close(fd);
  };
  sparsePng("limit.png", platform::kLargestSentImage);
  sparsePng("over.png", platform::kLargestSentImage + 1);
  sparsePng("huge.png", off_t{400} << 20);
  EXPECT_EQ(platform::CheckImageForSending(path("limit.png")), std::nullopt);
  // One byte over the limit is shown as 64.1 MB, so the size is rounded up; rounding to nearest
  // would print 64.0 MB as larger than 64.0 MB.
  EXPECT_EQ(platform::CheckImageForSending(path("over.png")),
            "over.png is too large to send as an image (64.1 MB). Images up to 64.0 MB can be "
            "sent.");
  EXPECT_EQ(platform::CheckImageForSending(path("huge.png")),
            "huge.png is too large to send as an image (400.0 MB). Images up to 64.0 MB can be "
            "sent.");
}

TEST(ImageBytes, ShortHeadsAreRefusedForEveryFormat) {
  // Callers may hand over fewer bytes than the size claims (a file that shrank meanwhile).
  for (const char* name : {"x.png", "x.jpg", "x.bmp", "x.gif", "x.webp"}) {
    SCOPED_TRACE(name);
    // Some heads begin correctly for one of the formats, such as BM for x.bmp, so a matching start
    // alone must not be enough.
    for (const std::string& head : {std::string(), kPngHead.substr(0, 8), "BM"s, "RIFF"s}) {
      EXPECT_TRUE(platform::CheckImageBytes(name, head, "", 1000));
    }
  }
}

TEST_F(ImageCheckTest, RefusesWhatIsNotARegularFileWithoutWaiting) {
  // Nothing ever opens the pipe for writing, so a plain blocking open for reading would hang the
  // test here.
  ASSERT_EQ(mkfifo(path("pipe.png").c_str(), 0600), 0);
  EXPECT_EQ(platform::CheckImageForSending(path("pipe.png")),
            "pipe.png is not a regular file and cannot be sent as an image.");
  const auto missing = platform::CheckImageForSending(path("gone.png"));
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->starts_with("gone.png cannot be read: ")) << *missing;
}

} // namespace
