/*
 * Reads a font file whole, but only after every folder from its parent up to the root is confirmed
 * to be a real directory owned by root that group and others cannot write. The opened file must
 * then pass the same ownership test as a regular file.
 */
#include "session/system_font_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/descriptor.hpp"
#include "pdfium/system_fonts.hpp"

namespace kivo::SystemFontFile {
namespace {

// Owned by the system and writable by no one else: not a file another user could have put or changed.
bool systemOwned(const struct stat& status) { return status.st_uid == 0 && (status.st_mode & 022) == 0; }

}  // namespace

std::optional<std::string> read(const std::filesystem::path& path) {
    // For "/usr/share/fonts/a.ttf" this checks /usr/share/fonts, then /usr/share, /usr and finally
    // /, stopping once a folder equals its root path; lstat makes a linked folder fail S_ISDIR.
    for (std::filesystem::path folder = path.parent_path();; folder = folder.parent_path()) {
        struct stat status {};
        if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || !systemOwned(status))
            return std::nullopt;
        if (folder == folder.root_path()) break;
    }
    // O_NOFOLLOW refuses a link as the file itself, and O_NONBLOCK keeps a FIFO from stalling the
    // open before fstat rejects it. Checking the open descriptor means the bytes read come from
    // the file that was checked.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || !systemOwned(status) ||
        status.st_size <= 0 || static_cast<std::uintmax_t>(status.st_size) > pdfium::mostFaceBytes)
        return std::nullopt;
    std::string bytes(static_cast<size_t>(status.st_size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::read(file.get(), bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) continue;
        // If the file ends early or a read fails, the result is nothing rather than partial bytes.
        if (count <= 0) return std::nullopt;
        done += static_cast<size_t>(count);
    }
    return bytes;
}

}  // namespace kivo::SystemFontFile
