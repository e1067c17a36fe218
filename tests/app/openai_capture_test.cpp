// Captures sent to an OpenAI-compatible server: a model that refuses the picture is switched to
// OCR mode with a line that says so, and the same capture is read through OCR at once.

#include <QAbstractButton>
#include <QMainWindow>
#include <gmock/gmock.h>

#include "app/models/model_vision.h"
#include "capture_flow_fixture.h"
#include "support/fake_openai.h"

namespace capture_flow_test {
namespace {

const QString kAnalyzeLast = QStringLiteral("🔄 Analyze Last");

TEST_F(CaptureFlowTest, APictureTheModelRefusesIsReadThroughOcrWithoutAnotherPress) {
  // vLLM says nothing about vision, and the name suggests a vision model: only the refusal tells.
  testing_support::FakeOpenAI server(testing_support::OpenAIFlavour::Vllm);
  const std::string model = "llava-lookalike";
  server.setModels({{model, false}});
  server.setResponder(
      [](const testing_support::OpenAIChatCall&) { return std::string("from the openai fake"); });
  app::state().modelServer = llm::NewModelServer(
      model, {.kind = llm::ServerKind::OpenAICompatible, .baseUrl = server.baseUrl()});
  app::state().write(&app::SharedFields::currentModel, model);
  app::state().write(&app::SharedFields::useOCRMode, false);
  renderCode({QStringLiteral("def fibonacci(n):"), QStringLiteral("    return n")})
      .save(QString::fromStdString(capturePath()), "BMP");

  testing_support::FindButton(app_->window(), kAnalyzeLast)->click();
  ASSERT_TRUE(testing_support::WaitUntil(
      [] {
        return testing_support::OutputPlainText().contains(QStringLiteral("from the openai fake"));
      },
      60s))
      << testing_support::OutputPlainText().toStdString();
  finishTasks();

  const auto calls = server.chatCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].imageUrls.size(), 1u);
  EXPECT_TRUE(calls[1].imageUrls.empty());
  ASSERT_EQ(calls[1].texts.size(), 1u);
  EXPECT_THAT(calls[1].texts[0], ::testing::HasSubstr("fibonacci"));
  EXPECT_TRUE(panels().contains(rendered(
      "The model " + model +
      " cannot see images: switched to OCR mode for it. Reading the capture's text instead...")))
      << panels().join("\n|\n").toStdString();
  EXPECT_TRUE(app::state().read(&app::SharedFields::useOCRMode));
  EXPECT_EQ(app::knownVision(model), false);
}

} // namespace
} // namespace capture_flow_test
