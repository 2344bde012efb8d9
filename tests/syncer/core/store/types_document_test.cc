/*
 * Sends documents and sections through a real store and checks what their hooks leave behind:
 * queued and stored thumbnails, the map from document to thread, the ordered section lists, and
 * references moved from a temporary id to the real one. Objects from the two builders go in
 * through Save(), and the tests read back lists, parcels or stored objects. Thumbnails are queued
 * only after the storage switch is turned on, so the order of switch and save matters.
 * ReplaceTempId() works on what is already stored, so parents and dependents are saved before it
 * runs.
 */
#include <string>
#include <vector>

#include "syncer/core/store/keys.h"
#include "syncer/core/store/types.h"
#include "tests/syncer/core/store/type_hooks_test_util.h"

namespace syncer {
namespace type_hooks_test {
namespace {

// The tails are exactly six bytes long, so ServerId() neither pads nor cuts them. THREAD is kind 0
// with the character "A", which makes this id "srvAAthread".
const std::string kThread = ServerId(proto::id::THREAD, "thread");
const std::string kDocument = ServerId(proto::id::DOCUMENT, "docume");

// The update time doubles as the version of the document's thumbnail: 42 here shows up as "@42" in
// QueuedThumbnails().
Document ServerDocument(const std::string& id, int64_t updated_usec) {
  Document document;
  document.set_id(id);
  document.set_sequence(2);
  document.set_thread_id(kThread);
  document.set_updated_usec(updated_usec);
  return document;
}

// Leaves the position path unset; such a section is sorted in its document's list by its position
// instead.
Section MakeSection(const std::string& id, const std::string& position) {
  Section section;
  section.set_id(id);
  section.set_sequence(1);
  section.set_thread_id(kThread);
  section.set_document_id(kDocument);
  section.set_position(position);
  return section;
}

// Adds access to the two sorts of parcel record: downloads that are still waiting and thumbnails
// that are already stored.
class DocumentHooksTest : public TypeHooksTest {
 protected:
  // Turns the waiting download records into "key@version" strings, in the order Contents() returns
  // them, so one comparison covers both the document and the version asked for.
  std::vector<std::string> QueuedThumbnails() {
    std::vector<std::string> versions;
    for (const auto& entry : store_.Contents(kParcelDownloadPrefix)) {
      Parcel parcel;
      parcel.ParseFromString(entry.second);
      versions.push_back(parcel.key() + "@" + parcel.version());
    }
    return versions;
  }
  // Writes straight to the database, past the save path, as if a download had finished. The
  // record's key holds the type and the document id but not the version, so a document has one
  // stored thumbnail whose version is known only from the record's body.
  void StoreThumbnail(const std::string& key, const std::string& version) {
    Parcel parcel;
    parcel.set_type(Parcel_Type_THUMBNAIL);
    parcel.set_key(key);
    parcel.set_version(version);
    parcel.set_data("png");
    ASSERT_TRUE(store_.db()
                    ->Put(db::WriteOptions(), ParcelKey(Parcel_Type_THUMBNAIL, key),
                          parcel.SerializeAsString())
                    .ok());
  }
};

TEST_F(DocumentHooksTest, ThumbnailsAreQueuedOnlyWhileSwitchedOnAndForRealLiveDocuments) {
  Document document = ServerDocument(kDocument, 42);
  Save(document);
  EXPECT_TRUE(QueuedThumbnails().empty());  // switched off: nothing queued

  storage()->set_thumbnail_parcels_enabled(true);
  // A time below zero is still a valid version and must come out with its sign, as "@-5".
  Document negative = ServerDocument(ServerId(proto::id::DOCUMENT, "negati"), -5);
  Document deleted = ServerDocument(ServerId(proto::id::DOCUMENT, "delete"), 9);
  deleted.set_deleted(true);
  Document temporary = ServerDocument(TempId(proto::id::DOCUMENT, "00cc"), 9);
  temporary.add_dirty(8);
  Save({&negative, &deleted, &temporary});
  // The deleted and the temporary document add nothing. kDocument is also absent: turning the
  // switch on does not by itself queue what was saved earlier.
  EXPECT_EQ(std::vector<std::string>{negative.id() + "@-5"}, QueuedThumbnails());

  // The store's start-up pass queues every stored document's thumbnail.
  Changes changes(Changes::SOURCE_NETWORK);
  // This pass picks up kDocument, which was saved while the switch was off. The negative one was
  // already waiting and still appears once.
  ASSERT_TRUE(storage()->QueueDocumentParcels(&changes));
  EXPECT_EQ((std::vector<std::string>{kDocument + "@42", negative.id() + "@-5"}),
            QueuedThumbnails());
  EXPECT_GT(store_.delegate()->parcels_wakeups(), 0);
}

TEST_F(DocumentHooksTest, ReplacingADocumentKeepsOrReleasesItsThumbnail) {
  storage()->set_thumbnail_parcels_enabled(true);
  // The thumbnail has to be in place before the first save; otherwise that save would find none
  // and queue version 42.
  StoreThumbnail(kDocument, "42");
  Save(ServerDocument(kDocument, 42));
  // The same version is stored: kept, nothing queued.
  Save(ServerDocument(kDocument, 42));
  EXPECT_TRUE(store_.Has(ParcelKey(Parcel_Type_THUMBNAIL, kDocument)));
  EXPECT_TRUE(QueuedThumbnails().empty());

  // A newer version is queued; the stored one stays until it arrives.
  Save(ServerDocument(kDocument, 1000));
  EXPECT_EQ(std::vector<std::string>{kDocument + "@1000"}, QueuedThumbnails());
  EXPECT_TRUE(store_.Has(ParcelKey(Parcel_Type_THUMBNAIL, kDocument)));

  // Deleted: released with its queued downloads.
  Document deleted = ServerDocument(kDocument, 1001);
  deleted.set_deleted(true);
  Save(deleted);
  // Deletion drops both the stored version 42 and the waiting version 1000, and the deleted
  // document's own version, 1001, is not queued.
  EXPECT_FALSE(store_.Has(ParcelKey(Parcel_Type_THUMBNAIL, kDocument)));
  EXPECT_TRUE(QueuedThumbnails().empty());
}

TEST_F(DocumentHooksTest, DocumentMapsToItsThreadAndRealIdRepointsSections) {
  // Stands for the objects handed over at start-up: the map must be filled from this payload,
  // since nothing has been saved yet.
  Payload primed;
  *primed.add_documents() = ServerDocument(kDocument, 1);
  // Out of id order too, though the start-up's come in id order.
  const std::string before = ServerId(proto::id::DOCUMENT, "before");
  *primed.add_documents() = ServerDocument(before, 1);
  // A different thread for the second document shows that each id is paired with its own thread
  // and not with a neighbour's.
  primed.mutable_documents(1)->set_thread_id(ServerId(proto::id::THREAD, "other2"));
  types::Document().InitializeLocalIndexes(storage(), local_indexes(), primed);
  std::string thread_id;
  ASSERT_TRUE(local_indexes()->GetThreadIdForDocumentId(kDocument, &thread_id));
  EXPECT_EQ(kThread, thread_id);
  ASSERT_TRUE(local_indexes()->GetThreadIdForDocumentId(before, &thread_id));
  EXPECT_EQ(ServerId(proto::id::THREAD, "other2"), thread_id);

  const std::string temp = TempId(proto::id::DOCUMENT, "00dd");
  Document temp_document = ServerDocument(temp, 1);
  temp_document.set_thread_id(ServerId(proto::id::THREAD, "other1"));
  temp_document.add_dirty(6);
  Section section = MakeSection(TempId(proto::id::SECTION, "00ee"), "a");
  section.set_document_id(temp);
  section.add_dirty(8);
  Save({&temp_document, &section});
  ASSERT_TRUE(local_indexes()->GetThreadIdForDocumentId(temp, &thread_id));
  EXPECT_EQ(temp_document.thread_id(), thread_id);

  // The section keeps its own temporary id; only its reference to the document changes. Both the
  // list key and the stored document_id have to move, or the list and the object would disagree.
  ReplaceTempId(types::Document(), temp_document, temp, kDocument);
  EXPECT_EQ(std::vector<std::string>{section.id()}, Ids("Section/" + kDocument));
  EXPECT_TRUE(Ids("Section/" + temp).empty());
  Section read;
  ASSERT_TRUE(storage()->Read(section.id(), &read, false));
  EXPECT_EQ(kDocument, read.document_id());
}

// "Section/" + document lists a document's sections in document order, by
// position path, so nested sections follow their parent; "Section/child/"
// + parent lists siblings by their positions.
TEST_F(DocumentHooksTest, SectionListsSortByPathInTheDocumentAndByPositionUnderAParent) {
  Section list = MakeSection(ServerId(proto::id::SECTION, "list01"), "B");
  list.set_position_path("B");
  Section item1 = MakeSection(ServerId(proto::id::SECTION, "item01"), "a");
  item1.set_position_path("B-a");
  item1.mutable_parents()->add_ids(list.id());
  Section item2 = MakeSection(ServerId(proto::id::SECTION, "item02"), "b");
  item2.set_position_path("B-b");
  item2.mutable_parents()->add_ids(list.id());
  Section after = MakeSection(ServerId(proto::id::SECTION, "after1"), "C");
  after.set_position_path("C");
  // Without a path the position "A" serves as the sort key, which puts this section ahead of "B".
  Section no_path = MakeSection(ServerId(proto::id::SECTION, "nopath"), "A");
  Section lower = MakeSection(ServerId(proto::id::SECTION, "lower1"), "Z");  // byte order
  // Saved out of order, so the result cannot come from the order of writing. The sort keys are A,
  // B, B-a, B-b, C and Z, which places both items right after their parent.
  Save({&item2, &after, &item1, &list, &no_path, &lower});

  EXPECT_EQ((std::vector<std::string>{no_path.id(), list.id(), item1.id(), item2.id(), after.id(),
                                      lower.id()}),
            Ids("Section/" + kDocument));
  EXPECT_EQ((std::vector<std::string>{item1.id(), item2.id()}), Ids("Section/child/" + list.id()));

  // A moved item leaves its old place in both lists.
  item1.set_position("c");
  item1.set_position_path("B-c");
  Save(item1);
  EXPECT_EQ((std::vector<std::string>{item2.id(), item1.id()}), Ids("Section/child/" + list.id()));
  // Six entries in the document's list plus two under the parent. Had the move left its old
  // entries behind, there would be ten.
  EXPECT_EQ(8u, NumIndexKeys());
}

TEST_F(DocumentHooksTest, DeletedSectionsLeaveTheirListsExceptHighlights) {
  Section highlight = MakeSection(ServerId(proto::id::SECTION, "highli"), "a");
  // Both highlights have this type, but only the one that also has the control class stays listed
  // after deletion. The copy below differs in its id and class alone, so the class is what
  // decides.
  highlight.set_type(proto::section::Section_Type_CONTROL_HIGHLIGHT_TYPE);
  highlight.set_section_class(proto::section::Section_Class_CONTROL_CLASS);
  highlight.mutable_parents()->add_ids(ServerId(proto::id::SECTION, "parent"));
  highlight.mutable_parents()->add_ids(ServerId(proto::id::SECTION, "paren2"));
  highlight.mutable_parents()->add_ids("");  // names no list
  Section plain_highlight = highlight;
  plain_highlight.set_id(ServerId(proto::id::SECTION, "plainh"));
  plain_highlight.set_section_class(proto::section::Section_Class_SECTION_CLASS);
  Section empty_parents = MakeSection(ServerId(proto::id::SECTION, "nopare"), "b");
  // Makes the parents message present but without ids, which must give no child entry.
  empty_parents.mutable_parents();
  Save({&highlight, &plain_highlight, &empty_parents});
  // Three entries in the document's list and two child entries for each highlight; the empty
  // parent id adds none.
  EXPECT_EQ(7u, NumIndexKeys());

  highlight.set_deleted(true);
  plain_highlight.set_deleted(true);
  Save({&highlight, &plain_highlight});
  EXPECT_EQ((std::vector<std::string>{highlight.id(), empty_parents.id()}),
            Ids("Section/" + kDocument));
  EXPECT_EQ(std::vector<std::string>{highlight.id()},
            Ids("Section/child/" + ServerId(proto::id::SECTION, "paren2")));
  // The deleted control highlight keeps its three entries and the section without parents has one.
  // The plain highlight has lost all of its own.
  EXPECT_EQ(4u, NumIndexKeys());

  Changes changes(Changes::SOURCE_NETWORK);
  // For the deleted highlight the document's list is reported as changed, but the list of its
  // first parent is not.
  types::Section().AddChangedIndexes(highlight, &changes);
  EXPECT_EQ(1u, changes.GetIndexIds("Section/" + kDocument).size());
  EXPECT_TRUE(changes.GetIndexIds("Section/child/" + highlight.parents().ids(0)).empty());
}

TEST_F(DocumentHooksTest, RealIdOfASectionRepointsChildrenAndCommentsOfAHighlight) {
  const std::string temp = TempId(proto::id::SECTION, "00ff");
  const std::string real = ServerId(proto::id::SECTION, "realid");
  Section parent = MakeSection(temp, "a");
  parent.set_type(proto::section::Section_Type_CONTROL_HIGHLIGHT_TYPE);
  parent.add_dirty(8);
  Section child = MakeSection(TempId(proto::id::SECTION, "0011"), "b");
  // The unrelated first parent must survive: only the matching id is replaced, and the order of
  // the parents stays the same.
  child.mutable_parents()->add_ids("SecACsomeon");
  child.mutable_parents()->add_ids(temp);
  child.add_dirty(13);
  // This child already has a server id, unlike the one above. Its list entry moves to the real
  // parent, but its stored object is left alone and still names the temporary one.
  Section sent_child = MakeSection(ServerId(proto::id::SECTION, "sentch"), "c");
  sent_child.mutable_parents()->add_ids(temp);
  sent_child.add_dirty(13);
  Message comment;
  comment.set_id(TempId(proto::id::MESSAGE, "0022"));
  comment.set_thread_id(kThread);
  comment.mutable_annotation()->set_id(temp);
  comment.add_dirty(22);
  Save({&parent, &child, &sent_child, &comment});

  ReplaceTempId(types::Section(), parent, temp, real);
  EXPECT_EQ((std::vector<std::string>{child.id(), sent_child.id()}), Ids("Section/child/" + real));
  EXPECT_EQ(std::vector<std::string>{comment.id()}, Ids("Message/annotation/" + real));
  Section read;
  ASSERT_TRUE(storage()->Read(child.id(), &read, false));
  EXPECT_EQ((std::vector<std::string>{"SecACsomeon", real}),
            std::vector<std::string>(read.parents().ids().begin(), read.parents().ids().end()));
  ASSERT_TRUE(storage()->Read(sent_child.id(), &read, false));
  EXPECT_EQ(temp, read.parents().ids(0));
  Message comment_read;
  ASSERT_TRUE(storage()->Read(comment.id(), &comment_read, false));
  EXPECT_EQ(real, comment_read.annotation().id());

  // Another type of section moves only its children list.
  const std::string temp2 = TempId(proto::id::SECTION, "0033");
  // No highlight type is set here, so the comment attached to this section stays listed under the
  // temporary id.
  Section text = MakeSection(temp2, "d");
  text.add_dirty(8);
  Message note = comment;
  note.set_id(TempId(proto::id::MESSAGE, "0044"));
  note.mutable_annotation()->set_id(temp2);
  Save({&text, &note});
  ReplaceTempId(types::Section(), text, temp2, "SecACreal02");
  EXPECT_EQ(std::vector<std::string>{note.id()}, Ids("Message/annotation/" + temp2));
}

TEST_F(DocumentHooksTest, CellSectionsReachNoHook) {
  std::unique_ptr<Type> type(Type::ForIdType(proto::id::CELL_SECTION));
  EXPECT_EQ(proto::id::CELL_SECTION, type->type());
  Section cell = MakeSection("s:row1;col1", "a");
  leveldb::WriteBatch batch;
  Changes changes(Changes::SOURCE_NETWORK);
  // The cell has a document and a position, which would put a plain section on a list, so an empty
  // batch shows that the kind itself adds nothing.
  type->UpdateIndexes(&batch, storage(), nullptr, local_indexes(), cell, false, &changes);
  // Even an empty batch has a size because of its header, so that size is subtracted before
  // comparing with zero.
  EXPECT_EQ(0u, batch.ApproximateSize() - leveldb::WriteBatch().ApproximateSize());
}

}  // namespace
}  // namespace type_hooks_test
}  // namespace syncer
