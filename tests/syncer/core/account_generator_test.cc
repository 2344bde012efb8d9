/*
 * Checks that AccountGenerator fills a Payload with a repeatable account whose objects refer to
 * each other consistently. The fixture's tests share one medium account, filled once from a fixed
 * seed, and look at it from several sides: ids, roots and links, text encoding, then folders,
 * company and workgroups. The tests outside the fixture build generators of their own to compare
 * seeds, size presets and string helpers. Most link checks first index a payload list by id in a
 * map or set, then walk the objects that point into it. Two local helpers do the text checks: a
 * strict UTF-8 decoder and a recursive walk over protobuf string fields.
 */
#include "tests/testing/account_generator.h"

#include <map>
#include <set>
#include <string>

#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"
#include "gtest/gtest.h"
#include "syncer/core/base/id.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/payload_visitor.h"

namespace syncer {
namespace testing {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Decodes by hand, one character per turn: the lead byte gives n, the number of continuation
// bytes, and the top bits of the code point cp. For C3 A9, n is 1 and cp goes from 3 to (3 << 6) |
// 0x29 = 0xE9, which is valid. An empty string is valid.
bool IsValidUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    // Plain char may be signed, and a byte such as 0xC3 would then be negative and pass the ASCII
    // test below.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      // Reached by a continuation byte (0x80 to 0xBF) with no lead before it, and by 0xF8 and
      // above, which start no character.
      return false;
    }
    // The last continuation byte is at i + n, so that index must still lie inside the text; a
    // character cut off at the end fails here, before the loop reads past it.
    if (i + n >= text.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // No overlong forms, surrogates or values past U+10FFFF.
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // kMin is indexed by n, so its entry 0 is never used: ASCII took the branch with continue. C0
    // 80 decodes to 0, below kMin[1] = 0x80, and is refused as overlong; F4 90 80 80 decodes to
    // 0x110000 and is refused as too large.
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

bool HasNonAscii(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// Calls `check` with the path and value of every string field of `message`,
// nested messages included (bytes fields are skipped).
void ForEachString(const Message& message, const std::string& path,
                   const std::function<void(const std::string&, const std::string&)>& check) {
  // Reflection lets the walk cover any message type, so fields added to the payload later are
  // checked without a change here.
  const Reflection* reflection = message.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  // ListFields returns only fields that are set, and repeated ones that are not empty. Unset
  // strings are therefore neither checked nor counted, and the recursion ends where the data ends.
  reflection->ListFields(message, &fields);
  for (const FieldDescriptor* field : fields) {
    // The path carries no index, so all elements of a repeated field report the same path.
    const std::string here = path + "." + field->name();
    // This has to be type(), not cpp_type(): bytes fields share CPPTYPE_STRING with strings but
    // may hold data that is not UTF-8.
    if (field->type() == FieldDescriptor::TYPE_STRING) {
      if (field->is_repeated()) {
        for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
          check(here, reflection->GetRepeatedString(message, field, i));
        }
      } else {
        check(here, reflection->GetString(message, field));
      }
    } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      if (field->is_repeated()) {
        for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
          ForEachString(reflection->GetRepeatedMessage(message, field, i), here, check);
        }
      } else {
        ForEachString(reflection->GetMessage(message, field), here, check);
      }
    }
  }
}

// Holds one account, generated once for the whole suite and shared by its tests. The tests must
// only read it, since a change made by one would be seen by those that run after it.
class AccountGeneratorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    AccountGenerator generator(42);
    payload_ = new Payload();
    generator.Fill(AccountSize::Medium(), payload_);
    // The generator is local to this method, so the id, the email and the counts are copied out to
    // outlive it.
    user_id_ = new std::string(generator.user_id());
    user_email_ = new std::string(generator.user_email());
    counts_ = new AccountCounts(generator.counts());
  }
  static void TearDownTestSuite() {
    delete payload_;
    delete user_id_;
    delete user_email_;
    delete counts_;
  }

  // Static because gtest makes a new fixture object for each test, while the account has to last
  // from SetUpTestSuite to TearDownTestSuite.
  static Payload* payload_;
  static std::string* user_id_;
  static std::string* user_email_;
  static AccountCounts* counts_;
};

Payload* AccountGeneratorTest::payload_ = nullptr;
std::string* AccountGeneratorTest::user_id_ = nullptr;
std::string* AccountGeneratorTest::user_email_ = nullptr;
AccountCounts* AccountGeneratorTest::counts_ = nullptr;

TEST(AccountGeneratorDeterminismTest, SameSeedSameAccountOtherSeedOther) {
  // Builds a new generator on each call, so two calls have nothing but the seed in common.
  // Comparing serialized bytes covers the whole payload at once, without naming its fields.
  auto make = [](uint64_t seed, std::string* user_id) {
    AccountGenerator generator(seed);
    Payload payload;
    generator.Fill(AccountSize::Small(), &payload);
    *user_id = generator.user_id();
    std::string bytes;
    EXPECT_TRUE(payload.SerializeToString(&bytes));
    return bytes;
  };
  std::string user_a, user_b, user_c;
  const std::string a = make(7, &user_a);
  const std::string b = make(7, &user_b);
  const std::string c = make(8, &user_c);
  EXPECT_EQ(a, b);
  EXPECT_EQ(user_a, user_b);
  EXPECT_NE(a, c);
  EXPECT_NE(user_a, user_c);

  // The string helpers replay too.
  AccountGenerator g1(99), g2(99);
  // Both generators must get the same calls in the same order to stay in step; the g2 calls inside
  // the assertions are part of that, not just checks.
  for (int i = 0; i < 50; ++i) {
    const std::string name = g1.PersonName();
    EXPECT_EQ(name, g2.PersonName());
    EXPECT_EQ(g1.Email(name), g2.Email(name));
    EXPECT_EQ(g1.Text(200), g2.Text(200));
  }
}

TEST(AccountGeneratorDeterminismTest, FirstDrawsAreFixed) {
  // Pins the engine's output, so that a change of the generator's
  // arithmetic (or a platform difference) shows up here.
  Random a(1), b(1);
  // Two engines with one seed would still agree after a change to the arithmetic they share; it is
  // the constant below that catches such a change.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a.Next(), b.Next());
  Random zero(0);
  // xoshiro256** seeded by splitmix64(0): its first output.
  EXPECT_EQ(zero.Next(), 0x99ec5f36cb75f2b4ULL);
}

TEST_F(AccountGeneratorTest, IdsHaveTheirListsKindAndAreUnique) {
  // Filled by the walk over the payload and then by the cell loop below, so a cell id may not
  // repeat the id of any other object either.
  std::set<std::string> ids;
  size_t objects = 0;
  types::ForEachPayloadObject(*payload_,
                              [&](const std::string& id, const Type& type, const Message&) {
                                // Compares the kind that the id itself encodes with the kind of
                                // the list the object was found in.
                                EXPECT_EQ(type.type(), ID::Type(id)) << id;
                                EXPECT_TRUE(ID::IsValid(id)) << id;
                                EXPECT_FALSE(ID::IsTempId(id)) << id;
                                std::string key;
                                EXPECT_TRUE(ObjectKey(id, &key)) << id;
                                EXPECT_TRUE(ids.insert(id).second) << "duplicate " << id;
                                ++objects;
                                return true;
                              });
  // The walk is expected to visit everything in the total except cell sections, which get their
  // own loop below, and parcels, which are checked with the manifests.
  EXPECT_EQ(objects, counts_->total() - counts_->cell_sections - counts_->parcels);

  // Cell sections: "s:" row ";" column, both sections of their spreadsheet.
  std::map<std::string, const Section*> sections;
  for (const Section& section : payload_->sections()) sections[section.id()] = &section;
  // Without this the loop below would pass on an account that has no spreadsheets.
  ASSERT_GT(payload_->document_cell_sections_size(), 0);
  for (const auto& group : payload_->document_cell_sections()) {
    // The lookups with [] that follow would insert a null pointer for an unknown id and then
    // dereference it, so presence is asserted first; the row and column check further down does
    // the same.
    ASSERT_TRUE(sections.count(group.spreadsheet_id()));
    EXPECT_EQ(sections[group.spreadsheet_id()]->type(), proto::section::Section::TABLE_BODY_TYPE);
    EXPECT_EQ(sections[group.spreadsheet_id()]->thread_id(), group.thread_id());
    for (const Section& cell : group.cell_sections()) {
      EXPECT_EQ(ID::Type(cell.id()), proto::id::CELL_SECTION) << cell.id();
      EXPECT_TRUE(ids.insert(cell.id()).second) << "duplicate " << cell.id();
      const std::string row = ID::GetRowId(cell.id());
      const std::string col = ID::GetColId(cell.id());
      ASSERT_TRUE(sections.count(row) && sections.count(col)) << cell.id();
      EXPECT_EQ(sections[row]->type(), proto::section::Section::TABLE_ROW_TYPE);
      EXPECT_EQ(sections[col]->type(), proto::section::Section::TABLE_COL_TYPE);
      // The order of the parents matters: the row comes first, then the column. The size is
      // asserted before the two are read by index.
      ASSERT_EQ(cell.parents().ids_size(), 2);
      EXPECT_EQ(cell.parents().ids(0), row);
      EXPECT_EQ(cell.parents().ids(1), col);
      EXPECT_EQ(cell.thread_id(), group.thread_id());
      EXPECT_EQ(cell.document_id(), group.document_id());
      EXPECT_GT(cell.sequence(), 0);
    }
  }
}

TEST_F(AccountGeneratorTest, CleanServerObjectsUnderTheirRoots) {
  std::set<std::string> roots;
  for (const Thread& thread : payload_->threads()) roots.insert(thread.id());
  for (const User& user : payload_->users()) roots.insert(user.id());
  for (const Folder& folder : payload_->folders()) roots.insert(folder.id());
  for (const Company& company : payload_->companies()) roots.insert(company.id());
  for (const Workgroup& workgroup : payload_->workgroups()) roots.insert(workgroup.id());
  // One set for all kinds: a sequence may not be shared even by objects of different types.
  std::set<int64_t> sequences;
  types::ForEachPayloadObject(
      *payload_, [&](const std::string& id, const Type& type, const Message& object) {
        EXPECT_GT(type.sequence(object), 0) << id;
        EXPECT_TRUE(sequences.insert(type.sequence(object)).second) << id;
        EXPECT_NE(type.part_checksum(object), 0u) << id;
        EXPECT_NE(type.part_checksum(object), kResyncChecksum) << id;
        EXPECT_FALSE(type.is_dirty(object) || type.is_pending(object)) << id;
        EXPECT_FALSE(type.deleted(object)) << id;
        const std::string root = type.root_id(object);
        // These three kinds are their own root. Any other object must lie under a thread, user,
        // folder, company or workgroup of this payload, and its kind must be among those
        // ID::TypesInRoot gives for that root.
        if (type.type() == proto::id::ELEMENT_CONFIG ||
            type.type() == proto::id::INVITED_COMPANY_MEMBER ||
            type.type() == proto::id::VANTORELLE_RECORD) {
          EXPECT_EQ(root, id);
        } else {
          EXPECT_TRUE(roots.count(root)) << id << " root " << root;
          EXPECT_TRUE(ID::TypesInRoot(root).count(type.type())) << id << " root " << root;
        }
        return true;
      });
  // Contacts lie under the signed-in user, whose User object is there.
  EXPECT_TRUE(roots.count(*user_id_));
  ASSERT_GT(payload_->users_size(), 0);
  // The signed-in user comes first in the list. The test of stars, companies and workgroups relies
  // on this when it takes users(0) as the user.
  EXPECT_EQ(payload_->users(0).id(), *user_id_);
  EXPECT_EQ(payload_->users(0).emails(0).address(), *user_email_);
  for (const Contact& contact : payload_->contacts()) EXPECT_EQ(contact.root_id(), *user_id_);
  // A document thread and its document name each other.
  std::map<std::string, std::string> document_of_thread;
  for (const Thread& thread : payload_->threads()) {
    if (thread.has_document_id()) document_of_thread[thread.id()] = thread.document_id();
  }
  for (const Document& document : payload_->documents()) {
    // A thread that names no document gives an empty string here, which then shows up as a
    // mismatch with the document's id.
    EXPECT_EQ(document_of_thread[document.thread_id()], document.id());
  }
  std::map<std::string, const Section*> sections;
  // The map is completed before any parent is looked up, so a parent is found wherever it stands
  // in the list.
  for (const Section& section : payload_->sections()) {
    EXPECT_EQ(document_of_thread[section.thread_id()], section.document_id());
    sections[section.id()] = &section;
  }
  // Sections with parents sit under a container of their own document:
  // list items under a list, rows and columns under their spreadsheet.
  size_t list_items = 0;
  for (const Section& section : payload_->sections()) {
    if (section.parents().ids_size() == 0) continue;
    // One parent here, against two for cells: cells are kept in document_cell_sections and do not
    // appear in this list.
    ASSERT_EQ(section.parents().ids_size(), 1) << section.id();
    // An unknown parent id yields a null pointer, which the next line catches before it is used.
    const Section* parent = sections[section.parents().ids(0)];
    ASSERT_NE(parent, nullptr) << section.id();
    EXPECT_EQ(parent->document_id(), section.document_id());
    if (parent->type() == proto::section::Section::LIST_TYPE) {
      EXPECT_EQ(section.type(), proto::section::Section::TEXT_TYPE);
      ++list_items;
    } else {
      EXPECT_EQ(parent->type(), proto::section::Section::TABLE_BODY_TYPE) << section.id();
    }
  }
  EXPECT_GT(list_items, 0u);

  // Every person named by an object has a User object (the account has
  // users), and every message author is a member of its thread.
  std::set<std::string> users;
  for (const User& user : payload_->users()) users.insert(user.id());
  // User ids by thread. A thread without members gets an empty set from [], so its author is
  // reported as missing.
  std::map<std::string, std::set<std::string>> members;
  for (const ThreadMember& member : payload_->thread_members()) {
    EXPECT_TRUE(users.count(member.user_id()));
    members[member.thread_id()].insert(member.user_id());
  }
  for (const Thread& thread : payload_->threads()) {
    EXPECT_TRUE(members[thread.id()].count(thread.author_id())) << thread.id();
  }
  for (const syncer::Message& message : payload_->messages()) {
    EXPECT_TRUE(members[message.thread_id()].count(message.author_id())) << message.id();
    for (const auto& like : message.like_bundle().likes()) EXPECT_TRUE(users.count(like.user_id()));
  }
  for (const Contact& contact : payload_->contacts()) EXPECT_TRUE(users.count(contact.user_id()));
}

TEST_F(AccountGeneratorTest, EveryStringIsUtf8AndManifestsParse) {
  size_t strings = 0, non_ascii = 0;
  ForEachString(*payload_, "payload", [&](const std::string& path, const std::string& value) {
    EXPECT_TRUE(IsValidUtf8(value)) << path << ": " << value;
    ++strings;
    non_ascii += HasNonAscii(value);
  });
  // Lower bounds that keep the UTF-8 check from passing for want of input: the walk must have
  // reached many strings, and some of them must hold multi-byte characters.
  EXPECT_GT(strings, 10000u);
  EXPECT_GT(non_ascii, 50u);

  ASSERT_EQ(static_cast<size_t>(payload_->parcels_size()), counts_->parcels);
  std::set<std::string> configs;
  for (const ElementConfig& config : payload_->element_configs()) configs.insert(config.id());
  for (const Parcel& parcel : payload_->parcels()) {
    EXPECT_EQ(parcel.type(), Parcel::ELEMENT_RESOURCE_MANIFEST);
    EXPECT_TRUE(configs.count(parcel.key()));
    ElementResourceManifest manifest;
    // The partial parse accepts a manifest whose required fields are not all set.
    ASSERT_TRUE(manifest.ParsePartialFromString(parcel.data())) << parcel.data();
    // The parcel's version is the manifest's sequence written in decimal, so 17 must appear as
    // "17".
    EXPECT_EQ(std::to_string(manifest.resources_sequence()), parcel.version());
    ASSERT_GT(manifest.js_files_size(), 0);
    ForEachString(manifest, "manifest", [](const std::string& path, const std::string& value) {
      EXPECT_TRUE(IsValidUtf8(value)) << path;
    });
    for (const auto& file : manifest.js_files()) {
      // The length needs its own check, because the search for a character outside lowercase hex
      // also finds nothing in an empty hash.
      EXPECT_EQ(file.hash().size(), 64u);
      EXPECT_EQ(file.hash().find_first_not_of("0123456789abcdef"), std::string::npos);
    }
  }
}

// What the handlers of stars, companies and workgroups act on: the user's
// starred folder with its entries, the user's company with a logo, members
// and an invitation, and workgroups of that company with shared folders.
TEST_F(AccountGeneratorTest, StarredFolderCompanyAndWorkgroups) {
  const User& me = payload_->users(0);
  std::map<std::string, const Folder*> folders;
  for (const Folder& folder : payload_->folders()) folders[folder.id()] = &folder;
  ASSERT_TRUE(folders.count(me.starred_folder_id()));
  ASSERT_TRUE(folders.count(me.personal_folder_id()));
  ASSERT_TRUE(folders.count(me.sidebar_folder_id()));
  // Three ids in a set leave three entries only if they all differ, so no folder serves in two
  // roles.
  EXPECT_EQ(std::set<std::string>(
                {me.personal_folder_id(), me.starred_folder_id(), me.sidebar_folder_id()})
                .size(),
            3u);
  std::set<std::string> starred;
  for (const FolderObject& object : payload_->folder_objects()) {
    if (object.folder_id() == me.starred_folder_id()) starred.insert(object.object_id());
  }
  EXPECT_EQ(starred.size(), static_cast<size_t>(AccountSize::Medium().starred));
  for (const Thread& thread : payload_->threads()) {
    // Checked both ways: a thread in the starred folder has the flag, and a thread outside it does
    // not.
    EXPECT_EQ(thread.starred(), starred.count(thread.id()) > 0) << thread.id();
  }

  ASSERT_EQ(payload_->companies_size(), 1);
  const Company& company = payload_->companies(0);
  EXPECT_EQ(me.company_id(), company.id());
  EXPECT_EQ(company.logo().images_size(), 3);
  EXPECT_FALSE(company.name().empty());
  // The user ids of the company's members, not of all users as in the test above. The workgroup
  // checks below use it too.
  std::set<std::string> users;
  for (const CompanyMember& member : payload_->company_members()) {
    EXPECT_EQ(member.company_id(), company.id());
    EXPECT_TRUE(users.insert(member.user_id()).second) << member.user_id();
  }
  // The preset's number leaves out the signed-in user, who is a member as well; hence the one
  // added.
  EXPECT_EQ(users.size(), static_cast<size_t>(AccountSize::Medium().company_members) + 1);
  EXPECT_TRUE(users.count(*user_id_));
  for (const User& user : payload_->users()) {
    // Holds in both directions: users with this company id are exactly those listed as its
    // members.
    EXPECT_EQ(user.company_id() == company.id(), users.count(user.id()) > 0) << user.id();
  }
  ASSERT_EQ(payload_->invited_company_members_size(), 1);
  EXPECT_FALSE(payload_->invited_company_members(0).email().empty());

  ASSERT_EQ(payload_->workgroups_size(), AccountSize::Medium().workgroups);
  std::map<std::string, std::set<std::string>> members;
  for (const WorkgroupMember& member : payload_->workgroup_members()) {
    // Workgroups draw their members from the company alone.
    EXPECT_TRUE(users.count(member.user_id())) << member.id();
    members[member.workgroup_id()].insert(member.user_id());
  }
  for (const Workgroup& workgroup : payload_->workgroups()) {
    EXPECT_EQ(workgroup.company_id(), company.id());
    ASSERT_TRUE(folders.count(workgroup.folder_id())) << workgroup.id();
    // The link runs both ways: the workgroup names its folder, and that folder names the
    // workgroup.
    EXPECT_EQ(folders[workgroup.folder_id()]->workgroup_id(), workgroup.id());
    // The signed-in user and two others, as the next line shows.
    EXPECT_EQ(members[workgroup.id()].size(), 3u) << workgroup.id();
    EXPECT_TRUE(members[workgroup.id()].count(*user_id_)) << workgroup.id();
  }
}

TEST(AccountGeneratorSizeTest, CountsAsAsked) {
  for (const AccountSize& size :
       {AccountSize::Small(), AccountSize::Medium(), AccountSize::SyncPayload()}) {
    AccountGenerator generator(3);
    Payload payload;
    generator.Fill(size, &payload);
    const AccountCounts& counts = generator.counts();
    EXPECT_EQ(payload.threads_size(), size.threads);
    EXPECT_EQ(payload.messages_size(), size.messages);
    size_t cells = 0;
    for (const auto& group : payload.document_cell_sections()) cells += group.cell_sections_size();
    // Two spreadsheets of 3 rows and 4 columns would give 2 * 3 * 4 = 24 cells, nested in their
    // groups and not part of sections.
    EXPECT_EQ(cells, static_cast<size_t>(size.spreadsheets * size.spreadsheet_rows *
                                         size.spreadsheet_cols));
    // Each spreadsheet adds its body, its rows and its columns to the plain sections: 2 * (1 + 3 +
    // 4) = 16 for the same two spreadsheets.
    EXPECT_EQ(
        payload.sections_size(),
        size.sections + size.spreadsheets * (1 + size.spreadsheet_rows + size.spreadsheet_cols));
    EXPECT_EQ(payload.users_size(), size.users);
    EXPECT_EQ(payload.contacts_size(), size.contacts);
    // The personal, starred and sidebar folders and the workgroups' folders
    // come on top.
    const int workgroups = size.company_members > 0 ? size.workgroups : 0;
    EXPECT_EQ(payload.folders_size(), size.folders + (size.starred > 0 ? 3 : 0) + workgroups);
    EXPECT_EQ(payload.companies_size(), size.company_members > 0 ? 1 : 0);
    EXPECT_EQ(payload.workgroups_size(), workgroups);
    EXPECT_EQ(payload.element_configs_size(), size.element_configs);
    EXPECT_EQ(payload.parcels_size(), size.element_configs);
    // The number of chats is rounded down and documents take the rest. With 15 threads and 30
    // percent chats, 450 / 100 gives 4 chats and 11 documents; computing 70 percent directly would
    // give 10.
    const int documents =
        size.include_documents ? size.threads - size.threads * size.chat_percent / 100 : 0;
    EXPECT_EQ(payload.documents_size(), documents);
    EXPECT_GE(payload.thread_members_size(), size.threads * size.min_members_per_thread);
    EXPECT_LE(payload.thread_members_size(), size.threads * size.max_members_per_thread);
    // Cells are added one by one, while the groups that hold them do not count as objects.
    EXPECT_EQ(counts.total(),
              static_cast<size_t>(
                  payload.threads_size() + payload.documents_size() + payload.sections_size() +
                  payload.messages_size() + payload.thread_members_size() + payload.users_size() +
                  payload.contacts_size() + payload.folders_size() + payload.folder_members_size() +
                  payload.folder_objects_size() + payload.element_configs_size() +
                  payload.parcels_size() + payload.companies_size() +
                  payload.company_members_size() + payload.invited_company_members_size() +
                  payload.workgroups_size() + payload.workgroup_members_size() +
                  payload.user_requests_size() + payload.vantorelle_records_size()) +
                  cells);
  }
  // The sync payload preset is exactly its three kinds.
  const AccountSize sync = AccountSize::SyncPayload();
  EXPECT_EQ(sync.ApproxObjectCount(), 8000u);

  // A size made for an object count is approximate, so the total may be off by less than a tenth:
  // between 450 and 550 for 500, and between 18000 and 22000 for 20000.
  for (size_t n : {500u, 20000u}) {
    AccountGenerator generator(5);
    Payload payload;
    const AccountSize size = AccountSize::ForObjectCount(n);
    generator.Fill(size, &payload);
    const double total = static_cast<double>(generator.counts().total());
    EXPECT_GT(total, n * 0.9) << n;
    EXPECT_LT(total, n * 1.1) << n;
  }
}

TEST(AccountGeneratorStringsTest, NamesEmailsTitlesTexts) {
  AccountGenerator generator(11);
  std::set<std::string> emails;
  std::vector<std::string> names, handles;
  // The part before "@" without the number that may end it.
  auto Handle = [](const std::string& email) {
    std::string handle = email.substr(0, email.find('@'));
    while (!handle.empty() && isdigit(static_cast<unsigned char>(handle.back()))) handle.pop_back();
    return handle;
  };
  size_t non_ascii_names = 0;
  const int kNames = 2000;
  for (int i = 0; i < kNames; ++i) {
    const std::string name = generator.PersonName();
    ASSERT_TRUE(IsValidUtf8(name)) << name;
    if (HasNonAscii(name)) {
      ++non_ascii_names;
    }
    const std::string email = generator.Email(name);
    const size_t at = email.find('@');
    ASSERT_NE(at, std::string::npos) << email;
    ASSERT_GT(at, 0u) << email;
    // Names may hold accented or other non-ASCII letters, but none of them may reach the address,
    // nor may spaces or capitals.
    EXPECT_EQ(email.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.@"), std::string::npos)
        << name << " -> " << email;
    EXPECT_NE(email[0], '.') << email;
    EXPECT_EQ(email.find(".@"), std::string::npos) << email;
    emails.insert(email);
    names.push_back(name);
    handles.push_back(Handle(email));
  }
  // The handle of a name given later (not the last made) is the same.
  for (size_t i = 0; i < names.size(); i += 7) {
    // Handles are compared, not whole addresses, because the number at the end may differ when an
    // address is made again for the same name.
    EXPECT_EQ(Handle(generator.Email(names[i])), handles[i]) << names[i];
  }
  // With 2000 names, more than 200 and fewer than 1000 must hold a non-ASCII character.
  EXPECT_GT(non_ascii_names, static_cast<size_t>(kNames / 10));
  EXPECT_LT(non_ascii_names, static_cast<size_t>(kNames / 2));
  // Common names repeat, but addresses mostly do not.
  EXPECT_GT(emails.size(), static_cast<size_t>(kNames * 6 / 10));

  // The size is an upper limit in bytes. The tiny sizes show whether a multi-byte character is
  // ever cut to fit, and zero must give an empty text.
  for (size_t bytes : {0u, 1u, 3u, 10u, 80u, 1000u}) {
    for (int i = 0; i < 20; ++i) {
      const std::string text = generator.Text(bytes);
      EXPECT_LE(text.size(), bytes);
      EXPECT_TRUE(IsValidUtf8(text)) << text;
      // Longer texts must also come near their limit: at least 41 bytes of 80, or 501 of 1000.
      // Shorter ones may fall well below it.
      if (bytes >= 80) {
        EXPECT_GT(text.size(), bytes / 2);
      }
    }
  }
  size_t short_messages = 0, long_messages = 0;
  for (int i = 0; i < 1000; ++i) {
    const size_t length = generator.MessageLength();
    // The comparisons add 0 or 1, and lengths from 80 to 1000 are counted in neither sum.
    short_messages += length < 80;
    long_messages += length > 1000;
    const std::string title = generator.Title();
    EXPECT_TRUE(IsValidUtf8(title)) << title;
    EXPECT_FALSE(title.empty());
  }
  // Out of 1000 lengths, more than 400 must be short, and long ones must occur but stay below 50.
  EXPECT_GT(short_messages, 400u);
  EXPECT_GT(long_messages, 0u);
  EXPECT_LT(long_messages, 50u);
}

}  // namespace
}  // namespace testing
}  // namespace syncer
