/*
 * Supplies the shared runtime of the vatel_sdr extension: turning C++ exceptions into Python
 * errors, matching call arguments to a parsed text signature, converting Python objects and NumPy
 * arrays to native values, and building heap types and adding classes and functions to a module.
 * Helpers report failure by setting the interpreter's error and throwing PyError, which
 * translate_exception, called at the native boundary, leaves as the raised exception. A Signature
 * is parsed once, and bind_fastcall or bind_tuple then fill a caller's slot array in parameter
 * order before any conversion runs. Added classes and functions are noted in a process-wide list
 * kept free of duplicates.
 */
#include "python/binding.hpp"

#define PY_ARRAY_UNIQUE_SYMBOL vatel_sdr_ARRAY_API
#include <numpy/arrayobject.h>

#include <cstdio>
#include <new>
#include <stdexcept>

#include "core/checked.hpp"

namespace vatel::python {

// ---------------------------------------------------------------------------
// Errors

void raise(PyObject* type, const std::string& message) {
  // The message travels in the interpreter's error indicator; PyError carries nothing and only
  // unwinds the C++ stack to the boundary.
  PyErr_SetString(type, message.c_str());
  throw PyError{};
}

std::string str_of(PyObject* obj) {
  Object s = Object::steal(PyObject_Str(obj));
  Py_ssize_t n = 0;
  // The UTF-8 buffer belongs to s and is copied into the returned string before s releases it; a
  // null pointer means the conversion failed with an error set.
  const char* p = PyUnicode_AsUTF8AndSize(s.get(), &n);
  if (!p) throw PyError{};
  return std::string(p, static_cast<std::size_t>(n));
}

std::string type_qualname(PyObject* obj) {
  Object name = Object::steal(PyType_GetQualName(Py_TYPE(obj)));
  return str_of(name.get());
}

namespace {

std::string wrong_type_text(PyObject* given, const char* expected) {
  std::string text = "'";
  // None is named by itself rather than as an object of its type: "'None' is not an instance of
  // 'bytes'" but "'list' object is not an instance of 'bytes'".
  text += given == Py_None ? "None'" : type_qualname(given) + "' object";
  text += " is not an instance of '";
  text += expected;
  text += "'";
  return text;
}

}  // namespace

void raise_wrong_type(PyObject* given, const char* expected) {
  raise_type_error(wrong_type_text(given, expected));
}

void raise_int_range() { raise_overflow_error("out of range integral type conversion attempted"); }

PyObject* panic_exception_type() {
  // Created on first use and cached for the process. If creation fails, type stays null so a later
  // call tries again, and this call returns null with the interpreter's error set.
  static PyObject* type = nullptr;
  if (!type) {
    type = PyErr_NewExceptionWithDoc(
        "vatel_sdr.PanicException",
        "A violated internal invariant of vatel_sdr. Derives from BaseException, so\n"
        "`except Exception` does not catch it.",
        PyExc_BaseException, nullptr);
  }
  return type;
}

namespace {

void report_panic(const char* file, unsigned line, unsigned column, const char* function,
                  const std::string& message) {
  // The file, line and function of a panic go only to stderr; the Python exception set afterwards
  // carries only the message.
  std::fprintf(stderr, "vatel_sdr: invariant violated at %s:%u:%u (%s):\n  %s\n", file, line,
               column, function, message.c_str());
  std::fflush(stderr);
}

void set_panic(const std::string& message) {
  PyObject* type = panic_exception_type();
  if (!type) return;  // the interpreter's error (memory) stays set
  PyErr_SetString(type, message.c_str());
}

}  // namespace

// Must run inside a catch handler: the bare throw rethrows the exception being handled, and every
// branch leaves a Python error set for the caller to return.
void translate_exception() noexcept {
  try {
    throw;
  } catch (const PyError&) {
    // Returning NULL to the interpreter with no error set is itself an error, so a SystemError is
    // supplied for a PyError thrown without one.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
  } catch (const core::Panic& p) {
    report_panic(p.where().file_name(), p.where().line(), p.where().column(),
                 p.where().function_name(), p.message());
    set_panic(p.message());
  } catch (const core::SizeTooLarge& e) {
    // A refused size is reported like a failed allocation, as MemoryError, and not as a panic.
    PyErr_SetString(PyExc_MemoryError, e.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::length_error&) {
    // A standard container refusing a length beyond its max_size(): the
    // same request as one the allocator refuses a little below that limit.
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    // Any other standard exception counts as a violated invariant without a known location, so
    // Python sees PanicException rather than an ordinary Exception.
    report_panic("<native code>", 0, 0, "<unknown>", e.what());
    set_panic(e.what());
  } catch (...) {
    report_panic("<native code>", 0, 0, "<unknown>", "unknown C++ exception");
    set_panic("unknown C++ exception");
  }
}

// ---------------------------------------------------------------------------
// Signatures and binding

namespace {

// Only spaces and newlines are trimmed; tabs stay part of the item.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      // Two names are joined by "and", three or more by commas with a final ", and": "'a' and
      // 'b'", "'a', 'b', and 'c'"; a single name is only quoted.
      if (names.size() == 2)
        out += " and ";
      else if (i + 1 == names.size())
        out += ", and ";
      else
        out += ", ";
    }
    out += "'" + names[i] + "'";
  }
  return out;
}

// With 1 required of 3 parameters and 4 given, the message reads "C.f() takes from 1 to 3
// positional arguments but 4 were given".
[[noreturn]] void too_many_positional(const Signature& sig, std::size_t given) {
  const std::size_t n = sig.params.size();
  std::string msg = sig.display + " takes ";
  if (sig.required == n)
    msg += std::to_string(n);
  else
    msg += "from " + std::to_string(sig.required) + " to " + std::to_string(n);
  msg += " positional arguments but " + std::to_string(given) + (given == 1 ? " was" : " were") +
         " given";
  raise_type_error(msg);
}

void bind_keyword(const Signature& sig, PyObject* key, PyObject* value, std::size_t nargs,
                  PyObject** slots) {
  for (std::size_t j = 0; j < sig.params.size(); ++j) {
    if (PyUnicode_CompareWithASCIIString(key, sig.params[j].c_str()) == 0) {
      // A keyword naming a parameter already filled, positionally (j < nargs) or by an earlier
      // keyword, is refused instead of overwriting the slot.
      if (j < nargs || slots[j])
        raise_type_error(sig.display + " got multiple values for argument '" + sig.params[j] + "'");
      slots[j] = value;
      return;
    }
  }
  // An error already pending is passed on as it is rather than replaced by the unexpected-keyword
  // message.
  if (PyErr_Occurred()) throw PyError{};
  raise_type_error(sig.display + " got an unexpected keyword argument '" + str_of(key) + "'");
}

void check_missing(const Signature& sig, PyObject** slots) {
  std::vector<std::string> missing;
  // Only the first `required` slots are checked, which is enough because parse refuses a required
  // parameter after an optional one; missing names are listed in parameter order.
  for (std::size_t i = 0; i < sig.required; ++i)
    if (!slots[i]) missing.push_back(sig.params[i]);
  if (missing.empty()) return;
  raise_type_error(sig.display + " missing " + std::to_string(missing.size()) +
                   " required positional " + (missing.size() == 1 ? "argument" : "arguments") +
                   ": " + quoted_list(missing));
}

}  // namespace

Signature Signature::parse(std::string_view text, std::string_view class_name,
                           std::string_view callable) {
  Signature s;
  s.text_signature = std::string(text);
  s.class_name = std::string(class_name);
  const std::size_t open = text.find('(');
  // The first '(' and the last ')' bound the parameter list, and the text before '(' is the name
  // unless `callable` overrides it.
  const std::size_t close = text.rfind(')');
  VATEL_ENSURE(open != std::string_view::npos && close != std::string_view::npos && close > open,
               "malformed text signature: " + std::string(text));
  s.name = callable.empty() ? std::string(text.substr(0, open)) : std::string(callable);
  std::string_view inner = text.substr(open + 1, close - open - 1);
  bool first = true;
  std::vector<std::string> hidden;  // defaults shown as "..."
  while (!trim(inner).empty()) {
    // Items are split at every comma, so a default must not itself contain a comma.
    const std::size_t comma = inner.find(',');
    std::string_view item = trim(inner.substr(0, comma));
    inner = comma == std::string_view::npos ? std::string_view{} : inner.substr(comma + 1);
    // "$self" is recognised only as the first item; it sets has_self and takes no slot in params.
    if (first && item == "$self") {
      s.has_self = true;
      first = false;
      continue;
    }
    first = false;
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      VATEL_ENSURE(s.defaults.empty(), "required parameter after an optional one");
      s.params.emplace_back(trim(item));
      ++s.required;
    } else {
      s.params.emplace_back(trim(item.substr(0, eq)));
      std::string_view value = trim(item.substr(eq + 1));
      // "=...32": the default is 32 but the text signature shows "...".
      if (value.size() > 3 && value.substr(0, 3) == "...") {
        value.remove_prefix(3);
        hidden.emplace_back(value);
        s.shown.emplace_back("...");
      } else {
        s.shown.emplace_back(value);
      }
      s.defaults.emplace_back(value);
    }
  }
  // Each hidden default is cut from the stored text after its "=...", so "f(n=...32)" becomes
  // "f(n=...)"; at + 4 skips the "=..." itself.
  for (const std::string& h : hidden) {
    const std::size_t at = s.text_signature.find("=..." + h);
    s.text_signature.erase(at + 4, h.size());
  }
  VATEL_ENSURE(s.params.size() <= 32, "too many parameters");
  // With class "Modem" and name "send", display reads "Modem.send()"; without a class it is
  // "send()".
  s.display = s.class_name.empty() ? s.name + "()" : s.class_name + "." + s.name + "()";
  return s;
}

// slots must hold sig.params.size() entries, all null on entry: a null slot marks a parameter not
// yet given, which bind_keyword and check_missing depend on.
void bind_fastcall(const Signature& sig, PyObject* const* args, Py_ssize_t nargs_signed,
                   PyObject* kwnames, PyObject** slots) {
  const std::size_t nargs = static_cast<std::size_t>(nargs_signed);
  if (nargs > sig.params.size()) too_many_positional(sig, nargs);
  for (std::size_t i = 0; i < nargs; ++i) slots[i] = args[i];
  if (kwnames) {
    const Py_ssize_t nk = PyTuple_Size(kwnames);
    // In the vectorcall layout the keyword values follow the positional ones in args, so the value
    // for kwnames[k] sits at args[nargs + k].
    for (Py_ssize_t k = 0; k < nk; ++k)
      bind_keyword(sig, PyTuple_GetItem(kwnames, k), args[nargs_signed + k], nargs, slots);
  }
  check_missing(sig, slots);
}

void bind_tuple(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** slots) {
  const Py_ssize_t n = args ? PyTuple_Size(args) : 0;
  if (n < 0) throw PyError{};
  const std::size_t nargs = static_cast<std::size_t>(n);
  if (nargs > sig.params.size()) too_many_positional(sig, nargs);
  // The slots hold borrowed references, valid only while args and kwargs stay alive.
  for (std::size_t i = 0; i < nargs; ++i) slots[i] = PyTuple_GetItem(args, static_cast<Py_ssize_t>(i));
  if (kwargs) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) bind_keyword(sig, key, value, nargs, slots);
  }
  check_missing(sig, slots);
}

void rethrow_argument_error(const std::string& name) {
  // Only a TypeError is reworded to name the argument, for example "argument 'n': 'str' object is
  // not an instance of 'bool'", with the original chained as __cause__; any other error passes
  // through unchanged.
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw PyError{};
  PyObject* cause = PyErr_GetRaisedException();
  std::string msg;
  try {
    msg = "argument '" + name + "': " + str_of(cause);
  } catch (const PyError&) {
    // The fetched exception is owned here once taken from the indicator, so it is released before
    // the PyError is rethrown.
    Py_DECREF(cause);
    throw;
  }
  PyObject* err = PyObject_CallFunction(PyExc_TypeError, "s", msg.c_str());
  if (!err) {
    Py_DECREF(cause);
    throw PyError{};
  }
  PyException_SetCause(err, cause);  // steals cause
  PyErr_SetRaisedException(err);     // steals err
  throw PyError{};
}

// ---------------------------------------------------------------------------
// Conversions

double to_double(PyObject* o) {
  const double v = PyFloat_AsDouble(o);
  // -1.0 is also a valid result, so only a pending error marks failure; the same holds for -1 in
  // to_long_long and for the all-ones value in to_size.
  if (v == -1.0 && PyErr_Occurred()) throw PyError{};
  return v;
}

long long to_long_long(PyObject* o) {
  const long long v = PyLong_AsLongLong(o);
  if (v == -1 && PyErr_Occurred()) throw PyError{};
  return v;
}

unsigned long long to_size(PyObject* o) {
  // PyNumber_Index accepts ints and objects with __index__ but refuses floats; a negative value
  // then fails in the unsigned conversion with OverflowError.
  Object index = Object::steal(PyNumber_Index(o));
  const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw PyError{};
  return v;
}

namespace {

// A NumPy boolean is recognised by its type's __module__ and __name__, so numpy need not be
// imported; both the "bool_" and the "bool" spellings are accepted.
bool is_numpy_bool(PyObject* o) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(o));
  Object module = Object::steal(PyObject_GetAttrString(type, "__module__"));
  if (!PyUnicode_Check(module.get()) || PyUnicode_CompareWithASCIIString(module.get(), "numpy") != 0)
    return false;
  Object name = Object::steal(PyObject_GetAttrString(type, "__name__"));
  return PyUnicode_Check(name.get()) &&
         (PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
          PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0);
}

}  // namespace

bool to_bool(PyObject* o) {
  // The bool singletons are compared by identity, so ints such as 0 and 1 are refused.
  if (o == Py_True) return true;
  if (o == Py_False) return false;
  if (is_numpy_bool(o)) {
    const int t = PyObject_IsTrue(o);
    if (t < 0) throw PyError{};
    return t != 0;
  }
  // raise_wrong_type throws, so control never leaves the function without a value.
  raise_wrong_type(o, "bool");
}

std::string_view to_str(PyObject* o) {
  if (!PyUnicode_Check(o)) raise_wrong_type(o, "str");
  Py_ssize_t n = 0;
  // The view points into o's cached UTF-8 buffer and is valid only while o lives.
  const char* p = PyUnicode_AsUTF8AndSize(o, &n);
  if (!p) throw PyError{};
  return {p, static_cast<std::size_t>(n)};
}

bool is_sequence(PyObject* o) {
  // Types that only register with collections.abc.Sequence fail PySequence_Check, so the
  // isinstance test catches them; the Sequence class is looked up once and kept for the process.
  if (PySequence_Check(o)) return true;
  static PyObject* abc_sequence = nullptr;
  if (!abc_sequence) {
    Object abc = Object::steal(PyImport_ImportModule("collections.abc"));
    abc_sequence = PyObject_GetAttrString(abc.get(), "Sequence");
    if (!abc_sequence) throw PyError{};
  }
  const int r = PyObject_IsInstance(o, abc_sequence);
  if (r < 0) throw PyError{};
  return r == 1;
}

Arg<BytesArg>::Arg(PyObject* o) {
  // Only bytes is accepted, not bytearray or memoryview; v.data points into o's buffer without
  // copying.
  if (!PyBytes_Check(o)) raise_wrong_type(o, "bytes");
  char* p = nullptr;
  Py_ssize_t n = 0;
  if (PyBytes_AsStringAndSize(o, &p, &n) < 0) throw PyError{};
  v.data = {reinterpret_cast<const std::uint8_t*>(p), static_cast<std::size_t>(n)};
}

PyObject* DictArg::find(const char* key) const {
  // Unlike PyDict_GetItemString, a failing lookup (a key whose comparison
  // raises) is reported, not taken for an absent key.
  Object k = Object::steal(PyUnicode_FromString(key));
  // The result is a borrowed reference, or null when the key is absent.
  PyObject* v = PyDict_GetItemWithError(dict, k.get());
  if (!v && PyErr_Occurred()) throw PyError{};
  return v;
}

// ---------------------------------------------------------------------------
// NumPy

void ensure_numpy() {
  // PyArray_API is filled once the import succeeds, so later calls return at once.
  if (PyArray_API) return;
  if (_import_array() < 0) throw PyError{};
}

template <>
int numpy_type_of<cf32>() {
  return NPY_COMPLEX64;
}
template <>
int numpy_type_of<float>() {
  return NPY_FLOAT32;
}
template <>
int numpy_type_of<std::uint8_t>() {
  return NPY_UINT8;
}
template <>
int numpy_type_of<std::int32_t>() {
  return NPY_INT32;
}

namespace {

const char* numpy_type_name(int numpy_type) {
  switch (numpy_type) {
    case NPY_COMPLEX64: return "complex64";
    case NPY_FLOAT32: return "float32";
    case NPY_UINT8: return "uint8";
    case NPY_INT32: return "int32";
    default: return "?";
  }
}

// The text of str(obj), or `otherwise` when that fails (the refusal being
// built matters more than the failure to describe it).
std::string str_or(PyObject* obj, const char* otherwise) {
  try {
    return str_of(obj);
  } catch (const PyError&) {
    PyErr_Clear();
    return otherwise;
  }
}

// A shape as Python writes the tuple: "()", "(4096,)", "(2, 2048)".
std::string shape_text(PyArrayObject* a) {
  const int ndim = PyArray_NDIM(a);
  std::string s = "(";
  for (int i = 0; i < ndim; ++i) {
    if (i > 0) s += ", ";
    s += std::to_string(PyArray_DIMS(a)[i]);
  }
  return s + (ndim == 1 ? ",)" : ")");
}

// A dtype as a user would name it: "float32", "<U3", a byte-swapped one by
// its byte order as well as its string ("big-endian complex64 ('>c8')", whose
// string alone looks like the complex64 asked for), a structured one as such.
std::string dtype_text(PyArray_Descr* d) {
  auto* obj = reinterpret_cast<PyObject*>(d);
  const std::string str = str_or(obj, "an unnamed dtype");
  if (PyDataType_HASFIELDS(d)) return "structured dtype " + str;
  // A descriptor in non-native order is named by byte order and name; '>' reads as big-endian and
  // any other non-native mark as little-endian.
  if (!PyArray_ISNBO(d->byteorder)) {
    std::string name = str;
    if (PyObject* n = PyObject_GetAttrString(obj, "name")) {
      name = str_or(n, str.c_str());
      Py_DECREF(n);
    } else {
      PyErr_Clear();
    }
    return std::string(d->byteorder == '>' ? "big-endian " : "little-endian ") + name + " ('" +
           str + "')";
  }
  return str;
}

}  // namespace

void check_array(PyObject* obj, int numpy_type) {
  ensure_numpy();
  // Not an array at all: the type the caller gave says what is wrong.
  if (!PyArray_Check(obj)) raise_wrong_type(obj, "ndarray");
  auto* a = reinterpret_cast<PyArrayObject*>(obj);
  // PyArray_DescrFromType returns a new reference, released right after the comparison.
  // Equivalence, not identity, is required, so a descriptor equal to the requested type passes.
  PyArray_Descr* want = PyArray_DescrFromType(numpy_type);
  const bool same = PyArray_EquivTypes(PyArray_DESCR(a), want);
  Py_DECREF(want);
  const int ndim = PyArray_NDIM(a);
  if (ndim == 1 && same) return;
  // An array (its type reads ndarray too): say what it is and what was asked.
  std::string got;
  if (ndim == 1)
    got = dtype_text(PyArray_DESCR(a)) + " of shape " + shape_text(a);
  else
    got = "a " + std::to_string(ndim) + "-dimensional " +
          (same ? std::string() : dtype_text(PyArray_DESCR(a)) + " ") + "array of shape " +
          shape_text(a);
  // For a (2, 2048) float32 array where float32 is wanted: "'ndarray' object is not an instance of
  // 'ndarray' (expected a one-dimensional float32 array, got a 2-dimensional array of shape (2,
  // 2048))".
  raise_type_error(wrong_type_text(obj, "ndarray") + " (expected a one-dimensional " +
                   numpy_type_name(numpy_type) + " array, got " + got + ")");
}

// Expects an array that check_array has already accepted, since obj is cast without a check. The
// count returned is in elements, not bytes, and an empty array gives {nullptr, 0} without its
// layout being looked at.
std::pair<const void*, std::size_t> array_data(PyObject* obj, std::string_view name) {
  auto* a = reinterpret_cast<PyArrayObject*>(obj);
  const auto n = static_cast<std::size_t>(PyArray_SIZE(a));
  if (n == 0) return {nullptr, 0};
  // A one-dimensional array that is C- or Fortran-contiguous has unit stride, so its data can be
  // read as a plain span.
  const bool contiguous = PyArray_IS_C_CONTIGUOUS(a) || PyArray_IS_F_CONTIGUOUS(a);
  if (contiguous && PyArray_ISALIGNED(a) && PyArray_DATA(a) != nullptr) return {PyArray_DATA(a), n};
  // What is wrong, first that which a contiguous copy mends as well.
  std::string why;
  if (!contiguous)
    why = "a view with a stride of " + std::to_string(PyArray_STRIDES(a)[0]) +
          " bytes; np.ascontiguousarray(...) gives a copy that is";
  else if (PyArray_DATA(a) == nullptr)
    why = "an array without data";
  else
    why = "its data starts at an address that is not a multiple of " +
          std::to_string(PyDataType_ALIGNMENT(PyArray_DESCR(a))) +
          " bytes; np.array(...) gives a copy that is aligned";
  const std::string argument = name.empty() ? std::string() : "argument '" + std::string(name) + "': ";
  // raise_type_error throws, so every path either returns the span or raises.
  raise_type_error("The given array is not contiguous or is misaligned. (" + argument + why + ")");
}

namespace {

// Pairs the buffer's owner with the function that releases it; the capsule that is the array's
// base holds one of these.
struct Owner {
  void* owner;
  void (*free)(void*);
};

// Runs when the capsule dies. A null pointer here means a name mismatch with an error set, which
// is cleared because a destructor has no way to report it.
void free_owner_capsule(PyObject* capsule) {
  auto* o = static_cast<Owner*>(PyCapsule_GetPointer(capsule, "vatel_sdr.buffer"));
  if (o) {
    o->free(o->owner);
    delete o;
  } else {
    PyErr_Clear();
  }
}

}  // namespace

// Takes ownership of owner: on every path it is either freed here or handed to the capsule, whose
// destructor frees it. data must stay valid until free(owner) runs.
PyObject* array_taking(int numpy_type, void* data, std::size_t n, void* owner, void (*free)(void*)) {
  try {
    ensure_numpy();
  } catch (...) {
    free(owner);
    throw;
  }
  npy_intp dims[1] = {static_cast<npy_intp>(n)};
  if (n == 0) {
    free(owner);
    // An empty result does not wrap data at all; the owner is freed and a fresh zero-length array
    // is returned.
    return PyArray_SimpleNew(1, dims, numpy_type);
  }
  auto* keeper = new Owner{owner, free};
  PyObject* capsule = PyCapsule_New(keeper, "vatel_sdr.buffer", &free_owner_capsule);
  if (!capsule) {
    free(owner);
    delete keeper;
    throw PyError{};
  }
  // The array wraps data without a copy, marked C-contiguous, aligned and writeable by
  // NPY_ARRAY_CARRAY.
  PyObject* arr = PyArray_New(&PyArray_Type, 1, dims, numpy_type, nullptr, data, 0,
                              NPY_ARRAY_CARRAY, nullptr);
  if (!arr) {
    // Releasing the capsule runs free_owner_capsule, which frees the owner, so no separate free is
    // needed here.
    Py_DECREF(capsule);
    throw PyError{};
  }
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(arr), capsule) < 0) {  // steals capsule
    Py_DECREF(arr);
    throw PyError{};
  }
  return arr;
}

// ---------------------------------------------------------------------------
// Types and registration

const char* ClassDefBase::keep(std::string s) {
  // Reallocation would move strings whose c_str() pointers have already been handed out, so a push
  // beyond the current capacity is refused.
  VATEL_ENSURE(strings_.size() < strings_.capacity(), "class definition holds too many names");
  strings_.push_back(std::move(s));
  return strings_.back().c_str();
}

PyTypeObject* ClassDefBase::type() const {
  if (type_) return type_;
  // A type already stored through type_slot_ is reused, and this definition caches it.
  if (*type_slot_) return type_ = *type_slot_;
  auto* self = const_cast<ClassDefBase*>(this);
  // The method and getset tables handed to the spec must end with an all-null entry.
  self->methods_.push_back({nullptr, nullptr, 0, nullptr});
  self->getset_.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
  std::vector<PyType_Slot> slots;
  slots.push_back({Py_tp_doc, const_cast<char*>(doc_.c_str())});
  slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc_)});
  if (new_) slots.push_back({Py_tp_new, reinterpret_cast<void*>(new_)});
  if (repr_) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(repr_)});
  if (richcompare_) slots.push_back({Py_tp_richcompare, reinterpret_cast<void*>(richcompare_)});
  slots.push_back({Py_tp_methods, self->methods_.data()});
  slots.push_back({Py_tp_getset, self->getset_.data()});
  slots.push_back({0, nullptr});
  unsigned flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
  // Without a constructor slot, Python code cannot instantiate the type; the immutable flag stops
  // attributes from being set on the type itself.
  if (!new_) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
  PyType_Spec spec{qualified_.c_str(), static_cast<int>(basicsize_), 0, flags, slots.data()};
  PyObject* t = PyType_FromSpec(&spec);
  // On failure nothing is cached, so the error stays set and a later call tries again.
  if (!t) return nullptr;
  type_ = reinterpret_cast<PyTypeObject*>(t);
  *type_slot_ = type_;
  *name_slot_ = name_.c_str();
  return type_;
}

namespace {

bool add_name(PyObject* module, const std::string& name, PyObject* value) {
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (!all) {
    // Only an AttributeError counts as "no __all__ yet"; any other lookup failure is reported.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all = PyList_New(0);
    if (!all) return false;
    if (PyObject_SetAttrString(module, "__all__", all) < 0) {
      Py_DECREF(all);
      return false;
    }
  }
  PyObject* n = PyUnicode_FromString(name.c_str());
  const bool appended = n && PyList_Append(all, n) == 0;
  Py_XDECREF(n);
  Py_DECREF(all);
  if (!appended) return false;
  // PyModule_AddObjectRef does not steal value, so the caller keeps its own reference and
  // add_function releases f afterwards.
  return PyModule_AddObjectRef(module, name.c_str(), value) == 0;
}

std::vector<Registration>& registration_list() {
  static std::vector<Registration> list;
  return list;
}

void note_registration(Registration r) {
  auto& list = registration_list();
  // Entries are compared by pointer, so adding the same definition twice is noted only once.
  for (const Registration& seen : list)
    if (seen.cls == r.cls && seen.function == r.function) return;
  list.push_back(r);
}

}  // namespace

const std::vector<Registration>& registrations() { return registration_list(); }

bool add_class(PyObject* module, const ClassDefBase& def) {
  PyTypeObject* t = def.type();
  // Building the type comes first; the registration is noted only once the module holds the type.
  if (!t) return false;
  if (!add_name(module, def.name(), reinterpret_cast<PyObject*>(t))) return false;
  note_registration({&def, nullptr});
  return true;
}

bool add_function(PyObject* module, const FunctionDef& def) {
  PyObject* module_name = PyModule_GetNameObject(module);
  if (!module_name) return false;
  // The module's name object becomes the function's __module__; PyCFunction_NewEx holds its own
  // reference, so the local one is released next.
  PyObject* f = PyCFunction_NewEx(def.def(), module, module_name);
  Py_DECREF(module_name);
  if (!f) return false;
  const bool ok = add_name(module, def.name(), f);
  Py_DECREF(f);
  if (ok) note_registration({nullptr, &def});
  return ok;
}

}  // namespace vatel::python
