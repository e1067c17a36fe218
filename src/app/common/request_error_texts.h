#pragma once

// What the panel says when a model request cannot be answered, and what it offers then, exactly
// as users see it. Shared by every flow that asks a model server.

#include <string_view>

namespace app::request_error_texts {

// An address the user set (OLLAMA_HOST or the saved one) where nothing accepted the connection:
// the address, the transport's reason, then where the address came from. Whether `ollama` is
// installed here says nothing about a server the user pointed to.
inline constexpr std::string_view kNothingAnswered =
    "## ⚠️ Nothing Answered\n\nNothing answered at %s (%s).\n\nCheck that:\n- the model server "
    "is running there: `ollama serve` on that machine;\n- it listens on that address, not only on "
    "its own loopback (`OLLAMA_HOST=0.0.0.0` for `ollama serve` on another machine);\n- the "
    "address is the one you meant: it comes from %s;\n- no firewall or container port mapping is "
    "in the way.";
// After the other server texts, for an address the user set: where it came from.
inline constexpr std::string_view kAddressCameFrom = "\n\nThe address comes from %s.";
inline constexpr std::string_view kAddressFromEnvironment = "the OLLAMA_HOST environment variable";
inline constexpr std::string_view kAddressFromPreferences = "Settings ▸ Model Server...";

// Replaces the raw error body in a failed request's text when the server said why in its JSON
// `error` member: the status, then the server's words (escaped).
inline constexpr std::string_view kServerSaid = "Ollama API error (status %s): \"%s\"";

// Offered with a failed request's text; sends the same request again.
inline constexpr std::string_view kRetryButton = "Retry";
// Beside it, after the server said it lacks the model: pulls that model ("Pull llava:13b").
inline constexpr std::string_view kPullOffer = "Pull %s";

} // namespace app::request_error_texts
