// A face's file as the collection PDFium is given: a single font framed as a collection of one face
// keeps every table's bytes where its moved directory says, a collection is passed as it is, and a
// file PDFium could not read as a font is refused however it is damaged.

#include "pdfium/system_fonts.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kivo::pdfium {
namespace {

// Writes value big-endian at `at`, e.g. 0x00010000 becomes the bytes 00 01 00 00.
void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(value >> (24 - 8 * k));
}

// Reads four bytes at `at` as a big-endian value.
std::uint32_t get32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int k = 0; k < 4; ++k) value = value << 8 | static_cast<std::uint8_t>(bytes[at + k]);
    return value;
}

struct Table {
    const char* tag;
    std::string bytes;
};

// A single TrueType font of these tables, laid out after its directory in order.
std::string font(const std::vector<Table>& tables) {
    // A 12-byte header then one 16-byte record per table (tag, checksum, offset, length); the
    // checksum and search fields stay zero. The offset is the string's size before the table is
    // appended, so each table follows the one before: with three tables the directory is 60 bytes
    // and the first table starts at 60.
    std::string bytes(12 + 16 * tables.size(), '\0');
    put32(bytes, 0, 0x00010000);
    bytes[4] = static_cast<char>(tables.size() >> 8);
    bytes[5] = static_cast<char>(tables.size() & 0xff);
    for (std::size_t k = 0; k < tables.size(); ++k) {
        const std::size_t record = 12 + 16 * k;
        bytes.replace(record, 4, tables[k].tag);
        put32(bytes, record + 8, static_cast<std::uint32_t>(bytes.size()));
        put32(bytes, record + 12, static_cast<std::uint32_t>(tables[k].bytes.size()));
        bytes += tables[k].bytes;
    }
    return bytes;
}

// A collection of these fonts, each kept whole after the header with its table offsets moved.
std::string collection(const std::vector<std::string>& fonts) {
    // Header: "ttcf", version, face count, then a 4-byte offset for each face.
    std::string bytes(12 + 4 * fonts.size(), '\0');
    bytes.replace(0, 4, "ttcf");
    put32(bytes, 4, 0x00010000);
    put32(bytes, 8, static_cast<std::uint32_t>(fonts.size()));
    for (std::size_t k = 0; k < fonts.size(); ++k) {
        const std::size_t start = bytes.size();
        // A face's table offsets were counted from its own start, so the face's start in the
        // collection is added to each.
        put32(bytes, 12 + 4 * k, static_cast<std::uint32_t>(start));
        std::string moved = fonts[k];
        const std::size_t tables =
            static_cast<std::uint8_t>(moved[4]) << 8 | static_cast<std::uint8_t>(moved[5]);
        for (std::size_t t = 0; t < tables; ++t)
            put32(moved, 12 + 16 * t + 8, get32(moved, 12 + 16 * t + 8) + start);
        bytes += moved;
    }
    return bytes;
}

// The whole collection, copied in a single call from offset 0.
std::string all(const FaceCollection& faces) {
    std::string bytes(faces.size(), '\0');
    faces.copy(0, reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
    return bytes;
}

// Every table of the face at `faceOffset`, read where the collection's directory says it lies.
std::vector<std::string> tablesOf(const std::string& bytes, std::size_t faceOffset) {
    const std::size_t count = static_cast<std::uint8_t>(bytes[faceOffset + 4]) << 8 |
                              static_cast<std::uint8_t>(bytes[faceOffset + 5]);
    std::vector<std::string> tables;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t record = faceOffset + 12 + 16 * k;
        tables.push_back(bytes.substr(record, 4) + ":" +
                         bytes.substr(get32(bytes, record + 8), get32(bytes, record + 12)));
    }
    return tables;
}

const std::string first =
    font({{"head", std::string(54, 'h')}, {"cmap", "cmap bytes"}, {"glyf", "outlines"}});
const std::string second = font({{"head", std::string(54, 'H')}, {"CFF ", "compact outlines"}});

// FaceCollection::of takes the file as a shared, immutable string.
std::shared_ptr<const std::string> shared(std::string bytes) {
    return std::make_shared<const std::string>(std::move(bytes));
}

TEST(FaceCollection, ASingleFontIsFramedAsACollectionOfOneFaceWithEveryTableWhereItWas) {
    const auto faces = FaceCollection::of(shared(first), 0);
    ASSERT_TRUE(faces);
    const std::string bytes = all(*faces);
    // 16 more bytes than the font: a 12-byte collection header plus one 4-byte face offset.
    EXPECT_EQ(bytes.size(), first.size() + 16);
    EXPECT_EQ(bytes.substr(0, 4), "ttcf");
    EXPECT_EQ(get32(bytes, 8), 1u) << "faces";
    // The header's only face offset points at the moved directory.
    EXPECT_EQ(get32(bytes, 12), faces->faceOffset());
    EXPECT_EQ(tablesOf(bytes, faces->faceOffset()), tablesOf(first, 0));
    // Tables lie at the end of the file as before, only shifted by the framing.
    EXPECT_EQ(bytes.substr(bytes.size() - 8), "outlines") << "the file follows its directory unchanged";

    // Any stretch copied alone is that stretch of the whole, across the end of the moved directory too.
    for (std::size_t from : {std::size_t{0}, std::size_t{10}, faces->faceOffset() + 40, bytes.size() - 3}) {
        const std::size_t length = std::min<std::size_t>(30, bytes.size() - from);
        std::string part(length, '\0');
        faces->copy(from, reinterpret_cast<std::uint8_t*>(part.data()), length);
        EXPECT_EQ(part, bytes.substr(from, length)) << "from " << from;
    }
}

TEST(FaceCollection, ACollectionIsPassedAsItIsWithTheAskedFaceWhereItsHeaderPutsIt) {
    const std::string file = collection({first, second});
    // For either face the collection's bytes are passed on unchanged.
    for (std::uint32_t index : {0u, 1u}) {
        const auto faces = FaceCollection::of(shared(file), index);
        ASSERT_TRUE(faces) << index;
        EXPECT_EQ(all(*faces), file);
        // Each face's offset is the one its entry in the collection header gives.
        EXPECT_EQ(faces->faceOffset(), get32(file, 12 + 4 * index));
        EXPECT_EQ(tablesOf(file, faces->faceOffset()), tablesOf(index == 0 ? first : second, 0));
    }
}

TEST(FaceCollection, AFilePdfiumCouldNotReadAsAFontIsRefused) {
    const auto damaged = [](std::string bytes, std::size_t at, std::uint32_t value) {
        put32(bytes, at, value);
        return bytes;
    };
    std::string tooLarge = first;
    // One byte over mostFaceBytes.
    tooLarge.resize(mostFaceBytes + 1, '\0');
    const std::string both = collection({first, second});
    // Damage sites: 12 + 16 + 12 is the second table's length, 12 + 8 the first table's offset,
    // and 4 the table count (0x7fff lands in bytes 4 and 5). In both, 16 is the second face's
    // offset entry, 8 the face count, and get32(both, 16) the second face's directory.
    const struct {
        const char* what;
        std::string bytes;
        std::uint32_t index;
    } cases[] = {
        {"nothing", "", 0},
        {"less than a directory's header", first.substr(0, 11), 0},
        {"a document, not a font", "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj", 0},
        {"a directory cut short", first.substr(0, 12 + 16 * 2), 0},
        {"a table past the end", damaged(first, 12 + 16 + 12, 1u << 20), 0},
        {"a table starting past the end", damaged(first, 12 + 8, 0xfffffff0u), 0},
        {"more tables than the file holds", damaged(first, 4, 0x7fff0000u), 0},
        {"a second face of a single font", first, 1},
        {"a face past the collection's", both, 2},
        {"a face whose directory lies past the end", damaged(both, 16, 0xffff0000u), 1},
        {"a collection claiming more faces than its header holds", damaged(both, 8, 0x40000000u), 1000},
        {"a face whose directory is no font's", damaged(both, get32(both, 16), 0x12345678u), 1},
        {"a file larger than any face", tooLarge, 0},
    };
    for (const auto& c : cases) EXPECT_FALSE(FaceCollection::of(shared(c.bytes), c.index)) << c.what;
    // A null file is refused as well.
    EXPECT_FALSE(FaceCollection::of(nullptr, 0)) << "no file";
}

}  // namespace
}  // namespace kivo::pdfium
