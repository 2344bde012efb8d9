/*
 * Collects what one operation wrote and turns it into a log line and a serialised message. The Add
 * methods file ids, counts and copies into separate containers, with the copies going straight
 * into the payload; Serialize later writes out the lists and that payload. Order matters in two
 * places: the cache policy is read as each object arrives, and a temporary id is translated only
 * if its mapping was added earlier. Hashed containers are sorted on output, so equal contents give
 * the same list order.
 */
#include "syncer/core/store/changes.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/timestamp.h"
#include "syncer/core/store/payload_visitor.h"
#include "syncer/core/store/presence.h"
#include "syncer/core/store/static_tables.h"
#include "syncer/core/store/type.h"

namespace syncer {
namespace {

// A folder id of a session's `folder_union` and the separator after it.
constexpr size_t kFolderIdLength = 11;
constexpr size_t kFolderIdStride = 12;

// The elements of a hashed container, ordered by the string `key` gives
// for each.
template <typename Container, typename KeyOf>
std::vector<const typename Container::value_type*> InKeyOrder(const Container& container,
                                                              KeyOf key) {
  // Pointers spare copying the elements, but they hold only while the container stays unchanged.
  std::vector<const typename Container::value_type*> elements;
  elements.reserve(container.size());
  for (const auto& element : container) elements.push_back(&element);
  std::sort(elements.begin(), elements.end(),
            [&key](const typename Container::value_type* a,
                   const typename Container::value_type* b) { return *key(*a) < *key(*b); });
  return elements;
}

const std::set<std::string>& EmptyIdSet() {
  // Allocated once and never destroyed, so references handed out by GetIndexIds stay valid even
  // during static destruction at exit.
  static const std::set<std::string>* const empty = new std::set<std::string>();
  return *empty;
}

std::string EnumValueName(const google::protobuf::EnumDescriptor* descriptor, int number) {
  // The look-up gives null for a number without a name; the empty string passes that on to
  // AppendCount, which prints UNKNOWN.
  const google::protobuf::EnumValueDescriptor* value = descriptor->FindValueByNumber(number);
  return value == nullptr ? std::string() : value->name();
}

// "<count> <name>", with UNKNOWN for a number the enumeration lacks.
void AppendCount(std::ostringstream* out, int64_t count,
                 const google::protobuf::EnumDescriptor* descriptor, int number) {
  std::string name = EnumValueName(descriptor, number);
  *out << count << ' ' << (name.empty() ? "UNKNOWN" : name);
}

// "<n> <TYPE>, <n> <TYPE>" for per-parcel-type counts.
void AppendParcelCounts(std::ostringstream* out, const std::map<Parcel_Type, int32_t>& counts) {
  bool first = true;
  for (const auto& entry : counts) {
    if (!first) *out << ", ";
    first = false;
    AppendCount(out, entry.second, Parcel_Type_descriptor(), entry.first);
  }
}

// Takes back the object that AddPayloadObjectForId just appended to
// `payload`: the last element of the list of its message type.
void RemoveAddedObject(Payload* payload, const google::protobuf::Message* added) {
  const google::protobuf::Descriptor* descriptor = payload->GetDescriptor();
  const google::protobuf::Reflection* reflection = payload->GetReflection();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const google::protobuf::FieldDescriptor* field = descriptor->field(i);
    // message_type() is null for fields that hold no messages, so lists of strings or numbers are
    // skipped here as well.
    if (!field->is_repeated() || field->message_type() != added->GetDescriptor()) continue;
    int size = reflection->FieldSize(*payload, field);
    // Comparing addresses, not contents, proves that this is the list that was appended to, even
    // if two lists shared a message type.
    if (size > 0 && &reflection->GetRepeatedMessage(*payload, field, size - 1) == added) {
      reflection->RemoveLast(payload, field);
      return;
    }
  }
}

}  // namespace

Changes::Changes(Source source)
    : source_(source),
      start_usec_(timestamp()),
      num_cell_rows_(0),
      unread_count_changed_(false),
      leveldb_write_error_(false),
      cache_policy_(CACHE_STARTUP_AND_DIRTY) {}

Changes::~Changes() = default;

void Changes::AddObject(const Type& type, const google::protobuf::Message& object,
                        bool add_changed_indexes) {
  const std::string id = type.id(object);
  const proto::id::Type kind = ID::Type(id);
  // Checked before anything is recorded, so a refused cell leaves no id, root or count behind.
  if (kind == proto::id::CELL_SECTION) {
    LOG(WARN) << "AddObject should not be called on cell: " << id;
    return;
  }
  // The insertion doubles as the duplicate test. It precedes the counts and the index hook, so a
  // second call with the same id neither counts nor reports index lists twice.
  if (!ids_.insert(id).second) return;
  std::string root_id = type.root_id(object);
  // last_root_id_ starts as an empty string, so without the emptiness test a first object whose
  // root id is empty would look already recorded and root_ids_ would stay empty.
  if (root_ids_.empty() || root_id != last_root_id_) {
    root_ids_.insert(root_id);
    // Moved only after the set has taken its own copy.
    last_root_id_ = std::move(root_id);
  }
  ++type_counts_[kind];

  // Runs before the decision about copying, so the index lists are reported for objects that
  // travel as bare ids too.
  if (add_changed_indexes) type.AddChangedIndexes(object, this);

  // The policies only widen the choice: the last two conditions apply under each of them. A clean
  // section under CACHE_ALL_BUT_SECTIONS is thus copied only if its kind is in kSyncedObjectTypes,
  // while a dirty one is copied regardless.
  const bool copy = cache_policy_ == CACHE_EVERYTHING ||
                    (cache_policy_ == CACHE_ALL_BUT_SECTIONS && kind != proto::id::SECTION) ||
                    kSyncedObjectTypes.count(kind) > 0 || type.is_dirty(object);
  if (!copy) return;
  google::protobuf::Message* added = types::AddPayloadObjectForId(&payload_, id);
  // Without a payload entry the object is still reported through its id, root and kind count,
  // recorded above.
  if (added == nullptr) return;
  if (added->GetDescriptor() != object.GetDescriptor()) {
    // An id whose kind does not match its message (bad data from outside):
    // the copy would not fit the list, so none is kept.
    LOG(WARN) << "AddObject: no copy of " << object.GetDescriptor()->full_name()
              << " with the id of another kind: " << id;
    // Otherwise the empty entry made for the copy would be serialised with the payload.
    RemoveAddedObject(&payload_, added);
    return;
  }
  // The new list entry is empty: merging is the copy, without CopyFrom's
  // reflection walk that checks the source is no descendant of it.
  added->MergeFrom(object);
}

void Changes::AddCellRow(const std::string& document_id, const std::string& container_id,
                         const std::string& row_id) {
  cell_rows_[std::make_pair(document_id, container_id)].insert(row_id);
  // The counter and the set may differ: the same row added twice is one entry in cell_rows_ but
  // counts as 2 here.
  ++num_cell_rows_;
}

void Changes::AddIndexChange(const std::string& index_id, const std::string& id, bool in_place) {
  const std::string* recorded = &id;
  // The translation happens at the time of the call. An id recorded before AddTempId was told of
  // it keeps its temporary form in the list.
  if (ID::IsTempId(id)) {
    // Mapped once: a real id from a save answer is no temporary id, and a
    // second look-up could loop on a malformed answer.
    auto it = temp_ids_.find(id);
    if (it != temp_ids_.end()) recorded = &it->second;
  }
  // A list seen for the first time starts with reload false, so its first change alone decides the
  // flag.
  IndexChange& change = index_changes_[index_id];
  change.ids.insert(*recorded);
  // A list marked for reloading, by an earlier change or by ReloadIndex,
  // stays marked.
  change.reload = change.reload || !in_place;
}

// Creates the entry if there is none, which is enough for empty() to answer false although no id
// was recorded.
void Changes::ReloadIndex(const std::string& index_id) { index_changes_[index_id].reload = true; }

const std::set<std::string>& Changes::GetIndexIds(const std::string& index_id) const {
  auto it = index_changes_.find(index_id);
  return it == index_changes_.end() ? EmptyIdSet() : it->second.ids;
}

void Changes::AddTempId(const std::string& temp_id, const std::string& real_id) {
  temp_ids_[temp_id] = real_id;
}

void Changes::AddIndexTempId(const std::string& temp_id, const std::string& real_id) {
  index_temp_ids_[temp_id] = real_id;
}

void Changes::AddParcel(const Parcel& parcel) { *payload_.add_parcels() = parcel; }

void Changes::AddPendingParcel(Parcel_Type type) { ++pending_parcel_counts_[type]; }

void Changes::SetRolloutState(const proto::rollouts::RolloutState& state) {
  *payload_.mutable_rollout_state() = state;
}

void Changes::AddPresence(const Session& session) {
  if (session.has_user_id()) presence_user_ids_.insert(session.user_id());
  if (session.has_thread_id()) presence_thread_ids_.insert(session.thread_id());
  if (!session.messaging().empty()) {
    std::map<std::string, int64_t> entries;
    // Only the keys of the parsed entries are kept; their values are dropped.
    Presence::ParseMessaging(session.messaging(), &entries);
    for (const auto& entry : entries) presence_messaging_ids_.insert(entry.first);
  }
  if (session.has_folder_union()) {
    const std::string& folders = session.folder_union();
    // With 23 characters, ids are read at offsets 0 and 12, and offset 24 ends the loop. A tail
    // shorter than 11 characters is ignored. Adding on the left avoids subtracting from an
    // unsigned size, which would wrap for short strings.
    for (size_t offset = 0; offset + kFolderIdLength <= folders.size(); offset += kFolderIdStride) {
      presence_folder_ids_.insert(folders.substr(offset, kFolderIdLength));
    }
  }
}

void Changes::AddPresenceUser(const UserPresence& presence) {
  presence_user_ids_.insert(presence.user_id());
}

void Changes::AddTombstonedIds(const std::vector<std::string>& ids) {
  tombstoned_ids_.insert(ids.begin(), ids.end());
}

void Changes::AddTombstonedIds(const std::set<std::string>& ids) {
  tombstoned_ids_.insert(ids.begin(), ids.end());
}

bool Changes::empty(bool ignore_presence) const {
  // Each recorded object leaves at least one root id in the set, so testing root_ids_ covers ids_
  // as well. Id mappings on their own do not count as something to report.
  if (!root_ids_.empty() || !index_changes_.empty() || unread_count_changed_ ||
      payload_.parcels_size() > 0 || !pending_parcel_counts_.empty() || !cell_rows_.empty() ||
      leveldb_write_error_) {
    return false;
  }
  if (ignore_presence) return true;
  return presence_user_ids_.empty() && presence_thread_ids_.empty() &&
         presence_folder_ids_.empty() && presence_messaging_ids_.empty();
}

std::string Changes::Summary(Source_Type source) const {
  std::ostringstream out;
  // The name comes from the argument, which is of another type than the source_ given to the
  // constructor.
  out << EnumValueName(Source_Type_descriptor(), source) << ": ";
  int64_t total = 0;
  bool first = true;
  auto separate = [&out, &first]() {
    if (!first) out << ", ";
    first = false;
  };
  // Two sections and one cell row give "2 SECTION, 1 CELL ROW: 3 total" after the source name.
  // Kinds appear in the order of their enumeration numbers, as the map is keyed by them.
  for (const auto& entry : type_counts_) {
    separate();
    AppendCount(&out, entry.second, proto::id::Type_descriptor(), entry.first);
    total += entry.second;
  }
  if (num_cell_rows_ != 0) {
    separate();
    out << num_cell_rows_ << " CELL ROW";
    total += num_cell_rows_;
  }
  if (payload_.parcels_size() > 0) {
    std::map<Parcel_Type, int32_t> counts;
    // Written parcels have no running counter, so their types are counted from the payload here;
    // queued ones were counted as they came in.
    for (const Parcel& parcel : payload_.parcels()) ++counts[parcel.type()];
    separate();
    out << payload_.parcels_size() << " PARCEL (";
    AppendParcelCounts(&out, counts);
    out << ")";
    total += payload_.parcels_size();
  }
  if (!pending_parcel_counts_.empty()) {
    int64_t pending = 0;
    for (const auto& entry : pending_parcel_counts_) pending += entry.second;
    separate();
    out << pending << " PENDING_PARCEL (";
    AppendParcelCounts(&out, pending_parcel_counts_);
    out << ")";
    total += pending;
  }
  // Measured from the construction of the change set. The divisor is a double to keep fractions:
  // 1500 microseconds print as 1.5ms.
  out << ": " << total << " total in " << (timestamp() - start_usec_) / 1000.0 << "ms";
  return out.str();
}

void Changes::Log(Source_Type source) const {
  // Narrower than empty(): a change set holding only index changes, presence or flags has
  // something to report, yet logs no line.
  if (type_counts_.empty() && payload_.parcels_size() == 0 && pending_parcel_counts_.empty() &&
      cell_rows_.empty()) {
    return;
  }
  LOG(DATA) << Summary(source);
}

void Changes::Serialize(ChangesData* changes_data, bool for_js) const {
  CHECK(changes_data);
  // The hash order of ids_ is unspecified, so the ids are sorted before they are written.
  for (const std::string* id : InKeyOrder(ids_, [](const std::string& id) { return &id; })) {
    changes_data->add_ids(*id);
  }
  // The const in the pair type is essential. Without it the argument would not match the map's
  // element type, a temporary pair would be built for the call, and the returned address would
  // dangle.
  const auto by_index = [](const std::pair<const std::string, IndexChange>& entry) {
    return &entry.first;
  };
  for (const auto* entry : InKeyOrder(index_changes_, by_index)) {
    ChangesData_Index* index = changes_data->add_indexes();
    index->set_index_id(entry->first);
    index->set_in_place(!entry->second.reload);
    // Without the ids an entry still carries the list's name and its in_place flag.
    if (!for_js) {
      for (const std::string& id : entry->second.ids) index->add_ids(id);
    }
  }
  for (const auto& entry : temp_ids_) {
    ChangesData_TempId* temp_id = changes_data->add_temp_ids();
    temp_id->set_temp_id(entry.first);
    temp_id->set_real_id(entry.second);
  }
  for (const auto& entry : index_temp_ids_) {
    ChangesData_TempId* temp_id = changes_data->add_index_temp_ids();
    temp_id->set_temp_id(entry.first);
    temp_id->set_real_id(entry.second);
  }
  // All four sets go into one list without a marker of their origin. A messaging id that is also a
  // recorded thread id is written once, through the thread set.
  for (const std::string& id : presence_user_ids_) changes_data->add_presence_ids(id);
  for (const std::string& id : presence_thread_ids_) changes_data->add_presence_ids(id);
  for (const std::string& id : presence_folder_ids_) changes_data->add_presence_ids(id);
  for (const std::string& id : presence_messaging_ids_) {
    if (presence_thread_ids_.count(id) == 0) changes_data->add_presence_ids(id);
  }
  // Rows are grouped by document and container: two rows of the same pair become one entry with
  // two changed rows.
  for (const auto& entry : cell_rows_) {
    ChangesData_CellSections* cells = changes_data->add_cell_sections();
    cells->set_document_id(entry.first.first);
    cells->set_container_id(entry.first.second);
    for (const std::string& row_id : entry.second) cells->add_changed_rows()->set_row_id(row_id);
  }
  *changes_data->mutable_data() = payload_;
  // Both flags are written only when true, so a value already set in `changes_data` is not reset
  // to false.
  if (unread_count_changed_) changes_data->set_unread_count_changed(true);
  if (leveldb_write_error_) changes_data->set_leveldb_write_error(true);
}

}  // namespace syncer
