/*
 * Turns the text of a model server address into scheme, host, port and path, and tells whether a
 * host is this machine. ParseServerAddress trims the text and hands it to readAddress, which takes
 * off scheme and path and leaves the rest to readHostPort. Those two fill a ServerAddress as they
 * go and return a problem text, or std::nullopt on success; on a problem the half-filled address
 * is dropped and the text becomes part of the full message. ResolveServerAddress applies this to
 * the first non-empty value of environment and preference.
 */
#include "llm/server_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace llm {
namespace {

constexpr std::string_view kSpaces = " \t\r\n\v\f";

bool isSpace(char c) {
  return kSpaces.find(c) != std::string_view::npos;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 0x7F may be.
std::string lowered(std::string_view text) {
  std::string result(text);
  std::ranges::transform(result, result.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

// The value as the message quotes it: bounded, control characters made visible.
std::string quoted(std::string_view value) {
  constexpr std::size_t kShown = 80;
  std::string shown;
  for (const char c : value.substr(0, kShown)) {
    shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  }
  if (value.size() > kShown) {
    shown += "...";
  }
  return "\"" + shown + "\"";
}

// inet_pton needs a terminated string, hence std::string rather than a view. Only its verdict
// counts; the bytes are dropped.
bool isIpv6(const std::string& host) {
  std::array<unsigned char, 16> bytes{};
  return inet_pton(AF_INET6, host.c_str(), bytes.data()) == 1;
}

// An empty name passes, so readHostPort tests for that first.
bool validHostName(std::string_view host) {
  return host.size() <= 253 && std::ranges::all_of(host, [](unsigned char c) {
           return std::isalnum(c) || c == '-' || c == '.' || c == '_';
         });
}

// '?' and '#' are refused, so no query or fragment can end up in the middle of a URL built on
// BaseUrl().
bool validPath(std::string_view path) {
  return std::ranges::all_of(path, [](unsigned char c) {
    return std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~' || c == '%';
  });
}

std::expected<int, std::string> parsePort(std::string_view text) {
  constexpr std::string_view kRange = "the port must be a number from 1 to 65535";
  // At most five digits, so atoi cannot overflow. 0 and 65536 to 99999 get past this test and fail
  // the range test below.
  if (text.empty() || text.size() > 5 ||
      !std::ranges::all_of(text, [](unsigned char c) { return std::isdigit(c) != 0; })) {
    return std::unexpected(std::string(kRange));
  }
  const int port = std::atoi(std::string(text).c_str());
  if (port < 1 || port > 65535) {
    return std::unexpected(std::string(kRange));
  }
  return port;
}

// Splits "host", "host:port", "[v6]", "[v6]:port" or a bare IPv6 address into the address.
std::optional<std::string> readHostPort(std::string_view text, ServerAddress& address) {
  std::string_view portText;
  bool hasPort = false;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) {
      return "the IPv6 address has no closing bracket";
    }
    // For "[::1]:11500" close is 4, so the host becomes "::1" and rest is ":11500".
    address.host = std::string(text.substr(1, close - 1));
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) {
        return "unexpected text after the IPv6 address";
      }
      portText = rest.substr(1);
      hasPort = true;
    }
    if (!isIpv6(address.host)) {
      return "not a valid IPv6 address";
    }
  } else if (const auto colons = std::ranges::count(text, ':'); colons > 1) {
    // More than one colon and no brackets: a bare IPv6 address, which cannot carry a port.
    address.host = std::string(text);
    if (!isIpv6(address.host)) {
      return "not a valid IPv6 address";
    }
  } else {
    // Without a colon find gives npos, and substr then takes the whole text as the host.
    const auto colon = text.find(':');
    address.host = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = text.substr(colon + 1);
      hasPort = true;
    }
    if (address.host.empty()) {
      return "there is no host name";
    }
    if (!validHostName(address.host)) {
      return "the host name has characters a host name cannot have";
    }
  }
  // "host:" keeps the default port, as Ollama's tools do.
  if (hasPort && !portText.empty()) {
    auto port = parsePort(portText);
    if (!port) {
      return port.error();
    }
    // Replaces the port already in the address: 11434, or the scheme's 80 or 443.
    address.port = *port;
  }
  return std::nullopt;
}

std::optional<std::string> readAddress(std::string_view value, ServerAddress& address) {
  if (std::ranges::any_of(value, isSpace)) {
    return "it contains a space";
  }
  if (const auto separator = value.find("://"); separator != std::string_view::npos) {
    address.scheme = lowered(value.substr(0, separator));
    if (address.scheme == "http") {
      address.port = 80;
    } else if (address.scheme == "https") {
      address.port = 443;
    } else {
      return "only http:// and https:// servers are supported";
    }
    value.remove_prefix(separator + 3);
  }
  // Done before the path is split off, so "host/" has an empty path and BaseUrl() never ends in a
  // slash.
  while (value.ends_with('/')) {
    value.remove_suffix(1);
  }
  const auto slash = value.find('/');
  const std::string_view hostPort = value.substr(0, slash);
  if (slash != std::string_view::npos) {
    address.path = std::string(value.substr(slash));
    if (!validPath(address.path)) {
      return "the path has characters that are not allowed";
    }
  }
  if (hostPort.find('@') != std::string_view::npos) {
    return "user names and passwords are not supported";
  }
  if (hostPort.empty()) {
    return "there is no host name";
  }
  return readHostPort(hostPort, address);
}

} // namespace

std::string ServerAddress::HostPort() const {
  // Only an IPv6 host can hold a colon here, as validHostName refuses one in a name. Brackets keep
  // its colons apart from the port's.
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string ServerAddress::BaseUrl() const {
  return scheme + "://" + HostPort() + path;
}

bool ServerAddress::IsLoopback() const {
  return IsLoopbackHost(host);
}

// The scheme compares exactly because readAddress stores it in lower case.
bool ServerAddress::IsLocalDefault() const {
  return scheme == "http" && port == kDefaultOllamaPort && path.empty() && IsLoopback();
}

bool IsLoopbackHost(std::string_view host) {
  // Hosts in a ServerAddress have no brackets, but a caller may pass one written as in a URL.
  if (host.starts_with('[') && host.ends_with(']')) {
    host = host.substr(1, host.size() - 2);
  }
  std::string name = lowered(host);
  // "localhost." is the same name written fully qualified.
  if (name.ends_with('.') && !name.ends_with("..")) {
    name.pop_back();
  }
  if (name == "localhost" || name.ends_with(".localhost")) {
    return true;
  }
  std::array<unsigned char, 16> bytes{};
  // inet_aton reads the short forms the resolver also accepts ("127.1", "0x7f.1", "2130706433").
  if (in_addr v4{}; inet_aton(name.c_str(), &v4) == 1) {
    // In host byte order the first octet is the top byte: "127.1" becomes 0x7F000001, and shifting
    // by 24 leaves 127.
    const std::uint32_t address = ntohl(v4.s_addr);
    // 0.0.0.0 is where a server listens on every interface; a client reaching it lands here.
    return (address >> 24) == 127 || address == 0;
  }
  if (inet_pton(AF_INET6, name.c_str(), bytes.data()) == 1) {
    const bool zeroPrefix =
        std::all_of(bytes.begin(), bytes.begin() + 10, [](unsigned char b) { return b == 0; });
    const bool loopback = zeroPrefix && std::all_of(bytes.begin() + 10, bytes.begin() + 15,
                                                    [](unsigned char b) { return b == 0; });
    if (loopback && (bytes[15] == 1 || bytes[15] == 0)) {
      return true; // ::1, or :: (every interface)
    }
    // An IPv4 address in IPv6 form.
    return zeroPrefix && bytes[10] == 0xff && bytes[11] == 0xff && bytes[12] == 127;
  }
  return false;
}

std::expected<ServerAddress, std::string> ParseServerAddress(std::string_view value,
                                                             std::string_view source) {
  // Quotes the value as it was given, before trimming, so the user can recognise it.
  const auto fail = [&](const std::string& reason) {
    return std::unexpected(std::string(source) + " " + quoted(value) +
                           " is not a usable model server address: " + reason);
  };
  std::string_view text = value;
  const auto trimmable = [](char c) { return isSpace(c) || c == '"' || c == '\''; };
  while (!text.empty() && trimmable(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && trimmable(text.back())) {
    text.remove_suffix(1);
  }
  if (text.empty()) {
    // Nothing at all is the default; only blanks is a mistake worth saying so.
    if (std::ranges::any_of(value, isSpace)) {
      // A pair of quotes with nothing between them still gives the default; with a blank between
      // them it ends here.
      return fail("it contains only spaces");
    }
    return ServerAddress{};
  }
  ServerAddress address;
  if (auto problem = readAddress(text, address)) {
    return fail(*problem);
  }
  return address;
}

std::expected<ResolvedServer, std::string>
ResolveServerAddress(const std::optional<std::string>& environment, std::string_view preference) {
  // An unusable environment value is an error and does not fall back to the preference, so a
  // mistyped variable cannot quietly select another server.
  if (environment && !environment->empty()) {
    auto address = ParseServerAddress(*environment, kOllamaHostVariable);
    if (!address) {
      return std::unexpected(address.error());
    }
    return ResolvedServer{*address, ServerAddressSource::Environment};
  }
  if (!preference.empty()) {
    auto address = ParseServerAddress(preference, "The saved model server");
    if (!address) {
      return std::unexpected(address.error());
    }
    return ResolvedServer{*address, ServerAddressSource::Preferences};
  }
  return ResolvedServer{};
}

std::optional<std::string> OllamaHostFromEnvironment() {
  if (const char* value = std::getenv(kOllamaHostVariable)) {
    // Copied at once, since a later change to the environment may invalidate getenv's pointer.
    return std::string(value);
  }
  return std::nullopt;
}

} // namespace llm
