// The sync engine as the object store sees it: the store asks it to save
// local edits, to wake the parcel loops and to record metrics, without
// knowing the engine's class.

#ifndef SYNCER_CORE_STORE_NETWORK_DELEGATE_H_
#define SYNCER_CORE_STORE_NETWORK_DELEGATE_H_

#include <map>
#include <string>

namespace syncer {

// Called on whichever thread wrote to the store; implementations must accept
// calls from several threads at once. Passed as a plain pointer that the
// receiver does not own.
class NetworkDelegate {
 public:
  NetworkDelegate(const NetworkDelegate&) = delete;
  NetworkDelegate& operator=(const NetworkDelegate&) = delete;

  // A local write left dirty objects: upload them in `seconds` from now.
  virtual void ScheduleSavePayloads(double seconds) = 0;

  // A write queued parcel downloads.
  virtual void WakeParcelsLoop() = 0;

  // A write queued pending parcels.
  virtual void WakePendingParcelsLoop() = 0;

  // Records the metric `name` with its arguments, e.g. on a write error.
  virtual void RecordMetric(const std::string& name,
                            const std::map<std::string, std::string>& args) = 0;
  virtual void RecordMetric(const std::string& name) = 0;

 protected:
  NetworkDelegate() = default;
  // Not virtual: the store never owns or deletes its delegate.
  ~NetworkDelegate() = default;
};

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_NETWORK_DELEGATE_H_
