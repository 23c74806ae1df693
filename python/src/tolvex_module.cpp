// The Python module tolvex._tolvex: tolvex::dictionary, tolvex::frozen_dictionary and their
// tolvex::utf8 counterparts for Python. python/tolvex/__init__.py re-exports its names.
//
// str keys and patterns go to the code-point engines (tolvex::utf8), bytes to the byte engines.
// Dictionary values are arbitrary Python objects held by object_ref; every Dictionary operation
// keeps the GIL, since copying or dropping a value touches its reference count. The frozen
// dictionary holds only C++ values (int64 or UTF-8 text), so search_many can drop the GIL and
// run its queries on several threads.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "tolvex/tolvex.hpp"

namespace py = pybind11;

namespace {

// A strong reference to a Python object: copies and destruction adjust the reference count,
// so they run with the GIL held.
class object_ref {
 public:
  object_ref() noexcept = default;
  // Takes a borrowed reference and adds one of its own, so the caller keeps its reference; a null
  // pointer is allowed and reads back as None through get().
  explicit object_ref(PyObject* o) noexcept : p_(o) { Py_XINCREF(p_); }
  object_ref(const object_ref& o) noexcept : p_(o.p_) { Py_XINCREF(p_); }
  // A move only hands the pointer over and leaves the source null, so no reference count changes
  // and the source's destructor does nothing.
  object_ref(object_ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  // Copy-and-swap: the by-value parameter takes its reference before the swap and drops the old
  // object when it goes out of scope, so self-assignment keeps the count right.
  object_ref& operator=(object_ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~object_ref() { Py_XDECREF(p_); }

  // A borrowed reference; an empty holder reads as None, so callers never see a null object.
  PyObject* get() const noexcept { return p_ != nullptr ? p_ : Py_None; }
  /// A new reference, for the caller to own.
  PyObject* share() const noexcept {
    // For an empty holder this hands out a new reference to None.
    PyObject* o = get();
    Py_INCREF(o);
    return o;
  }

 private:
  PyObject* p_ = nullptr;
};

// Which engine a string belongs to: str (code points) or bytes.
enum class kind : std::uint8_t { none, text, bytes };

// kind::none would also print "bytes"; every caller passes a kind from view_of or a kind already
// set, so none never reaches it.
const char* kind_name(kind k) { return k == kind::text ? "str" : "bytes"; }

// s points into the Python object's own buffer and stays valid only while that object is alive.
struct key_view {
  kind k;
  std::string_view s;
};

// The UTF-8 of a str (cached by Python), or the bytes of a bytes object; TypeError otherwise.
// A str holding a lone surrogate raises UnicodeEncodeError, a ValueError.
key_view view_of(PyObject* o, const char* what) {
  // PyUnicode_AsUTF8AndSize keeps the UTF-8 inside the str, so the view lives as long as the str
  // and needs no copy.
  if (PyUnicode_Check(o)) {
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(o, &n);
    if (p == nullptr) throw py::error_already_set();
    return {kind::text, std::string_view(p, static_cast<std::size_t>(n))};
  }
  if (PyBytes_Check(o)) {
    // The bytes object's internal buffer is viewed directly; nothing is copied.
    return {kind::bytes,
            std::string_view(PyBytes_AS_STRING(o), static_cast<std::size_t>(PyBytes_GET_SIZE(o)))};
  }
  // `what` names the argument, e.g. "a Dictionary key must be str or bytes, not int".
  throw py::type_error(std::string(what) + " must be str or bytes, not " + Py_TYPE(o)->tp_name);
}

// Returns a new reference for the caller to own: str for kind::text, strictly decoded from UTF-8,
// and bytes for anything else.
PyObject* string_object(kind k, std::string_view s) {
  PyObject* o = k == kind::text
                    ? PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "strict")
                    : PyBytes_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
  if (o == nullptr) throw py::error_already_set();
  return o;
}

// Turns the null result of a C API call into the Python exception that call left pending.
PyObject* checked(PyObject* o) {
  if (o == nullptr) throw py::error_already_set();
  return o;
}

// A tuple of new references (stolen); any null among them fails after the others are dropped.
py::tuple steal_tuple(std::initializer_list<PyObject*> items) {
  // If the tuple cannot be made, the new references passed in are released first, since nothing
  // else would own them.
  PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(items.size()));
  if (t == nullptr) {
    for (PyObject* o : items) Py_XDECREF(o);
    throw py::error_already_set();
  }
  Py_ssize_t i = 0;
  // PyTuple_SET_ITEM steals each reference, so reinterpret_steal leaves the py::tuple as the only
  // owner of the tuple and its items.
  for (PyObject* o : items) PyTuple_SET_ITEM(t, i++, o);
  return py::reinterpret_steal<py::tuple>(t);
}

tolvex::search_options options_of(int k, const py::object& limit, bool transpositions, bool prefix,
                                  bool ignore_case) {
  // Options are checked before the pattern in every search, so a negative max_distance raises
  // ValueError even when the pattern has the wrong type.
  if (k < 0) throw py::value_error("search: negative max_distance " + std::to_string(k));
  tolvex::search_options o;
  o.max_distance = k;
  // None leaves max_results as search_options initializes it; e.g. limit=5 sets it to 5.
  if (!limit.is_none()) {
    const auto n = limit.cast<long long>();
    if (n < 0) throw py::value_error("search: negative limit " + std::to_string(n));
    o.max_results = static_cast<std::size_t>(n);
  }
  o.transpositions = transpositions;
  o.prefix = prefix;
  o.ignore_case = ignore_case;
  return o;
}

// Like limit, a count below zero is a ValueError, e.g. "nearest: negative count -1".
std::size_t count_of(long long n, const char* what) {
  if (n < 0) throw py::value_error(std::string(what) + ": negative count " + std::to_string(n));
  return static_cast<std::size_t>(n);
}

// Calls f(key, value) for the pairs of a source: a mapping (a dict is read directly, another
// mapping through items()) or an iterable of (key, value) pairs.
template <class F>
void for_each_pair(const py::handle& source, F&& f) {
  // PyDict_Check also accepts dict subclasses, so their own items() is not called; PyDict_Next
  // hands out borrowed references.
  if (PyDict_Check(source.ptr())) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(source.ptr(), &pos, &key, &value)) f(key, value);
    return;
  }
  // Iterating a mapping yields only its keys, so anything with items() is read through items();
  // anything else must yield pairs itself.
  py::object items = py::reinterpret_borrow<py::object>(source);
  if (py::hasattr(source, "items") && !py::isinstance<py::str>(source)) {
    items = source.attr("items")();
  }
  for (py::handle item : items) {
    // PySequence_Fast turns each item into a list or tuple; `owned` releases it even when f
    // throws, and keeps both borrowed items alive during the call.
    PyObject* seq = PySequence_Fast(item.ptr(), "expected (key, value) pairs");
    if (seq == nullptr) throw py::error_already_set();
    const auto owned = py::reinterpret_steal<py::object>(seq);
    // A pair of the wrong size is a TypeError, e.g. ("a", 1, 2) gives "got a sequence of length
    // 3".
    if (PySequence_Fast_GET_SIZE(seq) != 2) {
      throw py::type_error("expected (key, value) pairs, got a sequence of length " +
                           std::to_string(PySequence_Fast_GET_SIZE(seq)));
    }
    f(PySequence_Fast_GET_ITEM(seq, 0), PySequence_Fast_GET_ITEM(seq, 1));
  }
}

// --- Dictionary ------------------------------------------------------------------------------

// A persistent dictionary with str keys (tolvex::utf8::dictionary) or bytes keys
// (tolvex::dictionary). An empty one takes the kind of the first key set into it.
class py_dictionary {
 public:
  using text_dict = tolvex::utf8::dictionary<object_ref>;
  using byte_dict = tolvex::dictionary<object_ref>;
  using hit = tolvex::basic_hit<std::string, object_ref>;

  py_dictionary() = default;

  // Another Dictionary is copied whole, kind included, rather than being read as a mapping.
  explicit py_dictionary(const py::handle& source) {
    if (py::isinstance<py_dictionary>(source)) {
      *this = source.cast<const py_dictionary&>();
      return;
    }
    // Pairs are gathered first and the engine is built once at the end; adopt_kind raises on the
    // first key of the other kind before anything is built.
    std::vector<std::pair<std::string, object_ref>> pairs;
    if (PyDict_Check(source.ptr()))
      pairs.reserve(static_cast<std::size_t>(PyDict_Size(source.ptr())));
    for_each_pair(source, [&](PyObject* key, PyObject* value) {
      const key_view v = view_of(key, "a Dictionary key");
      adopt_kind(v.k);
      pairs.emplace_back(std::string(v.s), object_ref(value));
    });
    // An empty source leaves kind none and both engines default-constructed.
    if (kind_ == kind::text) {
      text_ = text_dict(pairs);
    } else if (kind_ == kind::bytes) {
      bytes_ = byte_dict(pairs);
    }
  }

  kind key_kind() const noexcept { return kind_; }
  // Both kind::bytes and kind::none read their size from bytes_.
  std::size_t size() const noexcept { return kind_ == kind::text ? text_.size() : bytes_.size(); }

  // Persistent update: the result is a copy of this Dictionary whose engine is replaced by the
  // engine's set result, so this one is unchanged; on an empty Dictionary the key's kind becomes
  // the copy's kind.
  py_dictionary set(const py::handle& key, const py::handle& value) const {
    const key_view v = view_of(key.ptr(), "a Dictionary key");
    py_dictionary out = *this;
    out.adopt_kind(v.k);
    if (out.kind_ == kind::text) {
      out.text_ = text_.set(v.s, object_ref(value.ptr()));
    } else {
      out.bytes_ = bytes_.set(v.s, object_ref(value.ptr()));
    }
    return out;
  }

  // The key's type is checked before emptiness, so erase(5) always raises TypeError while
  // erase(b"x") on an empty Dictionary returns a copy; a key of the other kind raises, unlike a
  // lookup.
  py_dictionary erase(const py::handle& key) const {
    const key_view v = view_of(key.ptr(), "a Dictionary key");
    if (kind_ == kind::none) return *this;
    require(v.k);
    py_dictionary out = *this;
    if (kind_ == kind::text) {
      out.text_ = text_.erase(v.s);
    } else {
      out.bytes_ = bytes_.erase(v.s);
    }
    return out;
  }

  // The value under key, or null; a key of the other kind (or of no kind) is simply absent.
  const object_ref* find(const py::handle& key) const {
    // Non-string keys are answered before view_of can raise, so `5 in d` is False rather than a
    // TypeError.
    if (!PyUnicode_Check(key.ptr()) && !PyBytes_Check(key.ptr())) return nullptr;
    const key_view v = view_of(key.ptr(), "a Dictionary key");
    // This also covers an empty Dictionary of no kind, since view_of never returns kind::none.
    if (v.k != kind_) return nullptr;
    return kind_ == kind::text ? text_.find(v.s) : bytes_.find(v.s);
  }

  py::object getitem(const py::handle& key) const {
    const object_ref* v = find(key);
    if (v == nullptr) {
      // KeyError carries the key itself as its argument, as dict's does.
      PyErr_SetObject(PyExc_KeyError, key.ptr());
      throw py::error_already_set();
    }
    // Borrowing into a py::object adds a reference, so the result stays valid if the entry is
    // later dropped.
    return py::reinterpret_borrow<py::object>(v->get());
  }

  // The fallback, None unless given, is returned as it is.
  py::object get(const py::handle& key, const py::object& fallback) const {
    const object_ref* v = find(key);
    return v == nullptr ? fallback : py::reinterpret_borrow<py::object>(v->get());
  }

  py::list search(const py::handle& pattern, int k, const py::object& limit, bool transpositions,
                  bool prefix, bool ignore_case) const {
    const tolvex::search_options o = options_of(k, limit, transpositions, prefix, ignore_case);
    const key_view v = view_of(pattern.ptr(), "the pattern");
    // An empty Dictionary that has no kind finds nothing for a pattern of either kind; once it has
    // a kind, a pattern of the other kind raises TypeError.
    if (kind_ == kind::none) return py::list();
    require(v.k);
    return hits(kind_ == kind::text ? text_.search(v.s, o) : bytes_.search(v.s, o));
  }

  py::list nearest(const py::handle& pattern, long long n) const {
    const std::size_t count = count_of(n, "nearest");
    const key_view v = view_of(pattern.ptr(), "the pattern");
    if (kind_ == kind::none) return py::list();
    require(v.k);
    return hits(kind_ == kind::text ? text_.nearest(v.s, count) : bytes_.nearest(v.s, count));
  }

  // Calls f(key, value) over the entries in key order.
  template <class F>
  void each(F&& f) const {
    // A Dictionary that has no kind calls f for no entry.
    if (kind_ == kind::text) {
      for (const auto& [key, value] : text_) f(std::string_view(key), value);
    } else if (kind_ == kind::bytes) {
      for (const auto& [key, value] : bytes_) f(std::string_view(key), value);
    }
  }

  py::list items() const {
    py::list out;
    each([&](std::string_view key, const object_ref& value) {
      // Keys are rebuilt as str or bytes from kind_; the tuple steals the new key and the shared
      // value reference.
      out.append(steal_tuple({string_object(kind_, key), value.share()}));
    });
    return out;
  }

  py::list keys() const {
    py::list out;
    each([&](std::string_view key, const object_ref&) {
      out.append(py::reinterpret_steal<py::object>(string_object(kind_, key)));
    });
    return out;
  }

  py::list values() const {
    py::list out;
    each([&](std::string_view, const object_ref& value) {
      out.append(py::reinterpret_borrow<py::object>(value.get()));
    });
    return out;
  }

 private:
  // The first key fixes the kind; later, e.g. b"x" into a str Dictionary gives "this Dictionary
  // has str keys; got bytes".
  void adopt_kind(kind k) {
    if (kind_ == kind::none) kind_ = k;
    require(k);
  }

  void require(kind k) const {
    if (k != kind_) {
      throw py::type_error(std::string("this Dictionary has ") + kind_name(kind_) + " keys; got " +
                           kind_name(k));
    }
  }

  py::list hits(const std::vector<hit>& found) const {
    // The list is sized first and each slot is filled with a (key, value, distance) tuple, in the
    // engine's order.
    py::list out(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      out[i] = steal_tuple({string_object(kind_, found[i].key), found[i].value.share(),
                            checked(PyLong_FromLong(found[i].distance))});
    }
    return out;
  }

  // Only the engine that matches kind_ holds entries; the other stays default-constructed.
  kind kind_ = kind::none;
  text_dict text_;
  byte_dict bytes_;
};

// --- FrozenDictionary ------------------------------------------------------------------------

// An immutable dictionary of int or str values, saved and opened memory-mapped: str keys in
// tolvex::utf8::frozen_dictionary (code points, as Dictionary's str keys), bytes keys in
// tolvex::frozen_dictionary (bytes). The file records which, so an opened one knows its keys.
class py_frozen {
 public:
  using byte_int = tolvex::frozen_dictionary<std::int64_t>;
  using byte_text = tolvex::frozen_dictionary<std::string>;
  using utf8_int = tolvex::utf8::frozen_dictionary<std::int64_t>;
  using utf8_text = tolvex::utf8::frozen_dictionary<std::string>;
  using store = std::variant<utf8_int, utf8_text, byte_int, byte_text>;

  // The first pair fixes both the key kind and the value kind; each later pair must match both,
  // and its value goes into ints or texts accordingly.
  explicit py_frozen(const py::handle& source) {
    kind keys = kind::none;
    enum class value_kind { none, integer, text } values = value_kind::none;
    std::vector<std::pair<std::string, std::int64_t>> ints;
    std::vector<std::pair<std::string, std::string>> texts;
    auto add = [&](std::string_view key, kind k, PyObject* value) {
      if (keys == kind::none) keys = k;
      if (k != keys) {
        throw py::type_error(std::string("FrozenDictionary keys are all str or all bytes; got ") +
                             kind_name(keys) + " and " + kind_name(k));
      }
      // bool is a subclass of int in Python, so True is accepted as an int value and stored as 1.
      const value_kind vk = PyLong_Check(value)      ? value_kind::integer
                            : PyUnicode_Check(value) ? value_kind::text
                                                     : value_kind::none;
      if (vk == value_kind::none) {
        throw py::type_error(std::string("FrozenDictionary values must be int or str, not ") +
                             Py_TYPE(value)->tp_name);
      }
      if (values == value_kind::none) values = vk;
      if (vk != values) throw py::type_error("FrozenDictionary values are all int or all str");
      if (vk == value_kind::integer) {
        // Values outside int64 raise OverflowError; since -1 is also a valid value, PyErr_Occurred
        // tells the two apart.
        const long long v = PyLong_AsLongLong(value);
        if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
        ints.emplace_back(std::string(key), v);
      } else {
        // A str value is stored as a copy of its UTF-8.
        texts.emplace_back(std::string(key), std::string(view_of(value, "a value").s));
      }
    };
    // A Dictionary's entries go through the same checks, so a Dictionary holding, e.g., a list
    // value raises TypeError here.
    if (py::isinstance<py_dictionary>(source)) {
      const auto& d = source.cast<const py_dictionary&>();
      keys = d.key_kind();  // an emptied Dictionary keeps the kind of its keys
      d.each([&](std::string_view key, const object_ref& value) {
        add(key, d.key_kind(), value.get());
      });
    } else {
      for_each_pair(source, [&](PyObject* key, PyObject* value) {
        const key_view v = view_of(key, "a FrozenDictionary key");
        add(v.s, v.k, value);
      });
    }
    // No keys at all (and no emptied Dictionary of bytes keys): str keys.
    const bool text_values = values == value_kind::text;
    // With no pairs at all, values stays none and text_values is false, so an empty source builds
    // an int-valued dictionary with str keys.
    if (keys == kind::bytes) {
      f_ = text_values ? store(byte_text(texts)) : store(byte_int(ints));
    } else {
      f_ = text_values ? store(utf8_text(texts)) : store(utf8_int(ints));
    }
  }

  // Opens the file as each engine and value type in turn. Every check open makes before the
  // key and value kinds is the same for all four, and what it checks after them is reached only
  // by the one that fits, so the first error that is not about another kind is the file's own.
  static py_frozen open(const std::string& path, bool verify) {
    // This probe only gives an OSError with errno and the path, e.g. FileNotFoundError, before any
    // engine tries the file; the file is closed at once.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
      PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
      throw py::error_already_set();
    }
    std::fclose(file);
    // The private default constructor leaves f_ holding a default utf8_int, the variant's first
    // alternative, until an open_as succeeds.
    py_frozen out;
    // The || stops at the first engine that accepts the file; an open_as that declines leaves
    // out.f_ as it was.
    if (open_as<utf8_int>(path, verify, out) || open_as<utf8_text>(path, verify, out) ||
        open_as<byte_int>(path, verify, out) || open_as<byte_text>(path, verify, out)) {
      return out;
    }
    // All four declined only by kind; format_error reaches Python as FormatError, a ValueError.
    throw tolvex::format_error(path +
                               " holds values other than int64 or string, the value types "
                               "of FrozenDictionary");
  }

  void save(const std::string& path) const {
    try {
      std::visit([&](const auto& f) { f.save(path); }, f_);
    } catch (const tolvex::format_error&) {
      throw;
    } catch (const std::runtime_error& e) {
      PyErr_SetString(PyExc_OSError, e.what());
      throw py::error_already_set();
    }
  }

  std::size_t size() const noexcept {
    return std::visit([](const auto& f) { return f.size(); }, f_);
  }
  kind key_kind() const noexcept {
    // Follows the variant's alternative, so a FrozenDictionary is never of kind none, even when
    // empty.
    return std::holds_alternative<utf8_int>(f_) || std::holds_alternative<utf8_text>(f_)
               ? kind::text
               : kind::bytes;
  }
  bool text_values() const noexcept {
    return std::holds_alternative<utf8_text>(f_) || std::holds_alternative<byte_text>(f_);
  }

  // The pattern, which must be of the keys' kind.
  std::string_view pattern_of(const py::handle& pattern) const {
    // The returned view points into the pattern object and is valid only while that object is
    // alive.
    const key_view v = view_of(pattern.ptr(), "the pattern");
    if (v.k != key_kind()) {
      throw py::type_error(std::string("this FrozenDictionary has ") + kind_name(key_kind()) +
                           " keys; got " + kind_name(v.k));
    }
    return v.s;
  }

  py::list search(const py::handle& pattern, int k, const py::object& limit, bool transpositions,
                  bool prefix, bool ignore_case) const {
    const tolvex::search_options o = options_of(k, limit, transpositions, prefix, ignore_case);
    const std::string_view p = pattern_of(pattern);
    return std::visit([&](const auto& f) { return hits(f.search(p, o)); }, f_);
  }

  py::list nearest(const py::handle& pattern, long long n) const {
    const std::size_t count = count_of(n, "nearest");
    const std::string_view p = pattern_of(pattern);
    return std::visit([&](const auto& f) { return hits(f.nearest(p, count)); }, f_);
  }

  py::list search_many(const py::handle& queries, int k, const py::object& limit,
                       bool transpositions, bool prefix, bool ignore_case, int workers) const {
    // Options and workers are checked before any pattern is read.
    const tolvex::search_options o = options_of(k, limit, transpositions, prefix, ignore_case);
    if (workers < 0) throw py::value_error("search_many: negative workers");
    std::vector<std::string> patterns;
    // Each pattern is copied because the iterable, e.g. a generator, may drop its items before the
    // threads run without the GIL.
    for (py::handle q : queries) patterns.emplace_back(pattern_of(q));
    return std::visit(
        [&](const auto& f) {
          using hit_vector = decltype(f.search(std::string_view(), o));
          // One slot per pattern, each written by only one job, so the threads need no lock on it.
          std::vector<hit_vector> found(patterns.size());
          {
            // The GIL is released only around the C++ searches; the scope's end takes it back,
            // also when run_parallel throws, before any Python object is made.
            py::gil_scoped_release unlocked;
            run_parallel(patterns.size(), workers,
                         [&](std::size_t i) { found[i] = f.search(patterns[i], o); });
          }
          py::list out(found.size());
          for (std::size_t i = 0; i < found.size(); ++i) out[i] = hits(found[i]);
          return out;
        },
        f_);
  }

  // The value under key, or nullopt; a key of the other kind (or of no kind) is simply absent.
  std::optional<py::object> find(const py::handle& key) const {
    // As in Dictionary: a non-string key is absent rather than a TypeError, and so is a key of the
    // other kind.
    if (!PyUnicode_Check(key.ptr()) && !PyBytes_Check(key.ptr())) return std::nullopt;
    const key_view v = view_of(key.ptr(), "a key");
    if (v.k != key_kind()) return std::nullopt;
    return std::visit(
        [&](const auto& f) -> std::optional<py::object> {
          const auto h = f.find(v.s);
          if (!h) return std::nullopt;
          // value_object returns a new reference, which the py::object takes over.
          return py::reinterpret_steal<py::object>(value_object(*h));
        },
        f_);
  }

  // The value object is made and then dropped; only its presence counts.
  bool contains(const py::handle& key) const { return find(key).has_value(); }

  py::list items() const {
    return std::visit(
        [&](const auto& f) {
          py::list out;
          for (const auto& [key, value] : f) {
            out.append(steal_tuple({string_object(key_kind(), key), value_object(value)}));
          }
          return out;
        },
        f_);
  }

 private:
  // Private: only open starts from an empty object, and fills it at once.
  py_frozen() = default;

  // Opens `path` as F into out.f_; false when the file holds another key or value kind.
  template <class F>
  static bool open_as(const std::string& path, bool verify, py_frozen& out) {
    try {
      out.f_ = F::open(path, verify);
      return true;
    } catch (const tolvex::format_error& e) {
      const std::string_view what = e.what();
      // The error's message text tells a file of another key or value kind, which declines, from
      // any other format error, which propagates.
      if (what.find("open it as") != std::string_view::npos ||
          what.find("another value type") != std::string_view::npos) {
        return false;
      }
      throw;
    }
  }

  // The overload follows the engine's value type: int64 gives int, text gives str.
  static PyObject* value_object(std::int64_t v) { return checked(PyLong_FromLongLong(v)); }
  static PyObject* value_object(std::string_view v) { return string_object(kind::text, v); }

  template <class Hits>
  py::list hits(const Hits& found) const {
    const kind k = key_kind();
    py::list out(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      out[i] = steal_tuple({string_object(k, found[i].key), value_object(found[i].value),
                            checked(PyLong_FromLong(found[i].distance))});
    }
    return out;
  }

  // Runs job(0), ..., job(n - 1) on `workers` threads (0: one per hardware thread), handing out
  // blocks of indices; the first exception a job throws is rethrown after all threads end.
  template <class Job>
  static void run_parallel(std::size_t n, int workers, Job&& job) {
    // hardware_concurrency may return 0, so at least one thread is used when workers is 0.
    std::size_t threads = workers > 0 ? static_cast<std::size_t>(workers)
                                      : std::max(1u, std::thread::hardware_concurrency());
    constexpr std::size_t block = 16;
    // Threads are capped at the number of 16-index blocks, e.g. n=40 gives 3 blocks and at most 3
    // threads; n=0 gives 0, and the one work() call returns at once.
    threads = std::min(threads, (n + block - 1) / block);
    std::atomic<std::size_t> next{0};
    std::exception_ptr error;
    std::atomic<bool> failed{false};
    auto work = [&] {
      try {
        for (;;) {
          // Each fetch_add hands out a distinct block start, 0, 16, 32 and so on, so every index
          // runs exactly once unless a job fails.
          const std::size_t b = next.fetch_add(block);
          // After a failure no thread takes a new block; blocks already under way still finish.
          if (b >= n || failed.load()) return;
          for (std::size_t i = b; i < std::min(n, b + block); ++i) job(i);
        }
      } catch (...) {
        // The exchange lets only the first failing thread store its exception.
        if (!failed.exchange(true)) error = std::current_exception();
      }
    };
    // The calling thread works too, so only threads - 1 more are started.
    if (threads <= 1) {
      work();
    } else {
      std::vector<std::thread> pool;
      pool.reserve(threads - 1);
      for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
      work();
      for (std::thread& t : pool) t.join();
    }
    // The joins come first, so the stored exception is read only after every thread has ended.
    if (error) std::rethrow_exception(error);
  }

  store f_;
};

// Returns the str or bytes type object, or None for a Dictionary that never had a key.
py::object key_type_object(kind k) {
  if (k == kind::none) return py::none();
  return py::reinterpret_borrow<py::object>(
      reinterpret_cast<PyObject*>(k == kind::text ? &PyUnicode_Type : &PyBytes_Type));
}

}  // namespace

PYBIND11_MODULE(_tolvex, m) {
  m.doc() = "Approximate string matching under the Levenshtein distance (C++ core).";
  m.attr("__version__") = tolvex::version_string;
  // FormatError subclasses ValueError, so `except ValueError` also catches a malformed file.
  py::register_exception<tolvex::format_error>(m, "FormatError", PyExc_ValueError);

  m.def(
      "edit_distance",
      [](const py::handle& a, const py::handle& b) -> std::ptrdiff_t {
        const key_view x = view_of(a.ptr(), "edit_distance's first argument");
        const key_view y = view_of(b.ptr(), "edit_distance's second argument");
        // Mixing str and bytes is a TypeError; str distances count code points and bytes distances
        // count bytes, e.g. "kitten" and "sitting" are 3 apart.
        if (x.k != y.k) {
          throw py::type_error(std::string("edit_distance of ") + kind_name(x.k) + " and " +
                               kind_name(y.k));
        }
        return x.k == kind::text ? tolvex::utf8::edit_distance(x.s, y.s)
                                 : tolvex::edit_distance(x.s, y.s);
      },
      py::arg("a"), py::arg("b"),
      "The Levenshtein distance of two str (in code points) or two bytes (in bytes).");

  py::class_<py_dictionary>(m, "Dictionary",
                            "A persistent dictionary from str or bytes keys to any values, "
                            "with ranked approximate search.")
      .def(py::init<>())
      .def(py::init<const py::handle&>(), py::arg("items"))
      .def_property_readonly("key_type",
                             [](const py_dictionary& d) { return key_type_object(d.key_kind()); })
      .def("set", &py_dictionary::set, py::arg("key"), py::arg("value"),
           "A new Dictionary with value under key; this one is unchanged.")
      .def("erase", &py_dictionary::erase, py::arg("key"),
           "A new Dictionary without key; this one is unchanged.")
      .def("search", &py_dictionary::search, py::arg("pattern"), py::arg("max_distance"),
           py::kw_only(), py::arg("limit") = py::none(), py::arg("transpositions") = false,
           py::arg("prefix") = false, py::arg("ignore_case") = false,
           "[(key, value, distance)] of the keys within max_distance of pattern, by distance "
           "then key; the first `limit` of them. transpositions: a swap of neighbours costs 1; "
           "prefix: the least distance over the key's prefixes; ignore_case: str by Unicode "
           "simple case folding, bytes by ASCII case.")
      .def("nearest", &py_dictionary::nearest, py::arg("pattern"), py::arg("n"),
           "[(key, value, distance)] of the n keys nearest to pattern, by distance then key.")
      .def("__len__", &py_dictionary::size)
      .def("__contains__",
           [](const py_dictionary& d, const py::handle& key) { return d.find(key) != nullptr; })
      .def("__getitem__", &py_dictionary::getitem)
      .def("get", &py_dictionary::get, py::arg("key"), py::arg("default") = py::none())
      .def("items", &py_dictionary::items)
      .def("keys", &py_dictionary::keys)
      .def("values", &py_dictionary::values)
      .def("__iter__", [](const py_dictionary& d) { return py::iter(d.keys()); })
      .def("__repr__", [](const py_dictionary& d) {
        // The repr shows only the entry count, never keys or values.
        return "<tolvex.Dictionary of " + std::to_string(d.size()) + " entries>";
      });

  py::class_<py_frozen>(m, "FrozenDictionary",
                        "An immutable dictionary from str or bytes keys to int or str values, "
                        "with the search of Dictionary, saved to a file and opened "
                        "memory-mapped.")
      .def(py::init<const py::handle&>(), py::arg("items"))
      .def_static("open", &py_frozen::open, py::arg("path"), py::arg("verify") = false,
                  "Maps a saved FrozenDictionary read-only; verify also checksums all data.")
      .def("save", &py_frozen::save, py::arg("path"), "Writes the dictionary's image to path.")
      .def_property_readonly("key_type",
                             [](const py_frozen& f) { return key_type_object(f.key_kind()); })
      .def_property_readonly("value_type",
                             [](const py_frozen& f) {
                               // Any dictionary that is not text-valued reports int, including one
                               // built from no pairs.
                               return py::reinterpret_borrow<py::object>(
                                   f.text_values() ? reinterpret_cast<PyObject*>(&PyUnicode_Type)
                                                   : reinterpret_cast<PyObject*>(&PyLong_Type));
                             })
      .def("search", &py_frozen::search, py::arg("pattern"), py::arg("max_distance"), py::kw_only(),
           py::arg("limit") = py::none(), py::arg("transpositions") = false,
           py::arg("prefix") = false, py::arg("ignore_case") = false)
      .def("search_many", &py_frozen::search_many, py::arg("patterns"), py::arg("max_distance"),
           py::kw_only(), py::arg("limit") = py::none(), py::arg("transpositions") = false,
           py::arg("prefix") = false, py::arg("ignore_case") = false, py::arg("workers") = 0,
           "[search(p, ...) for p in patterns], on `workers` threads (0: one per core) "
           "without the GIL.")
      .def("nearest", &py_frozen::nearest, py::arg("pattern"), py::arg("n"))
      .def("__len__", &py_frozen::size)
      .def("__contains__", &py_frozen::contains)
      .def("__getitem__",
           [](const py_frozen& f, const py::handle& key) {
             auto v = f.find(key);
             if (!v) {
               // As in Dictionary, the KeyError carries the key itself.
               PyErr_SetObject(PyExc_KeyError, key.ptr());
               throw py::error_already_set();
             }
             return *v;
           })
      .def(
          "get",
          [](const py_frozen& f, const py::handle& key, const py::object& fallback) {
            auto v = f.find(key);
            // The fallback is returned as given, None by default.
            return v ? *v : fallback;
          },
          py::arg("key"), py::arg("default") = py::none())
      .def("items", &py_frozen::items)
      .def("__repr__", [](const py_frozen& f) {
        // Like Dictionary's repr, only the entry count is shown.
        return "<tolvex.FrozenDictionary of " + std::to_string(f.size()) + " entries>";
      });
}
