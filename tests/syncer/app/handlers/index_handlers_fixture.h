// What the tests of the search and lookup handlers share: the generated
// account of the chat handler fixture plus the people, company, workgroups,
// folders, threads and tables those handlers answer about, stored as a
// server answer and indexed as at start-up.

#ifndef TESTS_SYNCER_APP_HANDLERS_INDEX_HANDLERS_FIXTURE_H_
#define TESTS_SYNCER_APP_HANDLERS_INDEX_HANDLERS_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "folders_common.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "tests/syncer/app/handlers/chat_handlers_fixture.h"

namespace syncer {
namespace testing {

// The ids are drawn in the initialiser list, so the constructor body can link objects in either
// direction before one of them is stored. Everything is gathered in a single Payload and applied
// once. Many objects come in pairs, one with a property and one without it, such as a domain, an
// e-mail address or a live table, so that a test can check both a match and a near miss.
class IndexHandlersFixture : public ChatHandlersFixture {
 protected:
  using FolderEnum = proto::folders::FolderEnum;

  IndexHandlersFixture()
      : company_(NewId(proto::id::COMPANY)),
        ada_(NewId(proto::id::USER)),
        ada_lind_(NewId(proto::id::USER)),
        member_user_(NewId(proto::id::USER)),
        nameless_member_user_(NewId(proto::id::USER)),
        workgroup_user_(NewId(proto::id::USER)),
        plain_workgroup_user_(NewId(proto::id::USER)),
        ada_contact_(NewId(proto::id::CONTACT)),
        ada_chat_(NewId(proto::id::THREAD)),
        member_(NewId(proto::id::COMPANY_MEMBER)),
        nameless_member_(NewId(proto::id::COMPANY_MEMBER)),
        ada_lind_member_(NewId(proto::id::COMPANY_MEMBER)),
        workgroup_(NewId(proto::id::WORKGROUP)),
        plain_workgroup_(NewId(proto::id::WORKGROUP)),
        workgroup_member_(NewId(proto::id::WORKGROUP_MEMBER)),
        plain_workgroup_member_(NewId(proto::id::WORKGROUP_MEMBER)),
        personal_(NewId(proto::id::FOLDER)),
        trash_(NewId(proto::id::FOLDER)),
        top_(NewId(proto::id::FOLDER)),
        child_(NewId(proto::id::FOLDER)),
        grandchild_(NewId(proto::id::FOLDER)),
        other_(NewId(proto::id::FOLDER)),
        shared_(NewId(proto::id::FOLDER)),
        collection_(NewId(proto::id::FOLDER)),
        team_folder_(NewId(proto::id::FOLDER)),
        table_thread_(NewId(proto::id::THREAD)),
        plain_thread_(NewId(proto::id::THREAD)) {
    Payload payload;
    User* own = AddServerCopy(payload.mutable_users(), kUser, kUser);
    own->set_sequence(2);
    own->set_name("Own User");
    own->set_company_id(company_);
    AddServerCopy(payload.mutable_companies(), company_, company_)->set_name("Northwind");

    // Ada Quist is a contact with a chat; Ada Lind is a company member.
    AddUser(&payload, ada_, "Ada Quist")->set_company_id(company_);
    // AddUser cuts the first name at the space, so both Adas have the first name "Ada" and a
    // search for it meets two users.
    AddUser(&payload, ada_lind_, "Ada Lind");
    Contact* contact = AddServerCopy(payload.mutable_contacts(), ada_contact_, kUser);
    contact->set_user_id(ada_);
    // Just the id of a chat: no thread with this id is added here.
    contact->set_thread_id(ada_chat_);
    contact->set_affinity(0.9);
    AddUser(&payload, member_user_, "Mia Stone");
    AddUser(&payload, nameless_member_user_, "Noel Park");
    AddUser(&payload, workgroup_user_, "Wes Hale");
    AddUser(&payload, plain_workgroup_user_, "Pia Lund")->set_company_id(company_);
    // Mia Stone is the one company member of the three with an e-mail address. nameless_member_
    // does have a name, Noel Park; what it lacks is the address.
    AddMember(&payload, member_, member_user_, "Mia Stone")
        ->set_email_address("mia@northwind.test");
    AddMember(&payload, nameless_member_, nameless_member_user_, "Noel Park");
    AddMember(&payload, ada_lind_member_, ada_lind_, "Ada Lind");

    Workgroup* workgroup = AddServerCopy(payload.mutable_workgroups(), workgroup_, workgroup_);
    workgroup->set_name("Design Guild");
    workgroup->set_domain("guild.test");
    AddServerCopy(payload.mutable_workgroups(), plain_workgroup_, plain_workgroup_)
        ->set_name("Book Club");
    WorkgroupMember* wm =
        AddServerCopy(payload.mutable_workgroup_members(), workgroup_member_, workgroup_);
    wm->set_workgroup_id(workgroup_);
    wm->set_user_id(workgroup_user_);
    wm->set_email_address("wes@guild.test");
    WorkgroupMember* plain = AddServerCopy(payload.mutable_workgroup_members(),
                                           plain_workgroup_member_, plain_workgroup_);
    plain->set_workgroup_id(plain_workgroup_);
    plain->set_user_id(plain_workgroup_user_);
    plain->set_email_address("pia@club.test");

    AddFolder(&payload, personal_, "", 0.0)->set_folder_class(FolderEnum::PERSONAL);
    // The third argument is the full path, so "Trash" is a path here and the title is still
    // "Folder 2".
    AddFolder(&payload, trash_, "Trash", 0.0)->set_folder_class(FolderEnum::TRASH);
    // The highest affinity of the nine folders. The child, the grandchild and the other folder
    // share 0.3 and the same update time, so neither value alone puts those three in an order.
    Folder* top = AddFolder(&payload, top_, top_, 0.5);
    top->mutable_link_settings()->set_secret_path("secret-folder");
    top->set_url_slug("top-folder");
    // A path lists the ids from the top folder down to the folder itself, joined by commas, while
    // parent_id names the direct parent. The grandchild's path thus has three ids, but its parent
    // is child_.
    AddFolder(&payload, child_, top_ + "," + child_, 0.3)->set_parent_id(top_);
    AddFolder(&payload, grandchild_, top_ + "," + child_ + "," + grandchild_, 0.3)
        ->set_parent_id(child_);
    AddFolder(&payload, other_, other_, 0.3);
    // The shared folder differs from the standard one in its type, the collection in its class;
    // these are separate fields.
    AddFolder(&payload, shared_, shared_, 0.2)->set_folder_type(FolderEnum::SHARED);
    AddFolder(&payload, collection_, collection_, 0.2)->set_folder_class(FolderEnum::COLLECTION);
    Folder* team = AddFolder(&payload, team_folder_, team_folder_, 0.1);
    // The link is set on the folder's side; the workgroup added above gets no folder id.
    team->set_workgroup_id(workgroup_);

    Thread table_thread = ServerThread(table_thread_);
    table_thread.set_title("Quarterly Numbers");
    table_thread.set_secret_path("secret-thread");
    table_thread.set_url_slug("chat-slug");
    AddTo(table_thread, &payload);
    Thread plain_thread = ServerThread(plain_thread_);
    plain_thread.set_title("Plain Notes");
    AddTo(plain_thread, &payload);
    Document* with_table =
        AddServerCopy(payload.mutable_documents(), NewId(proto::id::DOCUMENT), table_thread_);
    with_table->set_thread_id(table_thread_);
    with_table->mutable_table_metadatas()->add_metadatas()->set_table_id("t1");
    Document* without =
        AddServerCopy(payload.mutable_documents(), NewId(proto::id::DOCUMENT), plain_thread_);
    without->set_thread_id(plain_thread_);
    // The plain thread's document does have a table entry, but a deleted one. Code that merely
    // checks whether the list is empty would wrongly count this thread among those with tables.
    auto* deleted = without->mutable_table_metadatas()->add_metadatas();
    deleted->set_table_id("t2");
    deleted->set_deleted(true);
    // Apply has to come before Initialize, which then finds the objects already stored. The result
    // is checked with EXPECT because googletest's fatal assertions cannot be used in a
    // constructor.
    Apply(payload);
    EXPECT_TRUE(database_.Initialize());
  }

  // The first name is what stands before the first space: "Mia Stone" gives "Mia". Without a
  // space, find returns npos and the whole name is taken. The returned pointer lets the caller set
  // further fields inside the payload.
  static User* AddUser(Payload* payload, const std::string& id, const std::string& name) {
    User* user = AddServerCopy(payload->mutable_users(), id, id);
    user->set_name(name);
    user->set_first_name(name.substr(0, name.find(' ')));
    return user;
  }
  // Not static, unlike AddUser, since the member is filed under the fixture's company, which
  // serves as both root and company id.
  CompanyMember* AddMember(Payload* payload, const std::string& id, const std::string& user_id,
                           const std::string& name) {
    CompanyMember* member = AddServerCopy(payload->mutable_company_members(), id, company_);
    member->set_company_id(company_);
    member->set_user_id(user_id);
    member->set_name(name);
    return member;
  }
  // A standard private folder titled after its place in the list, with
  // `full_path` and `affinity`, last updated at the fixture's start.
  Folder* AddFolder(Payload* payload, const std::string& id, const std::string& full_path,
                    double affinity) {
    Folder* folder = AddServerCopy(payload->mutable_folders(), id, id);
    // The size is read after the folder was added, so counting starts at "Folder 1". Inserting a
    // folder earlier in the constructor renumbers the titles of those after it.
    folder->set_title("Folder " + std::to_string(payload->folders_size()));
    folder->set_full_path(full_path);
    folder->set_affinity(affinity);
    folder->set_updated_usec(kStartUsec);
    return folder;
  }

  // C++ initialises members in the order of their declaration, so a new id belongs at the same
  // place here and in the constructor's list.
  const std::string company_, ada_, ada_lind_, member_user_, nameless_member_user_, workgroup_user_,
      plain_workgroup_user_, ada_contact_, ada_chat_, member_, nameless_member_, ada_lind_member_,
      workgroup_, plain_workgroup_, workgroup_member_, plain_workgroup_member_;
  const std::string personal_, trash_, top_, child_, grandchild_, other_, shared_, collection_,
      team_folder_;
  const std::string table_thread_, plain_thread_;
};

}  // namespace testing
}  // namespace syncer

#endif  // TESTS_SYNCER_APP_HANDLERS_INDEX_HANDLERS_FIXTURE_H_
