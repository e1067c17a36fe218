#include "app/models/model_vision.h"

#include <map>
#include <mutex>

namespace app {
namespace {

// Each question is one small request; a server with hundreds of models is asked about the first
// ones only, the rest going by their names until chosen.
constexpr std::size_t kMostAsked = 40;

std::mutex visionMutex;
std::map<std::string, bool>& learned() {
  static std::map<std::string, bool> answers;
  return answers;
}

} // namespace

std::optional<bool> knownVision(const std::string& model) {
  std::lock_guard lock(visionMutex);
  const auto it = learned().find(model);
  return it == learned().end() ? std::nullopt : std::optional<bool>(it->second);
}

void rememberVision(const std::string& model, bool vision) {
  std::lock_guard lock(visionMutex);
  learned()[model] = vision;
}

bool modelSeesImages(const std::string& model) {
  return knownVision(model).value_or(llm::IsVisionModel(model));
}

void learnVision(const llm::ModelServer& server, const std::vector<std::string>& models) {
  std::size_t asked = 0;
  for (const std::string& model : models) {
    if (asked == kMostAsked) {
      break;
    }
    if (model.empty() || knownVision(model)) {
      continue;
    }
    ++asked;
    if (const auto info = server.ShowModel(model)) {
      if (const auto vision = llm::VisionOf(*info)) {
        rememberVision(model, *vision);
      }
    }
  }
}

} // namespace app
