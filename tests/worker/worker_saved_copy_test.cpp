// Every saved copy holds what its file held, as other readers read it. Over every sample and reproducer
// document, and damaged files made here (a wrong stream length, shifted cross-reference offsets, objects
// numbered past the trailer's /Size, annotations and widgets without appearances, whole numbers past 32
// bits, fonts a page names but does not carry), the worker opens the file and saves a copy with no edit and a
// copy after a highlight in a corner of page 1; poppler and qpdf then read each page's words, drawing,
// annotations, fields and rotation, the catalog's keys and the long whole numbers, in the copies as in the
// original, and find a copy of a sound file sound. Pages that take what they show from a node of the page
// tree are read so after every page operation.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

#include "decoded_png.hpp"
#include "field_font_forms.hpp"
#include "session/pdf_objects.hpp"
#include "worker_tests.hpp"

namespace kivo {
namespace {

// Files whose copies still lose something, for another reason than how a document is bound and saved:
// each with the checks it fails. Exact: a file listed here that passes a listed check fails the test, so
// the list shrinks as each is mended.
const std::map<std::string, std::set<std::string>> knownFailures = {
    // The text box is written back as the file held it, but the form PDFium made for drawing it stays in
    // the catalog of a file that had none.
    {"freetext-without-appearance.pdf", {"copy catalog", "edited copy catalog"}},
    // Poppler does not decrypt this file (its security handler, 4 of revision 4, is one poppler lacks) and
    // draws the encrypted bytes as they are; the copies PDFium encrypts with AES it decrypts and draws.
    {"password-Hello-refused.pdf", {"copy drawing", "edited copy drawing"}},
    // A content stream whose /Length ends early: poppler reads it on to "endstream", PDFium (whose
    // reading is the one kept) to its /Length, so the copy holds what PDFium read, and the worker draws it.
    {"undo-reads-other-page-text.pdf",
     {"copy drawing", "copy words", "edited copy drawing", "edited copy words", "worker drawing"}},
};

// Files left out, and why. Exact as well: a file left out for another reason, or checked, fails the test.
const std::map<std::string, std::string> leftOut = {
    // Nothing to compare with: poppler takes no password this long, qpdf cannot read these.
    {"aes256-password-130-chars.pdf", "pdfinfo cannot read it"},
    {"edited-state-unreadable.pdf", "qpdf cannot read it"},
    {"page-tree-loop.pdf", "qpdf cannot read it"},
    // qpdf writes its names' bytes into its JSON as they are, which are no UTF-8.
    {"chinese-font-not-embedded.pdf", "qpdf cannot read it"},
    // Refused with a sentence, as it must be.
    {"pages-sharing-one-annotation-list.pdf", "not opened: resource_limit"},
};

// Not even tried, as it holds a reader for over a minute: pdfinfo walks its field tree for that long.
const std::set<std::string> notTried = {"field-tree-repeated-kids.pdf"};

// Passwords of the samples that have one; any other encrypted file is left out.
const std::map<std::string, std::string> passwords = {
    {"libreoffice-writer-password.pdf", "openpassword"},
    {"password-Hello-refused.pdf", "Hello"},
    {"aes256-password-130-chars.pdf",
     "qwertyuiopasdfghjklzxcvbnmqwertyuiopasdfghjklzxcvbnmqwertyuiopasdfghjklzxcvbnm"
     "qwertyuiopasdfghjklzxcvbnmqwertyuiopasdfghjklzxcvbnm"},
};

// Low enough that a long document draws in moments, high enough that a page's text shows as grey.
constexpr int drawingDpi = 18;

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Run {
    int status = -1;
    std::string output;
};

Run run(const std::string& command) {
    Run result;
    // No reader may hold the test past the bound a person would wait.
    FILE* pipe = ::popen(("timeout 60 " + command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return result;
    char chunk[65536];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) result.output.append(chunk, n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// What poppler and qpdf read of a file.
struct Reading {
    std::string refused;  // why they could not read it; empty when they could
    std::vector<std::string> words;
    std::vector<int> rotations;
    std::vector<testing::GreyPage> drawings;
    testing::GreyPage firstPageUnmarked;
    // "page /Subtype [rect] with appearance" for each annotation but pop-ups, sorted.
    std::vector<std::string> annotations;
    std::vector<std::string> fields;
    // Where each field's first widget stands: its page (from 1) and rectangle.
    std::map<std::string, std::pair<int, PDFRect>> fieldPlaces;
    std::vector<std::string> catalogKeys;
    // Every whole number past 32 bits any object holds, as qpdf reads them, sorted.
    std::vector<long long> longNumbers;
    bool sound = false;  // qpdf --check finds nothing wrong
};

void collectLongNumbers(const nlohmann::json& value, std::vector<long long>& into) {
    if (value.is_number_integer()) {
        const long long number = value.get<long long>();
        if (number > 2147483647LL || number < -2147483648LL) into.push_back(number);
    }
    if (value.is_structured()) {
        for (const nlohmann::json& item : value) collectLongNumbers(item, into);
    }
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return std::string(text) == "-0.00" ? "0.00" : text;
}

void readAnnotationsAndFields(const fs::path& file, const std::string& password, Reading& reading) {
    const std::string options = password.empty() ? "" : " --password=" + quoted(password);
    // qpdf exits with 3 for warnings it recovered from: the file was read.
    const Run json = run("qpdf --json=2 --json-key=pages --json-key=qpdf --json-key=acroform" + options +
                         " " + quoted(file.string()));
    const nlohmann::json parsed = nlohmann::json::parse(json.output, nullptr, false);
    if ((json.status != 0 && json.status != 3) || parsed.is_discarded()) {
        reading.refused = "qpdf cannot read it";
        return;
    }
    reading.sound = run("qpdf --check" + options + " " + quoted(file.string())).status == 0;
    const nlohmann::json& objects = parsed["qpdf"][1];
    collectLongNumbers(objects, reading.longNumbers);
    std::sort(reading.longNumbers.begin(), reading.longNumbers.end());
    const auto resolve = [&](const nlohmann::json& value) -> nlohmann::json {
        if (!value.is_string()) return value;
        const std::string key = "obj:" + value.get<std::string>();
        if (!objects.contains(key)) return value;
        const nlohmann::json& object = objects[key];
        if (object.contains("stream")) return object["stream"].value("dict", nlohmann::json());
        return object.value("value", nlohmann::json());
    };
    const nlohmann::json catalog = resolve(resolve(objects.value("trailer", nlohmann::json()))
                                               .value("value", nlohmann::json())
                                               .value("/Root", nlohmann::json()));
    if (catalog.is_object()) {
        for (const auto& [key, value] : catalog.items()) reading.catalogKeys.push_back(key);
    }
    int page = 0;
    for (const nlohmann::json& entry : parsed["pages"]) {
        ++page;
        const nlohmann::json dictionary = resolve(entry["object"]);
        if (!dictionary.is_object() || !dictionary.contains("/Annots")) continue;
        const nlohmann::json annotations = resolve(dictionary["/Annots"]);
        if (!annotations.is_array()) continue;
        for (const nlohmann::json& listed : annotations) {
            const nlohmann::json annotation = resolve(listed);
            if (!annotation.is_object()) continue;
            const std::string subtype = resolve(annotation.value("/Subtype", nlohmann::json(""))).dump();
            if (subtype == "\"/Popup\"") continue;
            std::string line = std::to_string(page) + " " + subtype + " [";
            const nlohmann::json rect = resolve(annotation.value("/Rect", nlohmann::json()));
            if (rect.is_array()) {
                for (const nlohmann::json& side : rect) {
                    const nlohmann::json value = resolve(side);
                    line += (value.is_number() ? number(value.get<double>()) : value.dump()) + " ";
                }
            }
            const nlohmann::json appearance = resolve(annotation.value("/AP", nlohmann::json()));
            line += appearance.is_object() && appearance.contains("/N") ? "] with appearance" : "] without";
            reading.annotations.push_back(line);
        }
    }
    std::sort(reading.annotations.begin(), reading.annotations.end());
    if (parsed.contains("acroform")) {
        for (const nlohmann::json& field : parsed["acroform"]["fields"]) {
            const std::string name = field.value("fullname", "");
            reading.fields.push_back(name + " = " + field["value"].dump());
            const nlohmann::json widget = resolve(field["annotation"].value("object", nlohmann::json()));
            const nlohmann::json rect =
                widget.is_object() ? resolve(widget.value("/Rect", nlohmann::json())) : nlohmann::json();
            if (!rect.is_array() || rect.size() != 4 || reading.fieldPlaces.count(name) != 0) continue;
            double sides[4] = {0, 0, 0, 0};
            for (size_t i = 0; i < 4; ++i) {
                const nlohmann::json side = resolve(rect[i]);
                sides[i] = side.is_number() ? side.get<double>() : 0;
            }
            reading.fieldPlaces.emplace(
                name, std::pair(field.value("pageposfrom1", 0),
                                PDFRect{std::min(sides[0], sides[2]), std::min(sides[1], sides[3]),
                                        std::max(sides[0], sides[2]), std::max(sides[1], sides[3])}));
        }
    }
}

// A binary greymap pdftoppm wrote; empty when there is none.
testing::GreyPage greyFile(const fs::path& file) {
    std::istringstream grey(testing::readFile(file));
    std::string magic;
    int largest = 0;
    testing::GreyPage drawing;
    grey >> magic >> drawing.width >> drawing.height >> largest;
    if (!grey || magic != "P5" || drawing.width <= 0 || drawing.height <= 0) return {};
    grey.get();
    drawing.pixels.resize(static_cast<size_t>(drawing.width) * static_cast<size_t>(drawing.height));
    grey.read(reinterpret_cast<char*>(drawing.pixels.data()),
              static_cast<std::streamsize>(drawing.pixels.size()));
    return drawing;
}

Reading readOutside(const fs::path& file, const std::string& password, const fs::path& scratch) {
    Reading reading;
    const std::string options = password.empty() ? "" : " -upw " + quoted(password);
    const Run count = run("pdfinfo" + options + " " + quoted(file.string()));
    const size_t pages = count.output.find("\nPages:");
    if (count.status != 0 || pages == std::string::npos) {
        reading.refused = "pdfinfo cannot read it";
        return reading;
    }
    const Run info = run("pdfinfo -l " + std::to_string(std::stoi(count.output.substr(pages + 7))) + options +
                         " " + quoted(file.string()));
    std::istringstream lines(info.output);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(" rot:");
        if (line.starts_with("Page ") && at != std::string::npos)
            reading.rotations.push_back(std::stoi(line.substr(at + 5)));
    }
    const Run text = run("pdftotext -q" + options + " " + quoted(file.string()) + " -");
    std::string page;
    for (char c : text.output) {
        if (c != '\f') {
            page += c;
            continue;
        }
        while (!page.empty() && std::isspace(static_cast<unsigned char>(page.back()))) page.pop_back();
        reading.words.push_back(std::move(page));
        page.clear();
    }
    fs::create_directories(scratch);
    run("pdftoppm -gray -r " + std::to_string(drawingDpi) + options + " " + quoted(file.string()) + " " +
        quoted((scratch / "p").string()));
    std::vector<fs::path> drawn;
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch)) drawn.push_back(entry.path());
    std::sort(drawn.begin(), drawn.end());
    for (const fs::path& one : drawn) reading.drawings.push_back(greyFile(one));
    fs::remove_all(scratch);
    // Page 1's own drawing, without its marks: what any reader must draw whatever it makes of a mark
    // that comes without an appearance.
    fs::create_directories(scratch);
    run("pdftoppm -gray -singlefile -hide-annotations -f 1 -l 1 -r " + std::to_string(drawingDpi) + options +
        " " + quoted(file.string()) + " " + quoted((scratch / "p").string()));
    reading.firstPageUnmarked = greyFile(scratch / "p.pgm");
    fs::remove_all(scratch);
    readAnnotationsAndFields(file, password, reading);
    return reading;
}

// Pixels, as columns and rows of a drawing, that an edit may change.
struct Area {
    int left = 0;
    int top = 0;
    int right = -1;
    int bottom = -1;
    bool holds(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

// Whether two drawings of a page agree outside `edited`, but for a shade rounded otherwise.
bool drawnAlike(const testing::GreyPage& a, const testing::GreyPage& b, const Area& edited) {
    if (a.width != b.width || a.height != b.height) return false;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const size_t at = static_cast<size_t>(y) * static_cast<size_t>(a.width) + static_cast<size_t>(x);
            if (!edited.holds(x, y) && std::abs(a.pixels[at] - b.pixels[at]) > 16) return false;
        }
    }
    return true;
}

// The checks a copy fails, each prefixed with `which`.
std::set<std::string> compared(const Reading& original, const Reading& copy, const std::string& which,
                               const Area& edited, bool highlightAdded, std::string& detail) {
    std::set<std::string> failed;
    if (!copy.refused.empty()) return {which + " unreadable"};
    if (copy.words != original.words) failed.insert(which + " words");
    if (copy.rotations != original.rotations) failed.insert(which + " rotations");
    bool drawn = copy.drawings.size() == original.drawings.size();
    for (size_t i = 0; drawn && i < copy.drawings.size(); ++i)
        drawn = drawnAlike(original.drawings[i], copy.drawings[i], i == 0 ? edited : Area{});
    if (!drawn) failed.insert(which + " drawing");
    std::vector<std::string> annotations = copy.annotations;
    if (highlightAdded) {
        const auto added = std::find_if(annotations.begin(), annotations.end(), [&](const std::string& a) {
            return a.starts_with("1 \"/Highlight\"") &&
                   !std::binary_search(original.annotations.begin(), original.annotations.end(), a);
        });
        if (added != annotations.end()) annotations.erase(added);
    }
    if (annotations != original.annotations) {
        failed.insert(which + " annotations");
        for (const std::string& a : original.annotations) detail += which + " original: " + a + "\n";
        for (const std::string& a : copy.annotations) detail += which + " copy: " + a + "\n";
    }
    if (copy.fields != original.fields) failed.insert(which + " fields");
    if (copy.longNumbers != original.longNumbers) failed.insert(which + " numbers");
    if (original.sound && !copy.sound) failed.insert(which + " soundness");
    if (copy.catalogKeys != original.catalogKeys) {
        failed.insert(which + " catalog");
        for (const std::string& k : original.catalogKeys) detail += which + " original catalog: " + k + "\n";
        for (const std::string& k : copy.catalogKeys) detail += which + " copy catalog: " + k + "\n";
    }
    return failed;
}

// ---- Damaged files made here

std::string replacedFirst(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

std::vector<std::pair<std::string, std::string>> damagedFiles() {
    const std::string plain =
        testing::makePdf({testing::TestPage{}, testing::TestPage{300, 400, "Second page"}});
    std::vector<std::pair<std::string, std::string>> made;
    // The first page's content says it is shorter than it is; PDFium reads on to "endstream".
    const size_t content = plain.find("/Length ", plain.find("5 0 obj"));
    std::string shortLength = plain;
    shortLength.replace(content, plain.find(' ', content + 8) - content, "/Length 20");
    made.emplace_back("made-stream-length-short.pdf", shortLength);
    std::string longLength = plain;
    longLength.replace(content, plain.find(' ', content + 8) - content, "/Length 4000");
    made.emplace_back("made-stream-length-long.pdf", longLength);
    // A comment after the header moves every object away from the offset its table gives.
    made.emplace_back("made-offsets-shifted.pdf", replacedFirst(plain, "%PDF-1.7\n", "%PDF-1.7\n% moved\n"));
    made.emplace_back("made-startxref-wrong.pdf",
                      plain.substr(0, plain.rfind("startxref")) + "startxref\n17\n%%EOF\n");
    // The table lists the first three objects, the file holds seven.
    made.emplace_back("made-objects-past-size.pdf", replacedFirst(plain, "/Size 8", "/Size 3"));
    // Annotations of several kinds with no appearance: each reader draws them its own way, and a
    // copy must keep them as they are.
    const std::string page = "BT /F1 18 Tf 72 700 Td (Marked words) Tj ET";
    made.emplace_back(
        "made-annotations-without-appearance.pdf",
        testing::assemblePdf({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
            "/Contents 5 0 R /Annots [6 0 R 7 0 R 8 0 R 9 0 R] >>",
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
            "<< /Length " + std::to_string(page.size()) + " >>\nstream\n" + page + "\nendstream",
            "<< /Type /Annot /Subtype /Square /Rect [100 400 300 500] /C [1 0 0] /Contents (A box) >>",
            "<< /Type /Annot /Subtype /Text /Rect [400 600 420 620] /Contents (A note) /Open false >>",
            "<< /Type /Annot /Subtype /Highlight /Rect [70 690 200 720] /C [1 1 0] "
            "/QuadPoints [70 720 200 720 70 690 200 690] >>",
            "<< /Type /Annot /Subtype /Line /Rect [100 200 400 260] /L [110 210 390 250] /C [0 0 1] >>",
        }));
    // Whole numbers past 32 bits in the document's information, in a page's private data and in an
    // annotation, none of which anybody edits.
    std::string numbers = testing::assemblePdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
        "/Contents 5 0 R /PieceInfo << /Made << /LastModified (D:20240101) /Private << /Stamp 1700000000000 "
        "/Ids [4294967296 -2200000000 7] >> >> >> /Annots [7 0 R] >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length " + std::to_string(page.size()) + " >>\nstream\n" + page + "\nendstream",
        "<< /Producer (made here) /Ms 1700000000000 /Serial 98765432109 >>",
        "<< /Type /Annot /Subtype /Square /Rect [100 400 300 500] /C [1 0 0] /Made 5000000000 "
        "/AP << /N 8 0 R >> >>",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 200 100] /Length 24 >>\nstream\n1 0 0 RG 2 2 196 96 re S"
        "\nendstream",
    });
    numbers = replacedFirst(numbers, "/Root 1 0 R", "/Root 1 0 R /Info 6 0 R");
    made.emplace_back("made-numbers-past-32-bits.pdf", numbers);
    // The same numbers where the file keeps its objects compressed in object streams.
    {
        const testing::TempDir scratch;
        const fs::path plainFile = scratch.path() / "plain.pdf",
                       compressed = scratch.path() / "compressed.pdf";
        testing::writeFile(plainFile, numbers);
        if (run("qpdf --object-streams=generate " + quoted(plainFile.string()) + " " +
                quoted(compressed.string()))
                .status == 0)
            made.emplace_back("made-numbers-past-32-bits-compressed.pdf", testing::readFile(compressed));
    }
    // Widgets of each kind without an appearance: each reader draws them its own way, and a copy must
    // keep them as they are.
    const std::string form = "BT /F1 18 Tf 72 700 Td (Form words) Tj ET";
    const std::string formPage =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << "
        "/F1 4 0 R >> >> /Contents 5 0 R /Annots [6 0 R 7 0 R 8 0 R] >>";
    const std::string formStream =
        "<< /Length " + std::to_string(form.size()) + " >>\nstream\n" + form + "\nendstream";
    made.emplace_back(
        "made-widgets-without-appearance.pdf",
        testing::assemblePdf({
            "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R 7 0 R 8 0 R] "
            "/DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 4 0 R >> >> >> >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            formPage,
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
            formStream,
            "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Ada) /Rect [100 600 300 630] "
            "/DA (/Helv 12 Tf 0 g) /P 3 0 R /F 4 >>",
            "<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /V /Yes /AS /Yes /Rect [100 550 120 570] "
            "/MK << /CA (4) >> /DA (/ZaDb 0 Tf 0 g) /P 3 0 R /F 4 >>",
            "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (submit) /Rect [100 480 200 510] "
            "/MK << /CA (Submit) /BG [0.8 0.8 0.8] >> /DA (/Helv 12 Tf 0 g) /P 3 0 R /F 4 >>",
        }));
    // A radio button whose "on" appearance has an empty name, which PDFium reads nothing of: that appearance
    // named by the other widget's state too, and by this state alone (its normal and its down appearance).
    const std::string dot = "0 g 5 5 10 10 re f";
    const std::string dotStream = "<< /Type /XObject /Subtype /Form /BBox [0 0 20 20] /Length " +
                                  std::to_string(dot.size()) + " >>\nstream\n" + dot + "\nendstream";
    // The group's value and the first widget's state are `shown` ("" for the empty name); each widget's
    // appearance states as given; objects from 12 on as `more` gives them.
    const auto radioForm = [&](const std::string& shown, const std::string& first, const std::string& second,
                               const std::vector<std::string>& more) {
        std::vector<std::string> objects{
            "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] >> >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            formPage,
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
            formStream,
            "<< /FT /Btn /Ff 49152 /T (pick) /V /" + shown + " /Kids [7 0 R 8 0 R] >>",
            "<< /Type /Annot /Subtype /Widget /Parent 6 0 R /Rect [100 400 120 420] /AS /" + shown +
                " /AP << " + first + " >> /P 3 0 R /F 4 >>",
            "<< /Type /Annot /Subtype /Widget /Parent 6 0 R /Rect [150 400 170 420] /AS /Off /AP << " +
                second + " >> /P 3 0 R /F 4 >>",
            dotStream,
            "<< /Type /XObject /Subtype /Form /BBox [0 0 20 20] /Length 0 >>\nstream\n\nendstream",
            dotStream,
        };
        objects.insert(objects.end(), more.begin(), more.end());
        return testing::assemblePdf(objects);
    };
    made.emplace_back("made-radio-on-state-empty-name.pdf",
                      radioForm("", "/N << / 9 0 R /Off 10 0 R >>", "/N << /Two 9 0 R /Off 10 0 R >>", {}));
    made.emplace_back("made-radio-on-state-empty-name-named-once.pdf",
                      radioForm("", "/N << / 9 0 R /Off 10 0 R >> /D << / 9 0 R /Off 10 0 R >>",
                                "/N << /Two 11 0 R /Off 10 0 R >>", {}));
    // The same where the file keeps its widgets compressed in an object stream.
    {
        const testing::TempDir scratch;
        const fs::path plainFile = scratch.path() / "plain.pdf",
                       compressed = scratch.path() / "compressed.pdf";
        testing::writeFile(plainFile, made.back().second);
        if (run("qpdf --object-streams=generate " + quoted(plainFile.string()) + " " +
                quoted(compressed.string()))
                .status == 0)
            made.emplace_back("made-radio-on-state-empty-name-compressed.pdf", testing::readFile(compressed));
    }
    // The empty state's appearance named as an object that only an object stream the table does not list
    // holds, and that is no stream: hostile, and read as such.
    const std::string held = "13 0 << /Foo 1 >>";
    made.emplace_back("made-radio-on-state-empty-name-unlisted.pdf",
                      radioForm("Off", "/N << / 13 0 R /Off 10 0 R >>", "/N << /Two 9 0 R /Off 10 0 R >>",
                                {"<< /Type /ObjStm /N 1 /First 5 /Length " + std::to_string(held.size()) +
                                 " >>\nstream\n" + held + "\nendstream"}));
    // Fonts the file names but does not carry, drawn from the system's faces: a copy must still name them
    // and not carry them, so every reader draws the page as it drew the original.
    made.emplace_back("made-fonts-not-carried.pdf",
                      testing::makeUnembeddedFontPdf({{
                          {"STSong-Light", "GB1", u"中文字体我们都是黑体字"},
                          {"KozMinPro-Regular", "Japan1", u"日本語のテキストです"},
                          {"Helvetica", "", {}, "Type1", {"L", "a", "t", "i", "n"}},
                          {"Frutiger-Roman", "", {}, "TrueType", {"F", "r", "u", "t", "i", "g"}},
                      }}));
    return made;
}

// ---- One file through the worker

// How dark a page is on average, from 0 (white) to 1 (black).
double ink(const testing::GreyPage& page) {
    double sum = 0;
    for (std::uint8_t shade : page.pixels) sum += 255 - shade;
    return page.pixels.empty() ? 0 : sum / (255.0 * static_cast<double>(page.pixels.size()));
}

double ink(const testing::DecodedPng& page) {
    double sum = 0;
    for (std::uint32_t y = 0; y < page.height; ++y)
        for (std::uint32_t x = 0; x < page.width; ++x) sum += 255 - page.pixel(x, y)[1];
    const double count = static_cast<double>(page.width) * page.height;
    return count == 0 ? 0 : sum / (255.0 * count);
}

struct Outcome {
    std::string skipped;  // why the file was left out, or empty
    std::set<std::string> failed;
    std::string detail;
};

CommandRequest on(CommandMethod method, const std::string& session, CommandParams params = {}) {
    params.sessionId = session;
    return makeRequest(method, std::move(params));
}

// The pixels of page 1 a highlight at `rect` covers, with a margin, as pdftoppm draws the page.
Area areaOf(const PageInfo& page, const PDFRect& rect, const testing::GreyPage& drawing) {
    const PDFRect box = page.cropBox();
    double xs[2];
    double ys[2];
    for (int corner = 0; corner < 2; ++corner) {
        // As fractions of the page before its turn, from its top left.
        const double u = ((corner == 0 ? rect.left : rect.right) - box.left) / box.width();
        const double v = (box.top - (corner == 0 ? rect.bottom : rect.top)) / box.height();
        const double turned[4][2] = {{u, v}, {1 - v, u}, {1 - u, 1 - v}, {v, 1 - u}};
        xs[corner] = turned[page.rotation % 4][0] * drawing.width;
        ys[corner] = turned[page.rotation % 4][1] * drawing.height;
    }
    constexpr int margin = 3;
    return Area{
        static_cast<int>(std::min(xs[0], xs[1])) - margin, static_cast<int>(std::min(ys[0], ys[1])) - margin,
        static_cast<int>(std::max(xs[0], xs[1])) + margin, static_cast<int>(std::max(ys[0], ys[1])) + margin};
}

Outcome checkOne(const fs::path& source, const fs::path& folder) {
    Outcome result;
    const std::string name = source.filename().string();
    const auto known = passwords.find(name);
    const std::string password = known == passwords.end() ? "" : known->second;
    fs::create_directories(folder / "worker");
    const fs::path file = folder / "original.pdf";
    fs::copy_file(source, file);
    const Reading original = readOutside(file, password, folder / "drawn");
    if (!original.refused.empty()) return {original.refused, {}, {}};

    DocumentWorker worker(WorkerMode::stdio, folder / "worker");
    CommandRequest open = makeRequest(CommandMethod::open, {.path = file.string()});
    if (!password.empty()) open.params.password = password;
    const CommandResponse opened = worker.send(open);
    if (!opened.ok || !opened.result || !opened.result->sessionId || !opened.result->pages ||
        opened.result->pages->empty()) {
        const std::string code = opened.error ? opened.error->code : "no answer";
        return {"not opened: " + code, {}, {}};
    }
    const std::string session = *opened.result->sessionId;
    const PageInfo first = opened.result->pages->front();

    // Page 1 as the worker draws it has the ink poppler's drawing of it without marks has: a page drawn
    // blank (a font the file does not carry and no face given for it) is as lost to the person as a copy's.
    if (!original.firstPageUnmarked.pixels.empty()) {
        const fs::path png = folder / "worker" / "page1.png";
        const CommandResponse drawn =
            worker.send(on(CommandMethod::renderPage, session,
                           {.pageId = first.id, .scale = drawingDpi / 72.0, .pngPath = png.string()}));
        const double theirs = ink(original.firstPageUnmarked),
                     ours = drawn.ok ? ink(testing::decodePng(png)) : 0;
        if (theirs > 0.002 && ours < theirs / 4) {
            result.failed.insert("worker drawing");
            result.detail += "page 1 ink: poppler " + std::to_string(theirs) + ", worker " +
                             std::to_string(ours) + " (" + outcome(drawn) + ")\n";
        }
    }

    const auto saveCopy = [&](const fs::path& to) { return worker.send(saveCopyRequest(session, to)); };
    const fs::path plainCopy = folder / "copy.pdf";
    if (const CommandResponse saved = saveCopy(plainCopy); !saved.ok) {
        result.failed.insert("copy refused");
        result.detail += "copy: " + outcome(saved) + "\n";
    } else {
        result.failed.merge(compared(original, readOutside(plainCopy, password, folder / "drawn"), "copy",
                                     Area{}, false, result.detail));
    }

    // In the top left corner of what page 1 shows, where few pages have anything.
    const PDFRect box = first.cropBox();
    const PDFRect corner{box.left + 4, box.top - 16, box.left + 40, box.top - 4};
    const CommandResponse edited =
        worker.send(on(CommandMethod::addHighlight, session, {.pageId = first.id, .rect = corner}));
    // A page that shows the marks of another page as well takes none, which the refusal says: there is
    // then no edited copy to read.
    const bool shared = !edited.ok && edited.error && edited.error->code == "unsupported" &&
                        edited.error->message.find(" shares its marks with ") != std::string::npos;
    if (!edited.ok) {
        result.detail += "highlight: " + outcome(edited) + "\n";
        if (!shared) result.failed.insert("highlight refused");
    } else {
        const fs::path editedCopy = folder / "edited.pdf";
        if (const CommandResponse saved = saveCopy(editedCopy); !saved.ok) {
            result.failed.insert("edited copy refused");
            result.detail += "edited copy: " + outcome(saved) + "\n";
        } else {
            const Area area =
                original.drawings.empty() ? Area{} : areaOf(first, corner, original.drawings[0]);
            result.failed.merge(compared(original, readOutside(editedCopy, password, folder / "drawn"),
                                         "edited copy", area, true, result.detail));
        }
    }
    worker.stop();
    return result;
}

std::string joined(const std::set<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out.empty() ? "nothing" : out;
}

TEST(SavedCopies, KeepWhatEveryFileHeldAsOtherReadersReadIt) {
    for (const char* tool : {"qpdf", "pdfinfo", "pdftotext", "pdftoppm"}) {
        if (!testing::haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    testing::TempDir dir;
    std::vector<fs::path> files = testing::everySampleAndReproducer(notTried);
    fs::create_directories(dir.path() / "made");
    for (const auto& [name, bytes] : damagedFiles()) {
        testing::writeFile(dir.path() / "made" / name, bytes);
        files.push_back(dir.path() / "made" / name);
    }
    std::erase_if(files, [](const fs::path& f) { return notTried.contains(f.filename().string()); });
    std::sort(files.begin(), files.end());

    std::vector<Outcome> outcomes(files.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (size_t i = next++; i < files.size(); i = next++)
                outcomes[i] = checkOne(files[i], dir.path() / ("file" + std::to_string(i)));
        });
    }
    for (std::thread& t : threads) t.join();

    std::map<std::string, int> skipped;
    std::set<std::string> listedAndSeen;
    int checked = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string name = files[i].filename().string();
        const Outcome& o = outcomes[i];
        const auto out = leftOut.find(name);
        EXPECT_EQ(o.skipped, out == leftOut.end() ? "" : out->second) << name << " left out";
        if (!o.skipped.empty()) {
            ++skipped[o.skipped];
            continue;
        }
        ++checked;
        const auto listed = knownFailures.find(name);
        const std::set<std::string> expected =
            listed == knownFailures.end() ? std::set<std::string>{} : listed->second;
        EXPECT_EQ(joined(o.failed), joined(expected)) << name << "\n" << o.detail;
    }
    std::printf("%d files checked, %zu not tried\n", checked, notTried.size());
    for (const auto& [why, count] : skipped) std::printf("%d left out: %s\n", count, why.c_str());
}

// ---- Forms filled

// A form's field font made a subset, and the same forms encrypted with AES by qpdf, the field's tooltip an
// empty string: with 128 and 256 bits under a user and an owner password, and with 256 bits under a user
// password and an empty owner password, which opens it with none.
std::vector<std::pair<std::string, std::string>> formsToFill(const fs::path& scratch) {
    std::vector<std::pair<std::string, std::string>> made;
    if (!fs::exists(testing::faceFile)) return made;
    const testing::Face face = testing::faceOf(testing::readFile(testing::faceFile));
    // The same length, so the table's offsets stay right.
    const auto tipped = [](std::string form) {
        return replacedFirst(std::move(form), "/MK << /BC [0 0 0] >>", "/TU()/MK<</BC[0]>>   ");
    };
    made.emplace_back("made-composite-subset-form.pdf", tipped(testing::compositeForm(face.get(), "KRTFD")));
    made.emplace_back("made-simple-subset-form.pdf", tipped(testing::simpleForm(face.get(), "KRTFD")));
    fs::create_directories(scratch);
    // 256 bits are AES alone.
    for (const auto& [how, name] :
         {std::pair("user owner 128 --use-aes=y", "made-aes128-empty-string-form.pdf"),
          std::pair("user owner 256", "made-aes256-empty-string-form.pdf"),
          std::pair("user '' 256 --allow-insecure", "made-aes256-empty-owner-form.pdf")}) {
        const fs::path plain = scratch / "plain.pdf", encrypted = scratch / "encrypted.pdf";
        testing::writeFile(plain, made.front().second);
        if (run(std::string("qpdf --encrypt ") + how + " -- " + quoted(plain.string()) + " " +
                quoted(encrypted.string()))
                .status == 0)
            made.emplace_back(name, testing::readFile(encrypted));
    }
    fs::remove_all(scratch);
    return made;
}

// Whether every string `value` holds is an AES string as a reader takes it (an initialisation vector and
// whole blocks), counting them into `strings`.
void stringsAreWhole(const PdfObjects::Value& value, size_t& strings) {
    if (value.kind == PdfObjects::Value::Kind::atom &&
        (value.atom.starts_with("(") || value.atom.starts_with("<"))) {
        const size_t length = PdfObjects::stringBytes(value).size();
        EXPECT_TRUE(length >= 32 && length % 16 == 0)
            << value.atom.substr(0, 40) << " holds " << length << " bytes";
        ++strings;
    }
    for (const PdfObjects::Value& item : value.items) stringsAreWhole(item, strings);
    for (const auto& [key, entry] : value.entries) stringsAreWhole(entry, strings);
}

// Each form filled through the worker and saved as a copy: poppler reads the value typed on the field's
// page and every other word and page as the file held them, the drawing alike but within the field, qpdf
// the one value changed, every annotation, the catalog and a sound file; an encrypted copy keeps each
// string whole (every AES string an initialisation vector and whole blocks).
TEST(SavedCopies, AFilledFormKeepsAllButTheValueTyped) {
    for (const char* tool : {"qpdf", "pdfinfo", "pdftotext", "pdftoppm"}) {
        if (!testing::haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    testing::TempDir dir;
    std::vector<std::pair<fs::path, std::string>> forms;  // the file and its password
    for (const auto& [name, bytes] : formsToFill(dir.path() / "scratch")) {
        testing::writeFile(dir.path() / name, bytes);
        const bool locked = name.find("aes") != std::string::npos && name.find("owner") == std::string::npos;
        forms.emplace_back(dir.path() / name, locked ? "user" : "");
    }
    ASSERT_EQ(forms.size(), 5u) << "the forms to fill were not all made";
    if (const fs::path repro = testing::repro("field-font-subset-lacks-letters.pdf"); !repro.empty())
        forms.emplace_back(repro, "");
    const std::string typed = "KRTFILLED";
    fs::create_directories(dir.path() / "worker");
    DocumentWorker worker(WorkerMode::stdio, dir.path() / "worker");
    for (const auto& [file, password] : forms) {
        SCOPED_TRACE(file.filename().string());
        const Reading original = readOutside(file, password, dir.path() / "drawn");
        ASSERT_EQ(original.refused, "");
        CommandRequest open = makeRequest(CommandMethod::open, {.path = file.string()});
        if (!password.empty()) open.params.password = password;
        const CommandResponse opened = worker.send(open);
        ASSERT_TRUE(opened.ok) << outcome(opened);
        const std::string session = *opened.result->sessionId;
        const auto field = std::find_if(opened.result->fields->begin(), opened.result->fields->end(),
                                        [](const FormFieldInfo& f) { return f.type == "text"; });
        ASSERT_NE(field, opened.result->fields->end());
        const auto place = original.fieldPlaces.find(field->name);
        ASSERT_NE(place, original.fieldPlaces.end());
        const auto page = static_cast<size_t>(place->second.first - 1);
        ASSERT_LT(page, original.words.size());

        CommandRequest fill =
            on(CommandMethod::fillForm, session, {.fieldName = field->name, .value = typed});
        ASSERT_EQ(outcome(worker.send(fill)), "ok");
        const fs::path copy = dir.path() / "filled.pdf";
        ASSERT_EQ(outcome(worker.send(saveCopyRequest(session, copy))), "ok");
        ASSERT_EQ(outcome(worker.send(on(CommandMethod::close, session))), "ok");
        const Reading filled = readOutside(copy, password, dir.path() / "drawn");
        ASSERT_EQ(filled.refused, "");

        EXPECT_NE(filled.words[page].find(typed), std::string::npos) << filled.words[page];
        // Every line of the field's page that held no value of a field is there still.
        std::istringstream lines(original.words[page]);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("KRTFD") == std::string::npos)
                EXPECT_NE(filled.words[page].find(line), std::string::npos) << line;
        }
        for (size_t other = 0; other < original.words.size(); ++other) {
            if (other != page) EXPECT_EQ(filled.words[other], original.words[other]) << "page " << other + 1;
        }
        ASSERT_EQ(filled.drawings.size(), original.drawings.size());
        const PageInfo& shown = (*opened.result->pages)[page];
        for (size_t other = 0; other < original.drawings.size(); ++other) {
            const Area edited =
                other == page ? areaOf(shown, place->second.second, original.drawings[other]) : Area{};
            EXPECT_TRUE(drawnAlike(original.drawings[other], filled.drawings[other], edited))
                << "page " << other + 1;
        }
        std::vector<std::string> fields = original.fields;
        for (std::string& line : fields) {
            if (line.starts_with(field->name + " = ")) line = field->name + " = \"u:" + typed + "\"";
        }
        EXPECT_EQ(filled.fields, fields);
        // The field filled has the appearance of its value.
        std::vector<std::string> annotations = original.annotations;
        const PDFRect& box = place->second.second;
        const std::string widget = std::to_string(page + 1) + " \"/Widget\" [" + number(box.left) + " " +
                                   number(box.bottom) + " " + number(box.right) + " " + number(box.top) +
                                   " ]";
        for (std::string& line : annotations) {
            if (line.starts_with(widget)) line = widget + " with appearance";
        }
        std::sort(annotations.begin(), annotations.end());
        EXPECT_EQ(filled.annotations, annotations);
        EXPECT_EQ(filled.catalogKeys, original.catalogKeys);
        EXPECT_EQ(filled.rotations, original.rotations);
        if (original.sound) EXPECT_TRUE(filled.sound);
        if (file.filename().string().find("aes") != std::string::npos) {
            const std::string bytes = testing::readFile(copy);
            const auto written = PdfObjects::File::index(testing::bytesOf(bytes));
            ASSERT_TRUE(written);
            const PdfObjects::Value* encryption = written->trailer().find("Encrypt");
            ASSERT_NE(encryption, nullptr);
            size_t strings = 0;
            for (const auto& [number, offset] : written->offsets()) {
                const auto object = number == encryption->number ? std::nullopt : written->object(number);
                if (object) stringsAreWhole(object->first, strings);
            }
            EXPECT_GT(strings, 0u);
        }
    }
}

// ---- Pages that take what they show from the nodes of the page tree

// Four pages. 1 takes its resources, a 200 x 500 media box, a crop box and a quarter turn from a node below
// the root; 2 and 3 stand one node deeper, which turns them by half (3 has its own media box, under the
// crop box it takes); 4 stands under the root, whose 300 x 400 media box it takes, with resources of its own.
std::string inheritingPages() {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 4 /MediaBox [0 0 300 400] >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 3 /MediaBox [0 0 200 500] "
        "/CropBox [0 20 200 480] /Resources 9 0 R /Rotate 90 >>",
        "<< /Type /Page /Parent 2 0 R /Contents 13 0 R /Resources 9 0 R >>",
        "<< /Type /Page /Parent 3 0 R /Contents 10 0 R >>",
        "<< /Type /Pages /Parent 3 0 R /Kids [7 0 R 8 0 R] /Count 2 /Rotate 180 >>",
        "<< /Type /Page /Parent 6 0 R /Contents 11 0 R >>",
        "<< /Type /Page /Parent 6 0 R /Contents 12 0 R /MediaBox [0 0 250 350] >>",
        "<< /Font << /F1 14 0 R >> >>",
    };
    for (const char* words : {"Alpha one", "Bravo two", "Charlie three", "Delta four"}) {
        const std::string content =
            "0 0 0 rg 20 60 80 40 re f BT /F1 18 Tf 20 200 Td (" + std::string(words) + ") Tj ET";
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                          "\nendstream");
    }
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    return testing::assemblePdf(objects);
}

// A page of a file read outside.
struct ShownPage {
    const Reading* file = nullptr;
    int page = 0;
};

// The checks a copy whose pages should show `expected` fails.
std::set<std::string> comparedPages(const Reading& copy, const std::vector<ShownPage>& expected,
                                    std::string& detail) {
    if (!copy.refused.empty()) return {"unreadable"};
    std::set<std::string> failed;
    if (copy.words.size() != expected.size() || copy.drawings.size() != expected.size() ||
        copy.rotations.size() != expected.size())
        return {"page count"};
    for (size_t k = 0; k < expected.size(); ++k) {
        const Reading& from = *expected[k].file;
        const auto at = static_cast<size_t>(expected[k].page);
        if (copy.words[k] != from.words[at]) {
            failed.insert("words");
            detail += "page " + std::to_string(k + 1) + " reads '" + copy.words[k] + "' for '" +
                      from.words[at] + "'\n";
        }
        if (from.rotations[at] != copy.rotations[k]) failed.insert("rotations");
        const testing::GreyPage& shown = from.drawings[at];
        if (!drawnAlike(shown, copy.drawings[k], Area{})) {
            failed.insert("drawing");
            detail += "page " + std::to_string(k + 1) + " drawn " + std::to_string(copy.drawings[k].width) +
                      " x " + std::to_string(copy.drawings[k].height) + " for " +
                      std::to_string(shown.width) + " x " + std::to_string(shown.height) + "\n";
        }
    }
    if (!copy.sound) failed.insert("soundness");
    return failed;
}

// Every page operation keeps what each page takes from the nodes above it, as poppler and qpdf read the
// copy saved after it: its words (its resources), its size (media and crop box) and its turn.
TEST(SavedCopies, PageOperationsKeepWhatPagesTakeFromThePageTree) {
    for (const char* tool : {"qpdf", "pdfinfo", "pdftotext", "pdftoppm"}) {
        if (!testing::haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    testing::TempDir dir;
    const fs::path made = dir.path() / "inheriting.pdf";
    testing::writeFile(made, inheritingPages());
    const fs::path plain = dir.path() / "plain.pdf";
    testing::writeFile(plain, testing::makePdf({testing::TestPage{300, 300, "Plain page"}}));
    const Reading original = readOutside(made, "", dir.path() / "drawn");
    const Reading other = readOutside(plain, "", dir.path() / "drawn");
    // The second page turned a quarter further, as qpdf turns it.
    const fs::path turnedByQpdf = dir.path() / "turned.pdf";
    ASSERT_EQ(
        run("qpdf --rotate=+90:2 " + quoted(made.string()) + " " + quoted(turnedByQpdf.string())).status, 0);
    const Reading turned = readOutside(turnedByQpdf, "", dir.path() / "drawn");
    ASSERT_TRUE(original.sound);
    ASSERT_EQ(original.words,
              (std::vector<std::string>{"Alpha one", "Bravo two", "Charlie three", "Delta four"}));
    ASSERT_EQ(original.rotations, (std::vector<int>{90, 180, 180, 0}));

    using Ids = std::vector<std::string>;
    using Pages = std::vector<PageInfo>;
    using M = CommandMethod;
    const auto at = [&](int page) { return ShownPage{&original, page}; };
    // `method` on the opened document's pages numbered `indexes` (from 0), with `params` besides.
    const auto onPages = [](CommandMethod method, std::vector<int> indexes, CommandParams params = {}) {
        return [=](const Pages& p) {
            CommandParams named = params;
            named.pageIds = Ids{};
            for (const int index : indexes) named.pageIds->push_back(p[static_cast<std::size_t>(index)].id);
            return makeRequest(method, named);
        };
    };
    const struct {
        std::string name;
        fs::path opened;
        // The request on the opened document's session and pages; with a destination, that file is read.
        std::function<CommandRequest(const Pages&)> request;
        std::vector<ShownPage> expected;
    } rows[] = {
        {"reversed", made, onPages(M::organizePages, {3, 2, 1, 0}), {at(3), at(2), at(1), at(0)}},
        {"first page moved down",
         made,
         onPages(M::organizePages, {1, 0, 2, 3}),
         {at(1), at(0), at(2), at(3)}},
        {"last page first", made, onPages(M::organizePages, {3, 0, 1, 2}), {at(3), at(0), at(1), at(2)}},
        {"second page turned",
         made,
         onPages(M::rotatePages, {1}, {.rotation = 90}),
         {at(0), ShownPage{&turned, 1}, at(2), at(3)}},
        {"first page deleted", made, onPages(M::deletePages, {0}), {at(1), at(2), at(3)}},
        {"last page deleted", made, onPages(M::deletePages, {3}), {at(0), at(1), at(2)}},
        {"extracted in place", made, onPages(M::extractPages, {2, 0}), {at(2), at(0)}},
        {"extracted to a file",
         made,
         onPages(M::extractPages, {3, 1}, {.destination = (dir.path() / "extracted.pdf").string()}),
         {at(3), at(1)}},
        {"merged onto",
         made,
         [&](const Pages&) { return makeRequest(M::mergeDocuments, {.path = plain.string()}); },
         {at(0), at(1), at(2), at(3), ShownPage{&other, 0}}},
        {"merged into another",
         plain,
         [&](const Pages&) { return makeRequest(M::mergeDocuments, {.path = made.string()}); },
         {ShownPage{&other, 0}, at(0), at(1), at(2), at(3)}},
    };
    fs::create_directories(dir.path() / "worker");
    DocumentWorker worker(WorkerMode::stdio, dir.path() / "worker");
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CommandResponse opened = worker.open(row.opened);
        ASSERT_TRUE(opened.ok) << outcome(opened);
        const std::string session = *opened.result->sessionId;
        CommandRequest request = row.request(*opened.result->pages);
        request.params.sessionId = session;
        ASSERT_EQ(outcome(worker.send(request)), "ok");
        fs::path written = request.params.destination ? fs::path(*request.params.destination)
                                                      : dir.path() / ("copy" + std::to_string(++n) + ".pdf");
        if (!request.params.destination) {
            ASSERT_EQ(outcome(worker.send(saveCopyRequest(session, written))), "ok");
        }
        std::string detail;
        EXPECT_EQ(joined(comparedPages(readOutside(written, "", dir.path() / "drawn"), row.expected, detail)),
                  "nothing")
            << detail;
        ASSERT_EQ(outcome(worker.send(on(CommandMethod::close, session))), "ok");
    }
}

}  // namespace
}  // namespace kivo
