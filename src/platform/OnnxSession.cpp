/*
 * Wraps ONNX Runtime behind types that show none of its headers, with one of two implementations
 * chosen at compile time. With the runtime, an environment and options are made first, a session
 * loads a model from them, and run() turns int64 inputs into named output tensors holding their
 * own bytes. The runtime's exceptions leave as OnnxRuntimeError, except in the provider query,
 * which answers with an empty list. Without the runtime, creating an environment, options or a
 * session throws that same error.
 */
#include "platform/OnnxSession.h"

#include <QFile>

#include <string>
#include <unordered_map>

#if __has_include(<onnxruntime_cxx_api.h>) && defined(ORT_API_VERSION)
#define SORVANE_WITH_ORT 1
#include <onnxruntime_cxx_api.h>
#else
#define SORVANE_WITH_ORT 0
#endif

namespace sorvane {

OnnxRuntimeError::OnnxRuntimeError(int code, const std::string& message)
    : std::runtime_error(message), code_(code) {}

// The name serves only the error text. The returned reference points into this tensor and is valid
// only as long as the tensor is. A default-constructed tensor counts as not float and throws.
const QByteArray& OnnxTensor::floatData(const QString& name) const {
    if (!isFloat) {
        throw OnnxRuntimeError(-1, "Output '" + name.toStdString() + "' holds " +
                                       elementTypeName.toStdString() + " elements, not 32-bit floats");
    }
    return data;
}

#if SORVANE_WITH_ORT

namespace {

// Called from catch blocks. Being noreturn, it lets functions with a result end in such a block
// without a return statement.
[[noreturn]] void rethrow(const Ort::Exception& e) {
    throw OnnxRuntimeError(static_cast<int>(e.GetOrtErrorCode()), e.what());
}

// Keeps the runtime's messages off the console.
void ORT_API_CALL dropRuntimeLog(void* /*param*/, OrtLoggingLevel /*severity*/, const char* /*category*/,
                                 const char* /*logid*/, const char* /*codeLocation*/, const char* /*message*/) {
}

// These names end up in error messages; a type not listed is shown by its number instead of
// failing.
QString elementTypeName(ONNXTensorElementDataType type) {
    switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return QStringLiteral("float");
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8: return QStringLiteral("uint8");
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8: return QStringLiteral("int8");
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16: return QStringLiteral("uint16");
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16: return QStringLiteral("int16");
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return QStringLiteral("int32");
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return QStringLiteral("int64");
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING: return QStringLiteral("string");
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: return QStringLiteral("bool");
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: return QStringLiteral("float16");
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return QStringLiteral("double");
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32: return QStringLiteral("uint32");
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64: return QStringLiteral("uint64");
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16: return QStringLiteral("bfloat16");
    default: return QStringLiteral("element type ") + QString::number(static_cast<int>(type));
    }
}

// Bytes per element, used by run() to size its copy of an output. A result of 0 makes run() leave
// the data empty while still reporting type and shape.
std::size_t elementSize(ONNXTensorElementDataType type) {
    switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: return 1;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16: return 2;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32: return 4;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return 8;
    default: return 0;  // no fixed-width raw bytes (strings and the like)
    }
}

}  // namespace

struct OnnxEnvironment::Impl {
    Ort::Env env;
};

struct OnnxSessionOptions::Impl {
    Ort::SessionOptions options;
};

// Members are destroyed in reverse order, so the session goes before its reference to the
// environment is released; keep environment declared first. The null wrappers are placeholders
// until the constructor fills them.
struct OnnxSession::Impl {
    std::shared_ptr<OnnxEnvironment> environment;  // must outlive the session
    Ort::Session session{nullptr};
    Ort::MemoryInfo cpu{nullptr};
};

QStringList OnnxRuntime::availableProviders() {
    QStringList result;
    try {
        for (const std::string& name : Ort::GetAvailableProviders()) {
            result << QString::fromStdString(name);
        }
    } catch (const Ort::Exception&) {
        // A failed query yields an empty list, never a partial one.
        result.clear();
    }
    return result;
}

OnnxEnvironment::OnnxEnvironment() = default;
OnnxEnvironment::~OnnxEnvironment() = default;

std::shared_ptr<OnnxEnvironment> OnnxEnvironment::create() {
    // The constructor is private, so std::make_shared cannot reach it. If creating the runtime's
    // environment throws, the shared pointer frees this half-built object.
    std::shared_ptr<OnnxEnvironment> environment(new OnnxEnvironment());
    try {
        environment->impl_ = std::make_unique<Impl>(
            Impl{Ort::Env(ORT_LOGGING_LEVEL_WARNING, "sorvane", dropRuntimeLog, nullptr)});
    } catch (const Ort::Exception& e) {
        rethrow(e);
    }
    return environment;
}

OnnxSessionOptions::OnnxSessionOptions() {
    try {
        impl_ = std::make_unique<Impl>(Impl{Ort::SessionOptions()});
    } catch (const Ort::Exception& e) {
        rethrow(e);
    }
}

OnnxSessionOptions::~OnnxSessionOptions() = default;

void OnnxSessionOptions::appendCoreML(uint32_t flags) {
    // The provider-specific factory exists only in Apple builds of the
    // runtime; the generic entry point takes the same switches by name.
    std::unordered_map<std::string, std::string> options;
    // Only this bit is translated; other bits are ignored. Flags of 0x002 pass EnableOnSubgraphs
    // as "1", flags of 0 pass no options at all.
    if (flags & coreMLEnableOnSubgraphs) options.emplace("EnableOnSubgraphs", "1");
    try {
        impl_->options.AppendExecutionProvider("CoreML", options);
    } catch (const Ort::Exception& e) {
        rethrow(e);
    }
}

OnnxSession::OnnxSession(std::shared_ptr<OnnxEnvironment> environment, const QString& modelPath,
                         const OnnxSessionOptions& options)
    : impl_(std::make_unique<Impl>()) {
    // Stored before the session is created from it. The parameter is empty after the move, so the
    // code below goes through impl_. The environment must not be null, as it is dereferenced at
    // once.
    impl_->environment = std::move(environment);
    try {
        // Kept in a local so that the pointer given to the runtime stays valid during the load.
        const QByteArray path = QFile::encodeName(modelPath);
        impl_->session = Ort::Session(impl_->environment->impl().env, path.constData(), options.impl().options);
        impl_->cpu = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        Ort::AllocatorWithDefaultOptions allocator;
        for (std::size_t i = 0; i < impl_->session.GetOutputCount(); ++i) {
            // The runtime allocates each name; the QString copies it before the owning pointer
            // frees it at the end of the statement.
            outputNames_ << QString::fromUtf8(impl_->session.GetOutputNameAllocated(i, allocator).get());
        }
    } catch (const Ort::Exception& e) {
        rethrow(e);
    }
}

OnnxSession::~OnnxSession() = default;

std::map<QString, OnnxTensor> OnnxSession::run(const std::vector<OnnxInt64Input>& inputs,
                                               const QStringList& outputNames) {
    try {
        // The names and tensors built here only point into the caller's inputs, which must stay
        // unchanged until Run returns. Each input's values must cover the product of its shape:
        // {1, 128} needs 128 values.
        std::vector<const char*> inputNamePointers;
        std::vector<Ort::Value> inputValues;
        inputNamePointers.reserve(inputs.size());
        inputValues.reserve(inputs.size());
        for (const OnnxInt64Input& input : inputs) {
            inputNamePointers.push_back(input.name.constData());
            // The runtime only reads input buffers.
            inputValues.push_back(
                Ort::Value::CreateTensor<int64_t>(impl_->cpu, const_cast<int64_t*>(input.values.data()),
                                                  input.values.size(), input.shape.data(), input.shape.size()));
        }
        // Owns the UTF-8 bytes the name pointers refer to, so it has to live until Run returns.
        // The pointers are taken in a second pass, once the vector has stopped growing.
        std::vector<QByteArray> outputNameBytes;
        std::vector<const char*> outputNamePointers;
        for (const QString& name : outputNames) outputNameBytes.push_back(name.toUtf8());
        for (const QByteArray& name : outputNameBytes) outputNamePointers.push_back(name.constData());

        std::vector<Ort::Value> values =
            impl_->session.Run(Ort::RunOptions{nullptr}, inputNamePointers.data(), inputValues.data(),
                               inputValues.size(), outputNamePointers.data(), outputNamePointers.size());

        std::map<QString, OnnxTensor> results;
        // Outputs come back in the order they were requested, so value i belongs to
        // outputNames[i].
        for (std::size_t i = 0; i < values.size() && i < static_cast<std::size_t>(outputNames.size()); ++i) {
            const Ort::Value& value = values[i];
            // An output that is absent or not a tensor is left out of the map without an error, so
            // callers must check that a name is present.
            if (!value || !value.IsTensor()) continue;
            const auto info = value.GetTensorTypeAndShapeInfo();
            const ONNXTensorElementDataType type = info.GetElementType();
            OnnxTensor tensor;
            tensor.isFloat = type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
            tensor.elementTypeName = elementTypeName(type);
            tensor.shape = info.GetShape();
            // A float output of shape {1, 384} has 384 elements of 4 bytes, so 1536 bytes are
            // copied. An output with a zero dimension, or of strings, gives 0 and keeps its data
            // empty.
            const std::size_t bytes = info.GetElementCount() * elementSize(type);
            if (bytes > 0) {
                // A deep copy, because the runtime's values are released when this function
                // returns.
                tensor.data = QByteArray(static_cast<const char*>(value.GetTensorRawData()),
                                         static_cast<qsizetype>(bytes));
            }
            // If a name was requested twice, the first result is kept.
            results.emplace(outputNames[static_cast<qsizetype>(i)], std::move(tensor));
        }
        return results;
    } catch (const Ort::Exception& e) {
        rethrow(e);
    }
}

#else  // built without ONNX Runtime: every creation fails, so no model loads

namespace {
[[noreturn]] void notLinked() { throw OnnxRuntimeError(-1, "ONNX Runtime is not part of this build"); }
}  // namespace

// Empty, but needed: the defaulted destructors below delete an Impl through unique_ptr, which
// requires a complete type.
struct OnnxEnvironment::Impl {};
struct OnnxSessionOptions::Impl {};
struct OnnxSession::Impl {};

// Reports no providers instead of throwing, so the question can be asked in either build.
QStringList OnnxRuntime::availableProviders() { return {}; }

OnnxEnvironment::OnnxEnvironment() = default;
OnnxEnvironment::~OnnxEnvironment() = default;
std::shared_ptr<OnnxEnvironment> OnnxEnvironment::create() { notLinked(); }

OnnxSessionOptions::OnnxSessionOptions() { notLinked(); }
OnnxSessionOptions::~OnnxSessionOptions() = default;
void OnnxSessionOptions::appendCoreML(uint32_t) { notLinked(); }

OnnxSession::OnnxSession(std::shared_ptr<OnnxEnvironment>, const QString&, const OnnxSessionOptions&) {
    notLinked();
}
OnnxSession::~OnnxSession() = default;
std::map<QString, OnnxTensor> OnnxSession::run(const std::vector<OnnxInt64Input>&, const QStringList&) {
    notLinked();
}

#endif

}  // namespace sorvane
