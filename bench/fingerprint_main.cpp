// zubrinox-fingerprint FILE: prints the fingerprint the tool sends with a
// download of FILE. Lets scripts time the fingerprint against other programs.
#include <cstdio>
#include <string>

#include "transfer/file_fingerprint.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: zubrinox-fingerprint FILE\n", stderr);
    return 2;
  }
  std::string fingerprint;
  if (transfer::FileFingerprint(argv[1], &fingerprint) != 0) {
    std::fprintf(stderr, "zubrinox-fingerprint: cannot read %s\n", argv[1]);
    return 1;
  }
  std::printf("%s\n", fingerprint.c_str());
  return 0;
}
