#pragma once

// The owned error object of a port implementation: any error type with a
// display() text, moved behind a shared, immutable holder so it can cross
// threads and be copied freely. Its display text survives unchanged.

#include <memory>
#include <string>
#include <utility>

namespace vostrel {

class PortError {
 public:
  template <class E>
    requires requires(const E& e) {
      { e.display() } -> std::convertible_to<std::string>;
    }
  explicit PortError(E error) : impl_(std::make_shared<Model<E>>(std::move(error))) {}

  std::string display() const { return impl_->display(); }

  // The wrapped error when it is of type E, else nullptr.
  template <class E>
  const E* get() const {
    auto* m = dynamic_cast<const Model<E>*>(impl_.get());
    return m ? &m->error : nullptr;
  }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual std::string display() const = 0;
  };
  template <class E>
  struct Model final : Concept {
    explicit Model(E e) : error(std::move(e)) {}
    std::string display() const override { return error.display(); }
    E error;
  };
  std::shared_ptr<const Concept> impl_;
};

// A plain error with a fixed text (fakes, oracle failures).
struct TextError {
  std::string text;
  std::string display() const { return text; }
};

}  // namespace vostrel
