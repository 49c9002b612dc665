// An extension module that defines nothing: importing it costs what any
// extension module costs the interpreter (loading it and starting the
// emulation of the C API on first use), the floor under the cost of
// importing _native that bench_import.sh measures.
#include <Python.h>

namespace {

PyModuleDef definition = {PyModuleDef_HEAD_INIT, "_bench_empty", nullptr, -1, nullptr, nullptr, nullptr, nullptr,
                          nullptr};

}  // namespace

extern "C" PyMODINIT_FUNC PyInit__bench_empty() { return PyModule_Create(&definition); }
