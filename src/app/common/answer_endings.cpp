#include "app/common/answer_endings.h"

#include "app/common/common_texts.h"
#include "app/common/text_templates.h"
#include "formatting/closed_fences.h"

namespace app {

std::string withLengthNote(std::string markdown, const llm::GeneratedAnswer& answer) {
  if (!answer.reachedLengthLimit) {
    return markdown;
  }
  // An answer cut by its token limit often stops inside a code block.
  return formatting::ClosedFences(markdown) + std::string(common_texts::kLengthLimitNote);
}

std::string partialAnswerThen(std::string_view partial, std::string_view after) {
  return fillTemplate(common_texts::kPartialAnswerThenError,
                      {formatting::ClosedFences(partial), std::string(after)});
}

} // namespace app
