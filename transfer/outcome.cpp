/*
 * Builds Outcome values, and both ways of setting a result line cut it to kResultTextMax
 * characters.
 */
#include "transfer/outcome.h"

namespace transfer {

void Outcome::SetResultLine(std::string_view text) {
  // substr clamps the count, so text shorter than the bound is kept whole.
  resultLine.assign(text.substr(0, kResultTextMax));
}

Outcome EndedWith(OutcomeKind kind, int status, std::string_view resultLine) {
  Outcome outcome;
  outcome.kind = kind;
  outcome.status = status;
  outcome.SetResultLine(resultLine);
  return outcome;
}

}  // namespace transfer
