/*
 * Keeps the stored API key and its whereabouts in one process-wide record, and exchanges the key
 * with the desktop's keychain through asynchronous jobs. Loading updates the record when its job
 * finishes; storing updates the key first and learns where it was kept afterwards. Reading the key
 * in force consults the environment before the record.
 */
#include "app/models/api_key.h"

#include <QString>
#include <cstdlib>
#include <qt6keychain/keychain.h>

#include "llm/server_resolution.h"

namespace app {
namespace {

// The two names together identify the keychain entry: change either and a key saved earlier is no
// longer found.
const QString kService = QStringLiteral("Tarnwhistle");
const QString kAccount = QStringLiteral("openai-api-key");

struct KeyRecord {
  std::string stored;
  KeyKeeping keeping = KeyKeeping::Unknown;
};

KeyRecord& record() {
  static KeyRecord keys;
  return keys;
}

// The Secret Service answered (the entry may simply not exist yet).
bool serviceAnswered(QKeychain::Error error) {
  return error == QKeychain::NoError || error == QKeychain::EntryNotFound;
}

} // namespace

bool apiKeyFromEnvironment() {
  const char* value = std::getenv(llm::kOpenAIKeyVariable);
  return value != nullptr && *value != '\0';
}

std::string apiKeyInForce() {
  if (apiKeyFromEnvironment()) {
    // The check above rules out null, from which a std::string must not be built.
    return std::getenv(llm::kOpenAIKeyVariable);
  }
  return record().stored;
}

KeyKeeping apiKeyKeeping() {
  return record().keeping;
}

void loadApiKey(std::function<void()> done) {
  auto* job = new QKeychain::ReadPasswordJob(kService);
  // The job deletes itself after finishing, so no one else may own or keep it.
  job->setAutoDelete(true);
  job->setKey(kAccount);
  QObject::connect(job, &QKeychain::Job::finished, [done = std::move(done)](QKeychain::Job* ended) {
    auto* read = static_cast<QKeychain::ReadPasswordJob*>(ended);
    if (serviceAnswered(read->error())) {
      record().keeping = KeyKeeping::SecretService;
      // A key kept for this run (no service earlier) is not replaced by nothing.
      if (read->error() == QKeychain::NoError) {
        record().stored = read->textData().toStdString();
      }
    } else {
      record().keeping = KeyKeeping::ThisRunOnly;
    }
    if (done) {
      done();
    }
  });
  job->start();
}

void storeApiKey(const std::string& key, std::function<void(KeyKeeping)> done) {
  // Set before the job starts, so the new key counts at once and stays in memory if the keychain
  // fails.
  record().stored = key;
  QKeychain::Job* job = nullptr;
  // An empty key deletes the entry instead of saving an empty text.
  if (key.empty()) {
    auto* removal = new QKeychain::DeletePasswordJob(kService);
    job = removal;
  } else {
    auto* write = new QKeychain::WritePasswordJob(kService);
    write->setTextData(QString::fromStdString(key));
    job = write;
  }
  job->setAutoDelete(true);
  job->setKey(kAccount);
  QObject::connect(job, &QKeychain::Job::finished, [done = std::move(done)](QKeychain::Job* ended) {
    // Removing an entry that was not there ends in EntryNotFound, which still counts as
    // SecretService.
    record().keeping =
        serviceAnswered(ended->error()) ? KeyKeeping::SecretService : KeyKeeping::ThisRunOnly;
    if (done) {
      done(record().keeping);
    }
  });
  job->start();
}

} // namespace app
