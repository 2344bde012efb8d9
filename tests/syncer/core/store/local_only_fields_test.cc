#include "syncer/core/store/local_only_fields.h"

#include "gtest/gtest.h"
#include "syncer.pb.h"

namespace syncer {
namespace {

TEST(LocalOnlyFieldsTest, SectionKeepsSyncedFields) {
  Section section;
  section.set_id("abcCAxxxxxx");
  section.set_root_id("abcAAxxxxxx");
  section.set_sequence(7);
  section.add_dirty(12);
  section.set_font(Section::H1_FONT);
  section.set_source(Source::LOCAL);
  section.set_in_checklist(true);
  section.set_table_col_number(3);

  ClearLocalOnlyFields(&section);

  EXPECT_EQ(section.id(), "abcCAxxxxxx");
  EXPECT_EQ(section.root_id(), "abcAAxxxxxx");
  EXPECT_EQ(section.sequence(), 7);
  ASSERT_EQ(section.dirty_size(), 1);
  EXPECT_FALSE(section.has_font());
  EXPECT_FALSE(section.has_source());
  EXPECT_FALSE(section.has_in_checklist());
  EXPECT_FALSE(section.has_table_col_number());
}

TEST(LocalOnlyFieldsTest, NestedMessagesKeepTheirFields) {
  Message message;
  message.set_id("abcDAxxxxxx");
  message.set_saving(true);
  message.set_source(Source::LOCAL);
  Message::File* file = message.add_files();
  file->set_name("a.png");
  file->set_upload_percent(40);

  ClearLocalOnlyFields(&message);

  EXPECT_EQ(message.id(), "abcDAxxxxxx");
  EXPECT_FALSE(message.has_saving());
  EXPECT_FALSE(message.has_source());
  ASSERT_EQ(message.files_size(), 1);
  EXPECT_EQ(message.files(0).name(), "a.png");
  EXPECT_EQ(message.files(0).upload_percent(), 40);
}

TEST(LocalOnlyFieldsTest, WireFormDropsOnlyLocalFields) {
  Thread thread;
  thread.set_id("abcAAxxxxxx");
  Thread synced = thread;
  thread.set_source(Source::LISTEN);

  ClearLocalOnlyFields(&thread);
  EXPECT_EQ(thread.SerializePartialAsString(), synced.SerializePartialAsString());
}

}  // namespace
}  // namespace syncer
