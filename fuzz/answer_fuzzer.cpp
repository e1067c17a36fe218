// libFuzzer target for the answer formatter: parsing, line numbering and Markdown rendering of
// arbitrary bytes. Each input is checked against the invariants the unit tests use, including a
// hand-written scanner that must find exactly the blocks the regular expression finds.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formatting/parse_invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string broken = formatting_test::CheckParseInvariants(input);
  if (!broken.empty()) {
    std::fprintf(stderr, "invariant broken: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
