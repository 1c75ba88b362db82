/*
 * Turns a SegmentTable into the XML text of a table file and back. For writing, segment_table_xml
 * sends the design, position and content sections through one QXmlStreamWriter, and
 * write_segment_table_file stores the resulting bytes. Both ways of reading meet in apply_bytes,
 * which checks the size, then the nesting, and then lets apply run a Reader that collects a plain
 * Document. Only after the XML has been read to its end does apply change a copy of the caller's
 * table and move it back, so each refusal leaves that table as it was.
 */
#include "waveforms/segment_table_file.h"

#include "waveforms/wave_text.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <array>
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace qvx::waves {
namespace {

// Written into grid/version but not compared on reading: read_grid takes any version that parses
// as zero or more.
constexpr int kFileVersion = 3;

// A table file is a few kilobytes; anything much larger is no table file.
constexpr qint64 kMaxFileBytes = qint64{1} << 20;
// The deepest element of the format: CONFIG, grid, design, columns, columnN, title, font.
constexpr int kMaxDepth = 7;

// Refuses, before anything is built from it, a document nested deeper than the format needs.
std::optional<std::string> nesting_error(const QByteArray& bytes) {
    // This pass has its own reader, because a QXmlStreamReader runs forward once and apply needs
    // to start at the beginning again.
    QXmlStreamReader xml(bytes);
    int depth = 0;
    // atEnd() also turns true after a parse error, so malformed input ends the loop and falls
    // through to the nullopt below; apply then meets the same error and reports it.
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
            case QXmlStreamReader::StartElement:
                // The root counts as level 1, so a font inside a column's title sits at level 7
                // and passes, while any child element of it would be level 8 and is refused on its
                // start tag.
                if (++depth > kMaxDepth) {
                    return QStringLiteral("Line %1: Elements nested deeper than %2 levels")
                        .arg(xml.lineNumber())
                        .arg(kMaxDepth)
                        .toStdString();
                }
                break;
            case QXmlStreamReader::EndElement:
                --depth;
                break;
            default:
                break;
        }
    }
    return std::nullopt;  // well-formedness is the reader's to judge
}

// With the limit at 1 << 20 the text reads "larger than 1048576 bytes".
std::string too_large_message() {
    return "Not a valid grid file: larger than " + std::to_string(kMaxFileBytes) + " bytes";
}
constexpr int kDefaultColumnWidth = 64;
constexpr int kDefaultRowHeight = 22;

// The writer's spelling of a flag. boolean_value compares with "True" without regard to case, so
// "False" reads back as false simply by being different.
const char* boolean(bool value) {
    return value ? "True" : "False";
}

// ---------------------------------------------------------------------------------------------
// Writing

struct ColumnLook {
    const char* alignment;
    const char* font_style;
};

// Our own presentation of the columns: centred marks, a left-aligned file column, bold italic
// segment numbers and channel letters.
constexpr std::array<ColumnLook, kTableColumns> kColumnLooks = {{
    {"center", "bold,italic"},
    {"center", "bold,italic"},
    {"center", ""},
    {"left", ""},
    {"center", ""},
    {"center", ""},
}};

// Grid option flags as this program sets them.
constexpr std::array<std::pair<const char*, bool>, 8> kOptions = {{
    {"fixedvertline", true},
    {"fixedhorzline", true},
    {"vertline", true},
    {"horzline", true},
    {"rangeselect", false},
    {"editing", true},
    {"alwaysshoweditor", false},
    {"smoothscroll", true},
}};

// Attributes go to the element begun last, and an empty element accepts them until the next
// element is written. The four attributes therefore have to follow writeEmptyElement directly, and
// the caller has no end tag to write.
void write_font(QXmlStreamWriter& xml, const char* style) {
    xml.writeEmptyElement(QStringLiteral("font"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("Arial"));
    xml.writeAttribute(QStringLiteral("size"), QStringLiteral("9"));
    xml.writeAttribute(QStringLiteral("style"), QString::fromLatin1(style));
    xml.writeAttribute(QStringLiteral("color"), QStringLiteral("#000000"));
}

// Adds the attribute to the element begun last, so it has to be called before any child or end tag
// is written.
void write_number(QXmlStreamWriter& xml, const char* name, long long value) {
    xml.writeAttribute(QString::fromLatin1(name), QString::number(value));
}

// Describes the grid's shape and look for programs that use it. Reader skips the whole design
// element, so nothing written here influences how a file is read back into a table.
void write_design(QXmlStreamWriter& xml) {
    xml.writeStartElement(QStringLiteral("design"));
    write_number(xml, "columncount", kTableColumns);
    write_number(xml, "rowcount", kTableRows);
    write_number(xml, "fixedcols", 0);
    write_number(xml, "fixedrows", 1);
    write_number(xml, "defaultcolwidth", kDefaultColumnWidth);
    xml.writeAttribute(QStringLiteral("isdefaultrowheight"), QString::fromLatin1(boolean(true)));
    write_number(xml, "defaultrowheight", kDefaultRowHeight);
    xml.writeAttribute(QStringLiteral("color"), QStringLiteral("#ffffff"));

    xml.writeStartElement(QStringLiteral("columns"));
    xml.writeAttribute(QStringLiteral("columnsenabled"), QString::fromLatin1(boolean(true)));
    write_number(xml, "columncount", kTableColumns);
    for (int c = 0; c < kTableColumns; ++c) {
        const ColumnLook& look = kColumnLooks[static_cast<std::size_t>(c)];
        // Element names count from 1 while the index attribute counts from 0: column1 carries
        // index 0, column2 index 1.
        xml.writeStartElement(QStringLiteral("column%1").arg(c + 1));
        write_number(xml, "index", c);
        write_number(xml, "width", kColumnWidths[static_cast<std::size_t>(c)]);
        xml.writeAttribute(QStringLiteral("alignment"), QString::fromLatin1(look.alignment));
        xml.writeAttribute(QStringLiteral("layout"), QStringLiteral("center"));
        xml.writeAttribute(QStringLiteral("buttonstyle"), QStringLiteral("auto"));
        xml.writeAttribute(QStringLiteral("color"), QStringLiteral("#ffffff"));
        xml.writeAttribute(QStringLiteral("valuechecked"), QStringLiteral("1"));
        xml.writeAttribute(QStringLiteral("valueunchecked"), QStringLiteral("0"));
        xml.writeAttribute(QStringLiteral("picklist"), QString());
        write_number(xml, "sizepriority", 1);
        // The loop column is the one column written with readonly "False".
        xml.writeAttribute(QStringLiteral("readonly"),
                           QString::fromLatin1(boolean(c != kLoopColumn)));
        // This font is for the column's cells and the one inside title is for its heading. It has
        // to come after the last column attribute, since the writer cannot add attributes to an
        // element once a child has begun.
        write_font(xml, look.font_style);
        xml.writeStartElement(QStringLiteral("title"));
        xml.writeAttribute(QStringLiteral("caption"),
                           QString::fromUtf8(kColumnTitles[static_cast<std::size_t>(c)]));
        write_font(xml, "bold");
        xml.writeEndElement();  // title
        xml.writeEndElement();  // columnN
    }
    xml.writeEndElement();  // columns

    xml.writeStartElement(QStringLiteral("options"));
    // The flag's name becomes the element name and its state the value attribute, for example an
    // element rangeselect with value "False".
    for (const auto& [name, value] : kOptions) {
        xml.writeEmptyElement(QString::fromLatin1(name));
        xml.writeAttribute(QStringLiteral("value"), QString::fromLatin1(boolean(value)));
    }
    xml.writeEndElement();  // options
    xml.writeEndElement();  // design
}

void write_position(QXmlStreamWriter& xml, const TablePosition& position) {
    xml.writeStartElement(QStringLiteral("position"));
    write_number(xml, "topleftcol", position.top_left_column);
    write_number(xml, "topleftrow", position.top_left_row);
    write_number(xml, "col", position.column);
    write_number(xml, "row", position.row);
    // From here on attributes belong to selection, so the position's own four numbers must already
    // be written. The selection is the single current cell: with column 5 and row 3, left and
    // right are 5, top and bottom are 3.
    xml.writeEmptyElement(QStringLiteral("selection"));
    write_number(xml, "left", position.column);
    write_number(xml, "top", position.row);
    write_number(xml, "right", position.column);
    write_number(xml, "bottom", position.row);
    xml.writeEndElement();  // position
}

// Walks the table twice in the same order. The number of filled cells is an attribute of the cells
// element and has to be known before the first cell is written, so the first walk counts and the
// second writes.
void write_content(QXmlStreamWriter& xml, const SegmentTable& table) {
    int count = 0;
    for (int c = 0; c < kTableColumns; ++c) {
        for (int r = 0; r < kTableRows; ++r) count += table.cell(c, r).empty() ? 0 : 1;
    }
    xml.writeStartElement(QStringLiteral("content"));
    xml.writeStartElement(QStringLiteral("cells"));
    write_number(xml, "cellcount", count);
    int k = 0;
    for (int c = 0; c < kTableColumns; ++c) {
        for (int r = 0; r < kTableRows; ++r) {
            const std::string& text = table.cell(c, r);
            if (text.empty()) continue;
            // k rises only for filled cells, so the names run without gaps from cell1 to the count
            // written above. If just (0,0) and (2,4) hold text, cellcount is 2 and the elements
            // are cell1 and cell2.
            xml.writeEmptyElement(QStringLiteral("cell%1").arg(++k));
            write_number(xml, "column", c);
            write_number(xml, "row", r);
            xml.writeAttribute(QStringLiteral("text"), QString::fromStdString(text));
        }
    }
    xml.writeEndElement();  // cells
    xml.writeEndElement();  // content
}

// ---------------------------------------------------------------------------------------------
// Reading

// An integer value as the configuration reader takes it: decimal, blanks around it allowed;
// anything else reads as the default.
int integer_value(QStringView text, int fallback) {
    const QByteArray bytes = text.trimmed().toLatin1();
    const char* first = bytes.constData();
    const char* last = first + bytes.size();
    // std::from_chars accepts a minus sign but no plus sign, so a leading plus is stepped over
    // first.
    if (first != last && *first == '+') ++first;
    int value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    // The number must fill the whole text. " 12 " gives 12 after trimming, but "12px" stops before
    // the end, an empty text has no digits and a value beyond int reports an error; these three
    // give the fallback.
    if (error != std::errc() || end != last || first == last) return fallback;
    return value;
}

// An attribute that is missing arrives as an empty view and so reads as false, as does any other
// word or a number such as "1".
bool boolean_value(QStringView text) {
    return text.trimmed().compare(u"True", Qt::CaseInsensitive) == 0;
}

// The entry number of an element named "cell<k>" (k written without leading zeros), else 0.
std::int64_t cell_entry(QStringView name) {
    if (!name.startsWith(u"cell")) return 0;
    const QStringView digits = name.mid(4);
    // Ten digits at most keep k below 10^10, which fits 64 bits without an overflow check in the
    // loop. Refusing a leading zero gives each number one spelling, so "cell12" is 12 while
    // "cell012" and "cell0" give 0.
    if (digits.isEmpty() || digits.size() > 10 || digits.front() == u'0') return 0;
    std::int64_t k = 0;
    for (const QChar ch : digits) {
        if (ch < u'0' || ch > u'9') return 0;
        k = k * 10 + (ch.unicode() - u'0');
    }
    return k;
}

struct CellEntry {
    // A column or row of -1 marks a value that was missing or unreadable; the entry is still
    // stored, and its place is checked when apply uses it.
    int column = -1;
    int row = -1;
    QString text;
};

// What the reader takes from a document. Only the first element of each name counts among
// siblings, as a path lookup finds it.
struct Document {
    bool has_grid = false;
    // Stays empty when the attribute is missing, unreadable or negative, and apply then refuses
    // the document.
    std::optional<int> version;
    bool create = false;
    bool with_position = false;
    bool content = false;
    std::optional<TablePosition> position;
    // Taken from the file and independent of how many entries the map holds; a missing or
    // unreadable cellcount leaves 0, so no cell is applied.
    int cell_count = 0;
    // Ordered by entry number, which lets apply find the highest wanted entry and walk downwards
    // whatever order the elements had in the file.
    std::map<std::int64_t, CellEntry> cells;  // one entry per element present
};

// Walks the document forward once, one method per nesting level. Each method is entered on its
// element's start tag and leaves with that element's end tag consumed, either through its own loop
// or through skipCurrentElement. The sibling loops of the callers depend on this: a method that
// returned early would leave its parent reading the wrong level.
class Reader {
  public:
    explicit Reader(QXmlStreamReader& xml) : xml_(xml) {}

    // False when the document is not well-formed XML.
    bool read(Document& doc) {
        // The root element's own name is not compared; what counts is its first grid child.
        if (xml_.readNextStartElement()) read_root(doc);
        while (!xml_.atEnd()) xml_.readNext();
        return !xml_.hasError();
    }

  private:
    void read_root(Document& doc) {
        bool grid_seen = false;
        while (xml_.readNextStartElement()) {
            // The name is tested first, so the flag is set just by a grid element. The first one
            // is read, and a second one falls to the else branch and is skipped.
            if (xml_.name() == u"grid" && !std::exchange(grid_seen, true)) {
                read_grid(doc);
            } else {
                xml_.skipCurrentElement();
            }
        }
    }

    void read_grid(Document& doc) {
        doc.has_grid = true;
        // The attributes are copied before the loop moves on, since the reader holds those of its
        // current element.
        const QXmlStreamAttributes attributes = xml_.attributes();
        if (attributes.hasAttribute(QLatin1String("version"))) {
            const int version = integer_value(attributes.value(QLatin1String("version")), -1);
            // The fallback of -1 doubles as the mark for an unreadable version, which leaves
            // doc.version empty.
            if (version >= 0) doc.version = version;
        }
        bool options_seen = false, position_seen = false, content_seen = false;
        // The sections may come in any order, because they are just collected here. A content
        // section ahead of saveoptions still follows the create and content flags, which apply
        // looks at later.
        while (xml_.readNextStartElement()) {
            if (xml_.name() == u"saveoptions" && !std::exchange(options_seen, true)) {
                const QXmlStreamAttributes options = xml_.attributes();
                doc.create = boolean_value(options.value(QLatin1String("create")));
                doc.with_position = boolean_value(options.value(QLatin1String("position")));
                doc.content = boolean_value(options.value(QLatin1String("content")));
                xml_.skipCurrentElement();
            } else if (xml_.name() == u"position" && !std::exchange(position_seen, true)) {
                read_position(doc);
            } else if (xml_.name() == u"content" && !std::exchange(content_seen, true)) {
                read_content(doc);
            } else {
                xml_.skipCurrentElement();
            }
        }
    }

    void read_position(Document& doc) {
        const QXmlStreamAttributes attributes = xml_.attributes();
        TablePosition position;
        position.top_left_column = integer_value(attributes.value(QLatin1String("topleftcol")), -1);
        position.top_left_row = integer_value(attributes.value(QLatin1String("topleftrow")), -1);
        position.column = integer_value(attributes.value(QLatin1String("col")), -1);
        position.row = integer_value(attributes.value(QLatin1String("row")), -1);
        // Both the current cell and the top left cell have to lie in the table. If one does not,
        // the whole position is dropped and the file is still read.
        if (SegmentTable::contains(position.column, position.row) &&
            SegmentTable::contains(position.top_left_column, position.top_left_row)) {
            doc.position = position;
        }
        xml_.skipCurrentElement();
    }

    void read_content(Document& doc) {
        bool cells_seen = false;
        while (xml_.readNextStartElement()) {
            if (xml_.name() == u"cells" && !std::exchange(cells_seen, true)) {
                doc.cell_count =
                    integer_value(xml_.attributes().value(QLatin1String("cellcount")), 0);
                read_cells(doc);
            } else {
                xml_.skipCurrentElement();
            }
        }
    }

    void read_cells(Document& doc) {
        while (xml_.readNextStartElement()) {
            const std::int64_t k = cell_entry(xml_.name());
            // Elements whose name is not a cell number give 0 and are passed over. Of two elements
            // with the same number the first in the file is kept.
            if (k > 0 && !doc.cells.contains(k)) {
                const QXmlStreamAttributes attributes = xml_.attributes();
                doc.cells.emplace(
                    k, CellEntry{integer_value(attributes.value(QLatin1String("column")), -1),
                                 integer_value(attributes.value(QLatin1String("row")), -1),
                                 attributes.value(QLatin1String("text")).toString()});
            }
            // Runs for stored and ignored elements alike, so that nested content cannot be taken
            // for further cells.
            xml_.skipCurrentElement();
        }
    }

    QXmlStreamReader& xml_;
};

// Does the last two steps of a read: it collects the Document, then builds the new table from it.
// The XML reader is the caller's, because its line number and error text are needed for the
// message when reading fails.
TableReadResult apply(QXmlStreamReader& xml, SegmentTable& table) {
    Document doc;
    if (!Reader(xml).read(doc)) {
        return {false,
                QStringLiteral("Line %1: %2")
                    .arg(xml.lineNumber())
                    .arg(xml.errorString())
                    .toStdString(),
                std::nullopt};
    }
    // The XML was well-formed but lacks a grid element or a usable version on it.
    if (!doc.has_grid || !doc.version) return {false, "Not a valid grid file", std::nullopt};

    SegmentTable loaded = table;  // the table changes only once the whole file was read
    // Without the create flag the copy keeps its present text, and the file's cells are laid over
    // it.
    if (doc.create) loaded.empty();
    if (doc.content) {
        // Entries N down to 1; those the file lacks are skipped.
        for (auto entry = doc.cells.upper_bound(doc.cell_count); entry != doc.cells.begin();) {
            --entry;
            const CellEntry& cell = entry->second;
            if (SegmentTable::contains(cell.column, cell.row)) {
                loaded.set_cell(cell.column, cell.row, cell.text.toStdString());
            }
        }
    }
    table = std::move(loaded);
    // A position is handed back just when the flag asks for it and read_position accepted the
    // section; otherwise the result is a success without one.
    return {true, {}, doc.with_position ? doc.position : std::nullopt};
}

}  // namespace

std::string segment_table_xml(const SegmentTable& table, const TablePosition& position) {
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("CONFIG"));
    xml.writeStartElement(QStringLiteral("grid"));
    // Belongs to grid, so it must be written before saveoptions begins as grid's first child.
    write_number(xml, "version", kFileVersion);
    xml.writeEmptyElement(QStringLiteral("saveoptions"));
    // All three flags are written as true, so reading the file back empties the table, applies the
    // cells and returns the position.
    xml.writeAttribute(QStringLiteral("create"), QString::fromLatin1(boolean(true)));
    xml.writeAttribute(QStringLiteral("position"), QString::fromLatin1(boolean(true)));
    xml.writeAttribute(QStringLiteral("content"), QString::fromLatin1(boolean(true)));
    write_design(xml);
    write_position(xml, position);
    write_content(xml, table);
    xml.writeEndElement();  // grid
    xml.writeEndElement();  // CONFIG
    xml.writeEndDocument();
    return bytes.toStdString();
}

namespace {

// The checks every table file's bytes pass before the table is built from them.
TableReadResult apply_bytes(const QByteArray& bytes, SegmentTable& table) {
    // The size comes first because both later steps parse the bytes, and the nesting check comes
    // before apply because Reader builds values as it goes.
    if (bytes.size() > kMaxFileBytes) return {false, too_large_message(), std::nullopt};
    if (auto error = nesting_error(bytes)) return {false, *error, std::nullopt};
    QXmlStreamReader xml(bytes);
    return apply(xml, table);
}

}  // namespace

TableReadResult parse_segment_table(std::string_view bytes, SegmentTable& table) {
    // fromRawData wraps the caller's bytes without copying them. They have to stay valid until
    // apply_bytes returns, which they do here; the cell texts are copied into strings of their own
    // while parsing.
    return apply_bytes(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())),
                       table);
}

TableReadResult read_segment_table_file(const std::string& path, SegmentTable& table) {
    // Only a regular file (or a symlink to one): opening a FIFO would wait for a writer.
    QFile file(QString::fromStdString(path));
    // The file type is tested before open() is called, and the order matters for the reason given
    // above.
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly)) {
        return {false, unable_to_open_message(path), std::nullopt};
    }
    // At most one byte more than a table file may have: a larger file (or a device that never
    // ends) is refused without being read further.
    return apply_bytes(file.read(kMaxFileBytes + 1), table);
}

std::optional<std::string> write_segment_table_file(const std::string& path,
                                                    const SegmentTable& table,
                                                    const TablePosition& position) {
    const std::string bytes = segment_table_xml(table, position);
    QSaveFile file(QString::fromStdString(path));
    // In a folder that takes no new file the file itself is written in place, when it may be.
    file.setDirectWriteFallback(true);
    // Unbuffered: a buffered save file reports success when the disk fills while it flushes,
    // and commits a truncated file; here every write's result is seen before the commit.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return "Unable to create file \"" + path + "\"";
    }
    const std::string failed = "Unable to write file \"" + path + "\"";
    // One write may take fewer bytes than offered, so the loop continues from where the last one
    // stopped. A result of zero counts as a failure too, as the loop would otherwise never end.
    for (std::size_t done = 0; done < bytes.size();) {
        const qint64 written =
            file.write(bytes.data() + done, static_cast<qint64>(bytes.size() - done));
        if (written <= 0) return failed;  // the temporary file is removed, the target untouched
        done += static_cast<std::size_t>(written);
    }
    // The new content takes the target's place at this point, and this step can fail as well, so
    // its result decides what the caller is told.
    if (!file.commit()) return failed;
    return std::nullopt;
}

}  // namespace qvx::waves
