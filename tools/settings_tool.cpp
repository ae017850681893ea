#include "tools/settings_tool.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

#include "audit/audit_spool.h"
#include "settings/settings_reader.h"
#include "settings/settings_writer.h"
#include "util/file.h"
#include "util/long_options.h"
#include "util/text.h"
#include "util/version.h"

namespace tools {
namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kBadCall = 2;

// The --help text around the options, which come from kOptions.
constexpr const char* kUsageHead =
    "Aufruf: zubrinox-settings [--file DATEI] BEFEHL ...\n"
    "Legt die Einstellungsdatei von zubrinox an und pflegt sie; Werte werden verschluesselt\n"
    "gespeichert.\n"
    "\n"
    "Befehle:\n"
    "  set SEKTION SCHLUESSEL WERT     speichert WERT unter SCHLUESSEL (ersetzt dessen Eintrag)\n"
    "  set SEKTION SCHLUESSEL --stdin  liest WERT aus der ersten Zeile der Standardeingabe\n"
    "  list                            zeigt Nummer, Sektion und Schluessel jedes Eintrags\n"
    "  get SCHLUESSEL                  zeigt den Wert, den zubrinox fuer SCHLUESSEL liest\n"
    "                                  (nicht fuer LOGIN und PASS)\n"
    "  spool                           zeigt, wie viele Protokollzeilen in der Vormerkdatei\n"
    "                                  zubrinox-audit.spool neben der Datei auf die Datenbank\n"
    "                                  warten, und die Zeit der aeltesten\n"
    "\n"
    "Optionen:\n";
constexpr const char* kUsageTail =
    "\n"
    "Die Datenbankanmeldung steht unter LOGIN, PASS, DB_SYSTEM und DATABASE (Name der\n"
    "ODBC-Datenquelle). Passwoerter mit --stdin setzen, damit sie in keiner Befehlshistorie\n"
    "stehen.\n"
    "Exit-Status: 0 erledigt, 1 fehlgeschlagen oder verweigert, 2 falscher Aufruf.\n";

constexpr const char* kHelpHint = "Hilfe: zubrinox-settings --help\n";

struct Invocation {
  std::string path;
  // The path as messages name it: absolute, so that it is clear which file
  // is meant whatever folder the tool ran in.
  std::string shownPath;
  std::vector<std::string> operands;  // behind the command's name
  std::FILE* in;
  std::FILE* out;
  std::FILE* err;
};

// The keys whose clear values the tool never shows.
bool IsSecretKey(std::string_view key) {
  std::string upper = util::Upper(key);
  return upper == "LOGIN" || upper == "PASS";
}

// A field as one line of the listing: line ends and other control characters
// are shown, not obeyed.
std::string Printable(std::string_view text) {
  std::string shown;
  for (char c : text) {
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      shown += '?';
    } else {
      shown += c;
    }
  }
  return shown;
}

void Print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// Reads the first line of in, without its line end. Returns 0, or -1 when in
// holds nothing at all.
int ReadValueLine(std::FILE* in, std::string* value) {
  value->clear();
  int c = std::fgetc(in);
  if (c == EOF) return -1;
  while (c != EOF && c != '\n') {
    value->push_back(static_cast<char>(c));
    c = std::fgetc(in);
  }
  if (!value->empty() && value->back() == '\r') value->pop_back();
  return 0;
}

// The first record a lookup of key by the program takes (section "", number
// 0), or null when none is taken.
const settings::StoredRecord* RecordTakenFor(const std::vector<settings::StoredRecord>& records,
                                             std::string_view key) {
  for (const settings::StoredRecord& r : records) {
    if (r.fields.section.empty() || r.fields.key == key || r.fields.number == 0) return &r;
  }
  return nullptr;
}

int CannotRead(const Invocation& call, const std::string& why) {
  std::fprintf(call.err, "Fehler: %s kann nicht gelesen werden: %s\n", call.shownPath.c_str(),
               why.c_str());
  return kFailed;
}

// Warns when others than the file's owner may read it: the values in it are
// only obscured with a key every copy of the program holds, so the file's
// permissions are all that keeps the database login private.
void WarnIfReadableByOthers(const Invocation& call) {
  unsigned bits = 0;
  if (util::PermissionBits(call.path, &bits) != 1 || (bits & 044) == 0) return;
  std::fprintf(call.err,
               "Warnung: %s ist fuer Gruppe oder andere lesbar (Modus %04o); die Werte darin "
               "sind nur verschleiert, nicht geschuetzt: chmod go-rwx gibt sie nur dem "
               "Eigentuemer.\n",
               call.shownPath.c_str(), bits);
}

int RunSet(const Invocation& call) {
  const std::string& section = call.operands[0];
  const std::string& key = call.operands[1];
  std::string value = call.operands[2];
  if (value == "--stdin" && ReadValueLine(call.in, &value) != 0) {
    std::fputs("Fehler: keine Eingabe auf der Standardeingabe.\n", call.err);
    return kBadCall;
  }
  settings::WriteDetail detail;
  switch (settings::WriteSetting(call.path, section, key, value, &detail)) {
    case settings::kWritten:
      break;
    case settings::kInvalidSection:
      std::fputs(
          "Fehler: die Sektion darf nicht leer sein und weder ';' noch Steuerzeichen enthalten.\n",
          call.err);
      return kBadCall;
    case settings::kInvalidKey:
      std::fputs(
          "Fehler: der Schluessel darf nicht leer sein und weder ';' noch Steuerzeichen "
          "enthalten.\n",
          call.err);
      return kBadCall;
    case settings::kInvalidValue:
      std::fputs("Fehler: der Wert darf kein NUL-Zeichen enthalten.\n", call.err);
      return kBadCall;
    case settings::kRecordTooLong:
      // What the refusal leaves: the file as it was, or still no file.
      std::fprintf(
          call.err,
          "Fehler: der Eintrag waere laenger, als zubrinox liest (Beschreibungszeile %zu, "
          "Eintragszeile %zu Zeichen mit Zeilenende); %s.\n",
          settings::kDescriptorLineLimit - 1, settings::kEntryLineLimit - 1,
          detail.existed ? "die Datei bleibt unveraendert" : "es wird keine Datei angelegt");
      return kBadCall;
    case settings::kUnpairedLine:
      std::fprintf(call.err,
                   "Fehler: %s endet mit einer Zeile, die zu keinem Eintrag gehoert (jeder Eintrag "
                   "hat zwei Zeilen); die Datei bleibt unveraendert.\n",
                   call.shownPath.c_str());
      return kFailed;
    case settings::kReadFailed:
      return CannotRead(call, detail.why);
    default:
      if (detail.existed) {
        std::fprintf(call.err,
                     "Fehler: %s kann nicht geschrieben werden: %s; die Datei bleibt "
                     "unveraendert.\n",
                     call.shownPath.c_str(), detail.why.c_str());
      } else {
        std::fprintf(call.err, "Fehler: %s kann nicht angelegt werden: %s\n",
                     call.shownPath.c_str(), detail.why.c_str());
      }
      return kFailed;
  }
  std::fprintf(call.out, "Gespeichert: %s in Sektion %s.\n", key.c_str(), section.c_str());
  WarnIfReadableByOthers(call);

  // An earlier record numbered 0 or without a section answers every lookup.
  std::vector<settings::StoredRecord> records;
  std::string why;
  if (settings::ReadSettingRecords(call.path, &records, &why) != 0) return CannotRead(call, why);
  const settings::StoredRecord* taken = RecordTakenFor(records, key);
  if (taken != nullptr && taken->fields.key != key) {
    std::fprintf(call.err,
                 "Warnung: zubrinox liest fuer %s den Eintrag in Zeile %d, weil er die Nummer 0 "
                 "oder keine Sektion hat; bitte diesen Eintrag berichtigen.\n",
                 key.c_str(), taken->line);
    return kFailed;
  }
  return kDone;
}

int RunList(const Invocation& call) {
  std::vector<settings::StoredRecord> records;
  std::string why;
  if (settings::ReadSettingRecords(call.path, &records, &why) != 0) return CannotRead(call, why);
  WarnIfReadableByOthers(call);
  Print(call.out, "Zeile\tNummer\tSektion\tSchluessel\n");
  for (const settings::StoredRecord& r : records) {
    Print(call.out, std::to_string(r.line) + "\t" + std::to_string(r.fields.number) + "\t" +
                        Printable(r.fields.section) + "\t" + Printable(r.fields.key) + "\n");
  }
  for (const settings::StoredRecord& r : records) {
    if (r.fields.number == 0 || r.fields.section.empty()) {
      std::fprintf(call.err,
                   "Warnung: der Eintrag in Zeile %d hat die Nummer 0 oder keine Sektion; "
                   "zubrinox liest ihn fuer jeden Schluessel, der nicht vor ihm steht.\n",
                   r.line);
    }
  }
  return kDone;
}

int RunGet(const Invocation& call) {
  const std::string& key = call.operands[0];
  if (IsSecretKey(key)) {
    std::fprintf(call.err, "Fehler: der Wert von %s wird nicht angezeigt.\n", key.c_str());
    return kFailed;
  }
  settings::SettingRecord record;
  std::string why;
  int status = settings::ReadSetting("", key, 0, call.path, &record, &why);
  if (status < 0) return CannotRead(call, why);
  WarnIfReadableByOthers(call);
  if (status > 0) {
    std::fprintf(call.err, "Fehler: kein Eintrag fuer %s.\n", key.c_str());
    return kFailed;
  }
  if (IsSecretKey(record.key)) {
    std::fprintf(call.err,
                 "Fehler: fuer %s liest zubrinox den Eintrag %s, dessen Wert nicht angezeigt "
                 "wird.\n",
                 key.c_str(), record.key.c_str());
    return kFailed;
  }
  if (record.key != key) {
    std::fprintf(call.err, "Hinweis: der Wert stammt aus dem Eintrag %s (Nummer %d).\n",
                 Printable(record.key).c_str(), record.number);
  }
  Print(call.out, record.value + "\n");
  return kDone;
}

int RunSpool(const Invocation& call) {
  const std::string spool = util::AbsolutePath(audit::SpoolPathFor(call.path));
  audit::SpoolState state;
  std::string why;
  if (audit::ReadSpoolState(spool, &state, &why) != 0) {
    std::fprintf(call.err, "Fehler: %s kann nicht gelesen werden: %s\n", spool.c_str(),
                 why.c_str());
    return kFailed;
  }
  if (state.rows == 0) {
    Print(call.out, "keine Zeilen warten\n");
  } else if (state.rows == 1) {
    std::fprintf(call.out, "1 Zeile wartet, vom %s\n", state.oldest.c_str());
  } else {
    std::fprintf(call.out, "%d Zeilen warten, die aelteste vom %s\n", state.rows,
                 state.oldest.c_str());
  }
  if (state.damaged > 0) {
    std::fprintf(call.err,
                 "Warnung: %d Zeilen in %s sind unlesbar; zubrinox laesst sie dort stehen.\n",
                 state.damaged, spool.c_str());
    return kFailed;
  }
  return kDone;
}

struct Command {
  const char* name;
  size_t operands;
  int (*run)(const Invocation& call);
};

constexpr Command kCommands[] = {
    {"set", 3, RunSet},
    {"list", 0, RunList},
    {"get", 1, RunGet},
    {"spool", 0, RunSpool},
};

int BadCall(std::FILE* err, const std::string& message) {
  Print(err, message);
  std::fputs(kHelpHint, err);
  return kBadCall;
}

// What an option's apply function returns to have the command line read on.
constexpr int kReadOn = -1;

std::string UsageText();

int ApplyFile(const char* value, Invocation* call) {
  call->path = value;
  return kReadOn;
}

int ApplyHelp(const char*, Invocation* call) {
  Print(call->out, UsageText());
  return kDone;
}

int ApplyVersion(const char*, Invocation* call) {
  std::fprintf(call->out, "zubrinox-settings %s\n", util::Version());
  return kDone;
}

struct OptionEntry {
  const char* name;
  // The value's form in the help text; null for a switch without a value.
  const char* value;
  // What the message for a missing value says the option needs.
  const char* valueNeeded;
  // One or more lines.
  const char* help;
  // Returns kReadOn, or the exit status the run ends with.
  int (*apply)(const char* value, Invocation* call);
};

constexpr OptionEntry kOptions[] = {
    {"file", "DATEI", "einen Dateinamen",
     "die Einstellungsdatei; ohne diese Angabe ../../Files/Quandrix.Ini,\n"
     "vom Arbeitsverzeichnis aus",
     ApplyFile},
    {"help", nullptr, nullptr, "zeigt diese Hilfe", ApplyHelp},
    {"version", nullptr, nullptr, "zeigt Programmname und Version", ApplyVersion},
};

// The column the options' help texts start in.
constexpr size_t kHelpColumn = 16;

std::string UsageText() {
  std::string text = kUsageHead;
  for (const OptionEntry& entry : kOptions) {
    std::string left = "  --" + std::string(entry.name);
    if (entry.value != nullptr) left.append(" ").append(entry.value);
    left.resize(std::max(kHelpColumn, left.size() + 2), ' ');
    text += left;
    for (char c : std::string_view(entry.help)) {
      text += c;
      if (c == '\n') text.append(kHelpColumn, ' ');
    }
    text += '\n';
  }
  return text + kUsageTail;
}

// getopt_long's view of kOptions.
constexpr auto kLongOptions = util::LongOptionTable(kOptions);

// The message for a word getopt_long refused or did not take as the full
// name of an option (it also takes abbreviations and "--NAME=VALUE"; this
// tool does not).
std::string Refusal(const std::string& word) {
  for (const OptionEntry& entry : kOptions) {
    if (entry.value != nullptr && word == "--" + std::string(entry.name)) {
      return "Fehler: " + word + " braucht " + entry.valueNeeded + ".\n";
    }
  }
  return "Fehler: unbekannte Option \"" + word + "\".\n";
}

}  // namespace

int RunSettingsTool(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                    std::FILE* err) {
  Invocation call{std::string(settings::kSettingsPath), {}, {}, in, out, err};
  util::LongOptionReader reader(args);
  size_t i = reader.Index();
  // The options end at the first word without "--" in front (getopt_long
  // would read "-x" as a short option).
  while (i < args.size() && args[i].starts_with("--")) {
    const char* value = nullptr;
    int index = reader.Next(kLongOptions.data(), &value);
    const OptionEntry* entry = index >= 0 ? &kOptions[index] : nullptr;
    if (entry == nullptr || args[i] != "--" + std::string(entry->name)) {
      return BadCall(err, Refusal(args[i]));
    }
    int status = entry->apply(entry->value != nullptr ? value : nullptr, &call);
    if (status != kReadOn) return status;
    i = reader.Index();
  }
  if (i >= args.size()) return BadCall(err, "Fehler: kein Befehl angegeben.\n");
  call.shownPath = util::AbsolutePath(call.path);
  const std::string& name = args[i];
  call.operands.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  for (const Command& command : kCommands) {
    if (name != command.name) continue;
    if (call.operands.size() != command.operands) {
      return BadCall(err, "Fehler: falsche Zahl von Angaben fuer \"" + name + "\".\n");
    }
    int status = command.run(call);
    std::fflush(out);
    return status;
  }
  return BadCall(err, "Fehler: unbekannter Befehl \"" + name + "\".\n");
}

}  // namespace tools
