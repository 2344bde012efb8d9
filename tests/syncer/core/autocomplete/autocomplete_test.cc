/*
 * Checks that Autocomplete keeps its entries, thread records and token tables in step while
 * objects are added, changed, hidden and dropped, and that its lookups answer from them. Tests
 * write through the indexing calls of ac_ and read the outcome back through the peer, which
 * exposes records and tokens by id. GoogleTest builds a new fixture for each test, so state
 * carries over only between the steps of one test, where order matters: a thread version older
 * than the stored one is dropped. AddValue, AddUser and GetEntryKindAndAffinity are called with
 * the mutex of ac_ held, the other calls without it.
 */
#include "syncer/core/autocomplete/autocomplete.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "syncer/core/autocomplete/emoji_short_names.h"
#include "syncer/core/base/id.h"
#include "tests/syncer/core/autocomplete/autocomplete_test_peer.h"

namespace syncer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Becomes the own user of ac_. A document this user has modified gets a link to "me", see
// EditorLinksAndTheirWeights.
constexpr char kOwnUserId[] = "me";

// A server thread id: 11 bytes whose fifth is the thread kind character.
std::string ThreadId(const std::string& suffix) {
  // Four filler bytes put the kind character in fifth place.
  std::string id = std::string("xyzA") + ID::CharFromType(proto::id::THREAD) + suffix;
  // Six bytes are left for the suffix: a shorter one is padded with 'x' and a longer one is cut.
  // "src" and "src2" become "srcxxx" and "src2xx" and stay apart, but two suffixes alike in their
  // first six bytes would give the same id.
  id.resize(11, 'x');
  return id;
}

class AutocompleteTest : public ::testing::Test {
 protected:
  AutocompleteTest() : ac_(proto::rollouts::RolloutState(), kOwnUserId), peer_(&ac_) {}

  // Holds the mutex only for the call, so a test can go straight on to the peer or to methods that
  // are called without the lock.
  void AddValue(uint32_t kind, const std::string& id, const std::string& text, bool hidden = false,
                const std::string& alternative = "", double affinity = 0) {
    Lock lock(ac_.mutex());
    ac_.AddValue(kind, id, text, hidden, alternative, affinity);
  }

  void AddUser(const std::string& id, const std::string& name, bool deleted = false) {
    syncer::User user;
    user.set_id(id);
    user.set_name(name);
    user.set_deleted(deleted);
    Lock lock(ac_.mutex());
    // Start values for a user without an entry. If the id already has one, the lookup puts its
    // kind and affinity here, so a contact's affinity of 4.5 survives the arrival of the user.
    // Lookup and add share one lock, so nothing can change the entry between them.
    uint32_t kind = Autocomplete::USER;
    double affinity = 0;
    ac_.GetEntryKindAndAffinity(id, &kind, &affinity);
    ac_.AddUser(user, kind, affinity);
  }

  // Returns a default view after a failed lookup, because GoogleTest's fatal ASSERT macros cannot
  // be used in a function that returns a value. A test that expects no entry must call
  // peer_.GetEntry itself, since this helper would fail it.
  AutocompleteTestPeer::EntryView Entry(const std::string& id) {
    AutocompleteTestPeer::EntryView view;
    EXPECT_TRUE(peer_.GetEntry(id, &view)) << id;
    return view;
  }

  // Like Entry, but for thread records. Absence is likewise tested with peer_.GetThread directly.
  AutocompleteTestPeer::ThreadView Thread(const std::string& id) {
    AutocompleteTestPeer::ThreadView view;
    EXPECT_TRUE(peer_.GetThread(id, &view)) << id;
    return view;
  }

  // Must stay declared before peer_, which takes its address: members are built in this order and
  // destroyed in reverse, so the peer never outlives the object it reads.
  Autocomplete ac_;
  AutocompleteTestPeer peer_;
};

// --- Emoji ---

TEST_F(AutocompleteTest, EmojiEntries) {
  // The count is pinned here and in the two checks of the built entries below, so a change to the
  // name table means changing all three.
  EXPECT_EQ(kEmojiShortNameCount, 1726u);
  // The order is that of strcmp, by byte: '-' comes before the digits, and '_' after them but
  // before the lower-case letters. Equal neighbours would pass this check.
  EXPECT_TRUE(std::is_sorted(kEmojiShortNames, kEmojiShortNames + kEmojiShortNameCount,
                             [](const char* a, const char* b) { return std::strcmp(a, b) < 0; }));
  std::vector<std::string> ids = peer_.EntryIdsOfKind(Autocomplete::EMOJI);
  EXPECT_EQ(ids.size(), 1726u);
  // Counts entries of every kind, so a new Autocomplete holds the emoji and nothing else. Tests
  // that watch this number have to compare it with an earlier reading, not with zero.
  EXPECT_EQ(peer_.entry_count(), 1726u);
  std::set<std::string> names(kEmojiShortNames, kEmojiShortNames + kEmojiShortNameCount);
  EXPECT_EQ(names, std::set<std::string>(ids.begin(), ids.end()));
  for (const std::string& id : ids) EXPECT_FALSE(Entry(id).hidden) << id;

  auto hearts = Entry("smiling_face_with_3_hearts");
  EXPECT_EQ(hearts.text, "smiling face with 3 hearts");
  // Underscores separate words: smiling, face, with, 3 and hearts make five. The peer lists them
  // sorted, which puts the digit first.
  EXPECT_EQ(hearts.token_count, 5);
  EXPECT_THAT(peer_.TokensOf("smiling_face_with_3_hearts"),
              ElementsAre("3", "face", "hearts", "smiling", "with"));
  EXPECT_THAT(peer_.TokensOf("sweat_smile"), ElementsAre("smile", "sweat"));
  // A hyphen separates words as an underscore does.
  EXPECT_THAT(peer_.TokensOf("e-mail"), ElementsAre("e", "mail"));

  // The prefix is held against the start of each token, not of the id. "alarm_clock" is found
  // through its second word and "arrows_clockwise" through "clockwise", while "counterclockwise"
  // merely contains the letters and is not found.
  std::set<std::string> clocks = peer_.IdsWithTokenPrefix("clock");
  EXPECT_EQ(clocks.size(), 27u);
  EXPECT_TRUE(clocks.count("alarm_clock"));
  EXPECT_TRUE(clocks.count("arrows_clockwise"));
  EXPECT_TRUE(clocks.count("clock"));
  EXPECT_TRUE(clocks.count("clock1230"));
  EXPECT_FALSE(clocks.count("arrows_counterclockwise"));
}

// --- AddValue and Remove ---

TEST_F(AutocompleteTest, AddValueKeepsTokensInStepWithText) {
  // Empty text: hidden whatever was asked, no tokens.
  AddValue(Autocomplete::FOLDER, "f1", "", /*hidden=*/false);
  EXPECT_TRUE(Entry("f1").hidden);
  EXPECT_THAT(peer_.TokensOf("f1"), IsEmpty());

  // A repeated word is held once per table but counted twice.
  AddValue(Autocomplete::FOLDER, "f2", "Echo echo");
  EXPECT_THAT(peer_.TokensOf("f2"), ElementsAre("echo"));
  EXPECT_EQ(Entry("f2").token_count, 2);

  // Changing the text replaces the tokens.
  AddValue(Autocomplete::FOLDER, "f3", "alpha beta");
  AddValue(Autocomplete::FOLDER, "f3", "beta gamma");
  EXPECT_THAT(peer_.TokensOf("f3"), ElementsAre("beta", "gamma"));
  // So it does for the greatest id, which a fill in id order appends.
  AddValue(Autocomplete::FOLDER, "~last", "alpha beta");
  // '~' has a higher byte value than any ASCII letter or digit, which makes this id sort after the
  // folder ids above.
  AddValue(Autocomplete::FOLDER, "~last", "beta gamma");
  EXPECT_THAT(peer_.TokensOf("~last"), ElementsAre("beta", "gamma"));

  // Same text and hidden flag: affinity, alternative text and kind are
  // stored, the tokens stay as built (still of the first kind).
  AddValue(Autocomplete::FOLDER, "f4", "Delta", false, "", 1);
  AddValue(Autocomplete::WORKGROUP, "f4", "Delta", false, "alt", 2);
  auto f4 = Entry("f4");
  EXPECT_EQ(f4.affinity, 2);
  EXPECT_EQ(f4.alternative_text, "alt");
  EXPECT_EQ(f4.kind, Autocomplete::WORKGROUP);
  // With true as second argument the peer puts the token's kind before the word. The 8 is the
  // FOLDER kind given in the first call, although the entry itself now says WORKGROUP.
  EXPECT_THAT(peer_.TokensOf("f4", true), ElementsAre("8:delta"));

  // Hiding removes the tokens and keeps the count; showing rebuilds them.
  AddValue(Autocomplete::FOLDER, "f4", "Delta", true);
  EXPECT_THAT(peer_.TokensOf("f4"), IsEmpty());
  EXPECT_EQ(Entry("f4").token_count, 1);
  AddValue(Autocomplete::FOLDER, "f4", "Delta", false);
  EXPECT_THAT(peer_.TokensOf("f4", true), ElementsAre("8:delta"));
  // After the replacing, hiding and showing above, a token left behind in one table but not in the
  // others would show up as a difference in size.
  EXPECT_FALSE(peer_.token_table_sizes_differ());
}

TEST_F(AutocompleteTest, RemovedEntryIsHiddenUntilIndexedAgain) {
  ac_.Remove(std::set<std::string>());  // nothing to do, no lock needed
  AddValue(Autocomplete::FOLDER, "temp:f", "Budget");
  AddValue(Autocomplete::FOLDER, "other", "Budget plans");

  // The map form takes the ids to hide from its keys. Entry "other" shares the word "budget" and
  // must keep its token, so tokens are withdrawn by entry and not by word.
  ac_.Remove(std::map<std::string, std::string>{{"temp:f", "real"}});
  EXPECT_THAT(peer_.TokensOf("temp:f"), IsEmpty());
  EXPECT_TRUE(Entry("temp:f").hidden);  // the record stays, never shown again
  EXPECT_THAT(peer_.IdsWithTokenPrefix("budget"), ElementsAre("other"));

  // Indexed again with the same text, it comes back with its tokens.
  AddValue(Autocomplete::FOLDER, "temp:f", "Budget");
  EXPECT_FALSE(Entry("temp:f").hidden);
  EXPECT_THAT(peer_.IdsWithTokenPrefix("budget"), ElementsAre("other", "temp:f"));

  // The set form does the same for plain ids. "unknown" has no entry, and naming it must not
  // disturb the removal of the other id.
  ac_.Remove(std::set<std::string>{"temp:f", "unknown"});
  EXPECT_THAT(peer_.IdsWithTokenPrefix("budget"), ElementsAre("other"));
}

// Add, update, remove and re-add for each kind of entry.
TEST_F(AutocompleteTest, EveryKindAddUpdateRemoveReAdd) {
  using Indexer = std::function<void(Autocomplete*, const std::string& name, bool gone)>;
  // One row per kind. The index function hides what each kind does in its own way to go away: a
  // disabled, inaccessible or deleted flag, a REMOVED level, or a call to Remove.
  struct Kind {
    const char* name;
    std::string id;
    uint32_t kind;
    Indexer index;
  };
  // The ids must differ between rows, because all kinds are indexed into the same ac_ and their
  // entries stay there to the end of the test.
  const Kind kinds[] = {
      {"user", "u1", Autocomplete::USER,
       [](Autocomplete* ac, const std::string& name, bool gone) {
         syncer::User user;
         user.set_id("u1");
         user.set_name(name);
         user.set_disabled(gone);
         // Of the calls in this table only AddUser is made under the lock, as in the fixture's
         // helper.
         Lock lock(ac->mutex());
         ac->AddUser(user, Autocomplete::USER, 0);
       }},
      {"folder", "fo1", Autocomplete::FOLDER,
       [](Autocomplete* ac, const std::string& name, bool gone) {
         syncer::Folder folder;
         folder.set_id("fo1");
         folder.set_title(name);
         folder.set_inaccessible(gone);
         ac->AddFolder(folder);
       }},
      {"company member", "cm1", Autocomplete::COMPANY_MEMBER,
       [](Autocomplete* ac, const std::string& name, bool gone) {
         syncer::CompanyMember member;
         member.set_id("cm1");
         // No user with this id is ever added here. If one were visible, it would take over the
         // member's words and the member would be hidden, as CompanyMemberAndUserAreOnePerson
         // shows.
         member.set_user_id("cm1-user");
         member.set_name(name);
         if (gone) member.set_level(proto::teams::CompanyMemberEnum_Level_REMOVED);
         ac->AddCompanyMember(member);
       }},
      {"element config", "ec1", Autocomplete::ELEMENT_CONFIG,
       [](Autocomplete* ac, const std::string& name, bool gone) {
         syncer::ElementConfig config;
         config.set_id("ec1");
         config.set_name(name);
         config.set_deleted(gone);
         ac->AddElementConfig(config);
       }},
      {"workgroup", "wg1", Autocomplete::WORKGROUP,
       [](Autocomplete* ac, const std::string& name, bool gone) {
         syncer::Workgroup workgroup;
         workgroup.set_id("wg1");
         workgroup.set_name(name);
         workgroup.set_disabled(gone);
         ac->AddWorkgroup(workgroup);
       }},
      {"address-book contact", "ab1", Autocomplete::ADDRESS_BOOK_CONTACT,
       [](Autocomplete* ac, const std::string& name, bool gone) {
         // The contact message gets no flag for being gone, so the withdrawal is a Remove by id.
         // Indexing the contact again afterwards must undo it.
         if (gone) {
           ac->Remove(std::set<std::string>{"ab1"});
           return;
         }
         proto::users::AddressBookContact contact;
         contact.set_id("ab1");
         contact.set_name(name);
         ac->AddAddressBookContact(contact);
       }},
      {"CRM record", "rec1", Autocomplete::VANTORELLE_RECORD,
       [](Autocomplete* ac, const std::string& name, bool gone) {
         proto::fragments::Fragment fragment;
         // The fragment's id differs from the record's on purpose: the entry is looked up under
         // "rec1", the id inside the record, and not under the fragment's own.
         fragment.set_id("qz:rec1");
         fragment.set_deleted(gone);
         fragment.mutable_vantorelle_record()->set_id("rec1");
         fragment.mutable_vantorelle_record()->set_name(name);
         ac->AddFragment(fragment, "records");
       }},
  };
  // Each step starts from the state the previous one left: new, renamed, gone, back.
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    k.index(&ac_, "First Name", false);
    EXPECT_EQ(Entry(k.id).kind, k.kind);
    EXPECT_THAT(peer_.TokensOf(k.id), ElementsAre("first", "name"));
    k.index(&ac_, "Second Name", false);
    EXPECT_THAT(peer_.TokensOf(k.id), ElementsAre("name", "second"));
    // The text is the same as before and only the flag changes, so an update that skips unchanged
    // text must still look at the flag. The next call is the reverse case and has to rebuild
    // tokens for a text already stored.
    k.index(&ac_, "Second Name", true);
    EXPECT_TRUE(Entry(k.id).hidden);
    EXPECT_THAT(peer_.TokensOf(k.id), IsEmpty());
    k.index(&ac_, "Second Name", false);
    EXPECT_FALSE(Entry(k.id).hidden);
    EXPECT_THAT(peer_.TokensOf(k.id), ElementsAre("name", "second"));
  }
  EXPECT_FALSE(peer_.token_table_sizes_differ());
}

// --- Object indexing ---

TEST_F(AutocompleteTest, UsersRobotsAndDisabledUsers) {
  syncer::User robot;
  robot.set_id("bot");
  robot.set_name("Build Bot");
  robot.set_robot(true);
  {
    Lock lock(ac_.mutex());
    ac_.AddUser(robot, Autocomplete::USER, 0);
  }
  AutocompleteTestPeer::EntryView view;
  // A robot leaves no entry at all. The disabled user below differs: it gets an entry that is
  // hidden but filled.
  EXPECT_FALSE(peer_.GetEntry("bot", &view));

  syncer::User user;
  user.set_id("u");
  user.set_name("Ada Lovelace");
  user.set_first_name("Ada");
  user.set_disabled(true);
  {
    Lock lock(ac_.mutex());
    ac_.AddUser(user, Autocomplete::USER, 3);
  }
  EXPECT_TRUE(Entry("u").hidden);
  // The first name is stored as alternative text even while the entry is hidden, and the entry has
  // no tokens.
  EXPECT_EQ(Entry("u").alternative_text, "Ada");
  EXPECT_THAT(peer_.TokensOf("u"), IsEmpty());
}

TEST_F(AutocompleteTest, CompanyMemberAndUserAreOnePerson) {
  syncer::CompanyMember member;
  member.set_id("cm");
  member.set_user_id("u");
  member.set_name("Grace Hopper");
  member.set_email_address("Grace@Example.com");
  ac_.AddCompanyMember(member);
  // The e-mail address is put in lower case and kept whole as a single token, not split at '@' or
  // at the full stop.
  EXPECT_THAT(peer_.TokensOf("cm"), ElementsAre("grace", "grace@example.com", "hopper"));
  std::string member_id;
  EXPECT_TRUE(ac_.GetCompanyMemberIdForUserId("u", &member_id));
  EXPECT_EQ(member_id, "cm");

  // The user becomes visible: it takes over the member's words and the
  // member's own entry is hidden.
  AddUser("u", "Grace B. Hopper");
  EXPECT_TRUE(Entry("cm").hidden);
  EXPECT_THAT(peer_.TokensOf("cm"), IsEmpty());
  // No e-mail address was set on the user, so that token can only come from the member. "b." shows
  // that a full stop stays part of its word.
  EXPECT_THAT(peer_.TokensOf("u"), ElementsAre("b.", "grace", "grace@example.com", "hopper"));

  // A later member update keeps the member hidden and gives the e-mail
  // tokens to the user.
  member.set_email_address("ghopper@example.com");
  ac_.AddCompanyMember(member);
  EXPECT_TRUE(Entry("cm").hidden);
  EXPECT_THAT(peer_.TokensOf("cm"), IsEmpty());
  // If the member had kept its own tokens, "cm" would be listed here as well.
  EXPECT_THAT(peer_.IdsWithTokenPrefix("ghopper"), ElementsAre("u"));

  // A removed member leaves the user-to-member map.
  member.set_level(proto::teams::CompanyMemberEnum_Level_REMOVED);
  ac_.AddCompanyMember(member);
  EXPECT_FALSE(ac_.GetCompanyMemberIdForUserId("u", &member_id));
}

TEST_F(AutocompleteTest, ContactsAndAffinityPlaceholders) {
  syncer::Contact contact;
  contact.set_id("c1");
  contact.set_user_id("u1");
  contact.set_thread_id("t1");
  contact.set_affinity(4.5);
  // There is no user "u1" yet, so the affinity is held by a hidden entry of kind USER until the
  // user arrives.
  ac_.SetContactAffinity(contact);
  auto placeholder = Entry("u1");
  EXPECT_TRUE(placeholder.hidden);
  EXPECT_EQ(placeholder.kind, Autocomplete::USER);
  EXPECT_EQ(placeholder.affinity, 4.5);

  // The user hook re-indexes with the placeholder's kind and affinity.
  AddUser("u1", "Alan Turing");
  EXPECT_FALSE(Entry("u1").hidden);
  EXPECT_EQ(Entry("u1").affinity, 4.5);
  EXPECT_THAT(peer_.TokensOf("u1"), ElementsAre("alan", "turing"));

  contact.set_affinity(7);
  ac_.SetContactAffinity(contact);
  // With the user indexed, a new affinity is written to its entry in place, and the tokens and
  // visibility stay as they were.
  EXPECT_EQ(Entry("u1").affinity, 7);
  EXPECT_THAT(peer_.TokensOf("u1"), ElementsAre("alan", "turing"));

  syncer::User user;
  user.set_id("u2");
  user.set_name("Edsger Dijkstra");
  syncer::Contact contact2;
  contact2.set_id("c2");
  contact2.set_user_id("u2");
  contact2.set_affinity(2);
  // Takes user and contact together: the entry gets the contact's affinity without a placeholder
  // first, and the contact can then be found by user id.
  ac_.AddContact(user, contact2);
  EXPECT_EQ(Entry("u2").affinity, 2);

  std::string id;
  EXPECT_TRUE(ac_.GetContactIdForUserId("u1", &id));
  EXPECT_EQ(id, "c1");
  EXPECT_TRUE(ac_.GetContactIdForThreadId("t1", &id));
  EXPECT_EQ(id, "c1");
  EXPECT_TRUE(ac_.GetContactIdForUserId("u2", &id));
  EXPECT_EQ(id, "c2");
  EXPECT_FALSE(ac_.GetContactIdForUserId("u3", &id));
}

TEST_F(AutocompleteTest, FoldersTextsSlugsAndRoots) {
  // full_path lists folder ids separated by commas, from the root down to the folder itself. For
  // "r,s,c" the root is "r"; a path of just "p" makes the folder its own root.
  auto folder = [](const std::string& id, proto::folders::FolderEnum_Class folder_class,
                   const std::string& title, const std::string& full_path) {
    syncer::Folder f;
    f.set_id(id);
    f.set_folder_class(folder_class);
    f.set_title(title);
    f.set_full_path(full_path);
    return f;
  };
  // An untitled PERSONAL folder gets the text "Private" and can be found by it. An untitled
  // STANDARD folder has no text, and so the entry "s" below is hidden.
  ac_.AddFolder(folder("p", proto::folders::FolderEnum_Class_PERSONAL, "", "p"));
  EXPECT_EQ(Entry("p").text, "Private");
  EXPECT_THAT(peer_.TokensOf("p"), ElementsAre("private"));
  ac_.AddFolder(folder("s", proto::folders::FolderEnum_Class_STANDARD, "", "r,s"));
  EXPECT_TRUE(Entry("s").hidden);
  ac_.AddFolder(folder("d", proto::folders::FolderEnum_Class_DESKTOP, "Desk", "r"));
  AutocompleteTestPeer::EntryView view;
  // A DESKTOP folder is not indexed even with a title. It is missing from the folders of root "r"
  // below too, although its path names that root.
  EXPECT_FALSE(peer_.GetEntry("d", &view));

  syncer::Folder deep = folder("c", proto::folders::FolderEnum_Class_STANDARD, "Deep", "r,s,c");
  deep.set_url_slug("deep-slug");
  deep.mutable_link_settings()->set_secret_path("deep-secret");
  ac_.AddFolder(deep);

  std::vector<std::string> ids;
  EXPECT_TRUE(ac_.GetFolderIdsByRootFolderId("r", &ids));
  // "c" was added after "s" but comes first, so the result is in id order and not in order of
  // arrival. The hidden "s" is included: an empty title does not take a folder out of its root's
  // set, whereas deletion does.
  EXPECT_THAT(ids, ElementsAre("c", "s"));
  ids.clear();
  EXPECT_TRUE(ac_.GetFolderIdsByRootFolderId("p", &ids));
  EXPECT_THAT(ids, ElementsAre("p"));
  // "s" stands in the middle of the path of "c", but only the first id of a path counts as a root.
  EXPECT_FALSE(ac_.GetFolderIdsByRootFolderId("s", &ids));

  std::string id;
  EXPECT_TRUE(ac_.GetIdForFolderSlug("deep-slug", &id));
  EXPECT_EQ(id, "c");
  EXPECT_TRUE(ac_.GetIdForSecretPath("deep-secret", &id));
  EXPECT_EQ(id, "c");

  // A deleted folder leaves its root's set; its slug stays.
  deep.set_deleted(true);
  ac_.AddFolder(deep);
  ids.clear();
  EXPECT_TRUE(ac_.GetFolderIdsByRootFolderId("r", &ids));
  EXPECT_THAT(ids, ElementsAre("s"));
  EXPECT_TRUE(ac_.GetIdForFolderSlug("deep-slug", &id));
  EXPECT_TRUE(Entry("c").hidden);
}

TEST_F(AutocompleteTest, WorkgroupMembershipAndDocumentTables) {
  const struct {
    const char* id;
    // When false, the level is left unset on the message and the level column is not used. The
    // first case thus shows that a workgroup without any level counts as one the user is not in.
    bool set_level;
    proto::teams::WorkgroupMemberEnum_Level level;
    bool non_member;
  } cases[] = {
      {"w-unset", false, proto::teams::WorkgroupMemberEnum_Level_MEMBER, true},
      {"w-removed", true, proto::teams::WorkgroupMemberEnum_Level_REMOVED, true},
      {"w-member", true, proto::teams::WorkgroupMemberEnum_Level_MEMBER, false},
      {"w-admin", true, proto::teams::WorkgroupMemberEnum_Level_ADMINISTRATOR, false},
  };
  for (const auto& c : cases) {
    syncer::Workgroup workgroup;
    workgroup.set_id(c.id);
    workgroup.set_name("Team");
    if (c.set_level) workgroup.set_member_level(c.level);
    ac_.AddWorkgroup(workgroup);
    bool flag = false;
    // The call must find the workgroup, or the two member cases would pass on the initial false
    // alone.
    EXPECT_TRUE(peer_.IsWorkgroupNonMember(c.id, &flag));
    EXPECT_EQ(flag, c.non_member) << c.id;
  }

  syncer::Document with_table;
  with_table.set_thread_id("t1");
  // One live table is enough: "t1" has a deleted and a live one and counts, while "t2", with only
  // a deleted one, does not.
  with_table.mutable_table_metadatas()->add_metadatas()->set_deleted(true);
  with_table.mutable_table_metadatas()->add_metadatas()->set_deleted(false);
  ac_.AddDocument(with_table);
  syncer::Document without;
  without.set_thread_id("t2");
  without.mutable_table_metadatas()->add_metadatas()->set_deleted(true);
  ac_.AddDocument(without);
  std::vector<std::string> out;
  // The result filters the list it is given. The unknown "t3" and the tableless "t2" drop out, and
  // "t1", asked for twice, is returned twice.
  EXPECT_TRUE(ac_.GetThreadIdsWithTables({"t3", "t2", "t1", "t1"}, &out));
  EXPECT_THAT(out, ElementsAre("t1", "t1"));

  // A batch, out of thread order: a later document of a thread wins, over
  // the batch's earlier ones and over what was there; ids alike in their
  // first eight bytes too.
  google::protobuf::RepeatedPtrField<syncer::Document> batch;
  // Traced by thread: t5 goes from true to false, t6 from false to true, threadAAAb ends false and
  // threadAAAa ends true. The last two ids differ only in their tenth byte, so a comparison that
  // stopped at eight would mix them up.
  for (const auto& [thread, table] :
       std::vector<std::pair<std::string, bool>>{{"t5", true},
                                                 {"t4", false},
                                                 {"t2", true},
                                                 {"t6", false},
                                                 {"threadAAAb", true},
                                                 {"threadAAAa", false},
                                                 {"t5", false},
                                                 {"threadAAAb", false},
                                                 {"threadAAAa", true},
                                                 {"t6", true}}) {
    syncer::Document* document = batch.Add();
    document->set_thread_id(thread);
    // A thread without a table still gets one metadata, marked deleted, so that the document
    // states the absence itself.
    document->mutable_table_metadatas()->add_metadatas()->set_deleted(!table);
  }
  ac_.AddDocuments(batch);
  out.clear();
  EXPECT_TRUE(
      ac_.GetThreadIdsWithTables({"t1", "t2", "t4", "t5", "t6", "threadAAAa", "threadAAAb"}, &out));
  // "t1" is not in the batch and keeps its earlier table. "t2" had none before and gains one from
  // the batch.
  EXPECT_THAT(out, ElementsAre("t1", "t2", "t6", "threadAAAa"));
}

TEST_F(AutocompleteTest, AffinityAndTitleLookups) {
  AddValue(Autocomplete::USER, "u", "Full Name", false, "Full", 1.5);
  AddValue(Autocomplete::FOLDER, "f", "Folder", false, "", 0);
  double affinity = 0;
  std::string title;
  EXPECT_TRUE(ac_.GetAffinity("u", &affinity));
  EXPECT_EQ(affinity, 1.5);
  EXPECT_TRUE(ac_.GetTitle("u", &title));
  // The alternative text is preferred as the title. Folder "f" has an empty one and falls back to
  // its text.
  EXPECT_EQ(title, "Full");
  EXPECT_TRUE(ac_.GetTitle("f", &title));
  EXPECT_EQ(title, "Folder");
  EXPECT_FALSE(ac_.GetAffinity("none", &affinity));
  EXPECT_FALSE(ac_.GetTitle("none", &title));
}

// --- Threads ---

class AutocompleteThreadTest : public AutocompleteTest {
 protected:
  // The fixed author gives each such document a "2:author" link, which the link checks count on.
  // updated_usec acts as the version, so a later call for the same id needs an equal or higher
  // value to take effect.
  static syncer::Thread Document(const std::string& id, const std::string& title,
                                 int64_t updated_usec) {
    syncer::Thread thread;
    thread.set_id(id);
    thread.set_thread_class(proto::threads::ThreadEnum_Class_DOCUMENT);
    thread.mutable_inbox_record()->set_effective_title(title);
    thread.set_updated_usec(updated_usec);
    thread.set_author_id("author");
    return thread;
  }

  // The score belongs to the phrase as a whole, the weights to its words by position: with {0.25,
  // 0.75}, "rocket launch" gives "launch" 0.75. Without weights none are set on the phrase.
  static void AddPhrase(syncer::Thread* thread, const std::string& text, float score,
                        std::vector<float> weights = {}) {
    auto* phrase = thread->mutable_search_data()->add_phrases();
    phrase->set_phrase(text);
    phrase->set_score(score);
    for (float w : weights) phrase->add_weights(w);
  }

  // Gives one "token/text" string per token, from fields 0 and 4 of the peer's tuple. A word found
  // in several texts of the thread appears once for each of them. The strings keep the order of
  // the peer, which the ElementsAre checks rely on.
  std::vector<std::string> TokenTexts(const std::string& thread_id) {
    std::vector<std::string> texts;
    for (const auto& t : peer_.ThreadTokensOf(thread_id)) {
      texts.push_back(std::get<0>(t) + "/" + std::get<4>(t));
    }
    return texts;
  }
};

TEST_F(AutocompleteThreadTest, ClassesVersionsAndMaps) {
  syncer::Thread upload = Document(ThreadId("up"), "Upload", 1);
  upload.set_thread_class(proto::threads::ThreadEnum_Class_FILE_UPLOAD);
  ac_.AddThread(upload, false);
  AutocompleteTestPeer::ThreadView view;
  // Uploads are not indexed, so there is no record, not even a hidden one.
  EXPECT_FALSE(peer_.GetThread(ThreadId("up"), &view));

  const std::string id = ThreadId("doc");
  syncer::Thread doc = Document(id, "Quarterly Plan", 100);
  doc.set_secret_path("plan-secret");
  // The thread's own secret path wins over this one, which must not resolve at all. The path of
  // the edit link is not a rival but a second way to the same thread.
  doc.mutable_link_settings()->set_secret_path("ignored-link-secret");
  doc.mutable_edit_link_settings()->set_secret_path("plan-edit");
  doc.set_url_slug("plan-slug");
  doc.set_affinity(0.5);
  ac_.AddThread(doc, false);
  auto record = Thread(id);
  EXPECT_EQ(record.kind, Autocomplete::DOCUMENT);
  EXPECT_FALSE(record.hidden);
  // The update time adds a small recency share: 100 / 1e16 is 1e-14, and a present-day time of
  // about 1.7e15 microseconds would add about 0.17. The comparison allows four units in the last
  // place, near 4e-16 at this size, so the share is really checked.
  EXPECT_DOUBLE_EQ(record.affinity, 100 / 1e16 + 0.5);
  // Values read as type:text:weight, with 1 for the title and 4 for a phrase. Links read as
  // type:user id, with 2 for the author and 3 for an editor, each paired with its weight.
  EXPECT_THAT(record.values, ElementsAre("1:Quarterly Plan:0"));
  EXPECT_THAT(record.links, ElementsAre(Pair("2:author", 0)));
  EXPECT_THAT(TokenTexts(id), ElementsAre("plan/Quarterly Plan", "quarterly/Quarterly Plan"));
  std::string found;
  for (const char* path : {"plan-secret", "plan-edit"}) {
    EXPECT_TRUE(ac_.GetIdForSecretPath(path, &found)) << path;
    EXPECT_EQ(found, id);
  }
  EXPECT_FALSE(ac_.GetIdForSecretPath("ignored-link-secret", &found));
  EXPECT_TRUE(ac_.GetIdForChatSlug("plan-slug", &found));

  // An older version changes nothing (not even the maps); an equal one is
  // indexed again.
  syncer::Thread older = Document(id, "Old Title", 99);
  older.set_url_slug("old-slug");
  // 99 is below the stored 100, so the whole call is dropped. The next call has 100 again, which
  // is not older, and replaces the title.
  ac_.AddThread(older, false);
  EXPECT_EQ(Thread(id).text, "Quarterly Plan");
  EXPECT_FALSE(ac_.GetIdForChatSlug("old-slug", &found));
  ac_.AddThread(Document(id, "Annual Plan", 100), false);
  EXPECT_THAT(TokenTexts(id), ElementsAre("annual/Annual Plan", "plan/Annual Plan"));

  // Deleted and carried by no collection: hidden without tokens or links;
  // its paths and slug still resolve.
  syncer::Thread deleted = Document(id, "Annual Plan", 101);
  deleted.set_deleted(true);
  ac_.AddThread(deleted, false);
  record = Thread(id);
  EXPECT_TRUE(record.hidden);
  EXPECT_THAT(record.values, IsEmpty());
  EXPECT_THAT(record.links, IsEmpty());
  EXPECT_THAT(TokenTexts(id), IsEmpty());
  EXPECT_THAT(peer_.ThreadsLinkedTo("author"), IsEmpty());
  // Neither the second title nor the deleted version carried a path or slug. What resolves here
  // was stored by the first version, so an update without these fields does not clear them.
  EXPECT_TRUE(ac_.GetIdForSecretPath("plan-secret", &found));
  EXPECT_TRUE(ac_.GetIdForChatSlug("plan-slug", &found));

  // Restored: everything comes back.
  ac_.AddThread(Document(id, "Annual Plan", 102), false);
  EXPECT_FALSE(Thread(id).hidden);
  EXPECT_THAT(TokenTexts(id), ElementsAre("annual/Annual Plan", "plan/Annual Plan"));
  // Version 102 had to be no older than the 101 of the deletion, or the restored thread would have
  // been dropped as out of date.
  EXPECT_THAT(peer_.ThreadsLinkedTo("author"), ElementsAre(id));
}

TEST_F(AutocompleteThreadTest, ChatsHaveOnlyTheirTitle) {
  const std::string id = ThreadId("chat");
  syncer::Thread chat = Document(id, "Lunch", 1);
  chat.set_thread_class(proto::threads::ThreadEnum_Class_GROUP_CHAT);
  AddPhrase(&chat, "ignored phrase", 2);
  chat.mutable_search_data()->add_top_document_editors()->set_user_id("e1");
  ac_.AddThread(chat, false);
  auto record = Thread(id);
  EXPECT_EQ(record.kind, Autocomplete::GROUP_CHAT);
  EXPECT_THAT(record.values, ElementsAre("1:Lunch:0"));
  // Document() set an author and the lines above added an editor, yet a group chat gets a link for
  // neither.
  EXPECT_THAT(record.links, IsEmpty());
}

TEST_F(AutocompleteThreadTest, EditorLinksAndTheirWeights) {
  const std::string id = ThreadId("ed");
  syncer::Thread doc = Document(id, "Design", 1);
  auto* search = doc.mutable_search_data();
  // A modify time other than zero counts the own user as an editor, ahead of the listed ones. The
  // opened time alone does not: further down it is still 7 while the modify time is 0, and "me" is
  // gone.
  search->mutable_self_interaction()->set_last_modify_usec(5);
  search->mutable_self_interaction()->set_last_opened_usec(7);
  for (const char* editor : {"e1", "e2", "e1"})
    search->add_top_document_editors()->set_user_id(editor);
  ac_.AddThread(doc, false);
  auto record = Thread(id);
  // The own user first, then the editors; e1 keeps the weight of its first place.
  EXPECT_THAT(record.links, UnorderedElementsAre(Pair("2:author", 0), Pair("3:me", 1),
                                                 Pair("3:e1", 0.75), Pair("3:e2", 0.5)));
  // Weights fall evenly over the places, repeats included. With me, e1, e2, e1 there are four
  // places worth 1, 0.75, 0.5 and 0.25, and e1 keeps the 0.75. With just e2 and e3, as below, they
  // are 1 and 0.5.
  EXPECT_EQ(record.last_modify_usec, 5);
  EXPECT_EQ(record.last_opened_usec, 7);

  search->clear_top_document_editors();
  search->mutable_self_interaction()->set_last_modify_usec(0);
  for (const char* editor : {"e2", "e3"}) search->add_top_document_editors()->set_user_id(editor);
  ac_.AddThread(doc, false);
  EXPECT_THAT(Thread(id).links,
              UnorderedElementsAre(Pair("2:author", 0), Pair("3:e2", 1), Pair("3:e3", 0.5)));
  // Links are also kept from user to thread, and an editor who drops out has to leave that
  // direction too.
  EXPECT_THAT(peer_.ThreadsLinkedTo("e1"), IsEmpty());
  EXPECT_THAT(peer_.ThreadsLinkedTo("e2"), ElementsAre(id));
}

// A thread is visible while any source asserts it, its stored copy or a
// fragment collection, and each source comes and goes on its own.
TEST_F(AutocompleteThreadTest, VisibleWhileAnySourceAssertsIt) {
  const std::string id = ThreadId("src");
  const std::string other = ThreadId("src2");
  // Shared by both lambdas and raised on each call, so no step is dropped for having an older
  // version, whichever source it comes from.
  int64_t version = 0;
  auto fragment = [&](const std::string& thread_id, const std::string& source, bool deleted) {
    proto::fragments::Fragment f;
    f.set_id(thread_id);
    f.set_updated_usec(++version);
    f.set_deleted(deleted);
    f.mutable_thread()->set_title("Roadmap");
    f.mutable_thread()->set_thread_class(proto::threads::ThreadEnum_Class_DOCUMENT);
    ac_.AddFragment(f, source);
  };
  auto stored = [&](bool deleted) {
    syncer::Thread thread = Document(id, "Roadmap", ++version);
    thread.set_deleted(deleted);
    ac_.AddThread(thread, false);
  };
  // Puts "c2" on a second thread. When "c2" later drops the first thread, that must not count for
  // this one.
  fragment(other, "c2", false);
  struct Step {
    const char* what;
    std::function<void()> apply;
    bool hidden;
  };
  // The sources after each step are: c1; c1 and c2; c2; c2 and stored; stored; stored; none; c3;
  // none. The thread is hidden just where none is left. The steps build on each other, so they
  // cannot be reordered alone.
  const Step steps[] = {
      {"first collection", [&] { fragment(id, "c1", false); }, false},
      {"second collection", [&] { fragment(id, "c2", false); }, false},
      {"first collection drops it", [&] { fragment(id, "c1", true); }, false},
      {"stored copy", [&] { stored(false); }, false},
      {"second collection drops it", [&] { fragment(id, "c2", true); }, false},
      {"a source never named drops it",
       [&] {
         // The true marks the source as dropping the thread. As the thread never had this source,
         // nothing may be taken from the ones it has, and the stored copy is indexed again to show
         // that it still counts.
         ac_.SetObjectSource(id, true, "never");
         stored(false);
       },
       false},
      {"stored copy deleted", [&] { stored(true); }, true},
      {"third collection", [&] { fragment(id, "c3", false); }, false},
      {"third collection drops it", [&] { fragment(id, "c3", true); }, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.apply();
    EXPECT_EQ(Thread(id).hidden, step.hidden);
    // Tokens have to be there exactly while the thread is visible, at every step.
    EXPECT_EQ(TokenTexts(id).empty(), step.hidden);
  }
  // The other thread's source was never dropped.
  fragment(other, "c2", false);
  EXPECT_FALSE(Thread(other).hidden);
}

TEST_F(AutocompleteThreadTest, PhraseWeightsUpdatedInOrder) {
  const std::string id = ThreadId("ph");
  const std::string other = ThreadId("ph2");
  syncer::Thread doc = Document(id, "Notes", 1);
  AddPhrase(&doc, "rocket launch", 0.5, {0.25, 0.75});
  AddPhrase(&doc, "rocket fuel", 0.9);
  ac_.AddThread(doc, false);
  syncer::Thread doc2 = Document(other, "More", 1);
  AddPhrase(&doc2, "rocket science", 0.7);
  ac_.AddThread(doc2, false);
  // "launch" is the second word and has the second weight as it is, not multiplied by the phrase
  // score of 0.5.
  EXPECT_FLOAT_EQ(peer_.TokenWeight(id, Autocomplete::PHRASE, "rocket launch", "launch"), 0.75);

  // Only the scores change: the phrases keep their tokens and move in the
  // weight order (checked by the peer on every read).
  doc.mutable_search_data()->mutable_phrases(0)->set_score(0.95);
  // The two phrases trade places around the other thread's "rocket science" at 0.7: "rocket fuel"
  // falls from 0.9 to 0.1 and "rocket launch" rises from 0.5 to 0.95. Both therefore have to move
  // past a token of another thread.
  doc.mutable_search_data()->mutable_phrases(1)->set_score(0.1);
  doc.set_updated_usec(2);
  ac_.AddThread(doc, false);
  std::vector<std::string> rockets;
  for (const std::string& thread : {id, other}) {
    for (const auto& t : peer_.ThreadTokensOf(thread)) {
      if (std::get<0>(t) == "rocket") rockets.push_back(std::get<4>(t));
    }
  }
  // Each of the three phrases must still have its own "rocket" token, with none lost or doubled by
  // the move.
  EXPECT_THAT(rockets, UnorderedElementsAre("rocket launch", "rocket fuel", "rocket science"));
  EXPECT_THAT(Thread(id).values,
              ElementsAre("1:Notes:0", "4:rocket fuel:0.1", "4:rocket launch:0.95"));

  // Changed per-position weights: the phrase is withdrawn and added again.
  doc.mutable_search_data()->mutable_phrases(0)->set_weights(1, 2.0f);
  // updated_usec stays at 2 from here on. That works because an equal version is indexed again.
  ac_.AddThread(doc, false);
  EXPECT_FLOAT_EQ(peer_.TokenWeight(id, Autocomplete::PHRASE, "rocket launch", "launch"), 2.0);

  // A phrase that disappears takes its tokens with it.
  doc.mutable_search_data()->mutable_phrases()->RemoveLast();
  ac_.AddThread(doc, false);
  // "rocket" was in both phrases. Only the token of "rocket fuel" goes, and the one that belongs
  // to "rocket launch" stays.
  EXPECT_THAT(TokenTexts(id),
              ElementsAre("launch/rocket launch", "notes/Notes", "rocket/rocket launch"));
}

// The word "shared" occurs in both phrases with the same weight, and in the title. Its tokens can
// be told apart only by the text they come from, so a removal that went by word and weight alone
// could take the wrong one.
TEST_F(AutocompleteThreadTest, PhrasesOfEqualWeightKeepTheirOwnTokens) {
  const std::string id = ThreadId("eq");
  syncer::Thread doc = Document(id, "Shared", 1);
  AddPhrase(&doc, "shared budget", 0.5);
  AddPhrase(&doc, "shared roadmap", 0.5);
  ac_.AddThread(doc, false);
  EXPECT_THAT(TokenTexts(id),
              ElementsAre("budget/shared budget", "roadmap/shared roadmap", "shared/Shared",
                          "shared/shared budget", "shared/shared roadmap"));

  // Both change weight together, then one is withdrawn: the other keeps
  // every token.
  doc.mutable_search_data()->mutable_phrases(0)->set_score(0.8);
  doc.mutable_search_data()->mutable_phrases(1)->set_score(0.8);
  ac_.AddThread(doc, false);
  // Two tokens from each phrase and one from the title make five.
  EXPECT_EQ(peer_.ThreadTokensOf(id).size(), 5u);
  // The arguments are start and count, so this removes the first phrase, "shared budget", and
  // leaves "shared roadmap".
  doc.mutable_search_data()->mutable_phrases()->DeleteSubrange(0, 1);
  ac_.AddThread(doc, false);
  EXPECT_THAT(TokenTexts(id),
              ElementsAre("roadmap/shared roadmap", "shared/Shared", "shared/shared roadmap"));
}

TEST_F(AutocompleteThreadTest, ThreadWithItsRealIdReplacesTheTemporaryRecord) {
  // In a temporary id the kind character follows the "temp:" prefix, whereas ThreadId() has it in
  // fifth place.
  const std::string temp_id = "temp:" + std::string(1, ID::CharFromType(proto::id::THREAD)) + "abc";
  ac_.AddThread(Document(temp_id, "Draft", 1), false);
  EXPECT_THAT(TokenTexts(temp_id), ElementsAre("draft/Draft"));

  const std::string id = ThreadId("real");
  syncer::Thread real = Document(id, "Draft", 2);
  // This field is the only tie between the two records. Through it, indexing the real thread
  // withdraws the temporary one.
  real.set_temp_id(temp_id);
  ac_.AddThread(real, false);
  auto temp = Thread(temp_id);
  EXPECT_TRUE(temp.hidden);
  EXPECT_THAT(temp.values, IsEmpty());
  EXPECT_THAT(TokenTexts(temp_id), IsEmpty());
  EXPECT_THAT(TokenTexts(id), ElementsAre("draft/Draft"));
  // The author link of the temporary record must be gone as well, or the author would lead to two
  // threads for one draft.
  EXPECT_THAT(peer_.ThreadsLinkedTo("author"), ElementsAre(id));

  // The store's removal of the temporary id hides the thread record too.
  const std::string other = ThreadId("other");
  ac_.AddThread(Document(other, "Other", 1), false);
  ac_.Remove(std::set<std::string>{other});
  EXPECT_TRUE(Thread(other).hidden);
  EXPECT_THAT(TokenTexts(other), IsEmpty());
}

TEST_F(AutocompleteThreadTest, FragmentsAndTheirSources) {
  const std::string id = ThreadId("frag");
  proto::fragments::Fragment fragment;
  fragment.set_id(id);
  fragment.set_updated_usec(10);
  auto* summary = fragment.mutable_thread();
  summary->set_title("Roadmap");
  summary->set_secret_path("road-secret");
  summary->set_edit_secret_path("road-edit");
  summary->set_thread_class(proto::threads::ThreadEnum_Class_CHANNEL);
  summary->set_score(2);
  ac_.AddFragment(fragment, "all-threads");
  // The same fragment with the same version arrives from a second collection. It must not be
  // passed over as already known, since it adds a second source.
  ac_.AddFragment(fragment, "recent");
  auto record = Thread(id);
  // Kinds are bit flags. FRAGMENT_THREAD is added while the record comes from a fragment, and is
  // gone once the stored thread has been indexed below.
  EXPECT_EQ(record.kind, Autocomplete::CHANNEL | Autocomplete::FRAGMENT_THREAD);
  EXPECT_EQ(record.alternative_text, "road-secret");
  // The same sum as for a stored thread, with the summary's score in place of the affinity.
  EXPECT_DOUBLE_EQ(record.affinity, 10 / 1e16 + 2);
  EXPECT_THAT(TokenTexts(id), ElementsAre("roadmap/Roadmap"));
  std::string found;
  EXPECT_TRUE(ac_.GetIdForSecretPath("road-edit", &found));

  // One collection drops it: still asserted by the other.
  fragment.set_deleted(true);
  ac_.AddFragment(fragment, "recent");
  EXPECT_FALSE(Thread(id).hidden);
  ac_.AddFragment(fragment, "all-threads");
  EXPECT_TRUE(Thread(id).hidden);
  EXPECT_THAT(TokenTexts(id), IsEmpty());

  // The stored thread asserts it again and keeps the fragment's secret path.
  syncer::Thread stored = Document(id, "Roadmap 2", 10);
  stored.set_thread_class(proto::threads::ThreadEnum_Class_CHANNEL);
  // The stored copy has version 10, the same as the fragment. Both kinds of source are measured on
  // one scale, so a lower number here would be dropped as older.
  ac_.AddThread(stored, false);
  record = Thread(id);
  EXPECT_FALSE(record.hidden);
  EXPECT_EQ(record.kind, Autocomplete::CHANNEL);
  EXPECT_EQ(record.alternative_text, "road-secret");
  EXPECT_THAT(TokenTexts(id), ElementsAre("2/Roadmap 2", "roadmap/Roadmap 2"));

  // A fragment of another kind changes nothing.
  size_t entries = peer_.entry_count();
  proto::fragments::Fragment folder;
  folder.set_id("not-a-thread");
  // Called for its effect alone: in protobuf, taking a mutable submessage marks it as present, so
  // the fragment now holds a folder, if an empty one.
  folder.mutable_folder();
  ac_.AddFragment(folder, "all-threads");
  // Compared with the count taken before the call, as the emoji entries are already in it.
  EXPECT_EQ(peer_.entry_count(), entries);
  AutocompleteTestPeer::ThreadView view;
  EXPECT_FALSE(peer_.GetThread("not-a-thread", &view));
}

// --- Match finding ---

TEST_F(AutocompleteTest, FindMatchesReportsExactVisibleTokens) {
  AddValue(Autocomplete::USER, "anna", "Anna Berg");
  // Each call fills a response of its own, so no matches carry over. The mask says which kinds of
  // entry may be reported.
  auto find = [this](const std::string& text, uint32_t mask) {
    proto::handlers::AutocompleteFindMatches_Response response;
    ac_.FindMatches(text, &response, mask);
    return std::vector<std::string>(response.matches().begin(), response.matches().end());
  };
  // A word of the text has to equal a token. "Bergen" begins with the token "berg" but does not
  // match it, and "Anna" matches whatever its case.
  EXPECT_THAT(find("Anna and Bergen met", Autocomplete::USER), ElementsAre("anna"));
  // There is one match for each occurrence in the text, so an id can be listed more than once.
  EXPECT_THAT(find("ANNA anna", Autocomplete::USER), ElementsAre("anna", "anna"));
  EXPECT_THAT(find("Anna", Autocomplete::FOLDER), IsEmpty());
  EXPECT_THAT(find("", Autocomplete::USER), IsEmpty());

  // Here "anna" is the own user, unlike in ac_, where it is "me". The own user is left out of the
  // matches unless the mask contains INCLUDE_OWN_USER.
  Autocomplete own(proto::rollouts::RolloutState(), "anna");
  {
    Lock lock(own.mutex());
    own.AddValue(Autocomplete::USER, "anna", "Anna Berg", false, "", 0);
  }
  proto::handlers::AutocompleteFindMatches_Response response;
  own.FindMatches("Anna and Bergen met", &response, Autocomplete::USER);
  EXPECT_EQ(response.matches_size(), 0);
  // The response is used a second time. The first call left it empty, so the single match below
  // comes from this call.
  own.FindMatches("Anna and Bergen met", &response,
                  Autocomplete::USER | Autocomplete::INCLUDE_OWN_USER);
  EXPECT_THAT(response.matches(), ElementsAre("anna"));
}

}  // namespace
}  // namespace syncer
