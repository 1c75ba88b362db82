// The segment table file: what is written, files of other writers, damaged files, and writes that
// must never leave a half-written file behind.
#include "waveforms/segment_table_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace qvx::waves;
namespace fs = std::filesystem;

// Turns segment tables into XML text and back, first in memory and then through files, and checks
// that a refused input leaves the caller's table as it was. Most tests feed text to
// parse_segment_table with a table that already has contents, so both lost and leftover cells show
// up. The later tests go through read_segment_table_file and write_segment_table_file, with
// temporary folders, special files and a lowered file size limit. The table from full_table and
// the text segment_table_xml makes of it serve as the common valid sample.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The unnamed stream is flushed and closed when the statement ends, so a following read sees the
// whole text.
void write_all(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A table with every kind of cell: numbers, "a"/"b", marks, dashes, paths with blanks, markup
// characters and non-ASCII letters, a lone blank, texts in the title row.
SegmentTable full_table() {
    SegmentTable table = SegmentTable::initial();
    table.set_cell(kEnableColumn, 3, "x");
    table.set_cell(kEnableColumn, 4, "x");
    table.set_cell(kFileColumn, 3, "/home/lab/waves & more/<sine> \"1\" 'a'.txt");
    table.set_cell(kFileColumn, 4, "C:\\temp\\wfm1.txt");
    // The bytes are UTF-8 written as hex escapes. Such an escape runs on while hex digits follow,
    // so the character after it must not be one; here n, a blank and a dot end them.
    table.set_cell(kFileColumn, 5, "/data/Mess\xC3\xBCng \xE6\xB3\xA2\xE5\xBD\xA2.txt");
    // Survives the round trip only if neither side trims attribute values.
    table.set_cell(kFileColumn, 7, "  leading and trailing  ");
    table.set_cell(kTrigColumn, 5, "x");
    table.set_cell(kTrigColumn, 6, "x");
    table.set_cell(kLoopColumn, 5, "65535");
    table.set_cell(kLoopColumn, 6, "0");
    // The initial table has "1" here, so this cell shows that an emptied cell stays empty after
    // loading instead of going back to its default.
    table.set_cell(kLoopColumn, 14, "");
    table.set_cell(kFileColumn, 0, "title text");
    // An XML reader turns a raw line feed or tab inside an attribute into a blank, so the writer
    // has to put them out as character references for this cell to come back unchanged.
    table.set_cell(kEnableColumn, 12, "line\nbreak\ttab");
    return table;
}

TEST(SegmentTableFile, RoundTripReproducesEveryCell) {
    const SegmentTable table = full_table();
    // Four different numbers, so that two swapped fields would make the comparison at the end
    // fail.
    const TablePosition position{0, 1, 5, 9};
    const std::string xml = segment_table_xml(table, position);

    SegmentTable loaded;  // cells that the file does not name end empty
    // Filling the target with "old" shows that loading really empties the cells missing from the
    // file; a fresh table would hide leftovers.
    for (int c = 0; c < kTableColumns; ++c)
        for (int r = 0; r < kTableRows; ++r) loaded.set_cell(c, r, "old");
    const TableReadResult result = parse_segment_table(xml, loaded);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(loaded, table);
    ASSERT_TRUE(result.position.has_value());
    EXPECT_EQ(*result.position, position);
}

// The cells are set out of order on purpose: column 1 comes last here but has to be written as
// cell3, between the cells of columns 0 and 2.
TEST(SegmentTableFile, WrittenLayout) {
    SegmentTable table;
    table.set_cell(0, 0, "Seg");
    table.set_cell(0, 3, "2");
    table.set_cell(2, 1, "x");
    table.set_cell(5, 14, "1");
    table.set_cell(1, 2, "b");
    const std::string xml = segment_table_xml(table);

    // rfind with position 0 can match only at the very start, so this is a test for the prefix:
    // nothing may precede the XML declaration.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    const std::vector<std::string> in_order = {
        "<CONFIG>", "<grid version=\"3\">",
        "<saveoptions create=\"True\" position=\"True\" content=\"True\"/>", "<design ",
        "<position ", "<content>", "<cells cellcount=\"5\">",
        // Column by column, each from row 0 down; empty cells left out.
        "<cell1 column=\"0\" row=\"0\" text=\"Seg\"/>",
        "<cell2 column=\"0\" row=\"3\" text=\"2\"/>", "<cell3 column=\"1\" row=\"2\" text=\"b\"/>",
        "<cell4 column=\"2\" row=\"1\" text=\"x\"/>", "<cell5 column=\"5\" row=\"14\" text=\"1\"/>",
        "</cells>", "</content>", "</grid>", "</CONFIG>"};
    // Each search starts behind the previous match, which enforces the order of the pieces while
    // leaving blanks, line breaks and further attributes between them free.
    std::size_t at = 0;
    for (const std::string& piece : in_order) {
        const std::size_t found = xml.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << "\n" << xml;
        at = found + piece.size();
    }
    // Five cells were set, so a sixth entry would mean that empty cells are written too.
    EXPECT_EQ(xml.find("<cell6"), std::string::npos);
    EXPECT_NE(xml.find("columncount=\"6\" rowcount=\"15\""), std::string::npos);
}

// A file as another configuration writer lays it out: attributes in another order, single
// quotes, tabs and CR LF, a comment, unknown elements and another toolkit's layout values.
const char* const kForeignFile =
    "<?xml version='1.0' encoding='utf-8'?>\r\n"
    "<!-- written by another program -->\r\n"
    "<CONFIG>\r\n"
    "\t<other thing='1'/>\r\n"
    "\t<grid   version = '3' >\r\n"
    "\t\t<saveoptions content='True' position='True' create='True'/>\r\n"
    "\t\t<design fixedrows='1' color='clWindow' columncount='6' rowcount='15' "
    "defaultcolwidth='64' isdefaultrowheight='True'>\r\n"
    "\t\t\t<columns columncount='6' columnsenabled='True'>\r\n"
    "\t\t\t\t<column1 width='40' index='0' alignment='taCenter'>\r\n"
    "\t\t\t\t\t<font name='default' style='[fsBold, fsItalic]' color='clDefault'/>\r\n"
    "\t\t\t\t\t<title caption='Seg'><font name='Sans'/></title>\r\n"
    "\t\t\t\t</column1>\r\n"
    "\t\t\t</columns>\r\n"
    "\t\t\t<options><goEditing value='True'/><goTabs value='False'/></options>\r\n"
    "\t\t</design>\r\n"
    "\t\t<position row='3' col='2' topleftrow='1' topleftcol='0'>"
    "<selection bottom='3' right='2' top='3' left='2'/></position>\r\n"
    "\t\t<content>\r\n"
    "\t\t\t<cells cellcount='4'>\r\n"
    "\t\t\t\t<cell2 text='x' row='3' column='2'></cell2>\r\n"
    "\t\t\t\t<cell1 row=\"0\" text=\"Seg\" column=\"0\" extra=\"ignored\"/>\r\n"
    "\t\t\t\t<note>unknown</note>\r\n"
    "\t\t\t\t<cell4\r\n\t\t\t\t\tcolumn='3'\r\n\t\t\t\t\trow='3'\r\n"
    "\t\t\t\t\ttext='/tmp/a&amp;b &#x3C;1&#62;.txt'/>\r\n"
    "\t\t\t\t<cell3 column=' 5 ' row='3' text='12'><child/></cell3>\r\n"
    "\t\t\t</cells>\r\n"
    "\t\t</content>\r\n"
    "\t</grid>\r\n"
    "</CONFIG>\r\n";

// Starts from the initial table, whose segment numbers and loop counts must vanish because the
// file says create='True'. The entries are found by their number and attribute names, not by their
// place, and column=' 5 ' shows that blanks around an index are accepted.
TEST(SegmentTableFile, AnotherWritersFileLoads) {
    SegmentTable table = SegmentTable::initial();
    const TableReadResult result = parse_segment_table(kForeignFile, table);
    ASSERT_TRUE(result.ok) << result.error;
    SegmentTable expected;
    expected.set_cell(0, 0, "Seg");
    expected.set_cell(2, 3, "x");
    expected.set_cell(5, 3, "12");
    // The references &#x3C; and &#62; are the hexadecimal and decimal forms of < and >, and &amp;
    // gives the ampersand.
    expected.set_cell(3, 3, "/tmp/a&b <1>.txt");
    EXPECT_EQ(table, expected);
    ASSERT_TRUE(result.position.has_value());
    // The fields are left column, top row, current column and current row: topleftcol 0,
    // topleftrow 1, col 2 and row 3 in the file.
    EXPECT_EQ(*result.position, (TablePosition{0, 1, 2, 3}));
}

// Builds the smallest file the tests need, without design or position elements, so these must be
// optional for the reader. Passing empty grid attributes leaves out the version, which the refusal
// test uses.
std::string table_file(const std::string& options, const std::string& cells,
                       const std::string& grid_attributes = "version=\"3\"") {
    return "<?xml version=\"1.0\"?>\n<CONFIG><grid " + grid_attributes + "><saveoptions " +
           options + "/><content>" + cells + "</content></grid></CONFIG>\n";
}

// The three switches as the writer itself puts them out; cases that test one switch spell out
// their own.
const std::string kAll = "create=\"True\" position=\"True\" content=\"True\"";

TEST(SegmentTableFile, EntriesAndSaveOptions) {
    // The initial table has text in many cells, so it tells apart the effects of the switches:
    // create empties the table and content applies the entries.
    SegmentTable before = SegmentTable::initial();
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::tuple<int, int, std::string>> cells;  // expected non-empty cells
        bool from_before = false;  // the expected cells change `before` instead of an empty table
    };
    // The entries are applied from the highest number down: with cell1 "one" and cell2 "two" for
    // the same cell, "two" is written first and "one" replaces it. An entry counts if its number
    // lies between 1 and cellcount. The huge cellcount must not lead to a loop over two billion
    // numbers, so the work has to follow the elements present. Bad indices drop just their own
    // entry, and the load still succeeds.
    const std::vector<Case> cases = {
        {"a cell the content lacks ends empty",
         table_file(kAll,
                    "<cells cellcount=\"1\"><cell1 column=\"3\" row=\"1\" text=\"f\"/></cells>"),
         {{3, 1, "f"}}},
        {"without create, unnamed cells keep their text",
         table_file("content=\"True\"",
                    "<cells cellcount=\"1\"><cell1 column=\"3\" row=\"1\" text=\"f\"/></cells>"),
         {{3, 1, "f"}},
         true},
        {"without content, only the emptying",
         table_file("create=\"True\"",
                    "<cells cellcount=\"1\"><cell1 column=\"3\" row=\"1\" text=\"f\"/></cells>"),
         {}},
        {"booleans in any letter case",
         table_file("create=\"TRUE\" content=\"true\"",
                    "<cells cellcount=\"1\"><cell1 column=\"3\" row=\"1\" text=\"f\"/></cells>"),
         {{3, 1, "f"}}},
        {"cellcount far above the cells present",
         table_file(kAll,
                    "<cells cellcount=\"2147483647\"><cell1 column=\"0\" row=\"1\" text=\"1\"/>"
                    "<cell2000000000 column=\"1\" row=\"1\" text=\"a\"/></cells>"),
         {{0, 1, "1"}, {1, 1, "a"}}},
        {"entries above cellcount are not applied",
         table_file(kAll,
                    "<cells cellcount=\"1\"><cell1 column=\"0\" row=\"1\" text=\"1\"/>"
                    "<cell2 column=\"1\" row=\"1\" text=\"a\"/></cells>"),
         {{0, 1, "1"}}},
        {"cellcount not a number: no entries",
         table_file(kAll,
                    "<cells cellcount=\"many\"><cell1 column=\"0\" row=\"1\" text=\"1\"/></cells>"),
         {}},
        {"negative cellcount: no entries",
         table_file(kAll,
                    "<cells cellcount=\"-3\"><cell1 column=\"0\" row=\"1\" text=\"1\"/></cells>"),
         {}},
        {"cells outside the table, negative and non-numeric indices are skipped",
         table_file(kAll,
                    "<cells cellcount=\"9\">"
                    "<cell1 column=\"6\" row=\"1\" text=\"a\"/>"
                    "<cell2 column=\"0\" row=\"15\" text=\"b\"/>"
                    "<cell3 column=\"-1\" row=\"1\" text=\"c\"/>"
                    "<cell4 column=\"1\" row=\"-2\" text=\"d\"/>"
                    "<cell5 column=\"one\" row=\"1\" text=\"e\"/>"
                    "<cell6 column=\"1\" row=\"1x\" text=\"f\"/>"
                    "<cell7 column=\"99999999999999999999\" row=\"1\" text=\"g\"/>"
                    "<cell8 column=\"5\" row=\"14\" text=\"kept\"/>"
                    "<cell9 column=\"\" row=\"\" text=\"h\"/></cells>"),
         {{5, 14, "kept"}}},
        {"missing attributes",
         table_file(kAll,
                    "<cells cellcount=\"4\">"
                    "<cell1 row=\"1\" text=\"no column\"/>"
                    "<cell2 column=\"1\" text=\"no row\"/>"
                    "<cell3 column=\"2\" row=\"2\"/>"
                    "<cell4 column=\"2\" row=\"3\" text=\"x\"/></cells>"),
         {{2, 3, "x"}}},
        {"a duplicate entry number: the first element counts",
         table_file(kAll,
                    "<cells cellcount=\"1\"><cell1 column=\"0\" row=\"1\" text=\"first\"/>"
                    "<cell1 column=\"0\" row=\"2\" text=\"second\"/></cells>"),
         {{0, 1, "first"}}},
        {"two entries for one cell: the lower number is applied last",
         table_file(kAll,
                    "<cells cellcount=\"2\"><cell1 column=\"0\" row=\"1\" text=\"one\"/>"
                    "<cell2 column=\"0\" row=\"1\" text=\"two\"/></cells>"),
         {{0, 1, "one"}}},
        {"leading zeros and other names are not entries",
         table_file(kAll,
                    "<cells cellcount=\"3\"><cell01 column=\"0\" row=\"1\" text=\"a\"/>"
                    "<cell column=\"0\" row=\"2\" text=\"b\"/>"
                    "<Cell3 column=\"0\" row=\"3\" text=\"c\"/>"
                    "<cell2x column=\"0\" row=\"4\" text=\"d\"/></cells>"),
         {}},
        {"a second cells element is ignored",
         table_file(kAll,
                    "<cells cellcount=\"1\"><cell1 column=\"0\" row=\"1\" text=\"a\"/></cells>"
                    "<cells cellcount=\"1\"><cell1 column=\"0\" row=\"2\" text=\"b\"/></cells>"),
         {{0, 1, "a"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy for each case, so that one case's entries cannot show up in the next.
        SegmentTable table = before;
        const TableReadResult result = parse_segment_table(c.file, table);
        ASSERT_TRUE(result.ok) << result.error;
        // Without create the old cells remain and the entries are laid over them; otherwise the
        // expected table starts empty.
        SegmentTable expected = c.from_before ? before : SegmentTable();
        for (const auto& [column, row, text] : c.cells) expected.set_cell(column, row, text);
        EXPECT_EQ(table, expected);
    }
}

// Covers broken XML as well as well-formed files that lack a grid directly under CONFIG or a
// usable version. The table must not be touched before the whole input has been accepted, since a
// file cut off near its end still holds all its cells.
TEST(SegmentTableFile, RefusedFilesChangeNothing) {
    const std::string good = segment_table_xml(full_table());
    struct Case {
        const char* name;
        std::string file;
    };
    // The binary case passes its length, 4 bytes plus the 8 of <CONFIG>, because the text begins
    // with a zero byte and would otherwise end up empty.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"not XML", "1\n2\n3\n"},
        {"binary", std::string("\x00\xFF\xFE\x01<CONFIG>", 12)},
        {"truncated", good.substr(0, good.size() / 2)},
        {"truncated before the end tag", good.substr(0, good.rfind("</CONFIG>"))},
        {"garbage after the root", good + "<more/>"},
        {"mismatched tags", "<CONFIG><grid version=\"3\"></CONFIG></grid>"},
        {"no grid", "<CONFIG><content/></CONFIG>"},
        {"no version", table_file(kAll, "", "")},
        {"version not a number", table_file(kAll, "", "version=\"three\"")},
        {"negative version", table_file(kAll, "", "version=\"-1\"")},
        {"version under another element", "<CONFIG><other><grid version=\"3\"/></other></CONFIG>"},
        {"undefined entity", "<CONFIG><grid version=\"3\" a=\"&nope;\"/></CONFIG>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The starting table has marks, paths and emptied cells, so a partial load or an early
        // emptying would be noticed below.
        SegmentTable table = full_table();
        const TableReadResult result = parse_segment_table(c.file, table);
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.error.empty());
        EXPECT_EQ(table, full_table());
    }
}

// Nested entities grow tenfold per step: a stands for 10 characters, b for 100, and so on up to j,
// the tenth letter, with 10 to the power 10. The file itself stays tiny, so the size limit cannot
// catch it and the parser must stop the expansion.
TEST(SegmentTableFile, EntityExpansionIsBounded) {
    std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE CONFIG [<!ENTITY a \"aaaaaaaaaa\">";
    char previous = 'a';
    for (char name = 'b'; name <= 'j'; ++name) {
        bomb += std::string("<!ENTITY ") + name + " \"";
        // Refers ten times to the entity defined just before, which is why the previous name is
        // carried along.
        for (int i = 0; i < 10; ++i) bomb += std::string("&") + previous + ";";
        bomb += "\">";
        previous = name;
    }
    bomb +=
        "]><CONFIG><grid version=\"3\"><saveoptions content=\"True\"/><content><cells "
        "cellcount=\"1\"><cell1 column=\"0\" row=\"1\" text=\"&j;\"/></cells></content>"
        "</grid></CONFIG>";
    SegmentTable table = SegmentTable::initial();
    // The saveoptions allow content and the cell is a valid one, so the expansion is what is left
    // to cause the refusal.
    EXPECT_FALSE(parse_segment_table(bomb, table).ok);
    EXPECT_EQ(table, SegmentTable::initial());
}

// A table file is a few kilobytes and seven elements deep: a file over 1 MiB, or nested deeper
// than the format, is refused before anything is built from it; up to those limits it loads.
TEST(SegmentTableFile, SizeAndNestingLimits) {
    const std::string good = segment_table_xml(full_table());
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    // Blanks after the root element are allowed in XML, so padding changes the size but not the
    // contents. The subtraction is unsigned and needs the sample to be smaller than 1 MiB.
    const std::string at_limit = good + std::string(kMiB - good.size(), ' ');
    auto nested = [&](int depth) {  // an unknown element `depth` levels deep, under grid
        std::string inner;
        // CONFIG and grid already make two levels, so depth - 2 elements are added: nested(7)
        // opens five and reaches level 7, nested(8) opens six and reaches level 8.
        for (int i = 2; i < depth; ++i) inner += "<x>";
        for (int i = 2; i < depth; ++i) inner += "</x>";
        std::string file = good;
        file.insert(file.find("<saveoptions"), inner);
        return file;
    };
    std::string never_closed;
    // Makes 300,000 bytes, below the size limit, so it is the nesting limit that must stop this
    // file. The error has to be about depth, not about the missing end tags.
    for (int i = 0; i < 100'000; ++i) never_closed += "<a>";
    struct Case {
        const char* name;
        std::string file;
        std::string error;  // empty: loads
    };
    const Case cases[] = {
        {"1 MiB", at_limit, ""},
        {"1 MiB and a byte", at_limit + " ", "Not a valid grid file: larger than 1048576 bytes"},
        {"7 levels", nested(7), ""},
        {"8 levels", nested(8), "Elements nested deeper than 7 levels"},
        {"100,000 levels, never closed", never_closed, "Elements nested deeper than 7 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SegmentTable table = SegmentTable::initial();
        const TableReadResult result = parse_segment_table(c.file, table);
        EXPECT_EQ(result.ok, c.error.empty()) << result.error;
        // An empty expected text is found in whatever string is searched, so for the cases that
        // load it is the check of ok that decides.
        EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
        // Loading either replaces the whole table or leaves the initial one, also at the exact
        // limits.
        EXPECT_EQ(table, c.error.empty() ? full_table() : SegmentTable::initial());
    }
}

// Only regular files are read: a device that never ends and a FIFO without a writer are refused
// at once.
TEST(SegmentTableFile, DevicesAndFifosAreRefused) {
    char pattern[] = "/tmp/qvx_table_fifo_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string fifo = std::string(pattern) + "/MSeg_Default.txt";
    // Opening a FIFO for reading normally waits for a writer. None ever comes here, so a reader
    // that opens it the plain way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {std::string("/dev/zero"), fifo}) {
        SCOPED_TRACE(path);
        SegmentTable table = SegmentTable::initial();
        const TableReadResult result = read_segment_table_file(path, table);
        EXPECT_FALSE(result.ok);
        // The message is the same as for a file that does not exist, so callers need no special
        // case for devices.
        EXPECT_EQ(result.error, "Unable to open file \"" + path + "\"");
        EXPECT_EQ(table, SegmentTable::initial());
    }
    fs::remove_all(pattern);
}

// The reader reads at most one byte past the limit: a larger file is refused unread.
TEST(SegmentTableFile, LargeFileIsRefusedUnread) {
    char pattern[] = "/tmp/qvx_table_large_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/MSeg_Default.txt";
    std::ofstream(path) << segment_table_xml(full_table());
    // Growing the file fills it with zero bytes behind a valid table. The expected error is the
    // one about size, so the limit has to be applied before the contents are parsed.
    fs::resize_file(path, std::uintmax_t{64} << 20);  // 64 MiB, sparse
    SegmentTable table = SegmentTable::initial();
    const TableReadResult result = read_segment_table_file(path, table);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Not a valid grid file: larger than 1048576 bytes");
    EXPECT_EQ(table, SegmentTable::initial());
    fs::remove_all(pattern);
}

// Gives each test its own folder, so that the list of names in it shows whether a write left
// anything besides its target.
class SegmentTableFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/qvx_table_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // Entries cannot be removed from a folder its owner may not write to, so the owner's
        // rights are put back before the cleanup.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }
    // The order of a directory listing is not specified. The tests compare with a single name, so
    // no sorting is needed; a test with more files would have to sort.
    std::vector<std::string> names() const {
        std::vector<std::string> list;
        for (const auto& entry : fs::directory_iterator(dir_))
            list.push_back(entry.path().filename().string());
        return list;
    }
    fs::path dir_;
};

TEST_F(SegmentTableFiles, WriteThenRead) {
    const fs::path path = dir_ / "MSeg_Default.txt";
    // An empty optional means success; on failure it holds the message to show.
    ASSERT_FALSE(write_segment_table_file(path.string(), full_table()).has_value());
    EXPECT_EQ(read_all(path), segment_table_xml(full_table()));
    SegmentTable table;
    ASSERT_TRUE(read_segment_table_file(path.string(), table).ok);
    EXPECT_EQ(table, full_table());
    EXPECT_EQ(names(), std::vector<std::string>{"MSeg_Default.txt"});  // no temporary left
}

// Starts with a full table to show that a failed open does not empty it.
TEST_F(SegmentTableFiles, MissingFileIsAnError) {
    SegmentTable table = full_table();
    const TableReadResult result = read_segment_table_file((dir_ / "none.txt").string(), table);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Unable to open file \"" + (dir_ / "none.txt").string() + "\"");
    EXPECT_EQ(table, full_table());
}

TEST_F(SegmentTableFiles, FailedWriteLeavesTheOldFile) {
    const fs::path path = dir_ / "table.txt";
    write_all(path, "old content");

    // A full disk: the file size limit stops the write half-way.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write call fails with an error instead, as it would on a full disk.
    const auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, since an unprivileged process could not raise the hard limit
    // again. 100 bytes are fewer than the XML needs, so the write stops inside the file.
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is stored and checked after the limit and the handler are back. A failing ASSERT
    // leaves the test at once, and later tests in this process would then still run with the
    // 100-byte limit.
    const auto error = write_segment_table_file(path.string(), full_table());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous_handler);

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "Unable to write file \"" + path.string() + "\"");
    EXPECT_EQ(read_all(path), "old content");
    // The failed attempt may not leave a partial temporary file next to the old one.
    EXPECT_EQ(names(), std::vector<std::string>{"table.txt"});
}

// The folder permission cases run as an unprivileged user: unprivileged_files_test.cpp.

TEST_F(SegmentTableFiles, MissingFolderIsAnError) {
    // Neither the folder nor the file exists, so the failure comes when the file is created. That
    // has its own message, different from the one for a write that stops half-way, and the missing
    // folder is not made.
    const fs::path path = dir_ / "no such folder" / "table.txt";
    const auto error = write_segment_table_file(path.string(), full_table());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "Unable to create file \"" + path.string() + "\"");
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
