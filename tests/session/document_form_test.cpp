/*
 * Checks how form fields are listed. DocumentForm::mergeRadioFields is fed widget lists built by
 * hand and must fold each radio group into one record while other fields pass through. Sessions
 * opened on generated PDFs and on sample files must then list their fields with the expected
 * names, types, values and pages. `field` builds one record and `widgets` wraps records with no
 * shared option list; the table tests compare whole records, so every member counts.
 */
#include "session_test.hpp"

namespace kivo::testing {
namespace {

using DocumentFormFields = SessionTest;

// Builds one field record; pageId defaults to "P", so rows that leave it out share one page and
// only the merge rules tell their widgets apart.
FormFieldInfo field(std::string name, std::string type, std::string value, std::vector<std::string> options,
                    std::optional<bool> checked, std::string pageId = "P") {
    FormFieldInfo f;
    f.name = std::move(name);
    f.type = std::move(type);
    f.value = std::move(value);
    f.options = std::move(options);
    f.checked = checked;
    f.pageId = std::move(pageId);
    return f;
}

// Gives each record a null shared list, so only the record's own options reach the merge.
std::vector<WidgetField> widgets(const std::vector<FormFieldInfo>& fields) {
    std::vector<WidgetField> out;
    for (const FormFieldInfo& f : fields) out.push_back(WidgetField{f, nullptr});
    return out;
}

// Each row gives widget records in listing order and the records the merge must return: a radio
// group takes the page of its first widget, its widgets' options joined and sorted, the value of
// the last checked widget (the first widget's when none is checked) and checked when any widget
// is; a lone widget keeps its option order.
TEST(DocumentFormRadioMerge, Cases) {
    struct Case {
        const char* name;
        std::vector<FormFieldInfo> in;
        std::vector<FormFieldInfo> out;
    };
    // In the fifth row the two radio widgets lie apart yet fold into the slot of the first, while
    // the repeated text and checkbox records are kept as they are.
    const Case cases[] = {
        {"three widgets, the second on",
         {field("r", "radio", "Off", {"B"}, false, "P1"), field("r", "radio", "A", {"A"}, true, "P2"),
          field("r", "radio", "Off", {"C"}, false, "P3")},
         {field("r", "radio", "A", {"A", "B", "C"}, true, "P1")}},
        {"none on keeps the first value",
         {field("r", "radio", "first", {"B"}, false), field("r", "radio", "second", {"A"}, false)},
         {field("r", "radio", "first", {"A", "B"}, false)}},
        {"the last checked widget gives the value",
         {field("r", "radio", "x", {"X"}, true), field("r", "radio", "y", {"Y"}, std::nullopt),
          field("r", "radio", "z", {"Z"}, true)},
         {field("r", "radio", "z", {"X", "Y", "Z"}, true)}},
        {"a single widget keeps its option order",
         {field("r", "radio", "", {"Z", "Y", "X"}, false)},
         {field("r", "radio", "", {"Z", "Y", "X"}, false)}},
        {"only radio groups fold; the group stays where it began",
         {field("t", "text", "a", {}, std::nullopt, "P1"), field("r", "radio", "", {"B"}, false),
          field("t", "text", "a", {}, std::nullopt, "P2"), field("c", "checkbox", "Off", {}, false),
          field("c", "checkbox", "Off", {}, false), field("r", "radio", "", {"A", "B"}, false)},
         {field("t", "text", "a", {}, std::nullopt, "P1"), field("r", "radio", "", {"A", "B"}, false),
          field("t", "text", "a", {}, std::nullopt, "P2"), field("c", "checkbox", "Off", {}, false),
          field("c", "checkbox", "Off", {}, false)}},
        {"no fields", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(DocumentForm::mergeRadioFields(widgets(c.in)), c.out) << c.name;
}

// Widgets of one field share its list of options: each widget shows the list and then its own, a group
// shows every widget's, however many share a list or hold equal lists of their own.
TEST(DocumentFormRadioMerge, SharedLists) {
    // Makes an immutable option list held by pointer, as widgets of one field hold it.
    const auto list = [](std::vector<std::string> labels) {
        return std::make_shared<const std::vector<std::string>>(std::move(labels));
    };
    // `shared` and `equal` hold the same labels in separate lists, so the group row checks that
    // equal lists at different addresses still add each label only once.
    const auto shared = list({"o2", "o0", "o1"});
    const auto equal = list({"o2", "o0", "o1"});
    const auto with = [](FormFieldInfo f, std::shared_ptr<const std::vector<std::string>> listed) {
        return WidgetField{std::move(f), std::move(listed)};
    };
    struct Case {
        const char* name;
        std::vector<WidgetField> in;
        std::vector<FormFieldInfo> out;
    };
    // In the group row o0, o1 and o2 come from both lists and a and x from the widgets' own,
    // giving five sorted labels; in the combo row a field other than a radio is not merged, and
    // each widget shows the list in its own order.
    const Case cases[] = {
        {"one widget keeps the list's order, its own after",
         {with(field("r", "radio", "", {"x"}, false), shared)},
         {field("r", "radio", "", {"o2", "o0", "o1", "x"}, false)}},
        {"a group sorts the list and every widget's own once",
         {with(field("r", "radio", "Off", {}, false, "P1"), shared),
          with(field("r", "radio", "o1", {"x"}, true, "P2"), shared),
          with(field("r", "radio", "Off", {"a"}, false, "P3"), equal)},
         {field("r", "radio", "o1", {"a", "o0", "o1", "o2", "x"}, true, "P1")}},
        {"a choice shows the list at each widget",
         {with(field("c", "combo", "o0", {}, std::nullopt, "P1"), shared),
          with(field("c", "combo", "o0", {}, std::nullopt, "P2"), shared)},
         {field("c", "combo", "o0", {"o2", "o0", "o1"}, std::nullopt, "P1"),
          field("c", "combo", "o0", {"o2", "o0", "o1"}, std::nullopt, "P2")}},
    };
    for (const Case& c : cases) EXPECT_EQ(DocumentForm::mergeRadioFields(c.in), c.out) << c.name;
}

// makeRadioPdf is expected to hold a radio group with options A, B and C, a read-only multiline
// text field and an unchecked checkbox, listed in that order and all on its first page.
TEST_F(DocumentFormFields, FieldsOfAHandMadeForm) {
    const auto session = open(makeRadioPdf());
    const std::string page = session->pages()[0].id;
    const std::vector<FormFieldInfo> fields = session->listFields();
    ASSERT_EQ(fields.size(), 3u);

    EXPECT_EQ(fields[0].name, "choice");
    EXPECT_EQ(fields[0].type, "radio");
    EXPECT_EQ(fields[0].options, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(fields[0].checked, true);
    EXPECT_EQ(fields[0].value, "A");
    EXPECT_EQ(fields[0].pageId, page);

    EXPECT_EQ(fields[1].name, "notes");
    EXPECT_EQ(fields[1].type, "text");
    // Line breaks inside a text value come back as \n.
    EXPECT_EQ(fields[1].value, "line1\nline2\nline3");
    EXPECT_TRUE(fields[1].readOnly);
    EXPECT_TRUE(fields[1].multiline);
    // A text field has no checked state at all, not even false.
    EXPECT_FALSE(fields[1].checked.has_value());

    EXPECT_EQ(fields[2].name, "agree");
    EXPECT_EQ(fields[2].type, "checkbox");
    EXPECT_EQ(fields[2].checked, false);
    // An unchecked checkbox reports "Off" as its value.
    EXPECT_EQ(fields[2].value, "Off");
    EXPECT_FALSE(fields[2].readOnly);

    // The census carries the same records.
    EXPECT_EQ(SessionProbe::census(*session).fields, fields);

    // A second generated form with a text field holding "Ada" and a checkbox must list exactly
    // those two.
    const std::vector<FormFieldInfo> simple = open(makeFormPdf(), std::nullopt, "form.pdf")->listFields();
    ASSERT_EQ(simple.size(), 2u);
    EXPECT_EQ(simple[0].name, "name");
    EXPECT_EQ(simple[0].value, "Ada");
    EXPECT_EQ(simple[1].name, "agree");

    // Documents without fields, and annotations that are not widgets, list nothing.
    EXPECT_TRUE(open(makeAnnotatedPdf(), std::nullopt, "annotated.pdf")->listFields().empty());
}

TEST_F(DocumentFormFields, SampleForms) {
    // Skips when the sample folder is absent, so the test passes without the corpus.
    if (corpus("pdflatex-forms.pdf").empty()) GTEST_SKIP() << "sample folder absent";
    for (const char* name : {"pdflatex-forms.pdf", "libreoffice-form.pdf"}) {
        const auto session = openSample(name);
        const std::vector<FormFieldInfo> fields = session->listFields();
        EXPECT_FALSE(fields.empty()) << name;
        for (const FormFieldInfo& f : fields) {
            EXPECT_FALSE(f.name.empty()) << name;
            EXPECT_NE(f.type, "unknown") << name << " " << f.name;
            EXPECT_EQ(f.pageId, session->pages()[0].id);
            // checked carries a value exactly when the field is a checkbox or a radio.
            EXPECT_EQ(f.checked.has_value(), f.type == "checkbox" || f.type == "radio")
                << name << " " << f.name;
            // No listed value may hold a carriage return.
            EXPECT_EQ(f.value.find('\r'), std::string::npos);
        }
        // A radio group is listed once.
        std::vector<std::string> radios;
        for (const FormFieldInfo& f : fields)
            if (f.type == "radio") radios.push_back(f.name);
        // Sorting brings equal names together, so adjacent_find returns end only when no radio
        // name appears twice.
        std::sort(radios.begin(), radios.end());
        EXPECT_EQ(std::adjacent_find(radios.begin(), radios.end()), radios.end()) << name;
    }
}

}  // namespace
}  // namespace kivo::testing
