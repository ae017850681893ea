#include "util/long_options.h"

#include <algorithm>

namespace util {

LongOptionReader::LongOptionReader(std::vector<std::string> words) : words_(std::move(words)) {
  for (std::string& word : words_) pointers_.push_back(word.data());
  pointers_.push_back(nullptr);
  // 0 makes getopt_long start afresh; the messages are the program's own.
  optind = 0;
  opterr = 0;
}

int LongOptionReader::Next(const option* table, const char** value) {
  // "+": the options end at the first word that is none.
  int code = getopt_long(static_cast<int>(words_.size()), pointers_.data(), "+", table, nullptr);
  *value = optarg;
  return code >= kFirstOptionCode ? code - kFirstOptionCode : -1;
}

size_t LongOptionReader::Index() const { return static_cast<size_t>(std::max(optind, 1)); }

}  // namespace util
