// The kinds with behaviour of their own, one class each.
//
// A kind's hooks decide what its objects mean to the "index/" lists the
// editor pages through, to the in-memory indexes (badges, lookups,
// autocomplete), to the checksum records and to the parcels. Their code
// lives in one file per family of kinds: types_thread.cc, types_document.cc
// (documents, sections), types_message.cc, types_member.cc (the member and
// invitation kinds), types_folder.cc, types_user.cc (users, contacts,
// signals, user requests, service imports), types_workgroup.cc and
// types_element.cc (element configurations and the CRM kinds).
//
// Hooks never fail: an object with missing fields, a parent id that is
// empty or names another kind, or a missing related object gives fewer
// entries, never an error. They only add to the caller's batch and read the
// store; an empty parent id names no list, so such an entry is neither put
// nor deleted.

#ifndef SYNCER_CORE_STORE_TYPES_H_
#define SYNCER_CORE_STORE_TYPES_H_

#include "syncer.pb.h"
#include "syncer/core/store/known_type.h"

namespace syncer {
namespace types {

class Thread : public KnownType<syncer::Thread> {
 public:
  proto::id::Type type() const override { return proto::id::THREAD; }
  void UpdateIndexes(leveldb::WriteBatch* batch, Storage* storage, Indexes* indexes,
                     LocalIndexes* local_indexes, const google::protobuf::Message& object,
                     bool remove, Changes* changes) const override;
  void ReplaceTempIdInDependents(leveldb::WriteBatch* batch, Storage* storage,
                                 const google::protobuf::Message& temp_object,
                                 const std::string& temp_id, const std::string& real_id,
                                 Changes* changes) const override;
  void UpdateLocalIndexes(const google::protobuf::Message& object, Storage* storage,
                          LocalIndexes* local_indexes, Changes* changes) const override;
  void InitializeLocalIndexes(Storage* storage, LocalIndexes* local_indexes,
                              const Payload& primed) const override;
  void AddChangedIndexes(const google::protobuf::Message& object, Changes* changes) const override;
  void UpdateChecksum(leveldb::WriteBatch* batch, const google::protobuf::Message& object,
                      Checksum* checksum, Source_Type source) const override;
};

class Document : public KnownType<syncer::Document> {
 public:
  proto::id::Type type() const override { return proto::id::DOCUMENT; }
  void UpdateParcels(leveldb::WriteBatch* batch, Storage* storage,
                     const google::protobuf::Message& object, bool remove,
                     Changes* changes) const override;
  void ReplaceTempIdInDependents(leveldb::WriteBatch* batch, Storage* storage,
                                 const google::protobuf::Message& temp_object,
                                 const std::string& temp_id, const std::string& real_id,
                                 Changes* changes) const override;
  void UpdateLocalIndexes(const google::protobuf::Message& object, Storage* storage,
                          LocalIndexes* local_indexes, Changes* changes) const override;
  void InitializeLocalIndexes(Storage* storage, LocalIndexes* local_indexes,
                              const Payload& primed) const override;
};

class Message : public KnownType<syncer::Message> {
 public:
  proto::id::Type type() const override { return proto::id::MESSAGE; }
  void UpdateIndexes(leveldb::WriteBatch* batch, Storage* storage, Indexes* indexes,
                     LocalIndexes* local_indexes, const google::protobuf::Message& object,
                     bool remove, Changes* changes) const override;
  void AddChangedIndexes(const google::protobuf::Message& object, Changes* changes) const override;
};

class User : public KnownType<syncer::User> {
 public:
  proto::id::Type type() const override { return proto::id::USER; }
  void UpdateLocalIndexes(const google::protobuf::Message& object, Storage* storage,
                          LocalIndexes* local_indexes, Changes* changes) const override;
};

class ThreadMember : public KnownType<syncer::ThreadMember> {
 public:
  proto::id::Type type() const override { return proto::id::THREAD_MEMBER; }
  void UpdateIndexes(leveldb::WriteBatch* batch, Storage* storage, Indexes* indexes,
                     LocalIndexes* local_indexes, const google::protobuf::Message& object,
                     bool remove, Changes* changes) const override;
  void UpdateLocalIndexes(const google::protobuf::Message& object, Storage* storage,
                          LocalIndexes* local_indexes, Changes* changes) const override;
  void AddChangedIndexes(const google::protobuf::Message& object, Changes* changes) const override;
};

class Contact : public KnownType<syncer::Contact> {
 public:
  proto::id::Type type() const override { return proto::id::CONTACT; }
  void UpdateIndexes(leveldb::WriteBatch* batch, Storage* storage, Indexes* indexes,
                     LocalIndexes* local_indexes, const google::protobuf::Message& object,
                     bool remove, Changes* changes) const override;
  void UpdateLocalIndexes(const google::protobuf::Message& object, Storage* storage,
                          LocalIndexes* local_indexes, Changes* changes) const override;
  void RebuildLocalIndexes(Storage* storage, LocalIndexes* local_indexes,
                           Changes* changes) const override;
  void AddChangedIndexes(const google::protobuf::Message& object, Changes* changes) const override;
};

class Folder : public KnownType<syncer::Folder> {
 public:
  proto::id::Type type() const override { return proto::id::FOLDER; }
  void UpdateIndexes(leveldb::WriteBatch* batch, Storage* storage, Indexes* indexes,
                     LocalIndexes* local_indexes, const google::protobuf::Message& object,
                     bool remove, Changes* changes) const override;
  void ReplaceTempIdInDependents(leveldb::WriteBatch* batch, Storage* storage,
                                 const google::protobuf::Message& temp_object,
                                 const std::string& temp_id, const std::string& real_id,
                                 Changes* changes) const override;
  void UpdateLocalIndexes(const google::protobuf::Message& object, Storage* storage,
                          LocalIndexes* local_indexes, Changes* changes) const override;
  void UpdateChecksum(leveldb::WriteBatch* batch, const google::protobuf::Message& object,
                      Checksum* checksum, Source_Type source) const override;
};

class FolderMember : public KnownType<syncer::FolderMember> {
 public:
  proto::id::Type type() const override { return proto::id::FOLDER_MEMBER; }
  void UpdateIndexes(leveldb::WriteBatch* batch, Storage* storage, Indexes* indexes,
                     LocalIndexes* local_indexes, const google::protobuf::Message& object,
                     bool remove, Changes* changes) const override;
  void AddChangedIndexes(const google::protobuf::Message& object, Changes* changes) const override;
};

class FolderObject : public KnownType<syncer::FolderObject> {
 public:
  proto::id::Type type() const override { return proto::id::FOLDER_OBJECT; }
  void UpdateIndexes(leveldb::WriteBatch* batch, Storage* storage, Indexes* indexes,
                     LocalIndexes* local_indexes, const google::protobuf::Message& object,
                     bool remove, Changes* changes) const override;
  void AddChangedIndexes(const google::protobuf::Message& object, Changes* changes) const override;
};

class Workgroup : public KnownType<syncer::Workgroup> {
 public:
  proto::id::Type type() const override { return proto::id::WORKGROUP; }
  void UpdateIndexes(leveldb::WriteBatch* batch, Storage* storage, Indexes* indexes,
                     LocalIndexes* local_indexes, const google::protobuf::Message& object,
                     bool remove, Changes* changes) const override;
  void ReplaceTempIdInDependents(leveldb::WriteBatch* batch, Storage* storage,
                                 const google::protobuf::Message& temp_object,
                                 const std::string& temp_id, const std::string& real_id,
                                 Changes* changes) const override;
  void UpdateLocalIndexes(const google::protobuf::Message& object, Storage* storage,
                          LocalIndexes* local_indexes, Changes* changes) const override;
  void AddChangedIndexes(const google::protobuf::Message& object, Changes* changes) const override;
};

class WorkgroupMember : public KnownType<syncer::WorkgroupMember> {
 public:
  proto::id::Type type() const override { return proto::id::WORKGROUP_MEMBER; }
  void UpdateIndexes(leveldb::WriteBatch* batch, Storage* storage, Indexes* indexes,
                     LocalIndexes* local_indexes, const google::protobuf::Message& object,
                     bool remove, Changes* changes) const override;
  void UpdateLocalIndexes(const google::protobuf::Message& object, Storage* storage,
                          LocalIndexes* local_indexes, Changes* changes) const override;
  void InitializeLocalIndexes(Storage* storage, LocalIndexes* local_indexes,
                              const Payload& primed) const override;
  void AddChangedIndexes(const google::protobuf::Message& object, Changes* changes) const override;
};

class InvitedThreadMember : public KnownType<syncer::InvitedThreadMember> {
 public:
  proto::id::Type type() const override { return proto::id::INVITED_THREAD_MEMBER; }
  void UpdateIndexes(leveldb::WriteBatch* batch, Storage* storage, Indexes* indexes,
                     LocalIndexes* local_indexes, const google::protobuf::Message& object,
                     bool remove, Changes* changes) const override;
  void AddChangedIndexes(const google::protobuf::Message& object, Changes* changes) const override;
};

class InvitedFolderMember : public KnownType<syncer::InvitedFolderMember> {
 public:
  proto::id::Type type() const override { return proto::id::INVITED_FOLDER_MEMBER; }
  void UpdateIndexes(leveldb::WriteBatch* batch, Storage* storage, Indexes* indexes,
                     LocalIndexes* local_indexes, const google::protobuf::Message& object,
                     bool remove, Changes* changes) const override;
  void AddChangedIndexes(const google::protobuf::Message& object, Changes* changes) const override;
};

class ServiceImport : public KnownType<syncer::ServiceImport> {
 public:
  proto::id::Type type() const override { return proto::id::SERVICE_IMPORT; }
  void RebuildLocalIndexes(Storage* storage, LocalIndexes* local_indexes,
                           Changes* changes) const override;
  void InitializeLocalIndexes(Storage* storage, LocalIndexes* local_indexes,
                              const Payload& primed) const override;
};

class FolderUser : public KnownType<syncer::FolderUser> {
 public:
  proto::id::Type type() const override { return proto::id::FOLDER_USER; }
};

class UserRequest : public KnownType<syncer::UserRequest> {
 public:
  proto::id::Type type() const override { return proto::id::USER_REQUEST; }
  void UpdateIndexes(leveldb::WriteBatch* batch, Storage* storage, Indexes* indexes,
                     LocalIndexes* local_indexes, const google::protobuf::Message& object,
                     bool remove, Changes* changes) const override;
  void AddChangedIndexes(const google::protobuf::Message& object, Changes* changes) const override;
};

class Company : public KnownType<syncer::Company> {
 public:
  proto::id::Type type() const override { return proto::id::COMPANY; }
};

class CompanyMember : public KnownType<syncer::CompanyMember> {
 public:
  proto::id::Type type() const override { return proto::id::COMPANY_MEMBER; }
  void UpdateIndexes(leveldb::WriteBatch* batch, Storage* storage, Indexes* indexes,
                     LocalIndexes* local_indexes, const google::protobuf::Message& object,
                     bool remove, Changes* changes) const override;
  void UpdateLocalIndexes(const google::protobuf::Message& object, Storage* storage,
                          LocalIndexes* local_indexes, Changes* changes) const override;
  void RebuildLocalIndexes(Storage* storage, LocalIndexes* local_indexes,
                           Changes* changes) const override;
  void InitializeLocalIndexes(Storage* storage, LocalIndexes* local_indexes,
                              const Payload& primed) const override;
  void AddChangedIndexes(const google::protobuf::Message& object, Changes* changes) const override;
};

class Signal : public KnownType<syncer::Signal> {
 public:
  proto::id::Type type() const override { return proto::id::SIGNAL; }
  void UpdateIndexes(leveldb::WriteBatch* batch, Storage* storage, Indexes* indexes,
                     LocalIndexes* local_indexes, const google::protobuf::Message& object,
                     bool remove, Changes* changes) const override;
  void UpdateLocalIndexes(const google::protobuf::Message& object, Storage* storage,
                          LocalIndexes* local_indexes, Changes* changes) const override;
  void InitializeLocalIndexes(Storage* storage, LocalIndexes* local_indexes,
                              const Payload& primed) const override;
  void AddChangedIndexes(const google::protobuf::Message& object, Changes* changes) const override;
};

class InvitedCompanyMember : public KnownType<syncer::InvitedCompanyMember> {
 public:
  proto::id::Type type() const override { return proto::id::INVITED_COMPANY_MEMBER; }
  void UpdateIndexes(leveldb::WriteBatch* batch, Storage* storage, Indexes* indexes,
                     LocalIndexes* local_indexes, const google::protobuf::Message& object,
                     bool remove, Changes* changes) const override;
  void AddChangedIndexes(const google::protobuf::Message& object, Changes* changes) const override;
  void UpdateChecksum(leveldb::WriteBatch* batch, const google::protobuf::Message& object,
                      Checksum* checksum, Source_Type source) const override;
};

class ElementConfig : public KnownType<syncer::ElementConfig> {
 public:
  proto::id::Type type() const override { return proto::id::ELEMENT_CONFIG; }
  void UpdateIndexes(leveldb::WriteBatch* batch, Storage* storage, Indexes* indexes,
                     LocalIndexes* local_indexes, const google::protobuf::Message& object,
                     bool remove, Changes* changes) const override;
  void UpdateLocalIndexes(const google::protobuf::Message& object, Storage* storage,
                          LocalIndexes* local_indexes, Changes* changes) const override;
  void AddChangedIndexes(const google::protobuf::Message& object, Changes* changes) const override;
  void UpdateChecksum(leveldb::WriteBatch* batch, const google::protobuf::Message& object,
                      Checksum* checksum, Source_Type source) const override;
};

class VantorelleRecord : public KnownType<syncer::VantorelleRecord> {
 public:
  proto::id::Type type() const override { return proto::id::VANTORELLE_RECORD; }
  void UpdateChecksum(leveldb::WriteBatch* batch, const google::protobuf::Message& object,
                      Checksum* checksum, Source_Type source) const override;
};

class VantorelleRecordView : public KnownType<syncer::VantorelleRecordView> {
 public:
  proto::id::Type type() const override { return proto::id::VANTORELLE_RECORD_VIEW; }
  void UpdateIndexes(leveldb::WriteBatch* batch, Storage* storage, Indexes* indexes,
                     LocalIndexes* local_indexes, const google::protobuf::Message& object,
                     bool remove, Changes* changes) const override;
  void AddChangedIndexes(const google::protobuf::Message& object, Changes* changes) const override;
  void UpdateChecksum(leveldb::WriteBatch* batch, const google::protobuf::Message& object,
                      Checksum* checksum, Source_Type source) const override;
};

class VantorelleRecordDescribeView : public KnownType<syncer::VantorelleRecordDescribeView> {
 public:
  proto::id::Type type() const override { return proto::id::VANTORELLE_RECORD_DESCRIBE_VIEW; }
  void UpdateChecksum(leveldb::WriteBatch* batch, const google::protobuf::Message& object,
                      Checksum* checksum, Source_Type source) const override;
};

class VantorelleRecordDescribeLayoutsView
    : public KnownType<syncer::VantorelleRecordDescribeLayoutsView> {
 public:
  proto::id::Type type() const override {
    return proto::id::VANTORELLE_RECORD_DESCRIBE_LAYOUTS_VIEW;
  }
  void UpdateChecksum(leveldb::WriteBatch* batch, const google::protobuf::Message& object,
                      Checksum* checksum, Source_Type source) const override;
};

// Sections take their root from their thread, and an antimatter section
// contributes nothing to its root's checksum.
class Section : public KnownType<syncer::Section> {
 public:
  proto::id::Type type() const override { return proto::id::SECTION; }
  std::string root_id(const google::protobuf::Message& object) const override;
  uint64_t part_checksum(const google::protobuf::Message& object) const override;
  void UpdateIndexes(leveldb::WriteBatch* batch, Storage* storage, Indexes* indexes,
                     LocalIndexes* local_indexes, const google::protobuf::Message& object,
                     bool remove, Changes* changes) const override;
  void ReplaceTempIdInDependents(leveldb::WriteBatch* batch, Storage* storage,
                                 const google::protobuf::Message& temp_object,
                                 const std::string& temp_id, const std::string& real_id,
                                 Changes* changes) const override;
  void AddChangedIndexes(const google::protobuf::Message& object, Changes* changes) const override;
};

// A section holding one spreadsheet cell: the section's readers, but no root
// (cells are not checksummed on their own) and none of the section's hooks.
class CellSection : public KnownType<syncer::Section> {
 public:
  proto::id::Type type() const override { return proto::id::CELL_SECTION; }
  std::string root_id(const google::protobuf::Message& object) const override;
};

// Puts or deletes the thread's "Thread/unread" and "Thread/messages/unread"
// entries: present when not `remove`, the thread counts for the inbox and
// `unread`, the second one only for two-person and group chats. Both the
// thread's and its own member's hooks write them with the unread test of
// LocalIndexes::IsThreadUnread, so the list agrees with the unread-chat
// badge whichever of the two objects was written last.
void WriteThreadUnreadEntries(leveldb::WriteBatch* batch, const syncer::Thread& thread, bool unread,
                              bool remove, Changes* changes);

// The factory's switch: a new object of the kind's class, or UnknownType.
Type* NewTypeForKind(int kind);

}  // namespace types
}  // namespace syncer

#endif  // SYNCER_CORE_STORE_TYPES_H_
