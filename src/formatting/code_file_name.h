#pragma once

#include <string>
#include <string_view>

namespace formatting {

// The name a code block of `language` (a code block's language, lower case) is offered under
// when saved: "solution" and the extension files of that language have, ".txt" for a language
// not known here. Only known extensions come out, whatever the answer named its language.
std::string CodeFileName(std::string_view language);

} // namespace formatting
