/*
 * Checks how preferences are decoded, stored and changed, down to several writers working at once.
 * Tests that touch the disk create a TempHome first, because the path of preferences.json follows
 * the home directory. SavePreferences writes a whole record, while UpdatePreferences applies a
 * change to the record as the file holds it at that moment; both return an error text, or nothing
 * on success. PreferenceSaver queues such changes, reports each through a callback and finishes
 * the queue when it is destroyed. Writers are kept apart by a lock on a ".lock" file beside the
 * preferences, which the saver tests hold themselves to force a wait or a failure.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/preference_saver.h"
#include "config/preferences.h"
#include "config/settings.h"
#include "support/temp_home.h"

using config::Preferences;
using testing_support::ReadFileOrEmpty;
using testing_support::TempHome;
using testing_support::WriteFile;

namespace {

// Fills the first three members by position and leaves the others at their defaults. It depends on
// the order in which Preferences declares them: moving one there would put these values in the
// wrong fields or stop this compiling.
Preferences with(bool stream, std::string server, std::string languages) {
  return Preferences{stream, std::move(server), std::move(languages)};
}

} // namespace

TEST(PreferencesFile, SavesBesideTheSettingsAndReadsBackWithoutTouchingThem) {
  TempHome home;
  EXPECT_EQ(config::LoadPreferences(), Preferences{}); // no file: the defaults
  const auto saved = with(true, "gpu-box:11434", "eng+deu");
  ASSERT_EQ(config::SavePreferences(saved), std::nullopt);
  EXPECT_EQ(config::GetPreferencesPath(), home.path() + "/.tarnwhistle/preferences.json");
  // Pins the exact bytes: key order, two-space indent and final newline. Only the first three
  // values come from this test; the others are the defaults, so changing a default or adding a key
  // means changing this text too.
  EXPECT_EQ(ReadFileOrEmpty(config::GetPreferencesPath()),
            "{\n"
            "  \"stream_answers\": true,\n"
            "  \"model_server\": \"gpu-box:11434\",\n"
            "  \"ocr_languages\": \"eng+deu\",\n"
            "  \"hide_while_capturing\": true,\n"
            "  \"answer_length\": \"standard\",\n"
            "  \"keep_history\": true,\n"
            "  \"remember_conversation\": false,\n"
            "  \"visible_area_selection\": false,\n"
            "  \"area_selection_warning\": true,\n"
            "  \"model_server_kind\": \"ollama\",\n"
            "  \"capture_delay_seconds\": 0,\n"
            "  \"select_area_shortcut\": \"Meta+Shift+S\",\n"
            "  \"full_screen_shortcut\": \"Meta+Shift+F\",\n"
            "  \"chosen_model\": \"\"\n"
            "}\n");
  EXPECT_EQ(config::LoadPreferences(), saved);
  EXPECT_FALSE(std::filesystem::exists(home.configPath())); // config.json is not written
  // Written atomically: no temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path() + "/.tarnwhistle"),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(PreferencesFile, EachBadValueFallsBackAloneAndUnknownKeysAreIgnored) {
  const Preferences defaults;
  struct Case {
    const char* name;
    std::string json;
    Preferences expected;
  };
  // Each value is judged alone once the text has parsed as a JSON object. Text that does not parse
  // loses everything: "cut short" holds a complete stream_answers, yet gives the defaults. Types
  // are not converted, so 1 is not true and 3.5 is not rounded. The \n inside the raw strings is a
  // JSON escape and becomes a real newline only when decoded.
  const Case cases[] = {
      {"all set", R"({"stream_answers":true,"model_server":"box","ocr_languages":"deu"})",
       with(true, "box", "deu")},
      {"unknown keys", R"({"stream_answers":true,"future":{"x":1},"selected_model":"m"})",
       with(true, "", "eng")},
      {"wrong types", R"({"stream_answers":"yes","model_server":5,"ocr_languages":null})",
       defaults},
      {"one bad key keeps the others", R"({"stream_answers":1,"model_server":"box"})",
       with(false, "box", "eng")},
      {"languages that are a path", R"({"ocr_languages":"../../etc/passwd"})", defaults},
      {"languages that are an option", R"({"ocr_languages":"-psm"})", defaults},
      {"empty language between pluses", R"({"ocr_languages":"eng++deu"})", defaults},
      {"script model", R"({"ocr_languages":"chi_sim+script/Latin"})",
       with(false, "", "chi_sim+script/Latin")},
      {"address with a control character", R"({"model_server":"box\n"})", defaults},
      {"address far too long", R"({"model_server":")" + std::string(5000, 'a') + R"("})", defaults},
      {"last duplicate wins", R"({"stream_answers":false,"stream_answers":true})",
       with(true, "", "eng")},
      {"capture with the window shown", R"({"hide_while_capturing":false})",
       [] {
         // with() reaches only the first three members, so for the others a lambda starts from the
         // defaults and changes just what the case sets.
         Preferences shown;
         shown.HideWhileCapturing = false;
         return shown;
       }()},
      {"history off, conversations remembered",
       R"({"keep_history":false,"remember_conversation":true})",
       [] {
         // The two switches are independent: turning history off does not stop conversations from
         // being remembered.
         Preferences changed;
         changed.KeepHistory = false;
         changed.RememberConversation = true;
         return changed;
       }()},
      {"area selection shown, its warning no more",
       R"({"visible_area_selection":true,"area_selection_warning":false})",
       [] {
         Preferences changed;
         changed.VisibleAreaSelection = true;
         changed.AreaSelectionWarning = false;
         return changed;
       }()},
      {"history switches of the wrong type", R"({"keep_history":0,"remember_conversation":"on"})",
       defaults},
      {"long answers", R"({"answer_length":"long"})",
       [] {
         Preferences longer;
         longer.AnswerLength = "long";
         return longer;
       }()},
      {"a model picked by the user", R"({"chosen_model":"llama3.2:3b"})",
       [] {
         Preferences picked;
         picked.ChosenModel = "llama3.2:3b";
         return picked;
       }()},
      {"a chosen model that is not a name", R"({"chosen_model":"a\nb"})", defaults},
      {"a chosen model of the wrong type", R"({"chosen_model":true})", defaults},
      {"an answer length it does not know", R"({"answer_length":"huge"})", defaults},
      {"an OpenAI-compatible server",
       R"({"model_server":"http://gpu:8000/v1","model_server_kind":"openai"})",
       [] {
         Preferences openai;
         openai.ModelServerAddress = "http://gpu:8000/v1";
         openai.ModelServerKind = "openai";
         return openai;
       }()},
      {"a server kind it does not know", R"({"model_server_kind":"grpc"})", defaults},
      {"a capture delay and other global keys",
       R"({"capture_delay_seconds":5,"select_area_shortcut":"","full_screen_shortcut":"Ctrl+Alt+F"})",
       [] {
         // The delay is checked against a set of choices, not a range: 5 is taken here, while 4 in
         // the next case falls back to 0. An empty shortcut is a valid value and is kept, not
         // replaced by the default.
         Preferences changed;
         changed.CaptureDelaySeconds = 5;
         changed.SelectAreaShortcut = "";
         changed.FullScreenShortcut = "Ctrl+Alt+F";
         return changed;
       }()},
      {"a delay it does not offer, keys that are no keys",
       R"({"capture_delay_seconds":4,"select_area_shortcut":"Meta+\nS","full_screen_shortcut":7})",
       defaults},
      {"a delay that is no whole number", R"({"capture_delay_seconds":3.5})", defaults},
      {"not an object", R"([true])", defaults},
      {"garbage", "\x01\xff not json {", defaults},
      {"cut short", R"({"stream_answers":true,"model_)", defaults},
      {"empty", "", defaults},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares whole records, so a bad value that disturbed a neighbouring field would fail here
    // as well.
    EXPECT_EQ(config::DecodePreferences(c.json), c.expected);
  }
}

TEST(PreferencesFile, OddFilesGiveTheDefaults) {
  TempHome home;
  const std::string path = config::GetPreferencesPath();
  // Nothing has been saved yet, so the directory has to be made before anything odd can be placed
  // in it.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());

  // Over the size limit, though otherwise valid.
  std::string big = R"({"stream_answers":true,"pad":")";
  // The padding alone is as long as the limit, so the file is 32 bytes over it with the JSON
  // around the padding. Were it read after all, stream_answers would come out true and differ from
  // the default.
  big += std::string(config::kMaxPreferencesFileBytes, 'x') + "\"}";
  WriteFile(path, big);
  EXPECT_EQ(config::LoadPreferences(), Preferences{});

  // A directory, and a FIFO that would block a plain read forever.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_EQ(config::LoadPreferences(), Preferences{});
  std::filesystem::remove(path);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(config::LoadPreferences(), Preferences{});
  // The FIFO has to go before the next write: opening it for writing would wait for a reader.
  std::filesystem::remove(path);

  // Saving replaces what was there and survives invalid UTF-8 in a value.
  WriteFile(path, "garbage");
  // The byte FF cannot occur in UTF-8. It is stored as U+FFFD, whose UTF-8 form is EF BF BD, and
  // the letters around it stay.
  ASSERT_EQ(config::SavePreferences(with(false, "bo\xffx", "eng")), std::nullopt);
  EXPECT_EQ(config::LoadPreferences().ModelServerAddress, "bo\xEF\xBF\xBDx");
}

// Two copies of the program changing their own keys at the same moment keep each other's:
// a child process and this one update 100 times each, and each checks before every update that
// its last value is still there.
TEST(PreferencesFile, TwoProcessesUpdatingAtOnceKeepEveryKey) {
  TempHome home;
  constexpr int kUpdates = 100;
  // Both keep a value of their own and count the times it was found replaced.
  const auto run = [](bool child) {
    int lost = 0;
    for (int i = 0; i < kUpdates; ++i) {
      // The values must pass the checks made on reading. "eng+p7" is an acceptable language list;
      // one that was refused would read back as the default and be counted as lost.
      const std::string mine = (child ? "kid" : "eng+p") + std::to_string(i);
      const std::string last = (child ? "kid" : "eng+p") + std::to_string(i - 1);
      // The callback sees the record as just read from the file, so a mismatch means the other
      // process wrote back an old copy of this field. The first round has no earlier value and is
      // not checked.
      const auto failed = config::UpdatePreferences([&](Preferences& p) {
        std::string& field = child ? p.ModelServerAddress : p.OcrLanguages;
        lost += i > 0 && field != last ? 1 : 0;
        field = mine;
      });
      // An update that returns an error counts as lost too, so a process that could not write does
      // not pass unnoticed.
      lost += failed ? 1 : 0;
    }
    return lost;
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child inherits the environment and so works on the same file. _exit ends it without
  // running destructors or gtest's reporting, which belong to the parent; its exit status carries
  // the result.
  if (child == 0) {
    ::_exit(run(true) == 0 ? 0 : 1);
  }
  const int lostHere = run(false);
  int status = 0;
  // The parent does its own updates first and waits only afterwards, so that the two runs can
  // overlap. Once the child has ended, the file no longer changes and the last values can be read.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(lostHere, 0);
  // WEXITSTATUS means something only after a normal exit, so a child killed by a signal fails here
  // as well.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child lost its key";
  const Preferences read = config::LoadPreferences();
  EXPECT_EQ(read.OcrLanguages, "eng+p" + std::to_string(kUpdates - 1));
  EXPECT_EQ(read.ModelServerAddress, "kid" + std::to_string(kUpdates - 1));
}

// Each feature changes its own key against the file as it is, so a record loaded earlier by
// another feature never brings back what was replaced since.
TEST(PreferencesFile, UpdatesChangeOnlyTheirOwnKeys) {
  TempHome home;
  // This copy still has the default languages and streaming off. Saving it whole at the end would
  // undo the two updates between, so only its address is copied into the current record.
  Preferences early = config::LoadPreferences();
  // The result is an optional error, so false means the update was saved.
  ASSERT_FALSE(config::UpdatePreferences([](Preferences& p) { p.OcrLanguages = "deu+eng"; }));
  ASSERT_FALSE(config::UpdatePreferences([](Preferences& p) { p.StreamAnswers = true; }));
  early.ModelServerAddress = "gpu-box:11434";
  ASSERT_FALSE(config::UpdatePreferences(
      [&](Preferences& p) { p.ModelServerAddress = early.ModelServerAddress; }));
  const Preferences read = config::LoadPreferences();
  EXPECT_EQ(read.OcrLanguages, "deu+eng");
  EXPECT_TRUE(read.StreamAnswers);
  EXPECT_EQ(read.ModelServerAddress, "gpu-box:11434");
}

// The saver's caller never waits for the lock; the changes reach the file in the order asked,
// each hears whether it was saved, and those still waiting when the saver ends are written.
TEST(PreferenceSaver, SavesInOrderWithoutMakingTheCallerWaitAndLosesNothingAtTheEnd) {
  TempHome home;
  // open creates the lock file but not its directory.
  std::filesystem::create_directories(home.path() + "/.tarnwhistle");
  const std::string lockPath = config::GetPreferencesPath() + ".lock";
  const int held = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  // A flock belongs to the open file, not to the process, so a lock taken through another open of
  // the same path has to wait even within this process.
  ASSERT_EQ(::flock(held, LOCK_EX), 0); // another copy of the program, as far as the lock goes

  // Declared before the saver so that they outlive it: the callbacks write to heard up to the
  // moment the saver is gone, and may do so on another thread.
  std::mutex mutex;
  std::vector<std::string> heard;
  // The name is captured by copy because the parameter is gone by the time the callback runs. A
  // failure is appended to it, so the comparison at the end also proves that all three were saved.
  auto done = [&](std::string name) {
    return [&, name](const std::optional<std::string>& failure) {
      std::lock_guard lock(mutex);
      heard.push_back(name + (failure ? ": " + *failure : ""));
    };
  };
  {
    // The inner scope ends the saver before the results are read, which makes its destructor
    // finish the queue.
    config::PreferenceSaver saver;
    const auto start = std::chrono::steady_clock::now();
    // The first and third change set the same key to opposite values, so the final record depends
    // on their order: run the other way round, history would end up off.
    saver.save([](Preferences& p) { p.KeepHistory = false; }, done("first"));
    saver.save([](Preferences& p) { p.AnswerLength = "long"; }, done("second"));
    saver.save([](Preferences& p) { p.KeepHistory = true; }, done("third"));
    // The lock is still held here, so a save that waited for it on this thread would be stuck
    // instead of arriving within the second.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    ::close(held); // let go: the waiting saves go through
  }
  const Preferences saved = config::LoadPreferences();
  EXPECT_TRUE(saved.KeepHistory) << "the later switch wins";
  EXPECT_EQ(saved.AnswerLength, "long");
  // Read without the mutex, since no callback can run once the saver is gone.
  EXPECT_EQ(heard, (std::vector<std::string>{"first", "second", "third"}));
}

TEST(PreferenceSaver, ASaveThatCannotGetTheLockSaysSoAndWritesNothing) {
  TempHome home;
  std::filesystem::create_directories(home.path() + "/.tarnwhistle");
  const std::string lockPath = config::GetPreferencesPath() + ".lock";
  const int held = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  std::promise<std::optional<std::string>> result;
  {
    // The lock stays held until the end of the test, so the saver can end only by giving up on the
    // save and reporting that.
    config::PreferenceSaver saver;
    saver.save([](Preferences& p) { p.StreamAnswers = true; },
               [&](const std::optional<std::string>& failure) { result.set_value(failure); });
  }
  // get() waits for set_value, so a callback that was not called would hang the test here instead
  // of failing a check.
  const auto failure = result.get_future().get();
  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(failure->find("held by another process"), std::string::npos) << *failure;
  EXPECT_FALSE(config::LoadPreferences().StreamAnswers);
  // The preferences file did not exist before, so a refused save must not leave even a default one
  // behind.
  EXPECT_FALSE(std::filesystem::exists(config::GetPreferencesPath()));
  ::close(held);
}
