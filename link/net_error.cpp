/*
 * Turns a connection's error number into a German line for diagnostics by searching a fixed table
 * of NetError values and their texts; a number the table lacks falls back to a generic line that
 * carries it.
 */
#include "link/net_error.h"

#include "link/connection.h"

namespace termlink {
namespace {

struct Named {
  NetError error;
  const char* text;
};

constexpr Named kTexts[] = {
    {NetError::kStopped, "Lauf auf Anforderung beendet"},
    {NetError::kInvalid, "ungueltiges Argument oder Verbindung geschlossen"},
    {NetError::kWouldBlock, "keine Antwort in der Wartezeit (Terminal stumm)"},
    {NetError::kNoAddress, "keine Adresse zum Verbinden"},
    {NetError::kAborted, "Terminal nahm die Daten nicht rechtzeitig an"},
    {NetError::kReset, "Verbindung vom Terminal zurueckgesetzt"},
    {NetError::kTimedOut, "Zeitueberschreitung"},
    {NetError::kRefused, "Verbindung abgelehnt (niemand wartet auf dem Port)"},
    {NetError::kUnreachable, "Terminal nicht erreichbar (keine Route)"},
    {NetError::kHostNotFound, "Name unbekannt"},
    {NetError::kTryAgain, "Namensaufloesung voruebergehend gescheitert, spaeter erneut versuchen"},
    {NetError::kNoRecovery, "Namensaufloesung gescheitert"},
    {NetError::kNoData, "Name hat keine IPv4-Adresse"},
};

}  // namespace

std::string NetErrorText(int code) {
  for (const Named& named : kTexts) {
    // Each entry's enum is turned into its number by Code before the comparison, so callers pass
    // the raw number a connection reported.
    if (Code(named.error) == code) return named.text;
  }
  // A number without an entry still gives a line, so the operator sees the value.
  return "Systemfehler " + std::to_string(code);
}

}  // namespace termlink
