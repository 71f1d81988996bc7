#include "sandbox/file_broker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/descriptor.hpp"
#include "core/safe_files.hpp"
#include "core/worker_limits.hpp"
#include "sandbox/worker_watchdog.hpp"

namespace kivo::FileBroker {
namespace {

namespace fs = std::filesystem;
using DocumentFiles::Place;
using DocumentFiles::Use;

// --- The wire between the worker and its broker ------------------------------------------------

// 1 was a policy message; the policy now comes with the fork. 3 created a file the worker then wrote
// with nobody looking at what it wrote; every file is now written as a replacement, whose bytes are
// looked at before they take the name. A request of either number is refused.
enum class Op : std::uint32_t { read = 2, makeFolders = 4, beginReplace, commitReplace, abortReplace };

constexpr std::uint32_t followLinkFlag = 1;
constexpr std::uint32_t createFoldersFlag = 2;

struct Request {
    Op op;
    std::uint32_t flags;
    std::uint32_t mode;
    std::uint32_t handle;
};

enum class Outcome : std::uint32_t { ok, failed, refusedPlace, foreignLink, replacedMeanwhile };

struct Response {
    Outcome outcome;
    std::int32_t error;  // errno of a failure
    std::uint32_t place;
    std::uint32_t handle;
    std::uint32_t isRegular;
    std::int64_t size;
};

// A path, or three of them, never more: what arrives beyond is not read at all.
constexpr std::size_t maxMessage = sizeof(Request) + 3 * (PATH_MAX + 1);
// Saves begun and not yet ended; past this a begun save is refused, so a worker cannot make the
// broker hold descriptors without end.
constexpr std::size_t maxReplacements = 16;
// Documents read that the worker may write over whatever their names; past this many the one read
// longest ago is forgotten, so a worker cannot make the broker remember without end.
constexpr std::size_t maxLeases = 4096;

bool sendMessage(int channel, const void* head, std::size_t headSize, std::string_view text, int fd) {
    std::array<iovec, 2> parts{iovec{const_cast<void*>(head), headSize},
                               iovec{const_cast<char*>(text.data()), text.size()}};
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = text.empty() ? 1 : 2;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    }
    for (;;) {
        const ssize_t sent = ::sendmsg(channel, &message, MSG_NOSIGNAL);
        if (sent >= 0) return static_cast<std::size_t>(sent) == headSize + text.size();
        if (errno != EINTR) return false;
    }
}

enum class Received { message, malformed, ended };

// One message: its head, the text after it, and a descriptor that came with it (only where `fd` asks
// for one). A message of the wrong shape (shorter than its head, cut off, with descriptors not asked
// for or more than one) is malformed, and any descriptor that came with it is closed.
Received receiveMessage(int channel, void* head, std::size_t headSize, std::string& text, Descriptor* fd) {
    std::string buffer(maxMessage, '\0');
    iovec part{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // Room for a few descriptors, so that those sent beyond one are closed here rather than left
    // to the kernel's cut.
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t received = 0;
    do {
        received = ::recvmsg(channel, &message, MSG_CMSG_CLOEXEC);
    } while (received < 0 && errno == EINTR);
    if (received <= 0) return Received::ended;
    Descriptor passed;
    std::size_t descriptors = 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i, ++descriptors) {
            int one = -1;
            std::memcpy(&one, CMSG_DATA(header) + i * sizeof(int), sizeof one);
            if (!passed) {
                passed = Descriptor(one);
            } else {
                ::close(one);
            }
        }
    }
    if (received < static_cast<ssize_t>(headSize) || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 ||
        descriptors > (fd != nullptr ? 1U : 0U)) {
        return Received::malformed;
    }
    std::memcpy(head, buffer.data(), headSize);
    text.assign(buffer.data() + headSize, static_cast<std::size_t>(received) - headSize);
    if (fd != nullptr) *fd = std::move(passed);
    return Received::message;
}

// Texts travel NUL-separated; a path holding a NUL was refused before it got here.
std::vector<std::string> splitTexts(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find('\0', start)) != std::string::npos; start = at + 1) {
        parts.push_back(text.substr(start, at - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

// --- The policy --------------------------------------------------------------------------------

using DocumentFiles::isWithin;

// The row of the system folders `real` lies in, the most particular one; none when it lies in none.
const SystemFolder* systemFolderOf(const fs::path& real) {
    const SystemFolder* found = nullptr;
    for (const SystemFolder& folder : systemFolders) {
        if (isWithin(real, folder.path) && (found == nullptr || std::string_view(folder.path).size() >
                                                                    std::string_view(found->path).size())) {
            found = &folder;
        }
    }
    return found;
}

// A folder on the way to a place open to documents (/run on the way to /run/media): walked through.
bool leadsToAnOpenPlace(const fs::path& real) {
    for (const SystemFolder& folder : systemFolders) {
        if (!folder.place && isWithin(folder.path, real)) return true;
    }
    return false;
}

// Whether a name on the way from `from` (excluded) to `real` starts with a dot: settings, hooks and
// caches live in hidden folders (.git, .config, .vscode) and hidden files (.envrc), and programs
// read them to decide what to run.
bool passesHiddenName(const fs::path& real, const fs::path& from) {
    auto name = real.begin();
    for (auto skip = from.begin(); skip != from.end() && name != real.end(); ++skip) {
        if (!skip->empty()) ++name;
    }
    for (; name != real.end(); ++name) {
        if (name->string().starts_with('.') && *name != "." && *name != "..") return true;
    }
    return false;
}

// Why the place `real` may not be used so, whatever the file's name.
std::optional<Place> placeOf(const Policy& policy, const fs::path& real, Use use, bool folder) {
    const fs::path& home = policy.home;
    if (isWithin(real, policy.ipc) || isWithin(real, policy.support)) return Place::ownFiles;
    if (isWithin(real, home) && real != home) {
        const fs::path relative = real.lexically_relative(home);
        const std::string first = relative.begin()->string();
        if (first.starts_with('.')) {
            const bool directly = std::next(relative.begin()) == relative.end();
            return directly && !folder ? Place::hiddenFileInHome : Place::hiddenInHome;
        }
        if (use == Use::save && passesHiddenName(real, home)) return Place::hidden;
        if (use == Use::save && isWithin(real, home / "bin")) return Place::software;
        return std::nullopt;
    }
    if (isWithin(home, real)) return std::nullopt;  // a folder on the way to the home folder
    const SystemFolder* system = systemFolderOf(real);
    const std::optional<Place> place = system != nullptr ? system->place : std::nullopt;
    if (place == Place::system && !leadsToAnOpenPlace(real)) return Place::system;
    if (use == Use::open) return std::nullopt;
    if (passesHiddenName(real, "/")) return Place::hidden;
    return place == Place::software ? place : std::nullopt;
}

// --- What a file holds, by its first bytes --------------------------------------------------------

constexpr std::size_t headWindow = 1024;

// Up to the first kilobyte of the open file `fd`, read by offset; what cannot be read is not there.
std::string headOf(int fd) {
    std::string head(headWindow, '\0');
    std::size_t filled = 0;
    while (filled < head.size()) {
        const ssize_t count =
            ::pread(fd, head.data() + filled, head.size() - filled, static_cast<off_t>(filled));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        filled += static_cast<std::size_t>(count);
    }
    head.resize(filled);
    return head;
}

// As readers accept: the header anywhere in the first kilobyte, after whatever a mailer put ahead.
bool beginsAsPDF(std::string_view head) { return head.find("%PDF-") != std::string_view::npos; }
bool beginsAsPNG(std::string_view head) { return head.starts_with("\x89PNG\r\n\x1a\n"); }
bool beginsAsJPEG(std::string_view head) { return head.starts_with("\xFF\xD8\xFF"); }

// What a name says its file is: a document (.pdf) or a page image (.png), in any letter case. A file
// of any other name is written over only when the worker read it as a document (`opened`): a scan
// saved as "scan.PDF.bak", a mailed "attachment".
enum class Named { pdf, png, other, opened };

Named namedAs(std::string_view name) {
    const auto endsWith = [name](std::string_view ending) {
        if (name.size() <= ending.size()) return false;  // ".pdf" alone is a hidden file, not a document
        const std::string_view tail = name.substr(name.size() - ending.size());
        return std::equal(tail.begin(), tail.end(), ending.begin(),
                          [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    };
    if (endsWith(".pdf")) return Named::pdf;
    if (endsWith(".png")) return Named::png;
    return Named::other;
}

// Whether `head` begins as its name says. A file no name vouches for is a document only when the PDF
// header is its very first bytes: a script may mention the header in its first kilobyte, but cannot
// begin with it and still run as one.
bool holdsWhatItIsNamed(Named named, std::string_view head) {
    switch (named) {
        case Named::pdf: return beginsAsPDF(head);
        case Named::png: return beginsAsPNG(head);
        case Named::opened: return head.starts_with("%PDF-");
        case Named::other: break;
    }
    return false;
}

// File systems that hold the kernel's or other processes' state rather than files, wherever they
// are mounted.
bool isPseudoFileSystem(int fd) {
    struct statfs about {};
    if (::fstatfs(fd, &about) != 0) return true;
    switch (static_cast<unsigned long>(about.f_type)) {
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC:
        case SECURITYFS_MAGIC:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
        case BPF_FS_MAGIC:
        case DEVPTS_SUPER_MAGIC:
        case EFIVARFS_MAGIC:
        case PSTOREFS_MAGIC:
        case 0x62656570:  // configfs
        case 0x65735543:  // fusectl
            return true;
        default: return false;
    }
}

// --- Places known by what they are, not only by their paths ------------------------------------

using Identity = std::pair<dev_t, ino_t>;

Identity identityOf(const struct stat& status) { return Identity{status.st_dev, status.st_ino}; }

// A file the worker read: its device and inode, and when it was made where the file system keeps that,
// so that a new file given the number of one removed is not taken for it.
struct FileMark {
    Identity identity;
    std::optional<std::pair<std::int64_t, std::uint32_t>> born;
    bool operator==(const FileMark&) const = default;
};

std::optional<FileMark> markOf(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    FileMark mark{identityOf(status), std::nullopt};
    struct statx about {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &about) == 0 && (about.stx_mask & STATX_BTIME) != 0)
        mark.born = std::pair{about.stx_btime.tv_sec, about.stx_btime.tv_nsec};
    return mark;
}

// Why what stands at `name` in `folder` may not be written over as `named`, nothing when it may. A file
// the worker read as a document (`opened`) must be that very file still: gone, or another file, a
// link, a folder or a pipe in its place, it is a name no document vouches for.
std::optional<Place> judgeStanding(int folder, const std::string& name, Named named,
                                   const std::optional<FileMark>& opened) {
    if (named == Named::other) return Place::documentName;
    const Place unlike = named == Named::png ? Place::notPNG : Place::notPDF;
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) throw std::system_error(errno, std::generic_category());
        return named == Named::opened ? std::optional(Place::documentName) : std::nullopt;
    }
    if (named == Named::opened &&
        (!opened || !S_ISREG(status.st_mode) || identityOf(status) != opened->identity))
        return Place::documentName;
    // A folder at the name fails as it always did, with nothing written.
    if (S_ISDIR(status.st_mode)) return std::nullopt;
    // A link at the name (which a save that follows no link would replace) is no document either.
    if (!S_ISREG(status.st_mode)) return unlike;
    const Descriptor file(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat reopened {};
    if (!file || ::fstat(file.get(), &reopened) != 0) throw std::system_error(errno, std::generic_category());
    if (identityOf(reopened) != identityOf(status) || !S_ISREG(reopened.st_mode))
        return named == Named::opened ? Place::documentName : unlike;
    if (named == Named::opened && markOf(file.get()) != opened) return Place::documentName;
    // A document may carry execute bits (every file on a FAT stick does, and a copy from one keeps them);
    // what replaces it never does.
    if (holdsWhatItIsNamed(named, headOf(file.get()))) return std::nullopt;
    return (reopened.st_mode & 0111) != 0 ? Place::program : unlike;
}

// Hidden folders of the home folder known by device and inode; past this many entries the rest are
// known by their path and the home folder's own identity alone.
constexpr std::size_t maxHiddenEntries = 4096;

// The folders the policy names (the home folder and its hidden folders, the support and IPC folders,
// the system's folders, the root), each by device and inode, as they are when the broker starts.
std::map<Identity, fs::path> knownPlaces(const Policy& policy) {
    std::map<Identity, fs::path> known;
    // Folders only: a folder has one place, and another path to it is a second way in; a file may
    // have more names than one of the person's own making (a hard link), each as open as its folder.
    const auto know = [&known](const fs::path& path, bool followLink) {
        struct stat status {};
        const int looked = followLink ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status);
        if (!path.empty() && looked == 0 && S_ISDIR(status.st_mode))
            known.emplace(Identity{status.st_dev, status.st_ino}, path);
    };
    // The most particular first: a place reached under two names keeps the first it was known by.
    know(policy.ipc, true);
    know(policy.support, true);
    if (!policy.home.empty()) {
        const std::unique_ptr<DIR, int (*)(DIR*)> listed(::opendir(policy.home.c_str()), ::closedir);
        std::size_t seen = 0;
        while (listed && seen < maxHiddenEntries) {
            const dirent* entry = ::readdir(listed.get());
            if (entry == nullptr) break;
            const std::string_view name = entry->d_name;
            if (!name.starts_with('.') || name == "." || name == "..") continue;
            ++seen;
            know(policy.home / name, false);
        }
        know(policy.home / "bin", true);
        know(policy.home, true);
    }
    for (const SystemFolder& folder : systemFolders) know(folder.path, true);
    know("/", true);
    return known;
}

// The path the folder at `name` in `folder` is known by, when the policy names it.
std::optional<fs::path> knownAt(const std::map<Identity, fs::path>& known, int folder,
                                const std::string& name) {
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    const auto found = known.find(Identity{status.st_dev, status.st_ino});
    return found != known.end() ? std::optional(found->second) : std::nullopt;
}

// One walk to a file, seen folder by folder: a folder the policy names is judged under that name too,
// whatever path led there (a bind mount of the home folder elsewhere, say), and so is all below it.
class Walk {
public:
    explicit Walk(const std::map<Identity, fs::path>& known) : known_(known) {}

    // The folder at `walked` is entered (`fd` open on it).
    void enter(const fs::path& walked, int fd) {
        leaveAbove(walked);
        if (!aliases_.empty() && aliases_.back().first == walked) aliases_.pop_back();  // entered again
        struct stat status {};
        if (fd < 0 || ::fstat(fd, &status) != 0) return;
        if (const auto found = known_.find(Identity{status.st_dev, status.st_ino}); found != known_.end())
            aliases_.emplace_back(walked, found->second);
    }

    // The path the policy knows `walked` by: the same unless it lies in a folder known by identity.
    fs::path known(const fs::path& walked) {
        leaveAbove(walked);
        if (aliases_.empty()) return walked;
        const auto& [at, name] = aliases_.back();
        if (walked == at) return name;
        return (name / walked.lexically_relative(at)).lexically_normal();
    }

private:
    // Forgets the folders `walked` does not lie in (the walk went up, or started again at a link).
    void leaveAbove(const fs::path& walked) {
        while (!aliases_.empty() && !isWithin(walked, aliases_.back().first)) aliases_.pop_back();
    }

    const std::map<Identity, fs::path>& known_;
    std::vector<std::pair<fs::path, fs::path>> aliases_;  // where the walk found it, what it is known as
};

// --- The broker's side -------------------------------------------------------------------------

// The process at the other end of the channel: the worker, which made the pair.
pid_t peerOf(int channel) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(channel, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? peer.pid : 0;
}

// Whether `worker` holds the file `written` open or mapped, as its /proc entry shows, for file systems
// that grant no lease to ask the kernel with; true when that cannot be looked at. A descriptor sent
// away meanwhile is not seen, but the only ends the worker can send one to (this broker, the editor)
// keep none.
bool workerHolds(pid_t worker, const struct stat& written) {
    const auto same = [&](dev_t device, ino_t inode) {
        return device == written.st_dev && inode == written.st_ino;
    };
    if (worker <= 0) return true;
    const std::string process = "/proc/" + std::to_string(worker);
    const std::unique_ptr<DIR, int (*)(DIR*)> descriptors(::opendir((process + "/fd").c_str()), ::closedir);
    if (!descriptors) return true;
    while (const dirent* entry = ::readdir(descriptors.get())) {
        struct stat status {};
        if (entry->d_name[0] != '.' &&
            ::fstatat(::dirfd(descriptors.get()), entry->d_name, &status, 0) == 0 &&
            same(status.st_dev, status.st_ino))
            return true;
    }
    const std::unique_ptr<FILE, int (*)(FILE*)> maps(::fopen((process + "/maps").c_str(), "re"), ::fclose);
    if (!maps) return true;
    // Each line: addresses, rights, offset, device as major:minor, inode, path.
    std::array<char, PATH_MAX + 256> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), maps.get()) != nullptr) {
        unsigned major = 0;
        unsigned minor = 0;
        unsigned long inode = 0;
        if (std::sscanf(line.data(), "%*s %*s %*s %x:%x %lu", &major, &minor, &inode) == 3 &&
            same(makedev(major, minor), inode))
            return true;
    }
    return false;
}

// The copies of saves under way are listed here, so that only a copy a killed broker left is ever
// removed as left over.
constexpr const char* copyLedgerName = "unfinished-saves";

class Server {
public:
    Server(int channel, Policy policy)
        : channel_(channel),
          worker_(peerOf(channel)),
          policy_(std::move(policy)),
          known_(knownPlaces(policy_)),
          ledger_(policy_.support.empty()
                      ? std::nullopt
                      : std::optional(SafeFiles::CopyLedger(policy_.support / copyLedgerName))) {}

    void run() {
        for (;;) {
            Request request{};
            std::string text;
            const Received received = receiveMessage(channel_, &request, sizeof request, text, nullptr);
            if (received == Received::ended) return;
            Response response{};
            Descriptor fd;
            std::string detail;
            try {
                if (received == Received::malformed)
                    throw std::system_error(EBADMSG, std::generic_category());
                fd = answer(request, text, response);
            } catch (const DocumentFiles::PlaceRefused& refused) {
                response.outcome = Outcome::refusedPlace;
                response.place = static_cast<std::uint32_t>(refused.place);
            } catch (const SafeFiles::WriteRefused& refused) {
                response.outcome = refused.reason == SafeFiles::WriteRefused::Reason::foreignLink
                                       ? Outcome::foreignLink
                                       : Outcome::replacedMeanwhile;
                detail = refused.name + '\0' + refused.what();
            } catch (const fs::filesystem_error& error) {
                response.outcome = Outcome::failed;
                response.error = error.code().value();
                detail = std::string(error.what()) + '\0' + error.path1().string();
            } catch (const std::system_error& error) {
                response.outcome = Outcome::failed;
                response.error = error.code().value();
            } catch (...) {
                response.outcome = Outcome::failed;
                response.error = ENOMEM;
            }
            if (!sendMessage(channel_, &response, sizeof response, detail, fd.get())) return;
        }
    }

private:
    // Every request the broker serves, in one table: whether it names a path, and what serves it. A
    // request of any other number (the policy's old one among them) is refused.
    struct Service {
        Op op;
        bool namesPath;
        Descriptor (Server::*serve)(const Request&, const fs::path&, Response&);
    };

    Descriptor answer(const Request& request, const std::string& text, Response& response) {
        static constexpr std::array<Service, 5> services = {{
            {Op::read, true, &Server::read},
            {Op::makeFolders, true, &Server::makeFolders},
            {Op::beginReplace, true, &Server::beginReplace},
            {Op::commitReplace, false, &Server::commitReplace},
            {Op::abortReplace, false, &Server::abortReplace},
        }};
        response.outcome = Outcome::ok;
        for (const Service& service : services) {
            if (service.op != request.op) continue;
            return (this->*service.serve)(request, service.namesPath ? checkedPath(text) : fs::path(),
                                          response);
        }
        throw std::system_error(EINVAL, std::generic_category());
    }

    Descriptor read(const Request& request, const fs::path& path, Response& response) {
        Walk walk(known_);
        const SafeFiles::Reached reached =
            SafeFiles::reach(path, (request.flags & followLinkFlag) != 0, false, folderJudge(walk));
        judgeReached(reached, Use::open, knownFolder(reached, walk));
        SafeFiles::ReadableFile file = SafeFiles::openReached(reached);
        if (!file.fd) throw std::system_error(file.error, std::generic_category());
        if (isPseudoFileSystem(file.fd.get())) throw DocumentFiles::PlaceRefused(Place::system, Use::open);
        // A document or a picture to put on a page is all the worker reads; anything else is handed over,
        // if at all, only as a place (so that it can say what stands there), never open for reading.
        if (file.isRegular) {
            const std::string head = headOf(file.fd.get());
            if (!beginsAsPDF(head) && !beginsAsPNG(head) && !beginsAsJPEG(head))
                throw DocumentFiles::PlaceRefused(Place::notDocument, Use::open);
            if (holdsWhatItIsNamed(Named::opened, head)) lease(reached, markOf(file.fd.get()));
        }
        response.isRegular = file.isRegular ? 1 : 0;
        response.size = file.size;
        return std::move(file.fd);
    }

    Descriptor makeFolders(const Request&, const fs::path& path, Response&) {
        Walk walk(known_);
        SafeFiles::reach(path / "-", false, true, folderJudge(walk));
        return Descriptor();
    }

    Descriptor beginReplace(const Request& request, const fs::path& path, Response& response) {
        if (replacements_.size() >= maxReplacements) throw std::system_error(EMFILE, std::generic_category());
        SafeFiles::ReplaceOptions options;
        options.newFileMode = request.mode & 0666;
        options.followLink = (request.flags & followLinkFlag) != 0;
        options.createFolders = (request.flags & createFoldersFlag) != 0;
        Walk walk(known_);
        fs::path folder;
        auto replacement = std::make_unique<SafeFiles::Replacement>(
            path, options, folderJudge(walk),
            [this, &walk, &folder](const SafeFiles::Reached& reached) {
                folder = knownFolder(reached, walk);
                const auto [named, opened] = namedHere(reached);
                judgeReached(reached, Use::save, folder, named == Named::opened);
                if (isPseudoFileSystem(reached.folder.get()))
                    throw DocumentFiles::PlaceRefused(Place::system, Use::save);
                refuseIf(judgeStanding(reached.folder.get(), reached.name, named, opened), Use::save);
            },
            ledger_ ? &*ledger_ : nullptr);
        Descriptor fd(::fcntl(replacement->fd(), F_DUPFD_CLOEXEC, 0));
        if (!fd) throw std::system_error(errno, std::generic_category());
        response.handle = ++lastHandle_;
        replacements_.emplace(response.handle, Begun{std::move(replacement), std::move(folder)});
        return fd;
    }

    Descriptor commitReplace(const Request& request, const fs::path&, Response&) {
        auto found = replacements_.find(request.handle);
        if (found == replacements_.end()) throw std::system_error(EBADF, std::generic_category());
        const auto replacement = std::move(found->second.replacement);
        const fs::path folder = std::move(found->second.knownFolder);
        replacements_.erase(found);
        // The worker chose when to end the save: the file is judged again where and what it is now,
        // and what it wrote must begin as the name says.
        const SafeFiles::Reached& reached = replacement->reached();
        const auto [named, opened] = namedHere(reached);
        judgeReached(reached, Use::save, folder, named == Named::opened);
        refuseIf(judgeStanding(reached.folder.get(), reached.name, named, opened), Use::save);
        // Bytes the worker could still change once looked at are not looked at.
        const std::optional<bool> held = replacement->stillOpenForWriting();
        struct stat written {};
        if (held.value_or(false) ||
            (!held && (::fstat(replacement->fd(), &written) != 0 || workerHolds(worker_, written))))
            throw std::system_error(EBUSY, std::generic_category());
        if (!holdsWhatItIsNamed(named, headOf(replacement->fd()))) refuseIf(Place::notDocument, Use::save);
        // The file saved is the document's file from now on, for the next save as for the first. It is
        // known by the replacement's own descriptor, taken before that closes: opening the name again
        // once it is in place could fail, or find another file there, and the next save would then be
        // refused with nothing to say why. (The commit checks that this file is the one at the name.)
        const std::optional<FileMark> saved =
            named == Named::opened ? markOf(replacement->fd()) : std::nullopt;
        replacement->commit();
        lease(reached, saved);
        return Descriptor();
    }

    Descriptor abortReplace(const Request& request, const fs::path&, Response&) {
        replacements_.erase(request.handle);
        return Descriptor();
    }

    // Each folder a walk enters is judged for opening, each it makes for saving, under its path and
    // under the name the policy knows it by.
    SafeFiles::FolderJudge folderJudge(Walk& walk) const {
        return [this, &walk](const fs::path& folder, bool making, int fd) {
            const Use use = making ? Use::save : Use::open;
            if (!making) walk.enter(folder, fd);
            refuseIf(policy_.judge(folder, use, true), use);
            const fs::path known = walk.known(folder);
            if (known != folder) refuseIf(policy_.judge(known, use, true), use);
        };
    }

    static fs::path checkedPath(const std::string& text) {
        if (text.empty() || text.size() > PATH_MAX || text.find('\0') != std::string::npos ||
            text[0] != '/') {
            throw std::system_error(EINVAL, std::generic_category());
        }
        return fs::path(text);
    }

    static void refuseIf(std::optional<Place> place, Use use) {
        if (place) throw DocumentFiles::PlaceRefused(*place, use);
    }

    // The path the policy knows the reached folder by: its own when it names it, else the walk's.
    fs::path knownFolder(const SafeFiles::Reached& reached, Walk& walk) const {
        if (auto self = knownAt(known_, reached.folder.get(), ".")) return *self;
        return walk.known(reached.realFolder);
    }

    // The file at the reached name, judged where the walk found it, where the policy knows its folder
    // (`known`), as what it is itself when the policy names it, and, should the folder have moved
    // meanwhile, where the kernel says it is now. With `anyName` (a document the worker read, written
    // over) only the place is judged, not the name.
    void judgeReached(const SafeFiles::Reached& reached, Use use, const fs::path& known,
                      bool anyName = false) const {
        const auto judge = [this, use, anyName](const fs::path& real) {
            refuseIf(anyName ? placeOf(policy_, real, use, false) : policy_.judge(real, use, false), use);
        };
        judge(reached.realFolder / reached.name);
        if (known != reached.realFolder) judge(known / reached.name);
        if (auto self = knownAt(known_, reached.folder.get(), reached.name)) judge(*self);
        const std::string link = "/proc/self/fd/" + std::to_string(reached.folder.get());
        std::string now(PATH_MAX, '\0');
        const ssize_t length = ::readlink(link.c_str(), now.data(), now.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= now.size() || now[0] != '/') return;
        now.resize(static_cast<std::size_t>(length));
        if (fs::path(now) != reached.realFolder) judge(fs::path(now).lexically_normal() / reached.name);
    }

    // The worker read the regular file `file` at the reached name as a document, or saved it there: that
    // file, at that name in that folder, may be written over whatever its name says. The latest counts.
    void lease(const SafeFiles::Reached& reached, const std::optional<FileMark>& file) {
        if (!file) return;
        struct stat folder {};
        if (::fstat(reached.folder.get(), &folder) != 0) return;
        const Identity place = identityOf(folder);
        std::erase_if(leases_, [&](const Lease& l) { return l.folder == place && l.name == reached.name; });
        leases_.push_back(Lease{place, reached.name, *file});
        if (leases_.size() > maxLeases) leases_.pop_front();
    }

    // How the reached name is to be written: as its name says, or, for a name that says nothing, as the
    // document read there when the worker read one, with the file it read.
    std::pair<Named, std::optional<FileMark>> namedHere(const SafeFiles::Reached& reached) const {
        const Named named = namedAs(reached.name);
        struct stat folder {};
        if (named != Named::other || ::fstat(reached.folder.get(), &folder) != 0)
            return {named, std::nullopt};
        const Identity place = identityOf(folder);
        for (const Lease& l : leases_) {
            if (l.folder == place && l.name == reached.name) return {Named::opened, l.file};
        }
        return {named, std::nullopt};
    }

    // A save begun, and the path the policy knows its folder by.
    struct Begun {
        std::unique_ptr<SafeFiles::Replacement> replacement;
        fs::path knownFolder;
    };

    // A document the worker read: its folder, its name there, and the file itself.
    struct Lease {
        Identity folder;
        std::string name;
        FileMark file;
    };

    int channel_;
    const pid_t worker_;
    const Policy policy_;
    const std::map<Identity, fs::path> known_;
    const std::optional<SafeFiles::CopyLedger> ledger_;
    std::uint32_t lastHandle_ = 0;
    std::map<std::uint32_t, Begun> replacements_;
    std::deque<Lease> leases_;  // the oldest first
};

// The broker process: no descriptor of the worker's but its channel (a report pipe held open would
// keep a reader waiting for good), no terminal signals (it ends when the worker's end closes), no
// core dump or /proc entry another process of the user could read.
[[noreturn]] void becomeBroker(int channel, const Policy& policy) {
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int standard = 0; standard <= 2; ++standard) {
        if (devNull >= 0) ::dup2(devNull, standard);
    }
    const int kept = channel == 3 ? 3 : ::dup2(channel, 3);
    ::syscall(SYS_close_range, kept + 1, ~0U, 0);
    for (const int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE}) ::signal(signal, SIG_IGN);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    try {
        Server(kept, policy).run();
    } catch (...) {}
    ::_exit(0);
}

// --- The worker's side -------------------------------------------------------------------------

class Client final : public DocumentFiles::Broker {
public:
    explicit Client(Descriptor channel) : channel_(std::move(channel)) {}

    SafeFiles::ReadableFile openForReading(const fs::path& path, bool followLink) override {
        Response response{};
        SafeFiles::ReadableFile file;
        file.fd = call(Request{Op::read, followLink ? followLinkFlag : 0, 0, 0}, path.string(), response,
                       Use::open);
        file.isRegular = response.isRegular != 0;
        file.size = static_cast<off_t>(response.size);
        if (!file.fd) file.error = response.error != 0 ? response.error : EIO;
        return file;
    }

    void makeFolders(const fs::path& folder) override {
        Response response{};
        call(Request{Op::makeFolders, 0, 0, 0}, folder.string(), response, Use::save);
    }

    void replaceFile(const fs::path& destination, const std::function<void(int fd)>& write,
                     const SafeFiles::ReplaceOptions& options) override {
        const std::uint32_t flags =
            (options.followLink ? followLinkFlag : 0) | (options.createFolders ? createFoldersFlag : 0);
        Response begun{};
        Descriptor fd =
            call(Request{Op::beginReplace, flags, static_cast<std::uint32_t>(options.newFileMode), 0},
                 destination.string(), begun, Use::save);
        if (!fd) throw fs::filesystem_error("Could not create the new file", destination, errorOf(begun));
        const std::uint32_t handle = begun.handle;
        try {
            write(fd.get());
        } catch (...) {
            Response ignored{};
            try {
                call(Request{Op::abortReplace, 0, 0, handle}, {}, ignored, Use::save);
            } catch (...) {}
            throw;
        }
        fd.reset();
        Response committed{};
        call(Request{Op::commitReplace, 0, 0, handle}, {}, committed, Use::save);
    }

    // Ends the process once the broker's end of the channel closes, whether a request is under way or
    // not: without its broker the worker reaches no document, and a new worker gets a new broker.
    void watch() {
        std::thread([this] {
            pollfd channel{channel_.get(), POLLRDHUP, 0};
            for (;;) {
                channel.revents = 0;
                const int ready = ::poll(&channel, 1, -1);
                if (ready < 0 && errno == EINTR) continue;
                if (ready < 0 || (channel.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) lost();
            }
        }).detach();
    }

private:
    [[noreturn]] static void lost() {
        WorkerWatchdog::stop(WorkerExit::brokerLost, "its file broker ended, so it could reach no file");
    }

    static std::error_code errorOf(const Response& response) {
        return std::error_code(response.error != 0 ? response.error : EIO, std::generic_category());
    }

    // One request and its answer, turned back into what SafeFiles would have thrown. A broker that
    // is gone answers as an input/output error: the worker can then reach no client file.
    Descriptor call(const Request& request, const std::string& text, Response& response, Use use) {
        std::string detail;
        Descriptor fd;
        // The broker reads no more than a path's length: a longer one is refused here, as it would be
        // there.
        if (text.size() > PATH_MAX) {
            if (request.op == Op::read) {
                response.error = ENAMETOOLONG;
                return Descriptor();
            }
            throw fs::filesystem_error(
                use == Use::open ? "Could not open the file" : "Could not write the file",
                std::error_code(ENAMETOOLONG, std::generic_category()));
        }
        {
            std::lock_guard lock(mutex_);
            if (!sendMessage(channel_.get(), &request, sizeof request, text, -1)) lost();
            const Received received = receiveMessage(channel_.get(), &response, sizeof response, detail, &fd);
            if (received == Received::ended) lost();
            if (received == Received::malformed) {
                throw fs::filesystem_error("The worker's file broker answered out of turn", fs::path(text),
                                           std::error_code(EPROTO, std::generic_category()));
            }
        }
        switch (response.outcome) {
            case Outcome::ok: return fd;
            case Outcome::refusedPlace:
                if (response.place > static_cast<std::uint32_t>(Place::notPNG)) break;
                throw DocumentFiles::PlaceRefused(static_cast<Place>(response.place), use);
            case Outcome::foreignLink: {
                const auto parts = splitTexts(detail);
                const std::string name = parts.empty() ? std::string("The path") : parts[0];
                if (use == Use::open) {
                    throw EngineFailure(FailureCode::permissionDenied,
                                        name + " is a link made by another user, so it was not opened.");
                }
                throw SafeFiles::WriteRefused(
                    SafeFiles::WriteRefused::Reason::foreignLink,
                    name + " is a link made by another user, so nothing was written.", name);
            }
            case Outcome::replacedMeanwhile: {
                const auto parts = splitTexts(detail);
                throw SafeFiles::WriteRefused(
                    SafeFiles::WriteRefused::Reason::replacedMeanwhile,
                    parts.size() > 1 ? parts[1] : std::string("The file was not saved."));
            }
            case Outcome::failed: break;
        }
        // A file that cannot be read is told apart by its reader, as when it opens it itself.
        if (request.op == Op::read) return Descriptor();
        const auto parts = splitTexts(detail);
        if (parts.size() == 2 && !parts[1].empty()) {
            // The broker's own sentence start, without the path and reason the error adds again.
            std::string what = parts[0];
            if (const auto at = what.find(": "); at != std::string::npos) what.resize(at);
            throw fs::filesystem_error(what, fs::path(parts[1]), errorOf(response));
        }
        throw fs::filesystem_error(use == Use::open ? "Could not open the file" : "Could not write the file",
                                   fs::path(text), errorOf(response));
    }

    std::mutex mutex_;
    Descriptor channel_;
};

std::mutex startMutex;
Descriptor earlyChannel;
std::optional<Policy> earlyPolicy;

}  // namespace

Descriptor start(const Policy& policy) noexcept {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return Descriptor();
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        return Descriptor();
    }
    if (child == 0) {
        ::close(pair[0]);
        // A second fork leaves the broker to init, so the worker never has a child to reap.
        const pid_t broker = ::fork();
        if (broker == 0) becomeBroker(pair[1], policy);
        ::_exit(broker < 0 ? 1 : 0);
    }
    ::close(pair[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    Descriptor near(pair[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) near.reset();
    return near;
}

std::optional<Place> Policy::judge(const fs::path& real, Use use, bool folder) const {
    const std::optional<Place> place = placeOf(*this, real, use, folder);
    if (place || use != Use::save || folder) return place;
    // What is written is a document or a page image, and is named so.
    if (namedAs(real.filename().string()) == Named::other) return Place::documentName;
    return std::nullopt;
}

std::optional<Place> judgeExisting(int folder, const std::string& name) {
    return judgeStanding(folder, name, namedAs(name), std::nullopt);
}

bool startEarly(const Policy& policy) noexcept {
    std::lock_guard lock(startMutex);
    if (!earlyChannel) {
        try {
            earlyPolicy = policy;
        } catch (...) {
            return false;
        }
        earlyChannel = start(policy);
    }
    return static_cast<bool>(earlyChannel);
}

void install(const Policy& policy, std::vector<fs::path> ownFolders) {
    Descriptor channel;
    {
        std::lock_guard lock(startMutex);
        // A broker started early with another view of the disk ends as its channel closes.
        if (earlyPolicy == policy) channel = std::move(earlyChannel);
        earlyChannel.reset();
        earlyPolicy.reset();
    }
    if (!channel) channel = start(policy);
    if (!channel) throw std::system_error(errno != 0 ? errno : EAGAIN, std::generic_category());
    auto client = std::make_shared<Client>(std::move(channel));
    client->watch();
    DocumentFiles::useBroker(std::move(client), std::move(ownFolders));
}

}  // namespace kivo::FileBroker
