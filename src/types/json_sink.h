#pragma once

#include <string>
#include <vector>

#include "types/value_io.h"

namespace vostrel {

// Writes compact JSON text: no whitespace, keys in the order they are written,
// 32-bit floats in their shortest round-trip form, non-finite floats as null.
// The caller writes one complete value, then takes the text.
class JsonTextSink final : public ValueSink {
 public:
  void null_value() override;
  void bool_value(bool v) override;
  void int_value(std::int64_t v) override;
  void uint_value(std::uint64_t v) override;
  void f32_value(float v) override;
  void f64_value(double v) override;
  void string_value(std::string_view v) override;
  void json_value(const Json& v) override;
  void begin_object() override;
  void key(std::string_view k) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;

  const std::string& text() const { return out_; }
  std::string take() && { return std::move(out_); }

 private:
  // Emits the separator a value needs at the current position.
  void before_value();

  std::string out_;
  // One entry per open container: true until its first element or key.
  std::vector<bool> first_;
  bool after_key_ = false;
};

}  // namespace vostrel
