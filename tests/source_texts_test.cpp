// The tool's user-facing texts live in one table, transfer/texts.h, which
// spells them for the platform (code page 1252 in the Windows build). A
// letter written anywhere else would reach a Windows console as UTF-8. This
// test scans the product sources and refuses, outside that table:
//   - any byte of 0x80 or above, comments included;
//   - in a string or character literal, an escape that makes such a byte or
//     character: \x with a value of 0x80 or more (\xc3), an octal escape of
//     0200 or more (\303), a universal character name beyond ASCII (\u00f6).
// Raw string literals hold no escapes; their bytes are checked as bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Finding {
  int line;
  std::string what;
};

bool IsIdentifierChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The identifier-like run of characters that ends just before `at`.
std::string_view RunBefore(std::string_view text, size_t at) {
  size_t start = at;
  while (start > 0 && IsIdentifierChar(text[start - 1])) --start;
  return text.substr(start, at - start);
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the escape that starts at text[at] (a backslash) inside a literal;
// returns its length and sets *value to the byte or character it makes (-1
// for an escape that makes a fixed ASCII character).
size_t ReadEscape(std::string_view text, size_t at, long* value) {
  *value = -1;
  size_t i = at + 1;
  if (i >= text.size()) return 1;
  char kind = text[i];
  auto digits = [&](size_t from, int base, size_t most) {
    long v = 0;
    size_t j = from;
    while (j < text.size() && j - from < most && DigitValue(text[j]) >= 0 &&
           DigitValue(text[j]) < base) {
      v = std::min(v * base + DigitValue(text[j]), 0x7FFFFFFFL);
      ++j;
    }
    *value = v;
    return j - at;
  };
  if (kind == 'x') return digits(i + 1, 16, std::string_view::npos);
  if (kind >= '0' && kind <= '7') return digits(i, 8, 3);
  if (kind == 'u') return digits(i + 1, 16, 4);
  if (kind == 'U') return digits(i + 1, 16, 8);
  return 2;
}

// Returns what the source text holds beyond ASCII, one finding per line and
// kind.
std::vector<Finding> TextsBeyondAscii(std::string_view text) {
  std::vector<Finding> findings;
  auto add = [&](int line, std::string what) {
    if (!findings.empty() && findings.back().line == line && findings.back().what == what) return;
    findings.push_back({line, std::move(what)});
  };
  int line = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') ++line;
    if (static_cast<unsigned char>(text[i]) >= 0x80) add(line, "a byte beyond ASCII");
  }

  enum class State { kCode, kLineComment, kBlockComment, kLiteral, kRaw };
  State state = State::kCode;
  char quote = 0;
  std::string rawEnd;
  line = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (state) {
      case State::kCode:
        if (text.substr(i, 2) == "//") {
          state = State::kLineComment;
          ++i;
        } else if (text.substr(i, 2) == "/*") {
          state = State::kBlockComment;
          ++i;
        } else if (c == '"') {
          std::string_view prefix = RunBefore(text, i);
          if (prefix == "R" || prefix == "LR" || prefix == "uR" || prefix == "UR" ||
              prefix == "u8R") {
            size_t open = text.find('(', i);
            if (open == std::string_view::npos) return findings;
            rawEnd = ')';
            rawEnd.append(text.substr(i + 1, open - i - 1));
            rawEnd.push_back('"');
            state = State::kRaw;
            i = open;
          } else {
            state = State::kLiteral;
            quote = '"';
          }
        } else if (c == '\'') {
          // After a digit or a letter a quote separates digits (1'000),
          // unless the letters are a character literal's prefix.
          std::string_view prefix = RunBefore(text, i);
          if (prefix.empty() || prefix == "L" || prefix == "u" || prefix == "U" || prefix == "u8") {
            state = State::kLiteral;
            quote = '\'';
          }
        }
        break;
      case State::kLineComment:
        if (c == '\n') state = State::kCode;
        break;
      case State::kBlockComment:
        if (text.substr(i, 2) == "*/") {
          state = State::kCode;
          ++i;
        }
        break;
      case State::kLiteral:
        if (c == '\\') {
          long value = -1;
          size_t length = ReadEscape(text, i, &value);
          if (value >= 0x80)
            add(line, "an escape beyond ASCII: " + std::string(text.substr(i, length)));
          // Only a line continuation holds a line end.
          for (size_t j = i + 1; j < i + length; ++j) {
            if (text[j] == '\n') ++line;
          }
          i += length - 1;
        } else if (c == quote || c == '\n') {
          state = State::kCode;
        }
        break;
      case State::kRaw:
        if (text.substr(i, rawEnd.size()) == rawEnd) {
          state = State::kCode;
          i += rawEnd.size() - 1;
        }
        break;
    }
    if (c == '\n') ++line;
  }
  return findings;
}

std::string Describe(const std::vector<Finding>& findings) {
  std::string text;
  for (const Finding& f : findings) text += std::to_string(f.line) + ": " + f.what + "\n";
  return text;
}

TEST(SourceTextsTest, ScannerFindsLettersAndTheirEscapes) {
  struct Case {
    const char* title;
    std::string source;
    std::string found;  // Describe() of the findings
  };
  const Case cases[] = {
      {"hex escapes of a UTF-8 letter", R"(Print("falsches L\xc3\xb6schFlag !!!\n");)",
       "1: an escape beyond ASCII: \\xc3\n1: an escape beyond ASCII: \\xb6\n"},
      {"a code page 1252 letter as an escape", R"(Print("L\xF6schen");)",
       "1: an escape beyond ASCII: \\xF6\n"},
      {"octal escapes", R"(Print("L\303\266schen");)",
       "1: an escape beyond ASCII: \\303\n1: an escape beyond ASCII: \\266\n"},
      {"a universal character name", R"(Print(u8"L\u00f6schen");)",
       "1: an escape beyond ASCII: \\u00f6\n"},
      {"in a character literal", R"(if (c == '\xfc') {})", "1: an escape beyond ASCII: \\xfc\n"},
      {"a letter written as it is", "Print(\"L\xc3\xb6schen\");\n", "1: a byte beyond ASCII\n"},
      {"a letter in a comment", "int a;\n// L\xc3\xb6schen\n", "2: a byte beyond ASCII\n"},
      {"on the line it stands", "int a;\n\n/* x\n */ Print(\"x\", \"\\xe4\");\n",
       "4: an escape beyond ASCII: \\xe4\n"},
      {"after an escaped quote", R"(Print("say \"hi\" \xe4");)",
       "1: an escape beyond ASCII: \\xe4\n"},
      {"after digit separators", R"(int n = 1'000'000; char c = '\xff';)",
       "1: an escape beyond ASCII: \\xff\n"},
      {"ASCII escapes", R"(Print("\x41\x7f\0\177\r\n\t\\\"\u0041");)", ""},
      {"an escaped backslash before x", R"(Print("\\xc3 \\303");)", ""},
      {"escapes in comments", "// \"\\xc3\"\n/* \"\\xb6\" */ int a;\n", ""},
      {"a raw string", R"__(Print(R"(\xc3\xb6)");)__", ""},
      {"a raw string with a delimiter", R"__(Print(R"x(")\xc3")x", "\xe4");)__",
       "1: an escape beyond ASCII: \\xe4\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(TextsBeyondAscii(c.source)), c.found) << c.title;
  }
}

// The folders of the product, and the one file that may hold such letters.
constexpr const char* kProductFolders[] = {"app",      "link",  "transfer", "audit",
                                           "settings", "codes", "util"};
constexpr std::string_view kTextsTable = "transfer/texts.h";

// Test code in the product folders, which is not scanned: tests by their
// names, support in testing/ folders. (The fuzz targets live in fuzz/,
// outside the product folders.)
bool IsTestCode(const std::string& relative) {
  std::string stem = fs::path(relative).stem().string();
  return stem.ends_with("_test") || relative.find("/testing/") != std::string::npos;
}

TEST(SourceTextsTest, ProductTextsBeyondAsciiLiveInTheTable) {
  const fs::path root = ZUBRINOX_SOURCE_DIR;
  size_t scanned = 0;
  for (const char* folder : kProductFolders) {
    ASSERT_TRUE(fs::is_directory(root / folder)) << folder;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() ||
          (extension != ".h" && extension != ".cpp" && extension != ".c")) {
        continue;
      }
      const std::string relative = entry.path().lexically_relative(root).generic_string();
      if (relative == kTextsTable || IsTestCode(relative)) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream content;
      content << in.rdbuf();
      EXPECT_EQ(Describe(TextsBeyondAscii(content.str())), "")
          << relative << ": put the text into " << kTextsTable;
      ++scanned;
    }
  }
  // The walk found the sources (a wrong root would pass with none).
  EXPECT_GT(scanned, 20u);
}

}  // namespace
