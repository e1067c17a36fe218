/*
 * Turns a failed libcurl load into a panel text and, through the once-flag, a single log line per
 * run.
 */
#include "app/common/libraries.h"

#include <mutex>

#include "app/common/common_texts.h"
#include "app/common/log.h"
#include "app/common/text_templates.h"
#include "formatting/markdown_escape.h"
#include "platform/curl_library.h"

namespace app {

std::optional<std::string> missingModelServerLibrary() {
  const auto& curl = platform::Curl();
  if (curl) {
    return std::nullopt;
  }
  static std::once_flag logged;
  std::call_once(logged,
                 [&] { logLine(fillTemplate(common_texts::kMissingLibraryLog, {curl.error()})); });
  // The panel renders Markdown, so the reason is escaped here, while the log gets it raw.
  return fillTemplate(common_texts::kMissingLibrary, {formatting::escapeMarkdown(curl.error())});
}

} // namespace app
