#pragma once

// The message a second start sends to the running copy: one JSON object,
// {"action": "ask", "argument": "..."}, ended by closing the connection.

#include "cli/command_line.h"

#include <QByteArray>

#include <cstddef>
#include <expected>
#include <string>

namespace cli {

// Far above any real message (an argument is at most 128 KiB on Linux), far below memory trouble.
inline constexpr std::size_t kMaxRequestMessageBytes = 256 * 1024;

QByteArray EncodeRequest(const Request& request);

// Why a message is not a request we understand, or the request.
std::expected<Request, std::string> DecodeRequest(const QByteArray& message);

} // namespace cli
