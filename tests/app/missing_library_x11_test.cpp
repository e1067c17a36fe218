// A system library that cannot be used is named, not mistaken for a model server that is not
// running.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>

#include "app_test_helpers.h"
#include "program_helpers.h"
#include "support/fake_ollama.h"
#include "support/scoped_env.h"

using namespace testing_support;

TEST(MissingLibrary, AnUnusableLibcurlIsNamedInTheLog) {
  FakeOllama server;
  server.setModelNames({"llama3.2:3b"});
  ScopedEnv host("OLLAMA_HOST", server.baseUrl());
  // Found first on the library path, and not a library at all.
  QTemporaryDir libraries;
  QFile broken(libraries.filePath("libcurl.so.4"));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("not a library\n");
  broken.close();
  ScopedEnv path("LD_LIBRARY_PATH", libraries.path().toStdString());

  RealProgram program;
  program.writeSettings(R"({"setup_completed": true, "selected_model": "llama3.2:3b"})");
  WriteFakeOllama(program.toolDirectory());
  program.start({"--ask", "hi"});
  ASSERT_TRUE(program.waitForOutput("libcurl cannot be used: cannot load libcurl.so.4", 20000))
      << program.standardOutput().toStdString();
  EXPECT_EQ(program.standardOutput().count("libcurl cannot be used"), 1);
  EXPECT_EQ(server.requestCount("/api/generate"), 0U);
}
