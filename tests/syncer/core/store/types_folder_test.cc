/*
 * Saves folders and their entries in a real store and checks the lists, records and lookups that
 * their hooks maintain. Folders are listed by affinity or as shared, and entries both under their
 * folder and under the object they point to. The tests also cover removal by tombstone and the
 * move of entries, members and subfolders from a temporary folder id to the real one.
 */
#include <string>
#include <vector>

#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/types.h"
#include "tests/syncer/core/store/type_hooks_test_util.h"

namespace syncer {
namespace type_hooks_test {
namespace {

const std::string kFolder = ServerId(proto::id::FOLDER, "folder");
const std::string kThread = ServerId(proto::id::THREAD, "thread");

// The affinity is the sort key of "Folder/affinity", where larger values come first.
Folder ServerFolder(const std::string& id, double affinity) {
  Folder folder;
  folder.set_id(id);
  folder.set_sequence(1);
  folder.set_affinity(affinity);
  return folder;
}

// The folder is set as root as well as parent. The root is what a group tombstone matches on, so
// without it Tombstone(kFolder, ...) would not reach the entry.
FolderObject Entry(const std::string& id, const std::string& folder_id,
                   const std::string& position) {
  FolderObject entry;
  entry.set_id(id);
  entry.set_sequence(1);
  entry.set_root_id(folder_id);
  entry.set_folder_id(folder_id);
  entry.set_object_id(kThread);
  entry.set_position(position);
  return entry;
}

class FolderHooksTest : public TypeHooksTest {};

TEST_F(FolderHooksTest, FolderListsFollowAccessAndClassNotDeletion) {
  Folder standard = ServerFolder(kFolder, 1);
  Folder shared = ServerFolder(ServerId(proto::id::FOLDER, "shared"), 3);
  shared.set_is_root_shared_folder(true);
  shared.set_folder_class(proto::folders::FolderEnum_Class_DESKTOP);
  Folder deleted = ServerFolder(ServerId(proto::id::FOLDER, "delete"), 2);
  deleted.set_deleted(true);
  Folder inaccessible = ServerFolder(ServerId(proto::id::FOLDER, "inacce"), 5);
  inaccessible.set_inaccessible(true);
  inaccessible.set_is_root_shared_folder(true);
  Save({&standard, &shared, &deleted, &inaccessible});
  // The deleted folder has affinity 2 and so comes before the standard one with 1: the deleted
  // flag alone does not take a folder off this list. The inaccessible one has 5 and would lead if
  // it were listed.
  EXPECT_EQ((std::vector<std::string>{deleted.id(), standard.id()}), Ids("Folder/affinity"));
  EXPECT_EQ(std::vector<std::string>{shared.id()}, Ids("Folder/standard/shared"));
  EXPECT_EQ(3u, NumIndexKeys());

  // Unlike the deleted flag, a tombstone does remove the folder from its list.
  Tombstone(kFolder, proto::id::FOLDER);
  EXPECT_EQ(std::vector<std::string>{deleted.id()}, Ids("Folder/affinity"));
}

TEST_F(FolderHooksTest, EntriesListLargestPositionFirstAndUnderTheirObject) {
  FolderObject at_a = Entry(ServerId(proto::id::FOLDER_OBJECT, "entryA"), kFolder, "a");
  FolderObject at_b = Entry(ServerId(proto::id::FOLDER_OBJECT, "entryB"), kFolder, "b");
  // An entry without a position has no place in the folder's list but is still found through its
  // object.
  FolderObject unplaced = Entry(ServerId(proto::id::FOLDER_OBJECT, "entryN"), kFolder, "");
  Save({&at_a, &at_b, &unplaced});
  EXPECT_EQ((std::vector<std::string>{at_b.id(), at_a.id()}),
            Ids("FolderObject/folder/" + kFolder));
  EXPECT_EQ((std::vector<std::string>{at_a.id(), at_b.id(), unplaced.id()}),
            Ids("FolderObject/object/" + kThread));
  std::vector<std::pair<std::string, std::string>> entries;
  Indexes(store_.db()).ReadEntries("FolderObject/folder/" + kFolder, &entries);
  // List keys sort upwards, so positions are mirrored to put the largest first: "b" becomes "Y"
  // and "a" becomes "Z", and Y sorts before Z. The closing "~" sorts after letters, so a longer
  // position such as "ab", mirrored to "ZY~", comes before its prefix "a", which is "Z~".
  EXPECT_EQ("Y~", entries[0].second);
  EXPECT_EQ("Z~", entries[1].second);

  Changes changes(Changes::SOURCE_NETWORK);
  types::FolderObject().AddChangedIndexes(unplaced, &changes);
  // The folder's list is reported as changed even though this entry has no position and is not on
  // it.
  EXPECT_EQ(1u, changes.GetIndexIds("FolderObject/folder/" + kFolder).size());
  EXPECT_EQ(1u, changes.GetIndexIds("FolderObject/object/" + kThread).size());

  at_a.set_deleted(true);
  Save(at_a);
  EXPECT_EQ(std::vector<std::string>{at_b.id()}, Ids("FolderObject/folder/" + kFolder));
  // Removes the placed entry from both lists and the unplaced one from the object's list; at_a
  // went when it was deleted.
  Tombstone(kFolder, proto::id::FOLDER_OBJECT);
  EXPECT_EQ(0u, NumIndexKeys());
}

TEST_F(FolderHooksTest, RealIdRepointsEntriesMembersAndSubfoldersByWholeValue) {
  const std::string temp = TempId(proto::id::FOLDER, "00aa");
  Folder temp_folder = ServerFolder(temp, 1);
  temp_folder.add_dirty(22);
  FolderObject entry = Entry(TempId(proto::id::FOLDER_OBJECT, "00bb"), temp, "a");
  entry.add_dirty(9);
  Folder child = ServerFolder(TempId(proto::id::FOLDER, "00cc"), 1);
  child.set_parent_id(temp);
  // Holds the temporary id inside a longer string. Replacement compares whole field values, so the
  // path must come back unchanged while parent_id, which equals the id, is rewritten.
  child.set_full_path("/" + temp + "/child");
  child.add_dirty(10);
  FolderMember member;
  member.set_id(TempId(proto::id::FOLDER_MEMBER, "00dd"));
  member.set_folder_id(temp);
  member.add_dirty(6);
  Save({&temp_folder, &entry, &child, &member});

  ReplaceTempId(types::Folder(), temp_folder, temp, kFolder);
  EXPECT_EQ(std::vector<std::string>{entry.id()}, Ids("FolderObject/folder/" + kFolder));
  EXPECT_EQ(std::vector<std::string>{member.id()}, Ids("FolderMember/" + kFolder));
  FolderObject entry_read;
  ASSERT_TRUE(storage()->Read(entry.id(), &entry_read, false));
  EXPECT_EQ(kFolder, entry_read.folder_id());
  // Both references of the entry have to change; a stale root would leave it outside the real
  // folder's group.
  EXPECT_EQ(kFolder, entry_read.root_id());
  Folder child_read;
  ASSERT_TRUE(storage()->Read(child.id(), &child_read, false));
  EXPECT_EQ(kFolder, child_read.parent_id());
  EXPECT_EQ(child.full_path(), child_read.full_path());
}

TEST_F(FolderHooksTest, SafeToOpenRecordAndSearchEntry) {
  Folder folder = ServerFolder(kFolder, 1);
  folder.set_title("Quarterly planning");
  folder.set_force_root_id_safe_to_open(true);
  // One save must leave three traces: the safe-to-open record, the checksum record and a title
  // that can be looked up by the folder's id.
  Save(folder);
  EXPECT_TRUE(store_.Has(SafeToOpenKey(kFolder)));
  EXPECT_TRUE(store_.Has(ObjectChecksumKey(kFolder)));
  std::string title;
  EXPECT_TRUE(local_indexes()->autocomplete()->GetTitle(kFolder, &title));
}

}  // namespace
}  // namespace type_hooks_test
}  // namespace syncer
