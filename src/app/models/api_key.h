#pragma once

// The OpenAI-compatible server's API key: OPENAI_API_KEY for one run, else the key kept in the
// desktop's Secret Service. Never written to the preferences, the log, the history or an export;
// where no Secret Service answers, it is kept in memory for this run only. UI thread only.

#include <functional>
#include <string>

namespace app {

enum class KeyKeeping {
  Unknown,       // not asked yet
  SecretService, // the desktop keeps it
  ThisRunOnly,   // no Secret Service answered: forgotten when the program ends
};

// The key in force: the environment's, else the stored one ("" for none).
std::string apiKeyInForce();
// True when OPENAI_API_KEY is set (and not empty): it wins over the stored key.
bool apiKeyFromEnvironment();
// Where the stored key lives, as last learned.
KeyKeeping apiKeyKeeping();

// Reads the stored key from the Secret Service without waiting; `done` runs on the UI thread
// once it is known (or known to be missing).
void loadApiKey(std::function<void()> done);
// Stores `key` ("" removes it) in the Secret Service, or for this run only where none answers;
// `done` runs on the UI thread with where it was kept.
void storeApiKey(const std::string& key, std::function<void(KeyKeeping)> done);

} // namespace app
