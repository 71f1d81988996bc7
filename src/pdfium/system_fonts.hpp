#pragma once

// The host's answer when PDFium needs a face a document does not carry: a page set in a font that is
// not embedded is drawn with one of the system's faces, chosen by whoever installs a chooser (the
// session layer, through fontconfig). PDFium asks through its system-font interface, a record of
// callbacks in module memory that every start of the library hands it (initLibrary, restartLibrary).
//
// Each face goes into the module as a font collection, whatever its file: PDFium keeps one copy of a
// collection for every document that uses it, however many fonts, weights and pages ask for it, where a
// single font would be copied again for each name and weight a document asks it under. A file that is
// not a collection is framed as one of a single face (a 16-byte header before it, its table offsets moved
// by as much); nothing inside a table changes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kivo::pdfium {

// Windows character sets, as PDFium names the script of the text it needs a face for.
namespace Charset {
inline constexpr int ansi = 0;
inline constexpr int fallback = 1;
inline constexpr int symbol = 2;
inline constexpr int shiftJIS = 128;
inline constexpr int hangul = 129;
inline constexpr int johab = 130;
inline constexpr int simplifiedChinese = 134;
inline constexpr int traditionalChinese = 136;
inline constexpr int greek = 161;
inline constexpr int turkish = 162;
inline constexpr int vietnamese = 163;
inline constexpr int hebrew = 177;
inline constexpr int arabic = 178;
inline constexpr int baltic = 186;
inline constexpr int cyrillic = 204;
inline constexpr int thai = 222;
inline constexpr int easternEuropean = 238;
}  // namespace Charset

// Pitch and family flags of a request.
namespace Pitch {
inline constexpr int fixed = 1;
inline constexpr int roman = 1 << 4;
inline constexpr int script = 4 << 4;
}  // namespace Pitch

// What PDFium asks for: a weight (400 regular, 700 bold), italic or not, the character set of the text,
// pitch and family flags, and a family name as the document spells it (any bytes, at most 255).
struct FontRequest {
    int weight = 400;
    bool italic = false;
    int charset = Charset::ansi;
    int pitchFamily = 0;
    std::string family;
};

// A face chosen for a request: its family name and its file's bytes, with its index when the file is
// a collection.
struct SystemFace {
    std::string family;
    std::shared_ptr<const std::string> file;
    std::uint32_t index = 0;
};

// No file larger than this goes into the module: more than any face Debian's font packages hold (the
// CJK collections are under 28 MB).
inline constexpr std::size_t mostFaceBytes = std::size_t{32} << 20;

// Answers a request, or nothing to leave PDFium its own substitute. Called inside module calls, under
// the engine's lock; what it throws is taken as nothing.
using FaceChooser = std::function<std::optional<SystemFace>(const FontRequest&)>;

// The chooser every later start of the library hands PDFium; an empty one leaves PDFium to its own
// substitutes (which draw no script but Latin).
void useSystemFaces(FaceChooser chooser);

// Whole copies of faces handed into the module since the process started: a test of the copy-once
// promise counts them.
std::uint64_t facesCopiedIn();

// A face's file as the collection PDFium is given: its bytes, and where the face begins in them.
// Empty (of() answers nothing) for a file that is no font PDFium could read as such: not a collection
// or a single TrueType or OpenType font, an index past the collection's faces, a table directory
// reaching past the file, or a file larger than mostFaceBytes.
class FaceCollection {
public:
    static std::optional<FaceCollection> of(std::shared_ptr<const std::string> file, std::uint32_t index);

    std::size_t size() const { return size_; }
    // Where the face's own table directory starts.
    std::size_t faceOffset() const { return faceOffset_; }
    // Copies `length` bytes from `from` on; the range must lie inside size().
    void copy(std::size_t from, std::uint8_t* out, std::size_t length) const;

private:
    std::shared_ptr<const std::string> file_;
    // For a file framed as a collection: the header and its directory with moved offsets, standing for
    // the file's first bytes; empty for a collection.
    std::string head_;
    std::size_t size_ = 0;
    std::size_t faceOffset_ = 0;
};

namespace detail {
// Hands the record to the library just started; part of initLibrary.
void installSystemFaces();
// Frees the record after the library stopped; part of destroyLibrary.
void releaseSystemFaces() noexcept;
}  // namespace detail

}  // namespace kivo::pdfium
