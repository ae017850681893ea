// Line ends of uploaded data as text files on the server hold them.
#ifndef ZUBRINOX_CODES_LINE_ENDS_H_
#define ZUBRINOX_CODES_LINE_ENDS_H_

#include <cstddef>

namespace codes {

// Writes `count` bytes from `in` to `out` with each LF written as CR LF and
// every other byte as it is (a CR LF in the data becomes CR CR LF); returns
// the number of bytes written, count plus the number of LFs. `out` must have
// room for 2 * count bytes and must not overlap `in`; all of that room may be
// written to.
size_t ExpandLineEnds(const char* in, size_t count, char* out);

}  // namespace codes

#endif  // ZUBRINOX_CODES_LINE_ENDS_H_
