#pragma once

// The confined worker's only way to the person's files. Landlock grants the worker nothing but its
// own folders and what the PDF engine reads of the system, so a small process that stays unconfined
// opens and creates client files for the worker and hands back descriptors. It is forked, with its
// policy, before the worker confines itself and serves one socket pair until the worker's end closes.
//
// What it is asked is only ever a path and flags. It walks each path one name at a time without
// following another user's link (SafeFiles::reach), judges every folder it enters or makes and the
// file itself by where they really are once links are taken, and, for the places it keeps closed, by
// device and inode too (a second path to one, such as a bind mount, is judged as the first). Only
// then does it open or create. What it allows is what a PDF editor needs, and nothing more:
//
//   request           allowed                                             wherever
//   read              a regular file that begins as a PDF ("%PDF-" in     outside the closed places
//                     its first 1024 bytes), a PNG or a JPEG; anything
//                     else only as a place (no descriptor to read)
//   make folders      folders of names that do not start with a dot       outside the closed places,
//                                                                         software folders and
//                                                                         hidden folders
//   write a file      a name ending in .pdf or .png (any letter case),    as for making folders
//                     replaced whole: a hidden copy made O_EXCL|O_NOFOLLOW
//                     with the person's umask and never an execute bit,
//                     put in place only once the worker holds no way to
//                     write it any more, when its first bytes begin as its
//                     name says (a PDF, a PNG) and, where nothing stood,
//                     only while nothing stands there yet
//   write over        a regular file that begins as its name says (a PDF  as for making folders
//                     may have execute bits, as on a FAT stick; its
//                     replacement has none); under any other name, the
//                     very file the worker last read there (same folder,
//                     name, device and inode, looked at when the save
//                     begins and again when it ends), which begins with
//                     "%PDF-" as its replacement must
//
// The closed places: the support and IPC folders, the home folder's hidden entries, the system's
// state (/proc, /sys, /dev, /run but removable media, and any file system of that kind wherever it is
// mounted); for writing also where software lives (/usr, /etc, /opt, /var but /var/tmp, ~/bin and the
// like) and hidden files and folders at any depth. It never removes, renames or links anything but the
// hidden copy of a save: its own, or one a killed broker left, which it knows from the list of copies
// it keeps in the support folder. A request of the wrong shape is refused like any other; the broker
// keeps serving.

#include <sys/types.h>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/descriptor.hpp"
#include "core/document_files.hpp"

namespace kivo::FileBroker {

// Where the system keeps its software and its running state: the one map of those places that the
// broker's policy and the worker's confinement both read. Outside the person's own folders, a path
// takes the row of the longest folder it lies in; none means a place like any other.
struct SystemFolder {
    const char* path;
    // software: documents open but are never written there; system: neither; none: a place for
    // documents below one of the others (/var/tmp, removable media below /run).
    std::optional<DocumentFiles::Place> place;
    // Read by the confined worker itself: its libraries, the fonts it draws with, its own state.
    bool workerReads = false;
};
inline constexpr std::array<SystemFolder, 19> systemFolders = {{
    {"/usr", DocumentFiles::Place::software, true},
    {"/etc", DocumentFiles::Place::software, true},
    {"/bin", DocumentFiles::Place::software, true},
    {"/sbin", DocumentFiles::Place::software, true},
    {"/lib", DocumentFiles::Place::software, true},
    {"/lib32", DocumentFiles::Place::software, true},
    {"/lib64", DocumentFiles::Place::software, true},
    {"/libx32", DocumentFiles::Place::software, true},
    {"/opt", DocumentFiles::Place::software},
    {"/boot", DocumentFiles::Place::software},
    {"/snap", DocumentFiles::Place::software},
    {"/srv", DocumentFiles::Place::software},
    {"/var", DocumentFiles::Place::software},
    {"/var/tmp", std::nullopt},
    {"/proc", DocumentFiles::Place::system, true},
    {"/sys", DocumentFiles::Place::system, true},
    {"/dev", DocumentFiles::Place::system},
    {"/run", DocumentFiles::Place::system},
    {"/run/media", std::nullopt},
}};

// Where the worker may not reach documents, with every path's links resolved. The broker's whole
// view of the disk: it is fixed when the broker is forked and nothing the worker sends changes it.
struct Policy {
    std::filesystem::path home;
    std::filesystem::path support;
    std::filesystem::path ipc;

    // Why a file (or, with `folder`, a folder) at `real` may not be used so; nothing when it may: the
    // place first, then, for a file to write, its name. `real` is absolute, normal and has no link on
    // the way. Pure.
    std::optional<DocumentFiles::Place> judge(const std::filesystem::path& real, DocumentFiles::Use use,
                                              bool folder) const;

    bool operator==(const Policy&) const = default;
};

// Why the file that is at a name now may not be written over by a name alone, nothing when it may: the
// name ends in .pdf or .png (any letter case), and what stands there is a regular file that begins as its
// name says: a PDF header, "%PDF-", in its first 1024 bytes as readers accept it, or a PNG's signature.
// Nothing at such a name may always be made. `folder` is open on the name's folder; no link at the name
// is followed. Throws std::system_error when what is at the name cannot be looked at.
std::optional<DocumentFiles::Place> judgeExisting(int folder, const std::string& name);

// A broker forked now with `policy`, serving the other end of the channel answered (a sequenced
// packet socket, close-on-exec); nothing when it cannot be forked. The broker is no child of this
// process, and ends when the channel closes.
Descriptor start(const Policy& policy) noexcept;

// Forks the broker now, with its policy, while the process is small and has no threads to speak of.
// Nothing happens and false is answered when it cannot be forked; `install` then forks one itself.
bool startEarly(const Policy& policy) noexcept;

// From now on client files of this process go through a broker with `policy` (the one started
// early when it has that very policy, else one forked now), except those inside `ownFolders`. Should
// the broker end, the process ends with WorkerExit::brokerLost: the editor starts a new worker, with
// its documents and a new broker. Throws std::system_error when no broker can be had.
void install(const Policy& policy, std::vector<std::filesystem::path> ownFolders);

}  // namespace kivo::FileBroker
