#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace llm {

// The environment variable Ollama's own tools read the server address from.
inline constexpr const char* kOllamaHostVariable = "OLLAMA_HOST";
inline constexpr int kDefaultOllamaPort = 11434;

// A model server address taken apart. `host` is bare (an IPv6 address without brackets).
struct ServerAddress {
  std::string scheme = "http"; // "http" or "https"
  std::string host = "localhost";
  int port = kDefaultOllamaPort;
  std::string path; // "" or "/prefix" without a trailing slash, for servers behind a proxy

  // "http://host:port[/path]", IPv6 hosts in brackets: what the client puts before "/api/...".
  std::string BaseUrl() const;
  // "host:port" ("[::1]:11500"), for showing which server is in use.
  std::string HostPort() const;
  // A name or address that always means this machine (localhost, 127.0.0.0/8, ::1, 0.0.0.0).
  bool IsLoopback() const;
  // The server a fresh installation talks to: plain http on this machine's default port.
  bool IsLocalDefault() const;

  bool operator==(const ServerAddress&) const = default;
};

// Reads an address the way Ollama's tools read OLLAMA_HOST: surrounding spaces and quotes
// dropped; "host", "host:port", "scheme://host[:port][/path]", IPv6 in brackets (or bare without
// a port). Without a scheme the port defaults to 11434; "http://" and "https://" default to 80
// and 443. An empty value is the local default. Anything unusable (no host, a space inside, a
// port outside 1..65535, an unknown scheme, a user name) is an error naming `source`, so a
// half-understood value never sends anything anywhere.
std::expected<ServerAddress, std::string> ParseServerAddress(std::string_view value,
                                                             std::string_view source);

// Where the address in use came from.
enum class ServerAddressSource { Default, Environment, Preferences };

struct ResolvedServer {
  ServerAddress address;
  ServerAddressSource source = ServerAddressSource::Default;
};

// The environment (OLLAMA_HOST, when set and not empty) wins over the address kept in the
// preferences, which wins over the local default. `environment` is the variable's value as read
// (std::nullopt when unset), injected so tests need not touch the process environment.
std::expected<ResolvedServer, std::string>
ResolveServerAddress(const std::optional<std::string>& environment, std::string_view preference);

// The current value of OLLAMA_HOST, std::nullopt when unset.
std::optional<std::string> OllamaHostFromEnvironment();

// True for names and literal addresses that always mean this machine.
bool IsLoopbackHost(std::string_view host);

} // namespace llm
