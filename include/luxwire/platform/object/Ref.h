#pragma once
// Strong and weak references to reference objects.
#include <memory>

namespace platform {

template <class T>
using Ref = std::shared_ptr<T>;
template <class T>
using Weak = std::weak_ptr<T>;

}  // namespace platform
