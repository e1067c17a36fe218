#pragma once

// The one way texts are kept and filled: every text is a UTF-8 `std::string_view` literal in its
// feature's texts header, with printf-style placeholders.

#include <QString>
#include <initializer_list>
#include <string>
#include <string_view>

namespace app {

// Replaces each %s, %v, %d or %.0f of `pattern` in order with the next of `values` (already in
// their text form) and each %% with %. Missing values leave the placeholder empty, extra values
// are ignored, and inserted values are never scanned again, so a "%s" inside an answer or a model
// name stays as it is.
std::string fillTemplate(std::string_view pattern, std::initializer_list<std::string_view> values);

QString toQString(std::string_view text);

} // namespace app
