// Download-all: turns the list file of a server directory into download
// steps.
#ifndef ZUBRINOX_TRANSFER_DOWNLOAD_ALL_H_
#define ZUBRINOX_TRANSFER_DOWNLOAD_ALL_H_

#include <cstddef>
#include <string>

#include "transfer/console.h"
#include "transfer/script.h"

namespace transfer {

// The bounds of a list: at most this many lines, each name at most this
// many bytes (its line end not counted). They keep a run's memory bounded
// whatever the list holds; a list past either is refused before any file is
// sized or sent.
inline constexpr size_t kListEntriesMax = 100000;
inline constexpr size_t kListNameMax = 4096;

// Sets script.downloadDirectory to the directory of script.listSource and
// appends a BEGIN/END step pair for every file that the list file
// "DNLLIST.TXT" there names, then one for "IDSTAMM.DTA" when it exists, is
// not empty and the list did not name it. Lines are names as they stand,
// relative to that directory; each BEGIN step names its file on the terminal
// by its line and carries its server path.
// The list is read twice, a line at a time: once to count its lines, then
// to make the steps.
// Returns 0; kStatusListMissing when the list file is missing or cannot be
// read, with the line that says so in *resultLine (also printed on a
// verbose console); kStatusFailed with the line that says so in *resultLine
// when the list has more than kListEntriesMax lines or a line longer than
// kListNameMax bytes (nothing appended); kStatusEndedSilently when a named
// file cannot be sized or read (an empty line names the directory itself,
// which cannot; a line with a NUL byte names no file); or kStatusFailed when
// memory runs out.
int ExpandDownloadAll(Script& script, const Console& console, std::string* resultLine);

}  // namespace transfer

#endif  // ZUBRINOX_TRANSFER_DOWNLOAD_ALL_H_
