#pragma once
// Root of every reference object: description, identity or content equality,
// hashing, copy, and property-change observation.
//
// Objects are made by static factories and held as Ref<T>; they always live in a
// shared_ptr, so `self<T>()` gives a strong reference from inside a member.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Ref.h>
#include <luxwire/platform/thread/Guarded.h>

namespace platform {

class Object;

// One notice of a property change: sent before ("will", prior = true) and after
// ("did", prior = false) the change of `key` on `object`.
struct LX_EXPORT ChangeNotice {
  Object* object;
  std::string key;
  bool prior;
};

// Keeps one observation alive; destroying it (or calling cancel) stops the notices.
class LX_EXPORT Observation {
 public:
  Observation() = default;
  Observation(Observation&&) noexcept = default;
  Observation& operator=(Observation&&) noexcept;
  Observation(const Observation&) = delete;
  Observation& operator=(const Observation&) = delete;
  ~Observation();
  void cancel();
  explicit operator bool() const { return static_cast<bool>(cancel_); }

 private:
  friend class Object;
  explicit Observation(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  std::function<void()> cancel_;
};

class LX_EXPORT Object : public std::enable_shared_from_this<Object> {
 public:
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // Name of the class for descriptions ("LXUUID").
  virtual std::string className() const;
  // "<ClassName: 0x...>" unless the class says more.
  virtual std::string description() const;
  // Identity unless the class compares by content.
  virtual bool isEqual(const Object& other) const;
  virtual size_t hash() const;
  // A copy of the object; classes whose copy is themselves return the same object (the default).
  virtual Ref<Object> copy() const;

  template <class T = Object>
  Ref<T> self() {
    return std::static_pointer_cast<T>(shared_from_this());
  }
  template <class T = Object>
  Ref<const T> self() const {
    return std::static_pointer_cast<const T>(shared_from_this());
  }
  template <class T = Object>
  Weak<T> weakSelf() {
    return self<T>();
  }

  // Property-change observation. The handler runs on the thread that announces the change,
  // with no lock of the object held.
  enum ObserveOptions : unsigned { kObserveNew = 0, kObservePrior = 1 };
  Observation observe(std::string key, std::function<void(const ChangeNotice&)> handler,
                      unsigned options = kObserveNew);
  void willChangeValueForKey(std::string_view key);
  void didChangeValueForKey(std::string_view key);
  // Announces a change before and after running `change`.
  template <class F>
  void announceChange(std::string_view key, F&& change) {
    willChangeValueForKey(key);
    std::forward<F>(change)();
    didChangeValueForKey(key);
  }

 protected:
  Object() = default;
  std::string defaultDescription() const;

 private:
  struct Observer {
    uint64_t id;
    std::string key;
    unsigned options;
    std::shared_ptr<std::function<void(const ChangeNotice&)>> handler;
  };
  struct ObserverList {
    uint64_t nextId = 1;
    std::vector<Observer> list;
  };
  using Observers = Guarded<ObserverList>;
  void notify(std::string_view key, bool prior);
  Guarded<std::shared_ptr<Observers>> observers_;  // made on the first observation
};

// Content equality of two possibly null references.
LX_EXPORT bool isEqual(const Ref<const Object>& a, const Ref<const Object>& b);

}  // namespace platform
