#pragma once

#include <optional>
#include <string>
#include <vector>

namespace setup {

// One outside program Tarnwhistle relies on.
struct DependencyStatus {
  std::string Name;        // shown to the user
  bool Installed = false;  // presence at the moment of the check
  std::string InstallCmd;  // informational; nothing runs it
  std::string Description; // informational
  bool Required = false;   // whether its absence counts as missing
};

// The documented one-line installers, also printed by the setup screen.
inline constexpr const char* kOllamaInstallCommand =
    "curl -fsSL https://ollama.com/install.sh | sh";
inline constexpr const char* kTesseractInstallCommand = "sudo apt-get install tesseract-ocr";

// Where the presence test looks. The product reads PATH and USER afresh for every test; tests
// choose PATH themselves and move the fixed candidate paths under a private tree.
struct PresenceLookup {
  std::optional<std::string> searchPath; // the value of PATH; nullopt when it is unset
  std::optional<std::string> user;       // the value of USER; nullopt when it is unset
  std::string candidateRoot;             // put in front of every fixed candidate path
};

// PATH and USER as this process sees them now, and the real candidate paths.
PresenceLookup CurrentLookup();

// The records of `ollama` and `tesseract`, in that order, with Installed filled in.
std::vector<DependencyStatus> CheckDependencies();
std::vector<DependencyStatus> CheckDependencies(const PresenceLookup& lookup);

bool HasMissingDependencies();
bool HasMissingDependencies(const PresenceLookup& lookup);

// Names of the missing required programs in list order ("Ollama" before "Tesseract").
std::vector<std::string> GetMissingDependencyNames();
std::vector<std::string> GetMissingDependencyNames(const PresenceLookup& lookup);
std::vector<std::string> missingNames(const std::vector<DependencyStatus>& dependencies);

// Which step of the presence test found a program.
enum class FoundBy { SearchPath, CandidatePath, Which, Whereis, ShellType };

// The fixed places a program may live outside PATH, in the order they are tried. An empty `user`
// leaves "/home//..." paths, which the file system reads as "/home/...".
std::vector<std::string> candidatePaths(const std::string& name, const std::string& user);

// The presence test: PATH (absolute entries only, nothing is run), the fixed candidates that
// answer "--version", then `which`, `whereis -b` and the shell's `type -P`. At every step only an
// executable regular file counts: a directory or plain file of the program's name is not found.
// Names that are not a plain program name (a slash, a leading dash, shell characters) are never
// found.
std::optional<FoundBy> locateExecutable(const std::string& name, const PresenceLookup& lookup);
bool findExecutable(const std::string& name);

// True when `path` (symbolic links followed) is a regular file with any execute bit.
bool fileExists(const std::string& path);

} // namespace setup
