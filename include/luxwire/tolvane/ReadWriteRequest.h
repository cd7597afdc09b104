#pragma once
// The utility library's byte-stream request records and the interface of what serves them.
// A reader or writer fills a request, hands it over, and its completion runs once when the
// request has ended: `error` is then none on success.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Ref.h>
#include <luxwire/platform/object/Value.h>

namespace tolvane {

struct LX_EXPORT TSReadRequest {
  size_t minLength = 0;
  size_t maxLength = 0;
  // Set when the request ends: the bytes read (length() of them) and the error or none.
  platform::Data data;
  size_t length = 0;
  platform::Ref<platform::Error> error;
  std::function<void()> completion;
};

struct LX_EXPORT TSWriteRequest {
  std::vector<platform::Data> dataArray;
  bool endOfData = false;
  platform::Ref<platform::Error> error;
  std::function<void()> completion;
};

class LX_EXPORT TSReadWriteRequestable {
 public:
  virtual ~TSReadWriteRequestable() = default;
  virtual void readWithRequest(const platform::Ref<TSReadRequest>& request) = 0;
  virtual void writeWithRequest(const platform::Ref<TSWriteRequest>& request) = 0;
};

}  // namespace tolvane
