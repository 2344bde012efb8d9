// The generator of realistic accounts: builds, from a seed and a size, the
// objects of one signed-in user's account as the server would send them in
// a sync payload: threads with their documents, sections (text, lists and
// spreadsheets whose cells travel in document_cell_sections), messages with
// likes and files, thread members, users, contacts, folders with members
// and entries, and element configurations with their resource manifests.
//
// Used as fixture data by store tests, as the seed data of the loopback fake
// service and as benchmark data. Every object is a clean server copy: a
// server id of its kind (syncer::ID::Type of the id is the kind of the list
// that holds it), sequence > 0, its root, a part checksum and a modality,
// source CHECKSUM, nothing dirty or pending. Strings are valid UTF-8 with
// some accented, CJK and emoji text.
//
// The output depends only on the seed and the size: the generator has its
// own random engine (xoshiro256**) and never uses std distributions, the
// clock or the process-wide id engine, so a seed gives the same account on
// every platform and standard library. A generator is not thread-safe; use
// one per thread.

#ifndef SYNCER_TESTS_TESTING_ACCOUNT_GENERATOR_H_
#define SYNCER_TESTS_TESTING_ACCOUNT_GENERATOR_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "api.pb.h"
#include "id.pb.h"
#include "syncer.pb.h"

namespace syncer {
namespace testing {

// A small, fast, deterministic random engine: xoshiro256** seeded through
// splitmix64. All derived draws use plain integer arithmetic so their
// results are the same everywhere.
class Random {
 public:
  explicit Random(uint64_t seed);

  uint64_t Next();
  // Uniform in [0, n); 0 when n is 0.
  uint64_t Uniform(uint64_t n);
  // Uniform in [lo, hi]; lo when hi < lo.
  int64_t Range(int64_t lo, int64_t hi);
  // True with probability percent / 100.
  bool Percent(int percent);
  // Uniform in [0, 1), from the top 53 bits of a draw.
  double Unit();
  // Skewed towards 0 in [0, n): many draws land on the first few values,
  // as activity does over threads.
  uint64_t Skewed(uint64_t n);

 private:
  uint64_t s_[4];
};

// How much an account holds. Counts are exact totals unless a field says
// otherwise.
struct AccountSize {
  int threads = 0;
  // Per cent of the threads that are chats (no document); the others are
  // document threads with one document each.
  int chat_percent = 0;
  // Messages over all threads, spread unevenly (a few busy threads).
  int messages = 0;
  // Text and list sections over all documents; every document gets at
  // least one (its title) while there are enough.
  int sections = 0;
  // Spreadsheets, each in a document of its own choosing: one table body
  // section plus one section per row and per column (not counted in
  // `sections`), and rows x columns cell sections.
  int spreadsheets = 0;
  int spreadsheet_rows = 0;
  int spreadsheet_cols = 0;
  // Thread members per thread, drawn in [min, max]; the signed-in user is
  // always one of them.
  int min_members_per_thread = 1;
  int max_members_per_thread = 1;
  // Per cent of the messages with likes and with attached files.
  int like_percent = 0;
  int file_percent = 0;
  // User objects, the signed-in user's first; everybody who writes, likes
  // or is a member is one of them. With 0 no User object is made and a
  // pool of 20 people (the signed-in user first) does the writing.
  // Contacts name users after the signed-in one (at most users - 1).
  int users = 0;
  int contacts = 0;
  // Folders of the signed-in user, each with the user as its one member;
  // the first three are the desktop, archive and trash folders that the
  // User object names, later ones lie under the desktop. About 60% of the
  // threads get an entry in one folder (never the trash).
  int folders = 0;
  int element_configs = 0;
  // Threads the signed-in user starred: each an entry of the user's starred
  // folder. With more than 0 the user has a starred, a personal and a
  // sidebar folder, which the User object names.
  int starred = 0;
  // Members of the signed-in user's company besides the user (an
  // administrator): with more than 0 the account has a company with a
  // logo, those members (users after the signed-in one), one invited
  // person and two records of its CRM organisation ("qz:org-1/001A0000001"
  // and "...2"), and the User objects of the members name the company.
  int company_members = 0;
  // Workgroups of the company (none without one), each with a shared folder
  // of its own and the signed-in user and two company members as members.
  int workgroups = 0;
  // Links: a secret path for every thread ("s" and its id), a slug for every group chat
  // ("chat-1", "chat-2", ...) and for every workgroup's folder (its name in
  // lower case), a thread the user may join and a colleague's request for
  // access to a thread.
  bool links = false;
  // When false, no Document objects are emitted (threads and sections still
  // name their document id), as in an incremental sync payload that
  // carries only changed threads, messages and sections.
  bool include_documents = true;

  // Tens of objects: unit tests.
  static AccountSize Small();
  // Hundreds of threads, a few thousand objects: end-to-end tests and the
  // fake service's seed.
  static AccountSize Medium();
  // The realistic sync payload: exactly 1,000 threads, 5,000 messages and
  // 2,000 sections (8,000 objects) and nothing else.
  static AccountSize SyncPayload();
  // About `n` objects in Medium's proportions (within a few per cent for
  // n of a few hundred and more); start-up benchmarks use 100,000.
  static AccountSize ForObjectCount(size_t n);

  // The expected number of objects (cell sections and parcels included),
  // with members counted at the middle of their range.
  size_t ApproxObjectCount() const;
};

// Counts of what one Fill made.
struct AccountCounts {
  size_t threads = 0;
  size_t documents = 0;
  size_t sections = 0;  // all of payload.sections
  size_t cell_sections = 0;
  size_t messages = 0;
  size_t thread_members = 0;
  size_t users = 0;  // the signed-in user included
  size_t contacts = 0;
  size_t folders = 0;  // the special folders included
  size_t folder_members = 0;
  size_t folder_objects = 0;
  size_t element_configs = 0;
  size_t parcels = 0;
  size_t companies = 0;
  size_t company_members = 0;  // the signed-in user's included
  size_t invited_company_members = 0;
  size_t workgroups = 0;
  size_t workgroup_members = 0;
  size_t user_requests = 0;
  size_t vantorelle_records = 0;

  size_t total() const;
};

class AccountGenerator {
 public:
  explicit AccountGenerator(uint64_t seed);

  AccountGenerator(const AccountGenerator&) = delete;
  AccountGenerator& operator=(const AccountGenerator&) = delete;

  // Appends an account of `size` to `payload` (which may hold objects
  // already). Each call makes a new account with a new signed-in user; ids
  // and sequences never repeat within one generator, so two calls give
  // disjoint accounts.
  void Fill(const AccountSize& size, syncer::Payload* payload);

  // A sync response as the server sends it: `payload` in `payloads`, no
  // error, no more data.
  static proto::api::SyncerResponse MakeSyncerResponse(const syncer::Payload& payload);

  // The signed-in user of the last Fill (empty before the first).
  const std::string& user_id() const { return user_id_; }
  // The signed-in user's name and e-mail address (also on its User object
  // when the size asks for users).
  const std::string& user_name() const { return user_name_; }
  const std::string& user_email() const { return user_email_; }
  // The counts of the last Fill.
  const AccountCounts& counts() const { return counts_; }

  // A new 11-byte server id of `kind` (a kind with a kind character),
  // unique among the ids this generator makes.
  std::string NewId(proto::id::Type kind);

  // Realistic strings for tests and benchmarks that need many of them (the
  // autocomplete benchmark makes up to 10^6). All are valid UTF-8.
  // "First Last"; about one in six has accents, one in twenty is CJK, and
  // one in fifty ends with an emoji.
  std::string PersonName();
  // "first.last@domain" in lower-case ASCII for `name` (transliterated;
  // CJK names become a pinyin-like handle), with a number appended now and
  // then so that many names give distinct addresses.
  std::string Email(const std::string& name);
  // A document or thread title of two to six words.
  std::string Title();
  // Text of about `bytes` bytes (never more), cut at a word boundary, made
  // of sentences of ordinary words with a few non-ASCII ones.
  std::string Text(size_t bytes);
  // The length of a chat message, skewed as real ones are: most under 80
  // bytes, a few over 1,000.
  size_t MessageLength();
  // `n` lower-case hexadecimal digits (content hashes).
  std::string Hex(size_t n);

  Random* random() { return &random_; }

 private:
  struct Person {
    std::string id;
    std::string name;
    std::string first_name;
    std::string email;
  };
  struct ThreadPlan;

  void MakeUsers(const AccountSize& size, syncer::Payload* payload);
  void MakeFolders(const AccountSize& size, const std::vector<std::string>& thread_ids,
                   const std::vector<std::string>& thread_titles, syncer::Payload* payload);
  void MakeThread(const AccountSize& size, const ThreadPlan& plan, syncer::Payload* payload);
  void MakeSpreadsheet(const AccountSize& size, const ThreadPlan& plan, int index,
                       syncer::Payload* payload);
  void MakeElementConfigs(const AccountSize& size, syncer::Payload* payload);
  // The personal, starred and sidebar folders, the company and its workgroups; made
  // last, so that they leave the rest of the account as it was without them.
  void MakeOwnFolders(const AccountSize& size, const std::vector<std::string>& thread_ids,
                      syncer::Payload* payload);
  void MakeCompany(const AccountSize& size, syncer::Payload* payload);
  void MakeLinks(const AccountSize& size, const std::vector<std::string>& thread_ids,
                 syncer::Payload* payload);
  // A folder of the signed-in user with the user as its one member, titled
  // `title` or a made-up title when it is null.
  syncer::Folder* AddOwnFolder(const char* title, syncer::Payload* payload);

  // Next server sequence; strictly increasing over the generator's life.
  int64_t NextSequence();
  // A part checksum that is never 0 nor the resync marker 666.
  uint64_t PartChecksum();
  // A time between 2023 and the account's reference time.
  int64_t PastUsec();
  std::string Position(int index);
  std::string Word();
  // The "first.last" handle of a name made of known name parts; empty when
  // nothing of it is known.
  static std::string Transliterate(const std::string& name);

  Random random_;
  uint64_t id_counter_;
  uint64_t id_offset_;
  int64_t sequence_ = 0;
  int64_t now_usec_;
  std::string user_id_;
  std::string user_name_;
  std::string user_email_;
  std::vector<Person> people_;  // [0] is the signed-in user
  AccountCounts counts_;
  // The last PersonName() and its handle.
  std::string last_name_;
  std::string last_handle_;
};

}  // namespace testing
}  // namespace syncer

#endif  // SYNCER_TESTS_TESTING_ACCOUNT_GENERATOR_H_
