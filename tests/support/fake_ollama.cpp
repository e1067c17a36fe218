#include "support/fake_ollama.h"

#include "platform/json_text.h"

#include <httplib.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string_view>

namespace testing_support {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kTextType = "text/plain; charset=utf-8";

std::string lowered(std::string_view text) {
  std::string result(text);
  // The lambda takes unsigned char because std::tolower is undefined for the negative values a
  // plain char can hold.
  std::ranges::transform(result, result.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // Comparing the sizes first avoids making two lowered copies for texts that cannot match.
  return a.size() == b.size() && lowered(a) == lowered(b);
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Text of white space alone must leave here: substr would throw for a start of npos.
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Callers paste the result straight after a colon or bracket, so the surrounding quotes have to
// come with it.
std::string jsonString(std::string_view text) {
  std::string out;
  platform::AppendJsonString(out, text);
  return out;
}

std::string errorBody(std::string_view message) {
  return "{\"error\":" + jsonString(message) + "}";
}

// Returns nothing, which lets handlers write "return answerError(...)" and leave in one statement.
void answerError(httplib::Response& response, int status, std::string_view message) {
  response.status = status;
  response.set_content(errorBody(message), kJsonType);
}

// The time in the server's answer style: UTC, nanoseconds with trailing zeros dropped, "Z".
std::string createdAt() {
  // Flooring to whole seconds leaves a remainder between 0 and 999999999 nanoseconds, which is
  // what the nine-digit fraction below has room for.
  const auto now = std::chrono::system_clock::now();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds).count();
  const std::time_t time = std::chrono::system_clock::to_time_t(seconds);
  std::tm utc{};
  gmtime_r(&time, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string result = stamp;
  // A whole second gets no fraction at all. Otherwise at least one digit is not zero, so the
  // trimming loop stops before the point: 120000000 becomes ".120000000" and then ".12".
  if (nanos != 0) {
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanos));
    std::string digits = fraction;
    while (digits.back() == '0') {
      digits.pop_back();
    }
    result += digits;
  }
  return result + "Z";
}

// "model:tag" with the default tag and namespace filled in, lower case: how names are matched.
std::string canonicalName(std::string_view name) {
  std::string result = lowered(trimmed(name));
  // The order matters, as each prefix is tried once: "registry.ollama.ai/library/llava" loses the
  // host, then "library/", and ends as "llava:latest".
  for (std::string_view prefix : {"registry.ollama.ai/", "library/"}) {
    if (result.starts_with(prefix)) {
      result.erase(0, prefix.size());
    }
  }
  // Only a colon after the last slash starts a tag. In "localhost:5000/me/x" the colon belongs to
  // the host, so ":latest" is still added.
  const auto slash = result.rfind('/');
  if (result.find(':', slash == std::string::npos ? 0 : slash) == std::string::npos) {
    result += ":latest";
  }
  return result;
}

// Names are host/namespace/model:tag parts of letters, digits, "_", "." and "-".
bool validModelName(std::string_view name) {
  const std::string text = trimmed(name);
  // The tag is looked for after the last slash only. A colon in an earlier part stays in the path
  // and fails the character check of that part.
  const auto slash = text.rfind('/');
  const auto colon = text.find(':', slash == std::string::npos ? 0 : slash);
  std::string_view path(text);
  if (colon != std::string::npos) {
    const std::string_view tag = std::string_view(text).substr(colon + 1);
    if (tag.empty()) {
      return false;
    }
    path = path.substr(0, colon);
    if (!std::ranges::all_of(tag, [](unsigned char c) {
          return std::isalnum(c) || c == '_' || c == '.' || c == '-';
        })) {
      return false;
    }
  }
  std::size_t start = 0;
  // The loop also runs when start equals the size, so an empty name, or the end of "me/" after its
  // slash, yields one empty part and is refused.
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || !std::isalnum(static_cast<unsigned char>(part.front())) ||
        !std::ranges::all_of(part, [](unsigned char c) {
          return std::isalnum(c) || c == '_' || c == '.' || c == '-';
        })) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

// Matches anywhere in the name, so "me/llava-phi3:latest" counts too. Only setModelNames guesses
// this way; setModels takes the flag from its caller.
bool visionFamily(std::string_view name) {
  const std::string text = lowered(name);
  for (std::string_view family : {"llava", "llama3.2-vision", "moondream", "minicpm-v"}) {
    if (text.find(family) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The JSON kind the way the server's decoder names it in its messages.
std::string goKind(const Json& value) {
  if (value.is_string()) {
    return "string";
  }
  if (value.is_number()) {
    return "number";
  }
  if (value.is_boolean()) {
    return "bool";
  }
  if (value.is_array()) {
    return "array";
  }
  return "object";
}

std::string fieldTypeError(const Json& value, std::string_view field, std::string_view goType,
                           std::string_view request = "GenerateRequest") {
  return "json: cannot unmarshal " + goKind(value) + " into Go struct field " +
         std::string(request) + "." + std::string(field) + " of type " + std::string(goType);
}

// Standard Base64 with padding required and CR/LF ignored. The error offset follows the
// server's decoder: the offending character, or the start of an unfinished final group.
std::optional<std::string> decodeBase64(std::string_view text, std::string& out,
                                        std::size_t& errorOffset) {
  // Built once, on first use, and thread-safe as a static local, which matters because several
  // handler threads may decode at once. -1 marks a byte outside the alphabet.
  static const std::array<int, 256> table = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
      t[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    }
    return t;
  }();
  // Empty text is no error and decodes to an empty image; answerGenerate turns that down later,
  // when the model has vision.
  out.clear();
  std::array<int, 4> group{};
  // Counts the places taken in the current group of four, padding included. A full group without
  // padding sets it back to 0, while a padded one leaves it at 4, so nothing more can follow.
  std::size_t filled = 0;
  std::size_t groupStart = 0;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      continue;
    }
    // Line breaks were skipped above, so this is the position of the group's first real character,
    // which an unfinished group reports as its error.
    if (filled == 0) {
      groupStart = i;
    }
    if (padding > 0) {
      // Only a second "=" may follow a first one, and nothing after the group.
      if (c != '=' || filled != 3 || padding != 1) {
        errorOffset = i;
        return std::nullopt;
      }
      ++padding;
      filled = 4;
      continue;
    }
    if (c == '=') {
      // One character holds just 6 bits, too few for a byte, so padding needs at least two
      // characters before it.
      if (filled < 2) {
        errorOffset = i;
        return std::nullopt;
      }
      padding = 1;
      // After three characters a single "=" completes the group. After two, filled becomes 3 and
      // the check above waits for a second "=".
      if (filled == 3) {
        filled = 4;
      } else {
        filled = 3;
      }
      continue;
    }
    const int value = table[static_cast<unsigned char>(c)];
    if (value < 0 || filled == 4) {
      errorOffset = i;
      return std::nullopt;
    }
    group[filled++] = value;
    // Four 6-bit values make three bytes: "TWFu" is 19, 22, 5, 46 and gives 77, 97, 110, which is
    // "Man".
    if (filled == 4 && padding == 0) {
      out += static_cast<char>((group[0] << 2) | (group[1] >> 4));
      out += static_cast<char>(((group[1] & 0xF) << 4) | (group[2] >> 2));
      out += static_cast<char>(((group[2] & 0x3) << 6) | group[3]);
      filled = 0;
    }
  }
  if (padding > 0) {
    // Padding has begun but the group is not full, as in "TQ=". The fault is then the end of the
    // text, not a character in it.
    if (filled != 4) {
      errorOffset = text.size();
      return std::nullopt;
    }
    // A padded group gives one byte for two characters and two for three: "TQ==" is "M", "TWE=" is
    // "Ma".
    out += static_cast<char>((group[0] << 2) | (group[1] >> 4));
    if (padding == 1) {
      out += static_cast<char>(((group[1] & 0xF) << 4) | (group[2] >> 2));
    }
    return out;
  }
  // Text that stops inside a group without padding is refused at that group's start: for "TWFuTQ"
  // the offset is 4.
  if (filled != 0) {
    errorOffset = groupStart;
    return std::nullopt;
  }
  return out;
}

// Looks at the leading signature only, so an image that is damaged further on still counts as
// known.
bool knownImageFormat(std::string_view bytes) {
  return bytes.starts_with("\x89PNG") || bytes.starts_with("\xFF\xD8\xFF") ||
         bytes.starts_with("BM") || bytes.starts_with("GIF8") ||
         (bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP");
}

// The message the server's JSON decoder gives for a syntax error at `offset` (0-based).
std::string syntaxError(std::string_view body, std::size_t offset) {
  // An offset at or past the end means the body broke off, so there is no character to name.
  if (offset >= body.size()) {
    return "unexpected EOF";
  }
  std::string character(1, body[offset]);
  return "invalid character '" + character + "' looking for beginning of value";
}

bool allowedHost(std::string host) {
  // An IPv6 host comes in brackets and has colons of its own, so "[::1]:11434" is cut at the
  // bracket. Other hosts are cut at their last colon, which removes the port.
  if (host.starts_with('[')) {
    host = host.substr(1, host.find(']') - 1);
  } else if (const auto colon = host.rfind(':'); colon != std::string::npos) {
    host.erase(colon);
  }
  host = lowered(host);
  // The buffer starts zeroed and gethostname is given one byte less, so the name ends in a zero
  // even if it was truncated.
  char ownName[256] = {};
  gethostname(ownName, sizeof ownName - 1);
  // A request without a Host header arrives here as an empty string and is let through. The
  // address baseUrl hands out passes by its "127." prefix.
  return host.empty() || host == "localhost" || host == "::1" || host.starts_with("127.") ||
         host == "0.0.0.0" || host.starts_with("10.") || host.starts_with("192.168.") ||
         host.ends_with(".localhost") || host.ends_with(".local") || host.ends_with(".internal") ||
         host == lowered(ownName);
}

// Runs with the server's mutex held, so it only sets the answer up. The provider runs later
// without the lock and therefore owns a copy of the body.
void applyCanned(const CannedAnswer& answer, httplib::Response& response) {
  response.status = answer.status;
  const std::size_t total = answer.body.size() * answer.repeat;
  // Besides covering the plain empty answer, this keeps the provider from computing a remainder by
  // a body size of zero.
  if (total == 0) {
    response.set_header("Content-Type", answer.contentType);
    return;
  }
  if (!answer.cutShort && answer.repeat == 1) {
    response.set_content(answer.body, answer.contentType);
    return;
  }
  // The full length is announced, but a cut answer stops at half of it. A body of 10 bytes
  // repeated 3 times announces 30 and is served as 10 bytes, then 5, after which offset 15 ends
  // it.
  const std::size_t limit = answer.cutShort ? std::max<std::size_t>(1, total / 2) : total;
  response.set_content_provider(
      total, answer.contentType,
      [body = answer.body, limit](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        if (offset >= limit) {
          return false; // drops the connection before the announced length
        }
        // Repeats are made by wrapping the offset, so a huge answer needs memory for one body
        // only. A single write never runs past the body's end.
        const std::size_t position = offset % body.size();
        const std::size_t count =
            std::min({length, body.size() - position, limit - offset, std::size_t{1} << 16});
        return sink.write(body.data() + position, count);
      });
}

// The two values that the model list and the model details both report, derived in one place so
// that the two answers agree.
struct ModelDescription {
  std::string family;
  std::string parameterSize;
};

// Derives plausible details from the name alone. "qwen2.5:0.5b" gives "qwen2" and "0.5B";
// "me/llama3.2-vision:11b" with vision first yields "llama3", then "llama", and "11B".
ModelDescription describeModel(const std::string& name, bool vision) {
  std::string base = lowered(name.substr(0, name.find(':')));
  base = base.substr(base.rfind('/') == std::string::npos ? 0 : base.rfind('/') + 1);
  std::string family;
  // The family is the leading run of letters and the digits 2 and 3, so "phi4" becomes "phi" and
  // "llama3.2" stops at the point.
  for (char c : base) {
    if (!std::isalpha(static_cast<unsigned char>(c)) && c != '3' && c != '2') {
      break;
    }
    family += c;
  }
  if (vision && family != "gemma3") {
    family = "llama";
  }
  // Kept when the tag does not look like a size, such as "latest" or "7b-instruct"; a size has to
  // start with a digit and end in "b".
  std::string size = "7B";
  if (const auto colon = name.find(':'); colon != std::string::npos) {
    const std::string tag = lowered(name.substr(colon + 1));
    if (!tag.empty() && std::isdigit(static_cast<unsigned char>(tag.front())) &&
        tag.ends_with('b')) {
      size = tag;
      size.back() = 'B';
    }
  }
  // A name that starts with some other character leaves the family empty, which would make odd
  // keys in showBody, so it falls back to "llama".
  return {family.empty() ? "llama" : family, size};
}

std::string tagsBody(const std::vector<FakeModel>& models) {
  std::string body = "{\"models\":[";
  for (std::size_t i = 0; i < models.size(); ++i) {
    const auto& model = models[i];
    const auto description = describeModel(model.name, model.vision);
    // Digest and size come from a hash of the name, so a model keeps the same values in each
    // listing during a run, and different names normally differ.
    const std::size_t hash = std::hash<std::string>{}(model.name);
    // Four groups of 16 hex digits and the closing zero.
    char digest[65];
    std::snprintf(digest, sizeof digest, "%016zx%016zx%016zx%016zx", hash, hash ^ 0x5a5a5a5aU,
                  ~hash, hash * 31);
    // The first model gets day 28 and each later one a day less, so the list runs from newest to
    // oldest. The cap of 27 keeps the day at 1 for the 28th model and beyond, so the date stays
    // valid.
    char modified[48];
    std::snprintf(modified, sizeof modified, "2026-03-%02dT10:15:04.123456789+01:00",
                  static_cast<int>(28 - std::min<std::size_t>(i, 27)));
    if (i > 0) {
      body += ',';
    }
    // The size lies between 1000000000 and 4999999999 bytes, so it can exceed what 32 bits hold.
    body += "{\"name\":" + jsonString(model.name) + ",\"model\":" + jsonString(model.name) +
            ",\"modified_at\":\"" + modified +
            "\",\"size\":" + std::to_string(1000000000 + hash % 4000000000) + ",\"digest\":\"" +
            digest + "\",\"details\":{\"parent_model\":\"\",\"format\":\"gguf\",\"family\":" +
            jsonString(description.family) + ",\"families\":" +
            (model.vision ? "[" + jsonString(description.family) + ",\"clip\"]"
                          : "[" + jsonString(description.family) + "]") +
            ",\"parameter_size\":" + jsonString(description.parameterSize) +
            ",\"quantization_level\":\"Q4_0\"}}";
  }
  return body + "]}";
}

// The model stops after num_predict tokens (a token here is one space-delimited word, as the
// stream sends them) and says so; a negative limit, or none, lets it finish.
std::pair<std::string, std::string_view> limitTokens(const std::string& text,
                                                     std::optional<std::int64_t> numPredict) {
  // A limit of zero is treated as no limit too. The reason returned is a view of a string literal,
  // so the streaming provider may keep it long after this call.
  if (!numPredict || *numPredict <= 0) {
    return {text, "stop"};
  }
  std::size_t end = 0;
  // Each round moves end past one word and its space. "Answer from llama3." with a limit of 2 goes
  // to 7, then 12, and returns "Answer from " with "length".
  for (std::int64_t token = 0; token < *numPredict; ++token) {
    if (end >= text.size()) {
      return {text, "stop"};
    }
    const auto space = text.find(' ', end);
    end = space == std::string::npos ? text.size() : space + 1;
  }
  // A limit equal to the number of words reaches the end of the text and still reports "stop",
  // since nothing was cut.
  return end >= text.size()
             ? std::pair<std::string, std::string_view>{text, "stop"}
             : std::pair<std::string, std::string_view>{text.substr(0, end), "length"};
}

// Used when no responder is set. Images sent to a model without vision are not an error: they get
// a normal answer that declines them.
std::string defaultAnswer(const GenerateCall& call) {
  if (!call.images.empty() && !call.vision) {
    return "I'm sorry, but I can't see images. I can only read the text you send me.";
  }
  return "Answer from " + call.model + ".";
}

// The answer object in the server's member order.
std::string answerObject(const std::string& model, std::string_view text, bool done,
                         std::string_view doneReason, bool metrics) {
  std::string body = "{\"model\":" + jsonString(model) + ",\"created_at\":\"" + createdAt() +
                     "\",\"response\":" + jsonString(text) +
                     ",\"done\":" + (done ? "true" : "false");
  // The pieces of a stream pass an empty reason, and then the member is left out altogether rather
  // than sent empty.
  if (!doneReason.empty()) {
    body += ",\"done_reason\":" + jsonString(doneReason);
  }
  // Fixed numbers, unrelated to the text or to the time taken, so a test can compare them exactly.
  if (metrics) {
    body += ",\"context\":[128006,882,128007,271,3923],\"total_duration\":5043500667,"
            "\"load_duration\":5025959,\"prompt_eval_count\":26,\"prompt_eval_duration\":325953000,"
            "\"eval_count\":290,\"eval_duration\":4709213000";
  }
  return body + "}";
}

// /api/chat's answer: the text inside an assistant message, and done_reason before done (the
// order of the server's ChatResponse); chat answers carry no context.
std::string chatObject(const std::string& model, std::string_view text, bool done,
                       std::string_view doneReason, bool metrics) {
  std::string body = "{\"model\":" + jsonString(model) + ",\"created_at\":\"" + createdAt() +
                     "\",\"message\":{\"role\":\"assistant\",\"content\":" + jsonString(text) + "}";
  if (!doneReason.empty()) {
    body += ",\"done_reason\":" + jsonString(doneReason);
  }
  body += std::string(",\"done\":") + (done ? "true" : "false");
  if (metrics) {
    body += ",\"total_duration\":5043500667,\"load_duration\":5025959,\"prompt_eval_count\":26,"
            "\"prompt_eval_duration\":325953000,\"eval_count\":290,\"eval_duration\":4709213000";
  }
  return body + "}";
}

// The one place where the two endpoints' shapes part, which lets whole and streamed answers share
// the rest of their code.
std::string answerShape(bool chat, const std::string& model, std::string_view text, bool done,
                        std::string_view doneReason, bool metrics) {
  return chat ? chatObject(model, text, done, doneReason, metrics)
              : answerObject(model, text, done, doneReason, metrics);
}

// Ports come in network byte order, hence ntohs. Other address families give -1, which equals no
// real port.
int portOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  return -1;
}

// The server's own socket of a connection, found by its two ports. httplib does not hand it to
// handlers, and the double must see a client leave while it is not writing.
int serverSocket(int localPort, int remotePort) {
  std::error_code ignored;
  // With the error code passed in, a directory that cannot be opened gives an empty range instead
  // of an exception, and the search ends with -1.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) {
      continue;
    }
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    // Both ports must match in this order. A client in the same process holds the other end of the
    // connection with the two ports swapped, and would be watched by mistake otherwise. The
    // listening socket has no peer and drops out at getpeername.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 &&
        portOf(local) == localPort && portOf(peer) == remotePort) {
      return fd;
    }
  }
  return -1;
}

// An unknown socket counts as still connected, so a failed lookup only means that a leaving client
// is noticed later, when a write fails.
bool peerClosed(int fd) {
  if (fd < 0) {
    return false;
  }
  // The timeout of 0 makes this a look without waiting, so it can run with the mutex held. Unread
  // data does not count, as POLLIN is not asked for; POLLHUP and POLLERR are reported unasked.
  pollfd entry{fd, POLLRDHUP, 0};
  return poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

constexpr std::string_view kRunnerStopped =
    "model runner has unexpectedly stopped, this may be due to resource limitations or an "
    "internal error, check ollama server logs for details";

} // namespace

// For the /api/pull answer in its own file: the same name rules and error shape.
std::string fakeCanonicalName(std::string_view name) {
  return canonicalName(name);
}
bool fakeValidModelName(std::string_view name) {
  return validModelName(name);
}
std::string fakeErrorBody(std::string_view message) {
  return errorBody(message);
}

// Stands for one request being answered, and is counted in active_ from construction to
// destruction. The handler and a streaming provider share it, so a stream stays counted until
// httplib lets go of the provider. The socket is only watched here, not owned or closed.
struct FakeOllama::Connection {
  FakeOllama* owner;
  int fd = -1;
  // Set at the first sign that the client left, so that one connection is counted once.
  bool gone = false;
  Connection(FakeOllama* owner, int fd) : owner(owner), fd(fd) {
    std::lock_guard lock(owner->mutex_);
    ++owner->active_;
  }
  ~Connection() {
    {
      // The destructor takes the mutex itself, so the last shared pointer must not be dropped
      // while the same thread holds it.
      std::lock_guard lock(owner->mutex_);
      --owner->active_;
    }
    owner->changed_.notify_all();
  }
  // A copy would lower the count a second time when destroyed.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
};

// Header names are compared without regard to case and the first match wins. A missing header and
// an empty one both give an empty string.
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) {
      return value;
    }
  }
  return {};
}

FakeOllama::FakeOllama(int port) : server_(std::make_unique<httplib::Server>()) {
  // One handler takes each path and the methods registered below, so that recording, holding, 404
  // and 405 are decided in one place rather than by httplib.
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    handle(request, response);
  };
  server_->Get(".*", handler); // HEAD too
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  server_->Patch(".*", handler);
  server_->Options(".*", handler);
  // Address reuse only: sharing the port with another listener (SO_REUSEPORT, httplib's
  // default) would let a test talk to whatever else holds it.
  server_->set_socket_options([](int socket) {
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else if (server_->bind_to_port("127.0.0.1", port)) {
    port_ = port;
  }
  // Binding failed: port_ is left at 0 as the sign of it, and no thread starts, which the
  // destructor allows for.
  if (port_ <= 0) {
    port_ = 0;
    return;
  }
  // The socket is already bound, so the port is known before the thread runs.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits at most 500 times 2 ms, about a second, so that the object is ready when the constructor
  // returns and a stop soon afterwards finds a running server.
  for (int i = 0; i < 500 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

FakeOllama::~FakeOllama() {
  {
    std::lock_guard lock(mutex_);
    // Has to come before the server is stopped: handlers held by a hang or delay leave only when
    // they see this flag, and stopping waits for them to finish.
    stopping_ = true;
    hang_ = false;
  }
  changed_.notify_all();
  server_->stop();
  // Nothing to join when binding failed. Otherwise the join makes sure that no handler still uses
  // this object's members.
  if (thread_.joinable()) {
    thread_.join();
  }
}

std::string FakeOllama::baseUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeOllama::setModels(std::vector<FakeModel> models) {
  std::lock_guard lock(mutex_);
  models_ = std::move(models);
}

void FakeOllama::setModelNames(const std::vector<std::string>& names) {
  std::vector<FakeModel> models;
  for (const auto& name : names) {
    models.push_back({name, visionFamily(name)});
  }
  // The list is complete before this call, which takes the mutex itself; it must not be held here.
  setModels(std::move(models));
}

// An empty function brings the default answer back. The responder is called without the mutex, so
// it may use this object, and several handler threads may be in it at once.
void FakeOllama::setResponder(std::function<std::string(const GenerateCall&)> responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

// The path must match exactly. Canned answers are looked up before routing, so they apply to each
// method and also to paths that would be 404, but hang, delay and the Host check still come first.
void FakeOllama::setCannedAnswer(const std::string& path, std::optional<CannedAnswer> answer) {
  std::lock_guard lock(mutex_);
  if (answer) {
    canned_[path] = std::move(*answer);
  } else {
    canned_.erase(path);
  }
}

void FakeOllama::setDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

// An empty path holds all requests; a given one holds only requests for that path and lets the
// rest go on.
void FakeOllama::setHang(bool hang, std::string onlyPath) {
  {
    std::lock_guard lock(mutex_);
    hang_ = hang;
    hangPath_ = std::move(onlyPath);
  }
  // Wakes held requests at once so they test the new setting, instead of at the end of their
  // current slice.
  changed_.notify_all();
}

// Returns a copy, as handlers may add to the list while the caller reads.
std::vector<RecordedRequest> FakeOllama::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeOllama::requestCount(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::ranges::count_if(
      requests_, [&](const RecordedRequest& request) { return request.path == path; }));
}

// The count is a total since construction or the last clear, not a number of further requests.
// Requests are recorded before they are held, so a hanging one is seen too.
bool FakeOllama::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void FakeOllama::clearRequests() {
  std::lock_guard lock(mutex_);
  // Clears the records only; the count of disconnects goes on.
  requests_.clear();
}

void FakeOllama::setStreamOptions(StreamOptions options) {
  std::lock_guard lock(mutex_);
  // A stream copies the options when it starts, so a change affects later answers and not one
  // under way.
  streamOptions_ = options;
}

std::size_t FakeOllama::clientDisconnects() const {
  std::lock_guard lock(mutex_);
  return disconnects_;
}

// Counts from construction on, so a test that expects one more has to add to the number it read
// before.
bool FakeOllama::waitForClientDisconnects(std::size_t count,
                                          std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return disconnects_ >= count; });
}

std::optional<std::chrono::steady_clock::time_point> FakeOllama::lastClientDisconnect() const {
  std::lock_guard lock(mutex_);
  return lastDisconnect_;
}

std::size_t FakeOllama::activeRequests() const {
  std::lock_guard lock(mutex_);
  return active_;
}

// Called with mutex_ held.
void FakeOllama::noteDisconnect(Connection& connection) {
  // Both a wait and a failed write can notice the same departure, and only the first is counted
  // and timed.
  if (!connection.gone) {
    connection.gone = true;
    ++disconnects_;
    lastDisconnect_ = std::chrono::steady_clock::now();
    changed_.notify_all();
  }
}

// Sleeps until ready() holds, the time is up, the client leaves or the server stops. The first two
// return true, the others false, so callers go on only with true. The lock must be held on entry;
// it is released while sleeping and held again on return. Without a duration there is no time
// limit.
bool FakeOllama::waitWatching(std::unique_lock<std::mutex>& lock, Connection& connection,
                              std::optional<std::chrono::milliseconds> duration,
                              const std::function<bool()>& ready) {
  // Short slices: a closed connection raises no event the condition variable could hear.
  constexpr auto kSlice = std::chrono::milliseconds(5);
  const auto deadline = duration ? std::chrono::steady_clock::now() + *duration
                                 : std::chrono::steady_clock::time_point::max();
  // ready() is tested before the socket, so a request that need not wait goes through without a
  // look at the connection.
  while (!stopping_ && !ready()) {
    if (peerClosed(connection.fd)) {
      noteDisconnect(connection);
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      break;
    }
    // The last slice is shortened to the time left: a 12 ms wait sleeps about 5, 5 and 2 ms.
    changed_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(kSlice, deadline - now));
  }
  return !stopping_;
}

// First waits out a hang, then the delay, so the delay starts counting only when the hang ends.
// False means that no answer should be given.
bool FakeOllama::holdBeforeAnswer(Connection& connection, const std::string& path) {
  std::unique_lock lock(mutex_);
  if (!waitWatching(lock, connection, std::nullopt,
                    [&] { return !hang_ || (!hangPath_.empty() && hangPath_ != path); })) {
    return false;
  }
  // The condition never holds, so the whole delay passes unless the client leaves or the server
  // stops.
  if (delay_.count() > 0 && !waitWatching(lock, connection, delay_, [] { return false; })) {
    return false;
  }
  return !stopping_;
}

void FakeOllama::handle(const httplib::Request& request, httplib::Response& response) {
  {
    std::lock_guard lock(mutex_);
    // Recorded before any check, so tests also see requests that are held, refused or answered
    // with an error.
    RecordedRequest record{request.method, request.path, request.body, {}};
    for (const auto& [name, value] : request.headers) {
      // httplib adds a few bookkeeping entries of its own; keep what came over the wire.
      if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
          name != "LOCAL_PORT") {
        record.headers.emplace(name, value);
      }
    }
    requests_.push_back(std::move(record));
  }
  changed_.notify_all();

  // Shared ownership is needed because a streamed answer goes on after this function has returned.
  const auto connection =
      std::make_shared<Connection>(this, serverSocket(request.local_port, request.remote_port));
  if (!holdBeforeAnswer(*connection, request.path)) {
    response.status = connection->gone ? 499 : 503; // nobody reads it once the client has gone
    return;
  }
  if (!allowedHost(request.get_header_value("Host"))) {
    response.status = 403;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // The lock stays held while the answer is set up, since the entry found could otherwise be
    // replaced or erased by a test.
    if (const auto canned = canned_.find(request.path); canned != canned_.end()) {
      applyCanned(canned->second, response);
      return;
    }
  }

  const bool readMethod = request.method == "GET" || request.method == "HEAD";
  // Returns nothing, so the branches below can refuse a method and leave in one statement. The
  // Allow header lists what the path takes.
  const auto notAllowed = [&](const char* allow) {
    response.status = 405;
    response.set_header("Allow", allow);
    response.set_content("405 method not allowed", "text/plain");
  };
  if (request.path == "/") {
    if (!readMethod) {
      return notAllowed("HEAD, GET");
    }
    response.status = 200;
    response.set_content("Ollama is running", kTextType);
  } else if (request.path == "/api/tags") {
    if (!readMethod) {
      return notAllowed("HEAD, GET");
    }
    answerTags(request, response);
  } else if (request.path == "/api/generate" || request.path == "/api/chat") {
    if (request.method != "POST") {
      return notAllowed("POST");
    }
    answerGenerate(request, response, connection);
  } else if (request.path == "/api/show") {
    if (request.method != "POST") {
      return notAllowed("POST");
    }
    answerShow(request, response);
  } else if (request.path == "/api/pull") {
    if (request.method != "POST") {
      return notAllowed("POST");
    }
    answerPull(request, response, connection);
  } else if (request.path == "/api/tags/" || request.path == "/api/generate/" ||
             request.path == "/api/chat/" || request.path == "/api/show/") {
    // A 307 makes the client repeat the same method and body, which a POST needs; a GET gets the
    // plain 301.
    response.status = request.method == "GET" ? 301 : 307;
    response.set_header("Location", request.path.substr(0, request.path.size() - 1));
  } else {
    response.status = 404;
    response.set_content("404 page not found", "text/plain");
  }
}

namespace {

// What the server knows of one model: Go's encoder writes the model_info map with its keys
// sorted, and "capabilities" after it.
std::string showBody(const FakeModel& model, bool withCapabilities) {
  const auto description = describeModel(model.name, model.vision);
  const std::string& family = description.family;
  Json info = Json::object();
  std::map<std::string, Json> sorted{
      {"general.architecture", family},
      {"general.file_type", 2},
      {"general.parameter_count", 6738415616},
      {"general.quantization_version", 2},
      {family + ".attention.head_count", 32},
      {family + ".block_count", 32},
      {family + ".context_length", model.contextLength},
      {family + ".embedding_length", 4096},
      {"tokenizer.ggml.model", "llama"},
  };
  // The ordered Json type keeps members as they were inserted, so filling it from the map carries
  // the sorted order over. The family's place varies with its name, which a list written by hand
  // would get wrong.
  for (auto& [key, value] : sorted) {
    info[key] = std::move(value);
  }
  // Json::array spells out that a list is meant, as a braced single value could be taken for the
  // value itself.
  Json details = {
      {"parent_model", ""},
      {"format", "gguf"},
      {"family", family},
      {"families", model.vision ? Json::array({family, "clip"}) : Json::array({family})},
      {"parameter_size", description.parameterSize},
      {"quantization_level", "Q4_0"}};
  Json body = {{"license", "LLAMA 2 COMMUNITY LICENSE AGREEMENT"},
               {"modelfile", "# Modelfile generated by \"ollama show\"\nFROM " + model.name + "\n"},
               {"parameters", "stop                           \"</s>\""},
               {"template", "[INST] {{ .System }} {{ .Prompt }} [/INST]"},
               {"details", std::move(details)},
               {"model_info", std::move(info)},
               {"capabilities",
                model.vision ? Json::array({"completion", "vision"}) : Json::array({"completion"})},
               {"modified_at", "2026-03-28T10:15:04.123456789+01:00"}};
  // Servers before 0.6.4 have no "capabilities" member.
  if (!withCapabilities) {
    body.erase("capabilities");
  }
  std::string text = body.dump();
  // Go escapes these inside strings.
  for (const auto& [raw, escaped] : {std::pair<std::string_view, std::string_view>{"<", "\\u003c"},
                                     {">", "\\u003e"},
                                     {"&", "\\u0026"}}) {
    for (auto at = text.find(raw); at != std::string::npos; at = text.find(raw, at)) {
      text.replace(at, raw.size(), escaped);
      at += escaped.size();
    }
  }
  return text;
}

} // namespace

// The checks run from the body inward: empty, not JSON, not an object, wrong member type, no name,
// bad name, unknown model. The first that fails decides the answer.
void FakeOllama::answerShow(const httplib::Request& request, httplib::Response& response) {
  const std::string& body = request.body;
  if (trimmed(body).empty()) {
    return answerError(response, 400, "missing request body");
  }
  Json document;
  try {
    std::istringstream stream(body);
    stream >> document;
  } catch (const Json::parse_error& error) {
    // The parser counts bytes from 1 and syntaxError from 0; the test for 0 keeps the subtraction
    // from wrapping round.
    return answerError(response, 400, syntaxError(body, error.byte == 0 ? 0 : error.byte - 1));
  }
  if (!document.is_object()) {
    return answerError(response, 400,
                       "json: cannot unmarshal " + goKind(document) +
                           " into Go value of type api.ShowRequest");
  }
  // "name" is the older spelling; "model" wins when both are there.
  std::string name;
  for (const char* member : {"name", "model"}) {
    if (const auto it = document.find(member); it != document.end() && !it->is_null()) {
      if (!it->is_string()) {
        return answerError(response, 400, fieldTypeError(*it, member, "string", "ShowRequest"));
      }
      // An empty member does not overwrite, so an empty "model" beside a "name" of "llava" still
      // asks for llava.
      if (!it->get<std::string>().empty()) {
        name = it->get<std::string>();
      }
    }
  }
  if (name.empty()) {
    return answerError(response, 400, "model is required");
  }
  if (!validModelName(name)) {
    return answerError(response, 400, "invalid model name");
  }
  // Held until the body is built, because found points into models_, which setModels may replace
  // at any moment.
  std::lock_guard lock(mutex_);
  const auto found = std::ranges::find_if(models_, [&](const FakeModel& candidate) {
    // Both names are brought to the same form, so "LLaVA" finds "llava:latest". The error below
    // repeats the name as the client wrote it.
    return canonicalName(candidate.name) == canonicalName(name);
  });
  if (found == models_.end()) {
    return answerError(response, 404, "model '" + name + "' not found");
  }
  response.status = 200;
  response.set_content(showBody(*found, showCapabilities_), kJsonType);
}

void FakeOllama::answerTags(const httplib::Request&, httplib::Response& response) {
  std::lock_guard lock(mutex_);
  response.status = 200;
  response.set_content(tagsBody(models_), kJsonType);
}

void FakeOllama::setShowCapabilities(bool on) {
  std::lock_guard lock(mutex_);
  showCapabilities_ = on;
}

// Answers both /api/generate and /api/chat. Members are decoded first, then the model is looked
// up, options are checked, and a request without a prompt is served as a load; after that come
// image checks and the responder. This order settles which error a request with several problems
// gets.
void FakeOllama::answerGenerate(const httplib::Request& request, httplib::Response& response,
                                const std::shared_ptr<Connection>& connection) {
  const std::string& body = request.body;
  if (trimmed(body).empty()) {
    return answerError(response, 400, "missing request body");
  }
  Json document;
  {
    // Only the first JSON value counts; whatever follows it is ignored.
    std::istringstream stream(body);
    try {
      stream >> document;
    } catch (const Json::parse_error& error) {
      const std::size_t offset = error.byte == 0 ? 0 : error.byte - 1;
      return answerError(response, 400, syntaxError(body, offset));
    }
  }
  // A body of null counts as an empty object, so it goes on and fails for want of a model.
  if (document.is_null()) {
    document = Json::object();
  }
  const bool chat = request.path == "/api/chat";
  const std::string_view requestType = chat ? "ChatRequest" : "GenerateRequest";
  if (!document.is_object()) {
    return answerError(response, 400,
                       "json: cannot unmarshal " + goKind(document) +
                           " into Go value of type api." + std::string(requestType));
  }

  GenerateCall call;
  call.chat = chat;
  std::optional<std::string> model;
  // Streaming is the default; only an explicit false gives a single object.
  bool stream = true;
  bool keepAliveZero = false;
  // Points into document, which lives until the function returns.
  const Json* options = nullptr;
  // Members are decoded in document order and the first problem wins; names match exactly or,
  // failing that, ignoring case.
  static const std::array<std::string_view, 6> generateFields = {"model",  "prompt",  "stream",
                                                                 "images", "options", "keep_alive"};
  static const std::array<std::string_view, 6> chatFields = {"model",   "messages",   "stream",
                                                             "options", "keep_alive", "format"};
  const auto& known = chat ? chatFields : generateFields;
  const auto typeError = [&](const Json& value, std::string_view field, std::string_view goType) {
    return answerError(response, 400, fieldTypeError(value, field, goType, requestType));
  };
  for (const auto& [key, value] : document.items()) {
    std::string field;
    for (auto name : known) {
      if (key == name) {
        field = name;
      }
    }
    // A second pass, so that an exact name is preferred over one that differs in case only.
    if (field.empty()) {
      for (auto name : known) {
        if (equalsIgnoringCase(key, name)) {
          field = name;
        }
      }
    }
    // Unknown members and nulls are passed over, so a null "stream" leaves the default in place.
    if (field.empty() || value.is_null()) {
      continue;
    }
    if (field == "model" || field == "prompt") {
      if (!value.is_string()) {
        return typeError(value, field, "string");
      }
      (field == "model" ? model.emplace() : call.prompt) = value.get<std::string>();
    } else if (field == "stream") {
      if (!value.is_boolean()) {
        return typeError(value, field, "bool");
      }
      stream = value.get<bool>();
    } else if (field == "options") {
      if (!value.is_object()) {
        return typeError(value, field, "map[string]interface {}");
      }
      // Only remembered here. The contents are checked after the model is found, so a bad option
      // for an unknown model reports the model.
      options = &value;
    } else if (field == "messages") {
      if (!value.is_array()) {
        return typeError(value, field, "[]api.Message");
      }
      // "messages" and "Messages" both arrive here, and the later one replaces the earlier instead
      // of adding to it.
      call.messages.clear();
      for (const auto& element : value) {
        if (!element.is_object()) {
          return typeError(element, field, "api.Message");
        }
        ChatMessage message;
        for (const auto& [member, part] : element.items()) {
          if (part.is_null()) {
            continue;
          }
          // Errors name the nested member, as in "ChatRequest.messages.content".
          const std::string path = "messages." + member;
          if (member == "role" || member == "content") {
            if (!part.is_string()) {
              return typeError(part, path, "string");
            }
            (member == "role" ? message.role : message.content) = part.get<std::string>();
          } else if (member == "images") {
            if (!part.is_array()) {
              return typeError(part, path, "[]api.ImageData");
            }
            for (const auto& image : part) {
              if (!image.is_string()) {
                return typeError(image, path, "api.ImageData");
              }
              std::string decoded;
              std::size_t offset = 0;
              // The text is read by reference, since encoded images can be large. The offset
              // counts within this image's text, not within the body.
              if (!decodeBase64(image.get_ref<const std::string&>(), decoded, offset)) {
                return answerError(response, 400,
                                   "illegal base64 data at input byte " + std::to_string(offset));
              }
              message.images.push_back(std::move(decoded));
            }
          }
        }
        call.messages.push_back(std::move(message));
      }
      // What the responder reads first: the newest message, and every image the model sees.
      call.images.clear();
      // Images of all messages are gathered in message order, older ones included.
      for (const ChatMessage& message : call.messages) {
        call.images.insert(call.images.end(), message.images.begin(), message.images.end());
      }
      call.prompt = call.messages.empty() ? std::string() : call.messages.back().content;
    } else if (field == "keep_alive") {
      // Matters only for a request with nothing to answer, where it turns the reason "load" into
      // "unload".
      keepAliveZero = (value.is_number() && value.get<double>() == 0) ||
                      (value.is_string() && value.get<std::string>() == "0");
    } else { // images
      if (!value.is_array()) {
        return typeError(value, field, "[]api.ImageData");
      }
      call.images.clear();
      for (const auto& element : value) {
        // A null keeps its place as an empty image, which a model with vision then reports as zero
        // length.
        if (element.is_null()) {
          call.images.emplace_back();
          continue;
        }
        if (!element.is_string()) {
          return typeError(element, field, "api.ImageData");
        }
        std::string decoded;
        std::size_t offset = 0;
        if (!decodeBase64(element.get_ref<const std::string&>(), decoded, offset)) {
          return answerError(response, 400,
                             "illegal base64 data at input byte " + std::to_string(offset));
        }
        call.images.push_back(std::move(decoded));
      }
    }
  }

  call.model = model.value_or("");
  // A missing, null or blank model is "not found" with 404, while a malformed name below is a 400.
  if (trimmed(call.model).empty()) {
    return answerError(response, 404, "model '" + call.model + "' not found");
  }
  if (!validModelName(call.model)) {
    return answerError(response, 400, "invalid model name");
  }
  // Copied under the lock and called after it is released, so a slow responder holds up no other
  // request and one that calls back into this object does not deadlock.
  std::function<std::string(const GenerateCall&)> responder;
  {
    std::lock_guard lock(mutex_);
    const auto wanted = canonicalName(call.model);
    const auto found = std::ranges::find_if(models_, [&](const FakeModel& candidate) {
      return canonicalName(candidate.name) == wanted;
    });
    if (found == models_.end()) {
      return answerError(response, 404, "model '" + call.model + "' not found");
    }
    // Comes from the registered model, not from the request; it decides whether images are
    // examined or declined.
    call.vision = found->vision;
    responder = responder_ ? responder_ : defaultAnswer;
  }

  if (options) {
    static const std::array<std::string_view, 11> integers = {
        "num_ctx",    "num_predict",   "num_keep",         "seed",
        "top_k",      "repeat_last_n", "num_batch",        "num_gpu",
        "num_thread", "main_gpu",      "draft_num_predict"};
    static const std::array<std::string_view, 7> floats = {
        "temperature",      "top_p", "min_p", "typical_p", "repeat_penalty", "presence_penalty",
        "frequency_penalty"};
    // Only names listed here are checked, and only for their type. Unknown options and nulls pass,
    // and the first bad one in document order is reported.
    for (const auto& [key, value] : options->items()) {
      if (value.is_null()) {
        continue;
      }
      const auto isKey = [&](std::string_view name) { return key == name; };
      if (std::ranges::any_of(integers, isKey) && !value.is_number()) {
        return answerError(response, 500, "option \"" + key + "\" must be of type integer");
      }
      if (std::ranges::any_of(floats, isKey) && !value.is_number()) {
        return answerError(response, 500, "option \"" + key + "\" must be of type float32");
      }
      if (key == "use_mmap" && !value.is_boolean()) {
        return answerError(response, 500, "option \"use_mmap\" must be of type boolean");
      }
      // A lone string is refused as well; it has to be an array, which may be empty.
      if (key == "stop" && (!value.is_array() || !std::ranges::all_of(value, [](const Json& v) {
            return v.is_string();
          }))) {
        return answerError(response, 500, "option \"stop\" must be of an array of strings");
      }
    }
  }

  std::optional<std::int64_t> numPredict;
  if (options) {
    if (const auto it = options->find("num_predict"); it != options->end() && it->is_number()) {
      numPredict = it->get<std::int64_t>();
    }
    if (const auto it = options->find("num_ctx"); it != options->end() && it->is_number()) {
      call.numCtx = it->get<std::int64_t>();
    }
  }

  // Nothing to answer: the model is only loaded (or unloaded).
  if (chat ? call.messages.empty() : call.prompt.empty()) {
    // Sent as a single object even if a stream was asked for. For /api/generate an empty prompt
    // ends here whether or not images came with it.
    response.status = 200;
    response.set_content(
        answerShape(chat, call.model, "", true, keepAliveZero ? "unload" : "load", false),
        kJsonType);
    return;
  }
  // Only models with vision look at the images; for others the default answer declines them.
  if (call.vision) {
    // The runner's errors; a streaming request gets them without the charset.
    const auto runnerError = [&](std::string_view message) {
      answerError(response, 500, message);
      if (stream) {
        response.set_header("Content-Type", "application/json");
      }
    };
    for (const auto& image : call.images) {
      if (image.empty()) {
        return runnerError("Failed to create new sequence: failed to process inputs: received "
                           "zero length image\n");
      }
      if (!knownImageFormat(image)) {
        return runnerError("Failed to create new sequence: failed to process inputs: image: "
                           "unknown format\n");
      }
    }
  }

  // The limit applies to whatever the responder returns. No lock is held here.
  const auto [text, doneReason] = limitTokens(responder(call), numPredict);
  response.status = 200;
  if (!stream) {
    response.set_content(answerShape(chat, call.model, text, true, doneReason, true), kJsonType);
    return;
  }
  streamAnswer(call.model, text, doneReason, chat, response, connection);
}

// Only prepares the answer: httplib calls the provider after the handler has returned, and about
// one line is sent per call. The provider therefore owns copies of what it needs, and the
// connection with them.
void FakeOllama::streamAnswer(const std::string& model, const std::string& text,
                              std::string_view doneReason, bool chat, httplib::Response& response,
                              const std::shared_ptr<Connection>& connection) {
  StreamOptions options;
  {
    std::lock_guard lock(mutex_);
    options = streamOptions_;
  }
  // The pieces: one per word (as tokens come), or 64 KiB runs of the text for huge answers.
  std::vector<std::string> pieces;
  std::size_t repeats = 1;
  // An empty text is excluded because the loop below could never fill a run with it.
  if (options.answerBytes > 0 && !text.empty()) {
    constexpr std::size_t kRun = std::size_t{64} << 10;
    std::string run;
    while (run.size() < kRun) {
      run += text;
    }
    run.resize(kRun);
    pieces.push_back(std::move(run));
    // Rounded up to whole runs: 100000 bytes asked for give 2 runs of 65536, so 131072 are sent.
    // One run is kept in memory and sent again and again.
    repeats = (options.answerBytes + kRun - 1) / kRun;
  } else {
    std::size_t start = 0;
    // Each piece keeps its space, so the pieces joined give the text back exactly: "Answer ",
    // "from ", "llama3.". An empty text has no pieces and sends the closing line alone.
    while (start < text.size()) {
      auto end = text.find(' ', start);
      end = end == std::string::npos ? text.size() : end + 1;
      pieces.push_back(text.substr(start, end - start));
      start = end;
    }
  }
  const std::size_t total = pieces.size() * repeats;
  // The fault comes before the piece with this number. Of 3 pieces one is sent first; with 0 or 1
  // it strikes before any text.
  const std::size_t faultAt = total / 2;
  response.status = 200;
  response.set_chunked_content_provider(
      "application/x-ndjson",
      [this, model, options, connection, pieces = std::move(pieces), total, faultAt, doneReason,
       chat, next = std::size_t{0}, faulted = false](std::size_t, httplib::DataSink& sink) mutable {
        // Takes the mutex when a write fails, so it must be called without it; the lock of the
        // delay below ends with its block for that reason.
        const auto send = [&](const std::string& line) {
          if (!sink.write(line.data(), line.size())) {
            std::lock_guard lock(mutex_);
            noteDisconnect(*connection);
            return false;
          }
          return true;
        };
        // The first line goes out at once. Each later one waits first, the closing line included,
        // and the wait notices a client that leaves meanwhile.
        if (next > 0 && options.pieceDelay.count() > 0) {
          std::unique_lock lock(mutex_);
          if (!waitWatching(lock, *connection, options.pieceDelay, [] { return false; })) {
            return false;
          }
        }
        if (!faulted && next == faultAt && options.fault != StreamFault::None &&
            options.fault != StreamFault::NeverDone) {
          // The junk line does not advance next, so without this flag the following call would
          // send it again, without end.
          faulted = true;
          switch (options.fault) {
          case StreamFault::ErrorMidStream:
            // The error arrives as a line in a stream that began with status 200 and then ends
            // properly, so a client can learn of it only by reading the lines.
            if (send(errorBody(kRunnerStopped) + "\n")) {
              sink.done();
              return true;
            }
            return false;
          case StreamFault::Cut:
            return false; // httplib drops the connection without the closing chunk
          case StreamFault::JunkLine:
            return send("<html>upstream hiccup</html>\n");
          default:
            break;
          }
        }
        if (next < total) {
          // The remainder brings the index back to the single run when an answer is made of
          // repeats.
          return send(answerShape(chat, model, pieces[next++ % pieces.size()], false, "", false) +
                      "\n");
        }
        // The closing line has no text, only the reason and the metrics. Under NeverDone it is
        // left out while the chunked body still ends properly, so the client sees a complete
        // response that never said it was done.
        if (options.fault != StreamFault::NeverDone &&
            !send(answerShape(chat, model, "", true, doneReason, true) + "\n")) {
          return false;
        }
        sink.done();
        return true;
      });
}

// Makes a private directory of scripts and changes PATH for the whole process, so child processes
// started afterwards find them. Create it before other threads read the environment, as setenv is
// not made for concurrent use.
FakeOllamaCommands::FakeOllamaCommands(Options options) {
  char pattern[] = "/tmp/fake-ollama-bin-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    return;
  }
  directory_ = pattern;
  const auto writeScript = [&](const std::string& name, const std::string& text) {
    const std::string path = directory_ + "/" + name;
    if (std::FILE* file = std::fopen(path.c_str(), "w")) {
      std::fputs(text.c_str(), file);
      std::fclose(file);
    }
    // Without the execute permission a search along PATH would pass the scripts over.
    chmod(path.c_str(), 0755);
  };
  if (options.ollama) {
    writeScript("ollama", "#!/bin/sh\nexit 0\n");
  }
  if (options.systemctl) {
    // Each call appends its arguments as one line, so "systemctl start ollama" logs "start
    // ollama". The shell is named by its full path and printf is normally built into it, so the
    // script also works with a reduced PATH.
    writeScript("systemctl",
                "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + directory_ + "/systemctl.log'\n");
  }
  if (const char* path = std::getenv("PATH")) {
    previousPath_ = path;
  }
  std::string path = directory_;
  if (options.onlyThese) {
    // With the real directories gone from PATH, "which" is linked in so that lookups made through
    // it still run and see only this directory.
    for (const char* which : {"/usr/bin/which", "/bin/which"}) {
      if (access(which, X_OK) == 0) {
        symlink(which, (directory_ + "/which").c_str());
        break;
      }
    }
  } else if (previousPath_) {
    // The old PATH goes behind the new directory, so these scripts win over installed programs of
    // the same name.
    path += ":" + *previousPath_;
  }
  setenv("PATH", path.c_str(), 1);
}

FakeOllamaCommands::~FakeOllamaCommands() {
  if (previousPath_) {
    setenv("PATH", previousPath_->c_str(), 1);
  } else {
    unsetenv("PATH");
  }
  if (!directory_.empty()) {
    // Errors while deleting are dropped, because an exception must not leave a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
}

std::string FakeOllamaCommands::systemctlLog() const {
  std::string text;
  // Until the script has run once there is no log, and the result is an empty string.
  if (std::FILE* file = std::fopen((directory_ + "/systemctl.log").c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
      text.append(buffer, n);
    }
    std::fclose(file);
  }
  return text;
}

// Polls the file every 10 ms, because the lines are written by other processes that cannot signal
// this one.
bool FakeOllamaCommands::waitForSystemctl(std::size_t count,
                                          std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const std::string log = systemctlLog();
    // Counts line ends, so a line still being written does not count yet. The log is read before
    // the deadline is tested, so even a timeout of zero looks once.
    if (static_cast<std::size_t>(std::ranges::count(log, '\n')) >= count) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

} // namespace testing_support
