#pragma once

#include <string>
#include <vector>

namespace setup {

// What this system offers for installing the outside programs from the setup screen.
struct InstallPlatform {
  bool debianLike = false; // Debian, Ubuntu or a derivative (apt-get)
  bool hasPkexec = false;  // an executable pkexec on PATH, to ask for the administrator's consent
};

// Reads /etc/os-release (ID and ID_LIKE) and looks for pkexec on PATH.
InstallPlatform DetectInstallPlatform();
// The same from the given os-release text and search path (tests).
InstallPlatform DetectInstallPlatform(const std::string& osRelease, const std::string& searchPath);

// Exactly what runs, as an argument list (no shell); the screen shows it before running it.
inline const std::vector<std::string> kTesseractInstallArguments = {"pkexec", "apt-get", "install",
                                                                    "-y", "tesseract-ocr"};

// The argument list as one line for display.
std::string JoinArguments(const std::vector<std::string>& arguments);

} // namespace setup
