#pragma once

// The object level of the files PDFium itself writes: a full save lists every object once, as
// `N 0 obj ... endobj`, behind a classic cross-reference table. PDFium offers no call that edits a
// dictionary, so the few repairs it cannot make (a merge's form fields, see merged_form.hpp) read
// such a file here and append their changed objects as an incremental update.
//
// Values keep their tokens as written (numbers, names, strings), so what is not changed is
// written back byte for byte. Every read is bounded by the bytes given; nesting deeper than
// `maxDepth` and anything that is not what PDFium writes make the read answer nothing.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo::PdfObjects {

inline constexpr int maxDepth = 32;
// The highest object number a file may use; numbers stay far from overflowing when one is added.
inline constexpr uint32_t maxObjectNumber = 8388607;

// The file format's classes of bytes. Every byte of a file goes through these, so no library search of
// the delimiters' string.
inline bool isSpace(uint8_t c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
inline bool isDelimiter(uint8_t c) {
    switch (c) {
        case '(':
        case ')':
        case '<':
        case '>':
        case '[':
        case ']':
        case '{':
        case '}':
        case '/':
        case '%': return true;
        default: return false;
    }
}
inline bool isRegular(uint8_t c) { return !isSpace(c) && !isDelimiter(c); }

struct Value {
    enum class Kind { atom, array, dictionary, reference };
    Kind kind = Kind::atom;
    std::string atom = "null";  // a number, /Name, (string), <hex string>, true, false or null, as written
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> entries;  // keys as written, without the slash
    uint32_t number = 0;                                 // of a reference

    static Value reference(uint32_t objectNumber);
    static Value name(std::string_view name);
    static Value dictionary() { return Value{Kind::dictionary, {}, {}, {}, 0}; }
    static Value array() { return Value{Kind::array, {}, {}, {}, 0}; }

    bool isDictionary() const { return kind == Kind::dictionary; }
    bool isName(std::string_view name) const {
        return kind == Kind::atom && atom.size() == name.size() + 1 && atom[0] == '/' &&
               std::string_view(atom).substr(1) == name;
    }
    // The entry `key` of a dictionary, or null.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    void set(std::string_view key, Value value);
    void erase(std::string_view key);
};

// The text of a value as it goes into a file.
std::string serialise(const Value& value);
// The number an atom is written as, whole or with a fraction; empty for any other value.
std::optional<double> number(const Value& value);
// The bytes a string token stands for; empty for any other value.
std::string stringBytes(const Value& value);
// A string token's bytes as text: UTF-16 with its byte order mark, else PDFDocEncoding.
std::string decodedText(const Value& value);
// A string token holding `utf8` as UTF-16 with a byte order mark.
Value textString(std::string_view utf8);

// The value written at the start of `text`, as an object's value follows its "N G obj"; empty when it does
// not read there. Any file's bytes, not only PDFium's.
std::optional<Value> valueAt(std::string_view text);
// Calls `visit(start, end)` for each number and keyword of the value written at `from` in `text`, but for
// the numbers of a reference: the tokens a name, a string or a nesting holds are passed over. False when
// no value reads there. Any file's bytes.
bool eachWord(std::string_view text, size_t from, const std::function<void(size_t, size_t)>& visit);
// A stream's data unfiltered: as they stand, or inflated when its only filter is FlateDecode without
// parameters; nothing for another filter, data that do not inflate, or more than `limit` bytes.
std::optional<std::string> unfiltered(const Value& dictionary, std::string_view data, size_t limit);

// Whether `what` stands in `text`: a search as fast as the library's, for the scans over every object.
bool holds(std::string_view text, std::string_view what);

// Where `key` (a name with its slash) stands in `bytes` followed by the value `true`, in file order. A
// byte scan, so it reads objects, streams and the trailer alike.
std::vector<size_t> trueKeys(std::span<const uint8_t> bytes, std::string_view key);

// A stream as an update writes it: its dictionary, and its data as they stand in the file (filtered,
// and encrypted when the file is, for the object's own number).
struct Stream {
    Value dictionary;
    std::string_view data;
};

// One file PDFium wrote: where each object starts, and the trailer.
class File {
public:
    // Empty when the bytes do not end in one classic cross-reference table and trailer, or when
    // that table lists an object number above `maxObjectNumber` or two objects at one offset.
    static std::optional<File> index(std::span<const uint8_t> bytes);
    // The revision PDFium appended at `appendedAt` to earlier ones: its table may point back to theirs,
    // and only the objects it wrote itself are read. Its table may also be the cross-reference stream
    // PDFium appends to a file whose table is a stream, as long as that lists no object kept in an object
    // stream; a revision of it then writes such a stream again. Empty as `index` is otherwise.
    static std::optional<File> lastRevision(std::span<const uint8_t> bytes, size_t appendedAt);

    const Value& trailer() const { return trailer_; }
    const std::map<uint32_t, size_t>& offsets() const { return offsets_; }
    // The object `number`'s value (for a stream, its dictionary) and whether it is a stream;
    // empty when absent or unreadable.
    std::optional<std::pair<Value, bool>> object(uint32_t number) const;
    // The bytes from the object's start to the next object's (or the table's) start.
    std::string_view span(uint32_t number) const;
    // Whether those bytes begin "N 0 obj": a rewrite writes every object it replaces under generation 0,
    // so an object of another generation stays as it is.
    bool atGenerationZero(uint32_t number) const;
    // The dictionary `value` names, following one reference; null when it is none.
    std::optional<Value> resolvedDictionary(const Value* value) const;
    // The array `value` is, written in place or as an object of its own; empty when it is none.
    std::optional<Value> resolvedArray(const Value* value) const;
    uint32_t size() const;
    // The objects the table lists that nothing reaches from the trailer through references; nothing
    // when one of those reached does not read, as nothing then tells what it refers to. Stream data is
    // not read: a stream of a classic table's file refers to no object.
    std::optional<std::vector<uint32_t>> unreferenced() const;
    // Whether that leaves no object out.
    bool everyObjectReferenced() const;
    // Whether the object `number` is a cross-reference stream, which no reader of this file's classic
    // table looks at: a table of the file PDFium read, copied into its whole save as an object.
    bool leftoverTable(uint32_t number) const;

    // The data of the stream `number` as they stand between "stream" and "endstream", as long as its
    // dictionary's /Length says; empty when the object is no stream, or that length does not end there.
    std::optional<std::string_view> streamData(uint32_t number) const;

    // The file's bytes followed by an incremental update that replaces or adds `objects` (none
    // of them streams).
    std::string appended(const std::map<uint32_t, Value>& objects) const;
    // Where the last revision's cross-reference table starts.
    size_t tableOffset() const;
    // What goes in place of the bytes from the table on for the last revision to replace or add
    // `objects` and `streams` as well: these objects, then the revision's table with them in it, every
    // entry it had kept as it was. The file then ends as many times as before.
    std::string revised(const std::map<uint32_t, Value>& objects,
                        const std::map<uint32_t, Stream>& streams) const;
    // The whole file written again with `objects` and `streams` in place of the objects of those numbers
    // (under generation 0), every other object's bytes as they stand, in the same order, behind one table
    // of the same entries at their new offsets: what changes leaves no older copy behind. Nothing for a
    // file of more than one revision.
    std::optional<std::string> rewritten(const std::map<uint32_t, Value>& objects,
                                         const std::map<uint32_t, Stream>& streams) const;
    // The same with `texts` in place of the objects of those numbers, each whole from its "N 0 obj" on.
    std::optional<std::string> rewritten(const std::map<uint32_t, std::string>& texts) const;

    // appended() and revised() with what was replaced (see replace) as their objects, in order of number;
    // objects left out stay in the file.
    std::string appended() const;
    std::string revised() const;

    // What a rewrite writes in place of the objects the file lists, gathered from every change before
    // the one rewrite: each read back here (object, span, streamData and all) as the file then holds
    // it, so that a change sees every change made before it. An object of a number the file does not list
    // is added: offsets() lists only those the file holds.
    void replace(uint32_t number, const Value& value);
    void replace(uint32_t number, const Stream& stream);
    void replace(const std::map<uint32_t, Value>& objects, const std::map<uint32_t, Stream>& streams = {});
    // `text` whole, from its "N 0 obj" on.
    void replace(uint32_t number, std::string text);
    // Leaves every object nothing reaches from the trailer out of the rewrite, as replacements may leave
    // objects (an appearance, its font) that no other refers to any more.
    void dropUnreferenced();
    // Leaves out of the rewrite each leftoverTable nothing reaches from the trailer, as PDFium leaves it
    // out of the file read and written again; true when there was one.
    bool dropLeftoverTables();
    // Replaces each object whose value holds a dictionary entry under an empty name with it left out:
    // PDFium's reader passes such an entry over, though PDFium writes one (a font it added to a form).
    void dropEmptyKeys();
    bool replacing() const { return !replaced_.empty() || !dropped_.empty(); }
    // The whole file written once with its replacements, without the objects left out, every other
    // object's bytes as they stand, behind one table; nothing for a file of more than one revision.
    std::optional<std::string> rewritten() const;

private:
    // Which numbers the trailer reaches through references, the replacements read as they stand;
    // nothing as for unreferenced().
    std::optional<std::vector<bool>> reachedFromTrailer() const;
    static std::optional<File> indexFrom(std::span<const uint8_t> bytes, size_t revisionStart);
    // The table of the revision from `revisionStart` as the cross-reference stream at tableOffset_, and
    // the trailer from that stream's dictionary; false when it is none the reader takes.
    bool readTableStream(size_t revisionStart);
    // The file with its objects' starts in order, once its table and trailer are read; empty when the
    // trailer or two objects sharing a start make it one the reader does not take.
    std::optional<File> placed();
    std::string appendedTexts(const std::map<uint32_t, std::string>& texts) const;
    std::string revisedTexts(const std::vector<std::pair<uint32_t, std::string>>& texts) const;
    // The whole file written again with what `replacement` gives for an object's number in its place.
    std::optional<std::string> rewrittenAs(
        const std::function<std::optional<std::string>(uint32_t)>& replacement) const;

    std::span<const uint8_t> bytes_;
    std::map<uint32_t, size_t> offsets_;
    std::vector<size_t> starts_;  // the offsets, in file order
    // Every entry of the last table, free ones too: its offset (or next free number), generation, kind.
    struct TableEntry {
        size_t offset = 0;
        unsigned generation = 0;
        char kind = 'n';
    };
    std::map<uint32_t, TableEntry> table_;
    // The table `table` and the trailer, the table written at `start`.
    std::string tableAt(const std::map<uint32_t, TableEntry>& table, size_t start) const;
    std::string tableStreamAt(std::map<uint32_t, TableEntry> table, size_t start) const;
    size_t tableOffset_ = 0;
    // The number of the cross-reference stream the last revision's table is, when it is one.
    std::optional<uint32_t> tableStream_;
    Value trailer_;
    std::map<uint32_t, std::string> replaced_;
    std::vector<uint32_t> dropped_;
};

}  // namespace kivo::PdfObjects
