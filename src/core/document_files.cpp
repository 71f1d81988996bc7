/*
 * Sends each client-file request (reading, writing a whole file, making folders, replacing) either
 * to the broker set by useBroker or straight to SafeFiles and FileCreation, deciding path by path.
 * Until useBroker is called every request goes direct. brokerFor makes that choice under one mutex
 * from the installed broker and its own folders. A thread-local flag, set only through
 * NoLinkAtName, decides whether reads follow a link at the file's own name. refusalSentence
 * supplies the sentence a PlaceRefused failure carries.
 */
#include "core/document_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/file_creation.hpp"

namespace kivo::DocumentFiles {
namespace {

namespace fs = std::filesystem;

// Each thread has its own flag; NoLinkAtName sets and restores it, and openForReading reads it.
thread_local bool noLinkAtName = false;

// Guards `installed` and `directFolders` together, so a lookup never pairs a broker with folders
// from a different useBroker call.
std::mutex brokerMutex;
std::shared_ptr<Broker> installed;
std::vector<fs::path> directFolders;

// The broker for `path`, or none where the worker reaches the file itself. A name with ".." is
// never taken as lying in an own folder by its text alone.
std::shared_ptr<Broker> brokerFor(const fs::path& path) {
    std::lock_guard lock(brokerMutex);
    if (!installed) return nullptr;
    // A relative path is never tested against the own folders, so it always goes to the broker.
    const fs::path normal = path.lexically_normal();
    if (normal.is_absolute()) {
        bool climbs = false;
        for (const auto& part : normal) climbs = climbs || part == "..";
        for (const fs::path& folder : directFolders) {
            // Only paths strictly inside an own folder go direct. With folder /w/rec, /w/rec/a.pdf
            // goes direct, while /w/rec itself and /w/rec2/a.pdf go to the broker.
            if (!climbs && isWithin(normal, folder) && normal != folder) return nullptr;
        }
    }
    return installed;
}

Descriptor createDirectly(const fs::path& path, mode_t mode) {
    // A named pipe would hold the worker until someone reads it (hence no blocking open), a link
    // could lead anywhere.
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC,
                         FileCreation::newFileMode(mode)));
    // On failure, errno still holds the error from open for the caller.
    if (!fd) return fd;
    struct stat status {};
    // The file is checked to be regular before it is emptied, so a device or pipe is never
    // truncated. O_NONBLOCK is then cleared so later writes block as usual.
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || ::ftruncate(fd.get(), 0) != 0 ||
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
        // If fstat fails, the zeroed `status` is not regular, so that failure is also reported as
        // EINVAL. Otherwise errno comes from the call that failed.
        const int error = S_ISREG(status.st_mode) ? errno : EINVAL;
        // errno is saved first because closing the descriptor may change it.
        fd.reset();
        errno = error;
    }
    return fd;
}

}  // namespace

// Compares whole names, not text: root /a does not contain /ab, because "ab" differs from "a". An
// empty root contains nothing.
bool isWithin(const fs::path& path, const fs::path& root) {
    if (root.empty()) return false;
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

// Place::system falls through to the sentence after the switch, and so does any value outside the
// enumeration.
const char* refusalSentence(Place place, Use use) noexcept {
    const bool open = use == Use::open;
    switch (place) {
        case Place::hiddenFileInHome:
            return open ? "Kivo PDF does not open hidden files of your home folder."
                        : "Kivo PDF does not save hidden files in your home folder.";
        case Place::hiddenInHome:
            return open ? "Kivo PDF does not open files in hidden folders of your home folder."
                        : "Kivo PDF does not save files in hidden folders of your home folder.";
        case Place::ownFiles:
            return open ? "Kivo PDF does not open files in its own support folder."
                        : "Kivo PDF does not save files in its own support folder.";
        case Place::software:
            return open ? "Kivo PDF does not open files where software is installed or configured."
                        : "Kivo PDF does not save files where software is installed or configured.";
        case Place::hidden:
            return open ? "Kivo PDF does not open hidden files or files in hidden folders."
                        : "Kivo PDF does not save hidden files or files in hidden folders.";
        case Place::program:
            return open ? "Kivo PDF does not open files that can be run as programs."
                        : "Kivo PDF does not write over a file that can be run as a program.";
        case Place::notPDF:
            return open ? "Kivo PDF opens only PDF files, and this file is not one."
                        : "Kivo PDF writes over PDF files only, and this file is not one.";
        case Place::notDocument:
            return open ? "Kivo PDF opens only PDF files and PNG or JPEG pictures, and this file is none of "
                          "these."
                        : "Kivo PDF writes a PDF only under a name ending in .pdf, and a page image only "
                          "under one ending in .png.";
        case Place::documentName:
            return open ? "Kivo PDF opens only PDF files and PNG or JPEG pictures."
                        : "Kivo PDF saves under a new name only when it ends in .pdf (or .png for a page "
                          "image); a document keeps a name of its own only while its file is still the one "
                          "it was opened from.";
        case Place::notPNG:
            return open ? "Kivo PDF opens only PDF files and PNG or JPEG pictures, and this file is none of "
                          "these."
                        : "Kivo PDF writes a page image over a PNG picture only, and this file is not one.";
        case Place::system: break;
    }
    return open ? "Kivo PDF does not open files in system folders such as /proc, /sys and /dev."
                : "Kivo PDF does not save files in system folders such as /proc, /sys and /dev.";
}

// Replaces both together; an earlier broker stays alive only for callers that still hold its
// pointer.
void useBroker(std::shared_ptr<Broker> broker, std::vector<fs::path> ownFolders) {
    std::lock_guard lock(brokerMutex);
    installed = std::move(broker);
    directFolders = std::move(ownFolders);
}

std::shared_ptr<Broker> broker() {
    std::lock_guard lock(brokerMutex);
    return installed;
}

// The broker and SafeFiles receive the same follow-link choice.
SafeFiles::ReadableFile openForReading(const fs::path& path) {
    const bool followLink = !noLinkAtName;
    if (const auto via = brokerFor(path)) return via->openForReading(path, followLink);
    return SafeFiles::openForReading(path, followLink);
}

// Nested guards only add: an inner guard that is off leaves an outer guard on. Each destructor
// restores the value seen at construction, so guards must end in reverse order.
NoLinkAtName::NoLinkAtName(bool on) : before_(noLinkAtName) { noLinkAtName = noLinkAtName || on; }

NoLinkAtName::~NoLinkAtName() { noLinkAtName = before_; }

void writeWhole(const fs::path& path, const std::function<void(int fd)>& write) {
    if (const auto via = brokerFor(path)) {
        SafeFiles::ReplaceOptions options;
        // Through the broker, the name is never followed as a link and missing folders are not
        // created.
        options.followLink = false;
        options.createFolders = false;
        return via->replaceFile(path, write, options);
    }
    const Descriptor fd = createDirectly(path, 0666);
    if (!fd) {
        throw fs::filesystem_error("Could not create the file", path,
                                   std::error_code(errno, std::generic_category()));
    }
    try {
        write(fd.get());
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
}

void makeFolders(const fs::path& folder) {
    // Appending "-" makes an own folder count as lying within itself, so it is made directly;
    // brokerFor sends a path equal to an own folder to the broker.
    if (const auto via = brokerFor(folder / "-")) return via->makeFolders(folder);
    FileCreation::makeFolders(folder);
}

void replaceFile(const fs::path& destination, const std::function<void(int fd)>& write,
                 const SafeFiles::ReplaceOptions& options) {
    if (const auto via = brokerFor(destination)) return via->replaceFile(destination, write, options);
    SafeFiles::replaceFile(destination, write, options);
}

}  // namespace kivo::DocumentFiles
