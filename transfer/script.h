// The script of one run's conversation: its steps, and for download-all the
// list that becomes its download steps once the terminal is connected.
#ifndef ZUBRINOX_TRANSFER_SCRIPT_H_
#define ZUBRINOX_TRANSFER_SCRIPT_H_

#include <string>

#include "transfer/step_list.h"

namespace transfer {

struct Script {
  StepList steps;
  // Download-all: a path in the server directory whose list "DNLLIST.TXT"
  // is expanded into download steps once the terminal is connected
  // (download_all.h); empty when there is no list to expand.
  std::string listSource;
  // Set by the expansion: the server directory that holds the list and its
  // files.
  std::string downloadDirectory;
};

}  // namespace transfer

#endif  // ZUBRINOX_TRANSFER_SCRIPT_H_
