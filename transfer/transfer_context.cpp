/*
 * Sets the run's result line and prints to the context's console stream, as printf formats;
 * VerbosePrint prints nothing unless the run is verbose.
 */
#include "transfer/transfer_context.h"

#include <cstdarg>

namespace transfer {

void SetResultText(TransferContext& context, std::string_view text) {
  // substr clamps the length, so shorter text is stored whole and longer text keeps its first
  // kResultTextMax characters.
  context.resultText.assign(text.substr(0, kResultTextMax));
}

void ConsolePrint(const TransferContext& context, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vfprintf(context.console, format, args);
  va_end(args);
}

void VerbosePrint(const TransferContext& context, const char* format, ...) {
  if (!context.verbose) return;
  std::va_list args;
  va_start(args, format);
  std::vfprintf(context.console, format, args);
  va_end(args);
}

}  // namespace transfer
