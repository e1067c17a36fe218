/*
 * Turns a fixed table of outside programs into status records and picks the missing ones from
 * them. The overloads without parameters take the current environment and pass it on, so the logic
 * sits in those with a lookup. Nothing is cached: each check runs the presence test afresh.
 */
#include "setup/installer.h"

namespace setup {
namespace {

struct Requirement {
  const char* name;
  const char* program;
  const char* installCommand;
  const char* description;
};

// The order of the rows becomes the order of the records and of the missing names.
constexpr Requirement kRequirements[] = {
    {"Ollama", "ollama", kOllamaInstallCommand,
     "AI models server (required for all functionality)"},
    {"Tesseract", "tesseract", kTesseractInstallCommand,
     "OCR text extraction (required for OCR mode)"},
};

bool isMissing(const DependencyStatus& dependency) {
  return dependency.Required && !dependency.Installed;
}

} // namespace

std::vector<DependencyStatus> CheckDependencies(const PresenceLookup& lookup) {
  std::vector<DependencyStatus> dependencies;
  for (const auto& requirement : kRequirements) {
    dependencies.push_back({
        .Name = requirement.name,
        .Installed = locateExecutable(requirement.program, lookup).has_value(),
        .InstallCmd = requirement.installCommand,
        .Description = requirement.description,
        .Required = true,
    });
  }
  return dependencies;
}

std::vector<DependencyStatus> CheckDependencies() {
  return CheckDependencies(CurrentLookup());
}

bool HasMissingDependencies(const PresenceLookup& lookup) {
  // The full list is built before the first record is tested, so returning early saves no probing.
  for (const auto& dependency : CheckDependencies(lookup)) {
    if (isMissing(dependency)) {
      return true;
    }
  }
  return false;
}

bool HasMissingDependencies() {
  return HasMissingDependencies(CurrentLookup());
}

// Works on finished records, so a caller that already holds them need not probe again.
std::vector<std::string> missingNames(const std::vector<DependencyStatus>& dependencies) {
  std::vector<std::string> names;
  for (const auto& dependency : dependencies) {
    if (isMissing(dependency)) {
      names.push_back(dependency.Name);
    }
  }
  return names;
}

std::vector<std::string> GetMissingDependencyNames(const PresenceLookup& lookup) {
  return missingNames(CheckDependencies(lookup));
}

std::vector<std::string> GetMissingDependencyNames() {
  return GetMissingDependencyNames(CurrentLookup());
}

} // namespace setup
