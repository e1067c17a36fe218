/*
 * Draws pictures of code and prose together with the text they contain, and scores how well a
 * reading of such a picture matches that text. RenderCrop paints one snippet on an image sized to
 * fit it, RenderDesktop paints a full editor screen with an optional application window on top,
 * and WriteCapture saves an image as a BMP file. The scoring functions first pass both the truth
 * and the reading through NormalisedLines, so spacing, indentation and blank lines do not count.
 * They then compare code points by edit distance or by longest common subsequence.
 */
#include "support/code_screens.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>
#include <fstream>
#include <set>

namespace code_screens {
namespace {

// Each inner vector is one snippet with one string per drawn row. Empty strings keep a blank row
// in the picture, and NormalisedLines drops them again when scoring. RenderDesktop draws variants
// 0 and 1 of this list.
const std::vector<std::vector<std::string>> kPython = {
    {
        "def longest_common_prefix(words):",
        "    \"\"\"Return the longest prefix shared by every word.\"\"\"",
        "    if not words:",
        "        return \"\"",
        "    prefix = words[0]",
        "    for word in words[1:]:",
        "        while not word.startswith(prefix):",
        "            prefix = prefix[:-1]",
        "            if not prefix:",
        "                return \"\"",
        "    return prefix",
        "",
        "# Example: [\"flower\", \"flow\", \"flight\"] -> \"fl\"",
        "print(longest_common_prefix([\"flower\", \"flow\", \"flight\"]))",
    },
    {
        "class LRUCache:",
        "    def __init__(self, capacity: int):",
        "        self.capacity = capacity",
        "        self.items = {}  # key -> value, oldest first",
        "",
        "    def get(self, key: int) -> int:",
        "        if key not in self.items:",
        "            return -1",
        "        value = self.items.pop(key)",
        "        self.items[key] = value",
        "        return value",
        "",
        "    def put(self, key: int, value: int) -> None:",
        "        self.items.pop(key, None)",
        "        self.items[key] = value",
        "        if len(self.items) > self.capacity:",
        "            del self.items[next(iter(self.items))]",
    },
};

const std::vector<std::vector<std::string>> kJavaScript = {
    {
        "function twoSum(nums, target) {",
        "  const seen = new Map();",
        "  for (let i = 0; i < nums.length; i++) {",
        "    const need = target - nums[i];",
        "    if (seen.has(need)) {",
        "      return [seen.get(need), i];",
        "    }",
        "    seen.set(nums[i], i);",
        "  }",
        "  return [];",
        "}",
        "",
        "// twoSum([2, 7, 11, 15], 9) returns [0, 1]",
        "console.log(twoSum([2, 7, 11, 15], 9));",
    },
    {
        "async function fetchUsers(url, retries = 3) {",
        "  for (let attempt = 1; attempt <= retries; attempt++) {",
        "    try {",
        "      const response = await fetch(url);",
        "      if (!response.ok) throw new Error(`HTTP ${response.status}`);",
        "      return await response.json();",
        "    } catch (error) {",
        "      console.warn(`attempt ${attempt} failed: ${error.message}`);",
        "    }",
        "  }",
        "  return [];",
        "}",
        "",
        "const users = await fetchUsers(\"/api/users\");",
        "users.filter((u) => u.active).forEach((u) => console.log(u.name));",
    },
};

const std::vector<std::vector<std::string>> kC = {
    {
        "#include <stdio.h>",
        "#include <stdlib.h>",
        "",
        "/* Returns the index of key in the sorted array, or -1. */",
        "int binary_search(const int *values, int count, int key) {",
        "    int low = 0, high = count - 1;",
        "    while (low <= high) {",
        "        int mid = low + (high - low) / 2;",
        "        if (values[mid] == key) return mid;",
        "        if (values[mid] < key) low = mid + 1;",
        "        else high = mid - 1;",
        "    }",
        "    return -1;",
        "}",
    },
    {
        "struct node {",
        "    int value;",
        "    struct node *next;",
        "};",
        "",
        "struct node *reverse(struct node *head) {",
        "    struct node *previous = NULL;",
        "    while (head != NULL) {",
        "        struct node *next = head->next;",
        "        head->next = previous;",
        "        previous = head;",
        "        head = next;",
        "    }",
        "    return previous;",
        "}",
        "",
        "int main(void) { printf(\"%d\\n\", reverse(NULL) == NULL); return 0; }",
    },
};

const std::vector<std::vector<std::string>> kProse = {
    {
        "Dynamic programming solves a problem by combining the answers",
        "to smaller problems of the same kind. Each smaller answer is",
        "computed once and kept in a table, so that the work grows with",
        "the number of distinct subproblems rather than with the number",
        "of ways to reach them. The classic example is the Fibonacci",
        "sequence: a naive recursion takes exponential time, while a",
        "table of the last two values takes linear time and constant",
        "space. Knapsack, edit distance and longest common subsequence",
        "follow the same pattern with a two-dimensional table.",
    },
    {
        "Given a string containing just the characters of three kinds of",
        "brackets, determine whether the input string is valid. An input",
        "string is valid when open brackets are closed by the same type",
        "of bracket, and open brackets are closed in the correct order.",
        "Every close bracket has a corresponding open bracket of the same",
        "type. Constraints: the length of the string is between 1 and",
        "10000, and it consists of brackets only. Explain the time and",
        "space complexity of your solution.",
    },
};

// One set serves all the languages, so a word is coloured the same everywhere: "next" is a keyword
// colour in the C list code too, where it is a variable.
const std::set<std::string> kKeywords = {
    "def",  "return", "if",     "not",  "for",   "in",       "while", "class",
    "None", "del",    "import", "from", "print", "function", "const", "let",
    "new",  "async",  "await",  "try",  "catch", "throw",    "int",   "struct",
    "void", "else",   "NULL",   "self", "len",   "next",     "iter",  "#include",
};

struct Palette {
  QColor background, text, keyword, string, comment, lineNumber;
};

Palette paletteFor(bool dark) {
  if (dark) {
    return {QColor(30, 30, 30),    QColor(212, 212, 212), QColor(86, 156, 214),
            QColor(206, 145, 120), QColor(106, 153, 85),  QColor(133, 133, 133)};
  }
  return {QColor(255, 255, 255), QColor(36, 41, 46),    QColor(0, 92, 197),
          QColor(3, 47, 98),     QColor(106, 115, 125), QColor(149, 157, 165)};
}

const std::vector<std::vector<std::string>>& snippetsOf(Language language) {
  switch (language) {
  case Language::Python:
    return kPython;
  case Language::JavaScript:
    return kJavaScript;
  case Language::C:
    return kC;
  case Language::Prose:
    break;
  }
  return kProse;
}

// Draws one line of code with colours for comments, strings and keywords.
void drawCodeLine(QPainter& painter, const QFontMetrics& metrics, int x, int baseline,
                  const QString& line, const Palette& palette) {
  // The order of the alternatives matters. "#include" comes before "#.*$", or a C include would be
  // taken as a comment to the end of the line. Strings match as a whole, so a "#" or "//" inside
  // one does not start a comment. A Python docstring line splits into an empty string, the quoted
  // text and another empty string, all in the string colour. The final "." catches everything
  // else, spaces included, so no character is lost.
  static const QRegularExpression token(
      QStringLiteral(R"((#include|#.*$|//.*$|/\*.*\*/)|("[^"]*"|`[^`]*`)|([A-Za-z_]\w*)|(.))"));
  auto it = token.globalMatch(line);
  while (it.hasNext()) {
    const auto match = it.next();
    const QString piece = match.captured(0);
    QColor colour = palette.text;
    if (!match.captured(1).isEmpty()) {
      colour = piece == QStringLiteral("#include") ? palette.keyword : palette.comment;
    } else if (!match.captured(2).isEmpty()) {
      colour = palette.string;
    } else if (!match.captured(3).isEmpty() && kKeywords.contains(piece.toStdString())) {
      colour = palette.keyword;
    }
    painter.setPen(colour);
    painter.drawText(x, baseline, piece);
    // Each piece starts where the last one ended; spaces are pieces too, which is what keeps the
    // indentation.
    x += metrics.horizontalAdvance(piece);
  }
}

// Works in code points rather than UTF-8 bytes, so one misread accented letter counts as one error
// and not two.
std::u32string toU32(const std::string& text) {
  const auto ucs4 = QString::fromStdString(text).toUcs4();
  return {ucs4.begin(), ucs4.end()};
}

std::u32string joined(const std::vector<std::u32string>& lines) {
  std::u32string all;
  for (const auto& line : lines) {
    if (!all.empty()) {
      all += U'\n';
    }
    all += line;
  }
  return all;
}

// Counts the fewest insertions, deletions and substitutions that turn a into b, keeping a single
// row of the usual table. For "ab" and "b" the row starts as 0 1, becomes 1 1 after "a" and 2 1
// after "b", so the distance is 1.
std::size_t editDistance(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Holds the value from the previous row one column to the left, which the loop is about to
    // overwrite in row. That is why above is saved before each assignment and handed on after it.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Length of the longest run of characters found in both texts in the same order, gaps allowed. It
// uses the same one-row scheme as editDistance, but extra characters in b cost nothing: "abc"
// against "xaybzc" gives 3.
std::size_t commonSubsequence(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> row(b.size() + 1, 0);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = 0;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = a[i - 1] == b[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Scales the distance by the longer text, which it can never exceed, so the result stays between 0
// and 1. Two edits in ten characters give 0.8, and two empty texts count as equal without dividing
// by zero.
double similarity(const std::u32string& a, const std::u32string& b) {
  const std::size_t longest = std::max(a.size(), b.size());
  return longest == 0 ? 1.0 : 1.0 - static_cast<double>(editDistance(a, b)) / longest;
}

} // namespace

const char* LanguageName(Language language) {
  switch (language) {
  case Language::Python:
    return "Python";
  case Language::JavaScript:
    return "JavaScript";
  case Language::C:
    return "C";
  case Language::Prose:
    break;
  }
  return "prose";
}

// The variant wraps around, so with two snippets variant 3 gives the second one again.
std::vector<std::string> Snippet(Language language, int variant) {
  const auto& all = snippetsOf(language);
  return all[static_cast<std::size_t>(variant) % all.size()];
}

// Measures the text first, because the image is made just large enough for the widest line, the
// gutter and a margin on each side. The returned lines are the truth that a reading of the image
// is scored against.
Screen RenderCrop(Language language, int variant, const Style& style) {
  const auto code = Snippet(language, variant);
  const bool prose = language == Language::Prose;
  QFont font(prose ? QStringLiteral("DejaVu Sans") : QStringLiteral("DejaVu Sans Mono"));
  font.setStyleHint(prose ? QFont::SansSerif : QFont::Monospace);
  font.setPixelSize(style.pixelSize);
  const QFontMetrics metrics(font);
  const int lineHeight = metrics.height() + style.pixelSize / 3;
  // Room for three digits plus a 16 pixel gap before the code. The numbers are right-aligned
  // against that gap, so 9 and 10 end at the same column.
  const int gutter = style.lineNumbers ? metrics.horizontalAdvance(QStringLiteral("000")) + 16 : 0;
  int widest = 0;
  for (const auto& line : code) {
    widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(line)));
  }
  const int margin = 12;
  QImage image(margin * 2 + gutter + widest,
               margin * 2 + lineHeight * static_cast<int>(code.size()), QImage::Format_RGB32);
  const Palette palette = paletteFor(style.dark);
  image.fill(palette.background);
  QPainter painter(&image);
  painter.setFont(font);
  Screen screen;
  for (std::size_t i = 0; i < code.size(); ++i) {
    // drawText takes the baseline, not the top of the row, hence the added ascent.
    const int baseline = margin + lineHeight * static_cast<int>(i) + metrics.ascent();
    const QString number = QString::number(i + 1);
    if (style.lineNumbers) {
      painter.setPen(palette.lineNumber);
      painter.drawText(margin + gutter - 16 - metrics.horizontalAdvance(number), baseline, number);
    }
    if (prose) {
      painter.setPen(palette.text);
      painter.drawText(margin, baseline, QString::fromStdString(code[i]));
    } else {
      drawCodeLine(painter, metrics, margin + gutter, baseline, QString::fromStdString(code[i]),
                   palette);
    }
    if (style.lineNumbers) {
      // The number is visible in the picture, so it belongs to the expected text: the first line
      // becomes "1 def ...".
      screen.lines.push_back(number.toStdString() + " " + code[i]);
    } else {
      screen.lines.push_back(code[i]);
    }
  }
  // The painter must let go of the image before the image is moved out.
  painter.end();
  screen.image = std::move(image);
  return screen;
}

// Uses fixed coordinates on a 1920 by 1080 image. With withWindow false, the window rectangle and
// its words are left as DesktopScreen creates them.
DesktopScreen RenderDesktop(bool dark, bool withWindow) {
  const Palette palette = paletteFor(dark);
  QImage image(1920, 1080, QImage::Format_RGB32);
  image.fill(palette.background);
  QPainter painter(&image);
  QFont ui(QStringLiteral("DejaVu Sans"));
  ui.setPixelSize(13);
  // The editor's tab bar and status bar.
  painter.fillRect(0, 0, 1920, 34, dark ? QColor(45, 45, 45) : QColor(236, 236, 236));
  painter.fillRect(0, 1056, 1920, 24, dark ? QColor(0, 122, 204) : QColor(0, 122, 204));
  painter.setFont(ui);
  painter.setPen(palette.text);
  painter.drawText(16, 22, QStringLiteral("solutions.py"));
  painter.setPen(Qt::white);
  painter.drawText(16, 1073, QStringLiteral("Ln 1, Col 1"));

  QFont mono(QStringLiteral("DejaVu Sans Mono"));
  mono.setStyleHint(QFont::Monospace);
  mono.setPixelSize(15);
  painter.setFont(mono);
  const QFontMetrics metrics(mono);
  DesktopScreen screen;
  int baseline = 70;
  int number = 1;
  for (int variant = 0; variant < 2; ++variant) {
    for (const auto& line : Snippet(Language::Python, variant)) {
      const QString shown = QString::number(number);
      painter.setPen(palette.lineNumber);
      painter.drawText(56 - metrics.horizontalAdvance(shown), baseline, shown);
      drawCodeLine(painter, metrics, 80, baseline, QString::fromStdString(line), palette);
      // Unlike RenderCrop, the line number is drawn but left out of the truth. A reading that
      // includes the numbers therefore loses CharacterAccuracy, while CharacterRecall ignores
      // them.
      screen.lines.push_back(line);
      baseline += 22;
      ++number;
    }
    // The gap between snippets uses up a row and a number. The first snippet has 14 lines, so the
    // second starts at number 16 with its baseline at 70 + 15 * 22 = 400.
    baseline += 22;
    ++number;
  }

  if (withWindow) {
    // Must stay to the right of the code, which starts at x 80. A window painted over code would
    // hide text that screen.lines still lists.
    screen.window = QRect(1040, 160, 800, 700);
    const QRect& w = screen.window;
    painter.fillRect(w, QColor(40, 44, 52));
    painter.fillRect(w.x(), w.y(), w.width(), 30, QColor(60, 63, 70));
    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(13);
    painter.setFont(title);
    painter.setPen(QColor(230, 230, 230));
    painter.drawText(w.x() + 330, w.y() + 20, QStringLiteral("Tarnwhistle"));
    painter.drawText(w.x() + 12, w.y() + 52,
                     QStringLiteral("File   Model   Settings   Privacy   Help"));
    QFont heading(QStringLiteral("DejaVu Sans"));
    heading.setPixelSize(22);
    heading.setBold(true);
    painter.setFont(heading);
    painter.drawText(w.x() + 30, w.y() + 110, QStringLiteral("Welcome to Tarnwhistle"));
    QFont body(QStringLiteral("DejaVu Sans"));
    body.setPixelSize(15);
    painter.setFont(body);
    const QStringList welcome = {
        QStringLiteral("Capture your screen or select an area, and your local"),
        QStringLiteral("model explains the problem and writes a solution."),
        QStringLiteral("Press Full Screen to analyse everything you see,"),
        QStringLiteral("or Select Area to choose a region with the mouse."),
        QStringLiteral("Type a question below to ask about anything else."),
    };
    int y = w.y() + 160;
    for (const auto& line : welcome) {
      painter.drawText(w.x() + 30, y, line);
      y += 26;
    }
    const QStringList buttons = {QStringLiteral("Full Screen"), QStringLiteral("Select Area"),
                                 QStringLiteral("Python"), QStringLiteral("JavaScript")};
    int x = w.x() + 30;
    for (const auto& label : buttons) {
      painter.fillRect(x, w.y() + 560, 170, 40, QColor(66, 133, 244));
      painter.drawText(x + 20, w.y() + 586, label);
      // A 170 pixel button plus a 15 pixel gap. The fourth button starts 585 pixels into the
      // window and ends at 755, inside its width of 800.
      x += 185;
    }
    painter.drawText(w.x() + 30, w.y() + 650, QStringLiteral("Model: llama3.2:3b (OCR mode)"));
    // Each of these words is drawn in the window and none occurs in the Python snippets, so
    // finding one in a reading shows that window text was read. Keep the list in step with the
    // strings above.
    screen.windowWords = {"Tarnwhistle", "Welcome",  "Capture", "explains", "analyse",
                          "region",      "question", "Select",  "OCR"};
  }
  painter.end();
  screen.image = std::move(image);
  return screen;
}

// Writes an uncompressed 24-bit BMP by hand: a 54-byte header, then the rows from bottom to top.
bool WriteCapture(const QImage& image, const std::string& path) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  // BMP rows are padded to a multiple of four bytes. A width of 5 needs 15 bytes and gets (15 + 3)
  // / 4 * 4 = 16.
  const int stride = (rgb.width() * 3 + 3) / 4 * 4;
  const std::uint32_t dataSize = static_cast<std::uint32_t>(stride) * rgb.height();
  std::string header(54, '\0');
  // Stores the value lowest byte first, as the format requires, whatever the byte order of the
  // machine.
  const auto put32 = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      header[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
  };
  header[0] = 'B';
  header[1] = 'M';
  put32(2, 54 + dataSize);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(rgb.width()));
  put32(22, static_cast<std::uint32_t>(rgb.height()));
  // The plane count and the bits per pixel are 16-bit fields. Both values fit in the low byte, and
  // the high byte is already zero.
  header[26] = 1;
  header[28] = 24;
  put32(34, dataSize);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  // Reused for every row. The loop below writes only width * 3 bytes, so the padding at the end
  // stays zero.
  std::string row(static_cast<std::size_t>(stride), '\0');
  // A positive height in the header means that the bottom row comes first.
  for (int y = rgb.height() - 1; y >= 0; --y) {
    const uchar* pixels = rgb.constScanLine(y);
    for (int x = 0; x < rgb.width(); ++x) {
      // Format_RGB888 holds red, green, blue, while BMP wants blue, green, red, so the outer two
      // bytes change places.
      row[x * 3] = static_cast<char>(pixels[x * 3 + 2]);
      row[x * 3 + 1] = static_cast<char>(pixels[x * 3 + 1]);
      row[x * 3 + 2] = static_cast<char>(pixels[x * 3]);
    }
    out.write(row.data(), stride);
  }
  // A file that could not be opened leaves the stream failed, and the writes after it do not clear
  // that, so the caller gets false.
  return static_cast<bool>(out);
}

// Reduces each line to its visible characters with single spaces between words, and drops lines
// that end up empty. A tab, "return", two spaces and "x" become "return x".
std::vector<std::u32string> NormalisedLines(const std::vector<std::string>& lines) {
  std::vector<std::u32string> result;
  for (const auto& line : lines) {
    std::u32string normal;
    for (const char32_t c : toU32(line)) {
      const bool space = c == U' ' || c == U'\t' || c == U'\r' || c == 0xA0 || c == U'\f';
      if (space) {
        // Skipping a space while the line is still empty removes the indentation; skipping it
        // after another space collapses a run into one.
        if (!normal.empty() && normal.back() != U' ') {
          normal += U' ';
        }
      } else {
        normal += c;
      }
    }
    while (!normal.empty() && normal.back() == U' ') {
      normal.pop_back();
    }
    if (!normal.empty()) {
      result.push_back(std::move(normal));
    }
  }
  return result;
}

std::vector<std::u32string> NormalisedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The comparison includes the end of the text, so the piece after the last newline is visited
  // too. For "a\n" that gives "a" and an empty line, which the other overload drops. Without a
  // further newline, start moves past the size and the loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return NormalisedLines(lines);
}

// One minus the edit distance per expected character, so missing, wrong and surplus characters all
// lower it. Three errors in 20 characters give 0.85.
double CharacterAccuracy(const std::vector<std::string>& truth, const std::string& read) {
  const std::u32string expected = joined(NormalisedLines(truth));
  const std::u32string actual = joined(NormalisedLines(read));
  if (expected.empty()) {
    // Nothing was expected, so only an empty reading is right. This also avoids dividing by zero.
    return actual.empty() ? 1.0 : 0.0;
  }
  const double errors = static_cast<double>(editDistance(expected, actual));
  // A reading with much surplus text can have more errors than there are expected characters, so
  // the result is held at zero.
  return std::max(0.0, 1.0 - errors / static_cast<double>(expected.size()));
}

// The share of the expected characters that turn up in the reading in the right order. Surplus
// text does not lower it: "return x" read as "12 return x" still gives 1.0, while reading only
// "return" gives 6 / 8 = 0.75.
double CharacterRecall(const std::vector<std::string>& truth, const std::string& read) {
  const std::u32string expected = joined(NormalisedLines(truth));
  const std::u32string actual = joined(NormalisedLines(read));
  if (expected.empty()) {
    return 1.0;
  }
  return static_cast<double>(commonSubsequence(expected, actual)) /
         static_cast<double>(expected.size());
}

// Finds the most similar read line for each distinctive expected line and requires those matches
// to move strictly downwards. It gives false when no line is distinctive enough to take part.
bool LinesInOrder(const std::vector<std::string>& truth, const std::string& read) {
  const auto expected = NormalisedLines(truth);
  const auto actual = NormalisedLines(read);
  // Short and repeated lines ("}", "return -1") could match anywhere, so only distinctive ones
  // take part.
  std::size_t considered = 0;
  std::size_t matched = 0;
  std::ptrdiff_t previous = -1;
  for (const auto& line : expected) {
    if (line.size() < 8 || std::ranges::count(expected, line) > 1) {
      continue;
    }
    ++considered;
    std::ptrdiff_t best = -1;
    // The lowest similarity accepted as a match. It rises with each better candidate, and on a tie
    // the later line wins because the test is >=.
    double bestScore = 0.75;
    for (std::size_t j = 0; j < actual.size(); ++j) {
      const double score = similarity(line, actual[j]);
      if (score >= bestScore) {
        bestScore = score;
        best = static_cast<std::ptrdiff_t>(j);
      }
    }
    // A line that was not recognised does not break the order; it only counts against the share
    // checked at the end.
    if (best < 0) {
      continue;
    }
    ++matched;
    // Equality fails as well, so two expected lines cannot both claim the same read line. Matches
    // at 0, 2 and 1 return false at the third.
    if (best <= previous) {
      return false;
    }
    previous = best;
  }
  // At least 80 percent must match, in whole numbers to avoid rounding. Of 9 lines, 8 are enough
  // (80 >= 72) and 7 are not (70 < 72).
  return considered > 0 && matched * 10 >= considered * 8;
}

} // namespace code_screens
