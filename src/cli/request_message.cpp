/*
 * Converts a Request to compact JSON and back, using kNames in both directions so that the two
 * cannot disagree on a name. Decoding checks the size, then the JSON shape, then the action and
 * whether its argument fits. It returns a reason instead of a request at the first check that
 * fails.
 */
#include "cli/request_message.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <utility>

namespace cli {
namespace {

// These strings are what travels between two running copies, so renaming one breaks the exchange
// with a copy that uses the old name. A plain start is sent as "show".
constexpr std::array<std::pair<Request::Action, const char*>, 6> kNames{{
    {Request::Action::None, "show"},
    {Request::Action::FullScreen, "full-screen"},
    {Request::Action::SelectArea, "select-area"},
    {Request::Action::AnalyzeLast, "analyze-last"},
    {Request::Action::Ask, "ask"},
    {Request::Action::Open, "open"},
}};

} // namespace

QByteArray EncodeRequest(const Request& request) {
  QJsonObject object;
  for (const auto& [action, name] : kNames) {
    if (action == request.action) {
      object.insert(QStringLiteral("action"), QString::fromLatin1(name));
    }
  }
  // Written even when empty, although DecodeRequest also accepts a message without it.
  object.insert(QStringLiteral("argument"), QString::fromStdString(request.argument));
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::expected<Request, std::string> DecodeRequest(const QByteArray& message) {
  // Checked before parsing, so an oversized message costs no parsing work. The limit comes to 6 *
  // 131072 + 1024 = 787456 bytes.
  if (static_cast<std::size_t>(message.size()) > kMaxRequestMessageBytes) {
    return std::unexpected("message of " + std::to_string(message.size()) + " bytes is too large");
  }
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(message, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    return std::unexpected(std::string("not a request"));
  }
  const QJsonObject object = document.object();
  const QJsonValue action = object.value(QStringLiteral("action"));
  const QJsonValue argument = object.value(QStringLiteral("argument"));
  // A missing argument is undefined and later reads as "", so {"action":"show"} is accepted; an
  // explicit null is refused.
  if (!action.isString() || !(argument.isString() || argument.isUndefined())) {
    return std::unexpected(std::string("not a request"));
  }
  for (const auto& [known, name] : kNames) {
    if (action.toString() == QLatin1String(name)) {
      Request request{known, argument.toString().toStdString()};
      const bool needsArgument = known == Request::Action::Ask || known == Request::Action::Open;
      // True when need and presence differ, which covers both "ask" without text and "full-screen"
      // with some.
      if (needsArgument != !request.argument.empty()) {
        return std::unexpected("unexpected argument for " + std::string(name));
      }
      // The system ends a path at its first NUL, so it would open another file than was named.
      if (known == Request::Action::Open && request.argument.find('\0') != std::string::npos) {
        return std::unexpected(std::string("a path with a NUL byte"));
      }
      return request;
    }
  }
  // Only the first 40 UTF-16 units of the unknown name are repeated, so the sender cannot make the
  // error text long.
  return std::unexpected("unknown action " + action.toString().left(40).toStdString());
}

} // namespace cli
