/*
 * Indexes people, folders, workgroups, emoji names, threads and other objects by the words of
 * their names, and answers prefix searches and id lookups over them. Most add methods go through
 * AddValue, which keeps an Entry and its tokens in two sorted tables; AddThread instead compares a
 * thread's new title, phrases and links with its stored record and changes only what differs.
 * Search splits the query into the same kind of tokens, narrows the candidates term by term, then
 * scores and ranks those left. The tables are shared under mutex_, and helpers such as AddValue,
 * AddUser and RemoveLocked expect their caller to hold it.
 */
#include "syncer/core/autocomplete/autocomplete.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

#include "re2/re2.h"
#include "syncer/core/autocomplete/autocomplete_scoring.h"
#include "syncer/core/autocomplete/emoji_short_names.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"

namespace syncer {

using autocomplete_scoring::Candidate;
using autocomplete_scoring::StartsWith;
using autocomplete_scoring::RankAll;
using autocomplete_scoring::RankTop;
using autocomplete_scoring::AppendGroup;
using autocomplete_scoring::FillEntryCandidate;
using autocomplete_scoring::FillThreadCandidate;
using autocomplete_scoring::WeightAfter;
using autocomplete_scoring::EmptyText;
using autocomplete_scoring::LowerBoundText;

namespace {

// A leading run of punctuation: Unicode category P or ASCII [:punct:].
const re2::RE2& LeadingPunctuation() {
  // Allocated once and never freed, so the pattern is compiled a single time and stays usable
  // while other statics are being destroyed.
  static const re2::RE2* const pattern = new re2::RE2("^[\\p{P}[:punct:]]+");
  return *pattern;
}

// Strips the leading punctuation of a token. Only a piece that starts with
// ASCII punctuation or a non-ASCII byte can start with a match, so every
// other piece skips the regular expression.
void StripLeadingPunctuation(std::string* piece) {
  // The cast keeps bytes from 0x80 up positive: std::ispunct is undefined for negative values, and
  // the comparison with 0x80 would hold for every byte if char were signed.
  unsigned char first = static_cast<unsigned char>((*piece)[0]);
  if (first < 0x80 && !std::ispunct(first)) return;
  // Replace changes the first match only, and the pattern is anchored, so punctuation inside or at
  // the end of the word stays. A piece made of punctuation alone becomes empty.
  re2::RE2::Replace(piece, LeadingPunctuation(), "");
}

// AddThread leaves at once for a thread of any other class, before it touches the sources or the
// tables.
bool IsIndexedThreadClass(proto::threads::ThreadEnum_Class thread_class) {
  return thread_class == proto::threads::ThreadEnum_Class_DOCUMENT ||
         thread_class == proto::threads::ThreadEnum_Class_TWO_PERSON_CHAT ||
         thread_class == proto::threads::ThreadEnum_Class_GROUP_CHAT ||
         thread_class == proto::threads::ThreadEnum_Class_CHANNEL;
}

// The default case serves DOCUMENT: AddThread calls this after IsIndexedThreadClass, so no other
// class gets here.
uint32_t KindOfThreadClass(proto::threads::ThreadEnum_Class thread_class) {
  switch (thread_class) {
    case proto::threads::ThreadEnum_Class_TWO_PERSON_CHAT:
      return Autocomplete::TWO_PERSON_CHAT;
    case proto::threads::ThreadEnum_Class_GROUP_CHAT:
      return Autocomplete::GROUP_CHAT;
    case proto::threads::ThreadEnum_Class_CHANNEL:
      return Autocomplete::CHANNEL;
    default:
      return Autocomplete::DOCUMENT;
  }
}

constexpr char kThreadSource[] = "Thread";

// Calls `callback` for every token of `text` (see ForEachToken), without
// the indirect call of a std::function.
template <typename F>
void VisitTokens(const std::string& text, F&& callback) {
  // For a normalized text "a -- b", the pieces are "a", "--" and "b"; the second is stripped to
  // nothing and skipped, so the callback sees two tokens. Code that counts positions in the
  // callback therefore counts only the tokens that remain.
  std::string normalized;
  AppendNormalized(text, &normalized);
  size_t start = 0;
  std::string piece;
  while (start < normalized.size()) {
    size_t blank = normalized.find(' ', start);
    if (blank == std::string::npos) blank = normalized.size();
    // Two blanks in a row, or one at the start, give an empty piece, which must not reach
    // StripLeadingPunctuation as a token.
    if (blank > start) {
      piece.assign(normalized, start, blank - start);
      StripLeadingPunctuation(&piece);
      if (!piece.empty()) callback(piece);
    }
    // After the last word this is one past the size, which ends the loop.
    start = blank + 1;
  }
}

}  // namespace

// static
int Autocomplete::TokenById::Compare(const Token& a, const Token& b) {
  // The ids are compared by content, not by address, so a probe may point at any string that holds
  // the id. The kind takes no part in this order or in TokenByText's.
  const int c = a.id->compare(*b.id);
  return c != 0 ? c : a.text.compare(b.text);
}

// static
int Autocomplete::TokenByText::Compare(const Token& a, const Token& b) {
  // The tokens that begin with a term stand next to each other in this order, so a prefix search
  // is a lower_bound followed by a walk while StartsWith holds.
  const int c = a.text.compare(b.text);
  return c != 0 ? c : a.id->compare(*b.id);
}

// Orders by text, match type, weight, thread id and finally the Value's own text. The last step
// separates two phrases of one thread that share a word and a weight; without it one token would
// count as the other.
bool Autocomplete::ThreadTokenLess::operator()(const ThreadToken& a, const ThreadToken& b) const {
  // The tokens of one text share its posting's key, so one pointer is one
  // text; only a probe's text is compared with a posting's.
  int c = a.text == b.text ? 0 : a.text->compare(*b.text);
  if (c != 0) return c < 0;
  // A probe without a Value comes before every Value of its text.
  if (!a.value || !b.value) return !a.value && b.value;
  // Each field is read from the token itself first, and the Value and its record are followed only
  // when all of those are equal.
  if (a.match_type != b.match_type) return a.match_type < b.match_type;
  // The weights are tested in both directions, so that a tie goes on to the thread id instead of
  // counting as "not less".
  if (WeightAfter(a.weight, b.weight)) return true;
  if (WeightAfter(b.weight, a.weight)) return false;
  // Keys that differ order the thread ids as the ids do.
  if (a.thread_key != b.thread_key) return a.thread_key < b.thread_key;
  const Value& x = *a.value;
  const Value& y = *b.value;
  c = x.record->id.compare(y.record->id);
  if (c != 0) return c < 0;
  return x.text() < y.text();
}

// static
uint64_t Autocomplete::IdKey(const std::string& id) {
  // Packs the first eight bytes with the first one highest, so that comparing keys as numbers
  // agrees with comparing ids as strings. "ab" gives 0x6162000000000000 and "abc" gives
  // 0x6162630000000000, which is greater. Ids with the same first eight bytes get equal keys, so a
  // caller must then compare the ids themselves.
  uint64_t key = 0;
  for (size_t i = 0; i < 8; ++i) {
    // Without the cast to unsigned char, a byte from 0x80 up could be sign-extended and overwrite
    // the bytes already packed.
    key = (key << 8) | (i < id.size() ? static_cast<unsigned char>(id[i]) : 0u);
  }
  return key;
}

// static
Autocomplete::ThreadToken Autocomplete::MakeThreadToken(const Value* value,
                                                        const ThreadText* text) {
  // The token copies the weight and the match type but only points at the interned text and the
  // Value. Erasing a token rebuilds it here from the Value, so the Value must still have the
  // weight it was inserted with.
  return ThreadToken{value, &text->first, IdKey(value->record->id),
                     static_cast<float>(value->weight), value->match_type};
}

bool Autocomplete::LinkLess::operator()(const LinkedEntryValue* a,
                                        const LinkedEntryValue* b) const {
  // Links are ordered by thread id first, so an author link and an editor link of one thread are
  // neighbours.
  int c = a->record->id.compare(b->record->id);
  return c != 0 ? c < 0 : a->match_type < b->match_type;
}

Autocomplete::Autocomplete(const proto::rollouts::RolloutState& rollout_state,
                           const std::string& user_id)
    : rollout_state_(rollout_state), user_id_(user_id), index_(new Index) {
  // The stored threads' own source, the most common by far, is number 0.
  source_numbers_.emplace(kThreadSource, 0);
  // Takes the mutex itself and uses the bulk path, so the tables already hold the emoji names when
  // the constructor returns.
  AddEmojis();
  top_.reserve(kReservedTop);
  candidate_room_ = std::make_unique<autocomplete_scoring::CandidateRoom>(kReservedTop);
}

// The background build reads entries of this object, so it has to end before the members are
// destroyed.
Autocomplete::~Autocomplete() { StopShortBuilder(); }

// static
const std::string& Autocomplete::NoText() { return EmptyText(); }

// static
void Autocomplete::ForEachToken(const std::string& text,
                                std::function<void(const std::string&)> callback) {
  VisitTokens(text, callback);
}

void Autocomplete::AddEmojis() {
  Lock lock(&mutex_);
  // Collected and sorted once, like a bulk fill: one insertion per name
  // into the sorted tables would move them some 1,700 times.
  bulk_ = true;
  // The id keeps the underscores while the text gets blanks, so every word of a name becomes a
  // token: "thumbs_up" is found by "th" and by "up", and its id is still "thumbs_up".
  for (size_t i = 0; i < kEmojiShortNameCount; ++i) {
    std::string name = kEmojiShortNames[i];
    std::string text = name;
    for (char& c : text) {
      if (c == '_') c = ' ';
    }
    AddValue(EMOJI, name, text, false, std::string(), 0);
  }
  // The term walks of a search read the sorted tables and not the pending list, so the collected
  // tokens have to be moved over before bulk mode ends.
  FlushPendingTokens();
  bulk_ = false;
}

// Adds one token of an entry to both orders, or to the pending list during a bulk fill. The token
// points at the entry and its id, so the entry must stay in place; RemoveLocked therefore hides an
// entry and does not erase it.
void Autocomplete::InsertToken(uint32_t kind, const Entry* entry, const std::string& text) {
  MarkShortDirty(entry);
  Token token{kind, &entry->id, text, entry};
  if (bulk_) {
    pending_tokens_.push_back(std::move(token));
    return;
  }
  // Both tables must hold the same tokens: RemoveTokens finds them by id and erases each one from
  // the table by text as well.
  index_->tokens_by_id_.insert(token);
  index_->tokens_by_text_.insert(std::move(token));
}

// Takes every token of an id out of both tables, including words that were added beside the
// entry's own text, such as those of an e-mail address.
void Autocomplete::RemoveTokens(const std::string& id) {
  // A token still pending would be missed by the walk below and enter the tables later, after its
  // removal.
  FlushPendingTokens();
  auto entry = entries_.find(id);
  if (entry != entries_.end()) MarkShortDirty(&entry->second);
  auto& by_id = index_->tokens_by_id_;
  // Collected first: an erasure may fold the tables and end the walk.
  std::vector<Token> tokens;
  // An empty text sorts before every other, so this probe lands on the first token of the id.
  for (auto it = by_id.lower_bound(Token{0, &id, std::string()});
       it != by_id.end() && *it->id == id; ++it) {
    tokens.push_back(*it);
  }
  for (const Token& token : tokens) {
    index_->tokens_by_text_.erase(token);
    by_id.erase(token);
  }
}

// Adds an entry or updates the one with this id; the caller holds the mutex. The tokens are
// rebuilt only when the text or the hidden flag changed, so a new affinity or alternative text
// alone leaves the tables as they are.
void Autocomplete::AddValue(uint32_t kind, const std::string& id, const std::string& text,
                            bool hidden, const std::string& alternative_text, double affinity) {
  // An empty text yields no token. Marking the entry hidden also keeps it out of the list that an
  // empty query gives.
  if (text.empty()) hidden = true;
  // One walk of the map finds the entry or the place of a new one.
  // A bulk fill in id order (the emoji names, a kind loaded in key order)
  // appends: one comparison with the last id instead of a walk of the map.
  auto it = !entries_.empty() && entries_.rbegin()->first < id ? entries_.end()
                                                               : entries_.lower_bound(id);
  // Compared before the fields are overwritten below; afterwards the old text would be gone.
  bool unchanged = false;
  // Tokens always belong to an Entry, so a new one has none to remove.
  const bool created = it == entries_.end() || it->first != id;
  if (created) {
    it = entries_.emplace_hint(it, id, Entry());
  } else {
    unchanged = it->second.hidden == hidden && it->second.text == text;
  }
  // The reference stays valid through the token changes below, since those touch the token tables
  // and not the map of entries.
  Entry& entry = it->second;
  // The short lists' items derive from the tokens, the kind and the
  // affinity (NaN never equals itself, so it always counts as a change).
  if (!unchanged || entry.kind != kind || !(entry.affinity == affinity)) MarkShortDirty(&entry);
  entry.kind = kind;
  // Set once: the short lists' background build reads it without the lock.
  if (created) entry.id = id;
  entry.text = text;
  entry.alternative_text = alternative_text;
  entry.hidden = hidden;
  entry.affinity = affinity;
  // The kind, alternative text and affinity are already stored at this point, so nothing is lost
  // by leaving here.
  if (unchanged) return;

  // The tokens carry their own copy of the text, so the old ones are still found by id although
  // the entry already has its new text.
  if (!created) RemoveTokens(id);
  // A hidden entry ends up with no tokens, which is how the term walks of a search pass it by
  // without testing the flag.
  if (hidden) return;
  int32_t count = 0;
  VisitTokens(text, [&](const std::string& token) {
    InsertToken(kind, &entry, token);
    ++count;
  });
  // Counts every token of the text, repeated words included: "new new york" gives 3. Tokens that
  // other methods add later through InsertToken are not part of the count.
  entry.token_count = count;
}

// Takes no lock, so the caller has to hold the mutex. On an unknown id the outputs are left
// untouched.
bool Autocomplete::GetEntryKindAndAffinity(const std::string& id, uint32_t* kind,
                                           double* affinity) const {
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  *kind = it->second.kind;
  *affinity = it->second.affinity;
  return true;
}

// Hides the object instead of erasing it. Its tokens and links go, while the entry or record keeps
// its text and affinity, so GetTitle and GetAffinity still answer for the id.
void Autocomplete::RemoveLocked(const std::string& id) {
  RemoveTokens(id);
  auto entry = entries_.find(id);
  if (entry != entries_.end()) entry->second.hidden = true;
  // A thread record also keeps its version, so a later AddThread with an older update time is
  // still refused.
  ThreadEntry* thread = threads_.Find(id);
  if (thread != nullptr) {
    WithdrawAll(thread);
    thread->hidden = true;
    MarkShortDirty(thread);
    ReleaseRetiredValues();
  }
}

// The mutex is held across the whole set, so no search sees a part of the ids removed and the rest
// still there.
void Autocomplete::Remove(const std::set<std::string>& ids) {
  if (ids.empty()) return;
  Lock lock(&mutex_);
  for (const std::string& id : ids) RemoveLocked(id);
}

void Autocomplete::Remove(const std::map<std::string, std::string>& ids) {
  if (ids.empty()) return;
  Lock lock(&mutex_);
  // The keys of the map are the ids; the mapped strings are not used.
  for (const auto& id : ids) RemoveLocked(id.first);
}

// --- Object indexing ---

void Autocomplete::AddUser(const syncer::User& user, uint32_t kind, double affinity) {
  // Robots get no entry at all, unlike deleted or disabled users, which get a hidden one. The
  // caller holds the mutex.
  if (user.robot()) return;
  const std::string& id = user.id();
  bool hidden = user.deleted() || user.disabled();
  auto existing = entries_.find(id);
  // Worked out before AddValue changes the hidden flag. A placeholder left by SetContactAffinity
  // is hidden, so the arrival of its user counts as becoming visible and the member's words are
  // taken over below.
  bool newly_visible = !hidden && (existing == entries_.end() || existing->second.hidden);
  AddValue(kind, id, user.name(), hidden, user.first_name(), affinity);
  if (!newly_visible) return;

  // AddCompanyMember records a member here only while it is not hidden, so a deleted member hands
  // no words to the user.
  auto member = index_->company_member_ids_by_user_id_.find(id);
  if (member == index_->company_member_ids_by_user_id_.end()) return;
  const std::string member_id = member->second;
  if (entries_.find(member_id) == entries_.end()) return;
  // The person is found once, as the user, also by the words only the
  // member record carried.
  std::vector<std::string> texts;
  // The member's tokens may still be pending in a bulk fill and would be missed by the walk. The
  // texts are copied out first because InsertToken changes the very table that is being walked.
  FlushPendingTokens();
  auto& by_id = index_->tokens_by_id_;
  for (auto it = by_id.lower_bound(Token{0, &member_id, std::string()});
       it != by_id.end() && *it->id == member_id; ++it) {
    texts.push_back(it->text);
  }
  const Entry* entry = &entries_.find(id)->second;
  // The words get the user's kind, so a search whose mask asks for users finds them.
  for (const std::string& text : texts) InsertToken(kind, entry, text);
  // `hidden` is false here; it is the empty text that makes AddValue hide the member's entry and
  // remove its tokens. Without this step the same person would be found twice.
  AddValue(COMPANY_MEMBER, member_id, std::string(), hidden, std::string(), 0);
}

void Autocomplete::AddContact(const syncer::User& user, const syncer::Contact& contact) {
  Lock lock(&mutex_);
  // Filled for robots as well, which AddUser then skips, so the contact id can be looked up even
  // where the user has no entry.
  index_->contact_ids_by_user_id_[user.id()] = contact.id();
  if (!contact.thread_id().empty()) {
    index_->contact_ids_by_thread_id_[contact.thread_id()] = contact.id();
  }
  AddUser(user, USER, contact.affinity());
}

// Changes the affinity without needing the user object. A later AddUser with a name replaces the
// placeholder's empty text and makes it visible, unless the user is deleted or disabled.
void Autocomplete::SetContactAffinity(const syncer::Contact& contact) {
  Lock lock(&mutex_);
  index_->contact_ids_by_user_id_[contact.user_id()] = contact.id();
  if (!contact.thread_id().empty()) {
    index_->contact_ids_by_thread_id_[contact.thread_id()] = contact.id();
  }
  auto entry = entries_.find(contact.user_id());
  if (entry == entries_.end()) {
    // A hidden placeholder that carries the affinity until the user arrives.
    AddValue(USER, contact.user_id(), std::string(), true, std::string(), contact.affinity());
  } else {
    // The affinity is no part of the token tables, so only the short lists have to learn of the
    // change.
    entry->second.affinity = contact.affinity();
    MarkShortDirty(&entry->second);
  }
}

void Autocomplete::AddCompanyMember(const syncer::CompanyMember& member) {
  Lock lock(&mutex_);
  bool hidden = member.deleted() || member.level() < 0;
  if (!hidden) {
    // AddUser reads this map when the user arrives after the member, and moves the member's words
    // to the user.
    index_->company_member_ids_by_user_id_[member.user_id()] = member.id();
  } else {
    index_->company_member_ids_by_user_id_.erase(member.user_id());
  }
  auto user = entries_.find(member.user_id());
  bool has_user = user != entries_.end();
  // While the person is indexed as a user, the member's own entry stays
  // hidden and its e-mail address is found through the user.
  AddValue(COMPANY_MEMBER, member.id(), member.name(), hidden || has_user, std::string(), 0);
  if (hidden || member.email_address().empty()) return;
  if (!has_user) {
    // The entry exists, since AddValue has just added or updated it.
    const Entry* entry = &entries_.find(member.id())->second;
    // These tokens are added after AddValue has set token_count, so the count stays that of the
    // words in the name.
    VisitTokens(member.email_address(),
                [&](const std::string& token) { InsertToken(COMPANY_MEMBER, entry, token); });
  } else if (!user->second.hidden) {
    const Entry* entry = &user->second;
    // Uses the kind of the user's entry rather than COMPANY_MEMBER, so the address is found under
    // the same mask as the person.
    VisitTokens(member.email_address(),
                [&](const std::string& token) { InsertToken(entry->kind, entry, token); });
  }
}

void Autocomplete::AddFolder(const syncer::Folder& folder) {
  using proto::folders::FolderEnum_Class;
  // Folders of other classes are not indexed, and their slugs, secret paths and roots are not
  // recorded either.
  FolderEnum_Class folder_class = folder.folder_class();
  if (folder_class != proto::folders::FolderEnum_Class_STANDARD &&
      folder_class != proto::folders::FolderEnum_Class_PERSONAL &&
      folder_class != proto::folders::FolderEnum_Class_TRASH) {
    return;
  }
  std::string text = folder.title();
  // An untitled personal folder would otherwise have an empty text and be hidden by AddValue.
  if (folder_class == proto::folders::FolderEnum_Class_PERSONAL && text.empty()) text = "Private";
  bool gone = folder.deleted() || folder.inaccessible();

  Lock lock(&mutex_);
  AddValue(FOLDER, folder.id(), text, gone, std::string(), 0);
  // The lookup tables store a pointer to the entry's own id, not a copy, so it has to be read from
  // the entry and not from the message, which may not live on.
  const std::string* id = &entries_.find(folder.id())->second.id;
  // Set for a deleted or inaccessible folder too, so its slug and secret path still lead to its
  // id.
  if (!folder.url_slug().empty()) folder_slugs_.Set(folder.url_slug(), id);
  if (!folder.link_settings().secret_path().empty()) {
    secret_paths_.Set(folder.link_settings().secret_path(), id);
  }
  if (!folder.full_path().empty()) {
    const std::string& path = folder.full_path();
    // The first id of the path is the root: "a,b,c" gives "a". Without a comma, find returns npos
    // and substr takes the whole path, so a folder whose path is one id is filed under that id.
    std::string root = path.substr(0, path.find(','));
    auto& folders = index_->folder_ids_by_root_id_[root];
    if (!folders) folders = std::make_shared<std::set<std::string>>();
    if (gone) {
      // The root keeps its set even when this empties it; GetFolderIdsByRootFolderId then returns
      // true and adds nothing.
      folders->erase(folder.id());
    } else {
      folders->insert(folder.id());
    }
  }
}

namespace {

// Tables marked as deleted do not count, so a document whose tables have all been deleted has
// none.
bool HasTable(const syncer::Document& document) {
  for (const auto& metadata : document.table_metadatas().metadatas()) {
    if (!metadata.deleted()) return true;
  }
  return false;
}

}  // namespace

void Autocomplete::AddDocument(const syncer::Document& document) {
  // Worked out before the lock is taken, so the mutex is held only for the one update.
  const bool has_table = HasTable(document);
  Lock lock(&mutex_);
  index_->thread_has_table_.Set(document.thread_id(), has_table);
}

void Autocomplete::AddDocuments(
    const google::protobuf::RepeatedPtrField<syncer::Document>& documents) {
  // Set in thread order, each after the ones before it, so that a table
  // filled at the start takes each as an append. Of one thread's documents
  // the later comes later. The sort compares the ids' first bytes, and
  // reads the ids themselves only where those are equal.
  struct Flag {
    uint64_t key;
    const std::string* thread_id;
    // std::sort does not keep the order of equal items, so the place decides between documents of
    // one thread. For documents of threads B, A, B the order becomes A(1), B(0), B(2), and the
    // last B is the one whose flag remains.
    uint32_t place;
    bool has_table;
  };
  std::vector<Flag> flags;
  flags.reserve(documents.size());
  for (const syncer::Document& document : documents) {
    const std::string& thread_id = document.thread_id();
    // The size is read before the new item is added, so the places run from 0. The thread ids are
    // pointed at and not copied, which holds while `documents` is unchanged.
    flags.push_back(Flag{IdKey(thread_id), &thread_id, static_cast<uint32_t>(flags.size()),
                         HasTable(document)});
  }
  std::sort(flags.begin(), flags.end(), [](const Flag& a, const Flag& b) {
    if (a.key != b.key) return a.key < b.key;
    const int c = a.thread_id->compare(*b.thread_id);
    return c != 0 ? c < 0 : a.place < b.place;
  });
  Lock lock(&mutex_);
  for (const Flag& flag : flags) index_->thread_has_table_.Set(*flag.thread_id, flag.has_table);
}

void Autocomplete::AddElementConfig(const syncer::ElementConfig& config) {
  Lock lock(&mutex_);
  AddValue(ELEMENT_CONFIG, config.id(), config.name(), config.deleted() || config.disabled(),
           std::string(), 0);
}

void Autocomplete::AddWorkgroup(const syncer::Workgroup& workgroup) {
  Lock lock(&mutex_);
  AddValue(WORKGROUP, workgroup.id(), workgroup.name(), workgroup.deleted() || workgroup.disabled(),
           std::string(), 0);
  // True when the user has no member level or a negative one. IsVisible reads this under
  // WORKGROUP_FLAG_FILTER.
  index_->workgroup_non_member_[workgroup.id()] =
      !workgroup.has_member_level() || workgroup.member_level() < 0;
}

void Autocomplete::AddAddressBookContact(const proto::users::AddressBookContact& contact) {
  Lock lock(&mutex_);
  // The hidden flag is always passed as false, so only an empty name hides an address book
  // contact.
  AddValue(ADDRESS_BOOK_CONTACT, contact.id(), contact.name(), false, std::string(),
           contact.affinity());
}

// --- Threads ---

namespace {

// The order of a record's Values, by (match type, text), and of its links,
// by (match type, entry id): `text_of` gives the text of the key.
template <typename Ptr, typename TextOf>
bool KeyBefore(const Ptr& a, int32_t type, const std::string& text, TextOf text_of) {
  return a->match_type != type ? a->match_type < type : text_of(*a) < text;
}

// The first of `items` (in key order) not before (type, text).
template <typename Items, typename TextOf>
auto KeyLowerBound(Items& items, int32_t type, const std::string& text, TextOf text_of) {
  // std::lower_bound wants a value to compare with, but the key here has two parts. `type` only
  // fills that place: the comparison ignores its second argument and uses the captured type and
  // text.
  return std::lower_bound(items.begin(), items.end(), type, [&](const auto& a, int32_t) {
    return KeyBefore(a, type, text, text_of);
  });
}

// The item of key (type, text); null when there is none.
template <typename Items, typename TextOf>
auto FindKey(Items& items, int32_t type, const std::string& text, TextOf text_of)
    -> decltype(items.front().get()) {
  auto it = KeyLowerBound(items, type, text, text_of);
  // The lower bound may be the next larger key, so both parts are checked for equality. `items`
  // must already be in key order, as SortByKey leaves them.
  if (it == items.end() || (*it)->match_type != type || text_of(**it) != text) return nullptr;
  return it->get();
}

// Puts `items` into key order, keeping the first of equal ones.
template <typename Items, typename TextOf>
void SortByKey(Items* items, TextOf text_of) {
  auto less = [&](const auto& a, const auto& b) {
    return KeyBefore(a, b->match_type, text_of(*b), text_of);
  };
  std::stable_sort(items->begin(), items->end(), less);
  // In sorted order a neighbour is never smaller than the one before it, so "not less" here means
  // equal. The stable sort kept equal items in their arrival order, and std::unique keeps the
  // first of each run.
  items->erase(std::unique(items->begin(), items->end(),
                           [&](const auto& a, const auto& b) { return !less(a, b); }),
               items->end());
}

const auto kValueText = [](const auto& value) -> const std::string& { return value.text(); };

// The per-position weights of a Value.
template <typename V>
const std::vector<float>& PositionWeights(const V& value) {
  // One shared empty vector lets the function return a reference when there are no weights, so two
  // Values without weights compare as equal.
  static const std::vector<float>* const none = new std::vector<float>();
  return value.weights ? value.weights->positions : *none;
}
const auto kLinkEntry = [](const auto& link) -> const std::string& { return link.entry_id; };

}  // namespace

// Records whether `source` vouches for the object. Source names are replaced by small numbers, so
// each record holds a number instead of a string.
void Autocomplete::SetObjectSourceLocked(const std::string& id, bool removed,
                                         const std::string& source) {
  auto number = source_numbers_.find(source);
  if (number == source_numbers_.end()) {
    if (removed) return;  // a source never named asserts nothing
    // Names are never dropped from the map here, so its size is the next free number; 0 was taken
    // by the constructor.
    const uint32_t next = static_cast<uint32_t>(source_numbers_.size());
    number = source_numbers_.emplace(source, next).first;
  }
  if (removed) {
    object_sources_.erase(ObjectSource{id, number->second});
  } else {
    object_sources_.insert(ObjectSource{id, number->second});
  }
}

void Autocomplete::SetObjectSource(const std::string& id, bool removed, const std::string& source) {
  Lock lock(&mutex_);
  SetObjectSourceLocked(id, removed, source);
}

bool Autocomplete::HasObjectSource(const std::string& id) const {
  // 0 is the smallest source number, so the probe lands on the first source of the id if it has
  // one. One source is enough, whichever it is.
  auto it = object_sources_.lower_bound(ObjectSource{id, 0});
  return it != object_sources_.end() && it->id == id;
}

// Takes a Value's tokens out of the table and, for a title, its record out of the postings.
// `linked` and `token_texts` stay as they are, so LinkThreadTokens can put the same tokens back,
// as AddThread does around a change of weight.
void Autocomplete::UnlinkThreadTokens(const Value* value) {
  if (!value->linked) return;
  // A token still in the pending list would escape the erasure and later enter the table for a
  // Value that was withdrawn.
  FlushPendingThreadTokens();
  for (const ThreadText* text : value->token_texts) {
    index_->thread_tokens_.erase(MakeThreadToken(value, text));
  }
  // Postings are kept for titles only, so a phrase has nothing more to undo.
  if (value->match_type != TITLE) return;
  for (ThreadText* text : value->token_texts) text->second.threads.Erase(value->record);
}

void Autocomplete::LinkThreadTokens(const Value* value) {
  if (!value->linked) return;
  for (ThreadText* text : value->token_texts) {
    if (bulk_) {
      // Grown by a half rather than doubled: the array becomes the table's
      // and is most of the index.
      std::vector<ThreadToken>& pending = pending_thread_tokens_;
      // From an empty vector the capacity goes to 64, then 64 + 32 + 64 = 160, then 160 + 80 + 64
      // = 304. The added 64 makes it grow from zero as well, where a half would add nothing.
      if (pending.size() == pending.capacity()) {
        pending.reserve(pending.capacity() + pending.capacity() / 2 + 64);
      }
      pending.push_back(MakeThreadToken(value, text));
    } else {
      index_->thread_tokens_.insert(MakeThreadToken(value, text));
    }
    if (value->match_type == TITLE) text->second.threads.Add(value->record);
  }
}

// Removes a Value from its record but does not free it yet, because erased tokens may still point
// at it. `value` must belong to `record`, as the search result is used without a test for the end.
void Autocomplete::WithdrawValue(ThreadEntry* record, const Value* value) {
  UnlinkThreadTokens(value);
  auto it = std::find_if(record->values.begin(), record->values.end(),
                         [&](const std::unique_ptr<Value>& v) { return v.get() == value; });
  // Moved out before the erasure, which would otherwise destroy the Value.
  std::unique_ptr<Value> withdrawn = std::move(*it);
  record->values.erase(it);
  withdrawn->linked = false;
  // Swapping with an empty vector gives the memory back, which clear() would not do. A retired
  // Value needs only its text, weight and record for comparisons.
  std::vector<ThreadText*>().swap(withdrawn->token_texts);
  withdrawn->weights.reset();
  // Its erased tokens may still be compared with others (by record and
  // text) until the table's array is rebuilt, and the record's title may
  // change before that.
  if (withdrawn->shares_title) {
    withdrawn->set_text(withdrawn->record->text);
    withdrawn->shares_title = false;
  }
  index_->retired_values_.push_back(std::move(withdrawn));
}

void Autocomplete::ReleaseRetiredValues() {
  // While the table still has erased tokens, its comparisons may follow their pointers into these
  // Values, so the whole batch waits until there are none.
  if (index_->retired_values_.empty() || index_->thread_tokens_.has_erased()) return;
  index_->retired_values_.clear();
}

// Takes ownership of the Value, splits its text into interned words, files it in the record's key
// order and links its tokens. The caller makes sure that the record has no Value of the same match
// type and text.
void Autocomplete::AddThreadValue(ThreadEntry* record, std::unique_ptr<Value> value) {
  std::vector<ThreadText*>& texts = value->token_texts;
  texts.clear();
  if (value->weights) value->weights->tokens.clear();
  const std::vector<float>& positions = PositionWeights(*value);
  // The texts of the positions that have a weight, in text order.
  std::vector<std::pair<ThreadText*, float>> weighted;
  size_t position = 0;
  VisitTokens(value->text(), [&](const std::string& token) {
    // Reuses the word when it is already there. The address of the map's item serves as the
    // identity of the word in all Values and tokens, which is why equal words can be compared by
    // pointer below.
    ThreadText* text = &*index_->thread_texts_.try_emplace(token).first;
    // Words beyond the given weights get none, and spare weights without a word are not used.
    if (position < positions.size()) weighted.emplace_back(text, positions[position]);
    ++position;
    texts.push_back(text);
  });
  auto by_text = [](const ThreadText* a, const ThreadText* b) { return a->first < b->first; };
  // Sorted by text and not by address, because Search later looks for a prefix in this list with
  // LowerBoundText.
  std::sort(texts.begin(), texts.end(), by_text);
  // Equal texts are one interned text.
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  texts.shrink_to_fit();
  if (!weighted.empty()) {
    std::vector<float>& sums = value->weights->tokens;
    sums.assign(texts.size(), 0.0f);
    for (const auto& w : weighted) {
      auto at = std::lower_bound(texts.begin(), texts.end(), w.first, by_text);
      // A repeated word gets the sum of its positions. For "to be to" with weights 0.5, 0.2 and
      // 0.3, `texts` is be, to and `sums` becomes 0.2, 0.8.
      sums[static_cast<size_t>(at - texts.begin())] += w.second;
    }
  }
  // The number of words before duplicates were removed, so 3 for "to be to" although it has two
  // texts.
  value->token_count = static_cast<int32_t>(position);
  value->record = record;
  value->linked = true;
  // The raw pointer is taken first because `value` is empty once it has been moved into the
  // record.
  const Value* added = value.get();
  auto at = KeyLowerBound(record->values, value->match_type, value->text(), kValueText);
  record->values.insert(at, std::move(value));
  // Comes last because the tokens are built from the record's id, and LinkThreadTokens does
  // nothing unless `linked` is set.
  LinkThreadTokens(added);
}

// The index is cleared first, while the link still exists: the final erasure from the record frees
// it, and `link` must not be used afterwards. `link` must belong to `record`.
void Autocomplete::WithdrawLink(ThreadEntry* record, const LinkedEntryValue* link) {
  auto linked = index_->linked_entries_.find(link->entry_id);
  if (linked != index_->linked_entries_.end()) {
    linked->second.links.Erase(link);
    // Dropping the emptied item keeps the map limited to entries that at least one thread links
    // to.
    if (linked->second.links.empty()) index_->linked_entries_.erase(linked);
  }
  auto it = std::find_if(
      record->links.begin(), record->links.end(),
      [&](const std::unique_ptr<LinkedEntryValue>& l) { return l.get() == link; });
  record->links.erase(it);
}

void Autocomplete::AddLink(ThreadEntry* record, std::unique_ptr<LinkedEntryValue> link) {
  // Set before the link enters the index, since the order of links (LinkLess) reads the record's
  // id.
  link->record = record;
  index_->linked_entries_[link->entry_id].links.Add(link.get());
  auto at = KeyLowerBound(record->links, link->match_type, link->entry_id, kLinkEntry);
  record->links.insert(at, std::move(link));
}

// Each withdrawal erases the front item, so both loops run until nothing is left and hold no
// iterator across an erasure.
void Autocomplete::WithdrawAll(ThreadEntry* record) {
  while (!record->values.empty()) WithdrawValue(record, record->values.front().get());
  while (!record->links.empty()) WithdrawLink(record, record->links.front().get());
}

// Brings the index in line with one thread. The Values and links the thread should have are built
// first and then compared with the stored record, so that an update which changes only a time or
// an affinity leaves the token table alone. `from_fragment` marks a thread that AddFragment
// assembled from a summary.
void Autocomplete::AddThread(const syncer::Thread& thread, bool from_fragment) {
  if (!IsIndexedThreadClass(thread.thread_class())) return;
  const std::string& id = thread.id();

  Lock lock(&mutex_);
  // A fragment has already recorded its own source in AddFragment; counting it here too would make
  // it look like a stored thread.
  if (!from_fragment) SetObjectSourceLocked(id, thread.deleted(), kThreadSource);
  ThreadEntry* found = threads_.Find(id);
  // Only strictly older data is refused. An equal time goes on, so a removal that carries the same
  // update time still takes effect.
  if (found != nullptr && found->version > thread.updated_usec()) return;

  // A deleted thread stays visible while another source, such as a fragment, still vouches for it.
  bool visible = HasObjectSource(id);
  bool is_document = thread.thread_class() == proto::threads::ThreadEnum_Class_DOCUMENT;
  uint32_t kind = KindOfThreadClass(thread.thread_class());
  // The flag is added to the kind of its class, and IsVisible needs only one common bit, so a mask
  // with either of the two admits the thread.
  if (from_fragment) kind |= FRAGMENT_THREAD;
  const std::string& title = thread.inbox_record().effective_title();

  // The new Values and links, in a record's order; the first of equal
  // ones is kept.
  std::vector<std::unique_ptr<Value>> values;
  std::vector<std::unique_ptr<LinkedEntryValue>> links;
  // For an invisible thread both lists stay empty, and the comparison below then leaves the record
  // without tokens or links.
  if (visible) {
    values.push_back(std::make_unique<Value>());
    values.back()->match_type = TITLE;
    values.back()->set_text(title);
    if (is_document) {
      links.push_back(std::make_unique<LinkedEntryValue>());
      links.back()->match_type = AUTHOR;
      links.back()->entry_id = thread.author_id();
    }
    if (is_document && thread.has_search_data()) {
      const auto& search = thread.search_data();
      std::vector<std::string> editors;
      // The current user comes first among the editors, and so gets the highest weight, but only
      // after having modified the document.
      if (search.has_self_interaction() && search.self_interaction().last_modify_usec() > 0) {
        editors.push_back(user_id_);
      }
      for (const auto& editor : search.top_document_editors()) editors.push_back(editor.user_id());
      float n = static_cast<float>(editors.size());
      for (size_t i = 0; i < editors.size(); ++i) {
        links.push_back(std::make_unique<LinkedEntryValue>());
        links.back()->match_type = EDITOR;
        links.back()->entry_id = editors[i];
        // Falls evenly from 1 by place: four editors get 1, 0.75, 0.5 and 0.25. With no editors
        // the loop does not run, so there is no division by zero.
        links.back()->weight = (n - static_cast<float>(i)) / n;
      }
      for (const auto& phrase : search.phrases()) {
        values.push_back(std::make_unique<Value>());
        Value* value = values.back().get();
        value->match_type = PHRASE;
        value->set_text(phrase.phrase());
        value->weight = phrase.score();
        if (phrase.weights_size() > 0) {
          value->weights = std::make_unique<Weights>();
          value->weights->positions.assign(phrase.weights().begin(), phrase.weights().end());
        }
      }
    }
    SortByKey(&values, kValueText);
    // If the current user is also in the list of top editors, the first link, with the higher
    // weight, is kept. For editors u1, u2, u1 the weights are 1, 2/3 and 1/3, and u1 keeps 1.
    SortByKey(&links, kLinkEntry);
  }

  // A thread that received its real id: the record under the temporary id
  // loses its tokens and links and is never found again.
  if (!thread.temp_id().empty() && thread.temp_id() != id) {
    ThreadEntry* temp = threads_.Find(thread.temp_id());
    if (temp != nullptr) {
      WithdrawAll(temp);
      temp->hidden = true;
      MarkShortDirty(temp);
    }
  }

  const bool created = found == nullptr;
  // The thread tokens and links order by the id from the start.
  ThreadEntry* record = created ? threads_.Add(id) : found;
  if (!thread.secret_path().empty()) {
    secret_paths_.Set(thread.secret_path(), &record->id);
  } else if (!thread.link_settings().secret_path().empty()) {
    secret_paths_.Set(thread.link_settings().secret_path(), &record->id);
  }
  if (!thread.edit_link_settings().secret_path().empty()) {
    secret_paths_.Set(thread.edit_link_settings().secret_path(), &record->id);
  }
  // Paths and slugs are set for an invisible thread as well, so they still lead to its id.
  if (!thread.url_slug().empty()) chat_slugs_.Set(thread.url_slug(), &record->id);
  if (created) {
    for (auto& value : values) AddThreadValue(record, std::move(value));
    for (auto& link : links) AddLink(record, std::move(link));
  } else if (!visible && !record->hidden) {
    WithdrawAll(record);
  } else {
    // Values: an equal one with equal per-position weights takes over the
    // new weight; its tokens leave the ordered table while the weight
    // changes, since the weight is part of their order.
    std::vector<const Value*> stale;
    // Gathered first and withdrawn afterwards, since a withdrawal erases from the vector this loop
    // walks. It also has to come before new Values are moved out of `values`, which leaves null
    // pointers that FindKey would follow.
    for (const auto& old : record->values) {
      if (!FindKey(values, old->match_type, old->text(), kValueText)) stale.push_back(old.get());
    }
    for (const Value* value : stale) WithdrawValue(record, value);
    for (auto& value : values) {
      Value* kept = FindKey(record->values, value->match_type, value->text(), kValueText);
      if (!kept) {
        AddThreadValue(record, std::move(value));
      } else if (PositionWeights(*kept) == PositionWeights(*value)) {
        // With the same weight nothing is touched, which is the usual case for a title that did
        // not change.
        if (kept->weight != value->weight) {
          UnlinkThreadTokens(kept);
          kept->weight = value->weight;
          LinkThreadTokens(kept);
        }
      } else {
        // Other per-position weights mean other sums per word, and those are worked out only in
        // AddThreadValue, so the Value is replaced as a whole.
        WithdrawValue(record, kept);
        AddThreadValue(record, std::move(value));
      }
    }
    // Links: the weight is not part of any order and changes in place.
    std::vector<const LinkedEntryValue*> gone;
    // The same order as for the Values: find the links that are gone, withdraw them, and only then
    // move the new ones.
    for (const auto& old : record->links) {
      if (!FindKey(links, old->match_type, old->entry_id, kLinkEntry)) gone.push_back(old.get());
    }
    for (const LinkedEntryValue* link : gone) WithdrawLink(record, link);
    for (auto& link : links) {
      LinkedEntryValue* old = FindKey(record->links, link->match_type, link->entry_id, kLinkEntry);
      if (!old) {
        AddLink(record, std::move(link));
      } else {
        old->weight = link->weight;
      }
    }
  }

  record->kind = kind;
  // Must come after the comparison above. A title Value with `shares_title` reads its text from
  // here, so an earlier change would make the old title look like the new one and its withdrawal
  // would save the wrong text.
  record->text = title;
  // The title Value, now of the record's title, reads it from the record.
  for (const auto& value : record->values) {
    if (value->match_type != TITLE) break;  // the titles come first
    if (!value->shares_title && value->text() == record->text) {
      value->own_text.reset();
      value->shares_title = true;
    }
  }
  if (from_fragment) record->alternative_text = std::make_unique<std::string>(thread.secret_path());
  record->hidden = !visible;
  // Turns the update time into a small fraction that is added to the affinity:
  // 1,700,000,000,000,000 microseconds become 0.17. Between threads of equal affinity the more
  // recently updated one therefore has the higher value.
  record->affinity = static_cast<double>(thread.updated_usec()) / 1e16 + thread.affinity();
  // Without this data the times from an earlier update stay in place.
  if (thread.search_data().has_self_interaction()) {
    record->last_modify_usec = thread.search_data().self_interaction().last_modify_usec();
    record->last_opened_usec = thread.search_data().self_interaction().last_opened_usec();
  }
  record->version = thread.updated_usec();
  MarkShortDirty(record);
  // Done once at the end, when all withdrawals of this update have been made.
  ReleaseRetiredValues();
}

void Autocomplete::AddFragment(const proto::fragments::Fragment& fragment,
                               const std::string& source) {
  // The type is read from the id itself. Fragments of types other than the two below are ignored.
  proto::id::Type type = ID::Type(fragment.id());
  if (type == proto::id::THREAD) {
    const auto& summary = fragment.thread();
    syncer::Thread thread;
    thread.set_id(fragment.id());
    thread.mutable_inbox_record()->set_effective_title(summary.title());
    thread.set_secret_path(summary.secret_path());
    thread.set_thread_class(summary.thread_class());
    thread.set_updated_usec(fragment.updated_usec());
    thread.set_author_id(summary.author_id());
    thread.set_affinity(summary.score());
    if (summary.has_edit_secret_path()) {
      thread.mutable_edit_link_settings()->set_secret_path(summary.edit_secret_path());
    }
    // Has to come before AddThread, which reads the sources to decide whether the thread is
    // visible. The fragment's deletion gets through only this way, as the assembled thread carries
    // no deleted flag.
    SetObjectSource(fragment.id(), fragment.deleted(), source);
    AddThread(thread, true);
  } else if (type == proto::id::VANTORELLE_RECORD) {
    SetObjectSource(fragment.id(), fragment.deleted(), source);
    Lock lock(&mutex_);
    AddValue(VANTORELLE_RECORD, fragment.vantorelle_record().id(),
             fragment.vantorelle_record().name(), fragment.deleted(), std::string(), 0);
  }
}

// --- Lookups ---

namespace {

// Leaves `value` untouched when the key is missing, so callers must go by the result.
bool FindIn(const std::map<std::string, std::string>& map, const std::string& key,
            std::string* value) {
  auto it = map.find(key);
  if (it == map.end()) return false;
  *value = it->second;
  return true;
}

}  // namespace

// static
// static
bool Autocomplete::FindId(const IdsByKey& table, const std::string& key, std::string* id) {
  // The table holds pointers to ids that live in entries or thread records, so a hit is followed
  // twice and copied out while the caller holds the mutex.
  const std::string* const* found = table.Find(key);
  if (found == nullptr) return false;
  *id = **found;
  return true;
}

bool Autocomplete::GetIdForSecretPath(const std::string& secret_path, std::string* id) {
  Lock lock(&mutex_);
  return FindId(secret_paths_, secret_path, id);
}

bool Autocomplete::GetIdForChatSlug(const std::string& slug, std::string* thread_id) {
  Lock lock(&mutex_);
  return FindId(chat_slugs_, slug, thread_id);
}

bool Autocomplete::GetIdForFolderSlug(const std::string& slug, std::string* folder_id) {
  Lock lock(&mutex_);
  return FindId(folder_slugs_, slug, folder_id);
}

bool Autocomplete::GetContactIdForUserId(const std::string& user_id, std::string* contact_id) {
  Lock lock(&mutex_);
  return FindIn(index_->contact_ids_by_user_id_, user_id, contact_id);
}

bool Autocomplete::GetContactIdForThreadId(const std::string& thread_id, std::string* contact_id) {
  Lock lock(&mutex_);
  return FindIn(index_->contact_ids_by_thread_id_, thread_id, contact_id);
}

bool Autocomplete::GetCompanyMemberIdForUserId(const std::string& user_id, std::string* member_id) {
  Lock lock(&mutex_);
  return FindIn(index_->company_member_ids_by_user_id_, user_id, member_id);
}

bool Autocomplete::GetFolderIdsByRootFolderId(const std::string& root_folder_id,
                                              std::vector<std::string>* folder_ids) {
  Lock lock(&mutex_);
  auto it = index_->folder_ids_by_root_id_.find(root_folder_id);
  if (it == index_->folder_ids_by_root_id_.end()) return false;
  // Appends to what the caller already has in the vector, in the order of the set.
  folder_ids->insert(folder_ids->end(), it->second->begin(), it->second->end());
  return true;
}

bool Autocomplete::GetThreadIdsWithTables(const std::vector<std::string>& thread_ids,
                                          std::vector<std::string>* with_tables) {
  Lock lock(&mutex_);
  for (const std::string& id : thread_ids) {
    // A thread whose documents were never added has no flag and is left out, just like one without
    // a table. The order of the input is kept.
    const bool* has_table = index_->thread_has_table_.Find(id);
    if (has_table != nullptr && *has_table) with_tables->push_back(id);
  }
  return true;
}

bool Autocomplete::GetAffinity(const std::string& id, double* affinity) {
  Lock lock(&mutex_);
  // Entries are looked up before threads. Hidden ones answer as well, so an affinity can be read
  // before the user itself has arrived.
  auto entry = entries_.find(id);
  if (entry != entries_.end()) {
    *affinity = entry->second.affinity;
    return true;
  }
  const ThreadEntry* thread = threads_.Find(id);
  if (thread == nullptr) return false;
  *affinity = thread->affinity;
  return true;
}

bool Autocomplete::GetTitle(const std::string& id, std::string* title) {
  Lock lock(&mutex_);
  auto entry = entries_.find(id);
  // The alternative text wins where there is one: for a user it is the first name. A thread gives
  // its title, since its alternative text holds a secret path.
  if (entry != entries_.end()) {
    *title = entry->second.alternative_text.empty() ? entry->second.text
                                                    : entry->second.alternative_text;
    return true;
  }
  const ThreadEntry* thread = threads_.Find(id);
  if (thread == nullptr) return false;
  *title = thread->text;
  return true;
}

// --- Search and match finding ---

bool Autocomplete::IsVisible(uint32_t mask, uint32_t kind, const std::string& id) const {
  // `mask` combines the wanted kinds with option flags in one number. The options below can only
  // narrow what the kinds admit, except INCLUDE_OWN_USER, which lifts a restriction.
  if ((kind & mask) == 0) return false;
  if (!(mask & INCLUDE_OWN_USER) && id == user_id_) return false;
  // An id without a flag fails as well, so users, folders and other entries drop out when this
  // option is set.
  if (mask & ONLY_WITH_LIVE_TABLE) {
    const bool* has_table = index_->thread_has_table_.Find(id);
    if (has_table == nullptr || !*has_table) return false;
  }
  if ((mask & WORKGROUP_FLAG_FILTER) && kind != WORKGROUP) {
    auto it = index_->workgroup_non_member_.find(id);
    if (it == index_->workgroup_non_member_.end() || !it->second) return false;
  }
  return true;
}



// Goes from an entry to the threads that name it as author or editor, so that a person's name can
// find that person's documents. Links whose entry is not indexed yet are passed over. The caller
// holds the mutex.
template <typename F>
void Autocomplete::ForEachLink(const std::string& id, int32_t largest_match_type, F f) const {
  // Links are of type AUTHOR or above.
  if (largest_match_type < AUTHOR) return;
  auto linked = index_->linked_entries_.find(id);
  if (linked == index_->linked_entries_.end()) return;
  for (const LinkedEntryValue* link : linked->second.links.Sorted()) {
    if (link->match_type > largest_match_type) continue;
    auto entry = entries_.find(link->entry_id);
    if (entry == entries_.end()) continue;
    f(*link, *link->record, entry->second);
  }
}

// static
bool Autocomplete::AddThreadMatch(ThreadCandidates* local, const ThreadCandidates& previous,
                                  const ThreadEntry* thread, const Value* value, bool first,
                                  const std::string* term, const std::string* token) {
  // After the first term, only threads that every earlier term matched may go on; a new one is
  // turned away here.
  auto earlier = previous.find(thread);
  if (!first && earlier == previous.end()) return false;
  std::shared_ptr<ValueMatches>& matches = (*local)[thread];
  if (!matches) {
    // Shares the matches of the earlier terms instead of copying them, so this term is added to
    // the same object. The earlier map is discarded after the term, so the sharing does no harm.
    matches = earlier != previous.end() ? earlier->second : std::make_shared<ValueMatches>();
  }
  QueryTermMatches& matched = (*matches)[{value->match_type, &value->text()}];
  const bool taken = !matched.value;
  // The first Value of a key is the one the matches keep pointing at. The result true tells the
  // caller that this Value must now outlive the search's matches.
  if (taken) matched.value = value;
  matched.terms.push_back(term);
  matched.tokens.push_back(token);
  return taken;
}

// Works in three steps: find the records in which every term begins some word, fill a scoring
// candidate for each, then rank and append the best. One term, or several, may be answered earlier
// by SearchShortTerm or SearchWords. The mutex is held to the end because the candidates point
// into the tables.
void Autocomplete::Search(const std::string& query, proto::autocomplete::Results* results,
                          uint32_t mask, int32_t limit,
                          const proto::threads::ThreadQuery* thread_query,
                          const std::vector<int32_t>* match_types) {
  // This is an upper limit, not a list: with explicit match types every type up to the largest one
  // is searched, even if it was not named.
  int32_t largest_match_type = TITLE;
  if (thread_query && thread_query->has_child_contents_size() > 0) largest_match_type = PHRASE;
  if (match_types && !match_types->empty()) {
    largest_match_type = *std::max_element(match_types->begin(), match_types->end());
  }
  std::vector<std::string> terms;
  VisitTokens(query, [&](const std::string& term) { terms.push_back(term); });
  PrepareShortList(query, terms, limit, largest_match_type);
  Lock lock(&mutex_);

  // Entry candidates as (kind, Entry) pairs sorted by kind, then id.
  using EntryKey = std::pair<uint32_t, const Entry*>;
  auto key_less = [](const EntryKey& a, const EntryKey& b) {
    // Orders by id and not by address. The binary_search further down relies on the candidates
    // being in exactly this order.
    return a.first != b.first ? a.first < b.first : a.second->id < b.second->id;
  };
  std::vector<EntryKey> entry_candidates;
  ThreadCandidates thread_candidates;
  const int32_t term_count = static_cast<int32_t>(terms.size());
  // When the shortcut returns true it has already filled the results; otherwise the general way
  // below starts from nothing.
  if (terms.size() == 1 && limit > 0 && largest_match_type == TITLE &&
      !plain_search_for_testing_ && SearchShortTerm(query, &terms[0], mask, limit, results)) {
    return;
  }
  if (terms.size() > 1 && largest_match_type == TITLE && !plain_search_for_testing_ &&
      SearchWords(query, terms, mask, limit, results)) {
    return;
  }

  // An empty query lists everything of the wanted kinds. A query of punctuation alone is not empty
  // but has no terms, so it gets no candidates and returns without results.
  if (query.empty()) {
    uint32_t listed = mask & ~static_cast<uint32_t>(COMPANY_MEMBER);
    for (const auto& entry : entries_) {
      if (!entry.second.hidden && (entry.second.kind & listed)) {
        entry_candidates.emplace_back(entry.second.kind, &entry.second);
      }
    }
    // The map is walked in id order, so a stable sort by kind alone already gives the order of
    // key_less.
    std::stable_sort(entry_candidates.begin(), entry_candidates.end(),
                     [](const EntryKey& a, const EntryKey& b) { return a.first < b.first; });
    for (size_t n = 0; n < threads_.size(); ++n) {
      const ThreadEntry& thread = threads_.at(n);
      if (!thread.hidden && (thread.kind & listed)) {
        thread_candidates.emplace(&thread, std::make_shared<ValueMatches>());
      }
    }
  }

  // Every term narrows the candidates: a record stays while each term
  // begins one of its tokens, and visibility is tested when the first term
  // processed admits a record. The result does not depend on the order of
  // the terms (each Value's term list is put back into query order below),
  // so the term with the fewest tokens is processed first, and a later term
  // tests the few remaining candidates directly instead of walking all the
  // tokens it begins.
  std::vector<size_t> order(terms.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  bool first = true;
  // Set when every term tests the candidates directly.
  bool seeded = false;
  if (terms.size() > 1 && !plain_search_for_testing_) {
    // The counts stop at kProbeTokens, so a very common term costs no more to estimate than a
    // fairly common one. Equal estimates keep the order of the query.
    std::vector<size_t> estimate(terms.size());
    for (size_t i = 0; i < terms.size(); ++i) estimate[i] = CountTokensUpTo(terms[i], kProbeTokens);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return estimate[a] < estimate[b]; });
    // Only common terms: even the most selective one begins many tokens.
    // The records that the terms admit together are found first, without
    // their matches; the terms then test those few directly.
    if (estimate[order[0]] >= kProbeTokens) {
      std::vector<const ThreadEntry*> threads;
      // Gather may stop before it has used every term, so its records are only likely ones; the
      // direct tests below check each of them against every term.
      Gather(terms, order, mask, largest_match_type, &entry_candidates, &threads);
      // Gather leaves the entries in address order, while the rest of the search expects them by
      // id.
      std::sort(entry_candidates.begin(), entry_candidates.end(), key_less);
      for (const ThreadEntry* thread : threads) {
        thread_candidates.emplace(thread, std::make_shared<ValueMatches>());
      }
      // The candidates are now filled, so the first term below must narrow them like any other
      // instead of admitting new ones.
      first = false;
      seeded = true;
    }
  }

  // Links of a thread matched through a token of the linked entry, each
  // as a Value of the search's own that the matches point at.
  std::vector<std::unique_ptr<Value>> link_values;
  std::unique_ptr<Value> spare;
  auto add_link_match = [&](ThreadCandidates* local_threads, const ThreadEntry* thread,
                            const LinkedEntryValue& link, const Entry& entry, bool first,
                            const std::string* term, const std::string* token) {
    // One Value is filled again and again until a match takes it. Only then does it move to
    // link_values, and the next call makes a new one, so links that find no candidate cost no
    // allocation.
    if (!spare) spare = std::make_unique<Value>();
    spare->match_type = link.match_type;
    spare->set_text(entry.text);
    spare->weight = link.weight;
    spare->token_count = entry.token_count;
    if (AddThreadMatch(local_threads, thread_candidates, thread, spare.get(), first, term,
                       token)) {
      link_values.push_back(std::move(spare));
    }
  };

  for (size_t position : order) {
    const std::string& term = terms[position];
    std::vector<EntryKey> local;
    ThreadCandidates local_threads;
    // Testing a few candidates through their own words is cheaper than walking all the words a
    // common term begins. The first term cannot be tested this way unless Gather supplied the
    // candidates.
    bool direct = seeded || (!first && !plain_search_for_testing_ &&
                             entry_candidates.size() + thread_candidates.size() <=
                                 kDirectCandidates);
    if (direct) {
      const auto& by_id = index_->tokens_by_id_;
      for (const EntryKey& key : entry_candidates) {
        const std::string& id = key.second->id;
        // The table by id is ordered by text within an id, so the probe (id, term) lands on the
        // first word that can begin with the term.
        for (auto it = by_id.lower_bound(Token{0, &id, term});
             it != by_id.end() && *it->id == id && StartsWith(it->text, term); ++it) {
          if (it->kind == key.first && IsVisible(mask, it->kind, id)) {
            local.push_back(key);
            // One word is enough for an entry. The loop over a thread's words has no such break,
            // because each matched word is recorded for the scoring.
            break;
          }
        }
      }
      for (const auto& candidate : thread_candidates) {
        const ThreadEntry* thread = candidate.first;
        for (const auto& v : thread->values) {
          const Value* value = v.get();
          if (value->match_type > largest_match_type) continue;
          if (!value->linked) continue;
          const auto& texts = value->token_texts;
          // The texts of a Value are in text order, so the words that begin with the term are
          // neighbours.
          for (auto it = LowerBoundText(texts, term);
               it != texts.end() && StartsWith((*it)->first, term); ++it) {
            AddThreadMatch(&local_threads, thread_candidates, thread, value, false, &term,
                           &(*it)->first);
          }
        }
        if (largest_match_type < AUTHOR) continue;
        for (const auto& l : thread->links) {
          const LinkedEntryValue& link = *l;
          if (link.match_type > largest_match_type) continue;
          auto entry = entries_.find(link.entry_id);
          if (entry == entries_.end()) continue;
          for (auto it = by_id.lower_bound(Token{0, &link.entry_id, term});
               it != by_id.end() && *it->id == link.entry_id && StartsWith(it->text, term);
               ++it) {
            add_link_match(&local_threads, thread, link, entry->second, false, &term, &it->text);
          }
        }
      }
    } else {
      const auto& by_text = index_->tokens_by_text_;
      // The empty id sorts before every other, so the probe comes before all tokens of the same
      // text.
      for (auto it = by_text.lower_bound(Token{0, &EmptyText(), term});
           it != by_text.end() && StartsWith(it->text, term); ++it) {
        // Threads linked to the token's entry (author, editors).
        ForEachLink(*it->id, largest_match_type,
                    [&](const LinkedEntryValue& link, const ThreadEntry& thread,
                        const Entry& entry) {
                      // Later terms skip this test: AddThreadMatch admits only threads from the
                      // previous round, and those passed it already.
                      if (first && !IsVisible(mask, thread.kind, thread.id)) return;
                      add_link_match(&local_threads, &thread, link, entry, first, &term,
                                     &it->text);
                    });
        // The entry itself.
        if (!IsVisible(mask, it->kind, *it->id)) continue;
        EntryKey key(it->kind, it->entry);
        if (first ||
            std::binary_search(entry_candidates.begin(), entry_candidates.end(), key, key_less)) {
          local.push_back(key);
        }
      }
      const auto& thread_tokens = index_->thread_tokens_;
      // The probe has no Value, which ThreadTokenLess places before all tokens of the same text.
      for (auto it = thread_tokens.lower_bound(ThreadToken{nullptr, &term});
           it != thread_tokens.end() && StartsWith(*it->text, term); ++it) {
        if (it->match_type > largest_match_type) continue;
        const ThreadEntry* thread = it->value->record;
        if (first && !IsVisible(mask, thread->kind, thread->id)) continue;
        AddThreadMatch(&local_threads, thread_candidates, thread, it->value, first, &term,
                       it->text);
      }
      // An entry is added once for each of its words that the term begins, so duplicates are
      // removed. The order is needed by the binary_search of the next term; the direct way keeps
      // the order it was given.
      std::sort(local.begin(), local.end(), key_less);
      local.erase(std::unique(local.begin(), local.end()), local.end());
    }
    // The survivors of this term become the candidates of the next. If nothing is left, the
    // remaining terms find nothing either.
    entry_candidates.swap(local);
    thread_candidates.swap(local_threads);
    first = false;
  }
  // Each Value's terms in query order (the terms are elements of `terms`,
  // so their addresses follow the query).
  if (order.size() > 1) {
    for (auto& candidate : thread_candidates) {
      for (auto& matched : *candidate.second) {
        std::stable_sort(matched.second.terms.begin(), matched.second.terms.end(),
                         std::less<const std::string*>());
      }
    }
  }

  std::vector<Candidate> candidates;
  candidates.reserve(entry_candidates.size() + thread_candidates.size());

  for (const EntryKey& key : entry_candidates) {
    candidates.emplace_back();
    FillEntryCandidate(key.first, *key.second, user_id_, &candidates.back());
  }

  // Read once, so that all threads are scored against the same moment.
  const int64_t now = thread_candidates.empty() ? 0 : search_clock_.Now();
  std::vector<const std::string*> tokens;
  for (const auto& thread_candidate : thread_candidates) {
    candidates.emplace_back();
    FillThreadCandidate(*thread_candidate.first, *thread_candidate.second, term_count, now,
                        &tokens, &candidates.back());
  }

  const std::string normalized_query = NormalizeString(query);
  // A limit of zero or less means no limit: with 50 candidates, a limit of 10 keeps 10 and a limit
  // of 0 keeps all 50.
  size_t kept = candidates.size();
  if (limit > 0 && static_cast<size_t>(limit) < kept) kept = static_cast<size_t>(limit);
  if (kept == 0) return;
  // RankTop is used only when some candidates will be dropped; when all are kept there is no
  // smaller part to pick out.
  if (kept < candidates.size() && !plain_search_for_testing_) {
    RankTop(normalized_query, kept, &candidates);
  } else {
    RankAll(normalized_query, kept, &candidates);
  }

  AppendGroup(&candidates, kept, results);
}

// Collects the threads with a title word that begins with the term, each once and in address
// order. Gather intersects two such lists, which requires that order.
void Autocomplete::TitleThreads(const std::string& term,
                                std::vector<const ThreadEntry*>* threads) {
  threads->clear();
  size_t texts = 0;
  auto& postings = index_->thread_texts_;
  for (auto it = postings.lower_bound(term);
       it != postings.end() && StartsWith(it->first, term); ++it, ++texts) {
    const std::vector<const ThreadEntry*>& posting = it->second.threads.Sorted();
    threads->insert(threads->end(), posting.begin(), posting.end());
  }
  // One posting is in order already; only several joined together have to be sorted.
  if (texts > 1) std::sort(threads->begin(), threads->end());
  // A title such as "car carpet" is in the postings of both words, so the term "car" finds its
  // thread twice.
  threads->erase(std::unique(threads->begin(), threads->end()), threads->end());
}

// Finds the records that several common terms have in common, without noting which words matched.
// Entries are narrowed by marks written into the records, and so are threads, except where title
// postings can be intersected instead. It ends early once few records remain, so the caller must
// test every term again.
void Autocomplete::Gather(const std::vector<std::string>& terms, const std::vector<size_t>& order,
                          uint32_t mask, int32_t largest_match_type,
                          std::vector<std::pair<uint32_t, const Entry*>>* entries,
                          std::vector<const ThreadEntry*>* threads) {
  // Titles are the only thread texts at the default largest match type;
  // their postings are complete but while a bulk build runs.
  const bool by_postings = largest_match_type == TITLE && !bulk_;
  std::vector<const ThreadEntry*> found, both;
  uint64_t previous = 0;
  for (size_t pass = 0; pass < order.size(); ++pass) {
    const std::string& term = terms[order[pass]];
    // A fresh number for each pass, shared by all calls on this object, so nothing has to be reset
    // between searches.
    const uint64_t mark = ++gather_mark_;
    entries->clear();
    // With postings, `threads` still holds the result of the previous pass, which is needed for
    // the intersection below.
    if (!by_postings) threads->clear();
    // A record found by this term stays when the previous pass found it
    // too (marks only grow, so older passes' marks never match).
    auto stays = [&](uint64_t record_mark) {
      // An entry may be reached a second time in one pass through another of its words. By then it
      // carries this pass's mark and no longer the previous one, so both have to be accepted.
      return pass == 0 || record_mark == previous || record_mark == mark;
    };
    auto add_thread = [&](const ThreadEntry* thread) {
      // A thread already marked in this pass is in the list, so it is not added again.
      if (thread->gather_mark == mark || !stays(thread->gather_mark)) return;
      if (!IsVisible(mask, thread->kind, thread->id)) return;
      thread->gather_mark = mark;
      threads->push_back(thread);
    };
    const auto& by_text = index_->tokens_by_text_;
    for (auto it = by_text.lower_bound(Token{0, &EmptyText(), term});
         it != by_text.end() && StartsWith(it->text, term); ++it) {
      // At the TITLE limit ForEachLink returns at once, so with postings the threads come from the
      // intersection alone.
      ForEachLink(*it->id, largest_match_type,
                  [&](const LinkedEntryValue&, const ThreadEntry& thread, const Entry&) {
                    add_thread(&thread);
                  });
      const Entry* entry = it->entry;
      if (!stays(entry->gather_mark) || !IsVisible(mask, it->kind, *it->id)) continue;
      entry->gather_mark = mark;
      entries->emplace_back(it->kind, entry);
    }
    if (by_postings) {
      TitleThreads(term, &found);
      if (pass == 0) {
        threads->swap(found);
      } else {
        // Both inputs must be sorted the same way; TitleThreads delivers address order and an
        // intersection keeps it.
        both.clear();
        std::set_intersection(threads->begin(), threads->end(), found.begin(), found.end(),
                              std::back_inserter(both));
        threads->swap(both);
      }
    } else {
      const auto& thread_tokens = index_->thread_tokens_;
      for (auto it = thread_tokens.lower_bound(ThreadToken{nullptr, &term});
           it != thread_tokens.end() && StartsWith(*it->text, term); ++it) {
        if (it->match_type <= largest_match_type) add_thread(it->value->record);
      }
    }
    // An entry comes once for each of its tokens the term begins.
    std::sort(entries->begin(), entries->end());
    entries->erase(std::unique(entries->begin(), entries->end()), entries->end());
    previous = mark;
    // Testing this few records one by one costs less than another pass over a common term.
    if (entries->size() + threads->size() <= kDirectCandidates) break;
  }
  if (by_postings) {
    // The postings know nothing of the mask, so visibility is tested here, once for each thread
    // that is left rather than for each one found.
    threads->erase(std::remove_if(threads->begin(), threads->end(),
                                  [&](const ThreadEntry* thread) {
                                    return !IsVisible(mask, thread->kind, thread->id);
                                  }),
                   threads->end());
  }
}

// Counts the words that begin with the term in both tables, up to `cap`; a result equal to `cap`
// means "at least that many". Mask and match type are ignored, since the number serves only to
// compare terms.
size_t Autocomplete::CountTokensUpTo(const std::string& term, size_t cap) const {
  size_t count = 0;
  const auto& by_text = index_->tokens_by_text_;
  for (auto it = by_text.lower_bound(Token{0, &EmptyText(), term});
       count < cap && it != by_text.end() && StartsWith(it->text, term); ++it) {
    ++count;
  }
  const auto& thread_tokens = index_->thread_tokens_;
  for (auto it = thread_tokens.lower_bound(ThreadToken{nullptr, &term});
       count < cap && it != thread_tokens.end() && StartsWith(*it->text, term); ++it) {
    ++count;
  }
  return count;
}

// Reports the words of `text` that are a whole word of some visible entry. Unlike Search it asks
// for equality, so "car" does not match an entry named "carpet", and threads are not looked at.
void Autocomplete::FindMatches(const std::string& text,
                               proto::handlers::AutocompleteFindMatches_Response* output,
                               uint32_t mask) {
  if (text.empty()) return;
  Lock lock(&mutex_);
  const auto& by_text = index_->tokens_by_text_;
  VisitTokens(text, [&](const std::string& token) {
    for (auto it = by_text.lower_bound(Token{0, &EmptyText(), token});
         it != by_text.end() && it->text == token; ++it) {
      if (IsVisible(mask, it->kind, *it->id)) {
        output->add_matches(token);
        // One visible entry is enough for a word. A word that stands twice in `text` is still
        // reported twice, as each occurrence is handled on its own.
        break;
      }
    }
  });
}

}  // namespace syncer
