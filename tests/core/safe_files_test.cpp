#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/safe_files.hpp"
#include "test_pdfs.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// Another user who opens the new file while it is being written keeps reading it afterwards, so
// it must never be more open than the file it replaces, whatever the umask lets through.
TEST(SafeFiles, TheNewFileIsNeverMoreOpenThanTheOneItReplaces) {
    const testing::TempDir dir;
    const fs::path destination = dir.path() / "private.pdf";
    testing::writeFile(destination, "old");
    fs::permissions(destination, fs::perms::owner_read | fs::perms::owner_write);
    const mode_t umask = ::umask(022);
    mode_t whileWriting = 0;
    SafeFiles::replaceFile(destination, [&](int fd) {
        struct stat status {};
        if (::fstat(fd, &status) == 0) whileWriting = status.st_mode & 0777;
    });
    ::umask(umask);
    EXPECT_EQ(whileWriting, 0600u);
    EXPECT_EQ(fs::status(destination).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
}

// A save removes the hidden copies a save killed before its rename left in the folder, and only
// those: one a running save still holds (locked) stays, as do a link, a folder and names that are
// not quite ours. Its own copy never lingers.
TEST(SafeFiles, ASaveRemovesOnlyTheCopiesNoWriterHoldsAnyMore) {
    const testing::TempDir dir;
    const fs::path destination = dir.path() / "doc.pdf";
    testing::writeFile(destination, "%PDF-1.7 old");
    testing::writeFile(dir.path() / "kept.pdf", "%PDF-1.7 kept");
    // A save under way elsewhere: its copy is open and locked.
    std::optional<SafeFiles::Replacement> running;
    running.emplace(dir.path() / "kept.pdf", SafeFiles::ReplaceOptions{});
    const std::vector<std::string> left = {".doc.pdf.0123ABCD-4567.kivo-tmp",
                                           ".other.pdf.89abcdef-0123.kivo-tmp"};
    for (const std::string& name : left) testing::writeFile(dir.path() / name, "cut short");
    const std::vector<std::string> kept = {
        ".doc.pdf.0123ABCD-4567.kivo-tmp.pdf",  // not our ending
        ".doc.pdf.0123ABCD_4567.kivo-tmp",      // not our random part
        "doc.pdf.0123ABCD-4567.kivo-tmp",       // not hidden
        ".0123ABCD-4567.kivo-tmp",              // no name of a file
    };
    for (const std::string& name : kept) testing::writeFile(dir.path() / name, "not ours");
    const fs::path link = dir.path() / ".kept.pdf.FEDCBA98-7654.kivo-tmp";
    fs::create_symlink(dir.path() / "kept.pdf", link);
    fs::create_directory(dir.path() / ".doc.pdf.11112222-3333.kivo-tmp");

    const auto listed = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    std::vector<std::string> expected = listed();
    ASSERT_EQ(expected.size(), left.size() + kept.size() + 5);  // with the running save's copy
    std::erase_if(expected, [&](const std::string& name) {
        return std::find(left.begin(), left.end(), name) != left.end();
    });

    SafeFiles::replaceFile(destination, [](int fd) { EXPECT_EQ(::write(fd, "%PDF-1.7 new", 12), 12); });

    EXPECT_EQ(listed(), expected);
    EXPECT_EQ(testing::readFile(destination), "%PDF-1.7 new");
    EXPECT_EQ(testing::readFile(dir.path() / "kept.pdf"), "%PDF-1.7 kept");
    running.reset();
}

}  // namespace
}  // namespace kivo

namespace kivo {
namespace {

// A ".." is taken back along the folders the walk came through, not to the kernel's parent of
// where it stands: a folder moved while it is walked must not lead the walk, and the path it
// judged, apart. The judge moves the folder the moment the walk enters it.
TEST(SafeFilesReach, ADotDotAfterAFolderMovesGoesBackTheWayItCame) {
    testing::TempDir dir;
    const fs::path top = dir.path() / "top";
    fs::create_directories(top / "a" / "b" / "c");
    testing::writeFile(top / "a" / "name.txt", "judged");
    testing::writeFile(dir.path() / "name.txt", "elsewhere");
    bool moved = false;
    int entered = 0;
    std::vector<fs::path> judged;
    const SafeFiles::FolderJudge judge = [&](const fs::path& folder, bool, int) {
        judged.push_back(folder);
        // The walk to the name's folder comes last; the one before only looks for links.
        if (folder == top / "a" / "b" / "c" && ++entered == 2) {
            fs::rename(top / "a" / "b" / "c", top / "c");
            moved = true;
        }
    };
    const SafeFiles::Reached reached =
        SafeFiles::reach(top / "a" / "b" / "c" / ".." / ".." / "name.txt", false, false, judge);
    ASSERT_TRUE(moved);
    EXPECT_EQ(reached.realFolder, top / "a");
    EXPECT_EQ(judged.back(), top / "a");
    const SafeFiles::ReadableFile file = SafeFiles::openReached(reached);
    ASSERT_TRUE(file.fd);
    char text[16] = {};
    ASSERT_GT(::read(file.fd.get(), text, sizeof text - 1), 0);
    EXPECT_STREQ(text, "judged");
}

}  // namespace
}  // namespace kivo
