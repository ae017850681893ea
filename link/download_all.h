// Download-all: turns the list file of a server directory into download
// steps.
#ifndef ZUBRINOX_LINK_DOWNLOAD_ALL_H_
#define ZUBRINOX_LINK_DOWNLOAD_ALL_H_

#include "app/transfer_context.h"

namespace termlink {

// Appends a BEGIN/END step pair for every file that the list file
// "DNLLIST.TXT" in the directory of context.sourcePath names, then one for
// "IDSTAMM.DTA" when it exists, is not empty and the list did not name it.
// Returns 0, 98 when the list file is missing or cannot be read, -1 with
// context.endSilently set when a named file cannot be sized or read (an empty
// line names the directory itself, which cannot; a line with a NUL byte names
// no file), or 99 when memory runs out.
// Lines are names as they stand, relative to the directory of the source
// path; the context is left pointing at the last file added (source and
// destination path, size, size text, fingerprint) and its downloadDirectory
// at the directory.
int ExpandDownloadAll(app::TransferContext& context);

}  // namespace termlink

#endif  // ZUBRINOX_LINK_DOWNLOAD_ALL_H_
