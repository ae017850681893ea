/*
 * Holds the banner, usage and help texts as arrays of lines and prints each array with fputs,
 * element by element, onto the stream the caller gives. The texts are fixed German strings, and
 * nothing here formats or checks them. So the exit statuses and argument rules they describe must
 * be kept in step with the code that applies them.
 */
#include "app/usage.h"

namespace app {

namespace {

// Each element ends with its own newline, so the printers add none; the first and last elements
// give a blank line around the frame.
constexpr const char* kBanner[] = {
    "\n",
    "******************************************************\n",
    "** Projekt     : Quandrix                           **\n",
    "** Tool        : ZUBRINOX                           **\n",
    "** Beschreibung:  Transfer von Dateien zwischen     **\n",
    "**                Terminal und Terminal Manager     **\n",
    "**                                                  **\n",
    "******************************************************\n",
    "\n",
};

// Where a line is too long for the source, two adjacent literals in parentheses form one element.
// Backslashes are doubled, so the examples print single backslashes as Windows paths.
constexpr const char* kUsage[] = {
    "Befehlsformat: \n",
    "ZUBRINOX.EXE TransferTyp Terminalname QuellDatei ZielDatei [Flag]\n",
    "\n",
    "TransferTyp: DNL / DNLA / UPL  (Download- / Upload)\n",
    "              DNL : Download einzelner Datei\n",
    "              DNLA: Download aller Dateien, die in DNLLIST.TXT angegeben sind.\n",
    "              UPL : Upload\n",
    "Terminalname : Name des Terminals, z.B. Terminal1\n",
    "QuellDatei: Bei Upload: Datei im Terminal, z.B.: Bewegungsdaten.dta\n",
    ("            Bei Download: Datei auf Server, z.B.: "
     ".\\Files\\Terminal1\\KELDRONAdmin\\Leser.dta\n"),
    ("            Bei Download All: vollstaendiger Pfad der Quelldatei z.B.: "
     ".\\Files\\Terminal1\\KELDRONAdmin\\\n"),
    "ZielDatei    : Bei Upload: Datei auf Server, z.B.: C:\\...\\Bewegungsdaten.dta \n",
    "               Bei Download: Datei im Terminal, z.B. Leser.dta \n",
    "               Bei Download All: Dummy z.B. xxx \n",
    "Flag         : nur Upload: 1 = Loeschen der Terminal-Datei nach erfolgreicher Uebertragung\n",
    "\n",
    "Beispiel:\n",
    "ZUBRINOX.EXE DNL Terminal1 .\\Files\\Terminal1\\KELDRONAdmin\\Leser.dta  Leser.dta\n",
    "ZUBRINOX.EXE DNLA Terminal1 .\\Files\\Terminal1\\KELDRONAdmin\\ xxx\n",
    "\n",
};

// Holds only what --help adds to the banner and usage, so it repeats neither; the listed statuses
// and their Linux equivalents are plain text, not computed.
constexpr const char* kHelp[] = {
    "/D           : nach ZielDatei bzw. Flag (eines der Argumente 5 bis 7): ausfuehrliche\n",
    "               Ausgabe des Ablaufs auf der Konsole. Fehlermeldungen auf stderr\n",
    "               (\"zubrinox: ...\") erscheinen immer, mit oder ohne /D.\n",
    "\n",
    "Exit-Status:\n",
    "  0      Erfolg\n",
    "  1      Terminalname zu lang (50 Zeichen oder mehr) oder Flag weder 0 noch 1\n",
    "  99     zu wenige Argumente oder unbekannter TransferTyp; Datei- oder Speicherfehler,\n",
    "         Laenge oder CRC eines Uploads falsch\n",
    "  98     DNLA: DNLLIST.TXT fehlt im Quellverzeichnis\n",
    "  999    das Terminal lehnte mit einer Antwort ohne lesbaren Code ab\n",
    "  -1     zu sendende Datei fehlt, ist leer oder nicht lesbar (keine Ergebniszeile)\n",
    "  sonst  der Antwortcode des Terminals (z.B. 530 Anmeldung abgelehnt, 550 Datei\n",
    "         nicht vorhanden) oder die Fehlernummer der Verbindung: 10035 Terminal\n",
    "         stumm (keine Antwort binnen 30 s), 10053 Verbinden oder Senden nicht\n",
    "         binnen 30 s angenommen, 10054 Verbindung zurueckgesetzt, 10061\n",
    "         Verbindung abgelehnt, 10065 nicht erreichbar, 11001 Name unbekannt.\n",
    "  Unter Linux ist der Exit-Status die Zahl modulo 256 (ein Rest 0 gibt 1):\n",
    "  -1 = 255, 999 = 231, 10035 = 51, 10053 = 69, 10054 = 70, 10061 = 77,\n",
    "  11001 = 249, 530 = 18, 550 = 38.\n",
    "  Unter Windows ist er die volle Zahl.\n",
    "  Ein Lauf, der durch SIGTERM, SIGINT oder SIGHUP angehalten wird, endet durch\n",
    "  das Signal (Linux 128 + Signalnummer, z.B. 143; Windows 0xC000013A).\n",
    "\n",
    "Handbuch: man zubrinox (Linux); unter Windows QUICKSTART.txt im Programmordner.\n",
};

}  // namespace

void PrintBanner(std::FILE* out) {
  // The range-for visits every element, so adding a line to the array needs no change here.
  for (const char* line : kBanner) std::fputs(line, out);
}

void PrintUsage(std::FILE* out) {
  // Writes no banner first; a caller that wants one calls PrintBanner itself.
  for (const char* line : kUsage) std::fputs(line, out);
}

void PrintHelp(std::FILE* out) {
  for (const char* line : kHelp) std::fputs(line, out);
}

}  // namespace app
