#include "python/convert_sink.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "types/adjudication.h"
#include "types/belief.h"
#include "types/claim.h"
#include "types/disposition.h"
#include "types/edge.h"
#include "types/ledger.h"
#include "types/proposal.h"
#include "types/provenance.h"
#include "types/time.h"
#include "types/validity.h"

namespace vostrel {

namespace {

// The str objects of the fixed texts of the record forms, made on first use
// and kept for the life of the process (never released: worker threads may
// outlive the interpreter's teardown, and the module is never unloaded).
// Every access happens with the GIL held, which serialises them.
class FixedTexts {
 public:
  // A dict key. Record writers pass a small fixed set of literals; should a
  // caller ever pass other texts, the table stops growing at kMaxKeys and
  // the rest are made afresh each time.
  PyObject* key(std::string_view text) {
    // Keys are literals (see ValueSink::key): the same address and size are
    // the same text, so the slot of the text's address answers at once.
    Recent& slot = recent_[slot_of(text.data())];
    if (slot.data == text.data() && slot.text.size() == text.size()) [[likely]]
      return Py_NewRef(slot.object);
    return key_from_table(text, slot);
  }

  // The str of an enumeration's name when `text` is one of the name tables'
  // own views (same address and size, hence the same static text); nullptr
  // otherwise, without an error set.
  PyObject* enum_name(std::string_view text) {
    if (!names_ready_) load_names();
    auto it = names_.find(text.data());
    if (it == names_.end() || it->second.size != text.size()) return nullptr;
    return Py_NewRef(it->second.object);
  }

 private:
  static constexpr std::size_t kMaxKeys = 512;
  // Enough slots that the few dozen keys of the record forms rarely share
  // one (two keys taking turns in a slot would both miss every time).
  static constexpr int kRecentSlotBits = 10;
  static constexpr std::size_t kRecentSlots = std::size_t{1} << kRecentSlotBits;

  // Literals sit close together, so their addresses are mixed before
  // picking a slot.
  static std::size_t slot_of(const char* data) {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(data) *
                                     0x9E3779B97F4A7C15ull) >> (64 - kRecentSlotBits));
  }

  // `text` views the table's own copy of the key (node storage is stable).
  struct Recent {
    const char* data = nullptr;
    std::string_view text;
    PyObject* object = nullptr;
  };

  struct Name {
    std::size_t size;
    PyObject* object;
  };

  // The key from the table (added to it when new), remembered in `slot`.
  [[gnu::noinline]] PyObject* key_from_table(std::string_view text, Recent& slot) {
    PyObject* found = nullptr;
    if (auto it = keys_.find(text); it != keys_.end()) {
      found = it->second;
      slot = Recent{text.data(), it->first, found};
    } else {
      if (keys_.size() >= kMaxKeys) return text_to_python(text);
      found = make(text);
      if (found == nullptr) return nullptr;
      auto [at, inserted] = keys_.emplace(std::string(text), found);
      (void)inserted;
      slot = Recent{text.data(), at->first, found};
    }
    return Py_NewRef(found);
  }

  // An interned str with its hash computed, so dict inserts and lookups by
  // callers' literals take the fast path.
  static PyObject* make(std::string_view text) {
    PyObject* made = text_to_python(text);
    if (made == nullptr) return nullptr;
    PyUnicode_InternInPlace(&made);
    if (PyObject_Hash(made) == -1) {
      Py_DECREF(made);
      return nullptr;
    }
    return made;
  }

  template <class E>
  void add_names() {
    for (const auto& [value, name] : EnumNames<E>::kNames) {
      (void)value;
      if (names_.count(name.data()) != 0) continue;
      PyObject* made = make(name);
      if (made == nullptr) {
        // Out of memory: this name is simply made per use.
        PyErr_Clear();
        continue;
      }
      names_.emplace(name.data(), Name{name.size(), made});
    }
  }

  // Every enumeration a record form writes. One left out here is still
  // written correctly, only made per use.
  void load_names() {
    names_ready_ = true;
    add_names<OverturnReason>();
    add_names<AdjudicationVerdict>();
    add_names<CurrencyState>();
    add_names<Marker>();
    add_names<BeliefStatus>();
    add_names<HistoryEntryStatus>();
    add_names<Cardinality>();
    add_names<Criticality>();
    add_names<Disposition>();
    add_names<EdgeKind>();
    add_names<LedgerEventKind>();
    add_names<ConflictType>();
    add_names<GateRoute>();
    add_names<ExternalKind>();
    add_names<ProvenanceLabel::Type>();
    add_names<DateGranularity>();
    add_names<AssertionKind::Type>();
  }

  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, PyObject*, TextHash, std::equal_to<>> keys_;
  std::unordered_map<const char*, Name> names_;
  Recent recent_[kRecentSlots];
  bool names_ready_ = false;
};

FixedTexts& fixed_texts() {
  static auto* table = new FixedTexts();
  return *table;
}

bool is_ascii(std::string_view text) {
  const char* at = text.data();
  std::size_t left = text.size();
  for (; left >= 8; at += 8, left -= 8) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; left > 0; ++at, --left)
    if (static_cast<unsigned char>(*at) >= 0x80) return false;
  return true;
}

}  // namespace

PyObject* text_to_python(std::string_view text) {
  // Most texts of a result (identifiers, times, names) are ASCII, which is
  // copied as it is; the decoder handles the rest.
  if (is_ascii(text)) {
    PyObject* made = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127);
    if (made != nullptr && !text.empty())
      std::memcpy(PyUnicode_1BYTE_DATA(made), text.data(), text.size());
    return made;
  }
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

namespace {

// A JSON value as Python objects, its texts (keys and strings) made by
// `make_text`.
template <class MakeText>
PyObject* json_to_python(const Json& value, const MakeText& make_text) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary:
      return Py_NewRef(Py_None);
    case Json::value_t::boolean:
      return PyBool_FromLong(value.get<bool>() ? 1 : 0);
    case Json::value_t::number_integer:
      return PyLong_FromLongLong(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return PyLong_FromUnsignedLongLong(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return PyFloat_FromDouble(value.get<double>());
    case Json::value_t::string:
      return make_text(value.get_ref<const std::string&>());
    case Json::value_t::array: {
      PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(value.size())));
      if (!list) return nullptr;
      Py_ssize_t i = 0;
      for (const auto& element : value) {
        PyObject* item = json_to_python(element, make_text);
        if (item == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), i++, item);
      }
      return list.release();
    }
    case Json::value_t::object: {
      PyRef dict = PyRef::steal(_PyDict_NewPresized(static_cast<Py_ssize_t>(value.size())));
      if (!dict) return nullptr;
      for (const auto& [k, v] : value.items()) {
        PyRef key = PyRef::steal(make_text(k));
        if (!key) return nullptr;
        PyRef item = PyRef::steal(json_to_python(v, make_text));
        if (!item) return nullptr;
        if (PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) return nullptr;
      }
      return dict.release();
    }
  }
  return Py_NewRef(Py_None);
}

}  // namespace

PyObject* json_to_python(const Json& value) {
  return json_to_python(value, [](std::string_view text) { return text_to_python(text); });
}

PythonValueSink::~PythonValueSink() {
  for (PyObject* o : stack_) Py_DECREF(o);
  for (RecentText& recent : recent_texts_) Py_XDECREF(recent.object);
}

void PythonValueSink::put(PyObject* value) {
  if (failed_) {
    Py_XDECREF(value);
    return;
  }
  if (value == nullptr) {
    failed_ = true;
    return;
  }
  if (open_.empty()) {
    result_ = PyRef::steal(value);
    return;
  }
  Open& top = open_.back();
  if (top.is_dict) {
    if (!top.key_pending) {
      Py_DECREF(value);
      PyErr_SetString(PyExc_SystemError, "record writer: a dict value without a key");
      failed_ = true;
      return;
    }
    top.key_pending = false;
  }
  stack_.push_back(value);
}

void PythonValueSink::object_value(PyObject* object) { put(object); }
void PythonValueSink::null_value() { put(Py_NewRef(Py_None)); }
void PythonValueSink::bool_value(bool v) { put(PyBool_FromLong(v ? 1 : 0)); }
void PythonValueSink::int_value(std::int64_t v) { put(PyLong_FromLongLong(v)); }
void PythonValueSink::uint_value(std::uint64_t v) { put(PyLong_FromUnsignedLongLong(v)); }
void PythonValueSink::f32_value(float v) { put(PyFloat_FromDouble(static_cast<double>(v))); }
void PythonValueSink::f64_value(double v) { put(PyFloat_FromDouble(v)); }

void PythonValueSink::string_value(std::string_view v) {
  if (failed_) return;
  put(recent_text(v));
}

void PythonValueSink::name_value(std::string_view name) {
  if (failed_) return;
  if (PyObject* made = fixed_texts().enum_name(name)) {
    put(made);
    return;
  }
  put(recent_text(name));
}

PyObject* PythonValueSink::recent_text(std::string_view v) {
  // The records of one result repeat the same few texts (the agent, the
  // subject, the predicate, the keys of stored JSON): a str equal to a recent
  // one is shared. A text not met again gives its slot up first (least
  // recently used).
  // (The empty text is a single shared str already.)
  if (v.empty() || v.size() > kMaxRecentText) return text_to_python(v);
  ++text_clock_;
  // The first bytes tell most different texts apart (identifiers, times)
  // without a call to memcmp.
  std::uint64_t head = 0;
  std::memcpy(&head, v.data(), std::min<std::size_t>(v.size(), sizeof head));
  RecentText* oldest = &recent_texts_[0];
  for (RecentText& recent : recent_texts_) {
    if (recent.object != nullptr && recent.size == v.size() && recent.head == head &&
        std::memcmp(recent.chars, v.data(), v.size()) == 0) {
      recent.used = text_clock_;
      return Py_NewRef(recent.object);
    }
    if (recent.used < oldest->used) oldest = &recent;
  }
  PyObject* made = text_to_python(v);
  if (made != nullptr) {
    oldest->used = text_clock_;
    Py_XSETREF(oldest->object, Py_NewRef(made));
    oldest->size = v.size();
    oldest->head = head;
    std::memcpy(oldest->chars, v.data(), v.size());
  }
  return made;
}

void PythonValueSink::json_value(const Json& v) {
  if (failed_) return;
  put(json_to_python(v, [this](std::string_view text) { return recent_text(text); }));
}

void PythonValueSink::begin_object() {
  if (failed_) return;
  open_.push_back(Open{stack_.size(), true, false});
}

void PythonValueSink::begin_array() {
  if (failed_) return;
  open_.push_back(Open{stack_.size(), false, false});
}

void PythonValueSink::key(std::string_view k) {
  if (failed_ || open_.empty()) return;
  Open& top = open_.back();
  if (!top.is_dict) return;  // a list has no keys
  PyObject* text = fixed_texts().key(k);
  if (text == nullptr) {
    failed_ = true;
    return;
  }
  if (top.key_pending) {
    // A key without a value: the later key stands in its place.
    Py_DECREF(stack_.back());
    stack_.back() = text;
    return;
  }
  stack_.push_back(text);
  top.key_pending = true;
}

void PythonValueSink::close() {
  if (failed_ || open_.empty()) return;
  const Open top = open_.back();
  open_.pop_back();
  if (top.key_pending) {
    Py_DECREF(stack_.back());
    stack_.pop_back();
  }
  const std::size_t count = stack_.size() - top.start;
  PyObject** items = stack_.data() + top.start;
  PyObject* made = nullptr;
  if (top.is_dict) {
    made = _PyDict_NewPresized(static_cast<Py_ssize_t>(count / 2));
    for (std::size_t i = 0; i < count; i += 2) {
      if (made != nullptr && PyDict_SetItem(made, items[i], items[i + 1]) < 0) Py_CLEAR(made);
      Py_DECREF(items[i]);
      Py_DECREF(items[i + 1]);
    }
  } else {
    made = PyList_New(static_cast<Py_ssize_t>(count));
    if (made != nullptr) {
      // The list takes over the stack's references.
      for (std::size_t i = 0; i < count; ++i)
        PyList_SET_ITEM(made, static_cast<Py_ssize_t>(i), items[i]);
    } else {
      for (std::size_t i = 0; i < count; ++i) Py_DECREF(items[i]);
    }
  }
  stack_.resize(top.start);
  put(made);
}

void PythonValueSink::end_object() { close(); }
void PythonValueSink::end_array() { close(); }

PyRef PythonValueSink::finish() {
  if (failed_) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "record writer failed");
    return PyRef();
  }
  if (!open_.empty() || !result_) {
    PyErr_SetString(PyExc_SystemError, "record writer: incomplete value");
    return PyRef();
  }
  return std::move(result_);
}

}  // namespace vostrel
