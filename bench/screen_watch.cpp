// Watches a rectangle of an X screen as a person would, for compare_viewers.sh: reads it back about every
// 8 ms and prints a line each time its pixels change, so a script can tell when a page first showed, how
// many distinct frames a held key painted and when the picture settled. Optionally starts a program first
// (its start is the first line), so start-up is timed from the moment the process was made.
// With --screen it watches the whole screen as well, so a script can tell when everything a viewer
// changes (its page, its lists, its status line) has settled; the screen is then read through shared
// memory where the X server allows it, as a socket copy of a whole screen takes longer than the poll.
// Times are CLOCK_REALTIME milliseconds, the clock `date +%s%3N` reads, so the script's own key presses
// line up with them.
// usage: screen_watch [--screen] X Y WIDTH HEIGHT SECONDS [program arguments...]
// prints: "start MS PID" (with a program), then "frame MS HASH" per change of the rectangle and, with
// --screen, "screen MS HASH" per change of the screen, then "end MS HASH" (of the rectangle)

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

extern char** environ;

namespace {

constexpr long pollNanoseconds = 8'000'000;

long long nowMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// FNV-1a over the rows of a rectangle of `image`: two frames with the same hash are taken to be the same
// picture.
std::uint64_t hashOf(const XImage* image, int left, int top, int width, int height) {
    std::uint64_t hash = 1469598103934665603ull;
    const int pixelBytes = image->bits_per_pixel / 8;
    for (int y = top; y < top + height; ++y) {
        const auto* row = reinterpret_cast<const unsigned char*>(image->data) +
                          static_cast<std::ptrdiff_t>(y) * image->bytes_per_line + left * pixelBytes;
        for (int i = 0; i < width * pixelBytes; ++i) {
            hash ^= row[i];
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

std::uint64_t hashOf(const XImage* image) { return hashOf(image, 0, 0, image->width, image->height); }

// The whole screen eight bytes at a step, fast enough to leave the poll its 8 ms.
std::uint64_t screenHashOf(const XImage* image) {
    std::uint64_t hash = 1469598103934665603ull;
    const std::size_t rowBytes = static_cast<std::size_t>(image->width) * image->bits_per_pixel / 8;
    for (int y = 0; y < image->height; ++y) {
        const char* row = image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line;
        for (std::size_t i = 0; i + 8 <= rowBytes; i += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, row + i, 8);
            hash = (hash ^ word) * 1099511628211ull;
            hash ^= hash >> 29;
        }
    }
    return hash;
}

// The whole screen read back, through a shared memory segment when the server has the extension.
class ScreenReader {
public:
    ScreenReader(Display* display, Window root) : display_(display), root_(root) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, root, &attributes);
        width_ = attributes.width;
        height_ = attributes.height;
        attached_ = XShmQueryExtension(display) && attach();
        if (!attached_) drop();
    }
    ~ScreenReader() {
        if (attached_) XShmDetach(display_, &segment_);
        drop();
    }
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    // The screen now, owned by the reader; nullptr when it could not be read.
    const XImage* read() {
        if (attached_) return XShmGetImage(display_, root_, image_, 0, 0, AllPlanes) ? image_ : nullptr;
        if (copy_ != nullptr) XDestroyImage(copy_);
        copy_ = XGetImage(display_, root_, 0, 0, width_, height_, AllPlanes, ZPixmap);
        return copy_;
    }

private:
    bool attach() {
        const int screen = DefaultScreen(display_);
        image_ = XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen),
                                 ZPixmap, nullptr, &segment_, width_, height_);
        if (image_ == nullptr) return false;
        segment_.shmid = ::shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * height_,
                                  IPC_CREAT | 0600);
        if (segment_.shmid < 0) return false;
        void* memory = ::shmat(segment_.shmid, nullptr, 0);
        // Marked for removal at once, so that no segment outlives the process however it ends.
        ::shmctl(segment_.shmid, IPC_RMID, nullptr);
        if (memory == reinterpret_cast<void*>(-1)) return false;
        segment_.shmaddr = image_->data = static_cast<char*>(memory);
        segment_.readOnly = False;
        if (!XShmAttach(display_, &segment_)) return false;
        XSync(display_, False);
        return true;
    }

    void drop() {
        if (copy_ != nullptr) XDestroyImage(copy_);
        copy_ = nullptr;
        if (image_ == nullptr) return;
        if (image_->data != nullptr) ::shmdt(image_->data);
        image_->data = nullptr;
        XDestroyImage(image_);
        image_ = nullptr;
    }

    Display* display_;
    Window root_;
    unsigned width_ = 0;
    unsigned height_ = 0;
    XShmSegmentInfo segment_{};
    XImage* image_ = nullptr;
    XImage* copy_ = nullptr;
    bool attached_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    const bool wholeScreen = argc > 1 && std::strcmp(argv[1], "--screen") == 0;
    if (wholeScreen) {
        --argc;
        ++argv;
    }
    if (argc < 6) {
        std::fprintf(stderr,
                     "usage: screen_watch [--screen] X Y WIDTH HEIGHT SECONDS [program arguments...]\n");
        return 2;
    }
    const int x = std::atoi(argv[1]);
    const int y = std::atoi(argv[2]);
    const auto width = static_cast<unsigned>(std::atoi(argv[3]));
    const auto height = static_cast<unsigned>(std::atoi(argv[4]));
    const double seconds = std::atof(argv[5]);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "screen_watch: no X display\n");
        return 2;
    }
    const Window root = DefaultRootWindow(display);
    // Nothing repaints the bare root: what the last program left there would pass for its successor's frames.
    XSetWindowBackground(display, root, BlackPixel(display, DefaultScreen(display)));
    XClearWindow(display, root);
    XSync(display, False);

    pid_t child = 0;
    if (argc > 6) {
        const long long started = nowMilliseconds();
        if (posix_spawnp(&child, argv[6], nullptr, nullptr, argv + 6, environ) != 0) {
            std::fprintf(stderr, "screen_watch: cannot start %s\n", argv[6]);
            return 2;
        }
        std::printf("start %lld %d\n", started, static_cast<int>(child));
        std::fflush(stdout);
    }
    std::optional<ScreenReader> screen;
    if (wholeScreen) screen.emplace(display, root);
    const long long until = nowMilliseconds() + static_cast<long long>(seconds * 1000);
    std::uint64_t last = 0;
    std::uint64_t lastScreen = 0;
    bool first = true;
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    while (nowMilliseconds() < until) {
        std::optional<std::uint64_t> hash;
        if (screen) {
            const XImage* image = screen->read();
            if (image != nullptr && x >= 0 && y >= 0 && x + static_cast<int>(width) <= image->width &&
                y + static_cast<int>(height) <= image->height) {
                hash = hashOf(image, x, y, static_cast<int>(width), static_cast<int>(height));
                const std::uint64_t whole = screenHashOf(image);
                if (first || whole != lastScreen)
                    std::printf("screen %lld %016llx\n", nowMilliseconds(),
                                static_cast<unsigned long long>(whole));
                lastScreen = whole;
            }
        } else if (XImage* image = XGetImage(display, root, x, y, width, height, AllPlanes, ZPixmap)) {
            hash = hashOf(image);
            XDestroyImage(image);
        }
        if (hash) {
            if (first || *hash != last)
                std::printf("frame %lld %016llx\n", nowMilliseconds(),
                            static_cast<unsigned long long>(*hash));
            first = false;
            last = *hash;
        }
        next.tv_nsec += pollNanoseconds;
        if (next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec -= 1'000'000'000;
            ++next.tv_sec;
        }
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    std::printf("end %lld %016llx\n", nowMilliseconds(), static_cast<unsigned long long>(last));
    std::fflush(stdout);
    screen.reset();
    XCloseDisplay(display);
    return 0;
}
