/*
 * Holds the prompt wordings as compile-time string views and declares the functions that choose
 * one and fill it. Two of the texts are patterns with %s places and need languagePrompt before
 * they are used; the others are complete as they stand. textPromptFor takes a pattern and a
 * general text side by side, so a caller brings its own wording while the rule for choosing
 * between them stays the same. The views point at string literals, which last for the whole run,
 * so passing them on needs no copy.
 */
#pragma once

// The prompts of the capture flows, shared by the full-screen capture, re-analysis and the area
// selection, and the rule that picks the language a text prompt is steered towards.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::prompts {

// Worded for a picture, not for recognised text. It is open-ended: after the six kinds of content
// it still asks for insights into whatever is seen, whereas kImageFilePrompt prescribes a fixed
// reply for unrelated pictures. It has no %s place and is used as is.
inline constexpr std::string_view kCaptureVisionPrompt =
    "You are a helpful coding assistant. Analyze this screenshot and describe what you see. If you "
    "see:\n\n1. **Code** - explain what it does, suggest improvements, or debug issues\n2. **Math "
    "problems** - solve them step by step\n3. **Programming questions** - provide solutions\n4. "
    "**Text editors/IDEs** - analyze the code shown\n5. **Terminal/console output** - explain "
    "what's happening\n6. **Any technical content** - provide helpful insights\n\n**Response "
    "Format:**\n- Use markdown code blocks with language specification when showing code\n- Add "
    "helpful comments and explanations\n- Be practical and educational\n- Do not include a "
    "separate summary section\n- Do not duplicate your explanation\n\nAnalyze whatever you see and "
    "provide helpful insights!";

// A pattern with six %s places, which must match the six values languagePrompt passes. Adding or
// removing a place means changing that list, and kAreaLanguagePrompt, which shares it, along with
// this text. The name goes in as spelled in the selection: "Python" gives "You are a Python
// expert. The user has selected Python programming language."
inline constexpr std::string_view kLanguageTextPrompt =
    "You are a %s expert. The user has selected %s programming language.\n\nIMPORTANT: You must "
    "write code in %s ONLY.\n\nAnalyze the provided text and solve any coding problems using %s "
    "code.\n\nRequirements:\n1. Write clean %s code with extensive comments\n2. Explain time "
    "complexity O(n) notation\n3. Explain space complexity O(n) notation  \n4. Discuss memory "
    "usage and optimization\n5. Include step-by-step explanation\n6. Add inline comments "
    "explaining each section\n7. Discuss edge cases and error handling\n\nIMPORTANT: Do not "
    "include any summary section. Only provide the explanation once. Do not duplicate "
    "content.\n\nUse %s programming language ONLY.";

// Covers much the same requirements as kLanguageTextPrompt but names no language, which leaves
// that choice to the model. With no %s place, it can be returned by textPromptFor without filling.
inline constexpr std::string_view kGeneralTextPrompt =
    "Analyze the provided text and solve any coding problems.\n\nRequirements:\n- Write clean code "
    "with extensive comments\n- Explain time complexity O(n) notation\n- Explain space complexity "
    "O(n) notation  \n- Discuss memory usage and optimization\n- Include step-by-step "
    "explanation\n- Add inline comments explaining each section\n- Discuss edge cases and error "
    "handling\n\nIMPORTANT: Do not include any summary section. Only provide the explanation once. "
    "Do not duplicate content in your response.";

// Limits the reply to four kinds of content and prescribes one exact sentence for everything else.
// The python block at the end only shows the layout of an answer; it is fixed text, so a selected
// language does not change it.
inline constexpr std::string_view kImageFilePrompt =
    "You are a coding assistant. Analyze this screenshot and ONLY respond if you see:\n\n1. **Math "
    "problems** - solve step by step with clear formatting\n2. **Code** - explain, debug, or "
    "improve with proper syntax highlighting  \n3. **Programming questions** - provide working "
    "code solutions\n4. **Technical diagrams** - explain the concept\n\n**Response Format:**\n- "
    "Use markdown code blocks with language specification\n- Add helpful comments in code\n- Use "
    "bullet points for explanations\n- Be concise and practical\n- Do not include a separate "
    "summary section\n- Do not duplicate your explanation\n\nIf it's not coding/math related, just "
    "say \"No coding content detected.\"\n\nExample format:\n```python\n# Your code here with "
    "comments\ndef example_function():\n    pass\n```\n\n**Explanation:**\n- Point 1 about the "
    "code\n- Point 2 about the solution";

// Same text as kGeneralTextPrompt except for the ending, which there reads "in your response". The
// two are separate literals, so a changed requirement has to be made in both if they are to stay
// alike.
inline constexpr std::string_view kReanalysisGeneralPrompt =
    "Analyze the provided text and solve any coding problems.\n\nRequirements:\n- Write clean code "
    "with extensive comments\n- Explain time complexity O(n) notation\n- Explain space complexity "
    "O(n) notation  \n- Discuss memory usage and optimization\n- Include step-by-step "
    "explanation\n- Add inline comments explaining each section\n- Discuss edge cases and error "
    "handling\n\nIMPORTANT: Do not include any summary section. Only provide the explanation once. "
    "Do not duplicate content.";

// OCR analysis with a selected language: the language name in all six places.
inline constexpr std::string_view kAreaLanguagePrompt =
    "IMPORTANT: Respond in %s programming language only.\n\nAnalyze this text and provide a "
    "complete %s solution with detailed explanations and comprehensive "
    "comments.\n\nRequirements:\n1. Write clean, well-commented %s code ONLY\n2. Add detailed "
    "comments explaining each section  \n3. Provide step-by-step explanations\n4. Use %s best "
    "practices and proper formatting\n5. CRITICAL: Use %s syntax and conventions "
    "exclusively\n\nIMPORTANT: Do not include any summary section. Only provide the explanation "
    "once. Do not duplicate content.\n\nProvide a complete, production-ready %s solution with "
    "thorough documentation.";

// Much shorter than kAreaLanguagePrompt: it has no list of requirements, and asks for step-by-step
// solving only if the text contains code problems. It has no %s place, so it fits the
// generalPrompt argument of textPromptFor.
inline constexpr std::string_view kAreaGeneralPrompt =
    "Analyze this text and provide a helpful solution with explanations and comments. If it "
    "contains code problems, solve them step by step.";

// The first of "Python", "JavaScript" or "C" (exact spelling) in the quick-action selection, in
// selection order; other entries are skipped.
std::optional<std::string> selectedLanguage(const std::vector<std::string>& selectedActions);

// `pattern` (kLanguageTextPrompt, say) with `language` in every place.
std::string languagePrompt(std::string_view pattern, std::string_view language);

// kLanguageTextPrompt for `language`.
std::string languageTextPrompt(std::string_view language);

// The text prompt for an OCR analysis: `languagePattern` for the selected language when one is
// selected, else `generalPrompt`.
std::string textPromptFor(const std::vector<std::string>& selectedActions,
                          std::string_view languagePattern, std::string_view generalPrompt);

} // namespace app::prompts
