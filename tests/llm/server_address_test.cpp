/*
 * Checks how a typed server address becomes a base URL, and which of several configured addresses
 * is used. Most tests are tables run through ParseServerAddress or ResolveServerAddress, comparing
 * either the normalised parts or the reason for a refusal. The last one goes all the way: it
 * resolves an address, hands its base URL to a client and lists the models of a fake server.
 */
#include "llm/ollama_client.h"
#include "llm/server_address.h"
#include "support/fake_ollama.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// One input and its outcome. A null baseUrl switches the row to the refusal checks, where loopback
// is not looked at.
struct AddressCase {
  const char* value;
  const char* baseUrl;  // nullptr: refused
  const char* hostPort; // or, when refused, a part of the reason
  bool loopback = false;
};

TEST(ServerAddressTest, ReadsTheFormsOllamaReads) {
  const AddressCase cases[] = {
      {"", "http://localhost:11434", "localhost:11434", true},
      {"gpu-box", "http://gpu-box:11434", "gpu-box:11434"},
      {"gpu-box:8080", "http://gpu-box:8080", "gpu-box:8080"},
      {"GPU-Box.lan:11434/", "http://GPU-Box.lan:11434", "GPU-Box.lan:11434"},
      {"http://gpu-box", "http://gpu-box:80", "gpu-box:80"},
      {"HTTPS://ollama.example.org", "https://ollama.example.org:443", "ollama.example.org:443"},
      {"https://example.org/ollama/", "https://example.org:443/ollama", "example.org:443"},
      {"gpu-box:", "http://gpu-box:11434", "gpu-box:11434"},
      {"[::1]:11500", "http://[::1]:11500", "[::1]:11500", true},
      {"::1", "http://[::1]:11434", "[::1]:11434", true},
      {"[fe80::1]", "http://[fe80::1]:11434", "[fe80::1]:11434"},
      {"127.0.0.1:11434", "http://127.0.0.1:11434", "127.0.0.1:11434", true},
      {"127.1.2.3", "http://127.1.2.3:11434", "127.1.2.3:11434", true},
      {"0.0.0.0", "http://0.0.0.0:11434", "0.0.0.0:11434", true},
      {"LOCALHOST:9", "http://LOCALHOST:9", "LOCALHOST:9", true},
      {"box.localhost", "http://box.localhost:11434", "box.localhost:11434", true},
      {"10.0.0.7:11434", "http://10.0.0.7:11434", "10.0.0.7:11434"},
      {"128.0.0.1", "http://128.0.0.1:11434", "128.0.0.1:11434"},
      {" 'gpu-box:1234' ", "http://gpu-box:1234", "gpu-box:1234"},
      {"\"localhost\"", "http://localhost:11434", "localhost:11434", true},
      // Refused, with the reason.
      {"::::", nullptr, "not a valid IPv6 address"},
      {"http://", nullptr, "no host name"},
      {" ", nullptr, "only spaces"},
      {"gpu box", nullptr, "contains a space"},
      {"gpu-box:65536", nullptr, "1 to 65535"},
      {"gpu-box:0", nullptr, "1 to 65535"},
      {"gpu-box:http", nullptr, "1 to 65535"},
      {"ftp://gpu-box", nullptr, "only http:// and https://"},
      {"user:secret@gpu-box", nullptr, "user names and passwords"},
      {"[::1", nullptr, "closing bracket"},
      {"[::1]x", nullptr, "after the IPv6 address"},
      {"[gpu-box]:1", nullptr, "not a valid IPv6 address"},
      {":11434", nullptr, "no host name"},
      {"gpu-box/a?b", nullptr, "path"},
      {"gpu_box\x01", nullptr, "host name"},
  };
  for (const auto& c : cases) {
    // The brackets make empty values and stray spaces visible in a failure report.
    SCOPED_TRACE(std::string("value: [") + c.value + "]");
    // The second argument names the setting and opens the error message, so users know which one
    // to correct.
    const auto address = llm::ParseServerAddress(c.value, "OLLAMA_HOST");
    if (c.baseUrl == nullptr) {
      // The streamed BaseUrl() is evaluated only if parsing unexpectedly succeeded, when there is
      // an address to print.
      ASSERT_FALSE(address) << address->BaseUrl();
      EXPECT_THAT(address.error(), StartsWith("OLLAMA_HOST \""));
      EXPECT_THAT(address.error(), HasSubstr(c.hostPort));
      continue;
    }
    ASSERT_TRUE(address) << address.error();
    EXPECT_EQ(address->BaseUrl(), c.baseUrl);
    EXPECT_EQ(address->HostPort(), c.hostPort);
    EXPECT_EQ(address->IsLoopback(), c.loopback);
  }
}

TEST(ServerAddressTest, OnlyPlainHttpOnThisMachinesDefaultPortIsTheLocalDefault) {
  // The spelling does not matter: all four come out as a loopback host on port 11434 over plain
  // HTTP without a path.
  for (const auto* local : {"", "localhost", "127.0.0.1:11434", "[::1]"}) {
    EXPECT_TRUE(llm::ParseServerAddress(local, "x")->IsLocalDefault()) << local;
  }
  // Each value breaks one condition: a remote host, another port, https, and a path after the
  // address.
  for (const auto* other : {"gpu-box", "localhost:8080", "https://localhost:11434", "::1/x"}) {
    EXPECT_FALSE(llm::ParseServerAddress(other, "x")->IsLocalDefault()) << other;
  }
}

// The newline is shown as "?", so a hostile or mistyped value cannot split the message over
// several lines.
TEST(ServerAddressTest, MessageQuotesAControlCharacterSafely) {
  const auto address = llm::ParseServerAddress("a\nb c", "OLLAMA_HOST");
  ASSERT_FALSE(address);
  EXPECT_THAT(address.error(), StartsWith("OLLAMA_HOST \"a?b c\" is not a usable model server"));
}

// An empty environment value counts as unset and lets the preference through. A malformed one does
// not: it is reported as an error even when the preference is usable, so a mistake is never
// silently replaced by another server.
TEST(ServerAddressTest, EnvironmentWinsOverThePreferenceWhichWinsOverTheDefault) {
  using Source = llm::ServerAddressSource;
  struct Case {
    std::optional<std::string> environment;
    const char* preference;
    const char* baseUrl; // nullptr: an error naming `names`
    // Compared only when resolving succeeds; in error rows the start of the message shows which
    // setting was at fault.
    Source source;
    const char* names = "";
  };
  const Case cases[] = {
      {std::nullopt, "", "http://localhost:11434", Source::Default},
      {std::string(), "", "http://localhost:11434", Source::Default},
      {std::nullopt, "pref-box", "http://pref-box:11434", Source::Preferences},
      {std::string(), "pref-box", "http://pref-box:11434", Source::Preferences},
      {std::string("env-box:1"), "pref-box", "http://env-box:1", Source::Environment},
      {std::string("::::"), "pref-box", nullptr, Source::Environment, "OLLAMA_HOST"},
      {std::nullopt, "bad box", nullptr, Source::Preferences, "The saved model server"},
  };
  for (const auto& c : cases) {
    // Shows an unset variable differently from an empty one, since the table has rows for both.
    SCOPED_TRACE(c.environment.value_or("(unset)") + " / " + c.preference);
    const auto resolved = llm::ResolveServerAddress(c.environment, c.preference);
    if (c.baseUrl == nullptr) {
      ASSERT_FALSE(resolved);
      EXPECT_THAT(resolved.error(), StartsWith(c.names));
      continue;
    }
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(resolved->address.BaseUrl(), c.baseUrl);
    EXPECT_EQ(resolved->source, c.source);
  }
}

// The forms a user writes reach a server on a port other than the default.
TEST(ServerAddressTest, FormsReachAServerOnAnotherPort) {
  testing_support::FakeOllama server;
  ASSERT_TRUE(server.listening());
  server.setModelNames({"gemma3:1b"});
  // The port is known only once the fake is running, so the values are built here rather than in a
  // fixed table.
  const std::string port = std::to_string(server.port());
  for (const std::string& value : {"127.0.0.1:" + port, "localhost:" + port,
                                   "http://127.0.0.1:" + port + "/", "'127.0.0.1:" + port + "'"}) {
    SCOPED_TRACE(value);
    const auto resolved = llm::ResolveServerAddress(value, "");
    ASSERT_TRUE(resolved) << resolved.error();
    llm::ClientOptions options;
    // The client receives just the normalised URL, so quotes or a trailing slash left in it would
    // make the request below fail.
    options.baseUrl = resolved->address.BaseUrl();
    options.timeout = std::chrono::seconds(5);
    const auto models = llm::NewOllamaClient("", options)->GetAvailableModels();
    ASSERT_TRUE(models) << models.error();
    EXPECT_EQ(*models, std::vector<std::string>{"gemma3:1b"});
  }
}

} // namespace
