#include <charconv>
#include <sys/utsname.h>

#include "update/updater.h"

namespace update {
namespace {

struct Spellings {
  const char* canonical;
  const char* other; // the kernel's name, when it differs
};

// The canonical spelling is the one release files and the signed manifest use; the kernel's
// name is accepted in file names because some build scripts write that.
constexpr Spellings kArchitectures[] = {
    {"amd64", "x86_64"},  {"arm64", "aarch64"}, {"386", "i686"},    {"arm", "armv7l"},
    {"riscv64", nullptr}, {"ppc64le", nullptr}, {"s390x", nullptr}, {"loong64", "loongarch64"},
};

const Spellings* spellingsOf(const std::string& architecture) {
  for (const auto& entry : kArchitectures) {
    if (architecture == entry.canonical || (entry.other && architecture == entry.other)) {
      return &entry;
    }
  }
  return nullptr;
}

} // namespace

std::string MachineArchitecture() {
  struct utsname name {};
  if (::uname(&name) != 0) {
    return {};
  }
  const std::string machine = name.machine;
  if (machine == "i386" || machine == "i486" || machine == "i586") {
    return "386";
  }
  const Spellings* known = spellingsOf(machine);
  return known ? known->canonical : machine;
}

bool IsAssetFor(const std::string& assetName, const std::string& architecture) {
  const Spellings* known = spellingsOf(architecture);
  if (!known) {
    return !architecture.empty() && assetName.ends_with("linux-" + architecture);
  }
  return assetName.ends_with(std::string("linux-") + known->canonical) ||
         (known->other && assetName.ends_with(std::string("linux-") + known->other));
}

std::optional<Version> ParseVersion(const std::string& text) {
  Version version;
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (at == end || *at != '.') {
        return std::nullopt;
      }
      ++at;
    }
    // from_chars alone would take a sign or stop early; only plain digits are a part.
    if (at == end || *at < '0' || *at > '9') {
      return std::nullopt;
    }
    const auto [next, error] = std::from_chars(at, end, *parts[i]);
    if (error != std::errc()) {
      return std::nullopt;
    }
    at = next;
  }
  if (at != end) {
    return std::nullopt;
  }
  return version;
}

} // namespace update
