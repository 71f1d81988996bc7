#pragma once

// A font file of the system's own, read whole: faces come only from folders no user but the
// administrator may write, so that nobody can put other bytes in a face's place.

#include <filesystem>
#include <optional>
#include <string>

namespace kivo::SystemFontFile {

// The file at `path` when it and every folder above it belong to root and nobody else may write
// them, the file a regular file (no link) of at most pdfium::mostFaceBytes; nothing otherwise, or when
// it cannot be read whole.
std::optional<std::string> read(const std::filesystem::path& path);

}  // namespace kivo::SystemFontFile
