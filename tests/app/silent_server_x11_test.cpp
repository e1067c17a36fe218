// A model server that accepts connections but never answers does not hold the window back.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app_test_helpers.h"
#include "program_helpers.h"
#include "support/fake_ollama.h"
#include "support/scoped_env.h"

using namespace testing_support;

TEST(SilentServer, TheWindowAppearsWithinFourSeconds) {
  FakeOllama silent;
  silent.setHang(true);
  ScopedEnv host("OLLAMA_HOST", silent.baseUrl());
  RealProgram program;
  // The default model name makes the start ask the server for its models.
  program.writeSettings(R"({"setup_completed": true})");
  WriteFakeOllama(program.toolDirectory());
  const auto started = std::chrono::steady_clock::now();
  program.start();
  const auto window = program.waitForWindow("Tarnwhistle", 10000);
  const auto shownAfter = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(window) << program.standardOutput().toStdString();
  EXPECT_LT(shownAfter, std::chrono::seconds(4));
  EXPECT_TRUE(silent.waitForRequests(1)) << "the model list was asked for";
  EXPECT_TRUE(program.running());
}
