#pragma once

// A page drawn to PNG files: whole, or in tiles of the page laid out at one scale, each rendered with a
// margin so that what crosses a tile's edge (anti-aliasing, a stroke) matches the neighbouring tile.
// The page's form fields are drawn by the form-fill environment it was opened in. Each PNG compresses
// on PngWriter's pool while the next tile renders; the caller finishes the batch, with or without the
// PDFium lock. Every call runs with PdfiumRuntime::lock() held.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/page_tiles.hpp"
#include "session/open_page.hpp"

namespace kivo {

namespace PngWriter {
class Batch;
}

namespace PageRender {

struct PixelSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

// Renders each tile of the page at `scale` to its own PNG, started in `writes`, making each tile's
// folder, and answers the page's pixel size at that scale. Fails with `invalidArgument` for a tile
// without a path or off the page (tiles before it are started), `renderFailed` as draw does, or a
// filesystem_error when a folder cannot be made.
PixelSize tiles(const OpenPage& page, double scale, const std::vector<RenderTile>& tiles, bool annotations,
                PngWriter::Batch& writes);
// The same with a batch of its own: every file is complete on return, and a file that cannot be
// written fails the call once every other tile is.
PixelSize tiles(const OpenPage& page, double scale, const std::vector<RenderTile>& tiles, bool annotations);
// Renders `region` of the page laid out at the grid's size and starts its PNG at `to` in `writes`,
// making its folder. Fails with `renderFailed` (a file that cannot be created or written only when the
// batch finishes), or a filesystem_error when the folder cannot be made.
void draw(const OpenPage& page, const RenderTile& region, const TileGrid& grid, bool annotations,
          const std::filesystem::path& to, PngWriter::Batch& writes);

}  // namespace PageRender

}  // namespace kivo
