#pragma once

// The files a client names (documents to open, merge or save, images to add, pages to render to a
// path), as the worker reaches them. Unconfined, directly through SafeFiles. Confined, the worker
// can reach none of them itself: a broker that stayed outside the confinement opens and creates
// them on its behalf, judging each request against the file system as it is then. The worker's own
// folders (recovery, renders, temporary files) are not client files and stay direct.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/descriptor.hpp"
#include "core/engine_failure.hpp"
#include "core/safe_files.hpp"

namespace kivo::DocumentFiles {

// What the worker does with a named file, for the sentence of a refusal.
enum class Use { open, save };

// A place the worker's policy keeps out of reach, whatever the file's permissions say.
enum class Place {
    hiddenFileInHome,  // a dot-file directly in the home folder
    hiddenInHome,      // anything inside a dot-folder of the home folder
    ownFiles,          // the support folder and the IPC folder, the editor's and the worker's own
    software,          // where software is installed or configured, for writing
    system,            // /proc, /sys, /dev and the like: no documents live there
    hidden,            // a hidden file or folder at any depth, for writing: settings, hooks, caches
    program,           // a file that may be run (any x bit), for writing
    notPDF,            // a file that is there and is not a PDF, for replacing
    notDocument,       // for opening, a file that begins as neither a PDF nor a picture; for saving,
                       // bytes that do not begin as the name's ending says (a PDF as .pdf, a PNG as .png)
    documentName,      // for writing, a name that ends neither in .pdf nor in .png, unless it is a
                       // document's own file, still the one it was opened from
    notPNG,            // a file that is there and is not a PNG, for a page image written over it
};

// True when `path` is `root` or lies inside it, compared name by name (both absolute and normal):
// the one comparison every rule about places uses.
bool isWithin(const std::filesystem::path& path, const std::filesystem::path& root);

// The person's sentence for a refusal of `place` when the worker would `use` a file there.
const char* refusalSentence(Place place, Use use) noexcept;

// A request the broker refused for where its file lies: the command fails with the person's
// sentence, as any refusal of theirs would.
struct PlaceRefused : EngineFailure {
    PlaceRefused(Place place_, Use use_)
        : EngineFailure(FailureCode::permissionDenied, refusalSentence(place_, use_)),
          place(place_),
          use(use_) {}
    Place place;
    Use use;
};

// How the confined worker reaches client files. Every call is judged on its own.
class Broker {
public:
    virtual ~Broker() = default;
    // As SafeFiles::openForReading, without following another user's link, nor any link at the name
    // without `followLink`; throws PlaceRefused, and EngineFailure for a link of another user.
    virtual SafeFiles::ReadableFile openForReading(const std::filesystem::path& path, bool followLink) = 0;
    // As FileCreation::makeFolders, without following another user's link; also throws
    // PlaceRefused.
    virtual void makeFolders(const std::filesystem::path& folder) = 0;
    // As SafeFiles::replaceFile; also throws PlaceRefused.
    virtual void replaceFile(const std::filesystem::path& destination,
                             const std::function<void(int fd)>& write,
                             const SafeFiles::ReplaceOptions& options) = 0;
};

// From now on client files go through `broker`, except those inside `ownFolders`, which the
// worker reaches directly. Called once, while the worker confines itself.
void useBroker(std::shared_ptr<Broker> broker, std::vector<std::filesystem::path> ownFolders);

// The broker in use, or none when unconfined.
std::shared_ptr<Broker> broker();

SafeFiles::ReadableFile openForReading(const std::filesystem::path& path);

// While one that is on lives, this thread reads no client file through a symbolic link at the file's
// own name: a file is then the one at the name whose grant was checked, not what a link put there
// since points to. Links in the folders on the way are followed as ever.
class NoLinkAtName {
public:
    explicit NoLinkAtName(bool on);
    ~NoLinkAtName();
    NoLinkAtName(const NoLinkAtName&) = delete;
    NoLinkAtName& operator=(const NoLinkAtName&) = delete;

private:
    bool before_;
};
// Writes the file at `path` whole with `write`, never through a link at the name. Through the broker
// it is a replacement (the bytes are judged before they take the name); directly, the file is created
// or emptied and written in place, and removed again when `write` throws. Throws PlaceRefused,
// SafeFiles::WriteRefused, std::filesystem::filesystem_error when the file cannot be made, and
// whatever `write` throws.
void writeWhole(const std::filesystem::path& path, const std::function<void(int fd)>& write);
void replaceFile(const std::filesystem::path& destination, const std::function<void(int fd)>& write,
                 const SafeFiles::ReplaceOptions& options);
void makeFolders(const std::filesystem::path& folder);

}  // namespace kivo::DocumentFiles
