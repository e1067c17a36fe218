/*
 * Translates the preferences record to and from JSON and replaces the file under a lock. Reading
 * is lenient: each key is checked by itself, and a bad value leaves that field's default in place.
 * UpdatePreferences is the path for changes: it takes an in-process mutex, then a lock file, reads
 * the current file, applies the change and writes the whole record back. LoadPreferences and
 * SavePreferences take no lock themselves, so a caller that pairs them by hand can overwrite a
 * change made in between.
 */
#include "config/preferences.h"

#include <mutex>

#include "config/settings.h"
#include "platform/files.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace config {
namespace {

using Json = nlohmann::ordered_json;

// Longer than any real host name plus a path; a longer value is not an address.
constexpr std::size_t kMaxAddressLength = 2048;
constexpr std::size_t kMaxLanguagesLength = 256;
constexpr std::size_t kMaxModelNameLength = 512;

// Characters are taken as unsigned char because std::isalnum is undefined for negative values. An
// empty name fails, which is what rejects a stray "+" in a language list.
bool validName(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '_';
  });
}

// Checks only length and control characters, not whether the text forms a URL. The empty string
// passes, as it stands for the local default, and so do bytes from 0x80 up.
bool validAddress(std::string_view address) {
  return address.size() <= kMaxAddressLength &&
         std::ranges::none_of(address, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// A key combination as written by QKeySequence: short and printable.
bool validShortcut(std::string_view shortcut) {
  // An empty shortcut passes, since it means none is set. Bytes outside ASCII are refused here,
  // unlike in validAddress.
  return shortcut.size() <= 64 &&
         std::ranges::all_of(shortcut, [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
}

} // namespace

bool ValidOcrLanguages(std::string_view languages) {
  if (languages.empty() || languages.size() > kMaxLanguagesLength) {
    return false;
  }
  std::size_t start = 0;
  // The comparison includes the end so that a trailing "+" is noticed: for "eng+" the second round
  // starts at 4, equal to the size, and finds an empty name. For "eng+deu" the second end is
  // clamped from npos to 7, start becomes 8 and the loop ends.
  while (start <= languages.size()) {
    const auto end = std::min(languages.find('+', start), languages.size());
    std::string_view name = languages.substr(start, end - start);
    // Script models live in a "script/" folder of tessdata.
    if (name.starts_with("script/")) {
      // Removed once only, and what is left must be a plain name. So "script/" alone fails as
      // empty, and "script/../x" fails on its dots and slash.
      name.remove_prefix(7);
    }
    if (!validName(name)) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

std::string GetPreferencesPath() {
  return (std::filesystem::path(GetConfigPath()).parent_path() / "preferences.json").string();
}

// The ordered JSON type keeps keys in the order they are assigned. The key strings have to match
// those in DecodePreferences, or a saved value would be ignored on the next load. Only these keys
// are written, so an unknown key in the file is gone after a save.
std::string EncodePreferences(const Preferences& preferences) {
  Json document = Json::object();
  document["stream_answers"] = preferences.StreamAnswers;
  document["model_server"] = preferences.ModelServerAddress;
  document["ocr_languages"] = preferences.OcrLanguages;
  document["hide_while_capturing"] = preferences.HideWhileCapturing;
  document["answer_length"] = preferences.AnswerLength;
  document["keep_history"] = preferences.KeepHistory;
  document["remember_conversation"] = preferences.RememberConversation;
  document["visible_area_selection"] = preferences.VisibleAreaSelection;
  document["area_selection_warning"] = preferences.AreaSelectionWarning;
  document["model_server_kind"] = preferences.ModelServerKind;
  document["capture_delay_seconds"] = preferences.CaptureDelaySeconds;
  document["select_area_shortcut"] = preferences.SelectAreaShortcut;
  document["full_screen_shortcut"] = preferences.FullScreenShortcut;
  document["chosen_model"] = preferences.ChosenModel;
  // Invalid UTF-8 is replaced rather than refused, so a save never fails on its text.
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

Preferences DecodePreferences(std::string_view json) {
  Preferences preferences;
  // With exceptions off, malformed text gives a discarded value, which is not an object, so the
  // test below returns the defaults.
  const Json document = Json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) {
    return preferences;
  }
  if (const auto it = document.find("stream_answers"); it != document.end() && it->is_boolean()) {
    preferences.StreamAnswers = it->get<bool>();
  }
  if (const auto it = document.find("model_server"); it != document.end() && it->is_string()) {
    const auto& value = it->get_ref<const std::string&>();
    if (validAddress(value)) {
      preferences.ModelServerAddress = value;
    }
  }
  if (const auto it = document.find("ocr_languages"); it != document.end() && it->is_string()) {
    const auto& value = it->get_ref<const std::string&>();
    if (ValidOcrLanguages(value)) {
      preferences.OcrLanguages = value;
    }
  }
  // Pairs each key with a pointer to its member, so the five flags share one check. A value such
  // as 1 or "true" is not a boolean and leaves the default.
  for (const auto& [key, field] :
       {std::pair{"hide_while_capturing", &Preferences::HideWhileCapturing},
        std::pair{"keep_history", &Preferences::KeepHistory},
        std::pair{"remember_conversation", &Preferences::RememberConversation},
        std::pair{"visible_area_selection", &Preferences::VisibleAreaSelection},
        std::pair{"area_selection_warning", &Preferences::AreaSelectionWarning}}) {
    if (const auto it = document.find(key); it != document.end() && it->is_boolean()) {
      preferences.*field = it->get<bool>();
    }
  }
  if (const auto it = document.find("chosen_model"); it != document.end() && it->is_string()) {
    const auto& value = it->get_ref<const std::string&>();
    // A model name is one short line; anything else is not one the server could have listed.
    if (value.size() <= kMaxModelNameLength && validAddress(value)) {
      preferences.ChosenModel = value;
    }
  }
  if (const auto it = document.find("answer_length"); it != document.end() && it->is_string()) {
    const auto& value = it->get_ref<const std::string&>();
    // Only an exact, case-sensitive match counts, so "Long" leaves the default.
    if (std::ranges::find(kAnswerLengths, value) != std::end(kAnswerLengths)) {
      preferences.AnswerLength = value;
    }
  }
  if (const auto it = document.find("model_server_kind"); it != document.end() && it->is_string()) {
    const auto& value = it->get_ref<const std::string&>();
    if (std::ranges::find(kServerKinds, value) != std::end(kServerKinds)) {
      preferences.ModelServerKind = value;
    }
  }
  if (const auto it = document.find("capture_delay_seconds");
      it != document.end() && it->is_number_integer()) {
    // Compared at full width before it is narrowed: 4294967299 cast to a 32-bit int first would
    // become 3 and pass as a listed delay. A value written as 3.0 is not an integer in JSON terms
    // and was already skipped.
    const auto value = it->get<long long>();
    if (std::ranges::find(kCaptureDelays, value) != std::end(kCaptureDelays)) {
      preferences.CaptureDelaySeconds = static_cast<int>(value);
    }
  }
  for (const auto& [key, field] :
       {std::pair{"select_area_shortcut", &Preferences::SelectAreaShortcut},
        std::pair{"full_screen_shortcut", &Preferences::FullScreenShortcut}}) {
    if (const auto it = document.find(key); it != document.end() && it->is_string()) {
      const auto& value = it->get_ref<const std::string&>();
      if (validShortcut(value)) {
        preferences.*field = value;
      }
    }
  }
  return preferences;
}

Preferences LoadPreferences() {
  auto content = platform::ReadRegularFile(GetPreferencesPath(),
                                           static_cast<std::int64_t>(kMaxPreferencesFileBytes));
  // A failed read and a file of nothing but bad values look the same to the caller: both give the
  // defaults.
  return content ? DecodePreferences(*content) : Preferences{};
}

// Replaces the whole file with this record, including keys the caller never touched. To change
// single keys, go through UpdatePreferences, which calls this with both locks held.
std::optional<std::string> SavePreferences(const Preferences& preferences) {
  const std::filesystem::path path = GetPreferencesPath();
  // A failure here shows up as the write's own error just below.
  platform::CreateDirectories(path.parent_path().string(), 0755);
  return platform::WriteFileAtomically(path.string(), EncodePreferences(preferences), 0600);
}

namespace {

// An exclusive flock(2) on "preferences.json.lock" beside the file: the in-process mutex cannot
// see another copy of the program (a second user session, a later start) changing other keys.
class FileLock {
public:
  // O_CLOEXEC keeps the descriptor out of programs started from here; an inherited copy would hold
  // the lock after this one is closed. O_NOFOLLOW makes the open fail if the lock's name is a
  // symbolic link.
  explicit FileLock(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    // The constructor does not throw for a failed open or lock; it leaves a text in error_, so the
    // caller has to check error() before relying on the lock.
    if (fd_ < 0) {
      error_ = "open " + path + ": " + std::strerror(errno);
      return;
    }
    // A copy that holds it only reads and writes one small file; one that holds it for longer
    // is stopped or stuck, and waiting on it for good would stall the feature saving here.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // LOCK_NB makes each attempt return at once, which is what lets the deadline be enforced. A
    // lock held elsewhere or a signal leads to another try; other errors end the wait.
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        error_ = "lock " + path + ": " + std::strerror(errno);
        return;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        error_ = "lock " + path + ": held by another process";
        return;
      }
      // Keeps the wait from spinning, at about 500 attempts at most within the five seconds.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Also closes a descriptor whose lock was never obtained. The lock file itself stays on disk: if
  // it were removed, one process could hold the old file while another locks a new one of the same
  // name.
  ~FileLock() {
    if (fd_ >= 0) {
      ::close(fd_); // releases the lock
    }
  }
  // A copy would close the same descriptor a second time and release the lock early.
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  const std::optional<std::string>& error() const { return error_; }

private:
  int fd_;
  std::optional<std::string> error_;
};

} // namespace

std::optional<std::string> UpdatePreferences(const std::function<void(Preferences&)>& change) {
  // Threads of this process queue here without the five-second limit, and only one at a time tries
  // for the file lock. The mutex is not recursive, so `change` must not call UpdatePreferences.
  static std::mutex updating;
  const std::lock_guard lock(updating);
  const std::filesystem::path path = GetPreferencesPath();
  // The directory has to exist before the lock file can be created in it.
  platform::CreateDirectories(path.parent_path().string(), 0755);
  const FileLock fileLock(path.string() + ".lock");
  if (fileLock.error()) {
    return fileLock.error();
  }
  // Read only once the lock is held, so `change` works on what the last writer left. Both locks
  // last until the save has returned, and if `change` throws they are released with nothing
  // written.
  Preferences preferences = LoadPreferences();
  change(preferences);
  return SavePreferences(preferences);
}

} // namespace config
