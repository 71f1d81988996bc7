#include "session_test.hpp"

#include <functional>
#include <map>
#include <set>

namespace kivo::testing {
namespace {

namespace fs = std::filesystem;

using DocumentCensusTest = SessionTest;

// Three pages of notes, each drawn by an appearance of its own so that the census reads them from the
// pages' lists: A lists "own-A" and "shared", B lists "shared" too, C lists "own-C". Every note's
// contents read "before".
std::string makeSharedNotePdf() {
    const auto note = [](const std::string& name) {
        return "<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /NM (" + name +
               ") /Contents (before) /AP << /N 9 0 R >> >>";
    };
    const auto page = [](const std::string& annots) {
        return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + annots + "] >>";
    };
    return assemblePdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
        page("6 0 R 7 0 R"),
        page("7 0 R"),
        page("8 0 R"),
        note("own-A"),
        note("shared"),
        note("own-C"),
        "<< /Type /XObject /Subtype /Form /BBox [0 0 20 20] /Length 0 >>\nstream\n\nendstream",
    });
}

// What the census knows stands until a change forgets it: the notes' contents are rewritten behind its
// back, and only the pages a row's change forgets (or whose list grew, once pages are placed again)
// read the new contents.
TEST_F(DocumentCensusTest, WhatIsKnownStandsUntilAChangeForgetsIt) {
    using Change = std::function<void(DocumentCensus&, const std::map<char, std::string>&)>;
    struct Case {
        const char* name;
        Change change;
        bool cGrows;  // C gains an annotation behind the census's back
        std::set<char> readAgain;
    };
    const Case cases[] = {
        {"nothing forgotten", [](DocumentCensus&, const auto&) {}, false, {}},
        {"a page forgotten", [](DocumentCensus& c, const auto& id) { c.forget({id.at('C')}); }, false, {'C'}},
        {"a page forgotten with the page that lists its annotation",
         [](DocumentCensus& c, const auto& id) { c.forget({id.at('B')}); },
         false,
         {'A', 'B'}},
        {"a page added to, the page listing its annotation standing",
         [](DocumentCensus& c, const auto& id) { c.forgetAddedTo(id.at('B')); },
         false,
         {'B'}},
        {"everything forgotten", [](DocumentCensus& c, const auto&) { c.clear(); }, false, {'A', 'B', 'C'}},
        {"an edit begun places every page and reads none",
         [](DocumentCensus& c, const auto&) { c.beginEdit(); },
         false,
         {}},
        {"a census that is current places no page", [](DocumentCensus&, const auto&) {}, true, {}},
        {"an edit begun reads a page whose list grew",
         [](DocumentCensus& c, const auto&) { c.beginEdit(); },
         true,
         {'C'}},
        {"what is kept without a page",
         [](DocumentCensus& c, const auto& id) { c.adopt(c.keptWithout({id.at('A')})); },
         false,
         {'A'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto session = open(makeSharedNotePdf());
        std::map<char, std::string> id;
        std::map<std::string, char> letter;
        for (const PageInfo& page : session->pages()) {
            const auto named = static_cast<char>('A' + page.index);
            id[named] = page.id;
            letter[page.id] = named;
        }
        DocumentCensus census = SessionProbe::censusOver(*session);
        const auto contentsByPage = [&] {
            std::map<char, std::set<std::string>> read;
            for (const AnnotationInfo& item : census.read(*session).items)
                read[letter.at(item.pageId)].insert(item.contents);
            return read;
        };
        ASSERT_EQ(contentsByPage(), (std::map<char, std::set<std::string>>{
                                        {'A', {"before"}}, {'B', {"before"}}, {'C', {"before"}}}));

        for (const PageInfo& page : session->pages()) {
            session_detail::forEachAnnotationOn(
                *session, page.id,
                [](OpenPage&, pdfium::FPDF_ANNOTATION annotation, const std::string&, int) {
                    session_detail::setAnnotString(annotation, "Contents", "after");
                });
        }
        if (c.cGrows) {
            OpenPage page = session->loadPage(id.at('C'));
            pdfium::ScopedAnnotation added(
                pdfium::FPDFPage_CreateAnnot(page.get(), pdfium::FPDF_ANNOT_SQUARE));
            ASSERT_TRUE(added);
        }
        c.change(census, id);

        std::map<char, std::set<std::string>> expected;
        for (const char page : {'A', 'B', 'C'})
            expected[page] = {c.readAgain.count(page) ? "after" : "before"};
        EXPECT_EQ(contentsByPage(), expected);
    }
}

// Two pages listing the note "shared": `kids` is the page tree's /Kids, `annots` each page's /Annots,
// the list of object 5 ([6 0 R]) by default.
std::string makeTwoPagesSharingPdf(const std::string& kids, const std::string& annots = "5 0 R") {
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots " + annots + " >>";
    return assemblePdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [" + kids + "] /Count 2 >>", page, page,
         "[6 0 R]",
         "<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (shared) /NM (shared) "
         "/AP << /N 7 0 R >> >>",
         "<< /Type /XObject /Subtype /Form /BBox [0 0 20 20] /Length 0 >>\nstream\n\nendstream"});
}

// After an edit kept as an append, what the census takes as known is what a census knowing nothing reads,
// whether the first page's list is its own or shared with the second page: an edit vouched for wrongly
// would leave the second page without the note added to the list it shares.
TEST_F(DocumentCensusTest, AfterAnAppendedEditTheCensusIsWhatAFreshOneReads) {
    struct Case {
        const char* name;
        std::string pdf;
        bool secondPageSeesTheNote;
    };
    const Case cases[] = {
        {"lists of their own", makeTwoPagesSharingPdf("3 0 R 4 0 R", "[6 0 R]"), false},
        {"one list by reference", makeTwoPagesSharingPdf("3 0 R 4 0 R"), true},
        {"one page object twice", makeTwoPagesSharingPdf("3 0 R 3 0 R"), true},
        {"one page object twice, its own list", makeTwoPagesSharingPdf("3 0 R 3 0 R", "[6 0 R]"), true},
    };
    const auto listing = [](const Session& session, const PageCensusCache::Census& census) {
        std::vector<std::string> lines;
        for (const AnnotationInfo& item : census.items) {
            const auto& pages = session.pages();
            const auto page = std::find_if(pages.begin(), pages.end(),
                                           [&](const PageInfo& p) { return p.id == item.pageId; });
            lines.push_back(std::to_string(page - pages.begin()) + " " + item.kind + " " + item.contents);
        }
        return lines;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto session = open(c.pdf);
        const std::string first = session->pages()[0].id;
        DocumentCensus census = SessionProbe::censusOver(*session);
        census.read(*session);

        census.beginEdit();
        census.forgetAddedTo(first);
        {
            OpenPage page = session->loadPage(first);
            pdfium::ScopedAnnotation note(pdfium::FPDFPage_CreateAnnot(page.get(), pdfium::FPDF_ANNOT_TEXT));
            ASSERT_TRUE(note);
            session_detail::setAnnotString(note.get(), "Contents", "added");
        }
        const DocumentBytes::Shared loaded = SessionProbe::loadedBytes(*session);
        const DocumentBytes::Shared appended =
            DocumentBytes::appending(SessionProbe::document(*session), *loaded);
        census.editAppended(*session, *appended, *loaded);

        const std::vector<std::string> kept = listing(*session, census.read(*session));
        EXPECT_EQ(kept, listing(*session, SessionProbe::censusOver(*session).read(*session)));
        EXPECT_EQ(std::count(kept.begin(), kept.end(), "1 note added"), c.secondPageSeesTheNote ? 1 : 0);
    }
}

// The census reads a page's annotations from its list without loading the page where that gives
// what the page loaded into the form environment gives; for malformed lists, and where loading
// would change what the census reports (a widget's state, an appearance drawn for a note or an
// ink drawing that has none, which moves its rectangle), the two must agree.
TEST_F(DocumentCensusTest, ThePageListGivesTheCensusOfTheLoadedPage) {
    const std::string catalog = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] >> >>";
    const std::string tree = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    const auto page = [](const std::string& annots, const std::string& extra = "") {
        return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots " + annots + extra + " >>";
    };
    const std::string note = "<< /Type /Annot /Subtype /Text /Rect [170 785 173 782] /Contents (n) >>";
    const std::string ink = "<< /Type /Annot /Subtype /Ink /Rect [10 10 50 50] /InkList [[10 10 50 50]] >>";
    const std::string drawn = "<< /Type /Annot /Subtype /Text /Rect [10 10 50 50] /AP << /N 5 0 R >> >>";
    const std::string appearance =
        "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Length 0 >>\nstream\n\nendstream";
    const std::string widget =
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (w) /V (v) /Rect [72 700 300 724] >>";
    const std::pair<const char*, std::string> cases[] = {
        {"list not an array", assemblePdf({catalog, tree, page("<< /A 4 0 R >>"), drawn, appearance})},
        {"entries not dictionaries",
         assemblePdf(
             {catalog, tree, page("[1 null (x) [4 0 R] 4 0 R 9 0 R 0 0 R 4 0 R]"), drawn, appearance})},
        {"list by reference",
         assemblePdf({catalog, tree, page("4 0 R"), "[5 0 R 5 0 R]", drawn, appearance})},
        {"list inherited",
         assemblePdf({catalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Annots [4 0 R] >>",
                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>", drawn, appearance})},
        {"broken content",
         assemblePdf({catalog, tree, page("[4 0 R]", " /Contents 6 0 R"), drawn, appearance,
                      "<< /Length 99 /Filter /FlateDecode >>\nstream\nnot flate\nendstream"})},
        {"note without appearance", assemblePdf({catalog, tree, page("[4 0 R]"), note})},
        {"ink without appearance",
         assemblePdf({catalog, tree, page("[4 0 R 5 0 R]"), drawn, ink, appearance})},
        {"widget after a note",
         assemblePdf({catalog, tree, page("[4 0 R 6 0 R]"), drawn, appearance, widget})},
        {"widget in a loop of parents",
         assemblePdf({catalog, tree, page("[4 0 R]"),
                      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (a) /Parent 5 0 R /Rect [1 1 9 9] >>",
                      "<< /T (b) /Parent 6 0 R /Kids [4 0 R] >>",
                      "<< /T (c) /Parent 5 0 R /Kids [5 0 R] >>"})},
    };
    const auto described = [](const PageCensusCache::PageCensus& census) {
        std::vector<std::string> lines;
        for (const AnnotationInfo& item : census.items) {
            lines.push_back(item.id + " " + item.kind + " " + item.contents + " " +
                            std::to_string(item.rect.left) + " " + std::to_string(item.rect.bottom) + " " +
                            std::to_string(item.rect.right) + " " + std::to_string(item.rect.top));
        }
        for (const WidgetField& widget : census.fields)
            lines.push_back(widget.field.name + " = " + widget.field.value);
        return lines;
    };
    for (const auto& [name, pdf] : cases) {
        const auto session = open(pdf);
        const std::string id = session->pages()[0].id;
        // The list first: loading the page changes the document as the census would then read it.
        const PageCensusCache::PageCensus listed = SessionProbe::pageCensus(*session, id);
        const PageCensusCache::PageCensus loaded = SessionProbe::loadedPageCensus(*session, id);
        EXPECT_EQ(listed.subtypes, loaded.subtypes) << name;
        EXPECT_EQ(described(listed), described(loaded)) << name;
    }
}

// Each annotation read from its page's list costs this PDFium build module memory it never gives
// back; however often a worker takes the census, what that costs stays bounded.
TEST_F(DocumentCensusTest, ReadingPageListsCostsBoundedMemory) {
    std::string annots = "[";
    for (int i = 0; i < 20000; ++i) annots += "4 0 R ";
    const auto session =
        open(assemblePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots " + annots + "] >>",
                          "<< /Type /Annot /Subtype /Link /Rect [1 1 2 2] >>"}));
    const std::string id = session->pages()[0].id;
    const std::uint64_t before = pdfium::module::memorySize();
    for (int round = 0; round < 50; ++round) {
        EXPECT_EQ(SessionProbe::pageCensus(*session, id).subtypes.at("Link"), 20000);
    }
    // A million reads would take some 250 MB.
    EXPECT_LT(pdfium::module::memorySize() - before, std::uint64_t{96} << 20);
}

// An edit takes the census of its page from the page it has open; that census must be the one a
// fresh reading of the written document gives, for every kind of addition, on a page that held
// annotations before (the form sample) and on one that held none.
TEST_F(DocumentCensusTest, AnEditsOwnCensusOfItsPageIsWhatAFreshReadingFinds) {
    if (corpus("annotated.pdf").empty()) GTEST_SKIP() << "sample folder absent";
    const fs::path picture = corpus("smile.png");
    using Add = void (*)(Session&, const std::string&, const fs::path&);
    const std::pair<const char*, Add> additions[] = {
        {"highlight",
         [](Session& s, const std::string& page, const fs::path&) {
             s.annotations().addHighlight(page, PDFRect{40, 40, 200, 56}, "marked");
         }},
        {"note",
         [](Session& s, const std::string& page, const fs::path&) {
             s.annotations().addNote(page, PDFRect{40, 80, 60, 100}, "noted");
         }},
        {"ink",
         [](Session& s, const std::string& page, const fs::path&) {
             s.annotations().addInk(page, {{50, 50}, {90, 70}, {120, 40}}, "drawn");
         }},
        {"text",
         [](Session& s, const std::string& page, const fs::path&) {
             s.annotations().addTextBox(page, PDFRect{100, 100, 300, 140}, "typed", 12);
         }},
        {"stamp",
         [](Session& s, const std::string& page, const fs::path& image) {
             s.annotations().addStamp(page, PDFRect{100, 200, 180, 260}, image, "image", "stamped");
         }},
    };
    const auto described = [](const std::vector<AnnotationInfo>& items) {
        std::vector<std::string> lines;
        for (const AnnotationInfo& item : items) {
            // An unnamed annotation's id begins with its page's id, which each opening makes anew.
            const std::string id =
                item.id.starts_with(item.pageId) ? item.id.substr(item.pageId.size()) : item.id;
            lines.push_back(id + " " + item.kind + " " + item.contents + " " +
                            std::to_string(item.rect.left) + " " + std::to_string(item.rect.top));
        }
        return lines;
    };
    for (const char* sample : {"annotated.pdf", "pdflatex-forms.pdf"}) {
        for (const auto& [name, add] : additions) {
            const auto session = openSample(sample);
            session->documentContent();
            session->checkpoint();
            add(*session, session->pages()[0].id, picture);
            session->refreshBacking();
            session->commitCheckpoint();
            session->setRevision(session->revision() + 1);
            const Session::DocumentContent kept = session->documentContent();

            const fs::path written = dir_.path() / "written.pdf";
            writeFile(written, std::string(reinterpret_cast<const char*>(session->backingBytes()->pointer()),
                                           static_cast<size_t>(session->backingBytes()->count())));
            const auto fresh = openFile(written);
            const Session::DocumentContent read = fresh->documentContent();
            EXPECT_EQ(described(kept.annotations), described(read.annotations)) << sample << " " << name;
            EXPECT_EQ(kept.fields.size(), read.fields.size()) << sample << " " << name;
            EXPECT_EQ(kept.annotationSubtypes->at(session->pages()[0].id),
                      read.annotationSubtypes->at(fresh->pages()[0].id))
                << sample << " " << name;
        }
    }
}

}  // namespace
}  // namespace kivo::testing
