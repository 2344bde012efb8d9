// The editor's diagnostic report: everything the replica stores about one
// thread (the thread, its memberships, invitations, documents, messages and
// sections, deleted ones included) as one payload in quoted base64.

#include <ostream>
#include <streambuf>
#include <string>
#include <utility>

#include "google/protobuf/arena.h"
#include "google/protobuf/message.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/handlers_util.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/editor.h"
#include "syncer/core/store/storage.h"

namespace syncer {

namespace {

// Visits every stored object of `kind` as its own message class `T` and
// appends a copy of those whose `thread_id` is one of the thread's ids to
// `list`.
template <typename T>
void CopyThreadObjects(Storage* storage, proto::id::Type kind, const std::string& requested_id,
                       const std::string& stored_id, google::protobuf::RepeatedPtrField<T>* list) {
  storage->ReadType(kind, [&](const leveldb::Slice&, const google::protobuf::Message& object) {
    const T* typed = google::protobuf::DynamicCastToGenerated<T>(&object);
    if (typed == nullptr) return;
    const std::string& thread_id = typed->thread_id();
    if (thread_id == requested_id || (!stored_id.empty() && thread_id == stored_id)) {
      *list->Add() = *typed;
    }
  });
}

// An output stream's buffer that appends straight to a string, so that a
// report of megabytes is not copied through a stream buffer of its own.
class StringAppender : public std::streambuf {
 public:
  explicit StringAppender(std::string* out) : out_(out) {}

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) out_->push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    out_->append(s, static_cast<size_t>(n));
    return n;
  }

 private:
  std::string* const out_;
};

}  // namespace

bool Handlers::GetEditorDiagnosticReport(
    const proto::handlers::GetEditorDiagnosticReport_Request& request,
    proto::handlers::GetEditorDiagnosticReport_Response* response, Changes*) {
  const std::string& requested_id = request.thread_id();
  Storage* storage = database_->storage();
  // The copies live and die together: an arena spares their one-by-one
  // allocation and release.
  google::protobuf::Arena arena;
  Payload& report = *google::protobuf::Arena::CreateMessage<Payload>(&arena);
  Thread* thread = report.add_threads();
  if (!storage->Read(requested_id, thread, true)) {
    return Refuse("no Thread " + requested_id + " in the store");
  }
  // A temporary id read through to its real one: the thread's objects carry
  // the real id, so they are matched by both.
  const std::string& stored_id = thread->id();
  CopyThreadObjects(storage, proto::id::THREAD_MEMBER, requested_id, stored_id,
                    report.mutable_thread_members());
  CopyThreadObjects(storage, proto::id::INVITED_THREAD_MEMBER, requested_id, stored_id,
                    report.mutable_invited_thread_members());
  CopyThreadObjects(storage, proto::id::DOCUMENT, requested_id, stored_id,
                    report.mutable_documents());
  CopyThreadObjects(storage, proto::id::MESSAGE, requested_id, stored_id,
                    report.mutable_messages());
  CopyThreadObjects(storage, proto::id::SECTION, requested_id, stored_id,
                    report.mutable_sections());
  std::string text;
  StringAppender appender(&text);
  std::ostream out(&appender);
  if (!Editor::OutputBinary(report, &out)) return Refuse("the report could not be written");
  response->set_report(std::move(text));
  return true;
}

}  // namespace syncer
