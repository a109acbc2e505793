// Verdicts of the verification forks: an untrusted payload coerced into the
// verifier's verdict record and applied by the verifier's own applicator;
// then the core library's post-processor chain over the findings.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "skill/desk_review/seams.hpp"
#include "skill/desk_review/desk_review.hpp"

#include <cmath>
#include <string>

namespace critix::desk_review {

namespace {

// A payload the coercion refuses: not an object, or no accepted verdict
// word. Kept apart from other failures because such a verdict is the fork's
// mistake and passes silently, while a failure to apply one is reported.
struct RefusedVerdict {
  py::error_already_set error;
};

[[noreturn]] void refuse(PyObject* kind, py::handle message) {
  PyErr_SetObject(kind, message.ptr());
  throw RefusedVerdict{py::error_already_set()};
}

[[noreturn]] void raise(PyObject* kind, const std::string& message) {
  PyErr_SetString(kind, message.c_str());
  throw py::error_already_set();
}

// payload.get(key) of a dict, None when absent.
py::object member(py::handle dict, const char* key) {
  PyObject* value = PyDict_GetItemString(dict.ptr(), key);
  return value == nullptr ? py::object(py::none()) : py::reinterpret_borrow<py::object>(value);
}

// Integer conversion of an anchor field: booleans as 0 and 1, a fraction cut
// toward zero, a decimal string parsed as int() parses it. Anything else is a
// TypeError or ValueError, which leaves the verdict without an anchor.
py::object anchor_int(py::handle value) {
  if (PyLong_Check(value.ptr())) return builtins().attr("int")(value);
  if (PyFloat_Check(value.ptr())) {
    const double x = PyFloat_AsDouble(value.ptr());
    if (!std::isfinite(x)) raise(PyExc_ValueError, "corrected_anchor field is not a finite number");
    return py::reinterpret_steal<py::object>(PyLong_FromDouble(std::trunc(x)));
  }
  if (PyUnicode_Check(value.ptr())) return builtins().attr("int")(value);
  raise(PyExc_TypeError, std::string("corrected_anchor field cannot be ") + Py_TYPE(value.ptr())->tp_name);
}

// The value as a 64-bit integer; false when it is an integer beyond that range.
bool as_int64(py::handle value, long long& out) {
  if (!PyLong_Check(value.ptr())) {
    raise(PyExc_TypeError, std::string("line number must be an integer, not ") + Py_TYPE(value.ptr())->tp_name);
  }
  int overflow = 0;
  out = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (out == -1 && PyErr_Occurred()) throw py::error_already_set();
  return overflow == 0;
}

py::object anchor_or_none(py::handle raw, py::handle anchor_cls) {
  try {
    py::object line = anchor_int(raw[py::str("line")]);
    py::object count = anchor_int(raw[py::str("replacement_line_count")]);
    // Raised to 1: an anchor covers at least its own line.
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(count.ptr(), &overflow);
    if (overflow < 0 || (overflow == 0 && n < 1)) count = py::int_(1);
    return anchor_cls(py::arg("line") = line, py::arg("replacement_line_count") = count);
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_KeyError) || e.matches(PyExc_TypeError) || e.matches(PyExc_ValueError)) return py::none();
    throw;
  }
}

py::object coerce(py::handle payload) {
  py::object verdict_cls = seams::core::dorvo_verdict();
  py::object anchor_cls = seams::core::corrected_anchor();
  py::object valid = seams::core::valid_verdicts();
  if (!PyDict_Check(payload.ptr())) {
    refuse(PyExc_TypeError, py::str(std::string("verdict payload must be a JSON object, not ") +
                                    Py_TYPE(payload.ptr())->tp_name));
  }
  py::object word = member(payload, "verdict");
  if (word.is_none()) refuse(PyExc_ValueError, py::str("verdict payload missing required field 'verdict'"));
  // Only text can be a verdict word; an unhashable value is refused, not an error.
  const bool accepted = PyUnicode_CheckExact(word.ptr()) && PySequence_Contains(valid.ptr(), word.ptr()) == 1;
  if (PyErr_Occurred()) throw py::error_already_set();
  if (!accepted) refuse(PyExc_ValueError, py::str("unknown verdict ") + py::repr(word));

  py::object anchor = py::none();
  py::object raw_anchor = member(payload, "corrected_anchor");
  if (PyDict_Check(raw_anchor.ptr())) anchor = anchor_or_none(raw_anchor, anchor_cls);

  py::object reason = member(payload, "reason");
  reason = reason.is_none() ? py::str("") : py::str(reason);
  return verdict_cls(py::arg("verdict") = word, py::arg("reason") = reason, py::arg("corrected_anchor") = anchor);
}

// A corrected anchor farther from the reviewer's line than the verifier
// allows; one beyond the 64-bit range is farther than any real file.
bool too_far(py::handle anchor_line, py::handle line_number, py::handle max_delta) {
  long long a = 0, b = 0, limit = 0;
  const bool a_fits = as_int64(anchor_line, a);
  const bool b_fits = as_int64(line_number, b);
  if (!as_int64(max_delta, limit)) return false;
  if (!a_fits || !b_fits) return true;
  const __int128 distance = static_cast<__int128>(a) - b;
  return (distance < 0 ? -distance : distance) > limit;
}

py::object apply(py::handle finding, py::handle payload) {
  py::object processor = seams::core::dorvo_verify_post_processor();
  py::object max_delta = seams::core::dorvo_correction_max_delta();
  py::object verdict = coerce(payload);
  py::object anchor = verdict.attr("corrected_anchor");
  if (!anchor.is_none() && too_far(anchor.attr("line"), finding.attr("line_number"), max_delta)) {
    // The verdict still holds, at the line the reviewer reported.
    verdict = py::module_::import("dataclasses").attr("replace")(verdict, py::arg("corrected_anchor") = py::none());
  }
  return processor.attr("_apply_verdict")(finding, verdict);
}

// "TypeName: message", as a log line names the error, on that one line.
py::str describe(const py::error_already_set& e) {
  py::object kind = py::type::handle_of(e.value()).attr("__name__");
  return on_one_line(py::str("{}: {}").format(kind, py::str(e.value())));
}

// "path:line" of a finding, both in their text forms, on one line.
py::str place_of(py::handle finding) {
  return on_one_line(
      py::str("{}:{}").format(py::str(finding.attr("file_path")), py::str(finding.attr("line_number"))));
}

}  // namespace

py::object coerce_verdict(py::object verdict_payload) {
  try {
    return coerce(verdict_payload);
  } catch (RefusedVerdict& refused) {
    throw std::move(refused.error);
  }
}

py::object apply_dorvo_verdict_to_finding(py::object finding, py::object verdict_payload) {
  try {
    return apply(finding, verdict_payload);
  } catch (RefusedVerdict& refused) {
    throw std::move(refused.error);
  }
}

py::list apply_verdicts_and_finalise(py::object findings, py::object verdicts_by_index, py::object diff_by_file,
                                     py::object repo_root) {
  py::object log = seams::core::log_channels();
  py::object build_chain = seams::core::build_consolidation_postprocessors();
  py::tuple admitted =
      py::make_tuple(seams::core::noop_suggestion_dropper(), seams::core::orphan_line_guard(), seams::core::unanchored_finding_extractor());
  py::object guard_cls = admitted[1];

  // Every verdict lands on the finding at its snapshot index before any
  // stage can drop a finding and shift the indices.
  py::list verified;
  std::size_t index = 0;
  for (py::handle finding : findings) {
    py::object payload = verdicts_by_index.attr("get")(index);
    if (payload.is_none()) {
      verified.append(finding);
    } else {
      try {
        py::object kept = apply(finding, payload);
        if (!kept.is_none()) verified.append(kept);
      } catch (RefusedVerdict&) {
        verified.append(finding);
      } catch (py::error_already_set& e) {
        if (!is_ordinary_exception(e)) throw;
        // Said out loud: a verdict that could not be applied must not pass
        // for a verified finding.
        log.attr("pipeline").attr("warning")(
            "[critix] apply-verdicts  verdict for finding %d not applied (%s) \u2014 passthrough", index, describe(e));
        verified.append(finding);
      }
    }
    ++index;
  }

  py::object sentinel = py::cast(DorvoAlreadyAppliedSentinel{});
  py::object guard = guard_cls(py::arg("repo_root") = repo_root, py::arg("diff_by_file") = diff_by_file);
  py::object chain = build_chain(py::arg("dorvo_post_processor") = sentinel,
                                 py::arg("orphan_guard_post_processor") = guard, py::arg("summary_sink") = py::list());

  py::list current = verified;
  for (py::handle stage : chain) {
    if (py::isinstance<DorvoAlreadyAppliedSentinel>(stage)) continue;
    const int known = PyObject_IsInstance(stage.ptr(), admitted.ptr());
    if (known < 0) throw py::error_already_set();
    if (known == 0) {
      // A stage the builder gained must be decided on here, not run blindly.
      const std::string name = py::type::handle_of(stage).attr("__name__").cast<std::string>();
      raise(PyExc_NotImplementedError, "unknown post-processor in canonical chain: " + name +
                                           "; decide whether the local Phase 3c should run it and update "
                                           "_apply_verdicts_and_finalise.");
    }
    py::object process = stage.attr("process");
    py::list survivors;
    py::list left_out;
    for (py::handle finding : current) {
      py::object kept = process(finding);
      // Left out is what the stage answered None for; a finding it returns
      // as another (changed) object is still kept.
      if (kept.is_none()) {
        left_out.append(place_of(finding));
      } else {
        survivors.append(kept);
      }
    }
    if (py::len(left_out) > 0) {
      // Said out loud: the plain road shows these findings, unanchored.
      log.attr("pipeline").attr("warning")("[critix] apply-verdicts  %s left out %d finding(s): %s",
                                           py::type::handle_of(stage).attr("__name__"), py::len(left_out),
                                           py::str(", ").attr("join")(left_out));
    }
    current = survivors;
  }
  return current;
}

}  // namespace critix::desk_review
