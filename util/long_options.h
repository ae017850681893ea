// A program's long options read with getopt_long: the table getopt_long
// wants, made from the program's own option table, and a reader that holds
// the words in the form getopt_long reads. The programs keep their tables,
// their checks and their messages.
#ifndef ZUBRINOX_UTIL_LONG_OPTIONS_H_
#define ZUBRINOX_UTIL_LONG_OPTIONS_H_

#include <getopt.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace util {

// getopt_long hands entry i of a table made by LongOptionTable back as this
// code plus i.
inline constexpr int kFirstOptionCode = 0x100;

// getopt_long's table for a program's option table, whose entries have a
// `name` and a `value` (the value's form; null for a switch without one).
template <typename Entry, size_t N>
constexpr std::array<option, N + 1> LongOptionTable(const Entry (&entries)[N]) {
  std::array<option, N + 1> table{};
  for (size_t i = 0; i < N; ++i) {
    table[i] = {entries[i].name, entries[i].value != nullptr ? required_argument : no_argument,
                nullptr, kFirstOptionCode + static_cast<int>(i)};
  }
  return table;
}

// The words of one command line as getopt_long reads them. Making a reader
// starts getopt_long afresh with its own messages off: one reader at a time.
class LongOptionReader {
 public:
  // words: the whole command line, the program's name first.
  explicit LongOptionReader(std::vector<std::string> words);
  LongOptionReader(const LongOptionReader&) = delete;
  LongOptionReader& operator=(const LongOptionReader&) = delete;

  // Reads the option at word Index() with getopt_long over table (from
  // LongOptionTable); the options end at the first word that is none.
  // Returns the index of the entry getopt_long took the word for, with
  // *value pointing at the option's value (null without one), or -1 when it
  // refused the word or found no option there. getopt_long also takes
  // abbreviations and "--NAME=VALUE": the caller decides which spellings
  // count.
  int Next(const option* table, const char** value);

  // The index of the word the next call reads (1 at the start).
  size_t Index() const;
  size_t Count() const { return words_.size(); }
  const std::string& Word(size_t index) const { return words_[index]; }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

}  // namespace util

#endif  // ZUBRINOX_UTIL_LONG_OPTIONS_H_
