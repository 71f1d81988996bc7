#include "session/text_box_faces.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/descriptor.hpp"

namespace kivo::TextBoxFaces {

namespace {

// Larger than any font these packages hold (the CJK face is 4 MB), so a file grown past it is not theirs.
constexpr off_t largestFontBytes = 32 << 20;

struct Installed {
    const char* path;
    const char* name;
    const char* resourceName;
};
// From fonts-dejavu-core and fonts-droid-fallback.
constexpr Installed faceFiles[] = {
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "DejaVuSans", "KvSans"},
    {"/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", "DroidSansFallbackFull", "KvCJK"},
};

// Owned by the system and writable by no one else: not a file another user could have put or changed.
bool systemOwned(const struct stat& status) { return status.st_uid == 0 && (status.st_mode & 022) == 0; }

// The file at `path` when it and every folder above it are the system's own, the file no link, at most
// `largestFontBytes` long; empty otherwise.
std::optional<std::string> systemFile(const std::filesystem::path& path) {
    for (std::filesystem::path folder = path.parent_path();; folder = folder.parent_path()) {
        struct stat status {};
        if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || !systemOwned(status))
            return std::nullopt;
        if (folder == folder.root_path()) break;
    }
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || !systemOwned(status) ||
        status.st_size <= 0 || status.st_size > largestFontBytes)
        return std::nullopt;
    std::string bytes(static_cast<size_t>(status.st_size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::read(file.get(), bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return std::nullopt;
        done += static_cast<size_t>(count);
    }
    return bytes;
}

}  // namespace

Face::Face(std::string postscriptName, std::string resourceName, std::string bytes)
    : name_(std::move(postscriptName)),
      resourceName_(std::move(resourceName)),
      bytes_(std::move(bytes)),
      blob_(hb_blob_create(bytes_.data(), static_cast<unsigned>(bytes_.size()), HB_MEMORY_MODE_READONLY,
                           nullptr, nullptr),
            &hb_blob_destroy),
      face_(hb_face_create(blob_.get(), 0), &hb_face_destroy),
      font_(hb_font_create(face_.get()), &hb_font_destroy) {
    unitsPerEm_ = std::max(1u, hb_face_get_upem(face_.get()));
    hb_font_extents_t extents{};
    hb_font_get_h_extents(font_.get(), &extents);
    ascent_ = thousandths(extents.ascender);
    descent_ = thousandths(extents.descender);
    // The font's own box, as the 'head' table gives it; the extents stand in when it has none.
    box_ = {0, descent_, 1000, ascent_};
    hb_blob_t* head = hb_face_reference_table(face_.get(), HB_TAG('h', 'e', 'a', 'd'));
    unsigned length = 0;
    const char* data = hb_blob_get_data(head, &length);
    if (length >= 44) {
        const auto at = [&](unsigned offset) {
            return static_cast<int16_t>(static_cast<uint8_t>(data[offset]) << 8 |
                                        static_cast<uint8_t>(data[offset + 1]));
        };
        box_ = {thousandths(at(36)), thousandths(at(38)), thousandths(at(40)), thousandths(at(42))};
    }
    hb_blob_destroy(head);
    hb_font_make_immutable(font_.get());
}

hb_codepoint_t Face::glyphOf(char32_t c) const {
    hb_codepoint_t glyph = 0;
    return hb_font_get_nominal_glyph(font_.get(), c, &glyph) ? glyph : 0;
}

int Face::widthOf(hb_codepoint_t glyph) const {
    return static_cast<int>(std::lround(thousandths(hb_font_get_glyph_h_advance(font_.get(), glyph))));
}

const std::vector<std::unique_ptr<const Face>>& installed() {
    static const std::vector<std::unique_ptr<const Face>> faces = [] {
        std::vector<std::unique_ptr<const Face>> found;
        for (const Installed& file : faceFiles) {
            std::optional<std::string> bytes = systemFile(file.path);
            if (!bytes) continue;
            auto face = std::make_unique<const Face>(file.name, file.resourceName, std::move(*bytes));
            if (hb_face_get_glyph_count(face->face()) > 0) found.push_back(std::move(face));
        }
        return found;
    }();
    return faces;
}

const Face* drawing(char32_t c) {
    for (const auto& face : installed()) {
        if (face->glyphOf(c) != 0) return face.get();
    }
    return nullptr;
}

}  // namespace kivo::TextBoxFaces
