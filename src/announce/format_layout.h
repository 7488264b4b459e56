// The layout block handed to the formatter and its codes. The maintenance,
// announce and file list settings each hold one.
#pragma once

#include <cstdint>
#include <string>

namespace pellox {

// What a layout serves.
enum LayoutKind : uint16_t {
  LAYOUT_LISTING = 1,   // the rewritten listing of an area
  LAYOUT_MESSAGE = 4,   // the body of announcement messages
  LAYOUT_FILELIST = 8,  // all-files and new-files lists
};
// Download counter modes (FILEDLCOUNTER, MSGDLCOUNTER, LISTDLCOUNTER).
enum DlCounterMode : uint16_t { DL_IGNORE = 0, DL_STRIP = 1, DL_FIT = 2 };
// File name case (FILECASE, MSGFILECASE, LISTFILECASE).
enum NameCase : uint16_t { CASE_IGNORE = 0, CASE_CAPITALIZE = 1, CASE_LOWERCASE = 2 };
// File name format (MSGFILEFORMAT, LISTFILEFORMAT).
enum NameFormat : uint16_t { FORMAT_DEFAULT = 0, FORMAT_DOS = 1 };
// Column bits (MSGLINEFORMAT, LISTLINEFORMAT).
enum ColumnBits : uint16_t { COL_SIZE = 1, COL_DATE = 2, COL_TIME = 4 };
// Sort order: the order in the low bits plus the NEW flag.
enum OrderCode : uint16_t {
  ORDER_NONE = 0,
  ORDER_SIZE = 1,
  ORDER_DATE = 2,
  ORDER_ALPHA = 3,
  ORDER_NEW = 8,
};
inline constexpr uint16_t ORDER_MASK = 7;

struct ListLayout {
  uint16_t kind = LAYOUT_LISTING;
  std::string header;          // header template files, "," separated, <= 255
  std::string area_template;   // area template file, <= 79
  std::string footer;          // footer template files, "," separated, <= 255
  uint16_t dl_counter = DL_IGNORE;
  int16_t max_lines = 0;       // most output lines per entry; 0 = no limit
  int16_t line_len = 78;       // length of an output line
  std::string eol_mark;        // end-of-line mark of descriptions, <= 20
  uint16_t name_case = CASE_IGNORE;
  uint16_t name_format = FORMAT_DEFAULT;
  uint16_t columns = 0;        // ColumnBits
  bool justified = false;      // DESCRJUSTIFIED
  uint16_t order = ORDER_NONE; // OrderCode: low bits the order, ORDER_NEW flag
  bool descending = false;     // a leading "!" in the order value
};

}  // namespace pellox
