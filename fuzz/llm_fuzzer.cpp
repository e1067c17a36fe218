// libFuzzer target for the model server's side: the answer and model-list decoders against an
// independent reading of the same bytes, and the request-body builder, whose bodies must read
// back to exactly what went in (the image through Base64 included).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include "llm/request_body.h"
#include "llm/response_decoding.h"
#include "update/manifest.h"

namespace {

using Json = nlohmann::ordered_json;

// The abort is what makes libFuzzer record the input as a crash. It never returns, so later checks
// can rely on the earlier ones having held.
void fail(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

// nlohmann's dump() throws on a string that is not valid UTF-8, while merely building the value
// does not, so the dump is the test.
bool isUtf8(const std::string& text) {
  try {
    (void)Json(text).dump();
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

void checkDecoders(const std::string& body) {
  const auto answer = llm::DecodeGenerateAnswer(body);
  const auto models = llm::DecodeModelList(body);
  const Json reference = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  // Without a JSON reading, neither decoder may yield a value, and there are no members to compare
  // with.
  if (reference.is_discarded()) {
    if (answer || models) {
      fail("a body that is not JSON decoded");
    }
    return;
  }
  // Only clear-cut bodies are judged: {"response":"hi","done":true} must give "hi", while
  // {"response":"hi","done":1} demands nothing of the decoder.
  if (reference.is_object() && reference.contains("response") &&
      reference["response"].is_string() &&
      (!reference.contains("done") || reference["done"].is_boolean())) {
    if (!answer || answer->text != reference["response"].get<std::string>()) {
      fail("the answer decoder lost the response");
    }
  }
  // A refused list is not judged. In an accepted one, [{"name":"a"},{"name":3},7] counts one name,
  // so the decoder must return exactly one.
  if (models && reference.is_object() && reference.contains("models")) {
    std::size_t named = 0;
    for (const auto& model : reference["models"]) {
      named += model.is_object() && model.contains("name") && model["name"].is_string() ? 1 : 0;
    }
    if (models->size() != named) {
      fail("the model list decoder lost or invented a name");
    }
  }
}

// The two strings are taken first, each with a length limit; the image then gets every byte left,
// which may be none.
void checkBuilder(FuzzedDataProvider& provider) {
  const std::string model = provider.ConsumeRandomLengthString(256);
  const std::string prompt = provider.ConsumeRandomLengthString(4096);
  const std::string image = provider.ConsumeRemainingBytesAsString();

  const std::string vision = llm::BuildVisionRequestBody(model, prompt, image);
  const std::string text = llm::BuildTextRequestBody(model, prompt);
  for (const std::string* body : {&vision, &text}) {
    const Json document = Json::parse(*body, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) {
      fail("a request body is not strict JSON");
    }
    // ordered_json keeps members in the order they stand in the text, so the joined keys show the
    // order sent; a sorting map would hide a change.
    std::string order;
    for (const auto& [key, value] : document.items()) {
      order += key + ",";
    }
    if (order != (body == &vision ? "model,prompt,stream,images,options,"
                                  : "model,prompt,stream,options,")) {
      fail("the members are not in the server's order");
    }
    // Bytes that are not UTF-8 cannot stand in JSON unchanged, so such a name is exempt from this
    // comparison but not from the other checks.
    if (isUtf8(model) && document["model"] != model) {
      fail("the model did not read back");
    }
    if (isUtf8(prompt) && document["prompt"] != prompt) {
      fail("the prompt did not read back");
    }
    if (document["stream"] != false) {
      fail("stream is not false");
    }
  }
  const Json document = Json::parse(vision);
  const auto& images = document["images"];
  if (!images.is_array() || images.size() != 1 || !images[0].is_string()) {
    fail("the vision body has no single image");
  }
  const std::string encoded = images[0].get<std::string>();
  if (encoded != llm::EncodeBase64(image)) {
    fail("the image is not the Base64 encoding");
  }
  // An empty image skips the decoder and counts as empty; its encoding was already compared above.
  const auto decoded =
      image.empty() ? std::optional<std::string>("") : update::detail::decodeBase64(encoded);
  if (!decoded || *decoded != image) {
    fail("the image did not read back through Base64");
  }
  if (Json::parse(text).contains("images")) {
    fail("the text body carries images");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  checkDecoders(std::string(reinterpret_cast<const char*>(data), size));
  FuzzedDataProvider provider(data, size);
  checkBuilder(provider);
  return 0;
}
