#pragma once

namespace vostrel {

// Placeholder for a vector index: the engine carries one but calls nothing on it.
class VectorPort {
 public:
  virtual ~VectorPort() = default;
};

}  // namespace vostrel
