#include "pdfium/system_fonts.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "pdfium/module.hpp"

extern "C" {
#include "pdfium.h"
}

namespace kivo::pdfium {
namespace {

std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
    const auto byte = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + k]));
    };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

std::uint32_t bigEndian16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at])) << 8 |
           static_cast<std::uint8_t>(bytes[at + 1]);
}

void putBigEndian32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(value >> (24 - 8 * k));
}

constexpr std::uint32_t tag(const char (&name)[5]) {
    return static_cast<std::uint32_t>(name[0]) << 24 | static_cast<std::uint32_t>(name[1]) << 16 |
           static_cast<std::uint32_t>(name[2]) << 8 | static_cast<std::uint32_t>(name[3]);
}

// The table directory at `at` lies inside the file, and so does every table it lists.
bool directoryFits(const std::string& bytes, std::size_t at) {
    if (at + 12 > bytes.size()) return false;
    const std::uint32_t version = bigEndian32(bytes, at);
    if (version != 0x00010000 && version != tag("OTTO") && version != tag("true")) return false;
    const std::size_t tables = bigEndian16(bytes, at + 4);
    if (at + 12 + 16 * tables > bytes.size()) return false;
    for (std::size_t k = 0; k < tables; ++k) {
        const std::size_t record = at + 12 + 16 * k;
        const std::uint64_t offset = bigEndian32(bytes, record + 8);
        const std::uint64_t length = bigEndian32(bytes, record + 12);
        if (offset + length > bytes.size()) return false;
    }
    return true;
}

// A collection's header of one face: 'ttcf', version 1.0, one face, which starts after the header.
constexpr std::size_t framingBytes = 16;

}  // namespace

std::optional<FaceCollection> FaceCollection::of(std::shared_ptr<const std::string> file,
                                                 std::uint32_t index) {
    if (!file || file->size() < 12 || file->size() > mostFaceBytes) return std::nullopt;
    const std::string& bytes = *file;
    FaceCollection collection;
    if (bigEndian32(bytes, 0) == tag("ttcf")) {
        const std::uint32_t faces = bigEndian32(bytes, 8);
        if (index >= faces || 12 + 4 * std::uint64_t{index} + 4 > bytes.size()) return std::nullopt;
        const std::uint32_t offset = bigEndian32(bytes, 12 + 4 * std::size_t{index});
        if (!directoryFits(bytes, offset)) return std::nullopt;
        collection.size_ = bytes.size();
        collection.faceOffset_ = offset;
    } else {
        if (index != 0 || !directoryFits(bytes, 0)) return std::nullopt;
        const std::size_t tables = bigEndian16(bytes, 4);
        const std::size_t directory = 12 + 16 * tables;
        std::string& head = collection.head_;
        head.assign(framingBytes, '\0');
        putBigEndian32(head, 0, tag("ttcf"));
        putBigEndian32(head, 4, 0x00010000);
        putBigEndian32(head, 8, 1);
        putBigEndian32(head, 12, framingBytes);
        head.append(bytes, 0, directory);
        // Table offsets count from the start of the collection, which now begins earlier.
        for (std::size_t k = 0; k < tables; ++k) {
            const std::size_t field = framingBytes + 12 + 16 * k + 8;
            putBigEndian32(head, field, bigEndian32(head, field) + framingBytes);
        }
        collection.size_ = bytes.size() + framingBytes;
        collection.faceOffset_ = framingBytes;
    }
    collection.file_ = std::move(file);
    return collection;
}

void FaceCollection::copy(std::size_t from, std::uint8_t* out, std::size_t length) const {
    std::size_t done = 0;
    if (from < head_.size()) {
        done = std::min(length, head_.size() - from);
        std::memcpy(out, head_.data() + from, done);
    }
    if (done == length) return;
    const std::size_t shift = head_.empty() ? 0 : framingBytes;
    std::memcpy(out + done, file_->data() + (from + done - shift), length - done);
}

namespace {

FaceChooser g_chooser;
std::uint64_t g_copiedIn = 0;

// The record PDFium reads the callbacks from, in the module's 32-bit layout: a version, then eight
// function slots.
enum RecordOffset : u32 {
    kVersion = 0,
    kRelease = 4,
    kEnumFonts = 8,
    kMapFont = 12,
    kGetFont = 16,
    kGetFontData = 20,
    kGetFaceName = 24,
    kGetFontCharset = 28,
    kDeleteFont = 32,
};
constexpr u32 kRecordSize = 36;
Address g_record = 0;
std::uint32_t g_recordGeneration = 0;

// The faces PDFium holds a handle to, by handle; a handle lives from MapFont to DeleteFont, a few
// calls. A fresh instance starts with none.
struct Handed {
    FaceCollection collection;
    std::string family;
    int charset = Charset::ansi;
};
constexpr std::size_t mostHanded = 256;
std::unordered_map<u32, Handed> g_handed;
u32 g_lastHandle = 0;
std::uint32_t g_handedGeneration = 0;

std::unordered_map<u32, Handed>& handed() {
    if (g_handedGeneration != module::generation()) {
        g_handed.clear();
        g_handedGeneration = module::generation();
    }
    return g_handed;
}

// Whether `length` bytes at `address` lie in the module's memory: the callbacks check before they
// touch it, since a trap would jump over their own frames.
bool inModule(Address address, std::uint64_t length) {
    return address != 0 && std::uint64_t{address} + length <= module::memorySize();
}

// A name PDFium passes: at most 255 bytes, up to its terminator or the end of memory.
std::string nameAt(Address address) {
    std::string name;
    if (address == 0) return name;
    for (std::uint64_t at = address; at < module::memorySize() && name.size() < 255; ++at) {
        const char c = static_cast<char>(*module::hostPointer(static_cast<Address>(at), 1));
        if (c == '\0') break;
        name.push_back(c);
    }
    return name;
}

u32 hand(const FontRequest& request) {
    if (!g_chooser || handed().size() >= mostHanded) return 0;
    std::optional<SystemFace> face = g_chooser(request);
    if (!face) return 0;
    std::optional<FaceCollection> collection = FaceCollection::of(std::move(face->file), face->index);
    if (!collection) return 0;
    do ++g_lastHandle;
    while (g_lastHandle == 0 || handed().contains(g_lastHandle));
    handed().emplace(g_lastHandle, Handed{std::move(*collection), std::move(face->family), request.charset});
    return g_lastHandle;
}

u32 mapFont(void*, u32, u32 weight, u32 italic, u32 charset, u32 pitchFamily, u32 family, u32 exact) {
    try {
        const FontRequest request{static_cast<std::int32_t>(weight), italic != 0,
                                  static_cast<std::int32_t>(charset), static_cast<std::int32_t>(pitchFamily),
                                  nameAt(family)};
        const u32 handle = hand(request);
        // PDFium's own mapper never reads it; no face is claimed to be the one named.
        if (inModule(exact, 4)) store<std::int32_t>(exact, 0);
        return handle;
    } catch (...) {
        return 0;
    }
}

u32 getFont(void*, u32, u32 family) {
    try {
        return hand(FontRequest{400, false, Charset::ansi, 0, nameAt(family)});
    } catch (...) {
        return 0;
    }
}

// The whole collection for 'ttcf', the face from its table directory on for 0, nothing for a single
// table. A buffer too small is filled as far as it goes (PDFium keys its copy on the first kilobyte),
// and the size needed answered.
u32 getFontData(void*, u32, u32 handle, u32 table, u32 buffer, u32 size) {
    try {
        const auto found = handed().find(handle);
        if (found == handed().end()) return 0;
        const FaceCollection& collection = found->second.collection;
        std::size_t from = 0;
        if (table == 0) from = collection.faceOffset();
        else if (table != tag("ttcf")) return 0;
        const std::size_t total = collection.size() - from;
        const std::size_t length = std::min<std::size_t>(size, total);
        if (length > 0 && inModule(buffer, length)) {
            collection.copy(from, module::hostPointer(buffer, length), length);
            if (length == total) ++g_copiedIn;
        }
        return static_cast<u32>(total);
    } catch (...) {
        return 0;
    }
}

// The family name and its terminator, written only when the buffer holds both; the size needed.
u32 getFaceName(void*, u32, u32 handle, u32 buffer, u32 size) {
    try {
        const auto found = handed().find(handle);
        if (found == handed().end()) return 0;
        const std::string& family = found->second.family;
        const std::size_t needed = family.size() + 1;
        if (size >= needed && inModule(buffer, needed))
            std::memcpy(module::hostPointer(buffer, needed), family.c_str(), needed);
        return static_cast<u32>(needed);
    } catch (...) {
        return 0;
    }
}

u32 getFontCharset(void*, u32, u32 handle) {
    const auto found = handed().find(handle);
    return found == handed().end() ? 0 : static_cast<u32>(found->second.charset);
}

void deleteFont(void*, u32, u32 handle) { handed().erase(handle); }

}  // namespace

void useSystemFaces(FaceChooser chooser) { g_chooser = std::move(chooser); }

std::uint64_t facesCopiedIn() { return g_copiedIn; }

void detail::installSystemFaces() {
    if (!g_chooser) return;
    Z_pdfium_instance_t* m = module::instance();
    const Address record = module::allocate(kRecordSize);
    if (record == 0) throw EngineFailure(FailureCode::internal, "The PDF engine ran out of memory.");
    std::memset(module::hostPointer(record, kRecordSize), 0, kRecordSize);
    store<std::int32_t>(record + kVersion, 1);
    store<u32>(record + kMapFont, module::hostSlot<&mapFont>());
    store<u32>(record + kGetFont, module::hostSlot<&getFont>());
    store<u32>(record + kGetFontData, module::hostSlot<&getFontData>());
    store<u32>(record + kGetFaceName, module::hostSlot<&getFaceName>());
    store<u32>(record + kGetFontCharset, module::hostSlot<&getFontCharset>());
    store<u32>(record + kDeleteFont, module::hostSlot<&deleteFont>());
    module::guarded([&] { Z_pdfiumZ_FPDF_SetSystemFontInfo(m, record); });
    g_record = record;
    g_recordGeneration = module::generation();
}

void detail::releaseSystemFaces() noexcept {
    const Address record = std::exchange(g_record, 0);
    if (record == 0 || !module::current(g_recordGeneration)) return;
    try {
        module::release(record);
    } catch (const EngineFailure&) {}
}

}  // namespace kivo::pdfium
