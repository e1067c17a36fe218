#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace config {

// Choices beyond the settings file, kept in their own file so config.json keeps its exact keys.
// The field order is the file's key order.
struct Preferences {
  bool StreamAnswers = false;       // "stream_answers": show answers as they are generated
  std::string ModelServerAddress;   // "model_server": as OLLAMA_HOST is written; "" = local default
  std::string OcrLanguages = "eng"; // "ocr_languages": tesseract's -l value, e.g. "eng+deu"
  bool HideWhileCapturing = true;   // "hide_while_capturing": our windows out of a screen capture
  // "answer_length": the model's token limit, one of kAnswerLengths.
  std::string AnswerLength = "standard";
  bool KeepHistory = true; // "keep_history": every answer kept in the history database
  // "remember_conversation": follow-up questions carry the whole conversation (/api/chat)
  bool RememberConversation = false;
  // "visible_area_selection": Select Area on X11 shows the dragged rectangle over a still picture
  bool VisibleAreaSelection = false;
  // "area_selection_warning": the invisible selection's warning shows before each selection
  bool AreaSelectionWarning = true;
  // "model_server_kind": the API the server speaks, one of kServerKinds. "openai" keeps
  // ModelServerAddress as the base URL ending in "/v1"; its API key is never kept here.
  std::string ModelServerKind = "ollama";
  // "capture_delay_seconds": the count before Full Screen and Select Area capture, one of
  // kCaptureDelays; 0 captures at once.
  int CaptureDelaySeconds = 0;
  // "select_area_shortcut", "full_screen_shortcut": the global keys, as QKeySequence writes them
  // in its portable form ("Meta+Shift+S"); "" = none.
  std::string SelectAreaShortcut = "Meta+Shift+S";
  std::string FullScreenShortcut = "Meta+Shift+F";
  // "chosen_model": the model last picked in Select Model; "" = never picked. The settings' two
  // default names also mean "never chosen", so only this tells a pick of one of them apart.
  std::string ChosenModel{};

  bool operator==(const Preferences&) const = default;
};

// The answer lengths the file may name: as the server was always asked, four times that, or no
// limit.
inline constexpr std::string_view kAnswerLengths[] = {"standard", "long", "unlimited"};

// The server kinds the file may name: Ollama's own API, or the OpenAI-compatible one.
inline constexpr std::string_view kServerKinds[] = {"ollama", "openai"};
inline constexpr int kCaptureDelays[] = {0, 3, 5, 10};

// A preferences file larger than this is not read (the defaults apply).
inline constexpr std::size_t kMaxPreferencesFileBytes = std::size_t{1} << 20;

// $HOME/.tarnwhistle/preferences.json, beside config.json.
std::string GetPreferencesPath();

// Never fails: a missing, oversized, non-regular or malformed file gives the defaults, and each
// key that is missing, of the wrong type or out of bounds keeps its default alone. Unknown keys
// are ignored.
Preferences LoadPreferences();

// Writes the file atomically; returns the error text, or nothing.
std::optional<std::string> SavePreferences(const Preferences& preferences);

// Reads the file afresh, applies `change` and saves it, as one step for every process of the user
// (a lock file beside it): each feature changes only its own keys, and two saves never bring
// back what the other replaced.
std::optional<std::string> UpdatePreferences(const std::function<void(Preferences&)>& change);

// The file's bytes for a record, and the lenient reading of such bytes.
std::string EncodePreferences(const Preferences& preferences);
Preferences DecodePreferences(std::string_view json);

// True for a tesseract language list such as "eng", "eng+deu" or "chi_sim+script/Latin": names
// of letters, digits and "_", joined by "+". Anything else (a path, an option) is refused.
bool ValidOcrLanguages(std::string_view languages);

} // namespace config
