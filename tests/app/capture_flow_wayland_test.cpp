// "🖥️ Full Screen" and "🔄 Analyze Last" on a real Wayland session (headless sway, two
// outputs, the real screenshot portal with its wlroots backend): the picture of another program's
// window reaches the capture file and the model, by its pixels and by its recognised text.

#include <QAbstractButton>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QRect>
#include <gmock/gmock.h>
#include <optional>
#include <ostream>

#include "app/capture/prompts.h"
#include "app/common/request_owner.h"
#include "capture_flow_fixture.h"
#include "screenshot/capture.h"
#include "support/temp_home.h"
#include "wayland_session.h"

namespace capture_flow_test {
namespace {

using ::testing::HasSubstr;
using testing_support::FindButton;

const QColor kCardColour(40, 120, 200);
const QString kCardText = QStringLiteral("Quartz 4711");
const std::string kAskingDesktop =
    "## 📸 Taking Screenshot...\n\n🔄 Asking the desktop for a screenshot. The desktop may be "
    "asking you to allow it: answer its dialog, or press **Stop**.";

class CaptureFlowWaylandTest : public CaptureFlowTest {
protected:
  void SetUp() override {
    // Our window and the card share the second output; the capture is of the output our window
    // is on.
    wayland_test::FocusOutput(QStringLiteral("HEADLESS-2"));
    CaptureFlowTest::SetUp();
    if (HasFatalFailure()) {
      return;
    }
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app_->window()));
    card_ = std::make_unique<wayland_test::ColourCard>(kCardColour.name(), kCardText);
    ASSERT_TRUE(card_->ready());
    calls_ = std::make_shared<std::vector<testing_support::GenerateCall>>();
    fake_.setResponder([calls = calls_](const testing_support::GenerateCall& call) {
      calls->push_back(call);
      return std::string("A blue card.");
    });
  }
  void TearDown() override {
    card_.reset();
    CaptureFlowTest::TearDown();
  }

  void press(const QString& text) {
    QAbstractButton* button = FindButton(app_->window(), text);
    ASSERT_NE(button, nullptr);
    button->click();
    waitForCaptureStart();
    // The portal answers on the UI thread: its event loop runs while the capture task waits.
    ASSERT_TRUE(testing_support::WaitUntil([] { return !app::requestRunning(); }, 60s));
    finishTasks();
  }

  std::unique_ptr<wayland_test::ColourCard> card_;
  std::shared_ptr<std::vector<testing_support::GenerateCall>> calls_;
};

TEST_F(CaptureFlowWaylandTest, FullScreenSendsTheOutputOurWindowIsOnAndAnalyzeLastSendsItAgain) {
  press(QStringLiteral("🖥️ Full Screen"));
  ASSERT_FALSE(panels().isEmpty());
  EXPECT_EQ(panels().front(), rendered(kAskingDesktop));
  EXPECT_THAT(panels().back().toStdString(), HasSubstr("A blue card."));
  EXPECT_TRUE(app_->window()->isVisible()); // back after the capture

  const std::string file = testing_support::ReadFileOrEmpty(capturePath());
  ASSERT_EQ(file.size(), screenshot::BmpFileSize(1280, 720));
  const QImage stored(QString::fromStdString(capturePath()), "BMP");
  // The card fills the output alone while our window is hidden: its colour at the edges, its
  // dark text in the middle.
  for (const QPoint at : {QPoint(5, 5), QPoint(1274, 5), QPoint(5, 714), QPoint(1274, 714),
                          QPoint(640, 100), QPoint(640, 620)}) {
    EXPECT_EQ(stored.pixelColor(at), kCardColour) << at.x() << "," << at.y();
  }
  int dark = 0;
  for (int x = 300; x < 980; ++x) {
    dark += qGray(stored.pixel(x, 360)) < 60 ? 1 : 0;
  }
  EXPECT_GT(dark, 20);
  ASSERT_EQ(calls_->size(), 1u);
  ASSERT_EQ(calls_->at(0).images.size(), 1u);
  EXPECT_EQ(calls_->at(0).images[0], file);
  EXPECT_EQ(calls_->at(0).prompt, app::prompts::kCaptureVisionPrompt);

  press(QStringLiteral("🔄 Analyze Last"));
  ASSERT_EQ(calls_->size(), 2u);
  ASSERT_EQ(calls_->at(1).images.size(), 1u);
  EXPECT_EQ(calls_->at(1).images[0], file);
}

TEST_F(CaptureFlowWaylandTest, FullScreenInOcrModeSendsTheCardsTextAsTesseractReadsIt) {
  app::state().write(&app::SharedFields::useOCRMode, true);
  press(QStringLiteral("🖥️ Full Screen"));
  ASSERT_EQ(calls_->size(), 1u);
  EXPECT_TRUE(calls_->at(0).images.empty());
  EXPECT_THAT(calls_->at(0).prompt, HasSubstr(kCardText.toStdString()));
}

// How sway has our window: "con" (tiled) or "floating_con", and where.
struct SwayPlace {
  QString type;
  QRect rect;
  bool operator==(const SwayPlace&) const = default;
};
std::ostream& operator<<(std::ostream& out, const SwayPlace& place) {
  return out << place.type.toStdString() << " " << place.rect.x() << "," << place.rect.y() << " "
             << place.rect.width() << "x" << place.rect.height();
}

std::optional<SwayPlace> findOurs(const QJsonObject& node) {
  const QString type = node.value(QStringLiteral("type")).toString();
  if ((type == QStringLiteral("con") || type == QStringLiteral("floating_con")) &&
      node.value(QStringLiteral("pid")).toInteger() == QCoreApplication::applicationPid()) {
    const QJsonObject rect = node.value(QStringLiteral("rect")).toObject();
    return SwayPlace{type, QRect(rect.value(QStringLiteral("x")).toInt(),
                                 rect.value(QStringLiteral("y")).toInt(),
                                 rect.value(QStringLiteral("width")).toInt(),
                                 rect.value(QStringLiteral("height")).toInt())};
  }
  for (const char* children : {"nodes", "floating_nodes"}) {
    for (const QJsonValue child : node.value(QLatin1String(children)).toArray()) {
      if (auto found = findOurs(child.toObject())) {
        return found;
      }
    }
  }
  return std::nullopt;
}

std::optional<SwayPlace> ourPlace() {
  return findOurs(
      QJsonDocument::fromJson(wayland_test::Sway({QStringLiteral("-r"), QStringLiteral("-t"),
                                                  QStringLiteral("get_tree")})
                                  .toUtf8())
          .object());
}

// sway maps a window shown again as a new one, and tiles it: after a capture our window is as
// the user had it, floating at its place and size, or tiled.
TEST_F(CaptureFlowWaylandTest, OurWindowComesBackFloatingOrTiledAsItWas) {
  const QString ours = QStringLiteral("[pid=%1] ").arg(QCoreApplication::applicationPid());
  const QRect floatingPlace(2000, 100, 700, 500);
  struct Case {
    const char* name;
    QString command;
    SwayPlace wanted;
  };
  for (const Case& each :
       {Case{"floating",
             ours + QStringLiteral("floating enable, resize set width 700 px height 500 px, "
                                   "move absolute position 2000 px 100 px"),
             {QStringLiteral("floating_con"), floatingPlace}},
        Case{"tiled", ours + QStringLiteral("floating disable"), {QStringLiteral("con"), {}}}}) {
    SCOPED_TRACE(each.name);
    wayland_test::Sway({each.command});
    const auto matches = [&] {
      const std::optional<SwayPlace> place = ourPlace();
      return place && place->type == each.wanted.type &&
             (each.wanted.rect.isNull() || place->rect == each.wanted.rect);
    };
    ASSERT_TRUE(testing_support::WaitUntil(matches, 10s)) << *ourPlace();
    const SwayPlace before = *ourPlace();
    QTest::qWait(300); // the window has drawn itself at its new size

    press(QStringLiteral("🖥️ Full Screen"));
    ASSERT_FALSE(panels().isEmpty());
    EXPECT_THAT(panels().back().toStdString(), HasSubstr("A blue card."));
    // Not in the picture: the card alone fills the output.
    const QImage stored(QString::fromStdString(capturePath()), "BMP");
    EXPECT_EQ(stored.pixelColor(floatingPlace.topLeft() - wayland_test::kSecondOutput.topLeft() +
                                QPoint(10, 10)),
              kCardColour);
    // A floating window exactly where it was; a tiled one may come back on the other side of
    // the card.
    EXPECT_TRUE(testing_support::WaitUntil(matches, 10s))
        << "before: " << before << "; after: " << ourPlace().value_or(SwayPlace{});
  }
}

} // namespace
} // namespace capture_flow_test
