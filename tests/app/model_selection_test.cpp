/*
 * Checks how the program settles on a model at start and how the Settings dialogs change it,
 * against a fake model server inside the test process. A test points the model clients at that
 * server, starts the app, triggers a menu action and waits for the dialog, since the model list
 * arrives asynchronously. The results are read from the shared app state, the model line, the
 * output pane and the settings file. Order matters: the server options must be in force before the
 * app starts, because the start itself may ask for the list.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <chrono>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include "app/common/app_state.h"
#include "app/models/model_selection.h"
#include "app_test_helpers.h"
#include "llm/ollama_client.h"
#include "support/closed_port.h"
#include "support/fake_ollama.h"
#include "support/ui_wait.h"

using namespace testing_support;

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << text.toStdString();
}

namespace {

// Shared fields are read through state().read() with a member pointer; the label below is a plain
// widget pointer and needs a running app, or a label set by the test.
std::string currentModel() {
  return app::state().read(&app::SharedFields::currentModel);
}
bool ocrMode() {
  return app::state().read(&app::SharedFields::useOCRMode);
}
QString modelLine() {
  return app::state().modelLabel->text();
}

std::string savedModel(const RunningApp& running) {
  // The settings file must already hold JSON, as parsing empty text throws. "(none)" means that
  // the file is there but names no model.
  const auto json = nlohmann::json::parse(ReadFileOrEmpty(running.home().configPath()));
  return json.value("selected_model", std::string("(none)"));
}

// Points the program's model clients at `baseUrl` for the test, and back afterwards.
class ServerOptions {
public:
  explicit ServerOptions(const std::string& baseUrl) {
    llm::ClientOptions options;
    options.baseUrl = baseUrl;
    options.timeout = std::chrono::seconds(5);
    app::setModelServerOptions(options);
  }
  // Goes back to the default options, not to those in force before. When an inner object ends
  // while an outer one lives, the outer one's server is no longer used; a test that goes on after
  // that must set the options again.
  ~ServerOptions() { app::setModelServerOptions({}); }
};

QWidget* waitForTopLevel(const QString& title) {
  QWidget* found = nullptr;
  // The assignment inside the condition keeps the window found by the last try. After a timeout
  // the result is null, so callers check it.
  WaitUntil([&] { return (found = FindTopLevel(title)) != nullptr; });
  return found;
}

void openSelectModel(const RunningApp& running) {
  // Returns once the action has been triggered; the dialog appears later, when the server has
  // answered.
  FindMenuAction(running.window(), "Settings", "Select Model")->trigger();
}

QComboBox* selector(QWidget* dialog) {
  return dialog->findChild<QComboBox*>(QStringLiteral("modelSelector"));
}

// Confirms the information dialog titled `title` and returns its message.
QString acknowledge(const QString& title) {
  // The cast gives null both when no window appeared and when the window is not a message box. The
  // text returned then names the missing title, so the caller's comparison fails with a readable
  // message.
  auto* box = qobject_cast<QMessageBox*>(waitForTopLevel(title));
  if (!box) {
    return "(no dialog titled " + title + ")";
  }
  // Read before the click, as the box may be gone once it is closed.
  const QString text = box->text();
  box->button(QMessageBox::Ok)->click();
  DrainQueuedCalls();
  return text;
}

// Picks `index` from the open list the way a user does, the entry already shown included.
void pickFromList(QComboBox* combo, int index) {
  // Goes through the open list because setting the combo box's index does nothing when that entry
  // is already current. Return in the list activates the entry either way, which the repeated
  // choice below depends on.
  combo->showPopup();
  QAbstractItemView* list = combo->view();
  list->setCurrentIndex(combo->model()->index(index, 0));
  QTest::keyClick(list, Qt::Key_Return);
  DrainQueuedCalls();
}

QString markdownShown(QWidget* dialog) {
  auto* view = dialog->findChild<QTextBrowser*>();
  return view ? view->toPlainText() : QString();
}

// One start of the program: the models the server lists, what the settings file holds beforehand,
// and the expected model line. asksServer tells whether the start should fetch the list at all.
struct StartCase {
  const char* name;
  std::vector<std::string> listed;
  std::string settings; // extra settings members
  QString line;         // the model line after start
  bool asksServer;
};

class ModelStartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(ModelStartTest, ModelLineAfterStart) {
  const auto& param = GetParam();
  FakeOllama server;
  server.setModelNames(param.listed);
  // Before RunningApp, whose start may already ask for the model list.
  ServerOptions options(server.baseUrl());
  RunningApp running(param.settings);
  EXPECT_EQ(modelLine(), param.line);
  // The line shown, the shared state and the client that sends requests must name the same model.
  EXPECT_EQ(app::state().modelServer->Model(), currentModel());
  EXPECT_EQ(server.requestCount("/api/tags"), param.asksServer ? 1U : 0U);
  // Besides the list, only what the server says of a model (whether it sees images) is asked.
  EXPECT_EQ(server.requests().size(),
            server.requestCount("/api/tags") + server.requestCount("/api/show"));
  // Auto-detection lasts one run: the settings file is not touched.
  EXPECT_EQ(savedModel(running), param.settings.empty() ? "(none)" : savedModel(running));
}

// With nothing saved, or with llama3.2:3b saved, the list decides: llava:7b wins over an earlier
// text model, and mistral:7b over phi3:mini. If no listed name is preferred, the first one is
// taken. A saved mistral:7b is used without asking, even though the server lists only
// llava:latest. The lambda turns each case's name into the test's suffix, so names may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Start, ModelStartTest,
    ::testing::Values(
        StartCase{"PreferredVisionModel",
                  {"llama3.2:3b", "llava:7b"},
                  "",
                  "Model: llava:7b | Mode: Vision",
                  true},
        StartCase{"FirstListedWhenNonePreferred",
                  {"gemma3:1b", "qwen2:0.5b", "user/x:1"},
                  "",
                  "Model: gemma3:1b | Mode: OCR",
                  true},
        StartCase{"OtherDefaultNameDetectsToo",
                  {"phi3:mini", "mistral:7b"},
                  R"("selected_model": "llama3.2:3b")",
                  "Model: mistral:7b | Mode: OCR",
                  true},
        StartCase{"DetectedVisionModelTurnsOcrOff",
                  {"llava:latest"},
                  R"("selected_model": "llama3.2:3b")",
                  "Model: llava:latest | Mode: Vision",
                  true},
        StartCase{"SavedModelIsUsedUnasked",
                  {"llava:latest"},
                  R"("selected_model": "mistral:7b")",
                  "Model: mistral:7b | Mode: OCR",
                  false},
        StartCase{"NoModelsKeepsTheDefault", {}, "", "Model: llava:latest | Mode: Vision", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModelStart, ServerDownKeepsTheDefaultInVisionMode) {
  // Nothing answers at this address, so the list cannot be fetched, and the result must equal that
  // of a server with an empty list.
  ClosedPort closed;
  ServerOptions options(closed.baseUrl());
  RunningApp running;
  EXPECT_EQ(modelLine(), "Model: llava:latest | Mode: Vision");
  EXPECT_FALSE(ocrMode());
}

// The app is not part of the fixture, so a test can change the list or the saved settings before
// it starts. options_ takes its address from server_ and must be declared after it.
class ModelSelectionTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(server_.listening());
    server_.setModelNames({"llama3.2:3b", "llava:latest", "gemma3:1b"});
  }
  FakeOllama server_;
  ServerOptions options_{server_.baseUrl()};
};

TEST_F(ModelSelectionTest, ChoosingSwitchesModelModeAndLabelAndClosingSaves) {
  RunningApp running;
  const QString welcome = OutputPlainText();
  openSelectModel(running);
  QWidget* dialog = waitForTopLevel("Select AI Model");
  ASSERT_NE(dialog, nullptr);
  QComboBox* combo = selector(dialog);
  ASSERT_NE(combo, nullptr);
  ASSERT_EQ(combo->count(), 3);
  EXPECT_EQ(combo->itemText(0), "llama3.2:3b");
  EXPECT_EQ(combo->itemText(2), "gemma3:1b");
  EXPECT_EQ(combo->placeholderText(), "(Select one)");
  // Pre-selected without running the choice handler.
  EXPECT_EQ(combo->currentText(), "llava:latest");
  // Lets any queued choice handler run first; otherwise the two checks below could pass merely
  // because it had not run yet.
  DrainQueuedCalls();
  EXPECT_EQ(FindTopLevel("Vision Model Selected"), nullptr);
  EXPECT_EQ(OutputPlainText(), welcome);
  EXPECT_NE(dialog->findChild<QLabel*>(), nullptr);
  EXPECT_TRUE(markdownShown(dialog).startsWith("📸 Vision vs OCR Mode:"));

  // A text model: OCR mode, even though nothing checks for tesseract here.
  pickFromList(combo, 2);
  EXPECT_EQ(acknowledge("Text Model Selected"),
            "Now using model: gemma3:1b\n\nOCR mode auto-enabled for text extraction.");
  EXPECT_EQ(currentModel(), "gemma3:1b");
  EXPECT_EQ(app::state().modelServer->Model(), "gemma3:1b");
  EXPECT_TRUE(ocrMode());
  EXPECT_EQ(modelLine(), "Model: gemma3:1b | Mode: OCR");
  // The expected Markdown goes through the same rendering as the output pane, so the comparison is
  // of plain text with plain text.
  EXPECT_EQ(OutputPlainText(),
            RenderedPlainText("## Model Changed\n\n**New Model:** gemma3:1b\n**Mode:** OCR + Text "
                              "(🔍)\n\nText extraction enabled for screenshot analysis!"));

  // The entry already shown, picked again, runs the handler again.
  pickFromList(combo, 2);
  EXPECT_EQ(acknowledge("Text Model Selected"),
            "Now using model: gemma3:1b\n\nOCR mode auto-enabled for text extraction.");

  // Back to a vision model, by keyboard this time.
  combo->setFocus();
  // Moves from index 2 to index 1, which is llava:latest.
  QTest::keyClick(combo, Qt::Key_Up);
  EXPECT_EQ(acknowledge("Vision Model Selected"),
            "Now using model: llava:latest\n\nVision mode enabled for direct image analysis.");
  EXPECT_FALSE(ocrMode());
  EXPECT_EQ(modelLine(), "Model: llava:latest | Mode: Vision");
  EXPECT_EQ(OutputPlainText(),
            RenderedPlainText("## Model Changed\n\n**New Model:** llava:latest\n**Mode:** Vision "
                              "(📸)\n\nReady for screenshot analysis!"));

  // Index 0, llama3.2:3b, is the last choice made, and so the one that closing must save.
  pickFromList(combo, 0);
  acknowledge("Text Model Selected");
  EXPECT_EQ(savedModel(running), "(none)"); // nothing saved until the dialog closes
  FindButton(dialog, "Close")->click();
  DrainQueuedCalls();
  EXPECT_EQ(savedModel(running), "llama3.2:3b");
}

TEST_F(ModelSelectionTest, ClosingWithoutAChoiceSavesTheDetectedModel) {
  // Replaces the fixture's list before the app starts, so that detection picks llava:7b, which is
  // not the built-in default.
  server_.setModelNames({"gemma3:1b", "llava:7b"});
  RunningApp running;
  ASSERT_EQ(currentModel(), "llava:7b");
  const QString welcome = OutputPlainText();
  openSelectModel(running);
  QWidget* dialog = waitForTopLevel("Select AI Model");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(selector(dialog)->currentText(), "llava:7b");
  FindButton(dialog, "Close")->click();
  DrainQueuedCalls();
  // The start itself leaves the settings file alone, so it is closing the dialog that writes the
  // detected model.
  EXPECT_EQ(savedModel(running), "llava:7b");
  EXPECT_EQ(OutputPlainText(), welcome); // no "Model Changed"
}

TEST_F(ModelSelectionTest, CurrentModelMissingFromTheListShowsThePlaceholder) {
  RunningApp running(R"("selected_model": "mistral:7b")");
  openSelectModel(running);
  QWidget* dialog = waitForTopLevel("Select AI Model");
  ASSERT_NE(dialog, nullptr);
  // -1 is Qt's index for no selection, the state in which a combo box shows its placeholder. The
  // dialog must not quietly preselect another model.
  EXPECT_EQ(selector(dialog)->currentIndex(), -1);
  FindButton(dialog, "Close")->click();
}

TEST_F(ModelSelectionTest, WindowKeepsAnsweringWhileTheServerIsSlow) {
  RunningApp running;
  // Set after the start, so that only the dialog's request is slow.
  server_.setDelay(std::chrono::milliseconds(800));
  const auto started = std::chrono::steady_clock::now();
  openSelectModel(running);
  // The server holds its answer for 800 ms. Returning within 400 ms shows that the menu action
  // does not wait for it on the window's thread.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));
  openSelectModel(running); // a second click while waiting opens no second dialog
  QWidget* dialog = waitForTopLevel("Select AI Model");
  ASSERT_NE(dialog, nullptr);
  // Longer than the server's delay, so a dialog opened by the second click would have had time to
  // appear.
  QTest::qWait(1200);
  int dialogs = 0;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    // Hidden windows do not count; the whole && condition is evaluated before the ?:, so each
    // match adds 1.
    dialogs += widget->isVisible() && widget->windowTitle() == "Select AI Model" ? 1 : 0;
  }
  EXPECT_EQ(dialogs, 1);
}

TEST_F(ModelSelectionTest, NoModelsAndUnreachableServer) {
  RunningApp running;
  // A valid answer with an empty list gives the short "No Models" message, unlike the two failures
  // further down.
  server_.setModels({});
  openSelectModel(running);
  EXPECT_EQ(acknowledge("No Models"),
            "No Ollama models found. Please download a model using:\n\nollama pull llama3.2:3b");

  const QString suggestions = RenderedPlainText(
      "## No Models Available\n\n**Suggested Models to Download:**\n\n- llava:latest\n- "
      "llama3.2-vision:latest\n- llava:7b\n- llama3.2:3b\n- gemma3:1b\n- codellama:7b\n- "
      "mistral:7b\n\n**To download a model:**\n`ollama pull <model-name>`");
  // The garbled answer comes first because it needs the fixture's server address. The closed port
  // comes second, since the end of its ServerOptions puts the default address back.
  for (const bool notJson : {true, false}) {
    // Declared outside the if so that both last for the whole pass; the options are destroyed
    // before the port they point to.
    std::optional<ClosedPort> closed;
    std::optional<ServerOptions> elsewhere;
    if (notJson) {
      // A status of 200 is not enough: a body that is not JSON leads to the same dialog as no
      // answer at all.
      server_.setCannedAnswer("/api/tags", CannedAnswer{200, "<html>", "text/html"});
    } else {
      closed.emplace();
      elsewhere.emplace(closed->baseUrl());
    }
    openSelectModel(running);
    QWidget* dialog = waitForTopLevel("No Models Found");
    ASSERT_NE(dialog, nullptr) << notJson;
    EXPECT_EQ(markdownShown(dialog), suggestions);
    FindButton(dialog, "Close")->click();
    DrainQueuedCalls();
    // Closing the suggestions must not write a model, unlike closing the dialog that lists models.
    EXPECT_EQ(savedModel(running), "(none)");
  }
}

// "Ollama Required" only when no `ollama` command is found and no server answers either: a server
// that answers (Ollama in a container, on another machine) lists its models.
TEST_F(ModelSelectionTest, OllamaMissing) {
  RunningApp running;
  // Created after the app has started, so the missing commands matter to the dialog and not to the
  // start.
  FakeOllamaCommands noOllama({.ollama = false, .systemctl = false, .onlyThese = true});
  {
    ClosedPort closed;
    ServerOptions nothingAnswers(closed.baseUrl());
    openSelectModel(running);
    EXPECT_EQ(acknowledge("Ollama Required"),
              "Please install Ollama first from https://ollama.com/download");
  }
  // Needed although the fixture has its own options: the end of nothingAnswers put the defaults
  // back, not the address of server_.
  const ServerOptions answering(server_.baseUrl());
  openSelectModel(running);
  QWidget* dialog = waitForTopLevel("Select AI Model");
  ASSERT_NE(dialog, nullptr);
  dialog->close();
  DrainQueuedCalls();
}

TEST(ModelManagement, HelpDialogShowsCommands) {
  RunningApp running;
  FindMenuAction(running.window(), "Settings", "Browse for Model")->trigger();
  QWidget* dialog = waitForTopLevel("Model Management");
  ASSERT_NE(dialog, nullptr);
  const QString text = markdownShown(dialog);
  EXPECT_TRUE(text.startsWith("Browse for Model\n")) << text.toStdString();
  // Where Ollama keeps models on Linux, and nothing of other systems.
  EXPECT_TRUE(text.contains("Linux:\nModels stored in: ~/.ollama/models\nOllama run as the system "
                            "service: /usr/share/ollama/.ollama/models\nOLLAMA_MODELS, when set, "
                            "names the directory instead\n"))
      << text.toStdString();
  EXPECT_TRUE(text.contains("List models: ollama list"));
  for (const char* elsewhere : {"Windows", "USERPROFILE", "macOS"}) {
    EXPECT_FALSE(text.contains(elsewhere)) << elsewhere;
  }
  EXPECT_TRUE(text.contains("ollama pull llava:latest           # Best for screenshot analysis"));
  EXPECT_TRUE(text.endsWith("Code models are optimized for programming tasks"));
  ASSERT_NE(FindButton(dialog, "Close"), nullptr);
  FindButton(dialog, "Close")->click();
}

TEST(ModelLabel, ShowsNamesAsPlainTextAndWaitsForTheLabel) {
  // Starts from a fresh state, without a label another test may have left; the first
  // updateModelLabel() has to cope with that.
  app::ResetState();
  app::updateModelLabel(); // no label yet: nothing happens
  QLabel label;
  app::state().modelLabel = &label;
  // The name holds both markup and a format specifier. It must come out unchanged, neither
  // rendered as bold nor used as a format string.
  app::state().write(&app::SharedFields::currentModel, std::string("<b>%s</b>"));
  app::state().write(&app::SharedFields::useOCRMode, true);
  app::updateModelLabel();
  EXPECT_EQ(label.text(), "Model: <b>%s</b> | Mode: OCR");
  // A QLabel guesses the format by default, so plain text must have been set by
  // updateModelLabel().
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
  EXPECT_EQ(app::getModeText(), "OCR");
  // The state holds a pointer to the label on this stack, which must be dropped before the label
  // is destroyed.
  app::ResetState();
}

} // namespace

namespace {

// Each model's mark in Select Model: what the server said (/api/show), else the name rule.
TEST(ModelVisionMarks, TheServerIsAskedAndOlderServersFallBackToTheName) {
  struct Case {
    bool capabilities; // the server is 0.6.4 or newer
    std::vector<FakeModel> models;
    std::vector<QString> marks;
  };
  // The names are chosen to mislead. With capabilities reported, llava-text-only:1b is marked
  // "text only" despite its name. Without them the name decides, so gemma3:4b-old is marked "text
  // only" although the fake model sees images, and bakllava:7b-old is marked as seeing them.
  for (const Case& c : {Case{true,
                             {{"qwen2.5vl:7b", true}, {"llava-text-only:1b", false}},
                             {"👁 sees images", "text only"}},
                        Case{false,
                             {{"gemma3:4b-old", true}, {"bakllava:7b-old", true}},
                             {"text only", "👁 sees images"}}}) {
    FakeOllama server;
    server.setModels(c.models);
    server.setShowCapabilities(c.capabilities);
    ServerOptions options(server.baseUrl());
    // Saves the first model as the chosen one, so it is current when the dialog opens and the note
    // below describes it.
    RunningApp running(R"("selected_model": ")" + c.models[0].name + "\"");
    openSelectModel(running);
    QWidget* dialog = waitForTopLevel("Select AI Model");
    ASSERT_NE(dialog, nullptr);
    QComboBox* combo = selector(dialog);
    ASSERT_EQ(combo->count(), 2);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(combo->itemText(i), QString::fromStdString(c.models[i].name));
      EXPECT_EQ(combo->itemData(i, Qt::ToolTipRole).toString(), c.marks[i]);
      // The same mark is given as tooltip and as accessible description, so a screen reader can
      // read what others see on hovering.
      EXPECT_EQ(combo->itemData(i, Qt::AccessibleDescriptionRole).toString(), c.marks[i]);
    }
    auto* note = dialog->findChild<QLabel*>(QStringLiteral("modelAbilityNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), QString::fromStdString(c.models[0].name) + ": " + c.marks[0]);
    qobject_cast<QDialog*>(dialog)->reject();
    // Lets the closing finish before this pass's app and server are destroyed and the next pass
    // starts its own.
    DrainQueuedCalls();
  }
}

} // namespace
