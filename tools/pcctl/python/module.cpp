// portclient._core: the payload types, the descriptor tables and the simulated line card of
// pcctl, for Python. A thin binding over pcctl_core: the JSON form, the type registry, the
// input reader and the card runner are pcctl's own; this file only converts between Python
// objects and the core's, sizes every buffer itself and turns every status into a return
// value or an exception.
//
// The GIL is held throughout. The library and the host stand-ins keep process-wide state
// (the simulated card, the history store, the tracked allocator that some encoders use, the
// redirection of standard output while a handler runs) and none of it is locked, so no call
// may run beside another; the calls are short (a payload decodes in microseconds).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bytes_io.h"
#include "card.h"
#include "history.h"
#include "payloads.h"
#include "pc_hist.h"
#include "pc_host.h"
#include "registry.h"
#include "shell.h"
#include "tree.h"

namespace py = pybind11;

namespace {

using pcctl::json;

// ---- exceptions ----

struct Exceptions {
    // The five types are empty handles until the module's init fills them. Holding them here keeps
    // a strong reference to each, so code in this file can raise them without looking them up in
    // the module.
    py::object error;
    py::object decode_error;
    py::object encode_error;
    py::object input_error;
    py::object card_error;
};

// Constructed on the first call, which is in the module's init. The init sets all five members
// before Python can call a bound function, so raise() finds them filled.
Exceptions &exc() {
    static Exceptions e;
    return e;
}

// Raises a Python exception that carries attributes as well as a message. The exception is
// instantiated first, the attributes are set on that instance, and the instance then becomes the
// pending error. pybind11 turns the thrown error_already_set back into the Python error at the
// binding's edge.
[[noreturn]] void raise(const py::object &type, const std::string &message,
                        const std::vector<std::pair<const char *, py::object>> &attrs = {}) {
    py::object e = type(message);
    for (const auto &[name, value] : attrs) {
        e.attr(name) = value;
    }
    // This has to come before the throw: the constructor of error_already_set takes over whatever
    // Python error is pending at that moment.
    PyErr_SetObject(type.ptr(), e.ptr());
    throw py::error_already_set();
}

// ---- JSON <-> Python ----

constexpr int kMaxDepth = static_cast<int>(pcctl::kMaxJsonDepth);

// Recursive conversion that builds new Python objects and keeps nothing of `j`. It has no depth
// check of its own, unlike to_json, because its input is a document that the core produced.
py::object to_python(const json &j) {
    switch (j.type()) {
        case json::value_t::null:
            return py::none();
        case json::value_t::boolean:
            return py::bool_(j.get<bool>());
        // Unsigned and signed numbers are kept apart so that the whole 64-bit range survives:
        // 18446744073709551615 read as int64_t would come out as -1.
        case json::value_t::number_unsigned:
            return py::int_(j.get<uint64_t>());
        case json::value_t::number_integer:
            return py::int_(j.get<int64_t>());
        case json::value_t::number_float:
            return py::float_(j.get<double>());
        case json::value_t::string:
            // Decoding is strict here, so a string that is not valid UTF-8 raises. Handler output
            // goes through text_of instead, which replaces bad bytes.
            return py::str(j.get_ref<const std::string &>());
        case json::value_t::array: {
            py::list l;
            for (const json &e : j) {
                l.append(to_python(e));
            }
            return py::object(std::move(l));
        }
        case json::value_t::object: {
            py::dict d;
            for (const auto &[k, v] : j.items()) {
                d[py::str(k)] = to_python(v);
            }
            return py::object(std::move(d));
        }
        // Reached for the remaining kinds of the JSON library, binary and discarded values, which
        // have no counterpart among the Python types used here.
        default:
            return py::none();
    }
}

// An empty path means the document itself, and the message is then the reason alone. Otherwise the
// message is "PATH: REASON", while the exception's path and reason attributes carry the two parts
// separately.
[[noreturn]] void encode_fail(const std::string &path, const std::string &what) {
    const std::string message = path.empty() ? what : path + ": " + what;
    raise(exc().encode_error, message, {{"path", py::str(path)}, {"reason", py::str(what)}});
}

// Converts a Python value by testing its type in a fixed order and recursing into containers.
// `path` grows on the way down so that an error can name the place: key "rows", element 2, key
// "len" gives "rows[2].len". `depth` is 0 for the document itself. Whatever matches none of the
// tests ends in the error at the bottom.
json to_json(py::handle h, const std::string &path, int depth) {
    // Tested on entry, before any recursion, so it also stops a list or dict that contains itself.
    // With a limit of 64, a value 64 levels below the document passes and one at level 65 is
    // refused.
    if (depth > kMaxDepth) {
        encode_fail(path, "nested more than " + std::to_string(kMaxDepth) + " levels deep");
    }
    if (h.is_none()) {
        return nullptr;
    }
    // Must precede the integer test: Python's bool is a subclass of int, so True would otherwise
    // become the number 1.
    if (PyBool_Check(h.ptr())) {
        return h.ptr() == Py_True;
    }
    if (PyLong_Check(h.ptr())) {
        int overflow = 0;
        // A number outside the signed range does not raise here. It sets `overflow` to 1 or -1
        // according to its sign, which lets the code below try the unsigned range.
        const long long s = PyLong_AsLongLongAndOverflow(h.ptr(), &overflow);
        if (overflow == 0) {
            // -1 is both an ordinary value and the call's error marker, so the pending error
            // decides which one it is.
            if (s == -1 && PyErr_Occurred()) {
                throw py::error_already_set();
            }
            // Non-negative numbers are stored as unsigned, the kind the JSON parser also gives
            // them, so a dict and its JSON text lead to the same document.
            return s < 0 ? json(static_cast<int64_t>(s)) : json(static_cast<uint64_t>(s));
        }
        // A second attempt for values from 2**63 to 2**64-1. 2**64 fails here too and sets an
        // OverflowError; a number below -2**63 skips this step and goes straight to the message.
        if (overflow > 0) {
            const unsigned long long u = PyLong_AsUnsignedLongLong(h.ptr());
            if (!PyErr_Occurred()) {
                return json(static_cast<uint64_t>(u));
            }
            // The pending OverflowError has to go before encode_fail, which calls back into Python
            // to build its own exception.
            PyErr_Clear();
        }
        encode_fail(path, "integer " + py::str(h).cast<std::string>() + " is out of 64-bit range");
    }
    if (PyFloat_Check(h.ptr())) {
        const double d = h.cast<double>();
        // JSON has no notation for NaN or infinity, so they are refused here, where the path is
        // still known.
        if (!std::isfinite(d)) {
            encode_fail(path, "not a finite number");
        }
        return d;
    }
    if (PyUnicode_Check(h.ptr())) {
        Py_ssize_t n = 0;
        // The returned pointer belongs to the str object, so the text is copied below, by length
        // rather than up to a NUL. A str with a lone surrogate has no UTF-8 form and gives a null
        // pointer with the Python error already set.
        const char *s = PyUnicode_AsUTF8AndSize(h.ptr(), &n);
        if (s == nullptr) {
            throw py::error_already_set();
        }
        return std::string(s, static_cast<size_t>(n));
    }
    if (PyBytes_Check(h.ptr()) || PyByteArray_Check(h.ptr())) {
        // Bytes stand for the hex text of a block.
        const std::string b = py::bytes(py::reinterpret_borrow<py::object>(h));
        return pcctl::to_hex(reinterpret_cast<const uint8_t *>(b.data()), b.size());
    }
    if (PyDict_Check(h.ptr())) {
        json o = json::object();
        for (auto item : py::reinterpret_borrow<py::dict>(h)) {
            // JSON keys are strings. A key such as 1 is refused instead of being turned into "1",
            // which could collide with a real "1" in the same dict. The path in the error is that
            // of the dict, since the key cannot name a place.
            if (!PyUnicode_Check(item.first.ptr())) {
                encode_fail(path,
                            "a key is not a string: " + py::repr(item.first).cast<std::string>());
            }
            const std::string key = item.first.cast<std::string>();
            // The dot is left out at the top level, so a first-level key gives "rows" and not
            // ".rows".
            o[key] = to_json(item.second, path.empty() ? key : path + "." + key, depth + 1);
        }
        return o;
    }
    // Tuples are taken like lists and both become arrays, so a tuple does not come back as a tuple
    // from to_python.
    if (PyList_Check(h.ptr()) || PyTuple_Check(h.ptr())) {
        json a = json::array();
        size_t i = 0;
        for (auto e : py::reinterpret_borrow<py::sequence>(h)) {
            // An element of a top-level list gets a path that starts with the index, such as
            // "[0]".
            a.push_back(to_json(e, path + "[" + std::to_string(i++) + "]", depth + 1));
        }
        return a;
    }
    encode_fail(path, "cannot be written as JSON: " +
                          py::str(py::type::of(h).attr("__name__")).cast<std::string>());
}

// ---- input ----

enum class Given { bytes, text };

// Copies the caller's data into a vector of its own, so the result does not depend on the Python
// object staying alive or unchanged. `given` records whether it was a str, which form_of and
// decode need because the bytes alone no longer show it.
std::vector<uint8_t> input_bytes(py::handle data, Given *given) {
    if (PyUnicode_Check(data.ptr())) {
        *given = Given::text;
        Py_ssize_t n = 0;
        const char *s = PyUnicode_AsUTF8AndSize(data.ptr(), &n);
        if (s == nullptr) {
            throw py::error_already_set();
        }
        return {reinterpret_cast<const uint8_t *>(s), reinterpret_cast<const uint8_t *>(s) + n};
    }
    *given = Given::bytes;
    // Asked before the buffer is requested, so that an int or a list gives a TypeError that names
    // the accepted types.
    if (!PyObject_CheckBuffer(data.ptr())) {
        throw py::type_error("data must be bytes, a bytes-like object or str, not " +
                             py::str(py::type::of(data).attr("__name__")).cast<std::string>());
    }
    // `info` holds the buffer view until the function returns. The returned vector is built before
    // the view is released, so the copy reads memory that is still held.
    const py::buffer_info info = py::reinterpret_borrow<py::buffer>(data).request();
    // The copy below runs straight from the first byte over `size` bytes, which is right just for
    // one dimension of one-byte items with stride 1. memoryview(b)[::2] has stride 2 and is
    // refused, as is an array of 16-bit items.
    if (info.ndim != 1 || info.itemsize != 1 || (info.ndim == 1 && info.strides[0] != 1)) {
        throw py::type_error("data must be a contiguous buffer of bytes");
    }
    const auto *p = static_cast<const uint8_t *>(info.ptr);
    return {p, p + info.size};
}

// Maps the Python argument to the core's input form. It needs `given` because of the binary form:
// a str reaches the code as its UTF-8 encoding, where "é" is two bytes, so it cannot stand for raw
// payload bytes.
pcctl::InputForm form_of(const std::string &form, Given given) {
    if (form == "auto") {
        return pcctl::InputForm::automatic;
    }
    if (form == "hex") {
        return pcctl::InputForm::hex;
    }
    if (form == "dump") {
        return pcctl::InputForm::dump;
    }
    if (form == "binary") {
        if (given == Given::text) {
            throw py::value_error("form=\"binary\" takes bytes, not str");
        }
        return pcctl::InputForm::binary;
    }
    throw py::value_error("form is \"auto\", \"hex\", \"dump\" or \"binary\", not \"" + form +
                          "\"");
}

// Called first by decode, encode and make_template, so an unknown type is reported before the data
// or the document is looked at.
void check_type(const std::string &type) {
    if (!pcctl::known_type(type)) {
        throw py::value_error("unknown type " + type + " (portclient.types() lists them)");
    }
}

// ---- payloads ----

py::object decode(const std::string &type, py::handle data, const std::string &form) {
    // Three kinds of failure leave this function in turn: ValueError or TypeError for bad
    // arguments, InputError when no payload can be read from the data, and DecodeError when there
    // is a payload but it does not decode.
    check_type(type);
    Given given = Given::bytes;
    const std::vector<uint8_t> raw = input_bytes(data, &given);
    const pcctl::InputForm f = form_of(form, given);
    std::string err;
    std::string read_as;
    const auto payload = pcctl::payload_from_input(raw, f, &err, &read_as);
    if (!payload) {
        raise(exc().input_error, err);
    }
    // In the automatic form the reader may fall back to binary, which makes no sense for a str.
    // form_of has already refused an explicit "binary" for text, so this catches the fallback. An
    // empty str is left to the next test, whose message fits it better.
    if (given == Given::text && read_as == "binary" && !raw.empty()) {
        raise(exc().input_error,
              "the text is neither hex nor a dump with offsets (it holds characters that are "
              "not printable)");
    }
    // No bytes at all counts as a fault of the input, so it is refused before the decoder could
    // report it as a DecodeError at some offset.
    if (payload->empty()) {
        raise(exc().input_error, "empty payload");
    }
    pcctl::Report r;
    // The return value is false just for an unknown type, which check_type has excluded. Faults in
    // the payload are reported through `r`.
    pcctl::decode_payload(type, *payload, r);
    // Built before the status is examined because both outcomes use it: as the return value on
    // success, and as the `partial` attribute of the exception on failure.
    const json doc = pcctl::report_json(r);
    if (!r.ok()) {
        raise(exc().decode_error, pcctl::fault_message(r),
              {{"offset", py::int_(r.fault_offset)},
               {"entry", py::str(r.fault_where)},
               {"fault", py::str(pcctl::status_name(r.status))},
               {"code", py::int_(r.status)},
               {"partial", to_python(doc)}});
    }
    return to_python(doc);
}

// Takes a document or its JSON text and returns the encoded payload as new bytes. Both kinds of
// input end in the same `doc`, and so in the same encoder.
py::bytes encode(const std::string &type, py::handle obj) {
    check_type(type);
    json doc;
    // A str is read as JSON text and not as a JSON string value. A text that does not parse has no
    // position within a document, so its error carries an empty path.
    if (PyUnicode_Check(obj.ptr())) {
        std::string err;
        if (!pcctl::parse_json_form(obj.cast<std::string>(), &doc, &err)) {
            encode_fail("", err);
        }
    } else {
        doc = to_json(obj, "", 0);
    }
    std::vector<uint8_t> payload;
    std::string err;
    // The record fault outlives a call. Without this, a failure that sets no fault of its own
    // could be matched below against one left by an earlier encode.
    pcctl::clear_record_fault();
    if (!pcctl::encode_payload(type, doc, payload, &err)) {
        // The record walk names the path of the field it stopped at; the payload's own
        // framing prefixes it with the entry. Anything else is about the document itself.
        const pcctl::RecordFault &f = pcctl::last_record_fault();
        // Splits the message into path and reason by removing the known reason from its end. With
        // the message "rows[2].len: too large" and the fault "too large", the tail is ": too
        // large" and the path that remains is "rows[2].len".
        const std::string tail = ": " + f.what;
        // The message must be longer than the tail, which guarantees a non-empty path. When the
        // test fails, the path attribute is empty and the reason is the whole message.
        const bool from_record = !f.what.empty() && err.size() > tail.size() &&
                                 err.compare(err.size() - tail.size(), tail.size(), tail) == 0;
        const std::string path = from_record ? err.substr(0, err.size() - tail.size()) : "";
        raise(exc().encode_error, err,
              {{"path", py::str(path)}, {"reason", py::str(from_record ? f.what : err)}});
    }
    return py::bytes(reinterpret_cast<const char *>(payload.data()), payload.size());
}

// Composite types come first and tables second, each in the order of its own registry. The names
// are those that check_type accepts.
py::list types() {
    py::list out;
    for (const pcctl::PayloadType &t : pcctl::payload_types()) {
        out.append(py::str(t.name));
    }
    for (const pcctl::TableEntry &e : pcctl::all_tables()) {
        out.append(py::str(e.name));
    }
    return out;
}

// Covers the composite types alone, so a table name from types() has no entry in this dict.
py::dict type_summaries() {
    py::dict out;
    for (const pcctl::PayloadType &t : pcctl::payload_types()) {
        out[py::str(t.name)] = py::str(t.summary);
    }
    return out;
}

py::list tables() {
    py::list out;
    for (const pcctl::TableEntry &e : pcctl::all_tables()) {
        out.append(to_python(pcctl::table_json(e)));
    }
    return out;
}

py::object enums() {
    return to_python(pcctl::enums_json());
}

// A type without a template gives a ValueError and not an EncodeError, since the caller supplied
// no document that could be at fault.
py::object make_template(const std::string &type) {
    check_type(type);
    json doc;
    std::string err;
    if (!pcctl::template_payload(type, &doc, &err)) {
        throw py::value_error(err);
    }
    return to_python(doc);
}

// ---- the simulated card ----

uint32_t checked_u32(py::handle v, const char *what, uint64_t min, uint64_t max) {
    // The second test keeps out True and False, which Python counts as ints and which would pass
    // as 1 and 0.
    if (!PyLong_Check(v.ptr()) || PyBool_Check(v.ptr())) {
        throw py::type_error(std::string(what) + " must be an int");
    }
    int overflow = 0;
    const long long s = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    // The order matters: on overflow `s` is -1 and says nothing about the real value, and the
    // signed comparison with `min` removes negative numbers before the cast to unsigned. Both ends
    // of the range are accepted.
    if (overflow != 0 || s < static_cast<long long>(min) || static_cast<uint64_t>(s) > max) {
        throw py::value_error(std::string(what) + " must be from " + std::to_string(min) + " to " +
                              std::to_string(max) + ", not " + py::str(v).cast<std::string>());
    }
    // Loses nothing as long as `max` fits in 32 bits, which holds for the callers in this file;
    // the largest limit they pass is 0xFFFFFFFF.
    return static_cast<uint32_t>(s);
}

struct DumpView {
    std::string name;
    int32_t qhandle = 0;
    uint32_t node = 0;
    uint32_t service = 0;
    std::vector<uint8_t> block;
    uint32_t block_len = 0;
    py::dict fields;
};

// A copy of one recorded history display, held by value for the same reason as DumpView.
struct ShowView {
    uint32_t buffer_id = 0;
    uint32_t comp = 0;
    uint32_t flag = 0;
};

// What one call of Card::run observed. The lists and the queue counts cover that call alone and
// not everything since the card was opened.
struct Result {
    std::string handler;
    uint32_t cmd_id = 0;
    std::string output;
    uint32_t status = 0;
    std::vector<DumpView> dumps;
    std::vector<ShowView> shows;
    uint32_t queues_bound = 0;
    uint32_t queues_released = 0;
};

// Turns a recorded request into a dict. The field's `list` flag decides the Python type and not
// the number of values, so a port list with one port is still a list of one int.
py::dict fields_dict(const pc_host_dump_call_t &c) {
    py::dict d;
    for (const pcctl::DumpField &f : pcctl::dump_fields(c)) {
        if (f.list) {
            d[py::str(f.name)] = py::cast(f.values);
        } else {
            // A single-valued field without a value reads as 0; calling front() on an empty vector
            // would be undefined.
            d[py::str(f.name)] = py::int_(f.values.empty() ? 0 : f.values.front());
        }
    }
    return d;
}

// Decodes printed text for Python. A byte sequence that is not UTF-8 becomes U+FFFD, so odd output
// from a handler does not hide the rest of it behind an exception.
py::str text_of(const std::string &s) {
    PyObject *o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
    if (o == nullptr) {
        throw py::error_already_set();
    }
    // The decode call returned a new reference, which the str object takes over without adding
    // another.
    return py::reinterpret_steal<py::str>(o);
}

class Card;
// The card that currently holds the process-wide simulation, or null. It does not own the card:
// enter sets it, and close and the destructor clear it. No lock guards it; the GIL keeps calls
// apart.
Card *g_open_card = nullptr;

class Card {
  public:
    Card(py::object ports, py::object slot, py::object breakout, py::object map,
         py::object history) {
        // At least one port is required, which also keeps `hw_ports - 1` from wrapping round in
        // the map check below.
        card_.hw_ports = checked_u32(ports, "ports", 1, 0xFFFF);
        card_.slot = checked_u32(slot, "slot", 0, 254);
        if (!breakout.is_none()) {
            // A str is a sequence too, so it needs its own test: "48" has length two and would
            // otherwise get as far as the number checks.
            if (!py::isinstance<py::sequence>(breakout) || py::isinstance<py::str>(breakout) ||
                py::len(breakout) != 2) {
                throw py::value_error("breakout is (COUNT, CLI_PORTS), for example (4, 64)");
            }
            const auto t = py::reinterpret_borrow<py::sequence>(breakout);
            if (t.size() != 2) {
                throw py::value_error("breakout is (COUNT, CLI_PORTS), for example (4, 64)");
            }
            card_.breakout = true;
            card_.bkout_count =
                static_cast<uint16_t>(checked_u32(t[0], "breakout count", 0, 0xFFFF));
            card_.cli_ports = checked_u32(t[1], "breakout CLI ports", 0, 0xFFFF);
        }
        // Has to follow the breakout argument, because card_.breakout is what says whether a map
        // is allowed.
        if (!map.is_none()) {
            if (!card_.breakout) {
                throw py::value_error(
                    "map needs breakout: without it CLI port N is hardware port N-1");
            }
            if (!py::isinstance<py::dict>(map)) {
                throw py::type_error("map is a dict {CLI port: hardware port}");
            }
            for (auto item : py::reinterpret_borrow<py::dict>(map)) {
                const uint32_t cli = checked_u32(item.first, "map CLI port", 1, 0xFFFF);
                // Two limits apply: the port must exist on the card, and it is stored in a
                // uint8_t. With 48 hardware ports the highest accepted value is 47; with 512 it is
                // 255.
                const uint32_t hw = checked_u32(item.second, "map hardware port", 0,
                                                std::min<uint32_t>(0xFF, card_.hw_ports - 1));
                card_.map.emplace_back(cli, static_cast<uint8_t>(hw));
            }
        }
        if (!history.is_none()) {
            if (!py::isinstance<py::str>(history)) {
                throw py::type_error("history is a text in the history file form");
            }
            // Kept as text and parsed again by enter, so a card that is closed and opened again
            // starts with the same records.
            history_ = history.cast<std::string>();
            parse_history(history_, "history");  // refuse a bad history before the card opens
        }
    }

    // Covers a card that is dropped while still open. It resets the simulation and clears the
    // global pointer, which would otherwise point to a destroyed object and keep other cards from
    // opening.
    ~Card() {
        if (g_open_card == this) {
            pc_host_reset();
            g_open_card = nullptr;
        }
    }

    Card &enter() {
        if (g_open_card == this) {
            raise(exc().card_error, "this card is already open");
        }
        if (g_open_card != nullptr) {
            raise(exc().card_error,
                  "another portclient.Card is open in this process: the simulated card is "
                  "process-wide, so only one Card can be open at a time; close it first");
        }
        pc_host_reset();
        pcctl::apply_card(card_);
        pcctl::install_printer();
        // Set before the history is loaded, because close() does nothing for a card that is not
        // the open one, and the handler below depends on it.
        g_open_card = this;
        if (!history_.empty()) {
            // Python does not call __exit__ when __enter__ raises, so a failed load has to undo
            // the opening here. Otherwise the simulation would stay claimed after the failed
            // `with` statement.
            try {
                load(parse_history(history_, "history"));
            } catch (...) {
                close();
                throw;
            }
        }
        return *this;
    }

    // Returning false tells Python not to swallow an exception raised inside the `with` block. The
    // exception details passed in are ignored, as the card closes the same way in either case.
    bool exit(const py::args &) {
        close();
        return false;
    }

    bool is_open() const { return g_open_card == this; }

    // Reads just the stored settings, so it works on a card that is not open.
    std::string describe() const { return pcctl::describe_card(card_); }

    // Runs one handler and returns what it did. The command is built and checked first, the state
    // of the recorders is noted, the handler runs, and the difference is copied into a Result. A
    // handler that returns a non-zero status does not raise; the status is handed back in the
    // Result.
    Result run(const std::string &handler, uint32_t cmd_id, const py::sequence &params,
               int32_t reply_q, uint32_t bind_selector, uint32_t dump_status) {
        require_open("run");
        const pcctl::Handler *h = pcctl::find_handler(handler);
        if (h == nullptr) {
            throw py::value_error("no handler named " + handler +
                                  " (portclient.handlers() lists them)");
        }
        // Checked for the whole list up front, before any parameter is converted.
        if (params.size() > CLI_PARSED_CMD_MAX_PARAMS) {
            throw py::value_error("a parsed command holds at most " +
                                  std::to_string(CLI_PARSED_CMD_MAX_PARAMS) + " parameters");
        }
        pcctl::ParsedCommand cmd(cmd_id, reply_q, bind_selector);
        for (auto p : params) {
            add_param(cmd, p);
        }
        // The recorders go on counting from one run to the next, so these starting points separate
        // this run's entries from older ones. If three dumps were recorded before and the handler
        // sends two, the loop below copies indexes 3 and 4.
        const uint32_t first_dump = pc_host_dump_count();
        const uint32_t first_show = pc_host_show_count();
        // A copy of the counters and not the pointer, because the same counters are read again
        // after the handler has run.
        const pc_host_qbus_stats_t before = *pc_host_qbus_stats();
        // Arranges for the simulated debug call to answer `dump_status`. It is set after the
        // parameters have been checked, so a refused parameter leaves it untouched, and it goes
        // back to 0 once the handler has returned.
        pc_host_fail(PC_HOST_FN_DEBUG_DUMP, dump_status);
        // display() runs the handler through the lambda and gives back both the text it printed
        // and the status it returned.
        const pcctl::Display d = pcctl::display([&] { return h->fn(cmd.get()); });
        pc_host_fail(PC_HOST_FN_DEBUG_DUMP, 0);

        Result r;
        r.handler = h->name;
        r.cmd_id = cmd_id;
        r.output = d.text;
        r.status = d.status;
        for (uint32_t i = first_dump; i < pc_host_dump_count(); ++i) {
            const pc_host_dump_call_t *c = pc_host_dump_call(i);
            if (c == nullptr) {
                continue;
            }
            DumpView v;
            v.name = c->name;
            v.qhandle = c->qhandle;
            v.node = c->target.node;
            v.service = c->target.service;
            v.block_len = c->block_len;
            // `block_len` is the length sent and may exceed the fixed array in the record. The
            // copy is cut to the array's size so that it does not read past its end.
            const size_t kept = c->block_len < sizeof c->block ? c->block_len : sizeof c->block;
            v.block.assign(c->block, c->block + kept);
            v.fields = fields_dict(*c);
            r.dumps.push_back(std::move(v));
        }
        for (uint32_t i = first_show; i < pc_host_show_count(); ++i) {
            if (const pc_host_show_call_t *s = pc_host_show_call(i)) {
                r.shows.push_back(ShowView{s->buffer_id, s->comp, s->flag});
            }
        }
        const pc_host_qbus_stats_t *q = pc_host_qbus_stats();
        // The difference of two running totals: 5 binds before and 7 after give 2.
        r.queues_bound = q->binds - before.binds;
        r.queues_released = q->unbinds - before.unbinds;
        return r;
    }

    // Adds a single record through the same loader as a history text. The arguments are converted
    // before anything is stored, so a bad one leaves the buffer as it was.
    void log(py::handle event, py::handle buffer, py::handle payload, double time) {
        require_open("log");
        pcctl::HistRecord r;
        r.event = field_of(event, "event", pcctl::parse_history_event);
        r.buffer_id = field_of(buffer, "buffer", pcctl::parse_history_buffer);
        // Finiteness is tested first because comparisons with NaN are false, and NaN would slip
        // through the other two tests. The upper limit makes the cast to uint32_t below well
        // defined.
        if (!std::isfinite(time) || time < 0 || time >= 4294967296.0) {
            throw py::value_error("time is seconds since the epoch, from 0 to 2**32");
        }
        // The cast cuts off the fraction, which the next statement turns into microseconds: 12.25
        // gives 12 seconds and 250000 microseconds.
        r.sec = static_cast<uint32_t>(time);
        r.usec = static_cast<uint32_t>(std::llround((time - r.sec) * 1e6));
        // Rounding can reach a full second: for 1.9999999 the fraction rounds to 1000000. It is
        // held at 999999 instead of being carried, so the seconds stay as cut off above.
        if (r.usec >= 1000000) {
            r.usec = 999999;
        }
        // A str is stored as its UTF-8 bytes. It is not read as hex, unlike a str given to
        // decode(). None leaves the payload empty.
        if (PyUnicode_Check(payload.ptr())) {
            const std::string s = payload.cast<std::string>();
            r.payload.assign(s.begin(), s.end());
        } else if (!payload.is_none()) {
            // input_bytes needs somewhere to report the kind of input; the value is not used here,
            // since a str was handled above.
            Given given = Given::bytes;
            r.payload = input_bytes(payload, &given);
        }
        load({r});
    }

    // The whole text is parsed before the first record is loaded, so a text with a syntax error
    // adds nothing.
    void load_history(const std::string &text) {
        require_open("load_history");
        load(parse_history(text, "history"));
    }

    uint32_t log_count(py::handle buffer) {
        require_open("log_count");
        return pc_host_hist_count(PC_HIST_COMP_ID,
                                  field_of(buffer, "buffer", pcctl::parse_history_buffer));
    }

    // Prints one log and returns the text. A port that is not on the card or an unknown log name
    // is a ValueError, while a display that ran and returned a non-zero status is a CardError.
    py::str show(const std::string &log, py::object port, bool hw) {
        require_open("show");
        const bool has_port = !port.is_none();
        // Port 0 is a valid argument, so `p` alone cannot tell "no port" from "port 0"; has_port
        // carries that difference to show_log.
        const uint32_t p = has_port ? checked_u32(port, "port", 0, 0x7FFFFFFF) : 0;
        pcctl::Display d;
        std::string err;
        // These two logs are the ones whose port is checked against the card here, in CLI or
        // hardware numbering as `hw` says. For another log the port goes to show_log without that
        // check.
        const bool port_log = log == "eth-log" || log == "opal-log";
        if (has_port && port_log && !pcctl::log_port_on_card(card_, p, hw, &err)) {
            throw py::value_error("port " + err);
        }
        if (!pcctl::show_log(log, has_port, p, hw, &d, &err)) {
            throw py::value_error(err + " (portclient.logs() lists the logs)");
        }
        // Whatever was printed before the failure is not lost: it is part of the message and is
        // also in the exception's `output` attribute.
        if (d.status != 0) {
            raise(exc().card_error,
                  "showing " + log + " failed with status " + std::to_string(d.status) + "\n" +
                      d.text,
                  {{"status", py::int_(d.status)}, {"output", text_of(d.text)}});
        }
        return text_of(d.text);
    }

  private:
    // Comes first in each method that uses the simulation. Testing for this very card, and not
    // just for some open card, keeps a closed card from reading or changing the state of another
    // one.
    void require_open(const char *what) const {
        if (g_open_card != this) {
            raise(exc().card_error,
                  std::string("Card.") + what + " needs the card open: use it in a with block");
        }
    }

    // Does nothing unless this card is the open one, so it can be called twice and does not
    // disturb another card's simulation.
    void close() {
        if (g_open_card == this) {
            pc_host_reset();
            g_open_card = nullptr;
        }
    }

    // Turns the core's false-and-message result into a ValueError. The call inside has to be
    // qualified, because the plain name would find this member first.
    static std::vector<pcctl::HistRecord> parse_history(const std::string &text,
                                                        const std::string &name) {
        std::vector<pcctl::HistRecord> records;
        std::string err;
        if (!pcctl::parse_history(text, name, records, &err)) {
            throw py::value_error(err);
        }
        return records;
    }

    // A refusal at this stage comes from the history store and not from the text, which has
    // already been parsed, so it is a CardError.
    static void load(const std::vector<pcctl::HistRecord> &records) {
        std::string err;
        if (!pcctl::load_history(records, &err)) {
            raise(exc().card_error, err);
        }
    }

    // Accepts a number or a name. The name lookup is passed in as a function, so events and
    // buffers share the same checks and messages, and `what` names the argument in them.
    static uint32_t field_of(py::handle v, const char *what,
                             bool (*parse)(const std::string &, uint32_t *)) {
        // A number is taken as it is over the whole 32-bit range, without checking that it has a
        // name. True and False fail both type tests and end in the TypeError.
        if (PyLong_Check(v.ptr()) && !PyBool_Check(v.ptr())) {
            return checked_u32(v, what, 0, 0xFFFFFFFFu);
        }
        if (!PyUnicode_Check(v.ptr())) {
            throw py::type_error(std::string(what) + " must be a name or an int");
        }
        uint32_t out = 0;
        const std::string s = v.cast<std::string>();
        if (!parse(s, &out)) {
            throw py::value_error(std::string("unknown ") + what + " \"" + s + "\"");
        }
        return out;
    }

    // Adds one parameter in either of its two forms. The text form is parsed by the core; for a
    // pair, the Python type of the value selects an integer, a string or a port list.
    static void add_param(pcctl::ParsedCommand &cmd, py::handle p) {
        std::string err;
        if (PyUnicode_Check(p.ptr())) {
            if (!cmd.add_param(p.cast<std::string>(), &err)) {
                throw py::value_error(err);
            }
            return;
        }
        // The pair must be a tuple: [1, 2] is refused, although a list is fine as the value inside
        // the pair.
        if (!PyTuple_Check(p.ptr()) || PyTuple_Size(p.ptr()) != 2) {
            throw py::type_error("a parameter is (ID, VALUE) or the text \"ID:TYPE:VALUE\"");
        }
        const auto t = py::reinterpret_borrow<py::tuple>(p);
        const uint32_t id = checked_u32(t[0], "parameter id", 0, 0xFFFFFFFFu);
        const py::handle v = t[1];
        if (PyLong_Check(v.ptr()) && !PyBool_Check(v.ptr())) {
            int overflow = 0;
            const long long s = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
            // Accepts what fits 32 bits in either reading, from -2147483648 to 4294967295. The
            // upper half is stored by its bit pattern, so 4294967295 becomes -1.
            if (overflow != 0 || s < INT32_MIN || s > static_cast<long long>(UINT32_MAX)) {
                throw py::value_error("parameter " + std::to_string(id) + ": not a 32-bit integer");
            }
            cmd.add_int(id, static_cast<int32_t>(static_cast<uint32_t>(s)));
        } else if (PyUnicode_Check(v.ptr())) {
            const std::string s = v.cast<std::string>();
            // A C string ends at its first NUL, so a reader of that kind would silently lose the
            // rest of the text.
            if (s.find('\0') != std::string::npos) {
                throw py::value_error("parameter " + std::to_string(id) +
                                      ": a text parameter cannot hold a NUL character");
            }
            cmd.add_string(id, s);
        } else if (py::isinstance<py::sequence>(v) || PyRange_Check(v.ptr())) {
            // Comes after the str test because a str is a sequence as well. The result is a list
            // of inclusive ranges, whichever way the ports were written.
            cmd.add_ranges(id, ranges_of(id, v));
        } else {
            throw py::type_error("parameter " + std::to_string(id) +
                                 ": a value is an int, a str or a list of ports and ranges");
        }
    }

    // A port list: a range object (step 1), or a list of ports and (FIRST, LAST) pairs.
    static std::vector<cli_port_range_t> ranges_of(uint32_t id, py::handle v) {
        const std::string what = "parameter " + std::to_string(id);
        std::vector<cli_port_range_t> out;
        if (PyRange_Check(v.ptr())) {
            const auto start = v.attr("start").cast<long long>();
            const auto stop = v.attr("stop").cast<long long>();
            // An empty range is refused because `stop - 1` would lie below `start` and give a last
            // port before the first one.
            if (v.attr("step").cast<long long>() != 1 || stop <= start || start < 0 ||
                stop - 1 > static_cast<long long>(UINT32_MAX)) {
                throw py::value_error(what + ": a range of ports has step 1 and names a port");
            }
            // Python's end is exclusive and cli_port_range_t's is inclusive: range(1, 49) becomes
            // the single entry 1 to 48.
            out.push_back(
                cli_port_range_t{static_cast<uint32_t>(start), static_cast<uint32_t>(stop - 1)});
            return out;
        }
        // [1, (5, 8)] gives the entries 1 to 1 and 5 to 8. Pairs count just inside the list: a
        // value that is itself the tuple (5, 8) is a list of two ports, 5 and 8. An empty list
        // gives no entries.
        for (auto e : py::reinterpret_borrow<py::sequence>(v)) {
            if (PyTuple_Check(e.ptr()) && PyTuple_Size(e.ptr()) == 2) {
                const auto pair = py::reinterpret_borrow<py::tuple>(e);
                out.push_back(cli_port_range_t{checked_u32(pair[0], "first port", 0, UINT32_MAX),
                                               checked_u32(pair[1], "last port", 0, UINT32_MAX)});
            } else {
                const uint32_t port = checked_u32(e, "port", 0, UINT32_MAX);
                out.push_back(cli_port_range_t{port, port});
            }
        }
        return out;
    }

    pcctl::Card card_;
    // Empty when no history was given, in which case enter loads nothing.
    std::string history_;
};

py::list handlers() {
    py::list out;
    for (const pcctl::Handler &h : pcctl::handlers()) {
        out.append(py::make_tuple(h.name, h.summary));
    }
    return out;
}

}  // namespace

// Runs once on import. The exception types are created first because the bound functions raise
// them through exc(), then the functions and classes are registered.
PYBIND11_MODULE(_core, m) {
    m.doc() = "The compiled core of portclient (see the package's docstring).";

    // The call returns a new reference, which `base` takes over. With no base class given, the
    // type derives from Python's Exception.
    py::object base = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "portclient.Error", "Base class of the errors that portclient raises.", nullptr, nullptr));
    exc().error = base;
    // Creates a subclass of portclient.Error with an optional second base. The decode, encode and
    // input errors also derive from ValueError, so a caller that catches ValueError gets them too;
    // CardError passes null and has Error as its one base.
    auto sub = [&](const char *name, const char *doc, PyObject *also) {
        py::tuple bases =
            also == nullptr ? py::make_tuple(base) : py::make_tuple(base, py::handle(also));
        return py::reinterpret_steal<py::object>(
            PyErr_NewExceptionWithDoc(name, doc, bases.ptr(), nullptr));
    };
    exc().decode_error = sub("portclient.DecodeError",
                             "A payload that does not decode.\n\n"
                             "Attributes: offset (byte offset of the fault in the payload), "
                             "entry (what was being decoded), fault (the engine's fault name), "
                             "code (its numeric code), partial (the JSON form as far as it "
                             "decoded, with its 'error' member, as pcctl decode --json prints "
                             "it).",
                             PyExc_ValueError);
    exc().encode_error = sub("portclient.EncodeError",
                             "A JSON form that does not encode.\n\n"
                             "Attributes: path (where in the document the mismatch is, empty "
                             "for the document itself), reason (what is wrong there).",
                             PyExc_ValueError);
    exc().input_error =
        sub("portclient.InputError",
            "Input to decode that is no payload: text that is not hex, or no bytes at all.",
            PyExc_ValueError);
    exc().card_error = sub("portclient.CardError",
                           "The simulated card refused: another card is open, the card is not "
                           "open, the history store is full, or a log display failed.",
                           nullptr);
    // Published under the same names so that Python code can catch them. The module and exc() each
    // hold their own reference to a type.
    m.attr("Error") = exc().error;
    m.attr("DecodeError") = exc().decode_error;
    m.attr("EncodeError") = exc().encode_error;
    m.attr("InputError") = exc().input_error;
    m.attr("CardError") = exc().card_error;

    m.def("decode", &decode, py::arg("type"), py::arg("data"), py::arg("form") = "auto",
          "decode(type, data, form='auto') -> dict\n\n"
          "The JSON form of a payload, as pcctl decode --json gives it. `data` is bytes or str, "
          "read as pcctl reads its input: binary unless every byte is printable, else plain "
          "hex or a dump with offsets (xxd, od -A x -t x1, '0000  00 01 ...'); a str is "
          "always text. form='binary', 'hex' or 'dump' forces the form. Raises DecodeError "
          "when the payload does not decode, InputError for input that is no payload, "
          "ValueError for an unknown type.");
    m.def("encode", &encode, py::arg("type"), py::arg("obj"),
          "encode(type, obj) -> bytes\n\n"
          "The payload that the library's encoder makes of a JSON form (a dict as decode gives "
          "it, or its JSON text), as pcctl encode makes it. Raises EncodeError naming the "
          "path of the first mismatch.");
    m.def("types", &types,
          "types() -> list[str]\n\nEvery type that decode and encode take: the composite "
          "request payloads, then every descriptor table by its exported name.");
    m.def("type_summaries", &type_summaries,
          "type_summaries() -> dict[str, str]\n\nWhat each composite payload type is.");
    m.def("tables", &tables,
          "tables() -> list[dict]\n\nEvery descriptor table as pcctl tables --json gives it: "
          "table, type, struct_size, init and its rows (tag, field, width, offset, kind, "
          "total, count getter, sub-table, callbacks).");
    m.def("enums", &enums,
          "enums() -> dict[str, list[dict]]\n\nThe names that payloads and histories carry as "
          "numbers, as pcctl enums --json lists them: {list: [{'name', 'value'}, ...]} for "
          "the port commands, event ids, entry types and speeds.");
    m.def("template", &make_template, py::arg("type"),
          "template(type) -> dict\n\nA JSON skeleton of a type that encode accepts as it "
          "stands, as pcctl template prints it: zero fields, one element in each counted "
          "array where the record allows it, a speed command in each command container.");
    m.def("handlers", &handlers,
          "handlers() -> list[tuple[str, str]]\n\nThe shell handlers that Card.run takes, "
          "with what each does.");
    m.def(
        "logs", [] { return pcctl::log_names(); },
        "logs() -> list[str]\n\nThe history logs that Card.show takes.");
    m.def(
        "sample_history", [] { return pcctl::sample_history(); },
        "sample_history() -> str\n\npcctl's built-in sample history, in the history file "
        "form (docs/pcctl.md), for Card(history=...) or Card.load_history.");
    m.def(
        "_card_open", [] { return g_open_card != nullptr; },
        "Whether a Card is open in this process.");

    // No constructor is bound for this class or the two after it, so Python code gets such objects
    // from Card.run and cannot create them.
    py::class_<DumpView>(m, "Dump", "A debug request that a handler sent.")
        .def_readonly("name", &DumpView::name, "Name of the service dump.")
        .def_readonly("qhandle", &DumpView::qhandle, "Reply queue it was sent with.")
        .def_readonly("node", &DumpView::node, "Target node.")
        .def_readonly("service", &DumpView::service, "Target service.")
        .def_readonly("block_len", &DumpView::block_len, "Length of the parameter block.")
        .def_property_readonly(
            "block",
            [](const DumpView &d) {
                // Built by hand because the automatic conversion of a vector of integers would
                // give a list of ints and not bytes.
                return py::bytes(reinterpret_cast<const char *>(d.block.data()), d.block.size());
            },
            "The parameter block as sent (its first 2048 bytes).")
        .def_readonly("fields", &DumpView::fields,
                      "The parameter block field by field: name -> int, or list of int for "
                      "the port and argument lists.")
        .def("__repr__", [](const DumpView &d) {
            return "<Dump " + d.name + ", " + std::to_string(d.block_len) + "-byte block>";
        });

    py::class_<ShowView>(m, "HistoryShow", "A history display that a handler asked for.")
        .def_readonly("buffer_id", &ShowView::buffer_id, "The history buffer shown.")
        .def_readonly("comp", &ShowView::comp, "Its component (323: the port client).")
        .def_readonly("flag", &ShowView::flag, "The display flag passed.")
        .def("__repr__", [](const ShowView &s) {
            // The longest text, with a ten-digit component, takes 55 characters, so the array
            // holds it without cutting it.
            char b[96];
            std::snprintf(b, sizeof b, "<HistoryShow buffer 0x%08x of component %u>", s.buffer_id,
                          s.comp);
            return std::string(b);
        });

    // Reading `dumps` or `shows` converts the vector to a new Python list each time, so appending
    // to that list does not change the Result. `output` is likewise decoded on each read from the
    // raw text kept in the Result.
    py::class_<Result>(m, "Result", "What a handler did on the simulated card.")
        .def_readonly("handler", &Result::handler, "The handler that ran.")
        .def_readonly("cmd_id", &Result::cmd_id, "The parsed command's command id.")
        .def_property_readonly(
            "output", [](const Result &r) { return text_of(r.output); },
            "What the handler printed.")
        .def_readonly("status", &Result::status, "The handler's result (0: success).")
        .def_property_readonly(
            "ok", [](const Result &r) { return r.status == 0; }, "Whether status is 0.")
        .def_readonly("dumps", &Result::dumps, "The debug requests sent, in order.")
        .def_readonly("shows", &Result::shows, "The history displays asked for, in order.")
        .def_readonly("queues_bound", &Result::queues_bound,
                      "Reply queues bound (calls, failed ones too).")
        .def_readonly("queues_released", &Result::queues_released, "Reply queues released.")
        .def("__repr__", [](const Result &r) {
            return "<Result " + r.handler + ": status " + std::to_string(r.status) + ", " +
                   std::to_string(r.dumps.size()) + " dump(s)>";
        });

    // The constructor takes plain Python objects so that the checks and messages are those of Card
    // and not pybind11's overload errors. __enter__ returns the card by reference: Python already
    // owns it, and `with Card() as c` must give that same object, since being open is tied to its
    // address.
    py::class_<Card>(m, "Card",
                     "Card(ports=48, slot=0, breakout=None, map=None, history=None)\n\n"
                     "The simulated line card, as a context manager: opening it resets the "
                     "host stand-ins and programs them, closing it resets them again. The "
                     "stand-ins are process-wide, so one Card is open at a time per process "
                     "(opening a second raises CardError).\n\n"
                     "ports: hardware ports; slot: counted from 0; breakout: (COUNT, "
                     "CLI_PORTS); map: {CLI port: hardware port} (needs breakout); history: "
                     "records in the history file form loaded when the card opens.")
        .def(py::init<py::object, py::object, py::object, py::object, py::object>(),
             py::arg("ports") = 48, py::arg("slot") = 0, py::arg("breakout") = py::none(),
             py::arg("map") = py::none(), py::arg("history") = py::none())
        .def("__enter__", &Card::enter, py::return_value_policy::reference)
        .def("__exit__", &Card::exit)
        .def_property_readonly("open", &Card::is_open, "Whether this card is open.")
        .def("describe", &Card::describe, "One line describing the card.")
        .def("run", &Card::run, py::arg("handler"), py::arg("cmd_id") = 0,
             py::arg("params") = py::list(), py::arg("reply_q") = -1, py::arg("bind_selector") = 0,
             py::arg("dump_status") = 0,
             "run(handler, cmd_id=0, params=[], reply_q=-1, bind_selector=0, dump_status=0) "
             "-> Result\n\n"
             "Runs a shell handler (a name of handlers()) with a parsed command. Each "
             "parameter is (ID, VALUE) with VALUE an int, a str, or a port list (a range, or "
             "a list of ports and (FIRST, LAST) pairs), or pcctl's text \"ID:TYPE:VALUE\". "
             "dump_status makes the simulated debug framework answer that status.")
        .def("log", &Card::log, py::arg("event"), py::arg("buffer"),
             py::arg("payload") = py::none(), py::arg("time") = 0.0,
             "log(event, buffer, payload=None, time=0.0)\n\n"
             "Adds a record to a history buffer of the port client: event by name "
             "(E_PC_LOG_IF_UP) or number, buffer by name (link-events, eth:3, ...) or id, "
             "payload as bytes (or str), time in seconds since the epoch.")
        .def("load_history", &Card::load_history, py::arg("text"),
             "Adds the records of a text in the history file form.")
        .def("log_count", &Card::log_count, py::arg("buffer"),
             "Number of records in a history buffer.")
        .def("show", &Card::show, py::arg("log"), py::arg("port") = py::none(),
             py::arg("hw") = false,
             "show(log, port=None, hw=False) -> str\n\n"
             "A history log (a name of logs()) as the library's printer prints it; port and "
             "hw select one port and hardware numbering for eth-log and opal-log. Raises "
             "CardError when the display fails.");
}
