// Description import: the order of the sources, archive description files
// extracted by the real unpackers, picture summaries, and the scratch
// directory an unpacker leaves.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/state.h"
#include "base/text.h"
#include "filebase/archiver.h"
#include "filebase/descript.h"
#include "filebase/descript_import.h"
#include "filebase/picture.h"
#include "listing_fixture.h"
#include "model/announced.h"
#include "zip_writer.h"

using namespace pellox;
using pellox::test::ListingFixture;
namespace fs = std::filesystem;

namespace {

// Starts from a buffer of size zero bytes and writes the listed values from index 0 on. The caller
// gives at most size values; every byte after them stays zero, so a header only needs its leading
// nonzero bytes.
std::vector<unsigned char> bytes(std::initializer_list<unsigned> values, size_t size) {
  std::vector<unsigned char> out(size, 0);
  size_t i = 0;
  for (unsigned v : values) out[i++] = static_cast<unsigned char>(v);
  return out;
}

// A 13-byte GIF header: "GIF", the three version characters, then width and height little-endian
// (640 gives 0x80, 0x02), the flags byte and two zero bytes. The table expects flags 0xF7 to give
// 256 colours and 0x80 to give 2.
std::vector<unsigned char> gif(unsigned w, unsigned h, unsigned flags, const char* version = "89a") {
  return bytes({'G', 'I', 'F', unsigned(version[0]), unsigned(version[1]), unsigned(version[2]), w & 0xFF, w >> 8,
                h & 0xFF, h >> 8, flags, 0, 0},
               13);
}

// A 128-byte PCX header: 10, the version, 1, 8, a window starting at 0,0, then xmax and ymax
// little-endian at bytes 8 to 11. The palette word sits at bytes 68 and 69. The table expects a
// size of xmax + 1 by ymax + 1, so 639 by 479 reads as 640*480.
std::vector<unsigned char> pcx(unsigned version, unsigned xmax, unsigned ymax, unsigned palette) {
  std::vector<unsigned char> h = bytes({10, version, 1, 8, 0, 0, 0, 0, xmax & 0xFF, xmax >> 8, ymax & 0xFF, ymax >> 8}, 128);
  h[68] = static_cast<unsigned char>(palette & 0xFF);
  h[69] = static_cast<unsigned char>(palette >> 8);
  return h;
}

// Each row pairs a built header with the exact summary string, trailing blank included, or with no
// summary at all.
TEST(Picture, SummaryTable) {
  struct Case {
    const char* what;
    std::vector<unsigned char> header;
    const char* expected;  // nullptr: no summary
  } cases[] = {
      {"GIF89a 640x480, flags 0xF7", gif(640, 480, 0xF7), "GIF 89a, (640*480*256) "},
      {"GIF87a 2 colours", gif(32, 16, 0x80, "87a"), "GIF 87a, (32*16*2) "},
      {"PCX 5, palette 1", pcx(5, 639, 479, 1), "PCX V3.0, (640*480*256) color/BW "},
      {"PCX 0, VGA", pcx(0, 99, 49, 0), "PCX V2.5, (100*50*16) VGA "},
      {"PCX 3: no palette name", pcx(3, 9, 9, 1), "PCX V2.8, (10*10*16)  "},
      {"PCX 4: WIN", pcx(4, 9, 9, 5), "PCX WIN, (10*10*16)  "},
      {"PCX 5, palette 9: 16 colours", pcx(5, 9, 9, 9), "PCX V3.0, (10*10*16)  "},
      {"PCX 7: no version name", pcx(7, 9, 9, 2), "PCX , (10*10*16) grayscale "},
      {"PCX window inside out", pcx(5, 0, 0, 1), "PCX V3.0, (1*1*256) color/BW "},
      {"not a picture", bytes({'B', 'M'}, 70), nullptr},
  };
  // Every row runs against the same function, so a row's what text names the failing case.
  for (const Case& c : cases) {
    auto s = picture_summary(c.header);
    if (c.expected) {
      ASSERT_TRUE(s) << c.what;
      EXPECT_EQ(*s, c.expected) << c.what;
    } else {
      EXPECT_FALSE(s) << c.what;
    }
  }
  // Every cut of a header: a summary only once the header is whole, never a read past the end.
  for (const auto& h : {gif(640, 480, 0xF7), pcx(5, 639, 479, 1)})
    for (size_t n = 0; n <= h.size(); ++n) {
      // A GIF counts as whole at its 13 bytes, but a PCX counts as whole only at
      // PICTURE_HEADER_READ bytes, not at the 128 bytes the helper builds.
      bool whole = n >= (h[0] == 'G' ? 13u : PICTURE_HEADER_READ);
      // The span holds only the first n bytes, so any read past n would go beyond the data handed
      // over.
      EXPECT_EQ(picture_summary(std::span(h.data(), n)).has_value(), whole) << n;
    }
}

// A macro may carry several values. Standing alone, it gives one argument per value; inside a
// word, its values are joined by a blank in that word. Macro names match without regard to case.
TEST(Archiver, CommandExpansionTable) {
  std::vector<CommandMacro> macros = {{"%archive%", {"/srv/bbs/Up Loads/FOO.ZIP"}},
                                      {"%temppath%", {"/tmp/temp.000/"}},
                                      {"%descrfiles%", {"file_id.diz", "desc.sdi"}}};
  using V = std::vector<std::string>;
  struct Case {
    const char* templ;
    V expected;
  } cases[] = {
      // A path with a blank stays one argument; the case of the template is kept.
      {"unzip -C -o %ARCHIVE% %descrfiles% -d %TempPath%",
       V{"unzip", "-C", "-o", "/srv/bbs/Up Loads/FOO.ZIP", "file_id.diz", "desc.sdi", "-d", "/tmp/temp.000/"}},
      // Inside a word the expansion stays in that word.
      {"7z e -y -o%temppath% %archive%", V{"7z", "e", "-y", "-o/tmp/temp.000/", "/srv/bbs/Up Loads/FOO.ZIP"}},
      {"lha xfiqw=%temppath% %archive% x%descrfiles%",
       V{"lha", "xfiqw=/tmp/temp.000/", "/srv/bbs/Up Loads/FOO.ZIP", "xfile_id.diz desc.sdi"}},
      {"  tool\t%unknown%   100%  ", V{"tool", "%unknown%", "100%"}},
      {"", V{}},
  };
  // Unknown macros and a lone "%" stay as written, and tabs split words like blanks. An empty
  // template gives no arguments.
  for (const Case& c : cases) EXPECT_EQ(expand_command(c.templ, macros), c.expected) << c.templ;
  // The repack form: "%%" is a literal "%", "%s" the archive.
  EXPECT_EQ(expand_command("conv %s 100%%s", {{"%%", {"%"}}, {"%s", {"A B.ARJ"}}}),
            (V{"conv", "A B.ARJ", "100%s"}));
}

// The extension is everything after the first dot and matches without regard to case. Among
// duplicate extensions, the first entry in the list is used.
TEST(Archiver, UnpackCommandByExtensionAfterTheFirstDot) {
  // The config is global, so it is reset here to keep entries from other tests out of the list.
  mutable_cfg() = Config{};
  mutable_cfg().maint.unpack_cmd = {{"zip", "unzip"}, {"arj", "arj"}, {"zip", "second"}};
  const UnpackCommand* zip = find_unpack_command("FOO.ZIP");
  const UnpackCommand* arj = find_unpack_command("foo.Arj");
  ASSERT_NE(zip, nullptr);
  ASSERT_NE(arj, nullptr);
  EXPECT_EQ(zip->command, "unzip");  // the first entry wins
  EXPECT_EQ(arj->command, "arj");
  EXPECT_EQ(find_unpack_command("TEST.ZIP.OLD"), nullptr);  // extension ZIP.OLD
  // A name with no dot has no extension and matches no entry.
  EXPECT_EQ(find_unpack_command("README"), nullptr);
}

// SMART joins lines with a blank unless KEEPDIZ is set. FULL keeps each line end as a single "\n".
// In every case, leading and trailing blanks and trailing Ctrl-Z bytes are dropped.
TEST(DescriptionDecode, Table) {
  struct Case {
    const char* what;
    uint16_t autowrap;
    bool keep_diz, strip;
    std::string raw, expected;
  } cases[] = {
      {"SMART joins lines", WRAP_SMART, false, false, "Line one\r\nLine two\r\n", "Line one Line two"},
      {"KEEPDIZ keeps them", WRAP_SMART, true, false, "Line one\r\nLine two\r\n", "Line one\nLine two"},
      {"FULL keeps them", WRAP_FULL, false, false, "a\nb", "a\nb"},
      {"STRIPHIASCII", WRAP_FULL, false, true, "\xC9\xCD Tool\t\x1b[1m\r\nv1\r\n", "Tool[1m\nv1"},
      {"high ASCII kept", WRAP_FULL, false, false, "\xC9 Tool", "\xC9 Tool"},
      {"NUL dropped", WRAP_FULL, false, false, std::string("a\0b", 3), "ab"},
      {"inner Ctrl-Z dropped", WRAP_FULL, false, false, "Text\r\n\x1a more after", "Text\n more after"},
      {"tab is a blank", WRAP_FULL, false, false, "a\tb", "a b"},
      {"CR alone ends a line", WRAP_FULL, false, false, "a\rb\r", "a\nb"},
      {"CR alone joined by SMART", WRAP_SMART, false, false, "a\rb", "a b"},
      {"Ctrl-Z at the end", WRAP_FULL, false, false, "Text\r\n\x1a\x1a\r\n", "Text"},
      {"blanks only", WRAP_SMART, false, false, " \r\n \r\n", ""},
  };
  // Each row starts from a default Config, so a flag from one row never carries into the next.
  for (const Case& c : cases) {
    mutable_cfg() = Config{};
    mutable_cfg().maint.autowrap = c.autowrap;
    mutable_cfg().maint.keep_diz = c.keep_diz;
    mutable_cfg().maint.strip_hiascii = c.strip;
    EXPECT_EQ(decode_description_file(c.raw), c.expected) << c.what;
  }
  // With the defaults, a 10 MB text with no line end comes back cut to exactly MAX_DESCR bytes.
  mutable_cfg() = Config{};
  EXPECT_EQ(decode_description_file(std::string(10 << 20, 'x')).size(), MAX_DESCR);  // 10 MB, no line end
}

// Whatever STRIPHIASCII and the wrapping say, no control byte but the line
// feed of a kept line end comes through; high ASCII follows STRIPHIASCII.
TEST(DescriptionDecode, NoControlByteComesThrough) {
  // The bytes tried are 0x00 to 0x1F and DEL (0x7F).
  std::vector<char> controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  controls.push_back('\x7f');
  // All four STRIPHIASCII and KEEPDIZ pairs are tried for each byte, 132 runs in all.
  for (bool strip : {false, true})
    for (bool keep : {false, true})
      for (char c : controls) {
        mutable_cfg() = Config{};
        mutable_cfg().maint.autowrap = WRAP_SMART;
        mutable_cfg().maint.keep_diz = keep;
        mutable_cfg().maint.strip_hiascii = strip;
        // The control byte sits inside a word, with a high-ASCII byte after it and a second line
        // after that. A NUL or Ctrl-Z there must not end the text early.
        std::string text = decode_description_file(std::string("One") + c + "Two\xC9\r\nThree\r\n");
        std::string what = strfmt("byte 0x%02X strip %d keepdiz %d", c, strip, keep);
        // The only control byte allowed through is "\n", and only when KEEPDIZ keeps the line end.
        for (char got : text) EXPECT_TRUE(!is_control(got) || (keep && got == '\n')) << what << ": " << text;
        // The text on both sides of the control byte has to survive, so no byte is allowed to cut
        // the description short.
        EXPECT_EQ(text.find("Two") != std::string::npos && text.find("Three") != std::string::npos, true) << what;
        // 0xC9 is missing exactly when STRIPHIASCII is on, for every control byte tried.
        EXPECT_EQ(text.find('\xC9') == std::string::npos, strip) << what;
      }
  mutable_cfg() = Config{};
}

// ---- the import with real unpackers ---------------------------------------------------------

bool have(const char* program) {
  // Asks the shell whether the program can be found and reads the exit status, with all output
  // thrown away.
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Each test gets its own scratch directory, a ZIP, ARJ, LZH and 7z unpack command, and the two
// description names file_id.diz and desc.sdi. FILEID_MISSING means an archive is only read when no
// text is present yet.
class Import : public ListingFixture {
 protected:
  void SetUp() override {
    ListingFixture::SetUp();
    // The run state is global. It is saved here so TearDown can put back the scratch directory
    // this test replaces.
    saved_ = run_state();
    // The trailing slash is kept because %temppath% is pasted straight in front of names, as in
    // "-o%temppath%".
    run_state().scratch_dir = scratch.path() + "/";
    mutable_cfg().lists.comment_lst.clear();
    mutable_cfg().maint.use_file_id = FILEID_MISSING;
    mutable_cfg().maint.descr_filename = "file_id.diz, desc.sdi";
    mutable_cfg().maint.unpack_timeout = 20;
    mutable_cfg().maint.unpack_cmd = {{"zip", "unzip -C -o -qq %archive% %descrfiles% -d %temppath%"},
                              {"arj", "arj e -y %archive% %temppath% %descrfiles%"},
                              {"lzh", "lha xfiqw=%temppath% %archive% %descrfiles%"},
                              {"7z", "7z e -y -bd -ssc- -o%temppath% %archive% %descrfiles%"}};
    install_announced_marker(nullptr);
  }
  void TearDown() override {
    // The saved run state is put back before the base fixture tears down.
    run_state() = saved_;
    ListingFixture::TearDown();
  }
  // Makes an archive in the area directory with a real archiver, from files in a work directory.
  void pack(const std::string& command, const std::vector<std::pair<std::string, std::string>>& files) {
    test::TempDir src;
    for (const auto& [name, data] : files) test::write_file(src / name, data);
    std::string cmd = "cd '" + src.path() + "' && " + command + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  // Starts a fresh FileEntry with only the name set and the given text as the present description.
  // It keeps the flags the import sets in flags for the caller to check, and returns the text the
  // import leaves.
  std::string resolved(const std::string& name, std::string text = "") {
    FileEntry e;
    e.name = name;
    resolve_description(ctx, work, e, text);
    flags = e.flags;
    return text;
  }
  // After each import the scratch directory must be empty again; any leftover member would show up
  // here.
  bool scratch_empty() const { return fs::is_empty(scratch.path()); }

  test::TempDir scratch;
  RunState saved_;
  // Holds the FileEntry flags from the most recent resolved call.
  uint16_t flags = 0;
};

// ZIP and ARJ archives are made by the real packers; the LZH archive comes from a test helper, so
// no LHA packer is needed.
TEST_F(Import, RealArchiversGiveTheirFileIdDiz) {
  const std::string diz = "Great tool v1.0\r\nfor everybody\r\n";
  pack("zip -q '" + dir.path() + "/tool.zip' FILE_ID.DIZ README.TXT", {{"FILE_ID.DIZ", diz}, {"README.TXT", "x"}});
  pack("arj a -y '" + dir.path() + "/tool.arj' FILE_ID.DIZ", {{"FILE_ID.DIZ", diz}});
  test::write_file(dir / "tool.lzh", test::lzh_archive({{"FILE_ID.DIZ", diz}, {"README.TXT", "x"}}));
  test::Messages m;
  for (const char* name : {"TOOL.ZIP", "TOOL.ARJ", "TOOL.LZH"}) {
    // SMART wrapping is the default, so the two DIZ lines come back joined by a blank.
    EXPECT_EQ(resolved(name), "Great tool v1.0 for everybody") << name;
    EXPECT_EQ(flags, OLD_DESCRIBED);
    EXPECT_TRUE(scratch_empty()) << name;
  }
  // The log names the description file as configured and the archive by its lower-case name on
  // disk.
  EXPECT_TRUE(m.contains("Description (\"file_id.diz\") added to \"tool.zip\": Great tool v1.0 for everybody"));
  // 7z is optional, so this part only runs where the program is installed.
  if (have("7z")) {
    pack("7z a -bd '" + dir.path() + "/tool.7z' FILE_ID.DIZ", {{"FILE_ID.DIZ", diz}});
    EXPECT_EQ(resolved("TOOL.7Z"), "Great tool v1.0 for everybody");
  }
}

// The area path and the upload name differ in case from the disk. The import must find "My
// Files/UPPER.ZIP" and hand its path, blank included, to unzip as one argument.
TEST_F(Import, RealNamesWithBlanksAndUpperCaseStayOneArgument) {
  // An area directory with a blank in its name and an upload in upper case on disk.
  ctx.area.path = dir.path() + "/my files/";
  fs::create_directories(dir.path() + "/My Files");
  pack("zip -q '" + dir.path() + "/My Files/UPPER.ZIP' FILE_ID.DIZ", {{"FILE_ID.DIZ", "Found by its real name"}});
  test::Messages m;
  EXPECT_EQ(resolved("UPPER.ZIP"), "Found by its real name");
  EXPECT_TRUE(scratch_empty());
}

// One archive holds only the second name, one holds no description file, and one is not a ZIP at
// all. descript.ion stands behind all three as the next source.
TEST_F(Import, SecondNameAndFallbacks) {
  pack("zip -q '" + dir.path() + "/sdi.zip' DESC.SDI", {{"DESC.SDI", "From desc.sdi"}});
  pack("zip -q '" + dir.path() + "/none.zip' README.TXT", {{"README.TXT", "no description file"}});
  test::write_file(dir / "broken.zip", "PK\x03\x04 this is no zip archive");
  test::write_file(dir / "descript.ion", "broken.zip From descript.ion\r\n");
  mutable_cfg().maint.use_4dos_descr = true;
  open_descriptions(WALK_MAINTENANCE);
  EXPECT_EQ(resolved("SDI.ZIP"), "From desc.sdi");  // unzip ends with 11 for the first name
  // Without a file inside the archive or a descript.ion line, the import falls back to the
  // configured missing text.
  EXPECT_EQ(resolved("NONE.ZIP"), "No description available");
  // unzip fails on the broken archive, and the import goes on to descript.ion instead of giving
  // up.
  EXPECT_EQ(resolved("BROKEN.ZIP"), "From descript.ion");
  EXPECT_EQ(resolved("NONE.ZIP", "Listed text"), "Listed text");  // MISSING: a present text stays
  close_area_descriptions(work.descriptions);
  EXPECT_TRUE(scratch_empty());
}

// The DIZ holds Ctrl-Z, BEL, ESC, DEL and NUL inside its lines. The descript.ion line holds
// Ctrl-Z, a backspace and a tab.
TEST_F(Import, ControlBytesNeverReachTheListing) {
  const char raw[] = "Tool\x1a v1\x07\x1b[1m\x7f\r\nsecond\x00 line\r\n";
  // Taking sizeof raw - 1 bytes keeps the embedded NUL and leaves out only the closing terminator.
  std::string diz(raw, sizeof raw - 1);
  pack("zip -q '" + dir.path() + "/ctl.zip' FILE_ID.DIZ", {{"FILE_ID.DIZ", diz}});
  test::write_file(dir / "descript.ion", "other.zip From\x1a descript\x08.ion\t!\r\n");
  mutable_cfg().maint.use_4dos_descr = true;
  open_descriptions(WALK_MAINTENANCE);
  test::Messages m;
  // All control bytes are dropped, the "[1m" after the ESC stays, and SMART joins the two lines
  // with a blank.
  EXPECT_EQ(resolved("CTL.ZIP"), "Tool v1[1m second line");
  // In the descript.ion text, Ctrl-Z and backspace are dropped and the tab becomes a blank.
  EXPECT_EQ(resolved("OTHER.ZIP"), "From descript.ion !");
  close_area_descriptions(work.descriptions);
}

// Both archives hold the same DIZ. The only difference is that the lookup marks OLD.ZIP as already
// announced.
TEST_F(Import, AlwaysSkipsFilesAlreadyAnnounced) {
  pack("zip -q '" + dir.path() + "/tool.zip' FILE_ID.DIZ", {{"FILE_ID.DIZ", "From the archive"}});
  mutable_cfg().maint.use_file_id = FILEID_ALWAYS;
  install_announced_lookup([](std::string_view name) -> uint16_t { return name == "OLD.ZIP" ? OLD_ANNOUNCED : 0; });
  fs::copy_file(dir / "tool.zip", dir / "old.zip");
  EXPECT_EQ(resolved("TOOL.ZIP", "Listed text"), "From the archive");  // ALWAYS replaces
  EXPECT_EQ(resolved("OLD.ZIP", "Listed text"), "Listed text");       // already announced: not unpacked
  // The lookup is global and is cleared so later tests see no announced files.
  install_announced_lookup(nullptr);
}

// FILEID_NO leaves archives alone, so only the missing-text check acts on the present text.
TEST_F(Import, MissingTextIsMatchedWholeNotAsAPart) {
  mutable_cfg().maint.use_file_id = FILEID_NO;
  EXPECT_EQ(resolved("A.TXT", "Tool - no description available here"), "Tool - no description available here");
  // A text that is the missing text as a whole, whatever its case and outer blanks, is replaced by
  // the configured form.
  EXPECT_EQ(resolved("A.TXT", " No Description Available "), "No description available");
  // With "-" as the missing text, a description that only contains a dash is kept as it is.
  mutable_cfg().maint.missing_descr = "-";
  EXPECT_EQ(resolved("A.TXT", "A text - with a dash"), "A text - with a dash");
}

// GIF and PCX headers get a summary after the description found for them. A file whose bytes are
// no picture gets nothing added.
TEST_F(Import, PictureSummaryIsAddedToTheDescriptionFound) {
  mutable_cfg().maint.add_graph_info = true;
  mutable_cfg().maint.use_file_id = FILEID_NO;
  auto g = gif(640, 480, 0xF7);
  // The header is followed by 100 zero bytes, as in a real file longer than its header.
  test::write_file(dir / "logo.gif", std::string(g.begin(), g.end()) + std::string(100, '\0'));
  auto p = pcx(5, 639, 479, 1);
  // photo.pcx is exactly the 128-byte header and has no comment.lst line.
  test::write_file(dir / "photo.pcx", std::string(p.begin(), p.end()));
  // readme.pcx has a .pcx name and a comment.lst line, but its bytes are text.
  test::write_file(dir / "readme.pcx", "This is a text about PCX files, long enough to fill a header..........");
  test::write_file(dir / "comment.lst",
                   "logo.gif The board logo\r\nreadme.pcx About pictures\r\n"
                   "again.gif Written back by an earlier run GIF 89a, (640*480*256)\r\n");
  fs::copy_file(dir / "logo.gif", dir / "again.gif");
  mutable_cfg().lists.comment_lst = dir / "comment.lst";
  open_descriptions(WALK_MAINTENANCE);
  test::Messages m;
  EXPECT_EQ(resolved("LOGO.GIF"), "The board logo GIF 89a, (640*480*256) ");
  // A description that carries the summary already does not get it twice.
  EXPECT_EQ(resolved("AGAIN.GIF"), "Written back by an earlier run GIF 89a, (640*480*256)");
  // With no description from any source, the summary alone becomes the text, trailing blank
  // included.
  EXPECT_EQ(resolved("PHOTO.PCX"), "PCX V3.0, (640*480*256) color/BW ");
  EXPECT_EQ(resolved("README.PCX"), "About pictures");  // not a PCX: the other source only
  // The log line ends with the area number of the fixture's area.
  EXPECT_TRUE(m.contains("Graphics format info added to \"photo.pcx\": PCX V3.0, (640*480*256) color/BW . (Area no.3)"));
  close_area_descriptions(work.descriptions);
}

// ---- unpackers that misbehave ------------------------------------------------------------------

TEST_F(Import, HangingUnpackerIsStoppedAndTheImportFails) {
  // The script starts a background sleep as well as a foreground one. The bound below checks that
  // the import waits for neither 60-second sleep.
  test::write_file(dir / "hang.sh", "#!/bin/sh\nsleep 60 &\nsleep 60\n");
  chmod((dir / "hang.sh").c_str(), 0755);
  test::write_file(dir / "tool.zip", "x");
  mutable_cfg().maint.unpack_cmd = {{"zip", dir / "hang.sh"}};
  // The timeout is 1 second, so the import should be stopped after about one second.
  mutable_cfg().maint.unpack_timeout = 1;
  test::Messages m;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(resolved("TOOL.ZIP"), "No description available");
  // The 10-second bound leaves room for a slow machine but is far below the 60 seconds of the
  // sleeps.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(scratch_empty());
  // The message names the unpacker command and the configured timeout.
  EXPECT_TRUE(m.contains("No description imported from \"tool.zip\": the unpacker \"" + dir / "hang.sh" +
                         "\" did not end within 1 seconds. (Area no.3)"));
}

// Archive members that try to leave the scratch directory must neither be written outside it nor
// be read as a description.
TEST_F(Import, NothingLeavesTheScratchDirectory) {
  test::TempDir outside;
  test::write_file(outside / "board.txt", "the board's own file");
  // Member names that climb out, an absolute one, a link as file_id.diz to a
  // board file and a link to a directory outside.
  test::write_file(dir / "evil.zip",
                   test::zip_archive({{"../../escape.txt", "escaped"},
                                      {outside.path() + "/absolute.txt", "absolute"},
                                      {".hidden", "dot file"},
                                      {"sub/deeper/x.txt", "nested"}}));
  test::write_file(dir / "links.zip", test::zip_archive({{"file_id.diz", outside.path() + "/board.txt", true},
                                                         {"outdir", outside.path(), true}}));
  // Without %descrfiles%, unzip extracts every member, escaping and linked ones included.
  mutable_cfg().maint.unpack_cmd = {{"zip", "unzip -o -qq %archive% -d %temppath%"}};
  test::Messages m;
  EXPECT_EQ(resolved("EVIL.ZIP"), "No description available");
  EXPECT_EQ(resolved("LINKS.ZIP"), "No description available");
  EXPECT_TRUE(m.contains("Can't open \"links.zip\"! Error no.40"));  // the link is refused (ELOOP)
  EXPECT_TRUE(scratch_empty());
  EXPECT_EQ(test::read_file(outside / "board.txt"), "the board's own file");
  EXPECT_FALSE(fs::exists(outside / "absolute.txt"));
  // The escaping name climbs two levels, so neither the scratch directory's parent nor the area
  // directory's parent may hold it.
  EXPECT_FALSE(fs::exists(fs::path(scratch.path()).parent_path() / "escape.txt"));
  EXPECT_FALSE(fs::exists(fs::path(dir.path()).parent_path() / "escape.txt"));
  // The outside directory still holds only board.txt; no link and no extracted file was added.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator{}), 1);
}

// Links in the scratch directory must neither be read through nor followed when clearing. A
// subdirectory without permissions must still be removed.
TEST_F(Import, ClearingNeverFollowsLinksOrChangesTheirTargets) {
  test::TempDir outside;
  test::write_file(outside / "keep/file.txt", "keep");
  // The target directory is made read-only, so a removal that followed the link would fail or
  // change it.
  fs::permissions(outside / "keep", fs::perms::owner_read | fs::perms::owner_exec);
  ScratchDir s;
  // scratch_empty checks the fixture's directory, which SetUp set as the scratch location.
  ASSERT_TRUE(s.create());
  fs::create_directory_symlink(outside / "keep", s.path() + "link");
  fs::create_symlink(outside / "keep/file.txt", s.path() + "file_id.diz");
  test::write_file(s.path() + "locked/inner.txt", "x");
  // With no permissions at all, clearing has to restore access before it can delete inner.txt.
  fs::permissions(s.path() + "locked", fs::perms::none);
  std::string out;
  errno = 0;
  // The name is given in upper case and still reaches the link named file_id.diz, which is
  // refused.
  EXPECT_FALSE(s.read_file("FILE_ID.DIZ", 100, out));
  EXPECT_EQ(errno, ELOOP);
  // A name that climbs out with ".." is refused before anything is opened.
  EXPECT_FALSE(s.read_file("../x", 100, out));
  s.remove();
  EXPECT_TRUE(scratch_empty());
  EXPECT_EQ(test::read_file(outside / "keep/file.txt"), "keep");
  // The link target keeps its read-only permissions; clearing never changed them.
  EXPECT_EQ(fs::status(outside / "keep").permissions() & fs::perms::owner_write, fs::perms::none);
  // Write access is given back so the temporary directory can delete itself.
  fs::permissions(outside / "keep", fs::perms::owner_all);
}

}  // namespace
