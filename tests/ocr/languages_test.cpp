// The languages value: what reaches tesseract's -l, what --list-langs offers, what to install.

#include "ocr/languages.h"
#include "ocr/text_extractor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::Contains;
using ::testing::Not;

TEST(Languages, NormalisingKeepsOrderDropsRepeatsAndAnythingThatIsNotAName) {
  // Spaces around a name are trimmed, but one inside it makes the name invalid. Parts that look
  // like an option or climb with ".." are dropped, since the value ends up on a command line and
  // names a data file. When nothing is left, the result is "eng".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "eng"},
      {"deu+eng", "deu+eng"},
      {" deu + eng +deu", "deu+eng"},
      {"chi_sim+script/Latin", "chi_sim+script/Latin"},
      {"++", "eng"},
      {"../../etc/passwd+fra", "fra"},
      {"--psm+deu", "deu"},
      {"script/../x+de u", "eng"},
      {"jpn\n", "jpn"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(ocr::NormaliseLanguages(input), expected) << input;
  }
}

TEST(Languages, ListingSkipsTheHeadingAndOrientationData) {
  // The heading's count of 4 includes osd, which is data for detecting orientation and script and
  // not a language to read. CRLF ends and blank lines must leave no stray names.
  const std::string output = "List of available languages in \"/usr/share/tesseract-ocr/5/"
                             "tessdata/\" (4):\r\ndeu\r\neng\nosd\nscript/Latin\n\n";
  EXPECT_EQ(ocr::ParseLanguageList(output),
            (std::vector<std::string>{"deu", "eng", "script/Latin"}));
  EXPECT_TRUE(ocr::ParseLanguageList("").empty());
}

TEST(Languages, MissingOnesNameTheirDebianPackages) {
  EXPECT_EQ(ocr::MissingLanguages("deu+eng+chi_sim", {"eng"}),
            (std::vector<std::string>{"deu", "chi_sim"}));
  // An empty value means "eng", which is installed here, so nothing is missing.
  EXPECT_TRUE(ocr::MissingLanguages("", {"eng"}).empty());
  EXPECT_EQ(ocr::DebianPackageForLanguage("deu"), "tesseract-ocr-deu");
  // Debian package names may not contain underscores, so they become hyphens.
  EXPECT_EQ(ocr::DebianPackageForLanguage("chi_sim_vert"), "tesseract-ocr-chi-sim-vert");
  EXPECT_EQ(ocr::DebianPackageForLanguage("script/Latin"), "");
  EXPECT_EQ(ocr::DebianPackageForLanguage("a b"), "");
  // A name without a known package is left out of the command, and the rest keep their order.
  EXPECT_EQ(ocr::InstallCommandForLanguages({"deu", "script/Latin", "chi_sim"}),
            "sudo apt-get install tesseract-ocr-deu tesseract-ocr-chi-sim");
  // With no package left the command is empty, so no bare "apt-get install" is offered.
  EXPECT_EQ(ocr::InstallCommandForLanguages({"script/Latin"}), "");
}

TEST(Languages, InstalledListComesFromTheRealTesseract) {
  // This case depends on the machine, so it is skipped where the program is absent.
  if (!ocr::IsTesseractInstalled()) {
    GTEST_SKIP() << "tesseract is not installed";
  }
  auto languages = ocr::ListInstalledLanguages();
  ASSERT_TRUE(languages.has_value()) << languages.error();
  EXPECT_THAT(*languages, Contains("eng"));
  EXPECT_THAT(*languages, Not(Contains("osd")));
}

} // namespace
