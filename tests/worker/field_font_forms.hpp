#pragma once

// Forms whose text field is drawn in an embedded subset font that lacks letters, made with HarfBuzz from a
// face Debian installs, as many real forms carry one.

#include <hb.h>

#include <memory>
#include <string>
#include <string_view>

namespace kivo::testing {

inline constexpr const char* faceFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

using Face = std::unique_ptr<hb_face_t, decltype(&hb_face_destroy)>;

Face faceOf(const std::string& bytes);

// A one-page form whose text field "name" (holding "KRTFD", the letters every font made here has) is drawn
// in a composite font over the face's glyphs, its codes their numbers, mapping those of `letters` to text.
std::string compositeForm(hb_face_t* face, std::string_view letters);

// The same form with a simple TrueType font in WinAnsiEncoding whose program holds the glyphs of `letters`
// only.
std::string simpleForm(hb_face_t* face, std::string_view letters);

}  // namespace kivo::testing
