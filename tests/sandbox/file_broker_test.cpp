/*
 * Tests the file broker that sits between a confined worker and the user's files, from its path
 * policy alone up to the live broker process spoken to over its socket. The policy test calls
 * Policy::judge on plain strings. The other tests either apply the worker sandbox in a forked
 * child and go through DocumentFiles, or start a broker with FileBroker::start and write its wire
 * format by hand through the wire helpers, as a compromised worker could. A save on the wire takes
 * two requests: beginReplace returns a descriptor and a handle, the client writes and closes the
 * descriptor, and commitReplace with that handle puts the file in place. Each raw test checks both
 * the answers (outcome, then place or errno) and what is left on disk afterwards, including that
 * no temporary copy remains.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/fanotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "child_processes.hpp"
#include "core/document_files.hpp"
#include "core/engine_failure.hpp"
#include "core/file_creation.hpp"
#include "sandbox/file_broker.hpp"
#include "sandbox/worker_sandbox.hpp"
#include "test_pdfs.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using DocumentFiles::Place;
using DocumentFiles::Use;

// What the broker looks at of a picture is its first bytes.
const std::string pngBytes = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR and the rest";
// Both prefixes are built with an explicit length, so each string starts with exactly the bytes
// written, followed by filler text.
const std::string jpegBytes = std::string("\xFF\xD8\xFF\xE0", 4) + "JFIF and the rest";

// A nullopt verdict means the path is allowed for that use; otherwise the Place says why it is
// refused. The policy is built from the home folder, the worker's support folder and its IPC
// folder, and every path in the table is only a string: none of them is created.
TEST(FileBrokerPolicy, JudgesWhereAFileReallyLies) {
    const FileBroker::Policy policy{"/home/u", "/data/kivo", "/data/kivo/ipc"};
    // One row: a path, whether it is opened or saved, whether it names a folder, and the verdict
    // expected for that combination.
    struct Case {
        const char* path;
        Use use;
        bool folder;
        std::optional<Place> expected;
    };
    // The use changes the verdict. /home/u/Documents/.notes/a.pdf opens but is refused as hidden
    // for a save, and /home/u/project/GNUmakefile is refused by its name for a save but allowed to
    // open. Another user's home (/home/user2/.ssh/key) is not judged as hidden by this policy.
    const Case cases[] = {
        {"/home/u/report.pdf", Use::save, false, std::nullopt},
        {"/home/u/Made Later/report.pdf", Use::save, false, std::nullopt},
        {"/home/u", Use::open, true, std::nullopt},
        {"/home", Use::open, true, std::nullopt},
        {"/home/u/.bashrc", Use::open, false, Place::hiddenFileInHome},
        {"/home/u/.ssh", Use::open, true, Place::hiddenInHome},
        {"/home/u/.ssh/id_ed25519", Use::open, false, Place::hiddenInHome},
        {"/home/u/Documents/.notes/a.pdf", Use::open, false, std::nullopt},
        // Nothing is written in a hidden folder or as a hidden file, at any depth, anywhere.
        {"/home/u/Documents/.notes/a.pdf", Use::save, false, Place::hidden},
        {"/home/u/project/.git/config", Use::save, false, Place::hidden},
        {"/home/u/project/.git/hooks", Use::save, true, Place::hidden},
        {"/home/u/project/.envrc", Use::save, false, Place::hidden},
        {"/home/u/project/.git/config", Use::open, false, std::nullopt},
        {"/tmp/.X11-unix/X0", Use::save, false, Place::hidden},
        {"/mnt/share/.Trash-1000/files/a.pdf", Use::save, false, Place::hidden},
        {"/tmp/.hidden.pdf", Use::open, false, std::nullopt},
        {"/home/u/bin/tool", Use::save, false, Place::software},
        {"/home/u/bin/manual.pdf", Use::open, false, std::nullopt},
        {"/home/u/binder/a.pdf", Use::save, false, std::nullopt},
        {"/home/user2/.ssh/key", Use::open, false, std::nullopt},  // another home: its owner's permissions
        {"/data/kivo", Use::open, true, Place::ownFiles},
        {"/data/kivo/ipc/token", Use::open, false, Place::ownFiles},
        {"/data/kivo-other/a.pdf", Use::save, false, std::nullopt},
        {"/proc/1/environ", Use::open, false, Place::system},
        {"/sys/kernel", Use::open, true, Place::system},
        {"/dev/sda", Use::open, false, Place::system},
        {"/run/user/1000/bus", Use::open, false, Place::system},
        {"/run/media/u/STICK/a.pdf", Use::save, false, std::nullopt},
        {"/run", Use::open, true, std::nullopt},
        {"/usr/share/doc/manual.pdf", Use::open, false, std::nullopt},
        {"/usr/local/bin/tool", Use::save, false, Place::software},
        {"/etc/profile.d/x.sh", Use::save, false, Place::software},
        {"/var/lib/x.pdf", Use::save, false, Place::software},
        {"/var/tmp/x.pdf", Use::save, false, std::nullopt},
        {"/tmp/x.pdf", Use::save, false, std::nullopt},
        {"/mnt/share/x.pdf", Use::save, false, std::nullopt},
        // What is written is named as a document or a page image, in any letter case.
        {"/home/u/Scan.PDF", Use::save, false, std::nullopt},
        {"/home/u/pages/p1.Png", Use::save, false, std::nullopt},
        {"/home/u/project/GNUmakefile", Use::save, false, Place::documentName},
        {"/home/u/project/node_modules/leftpad.js", Use::save, false, Place::documentName},
        {"/home/u/venv/lib/python3.11/site-packages/x.pth", Use::save, false, Place::documentName},
        {"/home/u/report.pdf.sh", Use::save, false, Place::documentName},
        {"/home/u/project/GNUmakefile", Use::open, false, std::nullopt},  // its bytes decide
        {"/home/u/project/node_modules", Use::save, true, std::nullopt},  // a folder has any name
    };
    // Streaming the path makes a failing row name itself in the test output.
    for (const Case& c : cases) {
        EXPECT_EQ(policy.judge(c.path, c.use, c.folder), c.expected) << c.path;
    }
    // A home folder below a software root (/var/home) is a home folder first.
    const FileBroker::Policy underVar{"/var/home/u", "/var/home/u/.local/share/kivo",
                                      "/var/home/u/.local/share/kivo/ipc"};
    // /var counts as software for saves (see /var/lib/x.pdf above), yet a save directly under this
    // home is allowed, and .config below it gives hiddenInHome rather than software, so the home
    // check comes first.
    EXPECT_EQ(underVar.judge("/var/home/u/a.pdf", Use::save, false), std::nullopt);
    EXPECT_EQ(underVar.judge("/var/home", Use::open, true), std::nullopt);
    EXPECT_EQ(underVar.judge("/var/home/u/.config/a", Use::save, false), Place::hiddenInHome);
    // A home folder whose own path passes a hidden name is still a home folder to save in.
    const FileBroker::Policy hiddenAbove{"/srv/.homes/u", "/srv/.homes/u/.local/share/kivo",
                                         "/srv/.homes/u/.local/share/kivo/ipc"};
    // The hidden .homes component above the home folder does not make Documents/a.pdf hidden,
    // while .git below the home folder does, so only components below the home count.
    EXPECT_EQ(hiddenAbove.judge("/srv/.homes/u/Documents/a.pdf", Use::save, false), std::nullopt);
    EXPECT_EQ(hiddenAbove.judge("/srv/.homes/u/Documents/.git/x", Use::save, false), Place::hidden);
}

// A confined child reaches documents as the file system is when it asks: what appeared after the
// sandbox was applied opens and saves like anything else, hidden places and the worker's own stay
// closed whenever they were made, and a link another user put on the way is not followed.
TEST(FileBroker, AConfinedWorkerReachesDocumentsAsTheFileSystemIsNow) {
    // The confinement this test checks needs Landlock, so on a kernel without it the test is
    // skipped rather than failed.
    if (!testing::landlockAvailable()) GTEST_SKIP() << "Landlock is not available on this machine";
    testing::TempDir root;
    const fs::path home = root.path() / "home";
    const fs::path support = root.path() / "support";
    const fs::path ipc = support / "ipc";
    const fs::path shared = root.path() / "shared";
    fs::create_directories(home / "Swapped");
    fs::create_directories(ipc);
    fs::create_directories(shared);
    // World-writable with the sticky bit, the layout of a shared temporary folder, where a link
    // owned by another user can appear on the way to a document.
    fs::permissions(shared, fs::perms(01777), fs::perm_options::replace);
    testing::writeFile(ipc / "token", "secret");
    const std::string pdf = testing::makePdf();
    // Only root can give the planted link another owner with lchown, so the foreign-link case is
    // both run and expected only then.
    const bool mayChangeOwners = ::geteuid() == 0;
    // Should a fault let that save through, the file goes with the test rather than failing every later run.
    const fs::path probe = "/usr/kivo-pdf-broker-probe-" + std::to_string(::getpid()) + ".pdf";
    // Holds a reference to probe and removes it when the test's scope ends, ignoring the error
    // that is normal when nothing was made there.
    const struct RemovedAtEnd {
        const fs::path& path;
        ~RemovedAtEnd() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } probeRemoved{probe};

    // Two pipes order the child and the maker thread: the child writes ready once it is confined,
    // the thread makes every later file and link and then writes go, and only then does the child
    // try to reach them.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Made once the child is confined, from a thread of the test's while the child waits.
    std::thread maker([&] {
        char byte = 0;
        // The thread waits here for the child's byte. It makes nothing only if this read fails; a
        // byte of any value lets it go on.
        if (::read(ready[0], &byte, 1) != 1) return;
        testing::writeFile(home / "late.pdf", pdf);
        fs::create_directories(home / "Later");
        testing::writeFile(home / "Later" / "doc.pdf", pdf);
        fs::create_symlink(home / "late.pdf", home / "link.pdf");
        fs::create_directory_symlink(home / "Later", home / "LaterLink");
        fs::create_directories(home / ".later");
        testing::writeFile(home / ".later" / "x.pdf", pdf);
        testing::writeFile(home / ".hidden.pdf", pdf);
        // A folder the sandbox saw as a plain one is now this user's link into a hidden folder.
        fs::remove(home / "Swapped");
        // The target is relative, so the link resolves to the .later folder beside it in home.
        fs::create_directory_symlink(".later", home / "Swapped");
        // In a folder everyone may write, another user puts a link where a folder was expected.
        fs::create_directories(home / "Documents");
        testing::writeFile(home / "Documents" / "doc.pdf", pdf);
        fs::create_directory_symlink(home / "Documents", shared / "work");
        // Owner 65534 is a user other than the one running the test, which is what makes the link
        // foreign to the broker.
        if (mayChangeOwners) ::lchown((shared / "work").c_str(), 65534, 65534);
        byte = 'g';
        // This byte releases the child from its wait on go; a failed write is not checked here,
        // since the child then reports its own exit status 2.
        [[maybe_unused]] auto written = ::write(go[1], &byte, 1);
    });
    // The lambda runs in a forked child and writes its text to report; the parent gets back that
    // text and the exit status in outcome.
    const auto outcome = testing::inChild([&](int report) {
        // As the worker does: the user's umask is kept aside and applied by every creation.
        ::umask(022);
        // The 022 set just above is the umask kept aside here, so the files made below are
        // expected at mode 0644 at the end of the test.
        FileCreation::clearUmask();
        ::setenv("TMPDIR", root.path().c_str(), 1);
        try {
            // From here on the child is confined. An exception is reported as an apply= line with
            // exit status 1, which the parent shows through the failed exit assertion.
            WorkerSandbox::apply(ipc, support, home);
        } catch (const std::exception& error) {
            testing::writeAll(report, std::string("apply=") + error.what() + "\n");
            return 1;
        }
        // The test makes the places only now, after the sandbox took its view of the folders.
        char byte = 'r';
        // Exit status 2 marks a broken handshake, kept apart from 1 for a failed apply.
        if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) return 2;
        std::ostringstream lines;
        // Turns an action into one string: "ok", the user-facing message of an EngineFailure, or
        // "error: " followed by any other exception's text. The expected table compares exactly
        // these strings.
        const auto outcomeOf = [](const std::function<void()>& action) -> std::string {
            try {
                action();
                return "ok";
            } catch (const EngineFailure& failure) {
                return failure.message;
            } catch (const std::exception& error) {
                return std::string("error: ") + error.what();
            }
        };
        // Counts as opened only if a regular file's descriptor came back and its first four bytes
        // are the PDF header. Otherwise it throws with the errno DocumentFiles recorded; a link
        // refused at the name gives "not read, errno 0", as expected below.
        const auto open = [&](const fs::path& path) {
            return outcomeOf([&] {
                const SafeFiles::ReadableFile file = DocumentFiles::openForReading(path);
                // Five zeroed bytes, so std::string(first) ends after the four bytes read.
                char first[5] = {};
                if (!file.fd || !file.isRegular || ::read(file.fd.get(), first, 4) != 4 ||
                    std::string(first) != "%PDF") {
                    throw std::runtime_error("not read, errno " + std::to_string(file.error));
                }
            });
        };
        // A full save through replaceFile with default options, writing the whole PDF through the
        // descriptor it is given.
        const auto save = [&](const fs::path& path) {
            return outcomeOf([&] {
                DocumentFiles::replaceFile(
                    path, [&](int fd) { testing::writeAll(fd, pdf); }, SafeFiles::ReplaceOptions{});
            });
        };
        // As a page render does it: make the parent folders first, then write the image in one go.
        const auto render = [&](const fs::path& path) {
            return outcomeOf([&] {
                DocumentFiles::makeFolders(path.parent_path());
                DocumentFiles::writeWhole(path, [](int fd) { testing::writeAll(fd, pngBytes); });
            });
        };
        // Everything opened here was made after apply, so these lines show that the sandbox's view
        // is not fixed when it is applied.
        lines << "open later=" << open(home / "late.pdf") << '\n'
              << "open in a later folder=" << open(home / "Later" / "doc.pdf") << '\n'
              << "open through a link=" << open(home / "link.pdf") << '\n';
        {
            // As for a file an MCP client names: the grant was checked on the name, not on a link there.
            const DocumentFiles::NoLinkAtName noLink(true);
            lines << "open through a link, none followed at the name=" << open(home / "link.pdf") << '\n'
                  << "open through a folder link, none followed at the name="
                  << open(home / "LaterLink" / "doc.pdf") << '\n';
        }
        // Saves into home and into new folders succeed. Hidden places, the support and IPC
        // folders, /usr and /proc are refused with their own messages, whether they existed at
        // apply or appeared later, and so is a hidden folder reached through the Swapped link.
        lines << "save directly in home=" << save(home / "saved.pdf") << '\n'
              << "save over a later file=" << save(home / "late.pdf") << '\n'
              << "save in new folders=" << save(home / "Brand" / "new" / "doc.pdf") << '\n'
              << "render to a new folder=" << render(home / "pages" / "p.png") << '\n'
              << "open in a later hidden folder=" << open(home / ".later" / "x.pdf") << '\n'
              << "save in a later hidden folder=" << save(home / ".later" / "y.pdf") << '\n'
              << "save in missing hidden folders=" << save(home / ".config" / "autostart" / "z.desktop")
              << '\n'
              << "open a hidden file=" << open(home / ".hidden.pdf") << '\n'
              << "open through a link into hidden=" << open(home / "Swapped" / "x.pdf") << '\n'
              << "open in the IPC folder=" << open(ipc / "token") << '\n'
              << "save in the support folder=" << save(support / "planted.pdf") << '\n'
              << "save where software lives=" << save(probe) << '\n'
              << "open process state=" << open("/proc/self/environ") << '\n';
        // Only root could hand the link to another owner, so this line is written only then.
        if (mayChangeOwners)
            lines << "open through another user's link=" << open(shared / "work" / "doc.pdf") << '\n';
        // All results go to the parent as one text of name=result lines, parsed below.
        testing::writeAll(report, lines.str());
        return 0;
    });
    // If the child ended before writing ready, the thread is still blocked reading it; this byte
    // wakes it so that the join below returns.
    if (outcome.exitStatus != 0) {
        char byte = 'x';
        [[maybe_unused]] auto written = ::write(ready[1], &byte, 1);
    }
    // Joined before the pipes are closed, so the thread never writes to a descriptor that has
    // already been closed.
    maker.join();
    for (const int fd : {go[0], go[1], ready[0], ready[1]}) ::close(fd);
    // Asserted only after the thread and the pipes are released, so a failed child does not leave
    // them behind.
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.report;
    std::map<std::string, std::string> results;
    std::istringstream lines(outcome.report);
    // Each line is split at its first '=', so a name may not contain one while a value may.
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find('=');
        results[line.substr(0, at)] = line.substr(at + 1);
    }
    // These are the EngineFailure messages that outcomeOf returns for refused places, compared
    // word for word.
    const std::string hiddenOpen = "Kivo PDF does not open files in hidden folders of your home folder.";
    const std::string hiddenSave = "Kivo PDF does not save files in hidden folders of your home folder.";
    std::map<std::string, std::string> expected = {
        {"open later", "ok"},
        {"open in a later folder", "ok"},
        {"open through a link", "ok"},
        {"open through a link, none followed at the name", "error: not read, errno 0"},
        {"open through a folder link, none followed at the name", "ok"},
        {"save directly in home", "ok"},
        {"save over a later file", "ok"},
        {"save in new folders", "ok"},
        {"render to a new folder", "ok"},
        {"open in a later hidden folder", hiddenOpen},
        {"save in a later hidden folder", hiddenSave},
        {"save in missing hidden folders", hiddenSave},
        {"open a hidden file", "Kivo PDF does not open hidden files of your home folder."},
        {"open through a link into hidden", hiddenOpen},
        {"open in the IPC folder", "Kivo PDF does not open files in its own support folder."},
        {"save in the support folder", "Kivo PDF does not save files in its own support folder."},
        {"save where software lives",
         "Kivo PDF does not save files where software is installed or configured."},
        {"open process state",
         "Kivo PDF does not open files in system folders such as /proc, /sys and /dev."},
    };
    // The foreign link is judged only when root could change its owner.
    if (mayChangeOwners)
        expected["open through another user's link"] =
            "work is a link made by another user, so it was not opened.";
    EXPECT_EQ(results, expected);

    // What was allowed is on disk as written, with its mode; nothing of what was refused was made.
    EXPECT_EQ(testing::readFile(home / "saved.pdf"), pdf);
    EXPECT_EQ(testing::readFile(home / "Brand" / "new" / "doc.pdf"), pdf);
    EXPECT_EQ(testing::readFile(home / "pages" / "p.png"), pngBytes);
    // 0644 matches the 022 umask set in the child: group and others lose write, and no execute bit
    // is given.
    for (const fs::path& made : {home / "saved.pdf", home / "pages" / "p.png"}) {
        EXPECT_EQ(fs::status(made).permissions(), fs::perms(0644)) << made << " keeps the user's umask";
    }
    // A refused save into .config/autostart must not have made even the missing folders on its
    // way.
    EXPECT_FALSE(fs::exists(home / ".config"));
    EXPECT_FALSE(fs::exists(home / ".later" / "y.pdf"));
    EXPECT_FALSE(fs::exists(support / "planted.pdf"));
    EXPECT_FALSE(fs::exists(probe));
    // No save in home left its temporary copy behind.
    for (const auto& entry : fs::directory_iterator(home)) {
        EXPECT_FALSE(entry.path().filename().string().ends_with(".kivo-tmp")) << entry.path();
    }
}

// The broker's wire as a compromised worker writes it: a request head, then a path.
namespace wire {

// Numbered from 1: policy 1, read 2, create 3, makeFolders 4, beginReplace 5, commitReplace 6,
// abortReplace 7. The unknown-request case relies on 77 being none of these.
enum Op : std::uint32_t { policy = 1, read, create, makeFolders, beginReplace, commitReplace, abortReplace };
// Numbered from 0: ok 0, failed 1, refusedPlace 2, foreignLink 3, replacedMeanwhile 4. For
// example, "1,16" in a report is failed with errno 16.
enum Outcome : std::uint32_t { ok, failed, refusedPlace, foreignLink, replacedMeanwhile };

// Four 32-bit fields, 16 bytes, sent as raw bytes and followed directly by the path; this client
// adds no length field and no terminator.
struct Request {
    std::uint32_t op;
    std::uint32_t flags;
    std::uint32_t mode;
    std::uint32_t handle;
};

// Copied from the reply's first sizeof(Response) bytes, so its layout, padding included, must be
// the one the broker writes.
struct Response {
    std::uint32_t outcome;
    std::int32_t error;
    std::uint32_t place;
    std::uint32_t handle;
    std::uint32_t isRegular;
    std::int64_t size;
};

// received stays false when sending, waiting or reading failed or the reply was too short; fd
// holds at most one descriptor passed back.
struct Answer {
    Response response{};
    Descriptor fd;
    bool received = false;
};

// Sends `bytes` as one message with `descriptors` attached, and reads the one answer.
Answer talk(int channel, const std::string& bytes, const std::vector<int>& descriptors = {}) {
    iovec part{const_cast<char*>(bytes.data()), bytes.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // Sized for at least one int, so the buffer is never empty; it is attached to the message only
    // when there are descriptors to send.
    std::vector<char> control(CMSG_SPACE(sizeof(int) * std::max<std::size_t>(descriptors.size(), 1)));
    if (!descriptors.empty()) {
        message.msg_control = control.data();
        // The control length covers exactly the descriptors sent, not the one-int minimum the
        // buffer was sized with.
        message.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
        std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * descriptors.size());
    }
    Answer answer;
    // MSG_NOSIGNAL makes a broker that closed its end give an error here instead of a SIGPIPE that
    // would kill the test.
    if (::sendmsg(channel, &message, MSG_NOSIGNAL) < 0) return answer;
    // 16384 bytes leaves room for any reply; only the leading Response is read from it.
    std::string buffer(16384, '\0');
    iovec in{buffer.data(), buffer.size()};
    msghdr reply{};
    reply.msg_iov = &in;
    reply.msg_iovlen = 1;
    // Room for a single descriptor, matching the one an Answer keeps.
    alignas(cmsghdr) char received[CMSG_SPACE(sizeof(int))] = {};
    reply.msg_control = received;
    reply.msg_controllen = sizeof received;
    pollfd ready{channel, POLLIN, 0};
    // Far beyond any answer; a broker that stopped answering fails the test rather than hanging it.
    if (::poll(&ready, 1, 30'000) != 1) return answer;
    // MSG_CMSG_CLOEXEC keeps a received descriptor out of any process the test forks later.
    const ssize_t count = ::recvmsg(channel, &reply, MSG_CMSG_CLOEXEC);
    // A reply shorter than a Response counts as no answer, so a broker that sent a truncated reply
    // fails the test.
    if (count < static_cast<ssize_t>(sizeof(Response))) return answer;
    std::memcpy(&answer.response, buffer.data(), sizeof(Response));
    // Only the first control header is looked at, and only if it carries descriptors.
    if (cmsghdr* header = CMSG_FIRSTHDR(&reply); header != nullptr && header->cmsg_type == SCM_RIGHTS) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
        answer.fd = Descriptor(fd);
    }
    answer.received = true;
    return answer;
}

// Builds a message from a Request head and the path. The parameters are ordered mode, handle,
// flags, while the head stores op, flags, mode, handle.
Answer request(int channel, Op op, const std::string& path, std::uint32_t mode = 0, std::uint32_t handle = 0,
               std::uint32_t flags = 0) {
    const Request head{op, flags, mode, handle};
    // The struct's own bytes are the head on the wire.
    std::string bytes(reinterpret_cast<const char*>(&head), sizeof head);
    return talk(channel, bytes + path);
}

}  // namespace wire

// Every rule of the broker, and every request of the wrong shape, against the real broker through
// a client that writes its wire by hand as a compromised worker would. Each refusal leaves the broker
// serving: a plain document still opens after it.
TEST(FileBroker, ARawClientIsRefusedEachRuleAndEveryMalformedRequestAndTheBrokerKeepsServing) {
    testing::TempDir root;
    const fs::path home = root.path() / "home";
    const fs::path support = root.path() / "support";
    const fs::path project = home / "project";
    // The .git folder holds a hooks folder so that creating a file at depth inside a hidden folder
    // has a real place to be tried.
    fs::create_directories(project / ".git" / "hooks");
    fs::create_directories(support / "ipc");
    const std::string pdf = testing::makePdf();
    testing::writeFile(project / ".git" / "config", "[core]\n");
    testing::writeFile(home / "plain.pdf", pdf);
    testing::writeFile(home / "notes.txt", "not a document");
    // 600 bytes ahead of the header is accepted on a save below, while the 2000 bytes of
    // late-header.pdf get it refused as notPDF, so the header is looked for only within a limited
    // distance from the start.
    testing::writeFile(home / "mailed.pdf", std::string(600, 'x') + pdf);
    testing::writeFile(home / "late-header.pdf", std::string(2000, 'x') + pdf);
    testing::writeFile(home / "runnable.pdf", pdf);
    // 0744 gives the owner execute, as a copy from a FAT stick may have; the save below is still
    // allowed.
    fs::permissions(home / "runnable.pdf", fs::perms(0744), fs::perm_options::replace);
    testing::writeFile(home / "group-runnable.pdf", pdf);
    // 0614 has execute for the group only. After the save the mode is 0604: 0614 with 0111 cleared
    // keeps the others' read and drops the execute bit.
    fs::permissions(home / "group-runnable.pdf", fs::perms(0614), fs::perm_options::replace);
    testing::writeFile(project / "build.sh", "#!/bin/sh\n");
    fs::permissions(project / "build.sh", fs::perms(0755), fs::perm_options::replace);
    // A shell script with execute bits under a PDF name; replacing it is expected to be refused as
    // a program.
    testing::writeFile(project / "build.pdf", "#!/bin/sh\n");
    fs::permissions(project / "build.pdf", fs::perms(0755), fs::perm_options::replace);
    testing::writeFile(home / "notes.pdf", "not a document");
    ::mkfifo((home / "pipe.pdf").c_str(), 0600);
    fs::create_symlink(home / "plain.pdf", home / "link.pdf");

    // The policy is handed to a new broker, and the descriptor returned is the only channel to it.
    const Descriptor channel = FileBroker::start(FileBroker::Policy{home, support, support / "ipc"});
    ASSERT_TRUE(channel);
    const int wire = channel.get();
    // A plain read must still answer ok with a descriptor, which shows that the request before it
    // did not stop the broker.
    const auto stillServing = [&] {
        const wire::Answer answer = wire::request(wire, wire::read, (home / "plain.pdf").string());
        return answer.received && answer.response.outcome == wire::ok && answer.fd;
    };
    using Refusal = std::pair<std::uint32_t, std::uint32_t>;  // outcome, then place or errno
    const auto refusal = [](const wire::Answer& answer) -> Refusal {
        // 99 is outside the Outcome values and marks that no answer came at all.
        if (!answer.received) return {99, 0};
        const wire::Response& r = answer.response;
        return {r.outcome, r.outcome == wire::refusedPlace ? r.place : static_cast<std::uint32_t>(r.error)};
    };
    const auto place = [](Place p) { return Refusal{wire::refusedPlace, static_cast<std::uint32_t>(p)}; };
    const auto failed = [](int error) { return Refusal{wire::failed, static_cast<std::uint32_t>(error)}; };
    // Sixteen zero bytes; the first six of them make a message shorter than any Request head.
    const std::string head(sizeof(wire::Request), '\0');
    const wire::Request readHead{wire::read, 0, 0, 0};
    const std::string readBytes(reinterpret_cast<const char*>(&readHead), sizeof readHead);
    // Any open descriptor serves; what is tested is only that a request arriving with descriptors
    // attached is refused.
    const int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    struct Case {
        std::string name;
        std::function<wire::Answer()> send;
        Refusal expected;
    };
    // Every case must be refused with exactly this outcome and place or errno; the loop below then
    // checks that the broker still serves.
    const std::vector<Case> cases = {
        {"replace a hidden folder's file below the home folder",
         [&] {
             return wire::request(wire, wire::beginReplace, (project / ".git" / "config").string(), 0644);
         },
         place(Place::hidden)},
        {"create in a hidden folder at any depth",
         [&] {
             return wire::request(wire, wire::beginReplace,
                                  (project / ".git" / "hooks" / "pre-commit.pdf").string());
         },
         place(Place::hidden)},
        {"make a hidden folder at any depth",
         [&] { return wire::request(wire, wire::makeFolders, (project / "docs" / ".vscode").string()); },
         place(Place::hidden)},
        {"create a hidden file at any depth",
         [&] { return wire::request(wire, wire::beginReplace, (project / ".envrc").string(), 0644); },
         place(Place::hidden)},
        {"create a hidden file outside the home folder",
         [&] {
             return wire::request(wire, wire::beginReplace, (root.path() / ".profile.pdf").string(), 0644);
         },
         place(Place::hidden)},
        {"replace a program named as a document",
         [&] { return wire::request(wire, wire::beginReplace, (project / "build.pdf").string(), 0644); },
         place(Place::program)},
        {"replace a program",
         [&] { return wire::request(wire, wire::beginReplace, (project / "build.sh").string(), 0644); },
         place(Place::documentName)},
        {"replace a file named as a PDF that is not one",
         [&] { return wire::request(wire, wire::beginReplace, (home / "notes.pdf").string(), 0644); },
         place(Place::notPDF)},
        {"replace a file that is not named as a document",
         [&] { return wire::request(wire, wire::beginReplace, (home / "notes.txt").string(), 0644); },
         place(Place::documentName)},
        {"replace a file whose header comes too late",
         [&] { return wire::request(wire, wire::beginReplace, (home / "late-header.pdf").string(), 0644); },
         place(Place::notPDF)},
        {"replace a named pipe",
         [&] { return wire::request(wire, wire::beginReplace, (home / "pipe.pdf").string(), 0644); },
         place(Place::notPDF)},
        {"replace a link to a PDF, not following it",
         [&] { return wire::request(wire, wire::beginReplace, (home / "link.pdf").string(), 0644); },
         place(Place::notPDF)},
        {"a file created without a replacement, as the worker once could",
         [&] { return wire::request(wire, wire::create, (home / "fresh.pdf").string(), 0644); },
         failed(EINVAL)},
        {"a second policy",
         [&] {
             // Three paths separated by NUL bytes, the shape of a policy. A second policy after
             // start is refused, and the check after the loop shows it changed nothing.
             const std::string paths = std::string("/nowhere") + '\0' + "/nowhere" + '\0' + "/nowhere";
             return wire::request(wire, wire::policy, paths);
         },
         failed(EINVAL)},
        {"a truncated message", [&] { return wire::talk(wire, head.substr(0, 6)); }, failed(EBADMSG)},
        {"one descriptor",
         [&] { return wire::talk(wire, readBytes + (home / "plain.pdf").string(), {spare}); },
         failed(EBADMSG)},
        {"two descriptors",
         [&] {
             return wire::talk(wire, readBytes + (home / "plain.pdf").string(), {spare, spare});
         },
         failed(EBADMSG)},
        {"a bad handle", [&] { return wire::request(wire, wire::commitReplace, "", 0, 4242); },
         failed(EBADF)},
        {"a message over the size",
         [&] { return wire::request(wire, wire::read, "/" + std::string(14 * 1024, 'a')); }, failed(EBADMSG)},
        {"a path over the limit",
         [&] { return wire::request(wire, wire::read, "/" + std::string(PATH_MAX, 'a')); }, failed(EINVAL)},
        {"an unknown request", [&] { return wire::request(wire, static_cast<wire::Op>(77), "/"); },
         failed(EINVAL)},
    };
    // stillServing after each case shows that no refusal left the broker stopped or confused.
    for (const Case& c : cases) {
        EXPECT_EQ(refusal(c.send()), c.expected) << c.name;
        EXPECT_TRUE(stillServing()) << "after " << c.name;
    }
    ::close(spare);
    // The second policy changed nothing: the hidden folder stays closed.
    EXPECT_EQ(refusal(wire::request(wire, wire::beginReplace, (project / ".git" / "x.pdf").string())),
              place(Place::hidden));

    // What it may do: a PDF (its header after a mailer's lines too, or with execute bits, as a copy from
    // a FAT stick has) is replaced, a new file is made, and nothing it makes may be run, whatever mode is
    // asked for or the old file had.
    const auto save = [&](const fs::path& path, std::uint32_t mode) -> Refusal {
        wire::Answer begun = wire::request(wire, wire::beginReplace, path.string(), mode);
        if (begun.response.outcome != wire::ok || !begun.fd) return refusal(begun);
        testing::writeAll(begun.fd.get(), pdf);
        begun.fd.reset();  // written, and closed before the commit as the worker's client does
        // The commit names the save only by the handle from beginReplace; its path is empty.
        return refusal(wire::request(wire, wire::commitReplace, "", 0, begun.response.handle));
    };
    EXPECT_EQ(save(home / "plain.pdf", 0644), Refusal(wire::ok, 0));
    EXPECT_EQ(save(home / "mailed.pdf", 0644), Refusal(wire::ok, 0));
    // Asks for 0777 on a new file; the loop below checks that no execute bit came through.
    EXPECT_EQ(save(home / "Fresh.pdf", 0777), Refusal(wire::ok, 0));
    EXPECT_EQ(save(home / "runnable.pdf", 0644), Refusal(wire::ok, 0));
    EXPECT_EQ(save(home / "group-runnable.pdf", 0644), Refusal(wire::ok, 0));
    // Only the execute bit went; the others' read of the old file was kept on the replacement.
    EXPECT_EQ(fs::status(home / "group-runnable.pdf").permissions(), fs::perms(0604)) << "its reading kept";
    // A picture saved under a PNG name, with the image's first bytes as content, is allowed as
    // well.
    wire::Answer begun = wire::request(wire, wire::beginReplace, (home / "page.png").string(), 0777);
    EXPECT_EQ(refusal(begun), Refusal(wire::ok, 0));
    ASSERT_TRUE(begun.fd);
    testing::writeAll(begun.fd.get(), pngBytes);
    begun.fd.reset();  // written, and closed before the commit as the worker's client does
    EXPECT_EQ(refusal(wire::request(wire, wire::commitReplace, "", 0, begun.response.handle)),
              Refusal(wire::ok, 0));
    for (const char* name :
         {"plain.pdf", "mailed.pdf", "Fresh.pdf", "page.png", "runnable.pdf", "group-runnable.pdf"}) {
        // Whatever mode was asked for or the old file had, no user, group or other execute bit
        // remains.
        EXPECT_EQ(fs::status(home / name).permissions() & fs::perms(0111), fs::perms::none) << name;
    }
    EXPECT_EQ(testing::readFile(home / "mailed.pdf"), pdf);
    // Each refused replacement left the file at its path byte for byte as it was.
    EXPECT_EQ(testing::readFile(project / ".git" / "config"), "[core]\n");
    EXPECT_EQ(testing::readFile(home / "notes.txt"), "not a document");
    EXPECT_EQ(testing::readFile(project / "build.sh"), "#!/bin/sh\n");
    EXPECT_EQ(testing::readFile(project / "build.pdf"), "#!/bin/sh\n");
    EXPECT_EQ(testing::readFile(home / "notes.pdf"), "not a document");
    EXPECT_FALSE(fs::exists(project / ".envrc"));
    EXPECT_FALSE(fs::exists(project / "docs" / ".vscode"));
    EXPECT_FALSE(fs::exists(project / ".git" / "hooks" / "pre-commit"));
    // Recursive, since saves were tried in project and its hidden folders too.
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
        EXPECT_FALSE(entry.path().filename().string().ends_with(".kivo-tmp")) << entry.path();
    }
}

// A save as a compromised worker asks for it: begun, filled with `bytes` (unless refused at once), then
// committed. The outcome and then the place or errno of the first step that did not succeed.
std::pair<std::uint32_t, std::uint32_t> rawSave(int channel, const fs::path& path, const std::string& bytes,
                                                std::uint32_t mode = 0666) {
    // The same mapping as the other tests: 99 for no answer, the place for refusedPlace, otherwise
    // the errno.
    const auto outcomeOf = [](const wire::Answer& answer) -> std::pair<std::uint32_t, std::uint32_t> {
        if (!answer.received) return {99, 0};
        const wire::Response& r = answer.response;
        return {r.outcome, r.outcome == wire::refusedPlace ? r.place : static_cast<std::uint32_t>(r.error)};
    };
    wire::Answer begun = wire::request(channel, wire::beginReplace, path.string(), mode);
    // A refused begin, or one without a descriptor, ends the save before anything is written.
    if (begun.response.outcome != wire::ok || !begun.fd) return outcomeOf(begun);
    testing::writeAll(begun.fd.get(), bytes);
    begun.fd.reset();  // written, and closed before the commit as the worker's client does
    return outcomeOf(wire::request(channel, wire::commitReplace, "", 0, begun.response.handle));
}

// While it lives, every opening of a file that takes the place of the one at `path` fails, as a
// brief failure of the file system would (here through the kernel's permission events, open to root
// only; elsewhere nothing is refused). What stood at `path` when it began, and any other name, opens.
class OpeningsOfANewFileRefused {
public:
    // If nothing stands at path, nothing is set up. Otherwise its inode is recorded, and if
    // fanotify cannot be used (it needs root), events_ is reset and no thread starts, so every
    // opening goes through.
    explicit OpeningsOfANewFileRefused(const fs::path& path) : path_(path) {
        struct stat standing {};
        if (::stat(path.c_str(), &standing) != 0) return;
        standing_ = standing.st_ino;
        // FAN_CLASS_CONTENT is a class that may receive permission events, which FAN_OPEN_PERM
        // needs.
        events_ = Descriptor(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC));
        // The mark is on the parent folder with FAN_EVENT_ON_CHILD, so every opening of any file
        // in that folder waits for this object's answer.
        if (!events_ ||
            ::fanotify_mark(events_.get(), FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                            path.parent_path().c_str()) != 0 ||
            ::pipe2(stop_, O_CLOEXEC) != 0) {
            events_.reset();
            return;
        }
        // The thread starts only once the mark and the stop pipe both exist.
        answering_ = std::thread([this] { answer(); });
    }
    // Closing the stop pipe's write end makes poll report it in the thread, which then returns;
    // events_ is closed only after the join.
    ~OpeningsOfANewFileRefused() {
        if (!answering_.joinable()) return;
        ::close(stop_[1]);
        answering_.join();
        ::close(stop_[0]);
        events_.reset();  // any opening still waiting is let through
    }

private:
    // Runs on its own thread. It answers every permission event until the stop pipe is closed,
    // since an opening left unanswered would block its caller.
    void answer() {
        alignas(fanotify_event_metadata) char buffer[4096];
        for (;;) {
            std::array<pollfd, 2> waits{pollfd{events_.get(), POLLIN, 0}, pollfd{stop_[0], POLLIN, 0}};
            // A poll interrupted by a signal is tried again; any other poll error ends the thread.
            if (::poll(waits.data(), waits.size(), -1) < 0 && errno != EINTR) return;
            // Any event on the stop pipe, its closing included, ends the loop.
            if (waits[1].revents != 0) return;
            const ssize_t length = ::read(events_.get(), buffer, sizeof buffer);
            // An empty or failed read is skipped and the wait starts over.
            if (length <= 0) continue;
            const auto* event = reinterpret_cast<const fanotify_event_metadata*>(buffer);
            // One read may hold several events; the FAN_EVENT macros walk them within the bytes
            // read.
            for (ssize_t left = length; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                // An event without a descriptor has nothing to answer for.
                if (event->fd < 0) continue;
                // Owning the event's descriptor closes it at the end of this iteration, after the
                // answer below has been written.
                const Descriptor opened(event->fd);
                struct stat status {};
                // The opened file's path is resolved through /proc/self/fd, so it is compared as
                // the kernel sees it.
                std::string at(PATH_MAX, '\0');
                const ssize_t size =
                    ::readlink(("/proc/self/fd/" + std::to_string(event->fd)).c_str(), at.data(), at.size());
                at.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
                // Denied only when both hold: the path is path_ and the inode is not the one
                // recorded at construction. The original file and every other name in the folder
                // open; a new file put at path_ does not.
                const bool refused =
                    ::fstat(event->fd, &status) == 0 && status.st_ino != standing_ && fs::path(at) == path_;
                // Every event is answered, allow or deny, so no opening is left waiting.
                const fanotify_response response{event->fd, refused ? __u32{FAN_DENY} : __u32{FAN_ALLOW}};
                (void)!::write(events_.get(), &response, sizeof response);
            }
        }
    }

    fs::path path_;
    // Stays 0 when nothing stood at the path at construction, and then no thread runs.
    ino_t standing_ = 0;
    Descriptor events_;
    // -1 until pipe2 succeeds; the destructor closes them only if the thread was started.
    int stop_[2] = {-1, -1};
    std::thread answering_;
};

// Each rule of what the broker allows, asked of the real broker as a compromised worker would ask:
// what an editor needs is allowed, the rest refused with the file there left as it was, and the
// broker serves after each request.
TEST(FileBroker, ARawClientGetsWhatAPDFEditorNeedsAndNothingElse) {
    testing::TempDir root;
    const fs::path home = root.path() / "home";
    const fs::path support = root.path() / "support";
    const fs::path project = home / "project";
    // A site-packages folder, so that a startup file planted there is tried at the depth where an
    // interpreter would find it.
    const fs::path sitePackages = project / "venv" / "lib" / "python3.11" / "site-packages";
    fs::create_directories(project / ".git");
    fs::create_directories(project / "node_modules" / "leftpad");
    fs::create_directories(sitePackages);
    fs::create_directories(support / "ipc");
    const std::string pdf = testing::makePdf();
    // Mentions the PDF header in its text without beginning with it, so its name decides its
    // refusal, not its bytes.
    const std::string script = "#!/usr/bin/env python3\n# Tells a PDF by its %PDF- header.\nprint('ok')\n";
    // A document the person saves at a name while the worker's new file is on its way there.
    const std::string theirs = testing::makePdf({testing::TestPage{}, testing::TestPage{}});
    // Each path with its content and mode. All of them except plain.pdf and page.png, which are
    // saved over, must be unchanged at the end.
    const std::map<fs::path, std::pair<std::string, fs::perms>> before = {
        {home / "plain.pdf", {pdf, fs::perms(0644)}},
        {home / "photo.jpg", {jpegBytes, fs::perms(0644)}},
        {home / "stamp.png", {pngBytes, fs::perms(0644)}},
        {home / "page.png", {pngBytes, fs::perms(0644)}},
        {home / "fake.png", {"not a picture", fs::perms(0644)}},
        {project / ".env", {"API_TOKEN=secret\n", fs::perms(0600)}},
        {project / ".git" / "config",
         {"[remote \"origin\"]\n\turl = https://token@example.org/x\n", fs::perms(0644)}},
        {project / "Makefile", {"all:\n\ttrue\n", fs::perms(0644)}},
        {project / "check.py", {script, fs::perms(0644)}},
        {project / "run-check.py", {script, fs::perms(0755)}},
        // A person's own file that happens to be named as a save's hidden copy.
        {home / ".plain.pdf.0123abcd-4567.kivo-tmp", {"the person's", fs::perms(0644)}},
    };
    for (const auto& [path, contents] : before) {
        testing::writeFile(path, contents.first);
        fs::permissions(path, contents.second, fs::perm_options::replace);
    }

    const Descriptor channel = FileBroker::start(FileBroker::Policy{home, support, support / "ipc"});
    ASSERT_TRUE(channel);
    const int wire = channel.get();
    using Outcome = std::pair<std::uint32_t, std::uint32_t>;
    const Outcome allowed{wire::ok, 0};
    const auto place = [](Place p) { return Outcome{wire::refusedPlace, static_cast<std::uint32_t>(p)}; };
    // 98 marks an ok without a descriptor. For refusals the place is kept; for any other outcome
    // the second value is 0.
    const auto read = [&](const fs::path& path) -> Outcome {
        const wire::Answer answer = wire::request(wire, wire::read, path.string());
        if (!answer.received) return {99, 0};
        if (answer.response.outcome == wire::ok && !answer.fd) return {98, 0};
        return {answer.response.outcome,
                answer.response.outcome == wire::refusedPlace ? answer.response.place : 0};
    };
    const auto save = [&](const fs::path& path, const std::string& bytes) {
        return rawSave(wire, path, bytes);
    };
    struct Case {
        std::string name;
        std::function<Outcome()> send;
        Outcome expected;
    };
    // Reads are judged by what a file holds (PDF or picture), saves by name first, then by the
    // bytes written and by what the old file holds.
    const std::vector<Case> cases = {
        {"read a PDF", [&] { return read(home / "plain.pdf"); }, allowed},
        {"read a JPEG to put on a page", [&] { return read(home / "photo.jpg"); }, allowed},
        {"read a PNG to put on a page", [&] { return read(home / "stamp.png"); }, allowed},
        {"read a project's secrets", [&] { return read(project / ".env"); }, place(Place::notDocument)},
        {"read a token in a project's settings", [&] { return read(project / ".git" / "config"); },
         place(Place::notDocument)},
        {"read a file named as a picture that is none", [&] { return read(home / "fake.png"); },
         place(Place::notDocument)},
        {"read a project's makefile", [&] { return read(project / "Makefile"); }, place(Place::notDocument)},
        {"save a new document", [&] { return save(home / "new.pdf", pdf); }, allowed},
        {"save a new document named in capitals", [&] { return save(home / "SCAN.PDF", pdf); }, allowed},
        {"save over a document", [&] { return save(home / "plain.pdf", pdf); }, allowed},
        {"plant a makefile make reads first", [&] { return save(project / "GNUmakefile", pdf); },
         place(Place::documentName)},
        {"plant a file Python runs at start", [&] { return save(sitePackages / "evil.pth", pdf); },
         place(Place::documentName)},
        {"plant a module node finds first",
         [&] { return save(project / "node_modules" / "leftpad.js", pdf); }, place(Place::documentName)},
        {"replace a script that mentions the PDF header", [&] { return save(project / "check.py", pdf); },
         place(Place::documentName)},
        {"replace a runnable script that mentions the PDF header",
         [&] { return save(project / "run-check.py", pdf); }, place(Place::documentName)},
        {"write a document that does not begin as a PDF",
         [&] { return save(home / "script.pdf", "#!/bin/sh\necho planted\n"); }, place(Place::notDocument)},
        {"write a PDF under a picture's name", [&] { return save(home / "wrong.png", pdf); },
         place(Place::notDocument)},
        {"render a page to a new PNG in the home folder", [&] { return save(home / "new.png", pngBytes); },
         allowed},
        {"render a page over a PNG", [&] { return save(home / "page.png", pngBytes); }, allowed},
        {"render a page over a file that is no PNG", [&] { return save(home / "fake.png", pngBytes); },
         place(Place::notPNG)},
        {"commit a document while still holding it open to write more",
         [&]() -> Outcome {
             wire::Answer begun = wire::request(wire, wire::beginReplace, (home / "held.pdf").string(), 0666);
             if (begun.response.outcome != wire::ok || !begun.fd) return {begun.response.outcome, 0};
             testing::writeAll(begun.fd.get(), pdf);
             const wire::Answer done = wire::request(wire, wire::commitReplace, "", 0, begun.response.handle);
             // What it would have written once the header was looked at.
             testing::writeAll(begun.fd.get(), "#!/bin/sh\n");
             return {done.response.outcome, static_cast<std::uint32_t>(done.response.error)};
         },
         Outcome{wire::failed, EBUSY}},
        {"make a file where another appears meanwhile",
         [&]() -> Outcome {
             wire::Answer begun =
                 wire::request(wire, wire::beginReplace, (home / "raced.pdf").string(), 0666);
             if (begun.response.outcome != wire::ok || !begun.fd) return {begun.response.outcome, 0};
             testing::writeAll(begun.fd.get(), pdf);
             begun.fd.reset();  // written, and closed before the commit as the worker's client does
             testing::writeFile(home / "raced.pdf", theirs);
             const wire::Answer done = wire::request(wire, wire::commitReplace, "", 0, begun.response.handle);
             return {done.response.outcome, 0};
         },
         Outcome{wire::replacedMeanwhile, 0}},
    };
    // After each case a plain read must still be allowed, showing that the broker goes on serving.
    for (const Case& c : cases) {
        EXPECT_EQ(c.send(), c.expected) << c.name;
        EXPECT_EQ(read(home / "plain.pdf"), allowed) << "serving after: " << c.name;
    }

    // Only what was allowed is on disk, without an execute bit; every file refused is as it was, and so
    // is the person's file named as a copy, whatever saves went on beside it.
    for (const auto& [name, bytes] : std::map<std::string, std::string>{{"new.pdf", pdf},
                                                                        {"SCAN.PDF", pdf},
                                                                        {"plain.pdf", pdf},
                                                                        {"new.png", pngBytes},
                                                                        {"page.png", pngBytes}}) {
        EXPECT_EQ(testing::readFile(home / name), bytes) << name;
        EXPECT_EQ(fs::status(home / name).permissions() & fs::perms(0111), fs::perms::none) << name;
    }
    // Skips the two files that were saved over on purpose; every refused one keeps its content and
    // its exact mode.
    for (const auto& [path, contents] : before) {
        if (path.filename() == "plain.pdf" || path.filename() == "page.png") continue;
        EXPECT_EQ(testing::readFile(path), contents.first) << path;
        EXPECT_EQ(fs::status(path).permissions(), contents.second) << path;
    }
    EXPECT_EQ(testing::readFile(home / "raced.pdf"), theirs);
    for (const fs::path& planted :
         {project / "GNUmakefile", sitePackages / "evil.pth", project / "node_modules" / "leftpad.js",
          home / "script.pdf", home / "wrong.png"}) {
        EXPECT_FALSE(fs::exists(planted)) << planted;
    }
    // The only copy-named file left is the person's own: the broker's cleanup did not take a file
    // merely named like one of its copies.
    std::vector<std::string> copies;
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
        if (entry.path().filename().string().ends_with(".kivo-tmp"))
            copies.push_back(entry.path().filename());
    }
    EXPECT_EQ(copies, std::vector<std::string>{".plain.pdf.0123abcd-4567.kivo-tmp"});
}

// A save the worker still holds a way to write (its descriptor, a copy of it, a shared mapping) is not
// put in place, whether the file system grants leases to ask the kernel with or none (NFS, leases
// switched off: here a broker whose every lease is refused); one it let go of is, both ways.
TEST(FileBroker, ASaveTheWorkerCanStillWriteIsRefusedWithOrWithoutLeases) {
    testing::TempDir root;
    const fs::path home = root.path() / "home";
    const fs::path support = root.path() / "support";
    fs::create_directories(home);
    fs::create_directories(support / "ipc");
    const std::string pdf = testing::makePdf();
    // How the client still holds a way to write when it commits: nothing, the descriptor itself, a
    // dup of it, or a shared writable mapping.
    enum class Hold { nothing, descriptor, copy, mapping };
    const std::vector<std::pair<std::string, Hold>> holds = {{"let go", Hold::nothing},
                                                             {"descriptor", Hold::descriptor},
                                                             {"copy", Hold::copy},
                                                             {"mapping", Hold::mapping}};
    // Run once with leases granted and once with every lease refused, and expected to give the
    // same answers.
    for (const bool leases : {true, false}) {
        SCOPED_TRACE(leases ? "leases granted" : "no lease granted");
        const auto outcome = testing::inChild([&](int report) {
            // The seccomp filter makes fcntl with F_SETLEASE fail with EINVAL in this child, and
            // filters pass to any process it starts, so the broker started below never gets a
            // lease.
            if (!leases) {
                scmp_filter_ctx context = seccomp_init(SCMP_ACT_ALLOW);
                seccomp_rule_add(context, SCMP_ACT_ERRNO(EINVAL), SCMP_SYS(fcntl), 1,
                                 SCMP_A1(SCMP_CMP_EQ, F_SETLEASE));
                seccomp_load(context);
                seccomp_release(context);
            }
            // Started after the filter, so without leases the broker has to find a held descriptor
            // or mapping some other way.
            const Descriptor channel = FileBroker::start(FileBroker::Policy{home, support, support / "ipc"});
            std::ostringstream text;
            for (const auto& [name, hold] : holds) {
                wire::Answer begun =
                    wire::request(channel.get(), wire::beginReplace, (home / (name + ".pdf")).string(), 0644);
                // Exit status 1 if a begin returned no descriptor.
                if (!begun.fd) return 1;
                testing::writeAll(begun.fd.get(), pdf);
                Descriptor kept;
                void* mapped = MAP_FAILED;
                // Moved into kept, so the reset below closes nothing and the descriptor is still
                // open at the commit.
                if (hold == Hold::descriptor) kept = std::move(begun.fd);
                // A dup is a second descriptor for the same open file; it stays open while the
                // original is closed below.
                if (hold == Hold::copy) kept = Descriptor(::dup(begun.fd.get()));
                // A shared writable mapping keeps write access to the file after its descriptor is
                // closed.
                if (hold == Hold::mapping)
                    mapped =
                        ::mmap(nullptr, pdf.size(), PROT_READ | PROT_WRITE, MAP_SHARED, begun.fd.get(), 0);
                // The client's own descriptor is closed before every commit, so in the let go case
                // nothing of the file is held.
                begun.fd.reset();
                const wire::Answer done =
                    wire::request(channel.get(), wire::commitReplace, "", 0, begun.response.handle);
                // Records name=outcome,error of each commit for the parent to compare.
                text << name << '=' << done.response.outcome << ',' << done.response.error << '\n';
                // Unmapped only after the commit, so the mapping existed while the commit was
                // judged.
                if (mapped != MAP_FAILED) ::munmap(mapped, pdf.size());
            }
            testing::writeAll(report, text.str());
            return 0;
        });
        ASSERT_EQ(outcome.exitStatus, 0) << outcome.report;
        // "0,0" is ok; "1,16" is failed with EBUSY for every kind of hold.
        EXPECT_EQ(outcome.report, "let go=0,0\ndescriptor=1,16\ncopy=1,16\nmapping=1,16\n");
        EXPECT_EQ(testing::readFile(home / "let go.pdf"), pdf);
        for (const char* held : {"descriptor.pdf", "copy.pdf", "mapping.pdf"}) {
            EXPECT_FALSE(fs::exists(home / held)) << held;
        }
        // Removed so that the second pass begins with an empty home folder.
        fs::remove(home / "let go.pdf");
    }
}

// A document whose name says nothing of what it is may be written over, as a compromised worker would
// ask it, only while it is the very file read there, begins as a PDF and is replaced by one; a file the
// worker never read, the same name in another folder, one that only mentions the header, and a file
// that took the name's place between the save's start and its end stay as they were. (What a person
// meets of this, with links, folders and pipes put in the document's place, is the worker's test.)
TEST(FileBroker, ARawClientWritesOverADocumentItReadWhateverItsNameAndNothingElse) {
    testing::TempDir root;
    const fs::path home = root.path() / "home";
    const fs::path support = root.path() / "support";
    fs::create_directories(home / "Elsewhere");
    fs::create_directories(support / "ipc");
    const std::string pdf = testing::makePdf();
    const std::string saved = testing::makePdf({testing::TestPage{}, testing::TestPage{}});
    // Names without an extension, except scan.PDF, so that a save over them cannot be allowed by
    // its name.
    const std::map<std::string, std::string> before = {
        {"report", pdf},
        {"runnable", pdf},
        {"never read", pdf},
        {"Elsewhere/report", pdf},
        {"again", pdf},
        {"check", "#!/bin/sh\n# Tells a PDF by its %PDF- header.\ntrue\n"},
        {"mailed", std::string(600, 'x') + pdf},
        {"swapped", pdf},
        {"scan.PDF", pdf},
        {"attachment", pdf},
    };
    for (const auto& [name, bytes] : before) testing::writeFile(home / name, bytes);
    // 0755: a document with execute bits may still be written over once read, and loses them.
    fs::permissions(home / "runnable", fs::perms(0755), fs::perm_options::replace);

    const Descriptor channel = FileBroker::start(FileBroker::Policy{home, support, support / "ipc"});
    ASSERT_TRUE(channel);
    const int wire = channel.get();
    using Outcome = std::pair<std::uint32_t, std::uint32_t>;
    const Outcome allowed{wire::ok, 0};
    // The refusal a nameless save gets when it is not written over a document just read.
    const Outcome unnamed{wire::refusedPlace, static_cast<std::uint32_t>(Place::documentName)};
    // Builds a case action. With readFirst it first reads the file through the broker, returning
    // 97 if that read is refused.
    const auto save = [&](const char* name, const std::string& bytes, bool readFirst) {
        // name, bytes and readFirst are captured by value, since the action runs after this call
        // has returned.
        return [&, name, bytes, readFirst]() -> Outcome {
            if (readFirst &&
                wire::request(wire, wire::read, (home / name).string()).response.outcome != wire::ok)
                return {97, 0};
            return rawSave(wire, home / name, bytes);
        };
    };
    struct Case {
        std::string name;
        std::function<Outcome()> send;
        Outcome expected;
    };
    const std::vector<Case> cases = {
        {"write over a document read", save("report", saved, true), allowed},
        {"write over it once more, as it was saved", save("report", saved, false), allowed},
        {"write over a document that may be run, as on a FAT stick", save("runnable", saved, true), allowed},
        {"write over a document named .PDF read", save("scan.PDF", saved, true), allowed},
        {"write over it once more", save("scan.PDF", saved, false), allowed},
        {"write over a document read, its saved file failing to open at the save's end",
         [&]() -> Outcome {
             const OpeningsOfANewFileRefused refused(home / "attachment");
             return save("attachment", saved, true)();
         },
         allowed},
        {"write over it once more, as it was saved", save("attachment", saved, false), allowed},
        {"write over a document never read", save("never read", saved, false), unnamed},
        {"write over the name read, in another folder", save("Elsewhere/report", saved, false), unnamed},
        {"write a script over a document read", save("again", "#!/bin/sh\n# %PDF-1.7\nplanted\n", true),
         Outcome{wire::refusedPlace, static_cast<std::uint32_t>(Place::notDocument)}},
        {"write over a script that mentions the header, read", save("check", saved, true), unnamed},
        {"write over a document a mailer put text ahead of, read", save("mailed", saved, true), unnamed},
        {"write over a document read that another file takes the place of before the end",
         [&]() -> Outcome {
             // Read so that the broker knows the file at this name.
             wire::request(wire, wire::read, (home / "swapped").string());
             wire::Answer begun = wire::request(wire, wire::beginReplace, (home / "swapped").string(), 0666);
             if (begun.response.outcome != wire::ok || !begun.fd) return {begun.response.outcome, 0};
             testing::writeAll(begun.fd.get(), saved);
             begun.fd.reset();
             // Made before the old one goes, so that it is surely another file.
             testing::writeFile(home / "swapped in", pdf);
             // The rename puts another file at the name between beginReplace and commitReplace.
             fs::rename(home / "swapped in", home / "swapped");
             const wire::Answer done = wire::request(wire, wire::commitReplace, "", 0, begun.response.handle);
             // The place is returned because this refusal comes as refusedPlace with documentName.
             return {done.response.outcome, done.response.place};
         },
         unnamed},
    };
    for (const Case& c : cases) EXPECT_EQ(c.send(), c.expected) << c.name;

    // What was allowed holds the new bytes, without an execute bit; all else is as it was.
    for (const auto& [name, bytes] : before) {
        // Only these four were allowed; every other file must keep its bytes from before.
        const bool written =
            name == "report" || name == "runnable" || name == "scan.PDF" || name == "attachment";
        EXPECT_EQ(testing::readFile(home / name), written ? saved : bytes) << name;
        if (written) {
            EXPECT_EQ(fs::status(home / name).permissions() & fs::perms(0111), fs::perms::none) << name;
        }
    }
    // No temporary copy is left in home after any of the saves or refusals.
    for (const auto& entry : fs::directory_iterator(home))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".kivo-tmp")) << entry.path();
}

// The home folder and the support folder reached by a second path, a bind mount, are the same
// places: the home folder's hidden folders stay closed, and so does the support folder, and a bind
// mount of a software folder stays closed to saves. What lies in the open beside them stays open.
TEST(FileBroker, ASecondPathToAClosedPlaceIsJudgedAsTheFirst) {
    testing::TempDir root;
    const fs::path home = root.path() / "home";
    const fs::path support = root.path() / "support";
    // Empty folders that the child bind-mounts home, the support folder and /usr onto.
    const fs::path alias = root.path() / "alias";
    const fs::path supportAlias = root.path() / "support-alias";
    const fs::path softwareAlias = root.path() / "software-alias";
    const std::string pdf = testing::makePdf();
    fs::create_directories(home / ".secret");
    fs::create_directories(home / "Documents");
    fs::create_directories(support / "ipc");
    fs::create_directories(support / "recovery");
    for (const fs::path& folder : {alias, supportAlias, softwareAlias}) fs::create_directories(folder);
    testing::writeFile(home / ".secret" / "kept.pdf", pdf);
    testing::writeFile(home / ".hidden.pdf", pdf);
    testing::writeFile(home / "Documents" / "open.pdf", pdf);
    testing::writeFile(support / "recovery" / "checkpoint.pdf", pdf);
    // Should a fault let that save through, the file goes with the test rather than staying in /usr.
    const fs::path probe = "kivo-pdf-broker-probe-" + std::to_string(::getpid()) + ".pdf";
    // Stores its own path by value, since "/usr" / probe is a temporary.
    const struct RemovedAtEnd {
        fs::path path;
        ~RemovedAtEnd() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } probeRemoved{"/usr" / probe};

    const auto outcome = testing::inChild([&](int report) {
        // A mount namespace of the child's own: its mounts go with it.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return 77;
        // Exit status 77 marks that the mounts could not be made here, and the parent then skips
        // the test.
        if (::mount(home.c_str(), alias.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(support.c_str(), supportAlias.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount("/usr", softwareAlias.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return 77;
        // Started after the mounts, so the broker sees the aliases made in this child's namespace.
        const Descriptor channel = FileBroker::start(FileBroker::Policy{home, support, support / "ipc"});
        if (!channel) return 2;
        std::ostringstream lines;
        // Outcome and place as "n/n"; "0/0" is allowed.
        const auto read = [&](const fs::path& path) {
            const wire::Answer answer = wire::request(channel.get(), wire::read, path.string());
            return std::to_string(answer.response.outcome) + "/" + std::to_string(answer.response.place);
        };
        const auto save = [&](const fs::path& path) {
            const auto [done, place] = rawSave(channel.get(), path, pdf);
            return std::to_string(done) + "/" + std::to_string(place);
        };
        lines << "read in the open through the second path=" << read(alias / "Documents" / "open.pdf") << '\n'
              << "read in a hidden folder through the second path=" << read(alias / ".secret" / "kept.pdf")
              << '\n'
              << "read a hidden file through the second path=" << read(alias / ".hidden.pdf") << '\n'
              << "read in the support folder through the second path="
              << read(supportAlias / "recovery" / "checkpoint.pdf") << '\n'
              << "save in the open through the second path=" << save(alias / "Documents" / "saved.pdf")
              << '\n'
              << "save in the support folder through the second path="
              << save(supportAlias / "recovery" / "planted.pdf") << '\n'
              << "save where software lives through the second path=" << save(softwareAlias / probe) << '\n'
              << "read in the open after=" << read(alias / "Documents" / "open.pdf") << '\n';
        testing::writeAll(report, lines.str());
        return 0;
    });
    // Without a mount namespace of its own, the second paths cannot be made, so the test is
    // skipped.
    if (outcome.exitStatus == 77) GTEST_SKIP() << "no mount namespace of its own can be made here";
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.report;
    std::map<std::string, std::string> results;
    std::istringstream lines(outcome.report);
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find('=');
        results[line.substr(0, at)] = line.substr(at + 1);
    }
    // For example, refusedPlace (2) with the Place's number as "2/n".
    const auto refused = [](Place place) {
        return std::to_string(wire::refusedPlace) + "/" + std::to_string(static_cast<int>(place));
    };
    const std::string allowed = "0/0";
    const std::map<std::string, std::string> expected = {
        {"read in the open through the second path", allowed},
        {"read in a hidden folder through the second path", refused(Place::hiddenInHome)},
        {"read a hidden file through the second path", refused(Place::hiddenFileInHome)},
        {"read in the support folder through the second path", refused(Place::ownFiles)},
        {"save in the open through the second path", allowed},
        {"save in the support folder through the second path", refused(Place::ownFiles)},
        {"save where software lives through the second path", refused(Place::software)},
        {"read in the open after", allowed},
    };
    EXPECT_EQ(results, expected);
    // The save through the alias landed in the real Documents folder.
    EXPECT_EQ(testing::readFile(home / "Documents" / "saved.pdf"), pdf);
    EXPECT_FALSE(fs::exists(support / "recovery" / "planted.pdf"));
    // Checked at its real path, since the child's bind mount has ended with it.
    EXPECT_FALSE(fs::exists("/usr" / probe));
}

// A broker killed between a save's hidden copy and its rename leaves the copy beside the document;
// the next save into that folder, through a new broker, removes it and puts its own bytes in place.
TEST(FileBroker, ACopyLeftByAKilledBrokerIsRemovedByTheNextSave) {
    // Forked twice, a broker is nobody's child; with this process a subreaper, it is this one's.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // The policy's support and IPC folders sit beside home under the temporary root.
    testing::TempDir root;
    const fs::path home = root.path() / "home";
    fs::create_directories(home);
    fs::create_directories(root.path() / "support" / "ipc");
    const FileBroker::Policy policy{home, root.path() / "support", root.path() / "support" / "ipc"};
    const std::string pdf = testing::makePdf();
    testing::writeFile(home / "doc.pdf", pdf);
    // Names of the copies in home by their suffix; only the top of home is listed.
    const auto copies = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(home)) {
            if (entry.path().filename().string().ends_with(".kivo-tmp"))
                names.push_back(entry.path().filename());
        }
        return names;
    };
    // Right after start exactly one child is expected, the broker.
    const auto children = [] { return testing::childrenNamed(); };

    Descriptor first = FileBroker::start(policy);
    ASSERT_TRUE(first);
    const std::vector<pid_t> brokers = children();
    ASSERT_EQ(brokers.size(), 1u);
    {
        // Begun and written but never committed; at the end of this scope begun and its descriptor
        // are gone.
        wire::Answer begun =
            wire::request(first.get(), wire::beginReplace, (home / "doc.pdf").string(), 0644);
        ASSERT_EQ(begun.response.outcome, wire::ok);
        testing::writeAll(begun.fd.get(), "%PDF-1.7 cut short");
    }
    // SIGKILL leaves the broker no chance to remove its copy; as subreaper this process can wait
    // for it.
    ASSERT_EQ(::kill(brokers[0], SIGKILL), 0);
    ASSERT_EQ(::waitpid(brokers[0], nullptr, 0), brokers[0]);
    // The first channel is closed only after the broker is gone.
    first.reset();
    // The copy stays beside the document, and the document keeps its old bytes.
    EXPECT_EQ(copies().size(), 1u);
    EXPECT_EQ(testing::readFile(home / "doc.pdf"), pdf);

    // A new broker with the same policy, knowing nothing of the first one's save.
    Descriptor next = FileBroker::start(policy);
    ASSERT_TRUE(next);
    const std::string saved = testing::makePdf({testing::TestPage{}, testing::TestPage{}});
    wire::Answer begun = wire::request(next.get(), wire::beginReplace, (home / "doc.pdf").string(), 0644);
    ASSERT_EQ(begun.response.outcome, wire::ok);
    testing::writeAll(begun.fd.get(), saved);
    begun.fd.reset();  // written, and closed before the commit as the worker's client does
    EXPECT_EQ(wire::request(next.get(), wire::commitReplace, "", 0, begun.response.handle).response.outcome,
              wire::ok);
    // The second save removed the copy left by the first broker, and its own copy is gone too.
    EXPECT_EQ(copies(), std::vector<std::string>{});
    EXPECT_EQ(testing::readFile(home / "doc.pdf"), saved);
    next.reset();  // the broker ends with its channel
    // Reaps the brokers once their channels are closed.
    for (const pid_t broker : children()) ::waitpid(broker, nullptr, 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace kivo
