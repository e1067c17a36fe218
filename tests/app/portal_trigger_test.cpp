// Keys written the way the desktop's GlobalShortcuts portal reads them.

#include <gtest/gtest.h>

#include <QKeySequence>

#include "app/shortcuts/portal_trigger.h"

namespace {

// Checks how a key sequence becomes a trigger string: modifiers come out in the order CTRL, ALT,
// SHIFT, LOGO however they were given, Meta becomes LOGO, and a letter is written in lower case.
// Shift+Ctrl+Meta+Alt+7 thus gives CTRL+ALT+SHIFT+LOGO+7.
TEST(PortalTrigger, KeysAreWrittenInTheShortcutsFormat) {
  struct Case {
    const char* keys; // QKeySequence's portable text
    const char* trigger;
  };
  for (const Case& each : {
           Case{"Meta+Shift+S", "SHIFT+LOGO+s"},
           Case{"Ctrl+Alt+F5", "CTRL+ALT+F5"},
           Case{"Shift+Ctrl+Meta+Alt+7", "CTRL+ALT+SHIFT+LOGO+7"},
           Case{"Print", "Print"},
           Case{"Meta+Space", "LOGO+space"},
           Case{"Alt+F24", "ALT+F24"},
       }) {
    SCOPED_TRACE(each.keys);
    const auto trigger = app::shortcuts::portalTrigger(
        QKeySequence::fromString(QString::fromUtf8(each.keys), QKeySequence::PortableText));
    ASSERT_TRUE(trigger.has_value());
    EXPECT_EQ(*trigger, QString::fromUtf8(each.trigger));
  }
}

TEST(PortalTrigger, NothingForWhatTheFormatCannotSay) {
  // An empty sequence, a two-step chord, and the keys Tab and % must each give no value at all,
  // not a partial string.
  for (const char* keys : {"", "Ctrl+K, Ctrl+C", "Meta+Tab", "Ctrl+%"}) {
    SCOPED_TRACE(keys);
    EXPECT_FALSE(app::shortcuts::portalTrigger(
                     QKeySequence::fromString(QString::fromUtf8(keys), QKeySequence::PortableText))
                     .has_value());
  }
}

} // namespace
