#pragma once

// A small layer over the ONNX Runtime C++ API: keeps the runtime's headers
// out of the rest of the code and turns its exceptions into one error type.
// Every object here is used from one thread at a time.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace sorvane {

// An error reported by ONNX Runtime (or by this layer while reading its
// results); what() is the runtime's message.
class OnnxRuntimeError : public std::runtime_error {
public:
    // code: the runtime's OrtErrorCode value; -1 for errors of this layer.
    OnnxRuntimeError(int code, const std::string& message);
    int code() const { return code_; }

private:
    int code_;
};

namespace OnnxRuntime {

// The execution providers the runtime offers, e.g. "CPUExecutionProvider";
// empty when it cannot tell.
QStringList availableProviders();

}  // namespace OnnxRuntime

// The runtime environment. Its own log messages are dropped: the runtime
// would otherwise write them to the console, and the application logs its own
// view of every failure. Sessions keep it alive.
class OnnxEnvironment {
public:
    // Throws OnnxRuntimeError.
    static std::shared_ptr<OnnxEnvironment> create();
    ~OnnxEnvironment();

    struct Impl;
    Impl& impl() const { return *impl_; }

private:
    OnnxEnvironment();
    std::unique_ptr<Impl> impl_;
};

// Session options at the runtime's defaults.
class OnnxSessionOptions {
public:
    // Throws OnnxRuntimeError.
    OnnxSessionOptions();
    ~OnnxSessionOptions();
    OnnxSessionOptions(const OnnxSessionOptions&) = delete;
    OnnxSessionOptions& operator=(const OnnxSessionOptions&) = delete;

    // Flags of the CoreML provider (the runtime's COREMLFlags word).
    static constexpr uint32_t coreMLEnableOnSubgraphs = 0x002;
    // Appends the CoreML execution provider with the given flags. Throws
    // OnnxRuntimeError when the runtime cannot take it.
    void appendCoreML(uint32_t flags);

    struct Impl;
    Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// One output value of a run.
struct OnnxTensor {
    bool isFloat = false;     // element type 32-bit float
    QString elementTypeName;  // "float", "int64", ... for messages
    std::vector<int64_t> shape;
    QByteArray data;  // the elements' bytes in native order

    // data, checked to be float elements: an output of another type is an
    // error, never bytes reinterpreted as floats. Throws OnnxRuntimeError.
    const QByteArray& floatData(const QString& name) const;
};

// A named int64 input over the caller's buffer (not copied; it must outlive
// the run).
struct OnnxInt64Input {
    QByteArray name;
    std::span<const int64_t> values;
    std::vector<int64_t> shape;
};

class OnnxSession {
public:
    // Throws OnnxRuntimeError (missing file, damaged model, ...).
    OnnxSession(std::shared_ptr<OnnxEnvironment> environment, const QString& modelPath,
                const OnnxSessionOptions& options);
    ~OnnxSession();
    OnnxSession(const OnnxSession&) = delete;
    OnnxSession& operator=(const OnnxSession&) = delete;

    const QStringList& outputNames() const { return outputNames_; }

    // Runs the model once with the given inputs, no run options, asking only
    // for outputNames. Throws OnnxRuntimeError.
    std::map<QString, OnnxTensor> run(const std::vector<OnnxInt64Input>& inputs,
                                      const QStringList& outputNames);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    QStringList outputNames_;
};

}  // namespace sorvane
