/*
 * Keeps the installer's messages in English and German and hands out the text of one message in
 * one language. The German strings sit in kTexts as UTF-8. On the first call to text they are
 * converted once to code page 437 by to_cp437 and stored with the English ones in a Table indexed
 * by the Msg value and the language. The answer-letter functions give the keys that the prompts in
 * these texts offer in each language.
 */
#include "install/messages.h"

#include <array>
#include <string>
#include <unordered_map>

#include "console/cp437.h"

namespace pellox::install {

namespace {

// One row of kTexts, which ties a message to its two texts; rows may appear in any order because
// Table indexes them by msg.
struct Pair {
  Msg msg;
  const char* english;
  const char* german;  // UTF-8 here, code page 437 once converted
};

// clang-format off
constexpr Pair kTexts[] = {
  {Msg::CantOpen, "Can't open \"%s\"", "Kann \"%s\" nicht öffnen"},
  {Msg::CantRead, "Can't read file or unexpected end of file", "Kann file nicht lesen oder frühzeitiges Filende"},
  {Msg::CantWrite, "Can't write file. Disk full?", "Kann Datei nicht schreiben, Disk voll?"},
  {Msg::BadHeader, "Bad header", "Header defekt"},
  {Msg::HeaderCrc, "Header CRC error!", "CRC-Fehler im Header!"},
  {Msg::BadComment, "Invalid comment header", "Kommentar-Header ungültig"},
  {Msg::BadHuffman, "Bad Huffman code", "Fehlerhafter Huffmancode"},
  {Msg::OutOfMemory, "\n\n\rOut of memory.\n\n\r", "\n\n\rNicht genug Speicher.\n\n\r"},
  {Msg::NotInstallArchive, "\"%s\" is not a \"The FilePellox\" installation archive!",
   "\"%s\" ist kein \"The FilePellox\" Installationsarchiv!"},
  {Msg::VersionNotSupported, "Version not supported: %d, ", "Version wird nicht unterstützt: %d, "},
  {Msg::Encrypted, "File is password encrypted, ", "Datei ist mit Paßwort geschützt, "},
  {Msg::MethodNotSupported, "Method not supported: %d, ", "Methode wird nicht unterstützt: %d, "},
  {Msg::TypeNotSupported, "File type not supported: %d, ", "Filetyp wird nicht unterstützt: %d, "},
  {Msg::AlreadyExists, "\"%s\" already exists, ", "\"%s\" existiert schon, "},
  {Msg::CantMakeDir, "Unable to create directory! Error no.%i: %s\r",
   "Directory kann nicht erzeugt werden! Fehler Nr.%i: %s\r"},
  {Msg::CrcError, "CRC error!\n\r", "CRC Fehler!\n\r"},
  {Msg::Skipped, "Skipped \"%s\"\n\r", "Übergehe \"%s\"\n\r"},
  {Msg::Defrosting, "De-frosting \"%s\"", "Taue \"%s\" auf"},
  {Msg::BinaryFile, "  Binary file!", "  Binäres File!"},
  {Msg::CrcOk, "CRC OK\n\r", "CRC OK\n\r"},
  {Msg::Processing, "Processing installation archive: \"%s\"\n\r", "Bearbeite Installationsarchiv: \"%s\"\n\r"},
  {Msg::ArchiveCreated, "Archive created: %s\n\r", "Archivierungsdatum: %s\n\r"},
  {Msg::UnsafePath, "Name leads outside the target directory, ", "Name führt aus dem Zielverzeichnis hinaus, "},

  {Msg::Welcome,
   "\nWelcome!\n\n\rYou are about to install \"The FilePellox\" V1.00-1.\n\n\rYou will be prompted for the path and "
   "drive where to install \"The FilePellox\".\n\rINSTALL will create this path if necessary, unpack all files and "
   "put them intothat directory.  If there is already a version of \"The FilePellox\",  you  willbe asked whether "
   "to update these files or install anew. \"ANEW\" means all older\"The FilePellox\"  files  will be overwritten,  "
   "\"UPDATE\"  means the older filesexcept of PELLOX.EXE will be renamed so that their contents will not be "
   "lost.\n\n\rAfter this is completed,  you have to edit \"PELLOX.CFG\" and change it for yourneeds. Have a look "
   "at \"PELLOX.DOC\" for further information.\n\n\rPress [ENTER] to continue or any other key to quit INSTALL.",
   "\nWillkommen!\n\n\rDu möchtest jetzt \"The FilePellox\" V1.00-1 installieren.\n\rDu  wirst nach dem Pfad und "
   "Laufwerk gefragt werden,  in  dem \"The FilePellox\"installiert werden soll.\n\n\rINSTALL wird den Pfad wenn "
   "notwendig erzeugen,  alle Dateien entpacken und  indiesem Directory ablegen.  Wenn  dort schon eine Version "
   "von  \"The FilePellox\"existiert,  fragt  INSTALL ob Du diese Dateien aktualisieren oder  neu instal-lieren "
   "willst.  \"NEUINSTALLIEREN\" heißt ältere \"The FilePellox\" Dateien werdenüberschrieben,  bei  "
   "\"AKTUALISIEREN\" werden ältere Dateien außer PELLOX.EXE umbenannt, damit ihr Inhalt nicht verloren "
   "geht.\n\n\rWenn dies erledigt ist,  mußt  Du  \"PELLOX.CFG\" editieren und für Deine Zweckeanpassen. Schaue "
   "bitte in \"PELLOX.DOC\" nach genaueren Informationen.\n\n\rWeiter mit [ENTER] oder INSTALL mit jeder anderen "
   "Taste verlassen."},
  {Msg::Aborted, "\n\n\rINSTALL aborted.\n\n\r", "\n\n\rINSTALL abgebrochen.\n\n\r"},
  {Msg::Incomplete, "Installation incomplete.\n\r", "Installation unvollständig.\n\r"},
  {Msg::OldProcessor, "\"The FilePellox\" is a 286 executable and won't run on a 80%i based machine.",
   "\"The FilePellox\" ist ein 286 Programm und läuft nicht auf 80%i Maschinen."},
  {Msg::BuildTitle, "386 CPU or better detected", "Computer hat 386 CPU oder besser"},
  {Msg::BuildOption1, "\r\n 1...Install 80286 version of \"The FilePellox\" (default)",
   "\r\n 1...80286 Version von \"The FilePellox\" (default)"},
  {Msg::BuildOption2, "\r\n\r\n 2...Install 80386 version \"The FilePellox\" (recommended)",
   "\r\n\r\n 2...80386 Version von \"The FilePellox\" (besser)"},
  {Msg::DrivePrompt, "\n\n\rEnter drive letter (Default: \"C:\"): ", "\n\n\rLaufwerk (Default: \"C:\"): "},
  {Msg::BadDrive, "\n\n\rInvalid drive!\n\n\r", "\n\n\rUnzulässiges Laufwerk!\n\n\r"},
  {Msg::DirPrompt, "\n\n\rIn which path should \"The FilePellox\" be installed? (Default: \"\\pellox\")\n\r",
   "\n\n\rIn welchen Pfad soll \"The FilePellox\" installiert werden? (Default: \"\\pellox\")\n\r"},
  {Msg::CreateDir, "This directory does not exist. Should INSTALL create it for you? (y/N)\n\n\r",
   "Dieses Directory existiert nicht. Soll INSTALL es erzeugen? (j/N)\n\n\r"},
  {Msg::DirBadDrive, "Unable to create directory! Invalid drive.\n\r",
   "Directory kann nicht erzeugt werden! Invalid drive.\n\r"},
  {Msg::DirError, "Unable to create directory! Error no.%i: %s\r",
   "Directory kann nicht erzeugt werden! Fehler Nr.%i: %s\r"},
  {Msg::NotEmpty, "\"%c:%s\" is not empty. Continue anyway (y/N)?",
   "\"%c:%s\" ist nicht leer. Trotzdem weitermachen (j/N)?"},
  {Msg::InstallationFound,
   "In \"%c:%s\" already exists a copy of \"The FilePellox\".\n\n\rDo you want to upgrade, install anew or quit "
   "(u/a/Q)? ",
   "In \"%c:%s\" existiert bereits eine Installation von \"The FilePellox\".\n\n\rMöchtest du aktualisieren, neu "
   "installieren oder nicht? (a/i/N)? "},
  {Msg::AnewConfirm,
   "A\n\n\rAll files of \"The FilePellox\" in \"%c:%s\" will be overwritten.\n\rContinue anyway (y/N)? ",
   "I\n\n\rAlle Dateien von \"The FilePellox\" in \"%c:%s\" werden überschrieben.\n\rTrotzdem weitermachen (j/N)? "},
  {Msg::YesEcho, "Y\n\n\r", "J\n\n\r"},
  {Msg::UpgradeEcho, "U\n\n\r", "A\n\n\r"},
  {Msg::ScratchError, "Unable to create temporary directory! Error no.%i: %s\r",
   "Temporäreres Directory kann nicht erzeugt werden! Fehler Nr..%i: %s\r"},
  {Msg::UnpackErrors, "%i errors: Unable to unpack files!\r", "%i Fehler: Dateien können nicht entpackt werden!\r"},
  {Msg::Installing, "\n\rInstalling \"%s\"", "\n\rInstalliere \"%s\""},
  {Msg::BackupMade, "\n\rRenamed old file to \"%s\".", "\n\rAlte Datei in \"%s\" umbenannt."},
  {Msg::Completion,
   "\n\r               ** Installation complete! **\n\n\r Please refer to PELLOX.DOC before you use \"The "
   "FilePellox\".\n\n\r               You may harm your file base!",
   "\n\r                   ** Installation beendet **\n\n\r   Bitte lese PELLOX.DOK bevor Du \"The FilePellox\" "
   "benutzt.\n\n\r              Du könntest Deiner Filebase schaden!"},
  {Msg::ProgressTitle, "Installing on \"%c:%s\\\". Please wait...", "Installiere in \"%c:%s\\\". Bitte warten..."},
  {Msg::NoBackupName, "No free backup name for \"%s\"!\r", "Kein freier Sicherungsname für \"%s\"!\r"},
  {Msg::CantInstall, "Can't install \"%s\"! Error no.%i: %s\r", "Kann \"%s\" nicht installieren! Fehler Nr.%i: %s\r"},
};
// clang-format on

// UTF-8 to code page 437 for the characters the German texts use.
std::string to_cp437(const char* utf8) {
  // Reverse lookup built once, on the first call: each byte 128..255 is passed through cp437_char
  // and the resulting code point is keyed to that byte. emplace keeps the first insertion, so if
  // two bytes gave the same code point, the lower byte would win. Bytes below 128 need no entry
  // because they are copied unchanged.
  static const std::unordered_map<char32_t, char> reverse = [] {
    std::unordered_map<char32_t, char> m;
    for (int b = 128; b < 256; ++b) m.emplace(cp437_char(static_cast<uint8_t>(b)), static_cast<char>(b));
    return m;
  }();
  std::string out;
  // Walks the NUL-terminated input byte by byte until the terminator; each step consumes one byte,
  // or two for a decoded sequence.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8); *p;) {
    char32_t c = *p++;
    // A lead byte of 0xC0 or more is decoded only when a continuation byte (10xxxxxx) follows.
    // When the next byte is the terminator, 0 & 0xC0 is not 0x80, so the loop never steps past the
    // end.
    if (c >= 0xC0 && (*p & 0xC0) == 0x80) {  // the texts hold two-byte sequences only
      // Joins the five low bits of the lead byte with the six low bits of the continuation byte.
      // Example: "ö" is C3 B6, and ((0xC3 & 0x1F) << 6) | (0xB6 & 0x3F) = 0xC0 | 0x36 = 0xF6,
      // which is U+00F6.
      c = ((c & 0x1F) << 6) | (*p++ & 0x3F);
      auto it = reverse.find(c);
      // A code point that no code page 437 byte produces becomes '?', so the output has one byte
      // per decoded character.
      out += it != reverse.end() ? it->second : '?';
    } else {
      // ASCII bytes, and a lead byte with no continuation byte after it, are copied as they are.
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Holds both texts of every Msg value below Count, in the order English, then German. A Msg that
// has no row in kTexts keeps two empty strings. If two rows named the same msg, the later one
// would overwrite the earlier.
struct Table {
  std::array<std::array<std::string, 2>, static_cast<size_t>(Msg::Count)> texts;
  Table() {
    for (const Pair& p : kTexts) {
      texts[static_cast<size_t>(p.msg)][0] = p.english;
      // Only the German text is converted; the English texts are plain ASCII and are stored
      // unchanged.
      texts[static_cast<size_t>(p.msg)][1] = to_cp437(p.german);
    }
  }
};

}  // namespace

// msg must be below Msg::Count, since the array is indexed without a check. Every Lang other than
// German yields the English text.
const char* text(Lang lang, Msg msg) {
  // Built on the first call and never changed afterwards, so the returned c_str() pointers stay
  // valid for the rest of the program.
  static const Table table;
  return table.texts[static_cast<size_t>(msg)][lang == Lang::German ? 1 : 0].c_str();
}

// These letters match the prompts in kTexts: the German CreateDir prompt offers (j/N), and the
// English one offers (y/N).
char yes_letter(Lang lang) { return lang == Lang::German ? 'J' : 'Y'; }
char anew_letter(Lang lang) { return lang == Lang::German ? 'I' : 'A'; }
// 'A' means anew in English but upgrade in German ("(a/i/N)" against "(u/a/Q)"), so a key must be
// compared with the letter of the active language.
char upgrade_letter(Lang lang) { return lang == Lang::German ? 'A' : 'U'; }

}  // namespace pellox::install
