/*
 * Checks the base64 encoder and RenderedPage::read, which reads a rendered page from the worker's
 * render folder. Base64 is checked against known vectors and a buffer of several megabytes for
 * length, absent line breaks and the padded tail. In every case tested, read returns the file's
 * bytes only for a regular file named with a lowercase .png that starts with the PNG signature,
 * lies directly inside the render folder and is reached through no link. That folder must also be
 * the current user's, owner-only and not itself a link; every other case yields nullopt. The
 * fixture points the support folder variable at a temp dir and unsets the runtime folder, so the
 * render folder lies inside the temp dir; makeRenderFolder then builds it owner-only before any
 * file is planted.
 */
#include "mcp/rendered_page.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/ipc_paths.hpp"
#include "mcp_test_support.hpp"

namespace kivo {
namespace {

using mcptest::ScopedEnv;
using mcptest::TempDir;
using mcptest::writeFile;
namespace fs = std::filesystem;

// The vectors leave 0, 1 and 2 bytes over after the last full group of three, giving no padding,
// "==" and "="; the last vector holds a NUL byte, so its string is built with an explicit length.
TEST(Base64, KnownVectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    // The streamed text names the vector that failed.
    for (const auto& [plain, encoded] : cases) EXPECT_EQ(base64Encode(plain), encoded) << encoded;
    // 3*1024*1024 + 5 = 3145733 bytes, which is 1048577 groups of three plus 2 bytes over, so the
    // tail is padded with one '='.
    std::string bytes(3 * 1024 * 1024 + 5, '\0');
    // i * 7 truncated to char cycles through every byte value, so high bytes are encoded as well
    // as ASCII.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    const auto long64 = base64Encode(bytes);
    // Four characters per started group of three: (n + 2) / 3 * 4, e.g. n = 5 gives 8.
    EXPECT_EQ(long64.size(), (bytes.size() + 2) / 3 * 4);
    EXPECT_EQ(long64.find('\n'), std::string::npos);
    // The 2 bytes over form the last group alone, so encoding them by themselves must equal the
    // last four characters of the whole.
    EXPECT_EQ(long64.substr(long64.size() - 4), base64Encode(bytes.substr(bytes.size() - 2)));
}

// 15 bytes: the 8-byte PNG signature followed by filler, the content that passes read's signature
// check.
const std::string png("\x89PNG\r\n\x1a\nPNGDATA", 15);

// The render folder as the worker makes it: this user's, owner-only.
fs::path makeRenderFolder(const fs::path& support) {
    // renderFolderIn gives the render folder's path under the given support folder.
    const fs::path folder = testing::renderFolderIn(support);
    fs::create_directories(folder);
    // replace sets exactly rwx for the owner and clears any group or other bits the umask left,
    // since read refuses a folder open to others.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    return folder;
}

// A support folder of the test's own, with no runtime folder, so that the worker renders in it.
class RenderedPageTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so temp exists before its path is put into the
    // support variable.
    TempDir temp;
    ScopedEnv support{"KIVO_PDF_SUPPORT_DIR", temp.path().string()};
    ScopedEnv runtime{"XDG_RUNTIME_DIR", std::nullopt};
};

TEST(RenderedPage, FolderIsTheOneTheWorkerUses) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv tmp("TMPDIR", "/var/tmp/x");
    // With the runtime folder unset and TMPDIR set, folder() must make the same choice as
    // IPCPaths::renderDirectory().
    EXPECT_EQ(RenderedPage::folder(), IPCPaths::renderDirectory());
}

// Only a regular PNG file directly inside the render folder is ever read.
TEST_F(RenderedPageTest, OnlySafePathsAreRead) {
    const fs::path folder = makeRenderFolder(temp.path());
    fs::create_directories(folder / "sub");
    const fs::path outside = temp.path() / "secret.png";
    writeFile(outside, png);
    writeFile(folder / "page.png", png);
    writeFile(folder / "page.txt", png);
    writeFile(folder / "plain.png", "not an image");
    writeFile(folder / "sub" / "nested.png", png);
    writeFile(folder / "page.PNG", png);
    // Three links: one to a file outside, one to a system file, and one to a file inside the
    // folder.
    fs::create_symlink(outside, folder / "escape.png");
    fs::create_symlink("/etc/passwd", folder / "passwd.png");
    fs::create_symlink(folder / "page.png", folder / "alias.png");
    fs::create_directory(folder / "dir.png");
    // A FIFO named .png, which must be refused as not a regular file.
    ASSERT_EQ(::mkfifo((folder / "pipe.png").c_str(), 0600), 0);

    // sub/../page.png is still accepted, so a path that comes back into the folder counts. A
    // relative path, the empty string, the folder itself, an uppercase extension and a nested file
    // are all refused.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {(folder / "page.png").string(), png},
        {(folder / "sub" / ".." / "page.png").string(), png},
        {(folder / "alias.png").string(), std::nullopt},  // no link at all, even one that stays inside
        {(folder / "plain.png").string(), std::nullopt},  // no PNG signature
        {outside.string(), std::nullopt},
        {"/etc/passwd", std::nullopt},
        {(folder / "escape.png").string(), std::nullopt},
        {(folder / "passwd.png").string(), std::nullopt},
        {(folder / "page.txt").string(), std::nullopt},
        {(folder / "page.PNG").string(), std::nullopt},
        {(folder / "sub" / "nested.png").string(), std::nullopt},
        {(folder / "missing.png").string(), std::nullopt},
        {(folder / "dir.png").string(), std::nullopt},
        {(folder / "pipe.png").string(), std::nullopt},
        {folder.string(), std::nullopt},
        {"kivo-pdf-render/page.png", std::nullopt},
        {"", std::nullopt},
    };
    // The streamed path names the case that failed.
    for (const auto& [path, expected] : cases) EXPECT_EQ(RenderedPage::read(path), expected) << path;
}

TEST(RenderedPage, ASupportFolderReachedThroughALinkStillCounts) {
    TempDir temp;
    const fs::path folder = makeRenderFolder(temp.path() / "real");
    fs::create_directory_symlink(temp.path() / "real", temp.path() / "link");
    writeFile(folder / "p.png", png);
    ScopedEnv support("KIVO_PDF_SUPPORT_DIR", (temp.path() / "link").string());
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    // Both the path through the link and the real path read, so a link above the render folder
    // does not count against it; only the render folder itself must not be a link.
    EXPECT_EQ(RenderedPage::read((testing::renderFolderIn(temp.path() / "link") / "p.png").string()), png);
    EXPECT_EQ(RenderedPage::read((folder / "p.png").string()), png);
}

// A worker taken over could swap its render folder for a link to a folder of the user's that the
// worker itself may not read, and have the connector attach what lies there.
TEST_F(RenderedPageTest, ARenderFolderThatIsNotPrivateOrIsALinkReadsNothing) {
    // The render folder is not made here; each case below builds it in its own way.
    const fs::path folder = testing::renderFolderIn(temp.path());
    const fs::path thumbnails = temp.path() / "thumbnails";
    fs::create_directory(thumbnails);
    // The link target is private to this user, so only the link itself can be the reason for
    // refusing it.
    fs::permissions(thumbnails, fs::perms::owner_all, fs::perm_options::replace);
    writeFile(thumbnails / "p.png", png);

    // A folder of the worker's own opened to others by `opened`; none: a link to another private folder.
    const struct {
        const char* name;
        std::optional<fs::perms> opened;
    } cases[] = {
        {"a link to another private folder", std::nullopt},
        {"group readable", fs::perms::group_read | fs::perms::group_exec},
        {"open to others", fs::perms::others_exec},
    };
    for (const auto& c : cases) {
        // Each case starts from no render folder at all, whether the one before left a link or a
        // real folder.
        if (fs::is_symlink(folder)) fs::remove(folder);
        fs::remove_all(folder);
        if (c.opened) {
            makeRenderFolder(temp.path());
            // add keeps owner_all and opens only the case's extra bits.
            fs::permissions(folder, *c.opened, fs::perm_options::add);
            writeFile(folder / "p.png", png);
        } else {
            // Through this link, folder / p.png resolves to the private thumbnails file.
            fs::create_directory_symlink(thumbnails, folder);
        }
        EXPECT_EQ(RenderedPage::read((folder / "p.png").string()), std::nullopt) << c.name;
    }
}

TEST_F(RenderedPageTest, FolderOfAnotherUserIsNotTrusted) {
    // Handing the folder to another uid needs root, so the test skips otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "needs to hand the folder to another user";
    const fs::path folder = makeRenderFolder(temp.path());
    writeFile(folder / "p.png", png);
    // The file reads before the owner changes, so the nullopt that follows is due to ownership
    // alone.
    ASSERT_EQ(RenderedPage::read((folder / "p.png").string()), png);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_EQ(RenderedPage::read((folder / "p.png").string()), std::nullopt);
}

TEST_F(RenderedPageTest, MissingFolderReadsNothing) {
    // No render folder is made, so a PNG lying directly in the support folder must not be read.
    writeFile(temp.path() / "p.png", png);
    EXPECT_EQ(RenderedPage::read((temp.path() / "p.png").string()), std::nullopt);
}

}  // namespace
}  // namespace kivo
