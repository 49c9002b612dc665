// Repository methods of the verification family: one seal and the chain
// from HEAD, optionally checking signatures with the convergence key; the
// checks run with the GIL released.
#include <pybind11/pybind11.h>

#include "core/repo/repo.hpp"
#include "core/repo/verify.hpp"
#include "core/store/verification.hpp"
#include "python/convert.hpp"
#include "python/registry.hpp"

namespace zelk::python {
namespace {

// The flag is converted to a C++ bool before run, so the lambda captures only plain values by
// reference.
py::object py_verify_chain(const PyRepository& self, py::object use_convergence_key) {
  const bool use_key = arg_bool(use_convergence_key, "use_convergence_key");
  return to_pydict(self.run([&](const Repository& repo) { return verify::verify_chain(repo, use_key); }));
}

// seal_id is converted before use_convergence_key, so a bad seal_id is reported first. The id goes
// to verify_seal as given, with no resolution here.
py::object py_verify_seal(const PyRepository& self, py::object seal_id, py::object use_convergence_key) {
  const std::string id = arg_str(seal_id, "seal_id");
  const bool use_key = arg_bool(use_convergence_key, "use_convergence_key");
  return to_pydict(self.run([&](const Repository& repo) { return verify::verify_seal(repo, id, use_key); }));
}

}  // namespace

void register_verify_methods(Registry& r) {
  // Both methods default use_convergence_key to False, in the text signature and in py::arg alike;
  // a change must be made in both places.
  r.add_instance("verify_chain",
                 "verify_chain($self, use_convergence_key=False)\n--\n\n"
                 "Verify the cryptographic integrity of the seal chain from HEAD.\n\n"
                 "Returns a dict with: total_seals, verified, unsecured, failures, valid.\n"
                 "If `use_convergence_key` is True, uses the repo's convergence verifying\n"
                 "key for signature verification. Otherwise signatures are not checked.",
                 &py_verify_chain, py::arg("use_convergence_key") = false);
  // seal_id has no default, so it is required, while the key flag may be given positionally as the
  // second argument.
  r.add_instance("verify_seal",
                 "verify_seal($self, seal_id, use_convergence_key=False)\n--\n\n"
                 "Verify a single seal's cryptographic integrity.\n\n"
                 "Returns a dict with: seal_id, content_hash_valid, chain_hash_valid,\n"
                 "signature_present, signature_valid, error.",
                 &py_verify_seal, py::arg("seal_id"), py::arg("use_convergence_key") = false);
}

}  // namespace zelk::python
