/*
 * Checks the document handlers by calling them on a prepared account and then reading back the
 * stored records, the ids the call wrote and their dirty entries. The first fixture builds
 * folders, members, workgroups and one document, and its tests cover creating, updating, toggling
 * and editing, as well as refused ids that must leave the store as it was. A second fixture adds
 * the handlers that ask a server: a fake service records what was sent and plays back good, failed
 * or hanging replies. Expected times equal the fixture's start time, and expected write lists
 * depend on the order in which a handler saves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "api.pb.h"
#include "rollouts.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/database/preferences.h"
#include "tests/syncer/app/handlers/chat_handlers_fixture.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace testing {
namespace {

using proto::handlers::CreateDocument_Request;
using proto::handlers::CreateDocument_Response;

// The own user with personal, starred and archive folders; a shared folder
// whose members are the user and three others; two company workgroups
// (one open for editing, one only for discovery) each with a root folder
// the user is no member of and an inheriting child; and a document with
// three import ranges and a section.
class DocumentHandlersTest : public ChatHandlersFixture {
 protected:
  // Builds one payload and applies it at the end, so the records enter the store together as
  // server copies. Values that later tests look for are set here: the "de" country code, the
  // capitalize_h3 style and the ranges r1, r2 and r3 in that order.
  DocumentHandlersTest()
      : personal_(NewId(proto::id::FOLDER)),
        starred_(NewId(proto::id::FOLDER)),
        archive_(NewId(proto::id::FOLDER)),
        shared_(NewId(proto::id::FOLDER)),
        company_(NewId(proto::id::COMPANY)),
        open_root_(NewId(proto::id::FOLDER)),
        open_child_(NewId(proto::id::FOLDER)),
        discover_root_(NewId(proto::id::FOLDER)),
        discover_child_(NewId(proto::id::FOLDER)),
        thread_(NewId(proto::id::THREAD)),
        document_(NewId(proto::id::DOCUMENT)),
        section_(NewId(proto::id::SECTION)) {
    Payload payload;
    User* own = AddServerCopy(payload.mutable_users(), kUser, kUser);
    own->set_name("Own User");
    own->set_sequence(2);  // newer than the fixture's copy
    own->set_personal_folder_id(personal_);
    own->set_starred_folder_id(starred_);
    own->set_archive_folder_id(archive_);
    own->set_company_id(company_);
    // An empty parent makes each of these a root folder; the user's record names them by id, which
    // is how a handler can tell the personal, starred and archive folders apart.
    for (const std::string& id : {personal_, starred_, archive_}) AddFolder(id, "", &payload);
    Folder* shared = AddFolder(shared_, "", &payload);
    shared->set_folder_type(proto::folders::FolderEnum::SHARED);
    shared->set_notification_level(proto::users::NotificationLevel::NOTIFY);
    // Listed out of order: the snippet takes the lowest ids.
    for (const std::string& user : {std::string("UsrAEAAd"), std::string("UsrAEAAb"),
                                    std::string(kUser), std::string("UsrAEAAc")}) {
      AddMember(shared_, user, &payload);
    }
    AddWorkgroup(open_root_, open_child_, proto::teams::WorkgroupEnum::EDIT, &payload);
    AddWorkgroup(discover_root_, discover_child_, proto::teams::WorkgroupEnum::DISCOVER, &payload);

    Thread thread = ServerThread(thread_);
    thread.set_document_id(document_);
    *payload.add_threads() = thread;
    Document* document = AddServerCopy(payload.mutable_documents(), document_, thread_);
    document->set_thread_id(thread_);
    document->set_title("Plans");
    document->set_country_code("de");
    document->mutable_table_metadatas()->add_metadatas();
    // Differs from the value a newly created document gets, so a copied style can be told from a
    // default one.
    document->mutable_document_style_options()->set_capitalize_h3(true);
    for (const char* id : {"r1", "r2", "r3"}) {
      auto* range = document->add_import_range_metadatas();
      range->set_id(id);
      range->set_url(std::string("https://sheet/") + id);
    }
    Section* section = AddServerCopy(payload.mutable_sections(), section_, thread_);
    section->set_thread_id(thread_);
    section->set_document_id(document_);
    Apply(payload);
  }

  // A root's path is its own id and a child's is "parent,child". The parent's id stands in for its
  // path, so this serves folders at most one level below a root. The returned folder belongs to
  // the payload and can be changed until the payload is applied.
  Folder* AddFolder(const std::string& id, const std::string& parent, Payload* payload) {
    Folder* folder = AddServerCopy(payload->mutable_folders(), id, id);
    folder->set_full_path(parent.empty() ? id : parent + "," + id);
    if (!parent.empty()) folder->set_parent_id(parent);
    return folder;
  }
  void AddMember(const std::string& folder_id, const std::string& user_id, Payload* payload) {
    FolderMember* member = AddServerCopy(payload->mutable_folder_members(),
                                         NewId(proto::id::FOLDER_MEMBER), folder_id);
    member->set_folder_id(folder_id);
    member->set_user_id(user_id);
  }
  // The root has one member, who is not the own user. The child has none of its own and is set to
  // inherit, so its members must be looked up at the root. Both workgroups have the open privacy
  // type and differ in the access mode passed in.
  void AddWorkgroup(const std::string& root, const std::string& child,
                    proto::teams::WorkgroupEnum_CompanyAccessMode mode, Payload* payload) {
    const std::string workgroup_id = NewId(proto::id::WORKGROUP);
    Workgroup* workgroup = AddServerCopy(payload->mutable_workgroups(), workgroup_id, workgroup_id);
    workgroup->set_company_id(company_);
    workgroup->mutable_company_privacy_settings()->set_privacy_type(
        proto::teams::WorkgroupEnum::OPEN);
    workgroup->mutable_company_privacy_settings()->set_company_mode(mode);
    Folder* root_folder = AddFolder(root, "", payload);
    root_folder->set_workgroup_id(workgroup_id);
    root_folder->set_folder_type(proto::folders::FolderEnum::SHARED);
    AddMember(root, "UsrAEAAb", payload);
    Folder* child_folder = AddFolder(child, root, payload);
    child_folder->set_folder_type(proto::folders::FolderEnum::SHARED);
    child_folder->set_inherit_mode(proto::folders::FolderEnum::INHERIT);
  }

  // A failed call is reported but doesn't stop the test; the returned id is then whatever the
  // response holds, so callers check it or read the thread by it.
  std::string Create(const CreateDocument_Request& request) {
    CreateDocument_Response response;
    EXPECT_TRUE(Call(proto::handlers::CREATE_DOCUMENT, request, &response));
    return response.thread_id();
  }
  // The folders holding the entries of object `object_id` that the last
  // call wrote, sorted.
  std::vector<std::string> EntryFolders(const std::string& object_id) {
    std::vector<std::string> folders;
    for (const std::string& id : Written()) {
      // The type is checked first because the list also holds threads, documents and members,
      // which can't be read as folder entries.
      if (ID::Type(id) != proto::id::FOLDER_OBJECT) continue;
      const FolderObject entry = Read<FolderObject>(id);
      if (entry.object_id() == object_id) folders.push_back(entry.folder_id());
    }
    // Sorted so that the comparison doesn't depend on the order in which the entries were saved.
    std::sort(folders.begin(), folders.end());
    return folders;
  }

  const std::string personal_, starred_, archive_, shared_, company_;
  const std::string open_root_, open_child_, discover_root_, discover_child_;
  const std::string thread_, document_, section_;
};

// Each case names the folders that must receive an entry. A starred document also goes into the
// personal folder, and one in the open workgroup, where the user is no member, also into the
// archive; the discovery workgroup adds no second entry. Faces appear for documents that aren't
// personal and stop at three: the shared folder has four members and UsrAEAAd is left out.
TEST_F(DocumentHandlersTest, CreateDocumentFilesItsEntriesAndFaces) {
  struct Case {
    const char* name;
    std::string folder;  // empty: field 2 absent
    // The first one must be the folder the metric reports; the order of the rest is free.
    std::vector<std::string> entries;
    bool personal;
    std::vector<std::string> faces;
  };
  const std::vector<Case> cases = {
      {"no folder", "", {personal_}, true, {}},
      {"personal", personal_, {personal_}, true, {}},
      {"starred", starred_, {starred_, personal_}, true, {}},
      {"shared", shared_, {shared_}, false, {kUser, "UsrAEAAb", "UsrAEAAc"}},
      {"open company workgroup", open_child_, {open_child_, archive_}, false, {kUser, "UsrAEAAb"}},
      {"discovery only", discover_child_, {discover_child_}, false, {kUser, "UsrAEAAb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CreateDocument_Request request;
    request.set_title("Notes");
    // Left unset rather than set to an empty string, so the handler sees a request without a
    // folder.
    if (!c.folder.empty()) request.set_folder_id(c.folder);
    request.set_country_code("fr");
    const std::string thread_id = Create(request);
    // Seven characters of "temp:A:", three shard characters and 32 more, 42 in all. The three
    // after the prefix are compared with the document's shard_chars below.
    ASSERT_EQ(thread_id.size(), 7u + 3u + 32u);
    EXPECT_EQ(thread_id.substr(0, 7), "temp:A:");
    EXPECT_EQ(ID::Type(thread_id), proto::id::THREAD);

    const Thread thread = Read<Thread>(thread_id);
    EXPECT_EQ(DirtyOf(thread.dirty()), std::vector<int>({1}));
    EXPECT_EQ(thread.author_id(), kUser);
    EXPECT_EQ(thread.inbox_position(), kStartUsec);
    EXPECT_EQ(thread.personal(), c.personal);
    // The request's title goes to the document alone; the thread's inbox title starts as
    // "Untitled" until a later update sets it.
    EXPECT_EQ(thread.inbox_record().effective_title(), "Untitled");
    EXPECT_EQ(std::vector<std::string>(thread.inbox_record().snippet_picture_user_ids().begin(),
                                       thread.inbox_record().snippet_picture_user_ids().end()),
              c.faces);
    EXPECT_FALSE(thread.inbox_record().has_miniapp_mode_type());

    const Document document = Read<Document>(thread.document_id());
    EXPECT_EQ(ID::Type(document.id()), proto::id::DOCUMENT);
    EXPECT_EQ(document.thread_id(), thread_id);
    EXPECT_EQ(document.root_id(), thread_id);
    EXPECT_EQ(document.title(), "Notes");
    EXPECT_EQ(document.country_code(), "fr");
    EXPECT_EQ(document.shard_chars(), thread_id.substr(7, 3));
    EXPECT_EQ(document.theme().type(), proto::threads::Theme::BREVANITE_THEME);
    // The options are present although both flags are false, so a reader can tell default options
    // from none.
    EXPECT_TRUE(document.has_document_style_options());
    EXPECT_FALSE(document.document_style_options().capitalize_h3());
    EXPECT_FALSE(document.document_style_options().bold_checklist_parents());
    EXPECT_FALSE(document.has_miniapp_mode());

    const std::vector<std::string> written = Written();
    // Thread, document, the author's membership and one entry for each folder: the starred case
    // writes 3 + 2 = 5 records, the shared case 3 + 1 = 4. The first three are addressed by index
    // below, so their order is part of what is checked.
    ASSERT_EQ(written.size(), 3 + c.entries.size());
    EXPECT_EQ(written[0], thread_id);
    EXPECT_EQ(written[1], document.id());
    const ThreadMember member = Read<ThreadMember>(written[2]);
    EXPECT_EQ(member.user_id(), kUser);
    EXPECT_EQ(member.level(), proto::threads::ThreadMemberEnum::PARTICIPANT);
    // Sorted in a copy, because the metric check at the end still needs the first entry of the
    // case's own order.
    std::vector<std::string> entries = c.entries;
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(EntryFolders(thread_id), entries);
    for (const std::string& id : written) EXPECT_TRUE(Dirty(id)) << id;
    EXPECT_EQ(MetricArg("create_document", "folder_id"), c.entries[0]);
  }
}

// The second document goes above the first, and the third, made with append, below both. Creating
// in the starred folder adds an entry to the personal folder too, and the order must come out the
// same in each.
TEST_F(DocumentHandlersTest, CreateDocumentEntriesGoToTheTopOrTheBottom) {
  CreateDocument_Request request;
  request.set_folder_id(starred_);
  const std::string first = Create(request);
  const std::string top = Create(request);
  request.set_append(true);
  const std::string bottom = Create(request);
  for (const std::string& folder : {starred_, personal_}) {
    // The index returns the entries in folder order, so no sorting may be added here.
    const std::vector<std::string> ids = Ids("FolderObject/folder/" + folder);
    std::vector<std::string> objects;
    for (const std::string& id : ids) objects.push_back(Read<FolderObject>(id).object_id());
    EXPECT_EQ(objects, std::vector<std::string>({top, first, bottom})) << folder;
  }
}

// Settings come from two places: the style from the copied document, the theme and print options
// from the request. The test also separates fields that are set to a zero or empty value from
// fields that are absent.
TEST_F(DocumentHandlersTest, CreateDocumentCopiesSettingsAndTakesTheRequestsOptions) {
  CreateDocument_Request request;
  request.set_copy_document_id(document_);
  // Zero is chosen on purpose: the type must reach the thread because it was set, not because it
  // is nonzero.
  request.set_miniapp_mode(static_cast<proto::threads::MiniAppMode_Type>(0));
  request.set_theme(static_cast<proto::threads::Theme_Type>(2));
  request.set_template_mode(static_cast<proto::threads::TemplateMode>(1));
  // Creates an empty message without setting a field in it; its mere presence must carry over to
  // the document.
  request.mutable_print_options();
  const Thread thread = Read<Thread>(Create(request));
  EXPECT_TRUE(thread.inbox_record().has_miniapp_mode_type());
  EXPECT_EQ(thread.inbox_record().miniapp_mode_type(), 0);
  EXPECT_EQ(thread.draft_template_creator_id(), kUser);
  const Document document = Read<Document>(thread.document_id());
  // The type is recorded in the thread's inbox record and not in the document.
  EXPECT_FALSE(document.has_miniapp_mode());
  EXPECT_EQ(document.copy_document_id(), document_);
  // Creating the document marks the cells as not yet copied; the settings are already there.
  EXPECT_EQ(document.copy_cells_status(), proto::threads::CopyCellsStatus::INCOMPLETE);
  EXPECT_TRUE(document.document_style_options().capitalize_h3());
  EXPECT_EQ(document.theme().type(), 2);
  EXPECT_TRUE(document.has_print_options());

  // A copy source that is not stored still names it, without copying.
  request.set_copy_document_id(NewId(proto::id::DOCUMENT));
  const Document plain = Read<Document>(Read<Thread>(Create(request)).document_id());
  EXPECT_EQ(plain.copy_document_id(), request.copy_document_id());
  EXPECT_FALSE(plain.has_copy_cells_status());
  // A source that can't be read leaves the style options out altogether, while a document created
  // without any source gets default ones.
  EXPECT_FALSE(plain.has_document_style_options());
}

// Tries ids of the wrong type, unknown ids, an empty one and a malformed one against four
// handlers. Refusing is not enough: the store's whole content is compared before and after, so a
// record written ahead of a failed check would show.
TEST_F(DocumentHandlersTest, BadIdsWriteNothing) {
  // A child folder made here: it has no path to a stored root yet.
  Folder local;
  local.set_id(ID::NewTempId(proto::id::FOLDER));
  local.set_parent_id(shared_);
  local.add_dirty(1);
  ASSERT_TRUE(database_.SaveObject(local, nullptr));
  // Taken after the local folder is saved, as that write belongs to the setup.
  const auto before = Dump();

  std::vector<CreateDocument_Request> creates(5);
  creates[0].set_folder_id(local.id());
  creates[1].set_folder_id(thread_);                   // not a folder
  creates[2].set_folder_id(NewId(proto::id::FOLDER));  // not stored
  creates[3].set_copy_document_id(section_);           // not a document
  creates[4].set_folder_id("../x");
  for (const auto& request : creates) {
    SCOPED_TRACE(request.ShortDebugString());
    EXPECT_FALSE(Call(proto::handlers::CREATE_DOCUMENT, request));
  }
  for (const std::string& id : {thread_, section_, std::string(), std::string("../x")}) {
    proto::handlers::UpdateDocument_Request update;
    update.set_document_id(id);
    update.set_title("x");
    EXPECT_FALSE(Call(proto::handlers::UPDATE_DOCUMENT, update)) << id;
    proto::handlers::ToggleSectionCheckedState_Request toggle;
    // section_ would be a valid argument here, so the document's id takes its place; each id in
    // the loop must be wrong for the handler it goes to.
    toggle.set_section_id(id == section_ ? document_ : id);
    EXPECT_FALSE(Call(proto::handlers::TOGGLE_SECTION_CHECKED_STATE, toggle)) << id;
    proto::handlers::UpdateFromEditor_Request editor;
    // The same exchange for the thread: in the first round the request has the document's id as
    // its thread and the thread's id as its document, both stored but of the wrong type.
    editor.set_thread_id(id == thread_ ? document_ : id);
    editor.set_document_id(id);
    EXPECT_FALSE(Call(proto::handlers::UPDATE_FROM_EDITOR, editor)) << id;
  }
  EXPECT_EQ(Dump(), before);
}

// Checks that dirty entries follow the handler's own order, that a range update merges into the
// stored range, and that the thread's inbox record follows the document's title and mode.
TEST_F(DocumentHandlersTest, UpdateDocumentAppliesFieldsInTableOrder) {
  proto::handlers::UpdateDocument_Request request;
  request.set_document_id(document_);
  request.set_title("Renamed");
  request.mutable_miniapp_mode()->set_type(static_cast<proto::threads::MiniAppMode_Type>(1));
  request.set_show_outline(true);
  request.mutable_import_range_metadata()->set_id("r3");
  // Only the row count is sent with the id; the stored address of r3 has to stay.
  request.mutable_import_range_metadata()->set_num_rows(12);
  request.set_country_code("de");  // unchanged
  request.set_country_code_ever_changed(true);
  ASSERT_TRUE(Call(proto::handlers::UPDATE_DOCUMENT, request));

  const Document document = Read<Document>(document_);
  // Six fields are set besides the document's id, yet five entries are expected, since the country
  // code equals the stored one. DirtyOf keeps the order, so a handler that applied its fields in
  // another sequence would fail here.
  EXPECT_EQ(DirtyOf(document.dirty()), std::vector<int>({20, 7, 23, 27, 31}));
  ASSERT_EQ(document.import_range_metadatas_size(), 3);
  // The updated range changes places with the first: r1, r2, r3 becomes r3, r2, r1. Moving it to
  // the front and shifting the others would give r3, r1, r2.
  EXPECT_EQ(document.import_range_metadatas(0).id(), "r3");
  EXPECT_EQ(document.import_range_metadatas(0).num_rows(), 12);
  EXPECT_EQ(document.import_range_metadatas(0).url(), "https://sheet/r3");
  EXPECT_EQ(document.import_range_metadatas(1).id(), "r2");
  EXPECT_EQ(document.import_range_metadatas(2).id(), "r1");
  const Thread thread = Read<Thread>(thread_);
  EXPECT_EQ(thread.inbox_record().effective_title(), "Renamed");
  EXPECT_EQ(thread.inbox_record().miniapp_mode_type(), 1);
  // The thread is saved with its new title and mode but gets no dirty entry, because the document
  // is what carries the edit.
  EXPECT_TRUE(thread.dirty().empty());
  EXPECT_EQ(Written(), std::vector<std::string>({document_, thread_}));

  // An unknown range, or only the id: the document alone, dirty unchanged.
  proto::handlers::UpdateDocument_Request unknown;
  unknown.set_document_id(document_);
  unknown.mutable_import_range_metadata()->set_id("r9");
  ASSERT_TRUE(Call(proto::handlers::UPDATE_DOCUMENT, unknown));
  EXPECT_EQ(DirtyOf(Read<Document>(document_).dirty()), std::vector<int>({20, 7, 23, 27, 31}));
  // An id that matches no range must not reorder the list either.
  EXPECT_EQ(Read<Document>(document_).import_range_metadatas(0).id(), "r3");
  EXPECT_EQ(Written(), std::vector<std::string>({document_}));
}

// The first number of a step is -1 to leave checked out of the request, which flips the state, or
// 1 or 0 to set it. Starting unchecked, two flips give true and false; setting true twice stays
// true; setting 0 gives false.
TEST_F(DocumentHandlersTest, ToggleFlipsOrSetsTheCheckedState) {
  proto::handlers::ToggleSectionCheckedState_Request request;
  request.set_section_id(section_);
  const std::vector<std::pair<int, bool>> steps = {
      {-1, true}, {-1, false}, {1, true}, {1, true}, {0, false}};
  for (const auto& step : steps) {
    // The request is reused and keeps the field once it is set, so the flipping steps have to come
    // first.
    if (step.first >= 0) request.set_checked(step.first == 1);
    ASSERT_TRUE(Call(proto::handlers::TOGGLE_SECTION_CHECKED_STATE, request));
    const Section section = Read<Section>(section_);
    EXPECT_EQ(section.attributes().checked(), step.second);
    EXPECT_EQ(section.updated_usec(), kStartUsec);
    EXPECT_TRUE(HasDirty(section.dirty(), 16));
    EXPECT_TRUE(Dirty(section_));
  }
}

TEST_F(DocumentHandlersTest, UpdateTasksKeepsOneEntryPerTask) {
  proto::handlers::UpdateTasks_Request request;
  // A request without changes still succeeds and marks the user record.
  ASSERT_TRUE(Call(proto::handlers::UPDATE_TASKS, request));
  EXPECT_EQ(DirtyOf(Read<User>(kUser).dirty()), std::vector<int>({89}));

  // -1 leaves a flag out of the change, 0 sets it to false and 1 to true, so a test can tell an
  // absent flag from a false one.
  auto add = [&](const char* id, int pinned, int hidden) {
    auto* change = request.add_task_changes();
    change->set_task_id(id);
    if (pinned >= 0) change->set_pinned(pinned == 1);
    if (hidden >= 0) change->set_hidden(hidden == 1);
  };
  add("t1", 1, -1);
  add("t2", -1, 1);
  add("t1", -1, 0);  // a new id named twice: one entry, both changes
  ASSERT_TRUE(Call(proto::handlers::UPDATE_TASKS, request));
  User user = Read<User>(kUser);
  // Three changes make two entries: the third one joins the t1 entry created by the first in the
  // same call.
  ASSERT_EQ(user.task_changes_size(), 2);
  EXPECT_EQ(user.task_changes(0).task_id(), "t1");
  EXPECT_TRUE(user.task_changes(0).pinned());
  // The false value must be stored as set; reading hidden alone would give false for an absent
  // flag as well.
  EXPECT_TRUE(user.task_changes(0).has_hidden());
  EXPECT_FALSE(user.task_changes(0).hidden());
  EXPECT_FALSE(user.task_changes(1).has_pinned());

  // Without this the three earlier changes would be sent again along with the new one.
  request.Clear();
  add("t2", 0, -1);
  ASSERT_TRUE(Call(proto::handlers::UPDATE_TASKS, request));
  user = Read<User>(kUser);
  ASSERT_EQ(user.task_changes_size(), 2);
  EXPECT_FALSE(user.task_changes(1).pinned());
  // This call didn't mention hidden, so the value from the earlier call must remain next to the
  // new pinned value.
  EXPECT_TRUE(user.task_changes(1).hidden());
}

// The handler and the store's own UpdateFromEditor, on two stores filled
// alike, leave the same sections.
TEST_F(DocumentHandlersTest, UpdateFromEditorMatchesTheStore) {
  // Runs once without and once with the position path rollout. The account's own store lives
  // through both rounds, while the store to compare with is opened anew in each.
  for (const bool position_paths : {false, true}) {
    SCOPED_TRACE(position_paths);
    proto::rollouts::RolloutState rollouts;
    rollouts.set_syncer_position_path_update(position_paths);
    Changes preferences(Changes::SOURCE_LOCAL);
    // The handler finds the rollout in the preferences; the direct call further down gets the same
    // state as an argument.
    database_.preferences()->SetRolloutState(rollouts, &preferences);

    // Declared before the database so that the directory is removed after the database is gone.
    TempDir dir;
    Database direct;
    ASSERT_TRUE(direct.Open(kUser, dir.path(), "https://api.example.com/", false, true, true,
                            nullptr, nullptr));
    Payload payload;
    Thread thread = ServerThread(thread_);
    thread.set_document_id(document_);
    *payload.add_threads() = thread;
    AddDocument(document_, thread_, &payload);
    Section* stored = AddServerCopy(payload.mutable_sections(), section_, thread_);
    stored->set_thread_id(thread_);
    stored->set_document_id(document_);
    Changes network(Changes::SOURCE_NETWORK);
    ASSERT_TRUE(direct.ApplySyncerResponse(AccountGenerator::MakeSyncerResponse(payload), &network,
                                           Source_Type_LISTEN));

    DocumentData data;
    Section* edited = data.add_sections();
    edited->set_id(section_);
    // A different text in each round, so the second one is a real edit in the store that already
    // took the first.
    edited->set_alt_rtml(position_paths ? "with paths" : "plain");
    Section* added = data.add_sections();
    // The id is made here and shared by both stores through the same data, so the new section can
    // be read from each under one name.
    added->set_id(ID::NewTempId(proto::id::SECTION));
    added->set_alt_rtml("new");
    proto::handlers::UpdateFromEditor_Request request;
    request.set_thread_id(thread_);
    request.set_document_id(document_);
    *request.mutable_document_data() = data;
    ASSERT_TRUE(Call(proto::handlers::UPDATE_FROM_EDITOR, request));

    Changes changes(Changes::SOURCE_LOCAL);
    std::vector<std::string> ids;
    // The section ids are collected before the update, so the new section isn't among them;
    // without the rollout the list stays empty.
    if (position_paths) direct.indexes()->ReadIds("Section/" + document_, &ids);
    ASSERT_TRUE(
        direct.storage()->UpdateFromEditor(thread_, document_, data, &changes, ids, rollouts));
    for (const std::string& id : {section_, added->id()}) {
      Section ours = Read<Section>(id);
      Section theirs;
      ASSERT_TRUE(direct.storage()->Read(id, &theirs, false)) << id;
      EXPECT_EQ(ours.alt_rtml(), theirs.alt_rtml());
      // Texts alone could match while the stores marked different fields, so the dirty entries are
      // compared too, and the position paths after them.
      EXPECT_EQ(DirtyOf(ours.dirty()), DirtyOf(theirs.dirty()));
      EXPECT_EQ(ours.position_path(), theirs.position_path());
      EXPECT_TRUE(Dirty(id));
    }
    EXPECT_TRUE(Contains(Written(), added->id()));
  }
}

// Adds the endpoints of three handlers that wait for a server, and a way to stop such a call while
// its reply hangs. The records and helpers come from the document fixture.
class DocumentServerHandlersTest : public DocumentHandlersTest {
 protected:
  static constexpr char kRefetch[] = "refetch-formula-imports";
  static constexpr char kLink[] = "update-spreadsheet-link";
  static constexpr char kPaste[] = "update-magic-paste";

  // Returns what the handler returned when stopped. The answer stays in its serialized form, so a
  // test can tell an answer of no bytes from one with fields set.
  template <typename Request>
  bool CallStopped(const char* endpoint, proto::handlers::Handler id, const Request& request,
                   std::string* out) {
    return CallStoppedWhileHanging(endpoint, [&] {
      Changes changes(Changes::SOURCE_LOCAL);
      return app_->handlers()->Call(id, request.SerializeAsString(), out, &changes, false);
    });
  }
};

// This handler has nothing to report but success, so an error reply, a damaged one or a stopped
// call must all turn into false. It also leaves the local store alone, as the empty change list
// shows.
TEST_F(DocumentServerHandlersTest, RefetchFormulaImportsFailsWithTheCall) {
  proto::handlers::RefetchFormulaImports_Request request;
  request.set_document_id(document_);
  request.set_secret_path("s3cret");
  request.set_import_range_id("r1");
  ASSERT_TRUE(Call(proto::handlers::REFETCH_FORMULA_IMPORTS, request));
  const auto sent = Sent<proto::api::RefetchFormulaImportsRequest>(kRefetch);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].document_id(), document_);
  EXPECT_EQ(sent[0].secret_path(), "s3cret");
  EXPECT_EQ(sent[0].import_range_id(), "r1");
  // The caller didn't set this flag; the handler sends it all the same, so its presence is checked
  // and not its value.
  EXPECT_TRUE(sent[0].has_refresh_now());
  EXPECT_TRUE(changes_->empty());
  proto::api::RefetchFormulaImportsResponse good;
  for (const Reply& reply : FailedReplies(good)) {
    // The good answer has no fields and so no bytes. There is nothing in it to damage, and such a
    // reply couldn't be told from a good one.
    if (reply.damage != Reply::Damage::kNone && good.ByteSizeLong() == 0) continue;
    service_.SetReply(FakeService::EndpointPath(kRefetch), reply);
    EXPECT_FALSE(Call(proto::handlers::REFETCH_FORMULA_IMPORTS, request)) << reply.status;
  }
  std::string out;
  EXPECT_FALSE(CallStopped(kRefetch, proto::handlers::REFETCH_FORMULA_IMPORTS, request, &out));
}

// Unlike the refetch, these two handlers return true even when the server fails, and the missing
// fields of the answer are what tells the caller. Good replies come first, to show that the fields
// are filled in when all goes well.
TEST_F(DocumentServerHandlersTest, SpreadsheetLinkAndMagicPasteAnswerTrueAfterAFailure) {
  proto::handlers::UpdateSpreadsheetLink_Request link;
  link.set_section_id(section_);
  link.set_thread_id(thread_);
  link.set_section_sequence(4);
  proto::api::UpdateSpreadsheetLinkResponse link_answer;
  link_answer.set_updates_available(true);
  service_.AnswerWith(kLink, link_answer);
  proto::handlers::UpdateSpreadsheetLink_Response link_response;
  ASSERT_TRUE(Call(proto::handlers::UPDATE_SPREADSHEET_LINK, link, &link_response));
  EXPECT_TRUE(link_response.updates_available());
  const auto sent_link = Sent<proto::api::UpdateSpreadsheetLinkRequest>(kLink);
  ASSERT_EQ(sent_link.size(), 1u);
  EXPECT_FALSE(sent_link[0].has_spreadsheet_link_metadata());
  // An unset unlink flag is still sent, while the absent link metadata above stays absent.
  EXPECT_TRUE(sent_link[0].has_unlink());
  EXPECT_EQ(sent_link[0].section_sequence(), 4);

  proto::handlers::UpdateMagicPaste_Request paste;
  paste.set_thread_id(thread_);
  paste.set_section_id(section_);
  paste.set_update_indication(true);
  proto::api::UpdateMagicPasteResponse paste_answer;
  paste_answer.mutable_section()->set_id(section_);
  paste_answer.add_indication_data()->set_doc_title("Budget");
  paste_answer.mutable_indication_data(0)->set_external_link("https://sheet/1");
  service_.AnswerWith(kPaste, paste_answer);
  proto::handlers::UpdateMagicPaste_Response paste_response;
  ASSERT_TRUE(Call(proto::handlers::UPDATE_MAGIC_PASTE, paste, &paste_response));
  EXPECT_EQ(paste_response.section().id(), section_);
  ASSERT_EQ(paste_response.indication_data_size(), 1);
  EXPECT_EQ(paste_response.indication_data(0).external_link(), "https://sheet/1");
  const auto sent_paste = Sent<proto::api::UpdateMagicPasteRequest>(kPaste);
  // Here the unset flag is left out, the opposite of unlink above; the two handlers treat optional
  // flags differently.
  EXPECT_FALSE(sent_paste[0].has_update_automatic());
  EXPECT_TRUE(sent_paste[0].update_indication());

  for (const Reply& reply : FailedReplies(link_answer)) {
    SCOPED_TRACE(reply.status);
    service_.SetReply(FakeService::EndpointPath(kLink), reply);
    ASSERT_TRUE(Call(proto::handlers::UPDATE_SPREADSHEET_LINK, link, &link_response));
    // The response object still held true from the good reply, so an absent field shows that the
    // failed call's answer replaced it.
    EXPECT_FALSE(link_response.has_updates_available());
  }
  for (const Reply& reply : FailedReplies(paste_answer)) {
    SCOPED_TRACE(reply.status);
    service_.SetReply(FakeService::EndpointPath(kPaste), reply);
    ASSERT_TRUE(Call(proto::handlers::UPDATE_MAGIC_PASTE, paste, &paste_response));
    EXPECT_FALSE(paste_response.has_section());
    EXPECT_EQ(paste_response.indication_data_size(), 0);
  }
  std::string out;
  EXPECT_TRUE(CallStopped(kLink, proto::handlers::UPDATE_SPREADSHEET_LINK, link, &out));
  // A response without any field set serializes to no bytes, so this says that the stopped call
  // reported no result although it returned true.
  EXPECT_TRUE(out.empty());
  // Lets the first hanging request go before the second endpoint is made to hang.
  service_.ReleaseHangs();
  EXPECT_TRUE(CallStopped(kPaste, proto::handlers::UPDATE_MAGIC_PASTE, paste, &out));
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace testing
}  // namespace syncer
