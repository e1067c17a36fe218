// POST /api/pull of the Ollama double: the progress stream, the registry's refusal of a name it
// does not know, and downloads that go on where a stopped one ended.

#include "support/fake_ollama.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace testing_support {

// These take a name or message straight from a request. The canonical form keys pulled_ and is
// compared with FakeModel::name, so each lookup here has to go through fakeCanonicalName first.
std::string fakeCanonicalName(std::string_view name);
bool fakeValidModelName(std::string_view name);
std::string fakeErrorBody(std::string_view message);

namespace {

using Json = nlohmann::ordered_json;

// Decimal megabytes, a million bytes each and not 1 << 20, held in 64 bits because several layers
// exceed the 32-bit range.
constexpr std::int64_t kMB = 1'000'000;

// The registry's models at about their real sizes: weights, then the small parts (template,
// licence, parameters), a vision model's projector before them.
std::vector<FakePullable> recommendedModels() {
  return {
      {"llava:latest", {4'113 * kMB, 624 * kMB, 11'000, 67, 564}, true},
      {"llama3.2-vision:latest", {5'967 * kMB, 1'938 * kMB, 269, 7'712, 6'000, 564}, true},
      {"llava:7b", {4'113 * kMB, 624 * kMB, 11'000, 67, 564}, true},
      {"llama3.2:3b", {2'019 * kMB, 1'429, 7'711, 6'016, 96, 561}, false},
      {"gemma3:1b", {815 * kMB, 358, 8'432, 77, 492}, false},
      {"codellama:7b", {3'825 * kMB, 7'020, 4'790, 59, 559}, false},
      {"mistral:7b", {4'113 * kMB, 11'000, 801, 30, 485}, false},
  };
}

// A stable made-up digest per model and layer: 64 hex digits.
std::string layerDigest(const std::string& model, std::size_t layer) {
  std::string hex;
  // The model name is part of the hash, so equal layers of two models get different digests.
  // std::hash promises the same value only within one run, so tests should not hard-code a digest.
  std::size_t seed = std::hash<std::string>{}(model + '#' + std::to_string(layer));
  // Each round adds 16 zero-padded hex digits and then steps the seed with wrapping unsigned
  // arithmetic; four rounds give 64. The buffer's 17th byte holds the terminator.
  while (hex.size() < 64) {
    char part[17];
    std::snprintf(part, sizeof part, "%016zx", seed);
    hex += part;
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
  }
  return "sha256:" + hex.substr(0, 64);
}

// One line of the stream: a status, or a layer's progress (the server leaves out a zero
// "completed").
std::string statusLine(std::string_view status) {
  return Json{{"status", status}}.dump() + "\n";
}
std::string layerLine(const std::string& digest, std::int64_t total, std::int64_t completed) {
  // Skips the seven characters of "sha256:" and shows the next 12 hex digits. The ordered JSON
  // type keeps members in the order written here.
  Json line{{"status", "pulling " + digest.substr(7, 12)}, {"digest", digest}, {"total", total}};
  if (completed > 0) {
    line["completed"] = completed;
  }
  return line.dump() + "\n";
}

// A line paired with the bookkeeping it implies, so that pulled_ advances only as lines go out.
struct Step {
  std::string line;
  std::size_t layer = 0;
  std::int64_t completed = -1; // what the layer holds once the line is sent; -1: no layer
};

} // namespace

void FakeOllama::setPullable(std::vector<FakePullable> models) {
  // A pull already streaming keeps the model and options it copied at its start; a change here
  // reaches the next one.
  std::lock_guard lock(mutex_);
  pullable_ = std::move(models);
}

void FakeOllama::setPullOptions(PullOptions options) {
  std::lock_guard lock(mutex_);
  pullOptions_ = options;
}

std::int64_t FakeOllama::pulledBytes(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto found = pulled_.find(fakeCanonicalName(name));
  if (found == pulled_.end()) {
    return 0;
  }
  std::int64_t sum = 0;
  for (const std::int64_t bytes : found->second) {
    sum += bytes;
  }
  return sum;
}

void FakeOllama::answerPull(const httplib::Request& request, httplib::Response& response,
                            const std::shared_ptr<Connection>& connection) {
  // With exceptions off, malformed or empty input gives a discarded value, which is not an object
  // and so lands in the 400 branch below.
  const Json body = Json::parse(request.body, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object()) {
    response.status = 400;
    response.set_content(fakeErrorBody(request.body.empty() ? "EOF" : "unexpected EOF"),
                         "application/json; charset=utf-8");
    return;
  }
  // "model" wins; "name" is what older clients send.
  std::string asked;
  // "model" comes second so that it overwrites "name"; a missing, empty or non-string value leaves
  // the earlier one standing.
  for (const char* key : {"name", "model"}) {
    if (const auto value = body.find(key);
        value != body.end() && value->is_string() && !value->get<std::string>().empty()) {
      asked = value->get<std::string>();
    }
  }
  if (!fakeValidModelName(asked)) {
    response.status = 400;
    response.set_content(fakeErrorBody("invalid model name"), "application/json; charset=utf-8");
    return;
  }
  const std::string name = fakeCanonicalName(asked);
  const auto streamMember = body.find("stream");
  const bool stream =
      streamMember == body.end() || !streamMember->is_boolean() || streamMember->get<bool>();

  std::optional<FakePullable> model;
  std::vector<std::int64_t> held;
  PullOptions options;
  {
    std::lock_guard lock(mutex_);
    // Either branch of the conditional yields a temporary vector, which the loop keeps alive. With
    // duplicate names the last entry wins.
    for (const auto& offered : pullable_ ? *pullable_ : recommendedModels()) {
      if (fakeCanonicalName(offered.name) == name) {
        model = offered;
      }
    }
    if (model) {
      held = pulled_[name];
      // One slot per layer, new ones at zero, written back so that the stream can index by layer.
      // An unknown name creates no entry.
      held.resize(model->layers.size(), 0);
      pulled_[name] = held;
    }
    options = pullOptions_;
  }
  constexpr std::string_view kNoManifest = "pull model manifest: file does not exist";
  if (!stream) {
    if (!model) {
      response.status = 500;
      response.set_content(fakeErrorBody(kNoManifest), "application/json; charset=utf-8");
      return;
    }
    // An unstreamed pull completes at once, ignoring the line options. The new model goes to the
    // front because the list runs most recent first.
    std::lock_guard lock(mutex_);
    pulled_[name] = model->layers;
    if (std::ranges::none_of(models_, [&](const FakeModel& m) { return m.name == name; })) {
      models_.insert(models_.begin(), FakeModel{name, model->vision});
    }
    response.status = 200;
    response.set_content(Json{{"status", "success"}}.dump(), "application/json; charset=utf-8");
    return;
  }

  std::vector<Step> steps{{statusLine("pulling manifest")}};
  if (!model) {
    // The stream has begun (status 200) by the time the registry refuses the name.
    steps.push_back({fakeErrorBody(kNoManifest) + "\n"});
  } else {
    // At least one line per unfinished layer, which also keeps the division below from dividing by
    // zero.
    const int lines = std::max(1, options.linesPerLayer);
    for (std::size_t layer = 0; layer < model->layers.size(); ++layer) {
      const std::int64_t total = model->layers[layer];
      const std::int64_t start = std::min(held[layer], total);
      const std::string digest = layerDigest(name, layer);
      steps.push_back({layerLine(digest, total, start), layer, start});
      // A layer already held in full gets just its opening line.
      for (int i = 1; i <= lines && start < total; ++i) {
        // Multiplying before dividing makes the last line land exactly on the total. With four
        // lines, 67 bytes from 0 go 16, 33, 50, 67; 815,000,000 resumed at 407,500,000 goes first
        // to 509,375,000.
        const std::int64_t completed = start + (total - start) * i / lines;
        steps.push_back({layerLine(digest, total, completed), layer, completed});
      }
    }
    for (const char* status : {"verifying sha256 digest", "writing manifest", "success"}) {
      steps.push_back({statusLine(status)});
    }
  }
  response.status = 200;
  // The provider runs after this method has returned, once per line, so it owns copies of what it
  // needs and shares the connection. Returning false aborts the answer.
  response.set_chunked_content_provider(
      "application/x-ndjson",
      [this, name, model, options, connection, steps = std::move(steps),
       next = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
        // The first line goes out without delay. The predicate never becomes true, so the wait
        // lasts the full delay unless the double stops or the client leaves. The lock ends with
        // this block, before the write.
        if (next > 0 && options.lineDelay.count() > 0) {
          std::unique_lock lock(mutex_);
          if (!waitWatching(lock, *connection, options.lineDelay, [] { return false; })) {
            return false;
          }
        }
        if (next == steps.size()) {
          sink.done();
          return true;
        }
        const Step& step = steps[next++];
        // A failed write returns before the step is recorded, so the next pull resumes from the
        // last line that was written.
        if (!sink.write(step.line.data(), step.line.size())) {
          std::lock_guard lock(mutex_);
          noteDisconnect(*connection);
          return false;
        }
        std::lock_guard lock(mutex_);
        if (step.completed >= 0) {
          // Only the final "success" line installs the model, and only if it is not installed yet.
          // A refused name has no model, so its error line changes nothing.
          pulled_[name][step.layer] = step.completed;
        } else if (model && next == steps.size() &&
                   std::ranges::none_of(models_,
                                        [&](const FakeModel& m) { return m.name == name; })) {
          models_.insert(models_.begin(), FakeModel{name, model->vision});
        }
        return true;
      });
}

} // namespace testing_support
