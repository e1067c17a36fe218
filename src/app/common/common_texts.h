#pragma once

// Texts that more than one feature shows, exactly as users see them.

#include <string_view>

namespace app::common_texts {

inline constexpr std::string_view kOllamaNotRunning =
    "## ⚠️ Ollama Not Running\n\nPlease start Ollama manually:\n\n```bash\nollama "
    "serve\n```\n\nOr restart the app to auto-detect when it's running.";

} // namespace app::common_texts
