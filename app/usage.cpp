#include "app/usage.h"

namespace app {

namespace {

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

}  // namespace

void PrintBanner(std::FILE* out) {
  for (const char* line : kBanner) std::fputs(line, out);
}

void PrintUsage(std::FILE* out) {
  for (const char* line : kUsage) std::fputs(line, out);
}

}  // namespace app
