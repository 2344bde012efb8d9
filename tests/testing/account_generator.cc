/*
 * Builds a made-up account as one payload, from a seed and a set of sizes, with random but
 * repeatable content. Fill drives the work: it makes the people, plans the threads so that
 * messages and sections add up to the requested totals, writes the threads out, and then adds
 * folders, configurations, a company and links that refer to them by id. The steps share one
 * random stream, one id counter and one sequence counter, so adding, removing or reordering a draw
 * changes what is generated after it. people_[0] is the signed-in user throughout, and counts_
 * records what was really made.
 */
#include "tests/testing/account_generator.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <numeric>
#include <set>

#include "syncer/core/base/id.h"

namespace syncer {
namespace testing {
namespace {

// The account's reference time: 2026-12-01 00:00:00 UTC. Generated times lie
// in the three years before it.
constexpr int64_t kNowUsec = 1796083200LL * 1000000;
// Three years of 365 days, 94,608,000 seconds, in microseconds. The leading LL keeps the whole
// product in 64 bits.
constexpr int64_t kThreeYearsUsec = 3LL * 365 * 24 * 3600 * 1000000;
// Sequences start where a long-lived account's would.
constexpr int64_t kFirstSequence = 1000000;
// PartChecksum draws again rather than hand out this value.
constexpr uint64_t kResyncMarker = 666;
// The 8 random letters of a server id give 52^8 values.
constexpr uint64_t kIdSpace = 53459728531456ULL;

// Steps the state by a fixed odd constant and returns a mixed copy of it. It serves only to spread
// one seed over the four words of Random: its outputs for successive states differ, so even seed 0
// cannot give the all-zero state in which that generator would be stuck.
uint64_t SplitMix64(uint64_t* state) {
  uint64_t z = (*state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// k must lie between 1 and 63, because shifting a 64-bit value by 64 is undefined. The callers
// pass 7 and 45.
uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// The list's length is deduced from the array, so there is no count to keep in step. Adding an
// entry changes which one a given draw selects, and with it the generated text.
template <size_t N>
const char* Pick(Random* random, const char* const (&list)[N]) {
  return list[random->Uniform(N)];
}

// A name part and its ASCII form for e-mail addresses.
struct NamePart {
  const char* text;
  // Lower case and without punctuation, so that it can go into an address as it is: "O'Brien"
  // becomes "obrien".
  const char* ascii;
};

// The reference points into a static table and so outlives the call.
template <size_t N>
const NamePart& PickPart(Random* random, const NamePart (&list)[N]) {
  return list[random->Uniform(N)];
}

// A new entry must carry its ASCII form, as both PersonName and Transliterate build address
// handles from it.
const NamePart kFirstNames[] = {
    {"James", "james"},       {"Mary", "mary"},
    {"Robert", "robert"},     {"Patricia", "patricia"},
    {"John", "john"},         {"Jennifer", "jennifer"},
    {"Michael", "michael"},   {"Linda", "linda"},
    {"David", "david"},       {"Elizabeth", "elizabeth"},
    {"William", "william"},   {"Barbara", "barbara"},
    {"Richard", "richard"},   {"Susan", "susan"},
    {"Joseph", "joseph"},     {"Jessica", "jessica"},
    {"Thomas", "thomas"},     {"Sarah", "sarah"},
    {"Daniel", "daniel"},     {"Karen", "karen"},
    {"Matthew", "matthew"},   {"Emily", "emily"},
    {"Anthony", "anthony"},   {"Olivia", "olivia"},
    {"Kevin", "kevin"},       {"Priya", "priya"},
    {"Arjun", "arjun"},       {"Wei", "wei"},
    {"Mei", "mei"},           {"Hiroshi", "hiroshi"},
    {"Yuki", "yuki"},         {"Fatima", "fatima"},
    {"Omar", "omar"},         {"Aisha", "aisha"},
    {"Lucas", "lucas"},       {"Sofia", "sofia"},
    {"Noah", "noah"},         {"Emma", "emma"},
    {"Liam", "liam"},         {"Ava", "ava"},
    {"Ethan", "ethan"},       {"Mia", "mia"},
    {"Samuel", "samuel"},     {"Grace", "grace"},
    {"Benjamin", "benjamin"}, {"Chloe", "chloe"},
    {"Alex", "alex"},         {"Jordan", "jordan"},
};
const NamePart kAccentedFirstNames[] = {
    {"José", "jose"},         {"Zoë", "zoe"},
    {"Renée", "renee"},       {"Søren", "soren"},
    {"Björn", "bjorn"},       {"Łukasz", "lukasz"},
    {"François", "francois"}, {"Małgorzata", "malgorzata"},
    {"Jürgen", "jurgen"},     {"Çağla", "cagla"},
    {"Inês", "ines"},         {"Núria", "nuria"},
    {"Chloé", "chloe"},       {"Mónica", "monica"},
    {"Åsa", "asa"},
};
const NamePart kLastNames[] = {
    {"Smith", "smith"},
    {"Johnson", "johnson"},
    {"Williams", "williams"},
    {"Brown", "brown"},
    {"Jones", "jones"},
    {"Garcia", "garcia"},
    {"Miller", "miller"},
    {"Davis", "davis"},
    {"Rodriguez", "rodriguez"},
    {"Martinez", "martinez"},
    {"Hernandez", "hernandez"},
    {"Lopez", "lopez"},
    {"Wilson", "wilson"},
    {"Anderson", "anderson"},
    {"Taylor", "taylor"},
    {"Thomas", "thomas"},
    {"Moore", "moore"},
    {"Jackson", "jackson"},
    {"Martin", "martin"},
    {"Lee", "lee"},
    {"Thompson", "thompson"},
    {"White", "white"},
    {"Harris", "harris"},
    {"Clark", "clark"},
    {"Lewis", "lewis"},
    {"Patel", "patel"},
    {"Shah", "shah"},
    {"Kim", "kim"},
    {"Nguyen", "nguyen"},
    {"Chen", "chen"},
    {"Wang", "wang"},
    {"Tanaka", "tanaka"},
    {"Suzuki", "suzuki"},
    {"Khan", "khan"},
    {"Ali", "ali"},
    {"Silva", "silva"},
    {"Rossi", "rossi"},
    {"Schmidt", "schmidt"},
    {"Fischer", "fischer"},
    {"Novak", "novak"},
    {"Kowalski", "kowalski"},
    {"Cohen", "cohen"},
    {"O'Brien", "obrien"},
    {"Murphy", "murphy"},
    {"Walker", "walker"},
    {"Young", "young"},
    {"King", "king"},
    {"Wright", "wright"},
};
// Some of these share an ASCII form with the plain table, as "García" does with "Garcia", so
// different names can lead to the same handle.
const NamePart kAccentedLastNames[] = {
    {"Müller", "muller"},       {"García", "garcia"}, {"Dvořák", "dvorak"},
    {"Nørgaard", "norgaard"},   {"Łęcki", "lecki"},   {"Özdemir", "ozdemir"},
    {"Gonçalves", "goncalves"}, {"Pérez", "perez"},   {"Sánchez", "sanchez"},
    {"Lefèvre", "lefevre"},     {"Šimić", "simic"},   {"Ångström", "angstrom"},
};
// CJK names are written family name first, without a space.
const NamePart kCjkFamilyNames[] = {
    {"王", "wang"},   {"李", "li"},       {"张", "zhang"}, {"刘", "liu"},  {"陈", "chen"},
    {"佐藤", "sato"}, {"鈴木", "suzuki"}, {"김", "kim"},   {"박", "park"},
};
// Transliterate tries these only past the start of a name, since they are glued to the family name
// before them.
const NamePart kCjkGivenNames[] = {
    {"伟", "wei"},      {"娜", "na"},     {"敏", "min"},      {"静", "jing"},
    {"花子", "hanako"}, {"太郎", "taro"}, {"민준", "minjun"}, {"서연", "seoyeon"},
};
// No name table holds these, so an emoji at the end of a name leaves nothing in the e-mail handle.
const char* const kEmoji[] = {"🌟", "🚀", "🎉", "☕", "🌈", "🐙"};
// The domain picked for the signed-in user's address also becomes the company's domain.
const char* const kDomains[] = {"example.com", "acme.io",      "globex.net",   "initech.com",
                                "hooli.xyz",   "umbrella.org", "mail.example", "contoso.dev"};

// The multi-byte entries make byte length and character count differ: "日本語" has three characters
// but takes nine bytes of the budget in Text.
const char* const kWords[] = {
    "the",      "a",       "we",       "should",    "can",      "will",        "team",
    "plan",     "review",  "update",   "launch",    "design",   "customer",    "feedback",
    "meeting",  "notes",   "next",     "week",      "today",    "tomorrow",    "draft",
    "budget",   "numbers", "looks",    "good",      "great",    "thanks",      "please",
    "check",    "this",    "that",     "with",      "for",      "and",         "or",
    "about",    "from",    "into",     "after",     "before",   "agenda",      "goals",
    "project",  "roadmap", "sprint",   "release",   "bug",      "fix",         "test",
    "data",     "report",  "sales",    "marketing", "product",  "engineering", "hiring",
    "offsite",  "quarter", "metrics",  "growth",    "revenue",  "pipeline",    "onboarding",
    "doc",      "link",    "comments", "approve",   "ship",     "blocked",     "waiting",
    "on",       "is",      "are",      "was",       "it",       "our",         "their",
    "new",      "old",     "first",    "last",      "final",    "version",     "changes",
    "summary",  "action",  "items",    "owner",     "deadline", "Friday",      "Monday",
    "priority", "high",    "low",      "risk",      "scope",    "timeline",    "estimate",
    "café",     "naïve",   "résumé",   "Übersicht", "données",  "façade",      "jalapeño",
    "日本語",   "会议",    "—",        "✓",         "👍",        "🚀",           "€120",
};
// Some entries contain a space, so a title can show more words than were picked. The top row of a
// spreadsheet draws from this list too.
const char* const kTitleWords[] = {
    "Q1",       "Q2",         "Q3",          "Q4",        "Planning",   "Roadmap",   "Retro",
    "Offsite",  "Launch",     "Checklist",   "Budget",    "Hiring",     "Interview", "Notes",
    "Design",   "Review",     "Spec",        "Proposal",  "Sales",      "Pipeline",  "Marketing",
    "Campaign", "Onboarding", "Guide",       "Weekly",    "Sync",       "1:1",       "Standup",
    "Research", "Summary",    "Customer",    "Feedback",  "Product",    "Strategy",  "Engineering",
    "Metrics",  "Release",    "Plan",        "Incident",  "Postmortem", "OKRs",      "Tracker",
    "Board",    "Agenda",     "Brainstorm",  "Ideas",     "Partner",    "Contract",  "Überblick",
    "Réunion",  "企画書",     "Presupuesto", "Café menu", "🚀 Launch",
};
// Used for the first column of a spreadsheet, below its top row.
const char* const kCellWords[] = {"Open",  "Done", "In progress", "Blocked", "Yes", "No", "N/A",
                                  "Alice", "Bob",  "€",           "TBD",     "✓",   "高", "Medio"};

// Bytes of the first `bytes` of `text` that end on a UTF-8 character
// boundary.
size_t Utf8Prefix(const std::string& text, size_t bytes) {
  // Besides answering the easy case, this keeps the index in the loop below inside the string.
  if (bytes >= text.size()) return text.size();
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  // For "café", five bytes long, a limit of 4 lands on the second byte of "é" and steps back to 3.
  // When the first character is wider than the limit the result is 0.
  return bytes;
}

// Server copies arrive by the checksum path unless a flow says otherwise;
// kinds without a source field (element configurations) keep none.
template <typename T>
auto SetSource(T* object, int) -> decltype(object->set_source(syncer::Source::CHECKSUM)) {
  // The return type above names this same call, so the overload exists only for types that have
  // set_source.
  object->set_source(syncer::Source::CHECKSUM);
}
// The fallback. The caller passes the int 0, which fits the other overload exactly and this one
// only after a conversion to long, so this one is chosen just where the other does not compile for
// T.
template <typename T>
void SetSource(T*, long) {}

// Sets the fields shared by the generated objects. Callers pass NewId, NextSequence and
// PartChecksum as arguments, whose order of evaluation C++ leaves open; each of the three advances
// a different piece of state, so the result is the same in whichever order they run.
template <typename T>
void SetCommon(T* object, const std::string& id, const std::string& root_id, int64_t sequence,
               uint64_t part_checksum) {
  object->set_id(id);
  object->set_sequence(sequence);
  // Sections and cells pass an empty root and keep the field unset.
  if (!root_id.empty()) object->set_root_id(root_id);
  object->set_part_checksum(part_checksum);
  object->set_modality(0);
  SetSource(object, 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Random

Random::Random(uint64_t seed) {
  // A local copy, since each SplitMix64 call advances it. The four words are therefore four
  // successive outputs for the one seed.
  uint64_t state = seed;
  for (uint64_t& word : s_) word = SplitMix64(&state);
}

// One step of the xoshiro256** generator. It uses only 64-bit unsigned arithmetic, which wraps the
// same way on every platform, so a seed gives the same stream everywhere.
uint64_t Random::Next() {
  const uint64_t result = Rotl(s_[1] * 5, 7) * 9;
  // Taken before the state changes, because s_[1] is overwritten below and the later step needs
  // its old value.
  const uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = Rotl(s_[3], 45);
  return result;
}

// Gives a value from 0 to n - 1 by scaling the draw: with n = 6, a draw of 2^63, half of the
// range, gives 3. For n = 0 it returns 0 and leaves the stream where it was.
uint64_t Random::Uniform(uint64_t n) {
  if (n == 0) return 0;
  // Multiply-shift: unbiased enough for test data and the same everywhere.
  return static_cast<uint64_t>((static_cast<unsigned __int128>(Next()) * n) >> 64);
}

// Both ends are included: Range(2, 6) adds Uniform(5), that is 0 to 4, to 2. Equal or reversed
// bounds return lo without a draw.
int64_t Random::Range(int64_t lo, int64_t hi) {
  if (hi <= lo) return lo;
  return lo + static_cast<int64_t>(Uniform(static_cast<uint64_t>(hi - lo) + 1));
}

// Uniform(100) runs from 0 to 99, so 0 is never true and 100 always is. A draw is made in either
// case, so the rate itself does not change how far this call moves the stream.
bool Random::Percent(int percent) { return static_cast<int>(Uniform(100)) < percent; }

// Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53. The result is at
// least 0 and always below 1.
double Random::Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }

// Squaring the unit value favours low indexes: with n = 100, a draw of 0.5 gives 25, so about half
// of all picks fall in the first quarter.
uint64_t Random::Skewed(uint64_t n) {
  const double u = Unit();
  const uint64_t v = static_cast<uint64_t>(u * u * static_cast<double>(n));
  // Covers n = 0, and a product that rounds up to n in floating point.
  return v < n ? v : (n == 0 ? 0 : n - 1);
}

// ---------------------------------------------------------------------------
// AccountSize

AccountSize AccountSize::Small() {
  AccountSize size;
  size.threads = 6;
  // 6 * 34 / 100 truncates to 2, giving two chats and four documents.
  size.chat_percent = 34;
  size.messages = 20;
  // Text sections only. The sections of spreadsheets come on top of this number.
  size.sections = 12;
  size.spreadsheets = 1;
  size.spreadsheet_rows = 3;
  size.spreadsheet_cols = 3;
  size.min_members_per_thread = 1;
  size.max_members_per_thread = 3;
  size.like_percent = 20;
  size.file_percent = 10;
  size.users = 5;
  size.contacts = 3;
  size.folders = 4;
  size.element_configs = 2;
  return size;
}

AccountSize AccountSize::Medium() {
  AccountSize size;
  size.threads = 300;
  // Of 300 threads, 90 are chats and 210 are documents.
  size.chat_percent = 30;
  size.messages = 1500;
  size.sections = 900;
  // Each of these costs 54 objects at 8 by 5: one body, 8 rows, 5 columns and 40 cells.
  size.spreadsheets = 10;
  size.spreadsheet_rows = 8;
  size.spreadsheet_cols = 5;
  size.min_members_per_thread = 1;
  size.max_members_per_thread = 6;
  size.like_percent = 15;
  size.file_percent = 8;
  size.users = 60;
  size.contacts = 40;
  size.folders = 12;
  size.element_configs = 5;
  size.starred = 3;
  size.company_members = 12;
  size.workgroups = 2;
  size.links = true;
  return size;
}

AccountSize AccountSize::SyncPayload() {
  AccountSize size;
  size.threads = 1000;
  // With no chats, each thread is planned as a document and can hold sections.
  size.chat_percent = 0;
  size.messages = 5000;
  size.sections = 2000;
  // No memberships are made. MakeThread then takes the signed-in user as the author and picks
  // later writers from the whole pool of people.
  size.min_members_per_thread = 0;
  size.max_members_per_thread = 0;
  size.like_percent = 10;
  size.file_percent = 5;
  // Threads and sections still carry their document ids; only the Document objects are left out.
  size.include_documents = false;
  return size;
}

// Scales the main counts of Medium by one factor to come near n objects. Percentages, members per
// thread, grid size, starred threads and the company's sizes keep their Medium values, so these
// parts do not shrink for a small n.
AccountSize AccountSize::ForObjectCount(size_t n) {
  const AccountSize medium = Medium();
  const double f = static_cast<double>(n) / static_cast<double>(medium.ApproxObjectCount());
  // Rounds to the nearest whole number, but keeps at least one of whatever Medium has: 5 at a
  // factor of 0.01 gives 0.55 and is raised to 1. A count of zero stays zero.
  auto scale = [f](int count) {
    if (count == 0) return 0;
    const double scaled = count * f + 0.5;
    return scaled < 1 ? 1 : static_cast<int>(scaled);
  };
  AccountSize size = medium;
  size.threads = scale(medium.threads);
  size.messages = scale(medium.messages);
  size.sections = scale(medium.sections);
  // Without the minimum of one, so a small account can have none: 10 at a factor of 0.04 gives 0.9
  // after rounding is added, which truncates to 0. A single one would add 54 objects.
  size.spreadsheets = static_cast<int>(medium.spreadsheets * f + 0.5);
  size.users = scale(medium.users);
  size.contacts = scale(medium.contacts);
  size.folders = scale(medium.folders);
  size.element_configs = scale(medium.element_configs);
  return size;
}

// An estimate made without generating anything. Memberships and filed threads depend on chance and
// enter with their average. The formulas mirror the Make methods and have to change together with
// them.
size_t AccountSize::ApproxObjectCount() const {
  // Truncates the share of chats in the same way as Fill, so both arrive at the same number of
  // documents.
  const size_t documents =
      static_cast<size_t>(threads) - static_cast<size_t>(threads) * chat_percent / 100;
  // Contacts are capped as in MakeUsers, at the users other than the signed-in one. An element
  // configuration counts twice, for itself and for its parcel.
  size_t total = static_cast<size_t>(threads) + static_cast<size_t>(messages) +
                 static_cast<size_t>(sections) + static_cast<size_t>(users) +
                 static_cast<size_t>(std::min(contacts, std::max(users - 1, 0))) +
                 static_cast<size_t>(element_configs) * 2;
  if (include_documents) total += documents;
  // Spreadsheets live in documents, so an account of chats alone gets none. Each is a body, its
  // rows, its columns and a cell for every pair of them.
  if (documents > 0) {
    total += static_cast<size_t>(spreadsheets) *
             (1 + spreadsheet_rows + spreadsheet_cols +
              static_cast<size_t>(spreadsheet_rows) * spreadsheet_cols);
  }
  // The mean of the two bounds: 300 threads with 1 to 6 members give 300 * 7 / 2 = 1050.
  total += static_cast<size_t>(threads) * (min_members_per_thread + max_members_per_thread) / 2;
  if (folders > 0) {
    // A member per folder, and about 60% of the threads filed in one.
    total += static_cast<size_t>(folders) * 2 + static_cast<size_t>(threads) * 6 / 10;
  }
  // The personal, starred and sidebar folders with their members, and the
  // entries.
  if (starred > 0) total += 6 + static_cast<size_t>(std::min(starred, threads));
  if (company_members > 0) {
    // The company, its members with the signed-in user, one invitation, two
    // CRM records and per workgroup its folder, the folder's member and three
    // members.
    const size_t members =
        static_cast<size_t>(std::min(company_members, users > 0 ? users - 1 : 19));
    total += 1 + members + 1 + 2 + static_cast<size_t>(workgroups) * 6;
  }
  if (links && users > 1 && threads > 0) ++total;  // the access request
  return total;
}

// Adds up what was made, cells and parcels included, where ApproxObjectCount only predicts it.
size_t AccountCounts::total() const {
  return threads + documents + sections + cell_sections + messages + thread_members + users +
         contacts + folders + folder_members + folder_objects + element_configs + parcels +
         companies + company_members + invited_company_members + workgroups + workgroup_members +
         user_requests + vantorelle_records;
}

// ---------------------------------------------------------------------------
// AccountGenerator

struct AccountGenerator::ThreadPlan {
  // Assigned while planning, so that the sections, messages and folder entries can refer to the
  // thread before its own fields are filled.
  std::string id;
  std::string document_id;  // empty for chats
  std::string title;
  // Fill changes this for chats only.
  proto::threads::ThreadEnum::Class thread_class = proto::threads::ThreadEnum::DOCUMENT;
  // Includes the opening message that records the thread's creation, so a plan with 1 has no
  // written text.
  int messages = 0;
  int sections = 0;
  // Numbered from 0 within each document, not across the account.
  std::vector<int> spreadsheets;  // indexes of spreadsheets in this document
  std::vector<size_t> members;    // indexes into people_; [0] is the author
  // The start of the thread's clock; sections and then messages move forward from here.
  int64_t created_usec = 0;
};

AccountGenerator::AccountGenerator(uint64_t seed) : random_(seed), now_usec_(kNowUsec) {
  id_counter_ = 0;
  // One draw shifts where the ids begin, so that different seeds lead to different ids although
  // the counter starts at 0 for each generator.
  id_offset_ = random_.Uniform(kIdSpace);
}

// Returns an 11-character id with eight letters that encode the counter and one character for the
// kind. All kinds share the counter, so two ids from one generator differ in their letters and not
// just in the kind, until 52^8 ids have been used.
std::string AccountGenerator::NewId(proto::id::Type kind) {
  // An affine map with a multiplier prime to 52^8 is a bijection on the id
  // space, so consecutive counters give distinct, scattered letters.
  static constexpr uint64_t kMultiplier = 0x2545F4914F6CDD1DULL % kIdSpace;
  // 52 is 2 * 2 * 13, so a multiplier that is odd and not divisible by 13 shares no factor with
  // 52^8. Otherwise different counters could map to the same letters.
  static_assert(kMultiplier % 2 != 0 && kMultiplier % 13 != 0, "multiplier must be prime to 52");
  // The product can pass 64 bits once the counter is large. Wrapping there, before the remainder
  // is taken, would break the one-to-one mapping, hence the 128-bit type.
  uint64_t v = static_cast<uint64_t>(
      (static_cast<unsigned __int128>(id_counter_++) * kMultiplier + id_offset_) % kIdSpace);
  char letters[8];
  for (char& c : letters) {
    // Base-52 digits, lowest first: 0 to 25 give 'a' to 'z' and 26 to 51 give 'A' to 'Z', so 27 is
    // 'B'.
    const uint64_t digit = v % 52;
    v /= 52;
    c = digit < 26 ? static_cast<char>('a' + digit) : static_cast<char>('A' + (digit - 26));
  }
  // The letters fill places 0 to 2 and 6 to 10, and the kind goes to place 4. Places 3 and 5 keep
  // the 'A' from this line: letters abcdefgh give "abcA", the kind, then "Adefgh".
  std::string id(11, 'A');
  id[0] = letters[0];
  id[1] = letters[1];
  id[2] = letters[2];
  id[4] = ID::CharFromType(kind);
  for (int i = 0; i < 5; ++i) id[6 + i] = letters[3 + i];
  return id;
}

// Rises by one with every call, whatever the kind of object, so something made later has a higher
// sequence.
int64_t AccountGenerator::NextSequence() { return kFirstSequence + ++sequence_; }

uint64_t AccountGenerator::PartChecksum() {
  uint64_t checksum;
  // Repeats until the value is neither 0 nor the resync marker. A second round is very rare, but
  // it would use up another draw.
  do {
    checksum = random_.Next();
  } while (checksum == 0 || checksum == kResyncMarker);
  return checksum;
}

int64_t AccountGenerator::PastUsec() {
  // Uniform stays below its bound, so the result is later than three years before the reference
  // time and at most equal to that time.
  return now_usec_ - static_cast<int64_t>(random_.Uniform(kThreeYearsUsec));
}

std::string AccountGenerator::Position(int index) {
  // Fixed-width base-26 text: positions sort as their indexes.
  std::string position(5, 'a');
  // Index 0 becomes 1 and gives "aaaab"; index 25 becomes 26 and gives "aaaba". Five letters are
  // enough for indexes up to 26^5 - 2; beyond that the leading digit would be lost and the order
  // with it.
  unsigned v = static_cast<unsigned>(index) + 1;
  for (int i = 4; i >= 0 && v > 0; --i, v /= 26) position[i] = static_cast<char>('a' + v % 26);
  return position;
}

std::string AccountGenerator::Hex(size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(n, '0');
  uint64_t bits = 0;
  for (size_t i = 0; i < n; ++i) {
    // One draw supplies sixteen hex digits, four bits each from the low end. Hex(40) therefore
    // takes three draws and drops what is left of the third.
    if (i % 16 == 0) bits = random_.Next();
    text[i] = kDigits[bits & 15];
    bits >>= 4;
  }
  return text;
}

std::string AccountGenerator::PersonName() {
  // One number picks the form of the name: 5% CJK, 8% with an accented first name, 8% with an
  // accented last name, and plain otherwise.
  const uint64_t kind = random_.Uniform(100);
  std::string name, handle;
  if (kind < 5) {
    const NamePart& family = PickPart(&random_, kCjkFamilyNames);
    const NamePart& given = PickPart(&random_, kCjkGivenNames);
    // Joined without a space, so MakeUsers finds no separate first name in it. The handle does get
    // a dot between the two parts.
    name = std::string(family.text) + given.text;
    handle = std::string(family.ascii) + "." + given.ascii;
  } else {
    const bool accented_first = kind < 13;
    const bool accented_last = kind >= 13 && kind < 21;
    const NamePart& first =
        accented_first ? PickPart(&random_, kAccentedFirstNames) : PickPart(&random_, kFirstNames);
    const NamePart& last =
        accented_last ? PickPart(&random_, kAccentedLastNames) : PickPart(&random_, kLastNames);
    name = std::string(first.text) + " " + last.text;
    handle = std::string(first.ascii) + "." + last.ascii;
  }
  if (random_.Percent(2)) {
    name += ' ';
    name += Pick(&random_, kEmoji);
  }
  // Email() of this name skips the transliteration.
  last_name_ = name;
  last_handle_ = handle;
  return name;
}

std::string AccountGenerator::Email(const std::string& name) {
  std::string handle = name == last_name_ ? last_handle_ : Transliterate(name);
  // A name made up only of characters that no table knows leaves an empty handle, and an address
  // needs something before the "@".
  if (handle.empty()) handle = "user" + Hex(6);
  if (random_.Percent(30)) handle += std::to_string(random_.Range(1, 999));
  return handle + "@" + Pick(&random_, kDomains);
}

std::string AccountGenerator::Transliterate(const std::string& name) {
  // Replace every name part by its ASCII form; bytes of unknown text drop.
  std::string handle;
  // The position in the name, shared with match: a successful match appends to the handle and
  // moves the position past the part, while a failed one changes neither.
  size_t i = 0;
  auto match = [&](const NamePart& part) {
    const size_t n = strlen(part.text);
    // Near the end of the name fewer than n bytes remain; compare then looks at the shorter rest
    // and reports a difference.
    if (name.compare(i, n, part.text) != 0) return false;
    // Latin parts must end at a word boundary; CJK parts are glued.
    const bool cjk = static_cast<unsigned char>(part.text[0]) >= 0xE0;
    // Without this, "Alex" would match the start of "Alexander". CJK parts are told apart by their
    // first byte: three-byte characters begin at 0xE0 or above, while the accented Latin letters
    // in the tables take two bytes and begin lower.
    if (!cjk && i + n < name.size() && name[i + n] != ' ') return false;
    // Puts the dot between two known parts: "James O'Brien" gives "james", the space adds nothing,
    // and the last name brings ".obrien".
    if (!handle.empty() && handle.back() != '.' && !cjk) handle += '.';
    handle += part.ascii;
    // Separates the family name from the given name that follows without a space: "王伟" gives
    // "wang.", then "wei". If nothing follows, the dot is removed at the end.
    if (cjk && i == 0) handle += '.';
    i += n;
    return true;
  };
  while (i < name.size()) {
    bool matched = false;
    for (const NamePart& part : kCjkFamilyNames) {
      // A family name counts only at the very start. The matched flag stops the later tables from
      // consuming a second part in the same pass, after the position has moved.
      if (!matched && i == 0) matched = match(part);
    }
    for (const NamePart& part : kCjkGivenNames) {
      if (!matched && i > 0) matched = match(part);
    }
    for (const NamePart& part : kAccentedFirstNames) {
      if (!matched) matched = match(part);
    }
    for (const NamePart& part : kAccentedLastNames) {
      if (!matched) matched = match(part);
    }
    for (const NamePart& part : kFirstNames) {
      if (!matched) matched = match(part);
    }
    for (const NamePart& part : kLastNames) {
      if (!matched) matched = match(part);
    }
    if (matched) continue;
    // Text outside the tables goes byte by byte: ASCII letters are lowered, digits are kept, and
    // the rest, including every byte of an unknown multi-byte character, is skipped.
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      handle += static_cast<char>(c);
    } else if (c >= 'A' && c <= 'Z') {
      handle += static_cast<char>(c - 'A' + 'a');
    }
    ++i;
  }
  while (!handle.empty() && handle.back() == '.') handle.pop_back();
  // Can be empty; Email then supplies a handle of its own.
  return handle;
}

std::string AccountGenerator::Title() {
  const int words = static_cast<int>(random_.Range(2, 6));
  std::string title;
  for (int i = 0; i < words; ++i) {
    if (i > 0) title += ' ';
    title += Pick(&random_, kTitleWords);
  }
  if (random_.Percent(15)) title += " 2026";
  if (random_.Percent(5)) title += " (draft)";
  return title;
}

// Returns a copy, which Text may capitalise without touching the list.
std::string AccountGenerator::Word() { return Pick(&random_, kWords); }

// Joins words into sentences of at most the given number of bytes. The first word that does not
// fit ends the text, so the result is usually a little shorter than the limit.
std::string AccountGenerator::Text(size_t bytes) {
  std::string text;
  bool sentence_start = true;
  while (true) {
    std::string word = Word();
    // Only ASCII letters are raised. The first byte of "Übersicht" or "日本語" lies outside the range
    // and is left alone, since changing it would damage the character.
    if (sentence_start && word[0] >= 'a' && word[0] <= 'z') word[0] = word[0] - 'a' + 'A';
    const size_t needed = (text.empty() ? 0 : 1) + word.size();
    if (text.size() + needed > bytes) break;
    if (!text.empty()) text += ' ';
    text += word;
    sentence_start = false;
    // The mark is added only while a byte is left for it. Percent comes first, so the draw happens
    // whether or not there is room.
    if (random_.Percent(12) && text.size() + 1 <= bytes) {
      text += random_.Percent(80) ? '.' : (random_.Percent(50) ? '?' : '!');
      sentence_start = true;
    }
  }
  if (text.empty() && bytes > 0) {
    // Not even one word fits: a cut word, still valid UTF-8.
    const std::string word = Word();
    // Cuts at a character boundary. With a limit of 2 and a word of three-byte characters nothing
    // remains, and the text is empty.
    text = word.substr(0, Utf8Prefix(word, bytes));
  }
  return text;
}

size_t AccountGenerator::MessageLength() {
  // 40% of messages get a limit of 5 to 40 bytes, 35% up to 120, 18% up to 400, 6% up to 1000, and
  // one in a hundred up to 4000. Text treats the value as an upper bound.
  const uint64_t bucket = random_.Uniform(100);
  if (bucket < 40) return static_cast<size_t>(random_.Range(5, 40));
  if (bucket < 75) return static_cast<size_t>(random_.Range(40, 120));
  if (bucket < 93) return static_cast<size_t>(random_.Range(120, 400));
  if (bucket < 99) return static_cast<size_t>(random_.Range(400, 1000));
  return static_cast<size_t>(random_.Range(1000, 4000));
}

proto::api::SyncerResponse AccountGenerator::MakeSyncerResponse(const syncer::Payload& payload) {
  proto::api::SyncerResponse response;
  *response.mutable_payloads() = payload;
  // The whole account is in this one response, so there is no further page to ask for.
  response.set_more_data(false);
  return response;
}

void AccountGenerator::MakeUsers(const AccountSize& size, syncer::Payload* payload) {
  // The pool of people who write in the account's threads; User objects
  // are made for the first `size.users` of them.
  const size_t pool = size.users > 0 ? static_cast<size_t>(size.users) : 20;
  // A repeated Fill starts with new people; the later steps look only at this list.
  people_.clear();
  for (size_t i = 0; i < pool; ++i) {
    Person person;
    person.id = NewId(proto::id::USER);
    person.name = PersonName();
    // The first name ends at the first space. A CJK name has none unless an emoji follows, so the
    // whole name serves as the first name.
    const size_t space = person.name.find(' ');
    person.first_name = space == std::string::npos ? person.name : person.name.substr(0, space);
    // Has to follow PersonName directly, which keeps the handle of the latest name only.
    person.email = Email(person.name);
    people_.push_back(std::move(person));
  }
  // The pool has at least one person, even when no users are requested, so the signed-in user's
  // details are always set here.
  user_id_ = people_[0].id;
  user_name_ = people_[0].name;
  user_email_ = people_[0].email;

  for (int i = 0; i < size.users && static_cast<size_t>(i) < pool; ++i) {
    const Person& person = people_[i];
    syncer::User* user = payload->add_users();
    // A user is the root of its own tree, so the same id is passed twice.
    SetCommon(user, person.id, person.id, NextSequence(), PartChecksum());
    user->set_name(person.name);
    user->set_first_name(person.first_name);
    user->add_emails()->set_address(person.email);
    user->set_created_usec(PastUsec());
    if (i == 0) {
      user->set_language("en");
      user->set_country("US");
    }
    ++counts_.users;
  }

  // Contacts start at person 1 and need a person with a User object who is not the signed-in user.
  // With 5 users, at most 4 contacts can be made.
  const int contacts = std::min(size.contacts, std::max(size.users - 1, 0));
  for (int i = 0; i < contacts; ++i) {
    syncer::Contact* contact = payload->add_contacts();
    SetCommon(contact, NewId(proto::id::CONTACT), user_id_, NextSequence(), PartChecksum());
    contact->set_user_id(people_[1 + i].id);
    contact->set_affinity(random_.Unit() * 10);
    contact->set_last_direct_message_usec(PastUsec());
    ++counts_.contacts;
  }
}

// Writes one planned thread in the order document, members, sections, spreadsheets, messages, and
// the thread itself last. A single clock, usec, runs through sections and messages, so their times
// rise in the order they are added.
void AccountGenerator::MakeThread(const AccountSize& size, const ThreadPlan& plan,
                                  syncer::Payload* payload) {
  // Without members the signed-in user is the author.
  const std::string& author_id = people_[plan.members.empty() ? 0 : plan.members[0]].id;
  // Added before its contents, which keeps the threads of the payload in the order of the plans.
  syncer::Thread* thread = payload->add_threads();
  // Filled last, when the thread's updated time and sequence are known.
  const int thread_index = payload->threads_size() - 1;

  int64_t usec = plan.created_usec;
  const bool is_document = !plan.document_id.empty();
  if (is_document && size.include_documents) {
    syncer::Document* document = payload->add_documents();
    SetCommon(document, plan.document_id, plan.id, NextSequence(), PartChecksum());
    document->set_thread_id(plan.id);
    document->set_title(plan.title);
    document->set_updated_usec(plan.created_usec);
    ++counts_.documents;
  }

  for (size_t i = 0; i < plan.members.size(); ++i) {
    syncer::ThreadMember* member = payload->add_thread_members();
    SetCommon(member, NewId(proto::id::THREAD_MEMBER), plan.id, NextSequence(), PartChecksum());
    member->set_thread_id(plan.id);
    member->set_user_id(people_[plan.members[i]].id);
    // One second apart in plan order, beginning with the author at the creation time.
    member->set_added_usec(plan.created_usec + static_cast<int64_t>(i) * 1000000);
    member->set_added_by(author_id);
    ++counts_.thread_members;
  }

  // Edit messages pick from these ids. The sections of spreadsheets are not among them.
  std::vector<std::string> section_ids;
  // The open list and how many of its items are still to come.
  std::string list_id;
  proto::section::Section::Style list_style = proto::section::Section::LIST_BULLET_STYLE;
  int list_items_left = 0;
  for (int i = 0; i < plan.sections; ++i) {
    syncer::Section* section = payload->add_sections();
    const std::string id = NewId(proto::id::SECTION);
    SetCommon(section, id, "", NextSequence(), PartChecksum());
    section->set_thread_id(plan.id);
    section->set_document_id(plan.document_id);
    // Numbered by place in the document. List items share this numbering with the sections around
    // them; what ties them to a list is the parent set below.
    section->set_position(Position(i));
    section->set_author_id(author_id);
    usec += static_cast<int64_t>(random_.Range(1, 3600)) * 1000000;
    section->set_created_usec(usec);
    section->set_updated_usec(usec);
    auto* content = section->mutable_content();
    // The first section repeats the title as a top heading, and so never opens a list.
    if (i == 0) {
      section->set_style(proto::section::Section::TEXT_H1_STYLE);
      content->mutable_text()->set_text(plan.title);
    } else if (list_items_left > 0) {
      // An item of the open list: a text section under the list section.
      --list_items_left;
      section->set_style(list_style);
      section->set_in_checklist(list_style == proto::section::Section::LIST_CHECKLIST_STYLE);
      // The list is named both as parent and as container, which is how an item is told from a
      // plain paragraph after the list.
      section->mutable_parents()->add_ids(list_id);
      section->mutable_parents()->set_container_id(list_id);
      content->mutable_text()->set_text(Text(static_cast<size_t>(random_.Range(10, 120))));
    } else if (i + 1 < plan.sections && random_.Percent(12)) {
      // A list section (a container without text) whose items follow it.
      static const proto::section::Section::Style kListStyles[] = {
          proto::section::Section::LIST_BULLET_STYLE, proto::section::Section::LIST_NUMBERED_STYLE,
          proto::section::Section::LIST_CHECKLIST_STYLE};
      // Reached only when another section is still to come, so a list always gets at least one
      // item. The style is kept for the items that follow.
      list_style = kListStyles[random_.Uniform(3)];
      section->set_type(proto::section::Section::LIST_TYPE);
      section->set_style(list_style);
      content->mutable_list();
      list_id = id;
      // Cut to the sections left in the plan, which keeps the planned total exact: with 10
      // sections and the list at index 7, at most 2 items follow.
      list_items_left =
          static_cast<int>(std::min<int64_t>(random_.Range(1, 5), plan.sections - i - 1));
    } else {
      if (random_.Percent(10)) section->set_style(proto::section::Section::TEXT_H2_STYLE);
      content->mutable_text()->set_text(Text(static_cast<size_t>(random_.Range(20, 600))));
    }
    section_ids.push_back(id);
    ++counts_.sections;
  }
  // Runs after the text sections, as a spreadsheet takes its position behind them.
  for (int index : plan.spreadsheets) MakeSpreadsheet(size, plan, index, payload);

  // Stays 0 for a thread without messages, and the seen sequence is then left unset.
  int64_t last_sequence = 0;
  for (int i = 0; i < plan.messages; ++i) {
    syncer::Message* message = payload->add_messages();
    // Held in a variable because the message carries it twice, as its sequence and as its sent
    // sequence.
    last_sequence = NextSequence();
    SetCommon(message, NewId(proto::id::MESSAGE), plan.id, last_sequence, PartChecksum());
    message->set_thread_id(plan.id);
    // Drawn for the first message too, although the author writes that one.
    const size_t writer = plan.members.empty() ? random_.Uniform(people_.size())
                                               : plan.members[random_.Uniform(plan.members.size())];
    message->set_author_id(i == 0 ? author_id : people_[writer].id);
    usec += static_cast<int64_t>(random_.Range(1, 86400)) * 1000000;
    message->set_created_usec(usec);
    message->set_sent_sequence(last_sequence);
    // The first message only records the creation. It counts towards the planned number but gets
    // no text, likes or files.
    if (i == 0) {
      message->set_type(is_document ? proto::threads::MessageEnum::CREATE_DOCUMENT
                                    : proto::threads::MessageEnum::CREATE_THREAD);
      if (is_document) message->set_document_id(plan.document_id);
      ++counts_.messages;
      continue;
    }
    // A chat skips the draw altogether, while a document makes it even when it has no section to
    // name.
    if (is_document && random_.Percent(10) && !section_ids.empty()) {
      message->set_type(proto::threads::MessageEnum::EDIT_DOCUMENT);
      message->set_document_id(plan.document_id);
      message->add_edited_section_ids(section_ids[random_.Uniform(section_ids.size())]);
    } else {
      message->set_type(proto::threads::MessageEnum::MESSAGE);
      message->set_text(Text(MessageLength()));
    }
    if (random_.Percent(size.like_percent)) {
      const int likes = static_cast<int>(random_.Range(1, 4));
      for (int l = 0; l < likes; ++l) {
        auto* like = message->mutable_like_bundle()->add_likes();
        like->set_user_id(people_[random_.Uniform(people_.size())].id);
        // Likes follow the message one minute apart: 60000000 microseconds each.
        like->set_updated_usec(usec + (l + 1) * 60000000LL);
        if (random_.Percent(30)) like->set_emoji_name(random_.Percent(50) ? "heart" : "tada");
      }
    }
    if (random_.Percent(size.file_percent)) {
      static const char* const kExtensions[] = {"pdf", "png", "docx", "xlsx", "zip", "jpg"};
      static const char* const kMime[] = {"application/pdf",    "image/png",
                                          "application/msword", "application/vnd.ms-excel",
                                          "application/zip",    "image/jpeg"};
      // One index selects both the extension and the MIME type, and the tests below rely on it as
      // well: 1 and 5 are the images and 0 is the PDF. The two arrays have to keep the same order.
      const uint64_t k = random_.Uniform(6);
      auto* file = message->add_files();
      file->set_name(Text(static_cast<size_t>(random_.Range(6, 30))) + "." + kExtensions[k]);
      file->set_type(kMime[k]);
      file->set_size(random_.Range(2000, 20000000));
      file->set_hash(Hex(40));
      if (k == 1 || k == 5) {
        file->set_icon(proto::files::IMAGE);
        auto* thumbnail = file->mutable_thumbnail();
        thumbnail->set_hash(Hex(40));
        thumbnail->set_width(static_cast<int>(random_.Range(64, 400)));
        thumbnail->set_height(static_cast<int>(random_.Range(64, 400)));
      } else if (k == 0) {
        file->set_icon(proto::files::PDF);
      }
    }
    ++counts_.messages;
  }

  // Filled at the end, so the thread has a higher sequence than anything inside it and carries the
  // time of its latest message or section.
  thread = payload->mutable_threads(thread_index);
  SetCommon(thread, plan.id, plan.id, NextSequence(), PartChecksum());
  thread->set_title(plan.title);
  thread->set_author_id(author_id);
  if (is_document) thread->set_document_id(plan.document_id);
  thread->set_thread_class(plan.thread_class);
  thread->set_created_usec(plan.created_usec);
  thread->set_updated_usec(usec);
  thread->set_inbox_position(usec);
  // The newest message's sequence, which marks the thread as seen to its end.
  if (last_sequence > 0) thread->set_seen_message_sequence(last_sequence);
  auto* inbox = thread->mutable_inbox_record();
  inbox->set_effective_title(plan.title);
  inbox->set_last_activity_usec(usec);
  inbox->set_group_chat(plan.thread_class == proto::threads::ThreadEnum::GROUP_CHAT);
  thread->set_affinity(random_.Unit());
  ++counts_.threads;
}

// Makes a body section, row and column sections under it, and a cell for every pair of row and
// column. The body, rows and columns are ordinary sections of the payload; the cells go into a
// separate group that names the document and the body.
void AccountGenerator::MakeSpreadsheet(const AccountSize& size, const ThreadPlan& plan, int index,
                                       syncer::Payload* payload) {
  const std::string body_id = NewId(proto::id::SECTION);
  syncer::Section* body = payload->add_sections();
  SetCommon(body, body_id, "", NextSequence(), PartChecksum());
  body->set_thread_id(plan.id);
  body->set_document_id(plan.document_id);
  // Placed behind the planned text sections: with 12 of them, the spreadsheet with index 1 gets
  // Position(14).
  body->set_position(Position(plan.sections + index * 2));
  body->set_type(proto::section::Section::TABLE_BODY_TYPE);
  body->set_style(proto::section::Section::TABLE_SPREADSHEET_STYLE);
  body->mutable_content()->mutable_table_body()->set_name("Sheet" + std::to_string(index + 1));
  ++counts_.sections;

  // Adds a row or a column. Both kinds are numbered from 0, so a row and a column can have the
  // same position and are told apart by their type.
  auto child = [&](proto::section::Section::Type type, proto::section::Section::Style style,
                   int i) {
    syncer::Section* section = payload->add_sections();
    const std::string id = NewId(proto::id::SECTION);
    SetCommon(section, id, "", NextSequence(), PartChecksum());
    section->set_thread_id(plan.id);
    section->set_document_id(plan.document_id);
    section->set_position(Position(i));
    section->set_type(type);
    section->set_style(style);
    section->mutable_parents()->add_ids(body_id);
    section->mutable_parents()->set_container_id(body_id);
    ++counts_.sections;
    return section;
  };
  // The ids are collected because each cell's id and parents are built from them.
  std::vector<std::string> rows, cols;
  for (int r = 0; r < size.spreadsheet_rows; ++r) {
    syncer::Section* row =
        child(proto::section::Section::TABLE_ROW_TYPE, proto::section::Section::TABLE_ROW_STYLE, r);
    row->mutable_content()->mutable_table_row();
    rows.push_back(row->id());
  }
  for (int c = 0; c < size.spreadsheet_cols; ++c) {
    syncer::Section* col =
        child(proto::section::Section::TABLE_COL_TYPE, proto::section::Section::TABLE_COL_STYLE, c);
    col->mutable_content()->mutable_table_column();
    cols.push_back(col->id());
  }

  auto* group = payload->add_document_cell_sections();
  group->set_document_id(plan.document_id);
  group->set_thread_id(plan.id);
  group->set_spreadsheet_id(body_id);
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < cols.size(); ++c) {
      syncer::Section* cell = group->add_cell_sections();
      // A cell section has no root of its own and no root_id.
      SetCommon(cell, "s:" + rows[r] + ";" + cols[c], "", NextSequence(), PartChecksum());
      cell->set_thread_id(plan.id);
      cell->set_document_id(plan.document_id);
      // Row first and column second, the same order as in the cell's id.
      cell->mutable_parents()->add_ids(rows[r]);
      cell->mutable_parents()->add_ids(cols[c]);
      cell->mutable_parents()->set_container_id(body_id);
      std::string value;
      // The top row holds headings, the corner included, and the first column holds short words
      // below it. Other cells are whole numbers.
      if (r == 0) {
        value = Pick(&random_, kTitleWords);
      } else if (c == 0) {
        value = Pick(&random_, kCellWords);
      } else {
        value = std::to_string(random_.Range(0, 100000));
      }
      cell->mutable_content()->mutable_text()->set_text(value);
      ++counts_.cell_sections;
    }
  }
}

// Makes the folders and then files threads in them. The two vectors run in parallel, so the title
// at an index belongs to the thread id at that index. It runs after the threads, whose ids it
// needs.
void AccountGenerator::MakeFolders(const AccountSize& size,
                                   const std::vector<std::string>& thread_ids,
                                   const std::vector<std::string>& thread_titles,
                                   syncer::Payload* payload) {
  if (size.folders <= 0) return;
  static const char* const kSpecial[] = {"Desktop", "Archive", "Trash"};
  std::vector<std::string> folder_ids;
  for (int i = 0; i < size.folders; ++i) {
    syncer::Folder* folder = AddOwnFolder(i < 3 ? kSpecial[i] : nullptr, payload);
    // Folders after the special ones sit under the desktop folder; a
    // folder's path runs from its top folder down to itself.
    if (i >= 3) {
      // AddOwnFolder has set the path to the folder's own id, as for a top folder. Here it is
      // replaced by the desktop folder's id, a comma and its own.
      folder->set_parent_id(folder_ids[0]);
      folder->set_full_path(folder_ids[0] + "," + folder->id());
    }
    folder_ids.push_back(folder->id());
  }
  // The own user names its special folders.
  for (syncer::User& user : *payload->mutable_users()) {
    // If no User objects were made nothing matches, and the folders exist without a user that
    // names them.
    if (user.id() != user_id_) continue;
    user.set_desktop_folder_id(folder_ids[0]);
    if (folder_ids.size() > 1) user.set_archive_folder_id(folder_ids[1]);
    if (folder_ids.size() > 2) user.set_trash_folder_id(folder_ids[2]);
  }

  // About 60% of the threads are filed in one folder (never the trash).
  std::vector<int> entries(folder_ids.size(), 0);
  for (size_t t = 0; t < thread_ids.size(); ++t) {
    if (!random_.Percent(60)) continue;
    size_t f = random_.Uniform(folder_ids.size());
    // Index 2 is the trash. Its share goes to the desktop folder, which is therefore chosen twice
    // as often as another.
    if (f == 2) f = 0;
    syncer::FolderObject* object = payload->add_folder_objects();
    SetCommon(object, NewId(proto::id::FOLDER_OBJECT), folder_ids[f], NextSequence(),
              PartChecksum());
    object->set_folder_id(folder_ids[f]);
    object->set_object_id(thread_ids[t]);
    object->set_object_type(proto::folders::FolderObjectEnum::THREAD);
    // Each folder counts its own entries, so positions run from 0 without gaps inside a folder.
    object->set_position(Position(entries[f]++));
    object->set_document_title(thread_titles[t]);
    object->set_created_usec(PastUsec());
    ++counts_.folder_objects;
  }
}

// Makes a folder together with the signed-in user's membership in it. The returned pointer refers
// to the folder inside the payload, which lets callers add a class, type or parent afterwards. A
// null title asks for a random one.
syncer::Folder* AccountGenerator::AddOwnFolder(const char* title, syncer::Payload* payload) {
  syncer::Folder* folder = payload->add_folders();
  const std::string id = NewId(proto::id::FOLDER);
  SetCommon(folder, id, id, NextSequence(), PartChecksum());
  folder->set_title(title != nullptr ? title : Title());
  folder->set_full_path(id);
  folder->set_creator_id(user_id_);
  folder->set_created_usec(PastUsec());
  folder->set_updated_usec(folder->created_usec());
  ++counts_.folders;

  syncer::FolderMember* member = payload->add_folder_members();
  // The membership has an id of its own but belongs to the folder's tree, so the folder's id is
  // its root.
  SetCommon(member, NewId(proto::id::FOLDER_MEMBER), id, NextSequence(), PartChecksum());
  member->set_folder_id(id);
  member->set_user_id(user_id_);
  member->set_created_usec(folder->created_usec());
  member->set_added_by(user_id_);
  ++counts_.folder_members;
  return folder;
}

void AccountGenerator::MakeOwnFolders(const AccountSize& size,
                                      const std::vector<std::string>& thread_ids,
                                      syncer::Payload* payload) {
  // Nothing is drawn or numbered in this case, so the later steps continue as if the call were
  // absent.
  if (size.starred <= 0) return;
  // The personal folder, where new documents go (and starred ones stay).
  // The personal folder, where new documents go (and starred ones stay),
  // and the sidebar's folder of recent visits.
  syncer::Folder* personal = AddOwnFolder("Private", payload);
  personal->set_folder_class(proto::folders::FolderEnum::PERSONAL);
  const std::string personal_id = personal->id();
  syncer::Folder* starred = AddOwnFolder("Starred", payload);
  starred->set_folder_class(proto::folders::FolderEnum::STARRED);
  const std::string folder_id = starred->id();
  syncer::Folder* sidebar = AddOwnFolder("Sidebar", payload);
  sidebar->set_folder_class(proto::folders::FolderEnum::SIDEBAR);
  const std::string sidebar_id = sidebar->id();
  for (syncer::User& user : *payload->mutable_users()) {
    if (user.id() != user_id_) continue;
    user.set_personal_folder_id(personal_id);
    user.set_starred_folder_id(folder_id);
    user.set_sidebar_folder_id(sidebar_id);
  }
  // The first threads of the list, as recent activity tends to be starred.
  std::vector<syncer::Thread*> threads;
  // Limits the choice to threads of this run, in case the payload already held others. Their
  // payload order, which is that of the plans, is kept.
  for (syncer::Thread& thread : *payload->mutable_threads()) {
    if (std::find(thread_ids.begin(), thread_ids.end(), thread.id()) != thread_ids.end()) {
      threads.push_back(&thread);
    }
  }
  // Stops at whichever ends first, the requested number or the threads there are.
  for (int i = 0; i < size.starred && static_cast<size_t>(i) < threads.size(); ++i) {
    syncer::Thread* thread = threads[static_cast<size_t>(i)];
    // Starring shows in two places that must agree: this flag and the entry in the starred folder.
    thread->set_starred(true);
    syncer::FolderObject* object = payload->add_folder_objects();
    SetCommon(object, NewId(proto::id::FOLDER_OBJECT), folder_id, NextSequence(), PartChecksum());
    object->set_folder_id(folder_id);
    object->set_object_id(thread->id());
    object->set_object_type(proto::folders::FolderObjectEnum::THREAD);
    object->set_position(Position(i));
    object->set_document_title(thread->title());
    object->set_created_usec(PastUsec());
    ++counts_.folder_objects;
  }
}

// Adds paths and slugs to objects that already exist, plus one access request. It has to come
// after MakeCompany, because it looks for the folders of workgroups.
void AccountGenerator::MakeLinks(const AccountSize& size,
                                 const std::vector<std::string>& thread_ids,
                                 syncer::Payload* payload) {
  if (!size.links) return;
  const std::set<std::string> made(thread_ids.begin(), thread_ids.end());
  int chats = 0;
  for (syncer::Thread& thread : *payload->mutable_threads()) {
    if (made.count(thread.id()) == 0) continue;
    // Made from the id, so that a test can name a thread's path.
    thread.set_secret_path("s" + thread.id());
    // Only group chats get a slug, numbered in payload order from "chat-1".
    if (thread.thread_class() == proto::threads::ThreadEnum::GROUP_CHAT) {
      thread.set_url_slug("chat-" + std::to_string(++chats));
    }
  }
  // The last thread is open to the user's joining (its link lets members
  // of the workgroup in), and a colleague asks for access to the first.
  if (!thread_ids.empty()) {
    for (syncer::Thread& thread : *payload->mutable_threads()) {
      if (thread.id() == thread_ids.back()) thread.add_permits(proto::access::JOIN);
    }
    // The request needs somebody other than the signed-in user to send it.
    if (people_.size() > 1) {
      const Person& asker = people_[1];
      syncer::UserRequest* request = payload->add_user_requests();
      SetCommon(request, NewId(proto::id::USER_REQUEST), user_id_, NextSequence(), PartChecksum());
      request->set_user_id(user_id_);
      request->set_sender_id(asker.id);
      request->set_type(proto::user_requests::UserRequestEnum::THREAD_ACCESS);
      request->set_object_id(thread_ids.front());
      request->set_display_name(asker.name);
      request->set_display_email(asker.email);
      request->set_created_usec(PastUsec());
      ++counts_.user_requests;
    }
  }
  // A workgroup's folder is reached by the workgroup's name.
  for (syncer::Folder& folder : *payload->mutable_folders()) {
    // An ordinary folder has no workgroup and is passed over. A slug that is already there is
    // kept.
    if (folder.workgroup_id().empty() || !folder.url_slug().empty()) continue;
    std::string slug;
    for (char c : folder.title())
      slug += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The title in lower case. The cast to unsigned char above matters because tolower is
    // undefined for negative values.
    folder.set_url_slug(slug);
  }
}

void AccountGenerator::MakeCompany(const AccountSize& size, syncer::Payload* payload) {
  if (size.company_members <= 0) return;
  static const char* const kCompanies[] = {"Northwind Labs", "Blue Harbor", "Fjord & Pine",
                                           "Kōbe Works"};
  static const char* const kWorkgroups[] = {"Design",  "Engineering", "Sales",
                                            "Support", "Marketing",   "Finance"};
  const std::string company_id = NewId(proto::id::COMPANY);
  syncer::Company* company = payload->add_companies();
  SetCommon(company, company_id, company_id, NextSequence(), PartChecksum());
  company->set_name(Pick(&random_, kCompanies));
  // Everything behind the "@" of the signed-in user's address.
  company->set_domain(user_email_.substr(user_email_.find('@') + 1));
  company->set_created_usec(PastUsec());
  for (int width : {32, 64, 128}) {
    proto::files::Image* image = company->mutable_logo()->add_images();
    image->set_hash(Hex(40));
    image->set_width(width);
    image->set_height(width);
  }
  ++counts_.companies;

  // The signed-in user administers the company; the others are members.
  const size_t members = std::min(static_cast<size_t>(size.company_members), people_.size() - 1);
  // The upper bound is included: members counts the colleagues, and person 0 comes on top. With 12
  // colleagues, people 0 to 12 are added.
  for (size_t i = 0; i <= members; ++i) {
    const Person& person = people_[i];
    syncer::CompanyMember* member = payload->add_company_members();
    SetCommon(member, NewId(proto::id::COMPANY_MEMBER), company_id, NextSequence(), PartChecksum());
    member->set_company_id(company_id);
    member->set_user_id(person.id);
    member->set_name(person.name);
    member->set_email_address(person.email);
    if (i == 0) member->set_level(proto::teams::CompanyMemberEnum::ADMINISTRATOR);
    ++counts_.company_members;
  }
  // Only those with a User object can point back to the company; the people themselves may be
  // more.
  for (syncer::User& user : *payload->mutable_users()) {
    for (size_t i = 0; i <= members; ++i) {
      if (user.id() == people_[i].id) user.set_company_id(company_id);
    }
  }
  // An invitation is outside the checksum tree, its own root as an element
  // configuration is.
  syncer::InvitedCompanyMember* invited = payload->add_invited_company_members();
  const std::string invited_id = NewId(proto::id::INVITED_COMPANY_MEMBER);
  SetCommon(invited, invited_id, invited_id, NextSequence(), PartChecksum());
  invited->set_company_id(company_id);
  invited->set_name(PersonName());
  invited->set_email(Email(invited->name()));
  ++counts_.invited_company_members;

  // Two records of the company's CRM organisation, each its own root.
  static const char* const kAccounts[] = {"Harbor Freight Co", "Lumen Analytics"};
  for (int r = 0; r < 2; ++r) {
    const std::string id = "qz:org-1/001A000000" + std::to_string(r + 1);
    syncer::VantorelleRecord* record = payload->add_vantorelle_records();
    SetCommon(record, id, id, NextSequence(), PartChecksum());
    record->mutable_record()->set_name(kAccounts[r]);
    ++counts_.vantorelle_records;
  }

  // Each workgroup has the signed-in user (its creator) and the next two
  // company members.
  for (int w = 0; w < size.workgroups; ++w) {
    // Made before either object, because the folder and the workgroup name each other.
    const std::string workgroup_id = NewId(proto::id::WORKGROUP);
    // The names repeat after six workgroups.
    syncer::Folder* folder = AddOwnFolder(kWorkgroups[w % 6], payload);
    folder->set_folder_type(proto::folders::FolderEnum::SHARED);
    folder->set_workgroup_id(workgroup_id);
    syncer::Workgroup* workgroup = payload->add_workgroups();
    SetCommon(workgroup, workgroup_id, workgroup_id, NextSequence(), PartChecksum());
    workgroup->set_name(kWorkgroups[w % 6]);
    workgroup->set_company_id(company_id);
    workgroup->set_folder_id(folder->id());
    workgroup->set_workgroup_type(proto::teams::Enum::BUSINESS);
    workgroup->set_created_by(user_id_);
    workgroup->set_created_usec(folder->created_usec());
    ++counts_.workgroups;
    std::vector<size_t> chosen = {0};
    // Moves on by two colleagues per workgroup: with 12 of them, the first takes people 1 and 2
    // and the second 3 and 4, starting over at the end. The test on members prevents a division by
    // zero.
    for (size_t k = 1; k <= 2 && members > 0; ++k) chosen.push_back(1 + (2 * w + k - 1) % members);
    for (size_t p : chosen) {
      syncer::WorkgroupMember* member = payload->add_workgroup_members();
      SetCommon(member, NewId(proto::id::WORKGROUP_MEMBER), workgroup_id, NextSequence(),
                PartChecksum());
      member->set_workgroup_id(workgroup_id);
      member->set_user_id(people_[p].id);
      member->set_level(p == 0 ? proto::teams::WorkgroupMemberEnum::CREATOR
                               : proto::teams::WorkgroupMemberEnum::MEMBER);
      ++counts_.workgroup_members;
    }
  }
}

// Each configuration comes as a pair: the object itself and a parcel with the serialized list of
// its resources. The configuration's id is the parcel's key and so connects the two.
void AccountGenerator::MakeElementConfigs(const AccountSize& size, syncer::Payload* payload) {
  static const char* const kNames[] = {"Poll",   "Kanban board", "Calendar",  "Countdown",
                                       "Voting", "Whiteboard",   "Jira sync", "Timer ⏱"};
  for (int i = 0; i < size.element_configs; ++i) {
    const std::string id = NewId(proto::id::ELEMENT_CONFIG);
    syncer::ElementConfig* config = payload->add_element_configs();
    SetCommon(config, id, id, NextSequence(), PartChecksum());
    config->set_name(Pick(&random_, kNames));
    config->set_description(Text(static_cast<size_t>(random_.Range(20, 160))));
    config->set_created_by(people_[random_.Uniform(people_.size())].id);
    config->set_state(random_.Percent(50) ? proto::elements::GLOBAL_PUBLISHED
                                          : proto::elements::DEVELOPMENT);
    config->set_sizing_mode(proto::elements::ElementSizing::FIT_CONTENT);
    config->set_initial_height(static_cast<int>(random_.Range(100, 600)));
    config->set_initial_width(static_cast<int>(random_.Range(200, 800)));
    config->set_created_usec(PastUsec());
    config->set_updated_usec(config->created_usec());
    // One number gives both forms of the version: 17 becomes version number 17 and the name
    // "1.17".
    const int version = static_cast<int>(random_.Range(1, 40));
    config->set_version_number(version);
    config->set_version_name("1." + std::to_string(version));
    ++counts_.element_configs;

    syncer::ElementResourceManifest manifest;
    // Used twice, inside the manifest and as text in the parcel's version, so both state the same
    // value.
    const int64_t resources_sequence = NextSequence();
    manifest.set_resources_sequence(resources_sequence);
    // Fills one entry of the manifest. The time is read from the configuration, so this must not
    // run before that is set.
    auto add = [&](proto::elements::StaticResource* resource, const std::string& name,
                   proto::elements::StaticResource::Type type) {
      resource->set_name(name);
      resource->set_type(type);
      resource->set_size(random_.Range(500, 900000));
      resource->set_hash(Hex(64));
      resource->set_updated_usec(config->updated_usec());
    };
    const int scripts = static_cast<int>(random_.Range(1, 3));
    for (int s = 0; s < scripts; ++s) {
      add(manifest.add_js_files(), "bundle" + std::to_string(s) + "." + Hex(8) + ".js",
          proto::elements::StaticResource::JAVASCRIPT);
    }
    add(manifest.add_css_files(), "styles." + Hex(8) + ".css",
        proto::elements::StaticResource::CSS);
    add(manifest.mutable_html(), "index.html", proto::elements::StaticResource::HTML);
    if (random_.Percent(50)) {
      add(manifest.add_other_resources(), "icon.svg", proto::elements::StaticResource::SVG);
    }
    // No resource domains: the field is deprecated, and the core logs each
    // one as an error.
    manifest.set_initial_height(config->initial_height());
    // Size and sizing mode are copied from the configuration rather than drawn again, so the two
    // agree.
    manifest.set_initial_width(config->initial_width());
    manifest.set_sizing_mode(config->sizing_mode());

    // The manifest arrives as a parcel in the binary form, the one the
    // pending-parcels loop reads first (it only falls back to the pblite
    // form, with an error logged, for parcels stored by older versions).
    syncer::Parcel* parcel = payload->add_parcels();
    parcel->set_type(syncer::Parcel::ELEMENT_RESOURCE_MANIFEST);
    parcel->set_key(id);
    parcel->set_version(std::to_string(resources_sequence));
    // A random number that is not computed from the data.
    parcel->set_hash(random_.Next());
    parcel->set_data(manifest.SerializePartialAsString());
    ++counts_.parcels;
  }
}

void AccountGenerator::Fill(const AccountSize& size, syncer::Payload* payload) {
  // Only the counts start over. The id counter, the sequence and the random stream go on, so a
  // second Fill gives new ids and higher sequences.
  counts_ = AccountCounts();
  // First, because planning picks the authors and members from people_.
  MakeUsers(size, payload);

  // Plan the threads: kind, members, and how many messages and sections each
  // gets, so that the totals are exact.
  std::vector<ThreadPlan> plans(static_cast<size_t>(std::max(size.threads, 0)));
  std::vector<size_t> documents;
  // A fixed share and not a chance per thread: 300 threads at 30% give exactly 90 chats.
  const size_t chats = plans.size() * static_cast<size_t>(std::max(size.chat_percent, 0)) / 100;
  for (size_t t = 0; t < plans.size(); ++t) {
    ThreadPlan& plan = plans[t];
    plan.id = NewId(proto::id::THREAD);
    plan.created_usec = PastUsec();
    const size_t members = static_cast<size_t>(
        random_.Range(size.min_members_per_thread, size.max_members_per_thread));
    // The first member is the thread's author: the own user in most threads.
    std::vector<size_t> chosen;
    if (members > 0)
      chosen.push_back(random_.Percent(70) ? 0 : 1 + random_.Uniform(people_.size() - 1));
    // The signed-in user belongs to every thread with two or more members, as the author or as the
    // second.
    if (members > 1 && chosen[0] != 0) chosen.push_back(0);
    // Bounded by the number of people as well, since distinct members could otherwise run out and
    // the loop would not end.
    while (chosen.size() < std::min(members, people_.size())) {
      const size_t p = random_.Uniform(people_.size());
      if (std::find(chosen.begin(), chosen.end(), p) == chosen.end()) chosen.push_back(p);
    }
    plan.members = std::move(chosen);
    if (t < chats) {
      // A chat with fewer than two members also falls in the two-person class.
      plan.thread_class = plan.members.size() <= 2 ? proto::threads::ThreadEnum::TWO_PERSON_CHAT
                                                   : proto::threads::ThreadEnum::GROUP_CHAT;
      plan.title = plan.members.size() > 1 ? people_[plan.members[1]].name : PersonName();
    } else {
      plan.document_id = NewId(proto::id::DOCUMENT);
      plan.title = Title();
      documents.push_back(t);
    }
  }
  // Interleave chats and documents in the list order.
  for (size_t t = plans.size(); t > 1; --t) std::swap(plans[t - 1], plans[random_.Uniform(t)]);
  // The shuffle has moved the plans, so the positions noted before it no longer point at documents
  // and are collected again.
  documents.clear();
  for (size_t t = 0; t < plans.size(); ++t) {
    if (!plans[t].document_id.empty()) documents.push_back(t);
  }

  for (int m = 0; m < size.messages && !plans.empty(); ++m) {
    // Low positions get more messages, so a few threads are long and some may have none. Every
    // message goes to some thread, which keeps the total exact.
    ++plans[random_.Skewed(plans.size())].messages;
  }
  int sections = std::max(size.sections, 0);
  // Each document gets one section, its title heading, before any gets a second. With 12 sections
  // and 4 documents, 4 go out here and 8 are left for the skewed round.
  for (size_t d = 0; d < documents.size() && sections > 0; ++d, --sections) {
    ++plans[documents[d]].sections;
  }
  // Chats take no sections, so in an account without documents the remaining ones are dropped.
  for (; sections > 0 && !documents.empty(); --sections) {
    ++plans[documents[random_.Skewed(documents.size())]].sections;
  }
  for (int s = 0; s < size.spreadsheets && !documents.empty(); ++s) {
    ThreadPlan& plan = plans[documents[random_.Uniform(documents.size())]];
    // The number of spreadsheets the document already has becomes the index of the new one, so
    // names and positions inside a document do not collide.
    plan.spreadsheets.push_back(static_cast<int>(plan.spreadsheets.size()));
  }

  std::vector<std::string> thread_ids, thread_titles;
  for (const ThreadPlan& plan : plans) {
    MakeThread(size, plan, payload);
    thread_ids.push_back(plan.id);
    thread_titles.push_back(plan.title);
  }
  // These steps refer to finished threads. MakeLinks goes last, as it also needs the workgroup
  // folders from MakeCompany; moving a step changes the random content of those after it.
  MakeFolders(size, thread_ids, thread_titles, payload);
  MakeElementConfigs(size, payload);
  MakeOwnFolders(size, thread_ids, payload);
  MakeCompany(size, payload);
  MakeLinks(size, thread_ids, payload);
}

}  // namespace testing
}  // namespace syncer
