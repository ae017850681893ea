// The fingerprint of a server file, as every download command carries it:
// the file read through util's file layer and fed to codes' fingerprint
// (codes/fingerprint.h says what it is made of).
#ifndef ZUBRINOX_TRANSFER_FILE_FINGERPRINT_H_
#define ZUBRINOX_TRANSFER_FILE_FINGERPRINT_H_

#include <string>
#include <string_view>

namespace transfer {

// Computes the fingerprint of the file at path (under the name of its final
// path component) into *fingerprint and returns 0; returns -1 when the file
// cannot be opened or read, leaving *fingerprint unchanged.
int FileFingerprint(std::string_view path, std::string* fingerprint);

}  // namespace transfer

#endif  // ZUBRINOX_TRANSFER_FILE_FINGERPRINT_H_
