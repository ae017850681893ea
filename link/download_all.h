// Download-all: turns the list file of a server directory into download
// steps.
#ifndef ZUBRINOX_LINK_DOWNLOAD_ALL_H_
#define ZUBRINOX_LINK_DOWNLOAD_ALL_H_

#include <string>

#include "transfer/transfer_context.h"

namespace termlink {

// Sets context.downloadDirectory to the directory of context.sourcePath and
// appends a BEGIN/END step pair for every file that the list file
// "DNLLIST.TXT" there names, then one for "IDSTAMM.DTA" when it exists, is
// not empty and the list did not name it. Lines are names as they stand,
// relative to that directory; each BEGIN step names its file on the terminal
// by its line and carries its server path.
// Returns 0; kStatusListMissing when the list file is missing or cannot be
// read, with the line that says so in *resultLine; kStatusEndedSilently with
// context.endSilently set when a named file cannot be sized or read (an empty
// line names the directory itself, which cannot; a line with a NUL byte
// names no file); or kStatusFailed when memory runs out.
int ExpandDownloadAll(transfer::TransferContext& context, std::string* resultLine);

}  // namespace termlink

#endif  // ZUBRINOX_LINK_DOWNLOAD_ALL_H_
