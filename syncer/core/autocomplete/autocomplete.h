// The autocomplete layer of the core (syncer/core/autocomplete/), of which
// this is the entry point: the search index with its normal form, tables,
// short lists and start-up indexer. It includes the base layer only, and
// knows nothing of the store: the store's hooks feed it records.
//
// The in-memory autocomplete index of one account: a short record for every
// person, folder, workgroup, element configuration, CRM record, company
// member, address-book contact and emoji name (an Entry), one for every
// thread (a ThreadEntry), the tokens of their texts in ordered tables for
// prefix lookup, and a few exact lookup maps (secret paths, URL slugs, user
// to contact, user to company member, root folder to folders, threads with
// tables).
//
// Nothing of it is stored. The local indexes hold one instance by value; the
// kinds' in-memory index hooks, the store (fragments, replaced temporary ids)
// and the database's index build at start-up keep it current; the search,
// the match finder and the lookup handlers read it.
//
// Records are never deleted: an object that is deleted, inaccessible or
// removed keeps its record, hidden and without tokens, so it is never found
// by a search again until it is indexed visible once more.
//
// Locking: one Mutex guards everything. Every public operation takes it for
// its whole run, except AddValue, AddUser, GetEntryKindAndAffinity and the
// own domain accessors, whose callers hold mutex() around them (a caller may
// group several of them under one hold), and IsVisible, which runs inside
// the search and the match finder. After a bulk build a thread of the
// index's own builds the lists of short terms (autocomplete_short.cc),
// taking the lock in short steps; a search that needs a list not built yet
// builds it before it takes the lock for its own run, in steps too. When
// the database's start-up held that build, its release builds every list
// at once under the lock instead (autocomplete_short_all.cc), on a few
// threads that read the records while it holds it. No operation waits on
// anything else while holding the lock but those threads, which never take
// it. The local indexes' lock may be held while this one is taken, never
// the other way round.

#ifndef SYNCER_CORE_AUTOCOMPLETE_AUTOCOMPLETE_H_
#define SYNCER_CORE_AUTOCOMPLETE_AUTOCOMPLETE_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "autocomplete.pb.h"
#include "fragments.pb.h"
#include "handlers.pb.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/core/autocomplete/normal_form.h"
#include "syncer/core/autocomplete/search_clock.h"
#include "syncer/core/base/lazy_sorted_vector.h"
#include "syncer/core/base/mutex.h"
#include "syncer/core/base/record_table.h"
#include "syncer/core/base/sorted_map.h"
#include "syncer/core/base/sorted_table.h"
#include "threads_common.pb.h"
#include "users_common.pb.h"

namespace syncer {

namespace autocomplete_scoring {
struct Candidate;
class CandidateRoom;
}  // namespace autocomplete_scoring

class Autocomplete {
 public:
  // The kind of a record: one bit each, also the kind bits of a search mask.
  // A record carries exactly one kind bit; a thread indexed from a search
  // fragment carries its class bit plus FRAGMENT_THREAD.
  enum Kind : uint32_t {
    USER = 0x2,
    FOLDER = 0x8,
    DOCUMENT = 0x10,
    COMPANY_MEMBER = 0x20,
    GROUP_CHAT = 0x40,
    ADDRESS_BOOK_CONTACT = 0x80,
    NUMBERED_ENTRY = 0x100,
    EMOJI = 0x200,
    CHANNEL = 0x800,
    WORKGROUP = 0x1000,
    FRAGMENT_THREAD = 0x4000,
    ELEMENT_CONFIG = 0x80000,
    TWO_PERSON_CHAT = 0x400000,
    VANTORELLE_RECORD = 0x1000000,
  };

  // The option bits a search mask may add to the kind bits.
  enum MaskOption : uint32_t {
    INCLUDE_OWN_USER = 0x1,
    ONLY_WITH_LIVE_TABLE = 0x200000,
    WORKGROUP_FLAG_FILTER = 0x800000,
  };

  // What a searchable text or link of a thread stands for.
  enum MatchType : int32_t {
    TITLE = 1,
    AUTHOR = 2,
    EDITOR = 3,
    PHRASE = 4,
  };

  // Copies the rollout state and the signed-in user's id and loads the emoji
  // short names.
  Autocomplete(const proto::rollouts::RolloutState& rollout_state, const std::string& user_id);
  ~Autocomplete();

  Autocomplete(const Autocomplete&) = delete;
  Autocomplete& operator=(const Autocomplete&) = delete;

  // Calls `callback` once for every token of `text`, in text order: the
  // pieces of the normal form (normal_form.h) between blanks, each without
  // its leading punctuation, empty pieces skipped. Takes no lock.
  static void ForEachToken(const std::string& text,
                           std::function<void(const std::string&)> callback);

  // The lock that callers of the operations marked "caller holds mutex()"
  // take around them.
  Mutex* mutex() { return &mutex_; }

  // --- Operations whose caller holds mutex() ---

  // Inserts or updates the Entry of `id` and its tokens. An empty text makes
  // the entry hidden; an entry whose text and hidden flag did not change
  // keeps its tokens (only kind, alternative text and affinity are stored).
  void AddValue(uint32_t kind, const std::string& id, const std::string& text, bool hidden,
                const std::string& alternative_text, double affinity);

  // Indexes a user under `kind` with `affinity`; robots are not indexed. A
  // user that becomes visible takes over the tokens of its company member,
  // whose own entry becomes hidden.
  void AddUser(const syncer::User& user, uint32_t kind, double affinity);

  // The kind bits and affinity of the Entry of `id`; false when there is
  // none. Used by the user hook to re-index a user under its current kind.
  bool GetEntryKindAndAffinity(const std::string& id, uint32_t* kind, double* affinity) const;

  // The account's own e-mail domain, set by the database when it opens.
  void set_own_domain(const std::string& domain) { own_domain_ = domain; }
  const std::string& own_domain() const { return own_domain_; }

  // --- Bulk build ---

  // Runs `fill`, which calls the indexing operations of this class as usual
  // (each takes the lock itself), and collects the tokens they add instead
  // of inserting each into its ordered table; at the end, or earlier when an
  // operation must read or remove tokens, the collected ones are sorted once
  // and put into the tables in order. The index is then exactly what `fill`
  // alone would have built. The database fills the index this way when it
  // opens. Searches made while `fill` runs do not see the collected tokens.
  // Not reentrant.
  void BuildInBulk(const std::function<void()>& fill);
  // The two halves of BuildInBulk, for a fill that is spread over several
  // calls or threads: between them, every indexing operation collects its
  // tokens as in `fill`. EndBulk sorts them into the tables, the large sorts
  // on a few threads, and ends the bulk build. Not nested.
  // EndBulk then starts, on a thread of the index's own, the build of the
  // lists that answer searches of one or two characters; it holds the
  // lock in short steps, so writes and searches go on meanwhile, and a
  // search that needs a list not built yet builds that one itself.
  // The destructor stops that build and waits for its end.
  void BeginBulk();
  void EndBulk();
  // Waits until the background build of the short lists has ended. Called
  // from the thread that calls BeginBulk and EndBulk.
  void WaitForShortLists();
  // While held, EndBulk leaves the lists for later. The database holds it
  // through its start-up, so that no build takes processor time or the
  // lock while the start fills the index, and releases it at the start's
  // end: when a bulk build ended meanwhile, the release builds every list
  // at once, before it returns (much faster than list by list, as it reads
  // each record once), so that the first letters typed find their lists.
  // That build lets go of the lock between its short steps while writers
  // wait for it, so that no write waits for the whole build.
  void HoldShortListBuild();
  void ReleaseShortListBuild();

  // --- Removal ---

  // Withdraws the tokens of every id and hides its record, so that it is
  // never found again until it is indexed anew; the records stay. An empty
  // set returns without taking the lock. The store calls it with the
  // temporary ids that a write replaced by real ids.
  void Remove(const std::set<std::string>& ids);
  // The same for the keys of a map (the change set's temporary id -> real
  // id mapping).
  void Remove(const std::map<std::string, std::string>& ids);

  // --- Object indexing (each takes the lock) ---

  // Records the contact for the user and for its 1:1 thread, then indexes
  // the user as USER with the contact's affinity.
  void AddContact(const syncer::User& user, const syncer::Contact& contact);
  // For a contact whose user is not in the store: records the contact and
  // sets the affinity of the user's entry, adding a hidden placeholder entry
  // when the user is not indexed yet.
  void SetContactAffinity(const syncer::Contact& contact);
  void AddCompanyMember(const syncer::CompanyMember& member);
  // Folders of class STANDARD, PERSONAL and TRASH only.
  void AddFolder(const syncer::Folder& folder);
  // Records whether the document's thread has a table that is not deleted.
  void AddDocument(const syncer::Document& document);
  // The same for each of `documents`, in their order (a later document of
  // a thread wins), under one hold of the lock.
  void AddDocuments(const google::protobuf::RepeatedPtrField<syncer::Document>& documents);
  void AddElementConfig(const syncer::ElementConfig& config);
  void AddWorkgroup(const syncer::Workgroup& workgroup);
  void AddAddressBookContact(const proto::users::AddressBookContact& contact);

  // Indexes a thread of class DOCUMENT, TWO_PERSON_CHAT, GROUP_CHAT or
  // CHANNEL with its title, phrases and author and editor links; other
  // classes are ignored. `from_fragment` is true for a thread built from a
  // search fragment (AddFragment), false for a stored thread. An older
  // version (smaller updated_usec) never overwrites a newer one.
  void AddThread(const syncer::Thread& thread, bool from_fragment);
  // Indexes one fragment of the fragment collection `source`: a thread
  // fragment as a thread, a CRM record fragment as a VANTORELLE_RECORD
  // entry; fragments of other kinds are ignored.
  void AddFragment(const proto::fragments::Fragment& fragment, const std::string& source);
  // Adds `source` to, or with `removed` drops it from, the sources that
  // assert the object `id`; a thread without sources is hidden on its next
  // indexing.
  void SetObjectSource(const std::string& id, bool removed, const std::string& source);

  // --- Exact lookups (each takes the lock; false when not found) ---

  bool GetIdForSecretPath(const std::string& secret_path, std::string* id);
  bool GetIdForChatSlug(const std::string& slug, std::string* thread_id);
  bool GetIdForFolderSlug(const std::string& slug, std::string* folder_id);
  bool GetContactIdForUserId(const std::string& user_id, std::string* contact_id);
  bool GetContactIdForThreadId(const std::string& thread_id, std::string* contact_id);
  bool GetCompanyMemberIdForUserId(const std::string& user_id, std::string* member_id);
  // Appends every folder id under `root_folder_id` in ascending byte order.
  bool GetFolderIdsByRootFolderId(const std::string& root_folder_id,
                                  std::vector<std::string>* folder_ids);
  // Appends, in the given order, each of `thread_ids` whose document has a
  // live table. Always true.
  bool GetThreadIdsWithTables(const std::vector<std::string>& thread_ids,
                              std::vector<std::string>* with_tables);
  // The affinity of the Entry of `id`, else of its ThreadEntry.
  bool GetAffinity(const std::string& id, double* affinity);
  // The Entry's alternative text when not empty, else its text; else the
  // ThreadEntry's title.
  bool GetTitle(const std::string& id, std::string* title);

  // --- Search ---

  // Ranked prefix search: appends at most one group to `results` with the
  // entries and threads whose tokens begin with every token of `query`,
  // best first; an empty query lists every visible record of the mask's
  // kinds (company members excepted). `mask` holds kind bits and option
  // bits; `limit` <= 0 means no limit; `thread_query` and `match_types` (may
  // be null) decide which match types of threads take part.
  void Search(const std::string& query, proto::autocomplete::Results* results, uint32_t mask,
              int32_t limit, const proto::threads::ThreadQuery* thread_query,
              const std::vector<int32_t>* match_types);

  // Whether a record of `kind` and `id` may be shown under `mask`. The
  // caller holds mutex().
  bool IsVisible(uint32_t mask, uint32_t kind, const std::string& id) const;

  // Appends to `output`'s matches every token of `text` that some visible
  // entry holds exactly, once per occurrence, in text order.
  void FindMatches(const std::string& text,
                   proto::handlers::AutocompleteFindMatches_Response* output, uint32_t mask);

 private:
  friend class AutocompleteTestPeer;  // reads the tables in tests

  // One record found by a search for a short term alone (one or two
  // characters, at the default largest match type): an Entry under the
  // kind of its token, or a ThreadEntry through its title, with an upper
  // bound of the score that search gives it and the record's short stamp
  // when the item was made. The short lists (autocomplete_short.cc) keep
  // these in bound order so that such a search scores only the records
  // that may rank among the kept ones. An item whose stamp is no longer its
  // record's is stale: the search passes over it, and the lists drop such
  // items now and then.
  // The lists hold an item for every record a short term finds, so an
  // item is 20 bytes: the bound is rounded up to a float (still a bound),
  // the kind is held as its bit's number, and the struct is packed on four
  // bytes, its record's pointer with it.
  struct __attribute__((packed, aligned(4))) ShortItem {
    const void* record = nullptr;  // an Entry, or a ThreadEntry when thread()
    float bound = 0;
    // From the top: the record's stamp (its low 25 bits); a bit set when
    // the record's text begins with the list's term (a member of the
    // list's text groups); the number of the bit of the kind the search
    // ranks the record under (the token's kind, or the thread's kind,
    // FRAGMENT_THREAD for a thread from a fragment), 5 bits; a bit set for
    // a thread.
    uint32_t tag = 0;
    // The FollowBit of the byte after the list's term in each of the
    // record's tokens that the term begins (those of the item's kind for
    // an Entry, its titles' for a thread), or'd: a longer term begins
    // none of them unless its own byte there is among these.
    uint32_t follows = 0;

    bool thread() const { return (tag & 1) != 0; }
    uint32_t kind() const { return uint32_t{1} << ((tag >> 1) & 31); }
    bool member() const { return (tag & 0x40) != 0; }
    const std::string& id() const;
    // The record's text, which its text features are taken from.
    const std::string& text() const;
    // Whether the record changed since the item was made.
    bool stale() const;
  };
  static_assert(sizeof(void*) != 8 || sizeof(ShortItem) == 20,
                "a short item is a pointer, a float and two words");
  // The class of a byte that follows a short term in a token: a bit for
  // each lower-case ASCII letter, one for each two digits, one for any
  // other byte (a token's normal form has no upper case).
  static uint32_t FollowBit(unsigned char byte) {
    if (byte >= 'a' && byte <= 'z') return uint32_t{1} << (byte - 'a');
    if (byte >= '0' && byte <= '9') return uint32_t{1} << (26 + (byte - '0') / 2);
    return uint32_t{1} << 31;
  }
  // FollowBit of the byte of `token` after its first `size` bytes, 0 when
  // it has no more.
  static uint32_t FollowsOf(const std::string& token, size_t size) {
    return token.size() > size ? FollowBit(static_cast<unsigned char>(token[size])) : 0;
  }
  // The number of classes in `follows`.
  static int FollowClasses(uint32_t follows) {
    follows -= (follows >> 1) & 0x55555555u;
    follows = (follows & 0x33333333u) + ((follows >> 2) & 0x33333333u);
    return static_cast<int>((((follows + (follows >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
  }
  struct ShortItemOrder {
    // Bound descending, NaN last; then kind and id ascending (the order of
    // equal scores in an answer); then record and tag.
    bool operator()(const ShortItem& a, const ShortItem& b) const;
    // Whether bound `a` comes before bound `b` in that order.
    static bool BoundBefore(double a, double b) {
      const bool a_nan = std::isnan(a), b_nan = std::isnan(b);
      if (a_nan != b_nan) return b_nan;
      return !a_nan && a > b;
    }
    // A key of `bound` whose ascending order is that order: equal bounds
    // (and every NaN, +0 and -0) have equal keys. KeyBound gives back a
    // bound of the key (+0 for -0, one NaN for all).
    static uint64_t BoundKey(double bound) {
      if (std::isnan(bound)) return ~uint64_t{0};
      if (bound == 0) bound = 0;  // -0 as +0
      uint64_t bits;
      std::memcpy(&bits, &bound, sizeof bits);
      // Ascending doubles as ascending integers, then reversed.
      bits = (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);
      return ~bits;
    }
    // A key of an item's bound and kind whose ascending order is theirs in
    // this order: items equal in both have equal keys.
    // A float's double has 29 low bits of zeros, which BoundKey makes all
    // equal: the key without them orders floats as BoundKey does.
    static uint64_t BoundAndKindKey(const ShortItem& item) {
      return ((BoundKey(item.bound) >> 29) << 5) | ((item.tag >> 1) & 31);
    }
    static double KeyBound(uint64_t key) {
      uint64_t bits = ~key;
      bits = (bits >> 63) ? bits & ~(uint64_t{1} << 63) : ~bits;
      double bound;
      std::memcpy(&bound, &bits, sizeof bound);
      return bound;
    }
  };
  // The members of a short term's list (its items whose record's text
  // begins with the term) for one first word of the text's normal form
  // (up to its first blank) and one number of code points of the text:
  // their places among the list's members, ascending (so in list order),
  // at [begin, end) of the list's grouped_members.
  struct ShortTextGroup {
    std::string word;
    size_t code_points = 0;
    uint32_t begin = 0;
    uint32_t end = 0;
    uint32_t follows = 0;  // its members' follows, or'd (stale ones' too)
  };
  // The list of a short term: its items and, for a list of
  // kShortCharacters characters, its members in list order, each with the
  // number of its group, the groups in the order of their words and code
  // points, and the members' places in the order of the groups. The
  // members follow the items: a member item put into the
  // list goes into its group at once (stale ones stay until the lists are
  // compacted, and are passed over). A longer term changes the bound of
  // a whole group by one amount: it raises those of the groups whose word
  // it begins and lowers the others'. It passes over the members in the
  // list (see SearchSingleTerm).
  struct ShortList {
    SortedTable<ShortItem, ShortItemOrder> items;
    bool grouped = false;
    std::vector<ShortItem> members;
    std::vector<uint32_t> member_groups;  // parallel to members
    std::vector<ShortTextGroup> text_groups;
    std::vector<uint32_t> grouped_members;

    // Swaps the members and groups, and whether there are any, with
    // `other`'s.
    void SwapGroups(ShortList* other) {
      std::swap(grouped, other->grouped);
      members.swap(other->members);
      member_groups.swap(other->member_groups);
      text_groups.swap(other->text_groups);
      grouped_members.swap(other->grouped_members);
    }
  };
  // A member of a list on its way into its groups: the item, the number
  // of its list where members of several lists are noted together, and
  // its group's key, read from its record's text: the word, held at
  // [word_at, word_at + word_size) of a buffer beside, and the text's code
  // points.
  struct ShortMember {
    ShortItem item;
    uint64_t id_key = 0;  // the first bytes of the record's id (see Keyed)
    uint32_t list = 0;
    uint32_t word_at = 0;
    uint32_t word_size = 0;
    uint32_t code_points = 0;
  };
  // An item on its way into a list.
  struct NewShortItem {
    ShortList* list = nullptr;
    ShortItem item;
  };
  // The short-list state of a record: a stamp that every change to what
  // its items derive from advances, and whether the record is due to get
  // items in the lists built before the change. Bookkeeping of derived
  // lists, so it may change through the const pointers the token tables
  // hold.
  struct ShortState {
    uint32_t stamp = 0;
    bool dirty = false;
  };

  struct Entry {
    uint32_t kind = 0;
    std::string id;
    std::string text;
    std::string alternative_text;
    bool hidden = false;
    double affinity = 0;
    int32_t token_count = 0;
    mutable ShortState short_state;
    // The last term pass of a search that found this record (see Gather).
    mutable uint64_t gather_mark = 0;
  };

  // One token of an Entry: held once ordered by (id, text) and once by
  // (text, id).
  struct Token {
    uint32_t kind = 0;
    // The id of `entry` (entries are never erased), or a probe's.
    const std::string* id = nullptr;
    std::string text;
    // The Entry of id (entries are never erased); not part of the order.
    const Entry* entry = nullptr;
  };
  // Each order's Compare is negative, zero or positive as a sorts before,
  // with or after b: a sort that breaks ties itself compares once.
  struct TokenById {
    using is_transparent = void;
    static int Compare(const Token& a, const Token& b);
    bool operator()(const Token& a, const Token& b) const { return Compare(a, b) < 0; }
  };
  struct TokenByText {
    using is_transparent = void;
    static int Compare(const Token& a, const Token& b);
    bool operator()(const Token& a, const Token& b) const { return Compare(a, b) < 0; }
  };

  // One searchable text of a thread: its title or one phrase. Identified by
  // (thread, match type, text); the weight may change in place while the
  // Value's thread tokens are out of thread_tokens_. Owned by its record,
  // and once withdrawn by the index until no erased token of it is left in
  // the table's array (see retired_values_).
  struct ThreadEntry;
  struct TitlePosting;
  // A distinct token text of the thread Values, interned in thread_texts_
  // with the threads whose title holds it.
  using ThreadText = std::pair<const std::string, TitlePosting>;
  // The per-position weights of a phrase and, parallel to its Value's
  // token texts, the summed weights of each text (empty when no position
  // of a token has a weight).
  struct Weights {
    std::vector<float> positions;
    std::vector<float> tokens;
  };
  struct Value {
    // The record that holds the Value (records are never erased); null for
    // the Values a search builds for links.
    const ThreadEntry* record = nullptr;
    int32_t match_type = TITLE;
    int32_t token_count = 0;
    double weight = 0;
    // The text (null when empty), unless `shares_title`: the record's title
    // Value, while it is in the record, reads its text from the record.
    std::unique_ptr<std::string> own_text;
    // The distinct token texts of the text, sorted by text, and whether
    // they are in thread_tokens_ (from AddThreadValue to WithdrawValue).
    std::vector<ThreadText*> token_texts;
    // Null when the Value has no per-position weights.
    std::unique_ptr<Weights> weights;
    bool linked = false;
    bool shares_title = false;

    const std::string& text() const {
      return shares_title ? record->text : own_text ? *own_text : NoText();
    }
    void set_text(const std::string& text) {
      if (text.empty()) {
        own_text.reset();
      } else if (own_text) {
        *own_text = text;
      } else {
        own_text = std::make_unique<std::string>(text);
      }
    }
  };
  // An empty text that outlives every Value.
  static const std::string& NoText();

  // A link from a thread to the record of a person (its author or an
  // editor), identified by (thread, match type, entry id).
  struct LinkedEntryValue {
    const ThreadEntry* record = nullptr;
    int32_t match_type = AUTHOR;
    std::string entry_id;
    double weight = 0;
  };

  // One token of a Value. Ordered by token text, match type (ascending),
  // weight (descending), thread id, and last the Value's text, so that each
  // Value's tokens are its own even when two Values share text, type and
  // weight.
  // A token erased from the table may stay in its array, compared with
  // others, until the array is rebuilt; its Value is kept alive until then
  // (retired_values_), and its text is interned for the index's life.
  struct ThreadToken {
    const Value* value = nullptr;       // null only in a lower-bound probe
    const std::string* text = nullptr;  // a key of thread_texts_, or the probe's
    // The first eight bytes of the Value's thread id (big-endian, zeros
    // past its end) and its match type, which never change for a Value,
    // and its weight, which does not change while its tokens are in the
    // table. Held here so that a walk over the table passes over tokens
    // of other match types, and a comparison mostly decides, without
    // reading the Value. The weight is a phrase's score (a float) or 0,
    // so a float holds it exactly.
    uint64_t thread_key = 0;
    float weight = 0;
    int32_t match_type = TITLE;
  };
  static ThreadToken MakeThreadToken(const Value* value, const ThreadText* text);
  // The first eight bytes of `id`, big-endian, zeros past its end: ordered
  // as the ids are where they differ in those bytes, so that a sort by id
  // reads most ids' bytes once.
  static uint64_t IdKey(const std::string& id);
  struct ThreadTokenLess {
    bool operator()(const ThreadToken& a, const ThreadToken& b) const;
  };

  struct LinkLess {
    bool operator()(const LinkedEntryValue* a, const LinkedEntryValue* b) const;
  };
  // The links to one entry, in LinkLess order (each once): appended as
  // links are added, sorted when a search first walks them. The sort is
  // bookkeeping and may run in a const search, under the lock.
  struct LinkList {
    LazySortedVector<const LinkedEntryValue*, LinkLess> links;
  };

  struct ThreadEntry {
    uint32_t kind = 0;
    bool hidden = false;
    std::string id;
    std::string text;
    // Set for a thread indexed from a fragment: its secret path.
    std::unique_ptr<std::string> alternative_text;
    double affinity = 0;
    // Sorted by (match type, text); the thread is the record.
    std::vector<std::unique_ptr<Value>> values;
    // Sorted by (match type, entry id).
    std::vector<std::unique_ptr<LinkedEntryValue>> links;
    int64_t last_modify_usec = 0;
    int64_t last_opened_usec = 0;
    // The updated time of the version indexed; an older one is ignored.
    int64_t version = 0;
    mutable ShortState short_state;
    mutable uint64_t gather_mark = 0;
  };

  // The threads whose title holds one token text, a thread once per title
  // Value: appended as titles are linked, sorted by address when a search
  // first needs them in order.
  struct TitlePosting {
    LazySortedVector<const ThreadEntry*> threads;
  };

  // The token tables and the lookup maps of the objects.
  struct Index {
    SortedTable<Token, TokenById> tokens_by_id_;
    SortedTable<Token, TokenByText> tokens_by_text_;
    std::map<std::string, std::string> contact_ids_by_user_id_;
    std::map<std::string, std::string> contact_ids_by_thread_id_;
    std::map<std::string, std::string> company_member_ids_by_user_id_;
    std::map<std::string, std::shared_ptr<std::set<std::string>>> folder_ids_by_root_id_;
    SortedMap<bool> thread_has_table_;
    std::map<std::string, bool> workgroup_non_member_;
    SortedTable<ThreadToken, ThreadTokenLess> thread_tokens_;
    // Withdrawn Values that an erased token in thread_tokens_' array may
    // still point at; freed once the array holds no erased token.
    std::vector<std::unique_ptr<Value>> retired_values_;
    // Entry id to the links to it.
    std::unordered_map<std::string, LinkList> linked_entries_;
    // Short term to the records a search for it finds; a term has a list
    // once it is built, and then it is kept up to date.
    std::unordered_map<std::string, ShortList> short_lists_;
    // Every token text a thread Value ever had, each once (never erased:
    // the thread tokens point at the keys), to the threads whose title
    // holds it now.
    std::map<std::string, TitlePosting> thread_texts_;
  };

  // The query terms that matched one Value of a thread candidate (in the
  // order of matching, repeats kept) and the index tokens they matched.
  // The Value and the strings belong to the index or the search and stay
  // put for the search's hold of the lock; the token set may repeat a
  // token and is made distinct when the match is scored.
  struct QueryTermMatches {
    const Value* value = nullptr;
    std::vector<const std::string*> terms;
    std::vector<const std::string*> tokens;
  };
  // (match type, text) of a Value, the text held by the Value.
  struct ValueKeyLess {
    bool operator()(const std::pair<int32_t, const std::string*>& a,
                    const std::pair<int32_t, const std::string*>& b) const {
      return a.first != b.first ? a.first < b.first : *a.second < *b.second;
    }
  };
  // The matched Values of one thread candidate.
  using ValueMatches =
      std::map<std::pair<int32_t, const std::string*>, QueryTermMatches, ValueKeyLess>;
  // Thread to its matched Values; the map is shared from one query term to
  // the next so that earlier terms' matches stay.
  using ThreadCandidates = std::unordered_map<const ThreadEntry*, std::shared_ptr<ValueMatches>>;

  // The matched Values of the threads that a walk of a short list scores
  // (ScoreShortItems) or that the words' search keeps (WordsSearch::Append):
  // each thread's are a run of entries in ValueMatches order. The entries
  // are kept from search to search and keep the room of their vectors, so
  // that a search makes no block for a match once the searches before it,
  // or the room made with the index, made enough: right after an idle
  // spell each block the allocator hands out is a wait for memory before
  // the next.
  class ShortMatches {
   public:
    using Entry = std::pair<std::pair<int32_t, const std::string*>, QueryTermMatches>;
    // The entries of one thread's run.
    struct Run {
      std::deque<Entry>::const_iterator first, last;
      std::deque<Entry>::const_iterator begin() const { return first; }
      std::deque<Entry>::const_iterator end() const { return last; }
    };

    // With room for `threads` runs of one Value and two tokens each.
    explicit ShortMatches(size_t threads);

    // Lets every entry be used again, and lets go of those beyond the
    // room kept between searches.
    void Clear();
    // Where the next run begins.
    size_t End() const { return used_; }
    // Records in the run that begins at `first` (the last run) that
    // `term` matched `value` through `token`, as AddThreadMatch records it
    // for a first term; a thread's Values come in their record's order,
    // each with all its matches before the next.
    void Add(size_t first, const Value* value, const std::string* term, const std::string* token);
    // The run from `first` to the last entry added. Its entries stay put
    // until Clear (a deque keeps its elements where they are as it grows).
    Run Since(size_t first) const { return {entries_.begin() + first, entries_.begin() + used_}; }

   private:
    // The entries kept from one search to the next at most: a search
    // that scores thousands of threads leaves no more behind.
    static constexpr size_t kKeptEntries = 256;

    std::deque<Entry> entries_;
    size_t used_ = 0;
  };

  // Records that `term` matched `value` of `thread` through `token`.
  // Unless `first`, only threads that `previous` holds take part. True
  // when the match took `value` as its Value (its first match).
  static bool AddThreadMatch(ThreadCandidates* local, const ThreadCandidates& previous,
                             const ThreadEntry* thread, const Value* value, bool first,
                             const std::string* term, const std::string* token);

  // Calls `f(link, thread, linked entry)` for every link of the entry `id`
  // whose match type is at most `largest_match_type` and whose thread and
  // linked entry are indexed.
  template <typename F>
  void ForEachLink(const std::string& id, int32_t largest_match_type, F f) const;

  // The records that every term admits, terms taken in `order`, found
  // without their matches: each pass walks the entry tokens one term
  // begins and keeps the entries the previous pass found (by their gather
  // marks); threads likewise, or at the default largest match type by
  // intersecting the title postings of the term's token texts. Stops once
  // few are left, so later terms may admit fewer than returned. Entries
  // come as (token kind, entry), sorted by kind and address.
  // The threads whose title holds a token that begins with `term`, sorted
  // by address, each once.
  void TitleThreads(const std::string& term, std::vector<const ThreadEntry*>* threads);
  void Gather(const std::vector<std::string>& terms, const std::vector<size_t>& order,
              uint32_t mask, int32_t largest_match_type,
              std::vector<std::pair<uint32_t, const Entry*>>* entries,
              std::vector<const ThreadEntry*>* threads);

  // The number of tokens of both token tables that begin with `term`,
  // counted up to `cap`.
  size_t CountTokensUpTo(const std::string& term, size_t cap) const;

  // How far the search counts a term's tokens to pick the term it
  // processes first, and up to how many remaining candidates a later term
  // tests them directly.
  static constexpr size_t kProbeTokens = 256;
  static constexpr size_t kDirectCandidates = 512;

  void AddEmojis();

  // Short lists (autocomplete_short.cc). A list is built for a term from
  // the token tables, in the background after a bulk build or by the
  // first search that needs it. A record whose tokens, title, kind or
  // affinity change gets a new stamp (its items go stale) and is marked,
  // and the marked ones get their items anew in the built lists when a
  // search first reads the lists after a change (lock held, no tokens
  // pending).
  void MarkShortDirty(const Entry* entry);
  void MarkShortDirty(const ThreadEntry* thread);
  // Lists a record, once, among those whose items RefreshShortLists makes
  // anew (lock held).
  void QueueShortRefresh(const Entry* entry);
  void QueueShortRefresh(const ThreadEntry* thread);
  // Whether a list is built or may be built while the record changes, so
  // that a changed record is due to get items.
  bool ShortListsMayBeRead() const;
  void RefreshShortLists();
  // Terms of up to this many characters have lists.
  static constexpr size_t kShortCharacters = 2;
  // A single longer term walks the list of its first kShortCharacters
  // characters when it begins at least one in this many of that list's
  // tokens (as the tables estimate them).
  static constexpr size_t kWalkedShare = 16;
  // A search of several terms walks their lists when the rarest of them
  // has at least this many records; fewer are scored sooner one by one.
  static constexpr size_t kWordsWalkFloor = 256;
  // The bytes of the first `characters` UTF-8 characters of `text`; 0 when
  // it has fewer.
  static size_t PrefixSize(const std::string& text, size_t characters);
  // Whether `term` is made of 1 to kShortCharacters characters.
  static bool IsShortTerm(const std::string& term);
  // Calls f(size) with the size of each short term that begins `text`:
  // its first character, its first two, and so on up to kShortCharacters.
  template <typename F>
  static void ForEachShortPrefix(const std::string& text, F f) {
    for (size_t characters = 1; characters <= kShortCharacters; ++characters) {
      const size_t size = PrefixSize(text, characters);
      if (size == 0) return;
      f(size);
    }
  }
  // Appends the items of a record for the list of `term`: one per token
  // kind of an Entry's tokens that `term` begins; one for a thread whose
  // title holds such a token.
  void ShortItemsOf(const Entry& entry, const std::string& term, std::vector<ShortItem>* items);
  void ShortItemsOf(const ThreadEntry& thread, const std::string& term,
                    std::vector<ShortItem>* items);
  // The title tokens of `thread` that `term` begins, summed over its
  // titles: at least the most of any one title, and what the title
  // postings count; their FollowsOf after the term or'd into `follows`
  // when given.
  static int32_t TitleTokensBegun(const ThreadEntry& thread, const std::string& term,
                                  uint32_t* follows = nullptr);
  // Calls f(kind, text) for each token of `entry` that `term` begins, in
  // the order of their texts, until f returns false.
  template <typename F>
  void ForEachTokenKindBegun(const Entry& entry, const std::string& term, F f) const;
  // Whether the list of `term` has text groups: a term of
  // kShortCharacters characters.
  static bool GroupsShortText(const std::string& term);
  // The member that `item`, a member item of the list numbered `list`,
  // is, its word appended to `words` (lock held: it reads the record's
  // text).
  static ShortMember NoteShortMember(const ShortItem& item, uint32_t list, std::string* words);
  // Whether member `a` comes before `b` in list order, by their keys
  // first (no record read but for members equal in them).
  static bool MemberBefore(const ShortMember& a, const ShortMember& b);
  // Sets the members and groups of `list` from `members`, its live
  // members in list order, their words in `words`; empties `members` (no
  // lock: it reads no record).
  static void SetShortGroups(std::vector<ShortMember>* members, const std::string& words,
                             ShortList* list);
  // Groups the members of `list` anew from its items, a list of a term
  // that GroupsShortText (lock held).
  static void GroupShortText(ShortList* list);
  // Puts `item`, a member item just put into `list`, into its group (lock
  // held).
  static void AddShortMember(const ShortItem& item, ShortList* list);
  // Drops the stale members of `list` and the groups left empty (lock
  // held).
  static void DropStaleMembers(ShortList* list);
  // The list of `term`, built now when it has none (lock held); null when
  // no record has a token that `term` begins.
  ShortList* BuiltShortList(const std::string& term);
  // About how many items the list of `term` holds (lock held).
  size_t EstimatedShortItems(const std::string& term) const;
  // The same for `count` terms (at most kMaxEstimated) into `estimates`,
  // the tables searched for all of them side by side.
  void EstimatedShortItems(const std::string* const* terms, size_t count,
                           size_t* estimates) const;
  static constexpr size_t kMaxEstimated = 2;
  // Every short term that begins a token of the tables, in byte order
  // (lock held). `after_each`, when set, runs after each step of the walk
  // and may let go of the lock meanwhile: the walk goes on from where it
  // stood.
  std::vector<std::string> ShortTerms(const std::function<void()>& after_each = nullptr) const;
  // The same in the order the background build takes them: the
  // one-character ones first, then the largest lists first.
  std::vector<std::string> ShortTermsInBuildOrder() const;
  // Where the collection of a list's items from the token tables stands:
  // the entry tokens, then the thread title texts, from `text` (and `id`)
  // on, then the items of the threads found; each walk of a step starts
  // at the lower bound of where the last one stopped, so the tables may
  // change between steps.
  struct ShortCollection {
    bool texts = false;  // the entry tokens are walked
    bool done = false;
    std::string id;
    std::string text;
    // The threads of the texts walked, each once per title token the term
    // begins; once the texts are walked (counting), sorted, with the first
    // `made` of them made items.
    bool counting = false;
    std::vector<std::pair<const ThreadEntry*, uint32_t>> threads;  // with FollowsOf the text
    size_t made = 0;
  };
  // An item with the keys of its order (ShortItemOrder), taken when it
  // is made, while its record is at hand: the bound's (which the bound is
  // read back from), the kind and the id's first bytes. Sorting by them
  // reads no record but for items equal in all three.
  struct KeyedShortItem {
    uint64_t bound_key = 0;
    uint64_t id_key = 0;
    const void* record = nullptr;
    uint32_t tag = 0;  // the kind is its bits 1-5, in the order of kinds
    uint32_t follows = 0;

    uint32_t kind_number() const { return (tag >> 1) & 31; }
    ShortItem item() const {
      return ShortItem{record, static_cast<float>(ShortItemOrder::KeyBound(bound_key)), tag,
                       follows};
    }
  };
  // Appends to `items` (unsorted, an item maybe more than once) the items
  // of `term`'s list that come next in `at`, walking about `budget` tokens
  // and titles, or all of them when `budget` is 0 (lock held).
  void CollectShortItems(const std::string& term, size_t budget, ShortCollection* at,
                         std::vector<KeyedShortItem>* items);
  // Sorts `keyed` in ShortItemOrder into `items`, each item once. Reads
  // the ids of items equal in their keys, which never change, so it may
  // run without the lock.
  static void SortShortItems(std::vector<KeyedShortItem>* keyed, std::vector<ShortItem>* items);
  // Sorts `items` in ShortItemOrder: by the bounds and kinds they hold (a
  // key of the two for each item, in buckets of bound spans first), then
  // each run of items equal in both by id, the first bytes of each read
  // once (many records share a bound). Reads only the records' ids, which
  // never change, so it may run without the lock.
  static void SortShortList(std::vector<ShortItem>* items);
  // Builds the list of `term` aside (lock not held): its items collected
  // in steps under the lock, sorted without it, and the list put in under
  // it. For the background build, small steps with a pause between them,
  // none while a search builds a list; false when the build is to stop.
  // For a search, larger steps without a pause.
  bool BuildShortListAside(const std::string& term, bool for_search);
  // Before a search takes the lock: builds the short list of its single
  // short term aside when there is none, so that neither the search nor a
  // writer waits meanwhile for the whole build (lock not held).
  void PrepareShortList(const std::string& query, const std::vector<std::string>& terms,
                        int32_t limit, int32_t largest_match_type);
  // Drops the stale items of every list once the items made since the
  // last time reach a share of the lists.
  void MaybeCompactShortLists();
  // The background build of the lists (lock not held): builds the list of
  // every short term that has none, the items collected in steps and
  // sorted without the lock, each list put in under the lock.
  void BuildShortListsInBackground();
  // Builds the list of every short term that has none, all at once, in
  // two walks over the records on a few threads, in steps that let the
  // writers waiting have the lock between them (autocomplete_short_all.cc;
  // lock not held). It takes and lets go of the lock in steps, and its
  // parts run on other threads under it: the analysis cannot follow.
  void BuildAllShortLists() NO_THREAD_SAFETY_ANALYSIS;
  // The parts that build walks `records` records in, each on a thread.
  static size_t AllListsParts(size_t records);
  // Between two steps of that build (lock held once by this thread): lets
  // go of the lock while writers wait for it.
  void PauseShortBuild() NO_THREAD_SAFETY_ANALYSIS;
  // The same for the build's set-up, where a writer waits (or a test asks
  // for the pause).
  void LetShortBuildGo() NO_THREAD_SAFETY_ANALYSIS;
  // Lets go of the lock until no writer has come for it for a moment, and
  // takes it again (held once by this thread).
  void LetWritersIn() NO_THREAD_SAFETY_ANALYSIS;
  // Starts it (lock held) / stops it and waits for its end (lock not held).
  void StartShortBuilder();
  void StopShortBuilder();
  // The score bounds of the items, for `term` alone: the exact features
  // but the text features at their largest (none when the text does not
  // begin with the term) and, for a thread, the recency features as of
  // `now` and `title_tokens` the title's tokens the term begins.
  // The items, each with its bound and `follows`.
  ShortItem MakeShortItem(uint32_t kind, const Entry& entry, const std::string& term,
                          uint32_t follows) const;
  // A thread's item leaves latest_bound_usec_ to the caller (which
  // raises it to `now`), so that items may be made on several threads.
  ShortItem MakeShortItem(const ThreadEntry& thread, int32_t title_tokens, const std::string& term,
                          int64_t now, uint32_t follows) const;
  // The same for several terms at once, each with the number of title
  // tokens it begins: the features that do not depend on the term are
  // taken once. Writes `count` items.
  struct ShortTermCount {
    const std::string* term = nullptr;
    int32_t title_tokens = 0;
    uint32_t follows = 0;
  };
  void MakeShortItems(const ThreadEntry& thread, const ShortTermCount* terms, size_t count,
                      int64_t now, ShortItem* items) const;
  static KeyedShortItem Keyed(const ShortItem& item, const std::string& id);
  // Whether `a` comes before `b` in ShortItemOrder, by their keys first.
  static bool KeyedBefore(const KeyedShortItem& a, const KeyedShortItem& b);
  // Answers the search for the single short `term` (an element of the
  // query's terms) from its short list when it can: limit above 0,
  // the default largest match type, a query that normalises to the term,
  // no bulk build running and a clock no earlier than the latest time a
  // listed thread's bound was taken at. False leaves the search to the general path. A longer
  // single term is answered by SearchSingleTerm.
  bool SearchShortTerm(const std::string& query, const std::string* term, uint32_t mask,
                       int32_t limit, proto::autocomplete::Results* results);
  // The same for a single term longer than a short one: from the list of
  // its first two characters when the term begins a good share of that
  // list's tokens, walked with the bounds raised for the term where the
  // term lengthens the text features; else from the items a list of the
  // term would hold, made for this search (SearchSingleTermByItems).
  bool SearchSingleTerm(const std::string& term, uint32_t mask, int32_t limit,
                        proto::autocomplete::Results* results);
  bool SearchSingleTermByItems(const std::string& term, uint32_t mask, int32_t limit,
                               proto::autocomplete::Results* results);
  // Scores the items that next_item() gives, in list order, until none of
  // the rest can rank among the `limit` kept ones, and appends those kept;
  // `now` is the time the recency features are taken at. A thread item
  // whose titles hold no token the term begins is passed over. With
  // `from_shorter_list` (the items of a shorter term's list, some bounds
  // raised with a margin), so is an entry item whose entry has no such
  // token of the item's kind, and a thread is first tested by its own
  // bound for the term. Once the kept ones are full, `floor`, when given,
  // is the worst of them (NaN before).
  template <typename NextItem>
  void ScoreShortItems(const std::string& term, uint32_t mask, int32_t limit, int64_t now,
                       bool from_shorter_list, NextItem next_item,
                       proto::autocomplete::Results* results, double* floor = nullptr);
  // `bound`, the bound of `item` of a shorter term's list (changed where
  // its group's is), for a longer term: a thread's bound counts each of
  // its title tokens the shorter term begins, and the longer one begins
  // only those whose byte after the shorter term is of its own class, so
  // with k classes in follows, at least k - 1 of them it does not.
  static float TitleBound(const ShortItem& item, float bound);
  // The walks of a list for a longer term and their read-ahead
  // (autocomplete_short_walk.cc).
  //
  // The items of a list of kShortCharacters characters in the order of
  // their bounds for a query whose text features a longer `term` changes:
  // the list's items but its members, merged with its members, which come
  // from their groups with their bounds changed by `change`. A
  // member's text begins with the list's term, and its bound holds text
  // features for it: a longer term keeps them only for the groups whose
  // word it begins, and raises them there, and the other groups fall.
  // Unless `need` is 0, the walk passes over the items whose follows lack
  // it, the FollowBit of the term's byte after the list's term (and the
  // groups none of whose members has it): the term begins none of their
  // tokens. With a `floor` (the worst score kept, which only rises; NaN
  // for none), it also passes over the items whose TitleBound is below
  // it, and ends once no item left can reach it.
  // The list does not change while it is walked.
  class RaisedShortWalk {
   public:
    // The change of a member's bound: its text feature 16 (weight 45) for
    // the list's term falls to 0, and for a text that begins with the
    // query rises to `times` that of a query of `query_size` bytes.
    struct Change {
      size_t list_term_size;
      size_t query_size;
      double times;
      // For a group of texts of `code_points`, whose word the term begins
      // or not.
      double At(size_t code_points, bool begins) const;
    };
    struct Scratch;
    // The walk's heads and heap are held in `scratch` (emptied first),
    // which outlives the walk.
    RaisedShortWalk(const ShortList& list, const std::string& term, uint32_t need, Change change,
                    Scratch* scratch, const double* floor = nullptr);
    // The next item (its bound changed where its group's is), or null at
    // the end; Pop passes over it.
    const ShortItem* Peek();
    void Pop();
    // The bound of the item Peek gave were its record's text not to begin
    // with the query: below the item's own only for a member of a group
    // whose word the term begins, raised on the guess that it does.
    float PeekedUnraisedBound() const;

   private:
    struct GroupHead {
      ShortItem item;        // the group's next item, its bound changed
      const uint32_t* next;  // the places of the group's items after it
      const uint32_t* end;
      double change;
      // The change of a member whose text does not begin with the query
      // (as `change` but for the raised groups), and the item's bound in
      // the list.
      double lowered;
      float list_bound;
    };
    // A group's place in the heap: its head's BoundAndKindKey, which
    // spares most comparisons the head itself, and the head's index in
    // heads_. Small, so that the heap moves little.
    struct HeapEntry {
      uint64_t key;
      uint32_t head;
    };

   public:
    // The room of a walk's heads and heap, kept from one search to the
    // next: right after an idle spell, a block the allocator hands out is
    // a wait for memory (several, for one of a kilobyte or more).
    struct Scratch {
      std::vector<GroupHead> heads;
      std::vector<HeapEntry> heap;
    };

   private:
    bool HeadAfter(const HeapEntry& a, const HeapEntry& b) const;
    // The head on top of the heap.
    const GroupHead& Top() const { return heads_[heap_.front().head]; }
    // Restores the heap's order once the top head has moved on (its key
    // only rises), in one pass down.
    void SiftDownTop();
    bool Passes(const ShortItem& item) const { return need_ == 0 || (item.follows & need_) != 0; }
    // Whether some member of `group` may pass.
    bool Passes(const ShortTextGroup& group) const {
      return need_ == 0 || (group.follows & need_) != 0;
    }
    // Whether `bound` is below the floor.
    bool BelowFloor(double bound) const;
    // Whether the item's TitleBound, taken from `bound`, is below it.
    bool TitleBelowFloor(const ShortItem& item, float bound) const;
    // Sets `head` to its group's next member that Passes and whose
    // changed bound's TitleBound is not below the floor; false when none
    // is left.
    bool AdvanceHead(GroupHead* head) const;
    // Puts the group's first item that does so into the heap; whether
    // there is one.
    bool PushGroup(const ShortTextGroup& group, double change, double lowered);
    // Moves the walk of the list's items past its members and the items
    // that do not pass.
    void SkipPassedOver();
    // Asks for the groups of the members a few after member_, and their
    // first places, before the walk of the members reads them.
    void ReadGroupsAhead() const;
    static constexpr size_t kGroupsAhead = 8;

    const ShortList& list_;
    const uint32_t need_;
    const Change change_;
    const double* const floor_;
    // In the order the groups went in, with room for all of them from the
    // start, so that the item Peek gives stays where it is.
    std::vector<GroupHead>& heads_;
    std::vector<HeapEntry>& heap_;  // over heads_, the first in list order on top
    SortedTable<ShortItem, ShortItemOrder>::const_iterator item_;
    const SortedTable<ShortItem, ShortItemOrder>::const_iterator items_end_;
    // The members in list order, up to the first whose group may not be
    // in the heap yet: a group the term's word does not begin goes in once
    // the walk reaches its first member's bound, above which none of its
    // members' changed bounds is.
    uint32_t member_ = 0;
    // The groups whose word the term begins, all in the heap from the
    // start, are those whose numbers less first_raised_ (as unsigned) are
    // below raised_.
    uint32_t first_raised_;
    uint32_t raised_;
    // The item the last Peek found, until the next Pop.
    bool peeked_ = false;
    const ShortItem* next_ = nullptr;
  };

  // The items of a RaisedShortWalk for a single longer term in the order
  // of their TitleBound, each with that bound. The walk gives them in the
  // order of their bounds, which TitleBound lowers by each item's own
  // amount: they are held in a heap until no item left in the walk can
  // come before the first held, and those below the floor are dropped.
  class TitleOrderedWalk {
   public:
    struct Held {
      ShortItem item;
      uint64_t key;  // its BoundAndKindKey
    };
    // The items held are in `held` (emptied first), which outlives the
    // walk: its room is kept from one search to the next, as a
    // RaisedShortWalk's is.
    TitleOrderedWalk(RaisedShortWalk* walk, const double* floor, std::vector<Held>* held);
    // The next item, or null at the end.
    const ShortItem* Next();

   private:
    static bool After(const Held& a, const Held& b);

    RaisedShortWalk* const walk_;
    const double* const floor_;
    std::vector<Held>& held_;  // a heap, the first in order on top
    ShortItem next_;
  };

  // The next items of a walk of a list, read ahead: a few items before
  // the walk reaches an item, its record is asked for, then a thread's
  // Values, its title Value and that Value's token texts, one after the
  // other once the one before is in, so that the waits for memory
  // overlap.
  class ShortReadAhead {
   public:
    // The items read ahead of a walk that orders its items by their title
    // bounds: it reads further into its list for each item it gives, and
    // the items read ahead when the search stops are read for nothing.
    static constexpr size_t kOrderedDepth = 8;
    // What such a walk still reads ahead once the search has kept as many
    // records as it returns.
    static constexpr size_t kOrderedEndDepth = 2;
    static constexpr size_t kMaxDepth = 16;
    // next(): the walk's next item, null at its end; `depth` items read
    // ahead, at most kMaxDepth.
    explicit ShortReadAhead(std::function<const ShortItem*()> next, size_t depth = kMaxDepth);
    // From the next Pop on, reads `depth` items ahead (at most kMaxDepth);
    // the items already read stay. Inline, as Take: the walks call both
    // for every item.
    void SetDepth(size_t depth) {
      depth_ = std::min(depth, kMaxDepth);
      far_ = depth_ * 5 / 8;
      mid_ = depth_ * 5 / 16;
    }
    const ShortItem* Front() const { return size_ == 0 ? nullptr : &ring_[begin_]; }
    void Pop();
    // Copies the front item to `item` and pops it: `item`, or null at the
    // end.
    const ShortItem* Take(ShortItem* item) {
      const ShortItem* front = Front();
      if (front == nullptr) return nullptr;
      *item = *front;
      Pop();
      return item;
    }

   private:
    void Fill();
    const ShortItem& At(size_t k) const { return ring_[(begin_ + k) % kMaxDepth]; }
    // The thread of the k-th item read ahead; null past them or for an
    // Entry's item.
    const ThreadEntry* ThreadAt(size_t k) const;

    std::function<const ShortItem*()> next_;
    size_t depth_;
    // Where Pop's first two stages read: about 5/8 and 5/16 of the depth.
    size_t far_;
    size_t mid_;
    ShortItem ring_[kMaxDepth];
    size_t begin_ = 0;
    size_t size_ = 0;
    bool ended_ = false;
  };

  // Answers a search of several terms at the default largest match type
  // (autocomplete_words.cc): the terms' short lists walked at once in the
  // order of their bounds, or else the candidates of the term that begins
  // the fewest tokens and titles; each candidate tested for the terms on
  // its own tokens, scored only when a bound of its score may rank it
  // among the kept ones. False leaves the search to the general path
  // (limit not above 0, fewer than two terms, a bulk build running).
  bool SearchWords(const std::string& query, const std::vector<std::string>& terms, uint32_t mask,
                   int32_t limit, proto::autocomplete::Results* results);
  // One such search under way (autocomplete_words.cc): the query, the
  // best candidates so far and the tests and scores of one record.
  class WordsSearch;
  // The entry tokens that begin with `term` and the threads of the title
  // postings of the texts it begins (a thread once per text), counted up
  // to `cap`.
  size_t WordCandidatesUpTo(const std::string& term, size_t cap) const;
  // Scratch space of SearchWords, kept from one search to the next (lock
  // held) so that a search allocates none per candidate: the entries of
  // the seed term, the probes of the terms among an entry's tokens, the
  // terms a thread's titles hold, the texts each term begins (and whether
  // they are few enough to be looked up by address) and a normal form.
  struct WordsScratch {
    std::vector<std::pair<uint32_t, const Entry*>> entries;
    std::vector<Token> probes;
    std::vector<char> found;
    std::vector<std::vector<const ThreadText*>> texts;
    std::vector<char> by_address;
    std::string text;
    // The walk's first list: the bounds its items would have were their
    // texts not to begin with the query, in the order they are read, and
    // the items held back with those bounds (a heap, in list order).
    std::vector<float> unraised;
    std::vector<ShortItem> held;
  };

  // Bulk build (autocomplete_bulk.cc): put the collected tokens into their
  // ordered tables; no-ops when none are collected (lock held).
  void FlushPendingTokens();
  void FlushPendingThreadTokens();
  // Sorts `tokens`, tokens of this index's texts, in ThreadTokenLess order.
  void SortThreadTokens(std::vector<ThreadToken>* tokens) const;

  // Erases every Token of `id` from both token tables.
  void RemoveTokens(const std::string& id);
  // Inserts a Token of `entry` into both token tables (an equal one stays).
  void InsertToken(uint32_t kind, const Entry* entry, const std::string& text);

  // Thread Values and links: take a Value's tokens out of, or put them into,
  // thread_tokens_, and withdraw or add whole Values and links.
  // A Value withdrawn goes to retired_values_; ReleaseRetiredValues frees
  // them once no erased token is left in the table's array.
  void UnlinkThreadTokens(const Value* value);
  void LinkThreadTokens(const Value* value);
  void WithdrawValue(ThreadEntry* record, const Value* value);
  void AddThreadValue(ThreadEntry* record, std::unique_ptr<Value> value);
  void WithdrawLink(ThreadEntry* record, const LinkedEntryValue* link);
  void AddLink(ThreadEntry* record, std::unique_ptr<LinkedEntryValue> link);
  // Withdraws every Value and link of `record`.
  void WithdrawAll(ThreadEntry* record);
  void ReleaseRetiredValues();

  // SetObjectSource with the lock held.
  void SetObjectSourceLocked(const std::string& id, bool removed, const std::string& source);
  // Whether any source asserts `id`.
  bool HasObjectSource(const std::string& id) const;

  // Removes the tokens of `id` and hides its records (lock held).
  void RemoveLocked(const std::string& id);

  const proto::rollouts::RolloutState rollout_state_;
  const std::string user_id_;
  std::string own_domain_;

  mutable Mutex mutex_;
  std::unique_ptr<Index> index_;
  std::map<std::string, Entry> entries_;
  // A secret path or URL slug to the id of the record of the object it
  // leads to (records never move, and their ids never change).
  using IdsByKey = SortedMap<const std::string*>;
  static bool FindId(const IdsByKey& table, const std::string& key, std::string* id);
  IdsByKey secret_paths_;
  IdsByKey chat_slugs_;
  IdsByKey folder_slugs_;
  // (object id, source number) for every source that asserts an object;
  // the source names are numbered in source_numbers_.
  struct ObjectSource {
    std::string id;
    uint32_t source = 0;
  };
  struct ObjectSourceLess {
    bool operator()(const ObjectSource& a, const ObjectSource& b) const {
      int c = a.id.compare(b.id);
      return c != 0 ? c < 0 : a.source < b.source;
    }
  };
  SortedTable<ObjectSource, ObjectSourceLess> object_sources_;
  std::map<std::string, uint32_t> source_numbers_;
  RecordTable<ThreadEntry> threads_;

  // While BuildInBulk runs: the tokens added and not yet in their tables,
  // in the order they were added (the first of equal ones is kept).
  bool bulk_ = false;
  std::vector<Token> pending_tokens_;
  std::vector<ThreadToken> pending_thread_tokens_;

  // The records whose short-list items are due to be brought up to date,
  // and the latest time a listed thread's bound was taken at. A thread's
  // recency features fall as the clock moves on, whatever its own times
  // (a time ahead of this machine's clock gives a feature above 1 that
  // falls as well), so its bound holds at any later time.
  std::vector<const Entry*> short_dirty_entries_;
  std::vector<const ThreadEntry*> short_dirty_threads_;
  int64_t latest_bound_usec_ = 0;
  // The time every search and list build scores recency at: it never goes
  // back, so the bounds taken at one reading hold for the searches after.
  SearchClock search_clock_;
  // Items put into the lists since they were last compacted, and the
  // number the lists held then.
  size_t short_made_ = 0;
  size_t short_compacted_size_ = 0;
  // The lists being collected aside, and the records changed while any
  // is (an Entry, or a ThreadEntry with true): a collection makes the
  // items of those changed since it began anew when it puts its list in.
  int short_staging_ = 0;
  std::vector<std::pair<const void*, bool>> short_changed_;
  // The terms of the searches building a list aside, once a search: the
  // background build waits meanwhile, and leaves such a term to them.
  std::vector<std::string> short_search_terms_;
  // The background build of the lists, and whether it is to stop.
  std::thread short_builder_;
  bool short_building_ = false;
  bool short_stop_ = false;
  // HoldShortListBuild is in force, and a bulk build ended under it.
  bool short_build_held_ = false;
  bool short_build_due_ = false;
  // The pauses of the build of every list at once in which writers had
  // the lock, since the index was made.
  size_t short_build_writer_pauses_ = 0;
  // The mark of the last pass of Gather.
  uint64_t gather_mark_ = 0;
  WordsScratch words_;
  // The best candidates of the search in progress (the short lists' and
  // the words' searches), kept from search to search with room for a
  // search box's answer made when the index is: right after the start the
  // heap holds the many small blocks the start let go, and the first block
  // of a kilobyte or more asked for then makes the allocator merge them
  // all first (milliseconds at a million objects).
  std::vector<autocomplete_scoring::Candidate> top_;
  // The room made for them: a search box asks for ten, and a search keeps
  // one more while it ranks.
  static constexpr size_t kReservedTop = 16;
  // The matches of the threads a short list's walk scores or the words'
  // search keeps, and scratch for their tokens and texts, kept from
  // search to search as top_ is.
  ShortMatches short_matches_{kReservedShortMatches};
  std::vector<const std::string*> short_tokens_;
  std::string short_text_;
  // The candidate a short list's walk fills and the room of the matches
  // of those it kept, kept likewise.
  std::unique_ptr<autocomplete_scoring::CandidateRoom> candidate_room_;
  // The room of a longer term's walks of its short list, kept likewise.
  RaisedShortWalk::Scratch raised_walk_scratch_;
  std::vector<TitleOrderedWalk::Held> title_walk_held_;
  // The threads they have room for when the index is made: what a walk
  // scores for a search box's ten results, most often.
  static constexpr size_t kReservedShortMatches = 32;

  // Tests set this to compare the search with its plain form: every term
  // in query order, each walking all the tokens it begins, and every
  // candidate scored exactly before the best are kept.
  bool plain_search_for_testing_ = false;
  // Tests set these to come between the steps of a search's own list
  // build: the records a step walks (0: the usual) and a call after each.
  size_t search_step_records_for_testing_ = 0;
  std::function<void()> between_search_steps_for_testing_;
  // The same for the build of every list at once: the records a part
  // walks a step, and a call between two steps (lock not held).
  size_t all_lists_step_records_for_testing_ = 0;
  std::function<void()> between_all_list_steps_for_testing_;
  // And for its finding of the terms, its set-up and its sizing of the
  // lists: the terms or entries a step of the first two walks, and a call
  // each time the build lets go of the lock outside its walks (lock not
  // held).
  size_t all_lists_setup_step_for_testing_ = 0;
  std::function<void()> all_lists_let_go_for_testing_;
  // The parts that build of every list walks in (0: as many as the cores
  // allow, AllListsParts), so that tests on any machine walk in one part
  // and in several.
  size_t all_lists_parts_for_testing_ = 0;
  // Tests set the rarest term's records from which a search of several
  // terms walks their lists (0: whenever it can, to the end), and read how
  // many such searches the walk answered.
  size_t words_walk_floor_for_testing_ = kWordsWalkFloor;
  size_t words_walks_for_testing_ = 0;
};

}  // namespace syncer

#endif  // SYNCER_CORE_AUTOCOMPLETE_AUTOCOMPLETE_H_
