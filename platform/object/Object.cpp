/*
 * Supplies the defaults that other objects override, with equality and hash by address, and lets
 * callers watch an object's keys. observe() adds a handler to a list and hands back an Observation
 * that removes it when cancelled or destroyed. The will and did calls both go through notify(),
 * which runs the handlers on the calling thread.
 */
#include <luxwire/platform/object/Object.h>

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <typeinfo>

namespace platform {

Observation& Observation::operator=(Observation&& other) noexcept {
  if (this != &other) {
    // Ends the observation held so far; overwriting it would leave its handler registered with
    // nothing to remove it.
    cancel();
    cancel_ = std::move(other.cancel_);
  }
  return *this;
}

Observation::~Observation() { cancel(); }

void Observation::cancel() {
  if (cancel_) {
    // Moved out and cleared before the call, so a second cancel(), even from inside it, finds
    // nothing to do.
    auto c = std::move(cancel_);
    cancel_ = nullptr;
    c();
  }
}

Object::~Object() = default;

std::string Object::className() const {
  int status = 0;
  const char* mangled = typeid(*this).name();
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled) ? demangled : mangled;
  std::free(demangled);
  if (auto pos = name.rfind("::"); pos != std::string::npos) name = name.substr(pos + 2);
  return name;
}

std::string Object::defaultDescription() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(this));
  return "<" + className() + ": " + buf + ">";
}

std::string Object::description() const { return defaultDescription(); }

bool Object::isEqual(const Object& other) const { return this == &other; }

size_t Object::hash() const { return std::hash<const void*>()(this); }

Ref<Object> Object::copy() const {
  // Yields this same object, not a duplicate, and needs a shared_ptr to own it already.
  return std::const_pointer_cast<Object>(shared_from_this());
}

Observation Object::observe(std::string key, std::function<void(const ChangeNotice&)> handler,
                            unsigned options) {
  // The list is made on first use; until then notify() finds null and returns.
  std::shared_ptr<Observers> obs = observers_.update([](std::shared_ptr<Observers>& current) {
    if (!current) current = std::make_shared<Observers>();
    return current;
  });
  auto shared = std::make_shared<std::function<void(const ChangeNotice&)>>(std::move(handler));
  const uint64_t id = obs->update([&](ObserverList& observers) {
    const uint64_t next = observers.nextId++;
    observers.list.push_back(Observer{next, std::move(key), options, std::move(shared)});
    return next;
  });
  // Held weakly, so an Observation may outlive the object; cancelling it then does nothing.
  std::weak_ptr<Observers> weak = obs;
  return Observation([weak, id] {
    auto o = weak.lock();
    if (!o) return;
    // The removed handler is released after the unlock.
    std::vector<Observer> removed = o->update([id](ObserverList& observers) {
      std::vector<Observer> out;
      auto it = std::find_if(observers.list.begin(), observers.list.end(), [id](const Observer& e) { return e.id == id; });
      if (it != observers.list.end()) {
        out.push_back(std::move(*it));
        observers.list.erase(it);
      }
      return out;
    });
  });
}

void Object::notify(std::string_view key, bool prior) {
  std::shared_ptr<Observers> obs = observers_.read();
  if (!obs) return;
  // Handlers are collected first and run after read() returns, so they may observe or cancel
  // themselves. One cancelled by an earlier handler of the same round still runs, as its pointer
  // is already in the copy.
  auto due = obs->read([&](const ObserverList& observers) {
    std::vector<std::shared_ptr<std::function<void(const ChangeNotice&)>>> handlers;
    for (const auto& e : observers.list) {
      if (e.key != key) continue;
      if (prior && !(e.options & kObservePrior)) continue;
      handlers.push_back(e.handler);
    }
    return handlers;
  });
  ChangeNotice notice{this, std::string(key), prior};
  for (const auto& h : due) (*h)(notice);
}

void Object::willChangeValueForKey(std::string_view key) { notify(key, true); }
void Object::didChangeValueForKey(std::string_view key) { notify(key, false); }

bool isEqual(const Ref<const Object>& a, const Ref<const Object>& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return a->isEqual(*b);
}

}  // namespace platform
