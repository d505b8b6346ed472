// sorvane-bench tokenize [--vocab FILE] TEXT...: the model's input for each
// text, as {"ids": [...], "mask": [...]}, one line per text. Other tools parse
// these lines, so their form is fixed: keys in this order, ", " and ": "
// separators. Without --vocab the application's vocabulary lookup is used.
#include "BenchCommand.h"

#include "classification/HuggingFaceBERTTokenizer.h"
#include "classification/ONNXAIService.h"

#include <cstdio>
#include <optional>

namespace {

QByteArray jsonInts(const std::vector<int32_t>& values) {
    QByteArray out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ", ";
        out += QByteArray::number(values[i]);
    }
    return out + "]";
}

int tokenize(const QStringList& arguments) {
    QStringList args = arguments;
    std::optional<QString> vocabPath;
    if (args.size() >= 2 && args.first() == QLatin1String("--vocab")) {
        args.removeFirst();
        vocabPath = args.takeFirst();
    }
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: sorvane-bench tokenize [--vocab FILE] TEXT...\n");
        return 2;
    }
    sorvane::WordPieceVocabulary vocabulary;
    if (vocabPath) {
        auto read = sorvane::HuggingFaceBERTTokenizer::readVocabularyFile(*vocabPath);
        if (!read) {
            std::fprintf(stderr, "sorvane-bench tokenize: cannot read %s as UTF-8 text\n",
                         qPrintable(*vocabPath));
            return 1;
        }
        vocabulary = std::move(*read);
    } else {
        vocabulary = sorvane::HuggingFaceBERTTokenizer::loadVocabulary();
    }
    const sorvane::HuggingFaceBERTTokenizer tokenizer(sorvane::ONNXAIService::tokenizerMaxLength,
                                                      std::move(vocabulary));
    for (const QString& text : args) {
        const auto encoding = tokenizer.tokenize(text);
        const QByteArray line = "{\"ids\": " + jsonInts(encoding.inputIds) +
                                ", \"mask\": " + jsonInts(encoding.attentionMask) + "}\n";
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace

SORVANE_BENCH_COMMAND(
    "tokenize", "[--vocab FILE] TEXT... - the model's 512 token ids and mask for each text, one JSON line each",
    tokenize);
