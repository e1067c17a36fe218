/*
 * Turns settings fixed at compile time by macros into the updater's defaults.
 */
#include <sstream>

#include "update/updater.h"

namespace update {

bool SelfUpdateEnabled() {
  return TARNWHISTLE_SELF_UPDATE != 0;
}

std::string UpdateOptions::defaultEndpointUrl() {
  return TARNWHISTLE_UPDATE_ENDPOINT;
}

std::vector<std::string> UpdateOptions::defaultPublicKeys() {
  std::vector<std::string> keys;
  std::istringstream list(TARNWHISTLE_UPDATE_PUBLIC_KEYS);
  for (std::string key; std::getline(list, key, ',');) {
    // Drops empty entries, so a doubled comma adds no key: "a,,b" gives a and b.
    if (!key.empty()) {
      keys.push_back(key);
    }
  }
  return keys;
}

} // namespace update
