// The output streams: both to the log file named by VORLEX_LOG, or each missing one to the null
// device. The log only ever serves to check a build, so it must never cost the start or the core
// anything: it is opened without waiting for the reader of a FIFO, and what it cannot take (a full
// disk, a reader gone away) is dropped rather than failing the core's next print.
#include "launcher/flow.h"

#include "launcher/environment.h"
#include "launcher/values.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace launcher {
namespace {

// io.FileIO whose write reports a failure of the system as everything written: the buffered and
// text layers above it then go on as if the bytes had reached the file.
PyObject* file_io = nullptr;  // io.FileIO, kept once the log type is made

PyObject* dropping_write(PyObject* self, PyObject* data) {
    Obj written = own(PyObject_CallMethod(file_io, "write", "OO", self, data));
    if (written || !PyErr_ExceptionMatches(PyExc_OSError)) return written.release();
    PyErr_Clear();
    Py_buffer view;
    if (PyObject_GetBuffer(data, &view, PyBUF_SIMPLE) < 0) return nullptr;
    Py_ssize_t n = view.len;
    PyBuffer_Release(&view);
    return PyLong_FromSsize_t(n);
}

PyMethodDef log_methods[] = {
    {"write", dropping_write, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot log_slots[] = {
    {Py_tp_methods, log_methods},
    {Py_tp_doc, const_cast<char*>("The log file: what the system refuses to take is dropped.")},
    {0, nullptr},
};

PyType_Spec log_spec = {"vorlex.LogFile", 0, 0, Py_TPFLAGS_DEFAULT, log_slots};

// The type, made at the first use and kept for the life of the process.
PyObject* log_type(PyObject* io) {
    static PyObject* type = nullptr;
    if (type) return type;
    Obj base = attr(io, "FileIO");
    Obj bases = base ? own(PyTuple_Pack(1, base.get())) : nullptr;
    if (!bases) return nullptr;
    type = PyType_FromSpecWithBases(&log_spec, bases.get());
    if (type) file_io = base.release();
    return type;
}

// The opener of the log: open(2) with the flags of mode "a", never waiting for a FIFO's reader.
PyObject* open_log(PyObject*, PyObject* const* args, Py_ssize_t n) {
    if (n != 2) return PyErr_Format(PyExc_TypeError, "opener takes 2 arguments, %zd given", n);
    auto path = path_from_py(args[0]);
    if (!path) return nullptr;
    long flags = PyLong_AsLong(args[1]);
    if (flags == -1 && PyErr_Occurred()) return nullptr;
    return guarded([&] {
        platform::File f = platform::open_without_waiting(*path, static_cast<int>(flags));
        PyObject* fd = PyLong_FromLong(f.native());
        if (fd) f.release();  // FileIO closes it from now on
        return fd;
    });
}

PyMethodDef opener_def = {"_open_log",
                          reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(open_log)),
                          METH_FASTCALL, nullptr};

// open(lp, "a", buffering=1, encoding="utf-8") made layer by layer, as the interpreter's open
// does, over the dropping file and with the opener that does not wait.
Obj open_log_file(PyObject* lp) {
    Obj io = import_module("io");
    PyObject* type = io ? log_type(io.get()) : nullptr;
    Obj opener = type ? own(PyCFunction_New(&opener_def, nullptr)) : nullptr;
    Obj pos = opener ? own(Py_BuildValue("(Os)", lp, "a")) : nullptr;
    Obj kws = pos ? own(Py_BuildValue("{sO}", "opener", opener.get())) : nullptr;
    Obj raw = kws ? own(PyObject_Call(type, pos.get(), kws.get())) : nullptr;
    Obj size = raw ? attr(io.get(), "DEFAULT_BUFFER_SIZE") : nullptr;
    Obj buffer =
        size ? own(PyObject_CallMethod(io.get(), "BufferedWriter", "OO", raw.get(), size.get()))
             : nullptr;
    Obj text_type = buffer ? attr(io.get(), "TextIOWrapper") : nullptr;
    Obj text_pos = text_type ? own(Py_BuildValue("(O)", buffer.get())) : nullptr;
    Obj text_kws =
        text_pos ? own(Py_BuildValue("{sssO}", "encoding", "utf-8", "line_buffering", Py_True))
                 : nullptr;
    Obj text =
        text_kws ? own(PyObject_Call(text_type.get(), text_pos.get(), text_kws.get())) : nullptr;
    Obj mode = text ? own(PyUnicode_FromString("a")) : nullptr;
    if (!mode || PyObject_SetAttrString(text.get(), "mode", mode.get()) < 0) return nullptr;
    return text;
}

// Both streams to the one log file.
int bind_log(PyObject* lp) {
    Obj f = open_log_file(lp);
    if (!f || PySys_SetObject("stdout", f.get()) < 0) return -1;
    return PySys_SetObject("stderr", f.get());
}

// open(os.devnull, "w", encoding="utf-8"); os.devnull is the platform's null device.
int bind_null(const char* name) {
    Obj io = import_module("io");
    Obj open = io ? attr(io.get(), "open") : nullptr;
    Obj pos = open ? own(Py_BuildValue("(ss)", platform::null_device, "w")) : nullptr;
    Obj kws = pos ? own(Py_BuildValue("{ss}", "encoding", "utf-8")) : nullptr;
    Obj f = kws ? own(PyObject_Call(open.get(), pos.get(), kws.get())) : nullptr;
    return f ? PySys_SetObject(name, f.get()) : -1;
}

}  // namespace

// A log that does not open (ordinary errors only) leaves the streams as they are; then every
// stream that is missing gets a null-device writer of its own.
int streams() {
    Obj lp = env_get("VORLEX_LOG");
    if (!lp) return -1;
    int set = PyObject_IsTrue(lp.get());
    if (set < 0) return -1;
    if (set) {
        if (bind_log(lp.get()) == 0) return 0;
        if (!absorb_ordinary()) return -1;
    }
    for (const char* name : {"stdout", "stderr"}) {
        PyObject* stream = PySys_GetObject(name);  // borrowed; null when missing
        if (stream && stream != Py_None) continue;
        if (bind_null(name) < 0 && !absorb_ordinary()) return -1;
    }
    return 0;
}

}  // namespace launcher
