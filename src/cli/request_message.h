#pragma once

// The message a second start sends to the running copy: one JSON object,
// {"action": "ask", "argument": "..."}, ended by closing the connection.

#include "cli/command_line.h"

#include <QByteArray>

#include <cstddef>
#include <expected>
#include <string>

namespace cli {

// The longest argument Linux passes to a program (MAX_ARG_STRLEN).
inline constexpr std::size_t kLargestArgumentBytes = 128 * 1024;
// Room for the largest argument at its worst, a control character in every byte, which JSON
// writes as six ("\u0001"), and the object around it; still far below memory trouble.
inline constexpr std::size_t kMaxRequestMessageBytes = 6 * kLargestArgumentBytes + 1024;

QByteArray EncodeRequest(const Request& request);

// Why a message is not a request we understand, or the request.
std::expected<Request, std::string> DecodeRequest(const QByteArray& message);

} // namespace cli
