// The statuses a run ends with besides 0 (success), a terminal's reply code
// and a channel's error code. The process exit status is made from them
// (app/run_flow.h).
#ifndef ZUBRINOX_TRANSFER_STATUS_H_
#define ZUBRINOX_TRANSFER_STATUS_H_

namespace transfer {

// A payload, a local file or memory failed: the file could not be opened,
// read or stored, an upload's length or CRC did not agree.
inline constexpr int kStatusFailed = 99;

// Download-all found no list file in the server directory.
inline constexpr int kStatusListMissing = 98;

// The terminal refused a step with a reply whose code does not read as a
// number, so that a refusal never looks like success.
inline constexpr int kStatusUnreadableCode = 999;

// A file to download could not be sized or read: the run ends at once,
// printing nothing and writing no audit row.
inline constexpr int kStatusEndedSilently = -1;

}  // namespace transfer

#endif  // ZUBRINOX_TRANSFER_STATUS_H_
