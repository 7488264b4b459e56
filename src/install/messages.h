// The installer's texts in English and German (code page 437).
#pragma once

namespace pellox::install {

enum class Lang { English = 0, German = 1 };

enum class Msg {
  // archive extraction
  CantOpen, CantRead, CantWrite, BadHeader, HeaderCrc, BadComment, BadHuffman, OutOfMemory, NotInstallArchive,
  VersionNotSupported, Encrypted, MethodNotSupported, TypeNotSupported, AlreadyExists, CantMakeDir, CrcError,
  Skipped, Defrosting, BinaryFile, CrcOk, Processing, ArchiveCreated, UnsafePath,
  // install flow
  Welcome, Aborted, Incomplete, OldProcessor, BuildTitle, BuildOption1, BuildOption2, DrivePrompt, BadDrive,
  DirPrompt, CreateDir, DirBadDrive, DirError, NotEmpty, InstallationFound, AnewConfirm, YesEcho, UpgradeEcho,
  ScratchError, UnpackErrors, Installing, BackupMade, Completion, ProgressTitle, NoBackupName, CantInstall,
  Count
};

// The text of a message in the language; German texts are code page 437.
const char* text(Lang lang, Msg msg);

// Answer letters: yes, anew, upgrade.
char yes_letter(Lang lang);
char anew_letter(Lang lang);
char upgrade_letter(Lang lang);

}  // namespace pellox::install
