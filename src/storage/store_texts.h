#pragma once

// The texts the database adapters' store errors show that come from the
// store itself rather than from the database: the same words on every
// backend.

#include <string>
#include <string_view>

namespace vostrel::store_texts {

inline std::string txn_already_open() {
  return "a transaction is already open on this store; commit or rollback before beginning a "
         "new one";
}

// Another writer kept the lock a write needs for the whole time this one
// was willing to wait.
inline std::string writer_busy(int waited_ms) {
  return "the database is busy with another writer (waited " + std::to_string(waited_ms) +
         " ms for the write lock)";
}

// A column read as a type it does not hold.
inline std::string invalid_column_type(std::string_view type, int index, std::string_view name) {
  std::string text = "Invalid column type ";
  text += type;
  text += " at index: ";
  text += std::to_string(index);
  text += ", name: ";
  text += name;
  return text;
}

}  // namespace vostrel::store_texts
