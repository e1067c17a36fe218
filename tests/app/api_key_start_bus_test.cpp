// The stored API key is asked of the Secret Service at start only when the OpenAI-compatible
// kind is in use, and without holding the window up. On a private bus with no Secret Service,
// where a read ends in "kept for this run only".

#include <gtest/gtest.h>

#include <QTest>
#include <chrono>
#include <memory>

#include "app/models/api_key.h"
#include "app/models/model_selection.h"
#include "app_test_helpers.h"
#include "support/fake_openai.h"
#include "support/scoped_env.h"
#include "support/ui_wait.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// One test, in this order: what the key's record says is process-wide and only ever learned.
TEST(ApiKeyAtStart, IsReadOnlyForTheOpenAICompatibleKind) {
  ScopedEnv ollamaHost("OLLAMA_HOST", std::nullopt);
  ScopedEnv baseUrl("OPENAI_BASE_URL", std::nullopt);
  ScopedEnv key("OPENAI_API_KEY", std::nullopt);
  app::setModelServerOptions({.baseUrl = "http://127.0.0.1:9", .timeout = 10s});

  {
    RunningApp ollama;
    // Time enough for a read begun at start to have ended on a bus without the service.
    QTest::qWait(1500);
    EXPECT_EQ(app::apiKeyKeeping(), app::KeyKeeping::Unknown)
        << "the Secret Service was asked for a key an Ollama server never gets";
  }

  FakeOpenAI server;
  server.setModels({{"llama-3.1-8b", false}});
  ScopedEnv openAI("OPENAI_BASE_URL", server.baseUrl());
  RunningApp openAIApp("\"selected_model\": \"llama-3.1-8b\"");
  EXPECT_TRUE(WaitUntil([] { return app::apiKeyKeeping() != app::KeyKeeping::Unknown; }, 30s))
      << "the stored key was never read for the OpenAI-compatible server";
  EXPECT_EQ(app::apiKeyKeeping(), app::KeyKeeping::ThisRunOnly);
  app::setModelServerOptions({});
}

} // namespace
