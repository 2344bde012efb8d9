// Section resolution: fonts, checklists, list headers and table columns,
// against the sections of a stored document and of a message annotation.

#include "syncer/core/database/section_resolution.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/storage.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace {

using proto::section::Section_Style;
using proto::section::Section_Type;

const char kDoc[] = "aaaABdocu01";

// Builds an unsaved section of the test document. An empty parent adds no parent id at all, which
// makes the section top-level; no position is set here.
Section Make(const std::string& id, Section_Type type, const std::string& parent = "",
             Section_Style style = proto::section::Section_Style_TEXT_PLAIN_STYLE) {
  Section section;
  section.set_id(id);
  section.set_thread_id("aaaAAthrd01");
  section.set_document_id(kDoc);
  section.set_type(type);
  section.set_style(style);
  if (!parent.empty()) section.mutable_parents()->add_ids(parent);
  return section;
}

const Section_Type kText = proto::section::Section_Type_TEXT_TYPE;
const Section_Type kList = proto::section::Section_Type_LIST_TYPE;
const Section_Type kBody = proto::section::Section_Type_TABLE_BODY_TYPE;
const Section_Type kCol = proto::section::Section_Type_TABLE_COL_TYPE;

TEST(SectionResolutionTest, FontsByStyle) {
  struct Case {
    Section_Style style;
    Section_Font font;
    bool uppercase;
  };
  const Case cases[] = {
      {proto::section::Section_Style_TEXT_H1_STYLE, Section_Font_H1_FONT, false},
      {proto::section::Section_Style_TEXT_H2_STYLE, Section_Font_H2_FONT, false},
      {proto::section::Section_Style_TEXT_H3_STYLE, Section_Font_H3_FONT, true},
      {proto::section::Section_Style_TEXT_CODE_STYLE, Section_Font_CODE_FONT, false},
      {proto::section::Section_Style_TEXT_BLOCKQUOTE_STYLE, Section_Font_PULL_QUOTE_FONT, false},
      {proto::section::Section_Style_TEXT_PULL_QUOTE_STYLE, Section_Font_PULL_QUOTE_FONT, false},
      {proto::section::Section_Style_TEXT_PLAIN_STYLE, Section_Font_BODY_FONT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    google::protobuf::RepeatedPtrField<Section> sections;
    *sections.Add() = Make("aaaACtext01", kText, "", c.style);
    // Both flags start out opposite to the expected result, so the checks pass only if resolving
    // overwrites them. With no parent there is no checklist, hence in_checklist must go from true
    // to false.
    sections.Mutable(0)->set_uppercase(!c.uppercase);
    sections.Mutable(0)->set_in_checklist(true);
    // The source reads the same repeated field that holds the section being resolved, so the
    // section is found in its own source and changed in place.
    const MessageAnnotationSectionsResolveDataSource source(&sections);
    Database::ResolveSection(sections.Mutable(0), source);
    EXPECT_EQ(sections.Get(0).font(), c.font);
    EXPECT_EQ(sections.Get(0).uppercase(), c.uppercase);
    EXPECT_FALSE(sections.Get(0).in_checklist());
  }
}

class StoredSectionResolutionTest : public ::testing::Test {
 protected:
  // A constructor cannot use ASSERT macros, because they return from the function; a failed open
  // is therefore only recorded and the test body still runs.
  StoredSectionResolutionTest() {
    EXPECT_TRUE(database_.Open("UsrAEAAbcde", dir_.path(), "https://api.example.com/", false, true,
                               true, nullptr, nullptr));
    storage_ = database_.storage();
  }
  // Saves the sections in the order given, at positions "a", "b", "c" and so on, which stay single
  // letters up to 26 sections. The position goes on a copy, so the caller's objects remain without
  // one.
  void Store(const std::vector<Section>& sections) {
    for (size_t i = 0; i < sections.size(); ++i) {
      Section section = sections[i];
      // Document order is the index's order of position paths.
      section.set_position(std::string(1, static_cast<char>('a' + i)));
      ASSERT_TRUE(storage_->SaveObject(section, nullptr));
    }
  }
  // Resolves a freshly read copy and does not save it, so a test that needs a resolved value in
  // the store has to save it itself.
  Section Resolve(const std::string& id) {
    Section section;
    EXPECT_TRUE(storage_->Read(id, &section, false));
    database_.ResolveSectionInDocument(&section);
    return section;
  }

  // Members are destroyed in reverse order, so the database goes before the folder it lives in.
  // storage_ is borrowed from database_.
  testing::TempDir dir_;
  Database database_;
  Storage* storage_ = nullptr;
};

TEST_F(StoredSectionResolutionTest, ChecklistItemsAndListHeaders) {
  Section checklist =
      Make("aaaAClist01", kList, "", proto::section::Section_Style_LIST_CHECKLIST_STYLE);
  Section header = Make("aaaACitem01", kText, "aaaAClist01");
  Section control = Make("aaaACitem02", kText, "aaaAClist01");
  // The control sits at "c", between the header at "b" and the nested item at "d", and has no
  // indentation. If it counted as the next section, the header would have nothing deeper after it
  // and would not be a list header.
  control.set_section_class(proto::section::Section_Class_CONTROL_CLASS);
  Section nested = Make("aaaACitem03", kText, "aaaAClist01");
  nested.mutable_attributes()->set_indentation(1);
  Section plain_list = Make("aaaAClist02", kList);
  Section plain_item = Make("aaaACitem04", kText, "aaaAClist02");
  Store({checklist, header, control, nested, plain_list, plain_item});

  // The next section of the section class (the control is skipped) is more
  // indented.
  const Section resolved = Resolve("aaaACitem01");
  EXPECT_TRUE(resolved.in_checklist());
  EXPECT_TRUE(resolved.is_list_header());
  EXPECT_EQ(resolved.font(), Section_Font_BODY_BOLD_FONT);
  // The last item of the checklist: the next section is of another list.
  const Section last = Resolve("aaaACitem03");
  EXPECT_TRUE(last.in_checklist());
  EXPECT_FALSE(last.is_list_header());
  EXPECT_FALSE(Resolve("aaaACitem04").in_checklist());
}

TEST_F(StoredSectionResolutionTest, TableColumnsAndCells) {
  Section body = Make("aaaACbody01", kBody);
  Section first = Make("aaaACcolu01", kCol, "aaaACbody01");
  Section second = Make("aaaACcolu02", kCol, "aaaACbody01");
  Section third = Make("aaaACcolu03", kCol, "aaaACbody01");
  Section cell = Make("aaaACcell01", kText, "aaaACcolu03");
  Store({body, first, second, third, cell});

  EXPECT_EQ(Resolve("aaaACcolu01").table_col_number(), 0);
  // Columns one and two stand before it at "b" and "c"; neither has a stored number, so both are
  // counted: 2.
  EXPECT_EQ(Resolve("aaaACcolu03").table_col_number(), 2);  // none numbered yet
  first.set_table_col_number(0);
  // Store() positioned only its copy, so the local object needs its place "b" again; saving it
  // without one would take the column out of its order before the second.
  first.set_position("b");
  ASSERT_TRUE(storage_->SaveObject(first, nullptr));
  // The second column is counted, the first adds its number and one.
  EXPECT_EQ(Resolve("aaaACcolu03").table_col_number(), 2);

  // A cell of a column without table-column content: the default width.
  const Section resolved = Resolve("aaaACcell01");
  // The cell's own style is plain, which alone would give the body font; the H3 font checked below
  // comes with being a table header.
  EXPECT_TRUE(resolved.is_table_header());
  EXPECT_FLOAT_EQ(resolved.table_col_width(), 6);
  EXPECT_FALSE(resolved.has_table_col_number());
  EXPECT_EQ(resolved.font(), Section_Font_H3_FONT);

  Section numbered = cell;
  // The cell's own column number wins: its parent is the third column, which resolves to 2, yet
  // the cell must report 4. Position "e" keeps it where Store() put it.
  numbered.mutable_attributes()->set_column_number(4);
  numbered.set_position("e");
  ASSERT_TRUE(storage_->SaveObject(numbered, nullptr));
  EXPECT_EQ(Resolve("aaaACcell01").table_col_number(), 4);
}

TEST_F(StoredSectionResolutionTest, SectionsOutsideTheSourceAreUntouched) {
  Store({Make("aaaACtext01", kText, "", proto::section::Section_Style_TEXT_H1_STYLE)});
  Section outside = Make("aaaACtext02", kText, "", proto::section::Section_Style_TEXT_H1_STYLE);
  // This section's id was never stored. The flag would be cleared and a font set if it were
  // resolved anyway, so comparing the serialized bytes catches either change.
  outside.set_in_checklist(true);
  const Section before = outside;
  database_.ResolveSectionInDocument(&outside);
  EXPECT_EQ(outside.SerializeAsString(), before.SerializeAsString());
  // A parent that does not load: the font is still set.
  Section orphan =
      Make("aaaACtext01", kText, "aaaACgone01", proto::section::Section_Style_TEXT_H2_STYLE);
  // The orphan shares its id with the stored section and so belongs to the document, but the store
  // has the H1 style. Getting H2 shows that the font follows the object passed in, not the stored
  // copy.
  database_.ResolveSectionInDocument(&orphan);
  EXPECT_EQ(orphan.font(), Section_Font_H2_FONT);
}

TEST(MessageAnnotationResolutionTest, OnlyTheLastAnnotationIsResolved) {
  Message message;
  Message_Annotation_Snippet* snippet = message.mutable_annotation()->mutable_snippet();
  *snippet->add_sections() =
      Make("aaaACtext01", kText, "", proto::section::Section_Style_TEXT_H3_STYLE);
  *snippet->add_abbreviated_sections() =
      Make("aaaACtext02", kText, "", proto::section::Section_Style_TEXT_CODE_STYLE);
  const std::string before = message.SerializeAsString();
  Database::ResolveMessageAnnotationSections(&message);
  // Without the last-annotation flag the message must stay byte for byte the same, although both
  // sections have styles that would give them fonts.
  EXPECT_EQ(message.SerializeAsString(), before);

  message.mutable_annotation()->set_is_last_for_annotation(true);
  Database::ResolveMessageAnnotationSections(&message);
  // snippet still points into the same message, so it sees the result. Full and abbreviated
  // sections are both resolved.
  EXPECT_EQ(snippet->sections(0).font(), Section_Font_H3_FONT);
  EXPECT_TRUE(snippet->sections(0).uppercase());
  EXPECT_EQ(snippet->abbreviated_sections(0).font(), Section_Font_CODE_FONT);

  // Resolving must look before it touches the annotation: a mutable accessor would create an empty
  // one and make has_annotation() true.
  Message plain;
  Database::ResolveMessageAnnotationSections(&plain);
  EXPECT_FALSE(plain.has_annotation());
}

}  // namespace
}  // namespace syncer
