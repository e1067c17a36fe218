/*
 * Covers the settings record from its exact bytes to its behaviour on an awkward file system.
 * Decoding lays the members it can use over an existing record, so whatever is missing or of the
 * wrong type keeps its earlier value. The Update methods change the record in memory and save all
 * of it at once; LoadSettings gives the defaults when the file cannot be used, and
 * LoadSettingsReporting adds the reason. Tests that use the disk create a TempHome first, because
 * the config path is derived from HOME. The remaining tests cover the atomic write beneath saving,
 * invalid text and the size limit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "config/settings.h"
#include "platform/files.h"
#include "support/temp_home.h"

using config::Settings;
using testing_support::ReadFileOrEmpty;
using testing_support::TempHome;

namespace {

// The exact bytes of a default record, with two-space indent and no newline after the closing
// brace. The rename test also uses it as the old content that has to survive.
constexpr char kDefaultFile[] = "{\n"
                                "  \"selected_model\": \"llava:latest\",\n"
                                "  \"transparency\": 1,\n"
                                "  \"privacy_mode\": false,\n"
                                "  \"window_width\": 900,\n"
                                "  \"window_height\": 700,\n"
                                "  \"zoom_protection\": false,\n"
                                "  \"setup_completed\": false\n"
                                "}";

// Keeps the permission, setuid, setgid and sticky bits and drops the file type. If stat fails,
// info is still zeroed and the result is 0.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

} // namespace

TEST(SettingsFile, DefaultRecordIsWrittenByteForByte) {
  TempHome home;
  ASSERT_EQ(config::SaveSettings(Settings{}), std::nullopt);
  EXPECT_EQ(ReadFileOrEmpty(home.configPath()), kDefaultFile);
  // The umask can be read only by setting it, so the lambda sets 0 and at once puts the old value
  // back. With a umask of 027 the file is expected as 0640 and the directory below as 0750.
  EXPECT_EQ(
      modeOf(home.configPath()), 0644 & ~[] {
        mode_t m = umask(0);
        umask(m);
        return m;
      }());
  EXPECT_EQ(
      modeOf(home.path() + "/.tarnwhistle"), 0755 & ~[] {
        mode_t m = umask(0);
        umask(m);
        return m;
      }());
}

TEST(SettingsFile, EncodesTextEscapesAndShortestFloat) {
  Settings settings;
  settings.SelectedModel = "a<b>&\"c\"\\\n\x01é";
  // The float nearest 0.7 is about 0.69999999. The encoder has to write the shortest decimal that
  // reads back as the same float, not the digits of its widened double.
  settings.Transparency = 0.7F;
  settings.WindowWidth = -3;
  auto encoded = config::EncodeSettings(settings);
  ASSERT_TRUE(encoded);
  EXPECT_NE(encoded->find(R"("selected_model": "a\u003cb\u003e\u0026\"c\"\\\n\u0001é")"),
            std::string::npos)
      << *encoded;
  EXPECT_NE(encoded->find("\"transparency\": 0.7,"), std::string::npos);
  EXPECT_NE(encoded->find("\"window_width\": -3,"), std::string::npos);

  // JSON has no form for NaN, so the encoder returns no value and there is nothing to write.
  settings.Transparency = NAN;
  EXPECT_FALSE(config::EncodeSettings(settings));
}

TEST(SettingsFile, FloatRoundTripsThroughTheFile) {
  // Includes a value small enough for an exponent and one that needs eight significant digits,
  // where printing with six would read back as another float.
  for (float value : {1.0F, 0.7F, 0.1F, 0.35F, 1e-7F, 123456.79F}) {
    Settings settings;
    settings.Transparency = value;
    Settings decoded;
    config::DecodeSettingsInto(*config::EncodeSettings(settings), decoded);
    EXPECT_EQ(decoded.Transparency, value);
  }
}

// The name becomes part of the gtest name, so it has to be unique and free of spaces and
// punctuation. The text only needs to hold the members a case is about.
struct DecodeCase {
  const char* name;
  const char* json;
  Settings expected;
};

// Builds an expected record from the defaults and a callable that changes it, so each case shows
// only its differences.
Settings with(auto change) {
  Settings s;
  change(s);
  return s;
}

class SettingsDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(SettingsDecoding, OverlaysTheDefaults) {
  Settings settings;
  config::DecodeSettingsInto(GetParam().json, settings);
  EXPECT_EQ(settings, GetParam().expected);
}

// Text that does not parse as a whole changes nothing: "Truncated" holds a complete model name,
// yet the default stays. A fraction is not cut to an integer, and 1e300 is too large for a float,
// so both keep their defaults. When a key appears in its exact spelling and again in capitals, the
// later value is taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsDecoding,
    ::testing::Values(
        DecodeCase{"Empty", "", Settings{}}, DecodeCase{"NotJson", "not json {", Settings{}},
        DecodeCase{"Truncated", "{\"selected_model\": \"mistral:7b\", \"setup_comp", Settings{}},
        DecodeCase{"Binary", "\x89PNG\r\n\x1a\n\0\0", Settings{}},
        DecodeCase{"Array", "[1,2]", Settings{}},
        DecodeCase{"OnlySetup", R"({"setup_completed": true})",
                   with([](Settings& s) { s.SetupCompleted = true; })},
        DecodeCase{"WrongTypeKeepsDefaultOthersTaken",
                   R"({"window_width": "wide", "window_height": 480, "selected_model": 5,
                       "privacy_mode": true})",
                   with([](Settings& s) {
                     // The width and the model are of the wrong type and keep their defaults,
                     // without costing the two good members beside them.
                     s.WindowHeight = 480;
                     s.PrivacyMode = true;
                   })},
        DecodeCase{"FractionForInteger", R"({"window_width": 640.5, "zoom_protection": true})",
                   with([](Settings& s) { s.ZoomProtection = true; })},
        DecodeCase{"NullAndUnknownIgnored",
                   R"({"selected_model": null, "theme": "light", "transparency": 0.5})",
                   with([](Settings& s) { s.Transparency = 0.5F; })},
        DecodeCase{"CaseInsensitiveKeys",
                   R"({"Selected_Model": "gemma3:1b", "PRIVACY_MODE": true})",
                   with([](Settings& s) {
                     s.SelectedModel = "gemma3:1b";
                     s.PrivacyMode = true;
                   })},
        DecodeCase{"ExactKeyPreferredOverCaseFold",
                   R"({"selected_model": "exact", "SELECTED_MODEL": "folded"})",
                   with([](Settings& s) { s.SelectedModel = "folded"; })},
        DecodeCase{"TransparencyOverflowKeepsDefault", R"({"transparency": 1e300})", Settings{}},
        DecodeCase{"IntegerTransparency", R"({"transparency": 0})",
                   with([](Settings& s) { s.Transparency = 0.0F; })},
        DecodeCase{"AllKeys",
                   R"({"selected_model":"codellama:7b","transparency":0.8,"privacy_mode":true,
                       "window_width":1024,"window_height":768,"zoom_protection":true,
                       "setup_completed":true})",
                   Settings{"codellama:7b", 0.8F, true, 1024, 768, true, true}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsStore, NoFileGivesDefaultsAndCreatesNothing) {
  TempHome home;
  EXPECT_EQ(config::LoadSettings(), Settings{});
  // Loading must not create the directory; that is left to the first save.
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/.tarnwhistle"));
}

TEST(SettingsStore, UnusablePathsGiveDefaults) {
  TempHome home;
  std::filesystem::create_directories(home.configPath()); // a directory where the file belongs
  EXPECT_EQ(config::LoadSettings(), Settings{});
}

TEST(SettingsStore, UnknownKeyIsGoneAfterTheNextSave) {
  TempHome home;
  home.writeConfig(R"({"setup_completed": true, "theme": "light"})");
  Settings settings = config::LoadSettings();
  // Writes the whole record from memory. "theme" was dropped on loading, since the record has no
  // field for it, so the file loses it here, while setup_completed was loaded and is written back.
  settings.UpdateModel("mistral:7b");
  const std::string saved = ReadFileOrEmpty(home.configPath());
  EXPECT_EQ(saved.find("theme"), std::string::npos);
  EXPECT_EQ(config::LoadSettings().SelectedModel, "mistral:7b");
  EXPECT_TRUE(config::LoadSettings().SetupCompleted);
}

TEST(SettingsStore, UpdatesSaveAtOnce) {
  TempHome home;
  Settings settings;
  settings.UpdateSetupCompleted(true);
  settings.UpdateZoomProtection(true);
  settings.UpdatePrivacyMode(true);
  settings.UpdateTransparency(0.4F);
  settings.UpdateWindowSize(1000, 800);
  // There is no call to SaveSettings: the Update methods have already written the file. The
  // comparison is exact, so 0.4F has to survive its trip through text.
  EXPECT_EQ(config::LoadSettings(), settings);
}

TEST(SettingsStore, ExistingFileKeepsItsMode) {
  TempHome home;
  home.writeConfig("{}");
  // Differs from the 0644 of a new file, so the check shows that the old mode is carried over when
  // the content is replaced.
  chmod(home.configPath().c_str(), 0600);
  Settings{}.UpdateModel("x");
  EXPECT_EQ(modeOf(home.configPath()), 0600);
}

TEST(SettingsStore, WithoutHomeUsesTheWorkingDirectory) {
  TempHome home;
  const auto previous = std::filesystem::current_path();
  // Without HOME the config path is relative, so moving here first keeps the file inside the
  // temporary home.
  std::filesystem::current_path(home.path());
  unsetenv("HOME");
  EXPECT_EQ(config::GetConfigPath(), ".tarnwhistle/config.json");
  Settings{}.UpdateSetupCompleted(true);
  EXPECT_TRUE(std::filesystem::exists(home.path() + "/.tarnwhistle/config.json"));
  EXPECT_TRUE(config::LoadSettings().SetupCompleted);
  // Reached even when a check above fails, since EXPECT does not end the test, so later tests
  // start in their usual directory.
  std::filesystem::current_path(previous);
}

TEST(SettingsStore, ReadOnlyHomeKeepsValuesInMemory) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "root ignores directory permissions";
  }
  TempHome home;
  // 0500 allows listing and entering the directory but not creating anything in it, so
  // .tarnwhistle cannot be made.
  chmod(home.path().c_str(), 0500);
  Settings settings;
  settings.UpdateModel("mistral:7b");
  // UpdateModel sets the field even though its save fails, so the running program goes on with the
  // new value.
  EXPECT_EQ(settings.SelectedModel, "mistral:7b");
  EXPECT_TRUE(config::SaveSettings(settings).has_value());
  chmod(home.path().c_str(), 0700);
}

TEST(SettingsStore, SaveFailureReportsAndBlockedDirectory) {
  TempHome home;
  // With a plain file under the directory's name, neither the directory nor config.json below it
  // can exist: saving reports an error and loading falls back to the defaults.
  testing_support::WriteFile(home.path() + "/.tarnwhistle", "a file where the directory belongs");
  EXPECT_TRUE(config::SaveSettings(Settings{}).has_value());
  EXPECT_EQ(config::LoadSettings(), Settings{});
}

TEST(AtomicWrite, FailedRenameLeavesTheOldFileIntact) {
  TempHome home;
  home.writeConfig(kDefaultFile);
  // Stands in for rename and fails the way it does, with -1 and errno set. By then the new content
  // has gone to a temporary file, so the target must still hold its old bytes.
  const auto failingRename = [](const char*, const char*) {
    errno = EIO;
    return -1;
  };
  const auto error =
      platform::WriteFileAtomically(home.configPath(), "{\"broken", 0644, failingRename);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(ReadFileOrEmpty(home.configPath()), kDefaultFile);
  // No temporary file is left beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(home.path() + "/.tarnwhistle")) {
    ++entries;
  }
  EXPECT_EQ(entries, 1U);
}

// Bytes that are not UTF-8 and unpaired surrogate escapes read as U+FFFD, one per bad byte or
// escape, and cost nothing else in the file.
TEST(SettingsStore, InvalidTextInsideStringsReadsAsReplacementCharacters) {
  struct Case {
    const char* name;
    std::string member; // placed before "setup_completed": true
    std::string model;  // the model that must be read
  };
  const std::string r = "\xEF\xBF\xBD"; // U+FFFD
  // The bad bytes sit in ordinary literals between raw ones, because raw strings do not process
  // \x. Each byte of an invalid sequence counts by itself: C0 AF gives two replacements, F4 90 80
  // 80 gives four. Of two high surrogates before a low one, the first is unpaired and the second
  // forms U+10000. A replaced byte in a key makes it an unknown key, so the model stays at its
  // default.
  const Case cases[] = {
      {"latin1 in the model",
       R"("selected_model": "caf)"
       "\xE9"
       R"(")",
       "caf" + r},
      {"latin1 in an unknown key",
       R"("note": "caf)"
       "\xE9"
       R"(")",
       "llava:latest"},
      {"bad byte in a key name",
       R"("selected_model)"
       "\xFF"
       R"(": "x")",
       "llava:latest"},
      {"overlong slash",
       R"("selected_model": ")"
       "\xC0\xAF"
       R"(")",
       r + r},
      {"overlong three bytes",
       R"("selected_model": ")"
       "\xE0\x80\xAF"
       R"(")",
       r + r + r},
      {"encoded surrogate",
       R"("selected_model": ")"
       "\xED\xA0\x80"
       R"(")",
       r + r + r},
      {"beyond U+10FFFF",
       R"("selected_model": ")"
       "\xF4\x90\x80\x80"
       R"(")",
       r + r + r + r},
      {"truncated sequence",
       R"("selected_model": "a)"
       "\xE2\x82"
       R"(")",
       "a" + r + r},
      {"lone high surrogate", R"("selected_model": "a\ud800b")", "a" + r + "b"},
      {"lone low surrogate", R"("selected_model": "\udc00")", r},
      {"high surrogate before a letter", R"("selected_model": "\ud800\u0041")", r + "A"},
      {"two highs then a low", R"("selected_model": "\ud800\ud800\udc00")", r + "\xF0\x90\x80\x80"},
      {"valid pair", R"("selected_model": "\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"escaped backslash before u", R"("selected_model": "\\ud800")", "\\ud800"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    // The good member comes after the bad text, which shows that decoding went on past it.
    home.writeConfig("{" + c.member + ", \"setup_completed\": true}");
    const Settings loaded = config::LoadSettings();
    EXPECT_TRUE(loaded.SetupCompleted);
    EXPECT_EQ(loaded.SelectedModel, c.model);
  }
  // Outside strings a bad byte is still a syntax error, as it is for Go.
  TempHome home;
  home.writeConfig("{\"setup_completed\": true}\xE9");
  EXPECT_EQ(config::LoadSettings(), Settings{});
}

TEST(SettingsStore, FifoIsNotOpenedForReading) {
  TempHome home;
  std::filesystem::create_directories(home.path() + "/.tarnwhistle");
  // Opening a FIFO for reading waits for a writer, and there is none here, so loading has to find
  // out what the path is without such a wait.
  ASSERT_EQ(mkfifo(home.configPath().c_str(), 0600), 0);
  const config::LoadedSettings loaded = config::LoadSettingsReporting();
  EXPECT_EQ(loaded.settings, Settings{});
  ASSERT_TRUE(loaded.problem);
  EXPECT_NE(loaded.problem->find("not a regular file"), std::string::npos) << *loaded.problem;
}

TEST(SettingsStore, FilesOverOneMebibyteAreNotRead) {
  TempHome home;
  // Pads the model name so that the file has exactly the given size: for 1048576 bytes, 45 in
  // front, 1048529 of padding and 2 to close. The size must be at least 47, or the unsigned
  // subtraction wraps round.
  const auto fileOfSize = [](std::size_t size) {
    std::string content = R"({"setup_completed": true, "selected_model": ")";
    content += std::string(size - content.size() - 2, 'm') + "\"}";
    return content;
  };
  // Exactly 1048576 bytes is still read; the limit itself is allowed, and one byte more is refused
  // with the size named in the problem.
  home.writeConfig(fileOfSize(std::size_t{1} << 20));
  config::LoadedSettings loaded = config::LoadSettingsReporting();
  EXPECT_TRUE(loaded.settings.SetupCompleted);
  EXPECT_EQ(loaded.problem, std::nullopt);

  home.writeConfig(fileOfSize((std::size_t{1} << 20) + 1));
  loaded = config::LoadSettingsReporting();
  EXPECT_EQ(loaded.settings, Settings{});
  ASSERT_TRUE(loaded.problem);
  EXPECT_NE(loaded.problem->find("1048577 bytes"), std::string::npos) << *loaded.problem;
}

TEST(SettingsStore, MissingFileIsNoProblemWorthLogging) {
  TempHome home;
  // A missing file is the normal state before the first save, so it gives the defaults without a
  // reason attached.
  EXPECT_EQ(config::LoadSettingsReporting().problem, std::nullopt);
}

TEST(SettingsStore, SavesThroughASymbolicLink) {
  TempHome home;
  const std::string repository = home.path() + "/dotfiles";
  std::filesystem::create_directories(repository);
  std::filesystem::create_directories(home.path() + "/.tarnwhistle");
  testing_support::WriteFile(repository + "/config.json", R"({"setup_completed": true})");
  // The target is relative to the directory that holds the link, .tarnwhistle, not to the working
  // directory.
  std::filesystem::create_symlink("../dotfiles/config.json", home.configPath());

  Settings settings = config::LoadSettings();
  ASSERT_TRUE(settings.SetupCompleted);
  settings.UpdateModel("mistral:7b");

  // Renaming a new file over the link would replace it with a plain file and leave the copy in
  // dotfiles out of date. The save has to reach the link's target instead.
  EXPECT_TRUE(std::filesystem::is_symlink(home.configPath()));
  EXPECT_EQ(config::LoadSettings().SelectedModel, "mistral:7b");
  EXPECT_NE(ReadFileOrEmpty(repository + "/config.json").find("mistral:7b"), std::string::npos);
  // The single entry is config.json itself, so the save left no temporary file beside the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(repository),
                          std::filesystem::directory_iterator()),
            1);
}
