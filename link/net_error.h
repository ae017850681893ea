// The words for a connection's error numbers (connection.h's NetError), the
// same on every platform, for the diagnostics that tell an operator why a
// connection failed.
#ifndef ZUBRINOX_LINK_NET_ERROR_H_
#define ZUBRINOX_LINK_NET_ERROR_H_

#include <string>

namespace termlink {

// What the error number `code` means, in plain ASCII German; a number
// without a name in NetError gives "Systemfehler <code>".
std::string NetErrorText(int code);

}  // namespace termlink

#endif  // ZUBRINOX_LINK_NET_ERROR_H_
